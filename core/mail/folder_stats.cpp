/*
 * Gathers an account's sidebar numbers with SQL over the stored messages, threads, IMAP mailbox
 * states and account state. load_folder_stats joins the two map loaders with the remote Inbox
 * totals and passes on the first error it gets from them. A local change is bracketed by two Inbox
 * tallies: the caller takes one with read_inbox_tally before the change, and follow_inbox_change
 * takes the second and shifts the stored remote totals by the difference. folder_stat_json turns
 * one folder's figures into the item sent out.
 */
#include "core/mail/folder_stats.h"

#include "core/mail/thread_item.h"

namespace pimo::mail::folder_stats {

namespace {

// First row's integer columns, zeros on any failure.
std::pair<std::int64_t, std::int64_t> two_counts_or_zero(db::Connection& conn, std::string_view sql,
                                                         std::string_view account_id) {
  // A failed prepare, step or column read yields the same pair as a count of nothing, so the
  // caller cannot tell them apart and the starred figures never make the folder load fail.
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return {0, 0};
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row || !*row) return {0, 0};
  auto a = required_int_column(*stmt, 0);
  auto b = required_int_column(*stmt, 1);
  if (!a || !b) return {0, 0};
  return {*a, *b};
}

}  // namespace

std::expected<std::map<std::string, FolderCounts>, std::string> load_folder_counts(db::Connection& conn,
                                                                                    std::string_view account_id) {
  // The CASE has no ELSE, so read messages give NULL, which COUNT skips. A thread with three
  // messages in one folder, two of them unread, adds 1 to unread, 1 to total and 3 to the message
  // total. A thread spread over two folders counts once in each.
  auto stmt = conn.prepare_cached(
      "SELECT folder, CAST(COUNT(DISTINCT CASE WHEN unread = 1 THEN thread_id END) AS INTEGER), "
      "CAST(COUNT(DISTINCT thread_id) AS INTEGER), CAST(COUNT(*) AS INTEGER) FROM mail_messages "
      "WHERE account_id = ?1 GROUP BY folder");
  if (!stmt) return std::unexpected("prepare folder stats: " + stmt.error().text());
  stmt->bind(1, account_id);
  std::map<std::string, FolderCounts> out;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    // An error on the first step means the query itself did not run; a later one means reading
    // broke off midway. The flag only picks the message text.
    if (!more) return std::unexpected((first ? "query folder stats: " : "read folder stats row: ") + more.error().text());
    first = false;
    if (!*more) break;
    auto folder = required_text_column(*stmt, 0);
    if (!folder) return std::unexpected("read folder stats row: " + folder.error());
    FolderCounts counts;
    // Columns 1 to 3 must stay in the order of the SELECT: unread threads, all threads, messages.
    for (int col = 1; col <= 3; ++col) {
      auto value = required_int_column(*stmt, col);
      if (!value) return std::unexpected("read folder stats row: " + value.error());
      (col == 1 ? counts.unread : col == 2 ? counts.total : counts.message_total) = *value;
    }
    out[*folder] = counts;
  }
  // Starred is a flag on the thread row, so these two count threads across all folders, not
  // messages.
  auto [starred_unread, starred_total] = two_counts_or_zero(
      conn,
      "SELECT CAST(COUNT(CASE WHEN unread = 1 THEN 1 END) AS INTEGER), CAST(COUNT(*) AS INTEGER) "
      "FROM mail_threads WHERE account_id = ?1 AND starred = 1",
      account_id);
  std::int64_t starred_messages = 0;
  // Each message of a starred thread counts, whatever its folder. The join also matches the
  // account, so an equal thread id in another account adds nothing. On failure the count stays 0.
  if (auto n = conn.query_int64("SELECT CAST(COUNT(*) AS INTEGER) FROM mail_messages AS message "
                                "JOIN mail_threads AS thread ON thread.account_id = message.account_id "
                                "AND thread.thread_id = message.thread_id "
                                "WHERE message.account_id = ?1 AND thread.starred = 1",
                                account_id)) {
    starred_messages = *n;
  }
  // Written after the loop, so it replaces the counts of a stored folder with this very name. The
  // entry is present even when nothing is starred.
  out["starred"] = FolderCounts{starred_unread, starred_total, starred_messages};
  return out;
}

std::expected<std::map<std::string, DynamicImapFolder>, std::string> load_dynamic_imap_folders(
    db::Connection& conn, std::string_view account_id) {
  // Keys are lowercased, so rows differing only in case share one key. Retired rows are left out,
  // and a NULL history_complete reads as not complete.
  auto stmt = conn.prepare_cached(
      "SELECT lower(logical_folder), mailbox, COALESCE(history_complete, 0) FROM imap_mailbox_state "
      "WHERE account_id = ?1 AND lower(logical_folder) LIKE 'imap:%' AND dynamic_retired_at_ms IS NULL "
      "ORDER BY last_sync_ms DESC");
  if (!stmt) return std::unexpected("prepare dynamic IMAP folder metadata: " + stmt.error().text());
  stmt->bind(1, account_id);
  std::map<std::string, DynamicImapFolder> out;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query dynamic IMAP folder metadata: " : "read dynamic IMAP folder metadata: ") +
                             more.error().text());
    }
    first = false;
    if (!*more) break;
    auto key = required_text_column(*stmt, 0);
    if (!key) return std::unexpected("read dynamic IMAP folder metadata: " + key.error());
    auto mailbox = required_text_column(*stmt, 1);
    if (!mailbox) return std::unexpected("read dynamic IMAP folder metadata: " + mailbox.error());
    auto complete = required_int_column(*stmt, 2);
    if (!complete) return std::unexpected("read dynamic IMAP folder metadata: " + complete.error());
    // try_emplace keeps the entry already there. As rows arrive newest sync first, an older
    // duplicate is dropped; plain assignment would let the oldest win.
    out.try_emplace(*key, DynamicImapFolder{*mailbox, *complete != 0});
  }
  return out;
}

std::expected<FolderStats, std::string> load_folder_stats(db::Connection& conn, std::string_view account_id) {
  FolderStats stats;
  auto counts = load_folder_counts(conn, account_id);
  if (!counts) return std::unexpected(counts.error());
  stats.counts = std::move(*counts);
  auto dynamic = load_dynamic_imap_folders(conn, account_id);
  if (!dynamic) return std::unexpected(dynamic.error());
  stats.dynamic_folders = std::move(*dynamic);
  // An account whose status is 'never', or that has no row, gives no result, and remote_inbox
  // stays empty instead of claiming zero messages.
  auto stmt = conn.prepare_cached(
      "SELECT inbox_total_count, inbox_unread_count FROM account_state "
      "WHERE account_id = ?1 AND last_sync_status <> 'never'");
  if (!stmt) return std::unexpected("query remote Inbox total: " + stmt.error().text());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("query remote Inbox total: " + row.error().text());
  if (*row) {
    auto total = required_int_column(*stmt, 0);
    auto unread = required_int_column(*stmt, 1);
    if (!total) return std::unexpected("query remote Inbox total: " + total.error());
    if (!unread) return std::unexpected("query remote Inbox total: " + unread.error());
    // Total comes first here, whereas InboxTally holds unread first.
    stats.remote_inbox = std::pair{*total, *unread};
  }
  return stats;
}

std::expected<InboxTally, std::string> read_inbox_tally(db::Connection& conn, std::string_view account_id) {
  // Counts messages, not threads, and ignores the case of the folder name, unlike the grouping in
  // load_folder_counts. Without GROUP BY the query gives one row even for an empty Inbox.
  auto stmt = conn.prepare_cached(
      "SELECT CAST(COUNT(CASE WHEN unread = 1 THEN 1 END) AS INTEGER), CAST(COUNT(*) AS INTEGER) "
      "FROM mail_messages WHERE account_id = ?1 AND lower(folder) = 'inbox'");
  if (!stmt) return std::unexpected("prepare Inbox tally: " + stmt.error().text());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("query Inbox tally: " + row.error().text());
  if (!*row) return InboxTally{};
  auto unread = required_int_column(*stmt, 0);
  auto total = required_int_column(*stmt, 1);
  if (!unread) return std::unexpected("read Inbox tally: " + unread.error());
  if (!total) return std::unexpected("read Inbox tally: " + total.error());
  return InboxTally{*unread, *total};
}

std::expected<void, std::string> follow_inbox_change(db::Connection& conn, std::string_view account_id,
                                                     const InboxTally& before) {
  auto after = read_inbox_tally(conn, account_id);
  if (!after) return std::unexpected(after.error());
  // Equal tallies mean there is nothing to shift, so no write is made.
  if (*after == before) return {};
  // Adds signed differences, held at zero or above. With a tally going from 5 unread of 20 to 4 of
  // 19, remote totals of 7 and 120 become 6 and 119.
  auto moved = conn.execute(
      "UPDATE account_state SET inbox_unread_count = MAX(0, inbox_unread_count + ?2), "
      "inbox_total_count = MAX(0, inbox_total_count + ?3) WHERE account_id = ?1",
      account_id, after->unread - before.unread, after->total - before.total);
  if (!moved) return std::unexpected("follow Inbox totals: " + moved.error().text());
  return {};
}

nlohmann::json folder_stat_json(std::string_view folder, const FolderCounts& counts,
                                const std::optional<RemoteFolderTotals>& remote,
                                const std::optional<std::string>& display_name, std::optional<bool> history_complete) {
  nlohmann::json item{{"folder", folder},
                      {"unread", counts.unread},
                      {"total", counts.total},
                      {"messageTotal", counts.message_total}};
  if (display_name) item["displayName"] = *display_name;
  // When remote is given, the history_complete argument is ignored, even if remote has no such
  // value itself. Unknown values leave their key out instead of writing null.
  if (remote) {
    if (remote->message_total) item["remoteMessageTotal"] = *remote->message_total;
    if (remote->unread_total) item["remoteUnreadTotal"] = *remote->unread_total;
    if (remote->history_complete) item["historyComplete"] = *remote->history_complete;
  } else if (history_complete) {
    item["historyComplete"] = *history_complete;
  }
  return item;
}

}  // namespace pimo::mail::folder_stats
