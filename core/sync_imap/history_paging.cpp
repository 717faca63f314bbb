/*
 * Loads older mail of a folder one page per call, walking down the UIDs from a cursor kept in
 * imap_mailbox_state. A call resolves the folder to mailbox names, fetches the page below the
 * cursor and commits its rows, its failure journal and the new cursor together. History counts as
 * complete once the server offers no further cursor and the locally known UIDs reach the server's
 * message count. When the server reports another UIDVALIDITY than the stored one, the page is
 * discarded, and the mailbox is reset and the account refilled.
 */
#include "core/sync_imap/history_paging.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/account.h"
#include "core/account_health.h"
#include "core/db_cache_size.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/generation_reset.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/sync_pass.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

// IMAP UIDs are non-zero 32-bit numbers. NULL, 0, negative and larger values give none, because a
// plain cast would turn 4294967297 into the valid-looking UID 1.
std::optional<std::uint32_t> as_uid(std::optional<std::int64_t> value) {
  if (!value || *value < 1 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// MIN(imap_uid) of the mailbox's cached messages of any generation; none
// when nothing is cached or the read fails.
std::optional<std::uint32_t> lowest_cached_uid(std::string_view account_id, std::string_view mailbox) {
  auto conn = db::conn();
  if (!conn) return std::nullopt;
  auto stmt = (*conn)->prepare_cached(
      "SELECT MIN(imap_uid) FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND imap_uid > 0");
  if (!stmt) return std::nullopt;
  stmt->bind_all(account_id, mailbox);
  // MIN over no rows still yields one row holding NULL, so an empty mailbox passes this check and
  // becomes none in as_uid.
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return as_uid(stmt->optional_int64_at(0));
}

std::string historical_recovery_text(std::uint64_t incomplete, std::uint64_t blocked) {
  return "IMAP has " + std::to_string(incomplete) + " historical message(s) awaiting safe MIME recovery; " +
         std::to_string(blocked) + " require user action";
}

}  // namespace

// With 100 messages on the server and no next cursor, 100 known UIDs mean the history is done,
// while 97 mean both more history and incomplete coverage. With a next cursor there is more
// history and coverage is not judged yet. More known UIDs than the server reports, as after
// deletions there, count as covered.
HistoryVerdict history_verdict(std::uint64_t known, std::uint32_t server_count,
                               std::optional<std::uint32_t> next_cursor) {
  const bool short_of_server = known < server_count;
  return {short_of_server || next_cursor.has_value(), short_of_server && !next_cursor};
}

// A missing row and a failed read both return the default state; row_exists is set only when a row
// was read. A NULL uidvalidity reads as 0, which the paging code takes as no known generation.
ImapHistoryState read_history_state(std::string_view account_id, std::string_view mailbox) {
  auto conn = db::conn();
  if (!conn) return {};
  auto stmt = (*conn)->prepare_cached(
      "SELECT history_before_uid, COALESCE(uidvalidity, 0), COALESCE(last_uid, 0), COALESCE(history_complete, 0) "
      "FROM imap_mailbox_state WHERE account_id = ?1 AND mailbox = ?2");
  if (!stmt) return {};
  stmt->bind_all(account_id, mailbox);
  auto row = stmt->step();
  if (!row || !*row) return {};
  ImapHistoryState state;
  state.cursor = as_uid(stmt->optional_int64_at(0));
  state.uidvalidity = stmt->int64_at(1);
  state.last_uid = stmt->int64_at(2);
  state.row_exists = true;
  state.complete = stmt->int64_at(3) != 0;
  return state;
}

// On an existing row last_uid can only rise, so a page of old mail does not pull back the mark of
// a newer sync: 900 stored and 450 passed leaves 900. The cursor and the complete flag are
// replaced outright, and an absent cursor is stored as NULL. A changed generation must go through
// reset_imap_generation first, because MAX would otherwise carry the old generation's last UID
// into the new one.
std::expected<void, SyncError> persist_history_cursor(db::Connection& conn, std::string_view account_id,
                                                      std::string_view mailbox, std::string_view folder,
                                                      std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                      std::optional<std::uint32_t> cursor, bool complete) {
  if (auto usable = checked_server_uidvalidity(uidvalidity); !usable) return std::unexpected(usable.error());
  const auto now = wall_now_ms();
  auto done = conn.execute(
      "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, "
      "history_before_uid, history_complete, last_sync_ms, last_history_sync_ms, dynamic_missing_since_ms, "
      "dynamic_retired_at_ms, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, NULL, NULL, NULL) "
      "ON CONFLICT(account_id, mailbox) DO UPDATE SET logical_folder = excluded.logical_folder, "
      "uidvalidity = excluded.uidvalidity, last_uid = MAX(imap_mailbox_state.last_uid, excluded.last_uid), "
      "history_before_uid = excluded.history_before_uid, history_complete = excluded.history_complete, "
      "last_sync_ms = excluded.last_sync_ms, last_history_sync_ms = excluded.last_history_sync_ms, "
      "dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, dynamic_retired_at_ms = NULL, "
      "last_error = NULL",
      account_id, mailbox, folder, uidvalidity, last_uid, cursor, complete ? 1 : 0, now);
  if (!done) return std::unexpected(db_error("persist IMAP history cursor: ", done.error()));
  return {};
}

std::expected<void, SyncError> persist_history_cursor(std::string_view account_id, std::string_view mailbox,
                                                      std::string_view folder, std::uint32_t uidvalidity,
                                                      std::uint32_t last_uid, std::optional<std::uint32_t> cursor,
                                                      bool complete) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return persist_history_cursor(**conn, account_id, mailbox, folder, uidvalidity, last_uid, cursor, complete);
}

// UNION drops duplicates, so a UID with both a message and a failure row counts once: messages 5,
// 6, 7 and failures 7, 8 give 4. Failure rows count because those messages are accounted for;
// without them a single unreadable message would keep the mailbox short of the server's count for
// as long as it stays there.
std::expected<std::uint64_t, SyncError> count_known_imap_uids(db::Connection& conn, std::string_view account_id,
                                                              std::string_view mailbox, std::uint32_t uidvalidity) {
  auto count = conn.query_int64(
      "SELECT COUNT(*) FROM (SELECT imap_uid FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 "
      "AND imap_uidvalidity = ?3 AND imap_uid > 0 UNION SELECT uid FROM imap_message_failure "
      "WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 AND uid > 0)",
      account_id, mailbox, uidvalidity);
  if (!count) return std::unexpected(db_error("count known IMAP UIDs: ", count.error()));
  if (*count < 0) return std::unexpected(SyncError::db("known IMAP UID count is out of range"));
  return static_cast<std::uint64_t>(*count);
}

std::expected<std::uint64_t, SyncError> count_known_imap_uids(std::string_view account_id, std::string_view mailbox,
                                                              std::uint32_t uidvalidity) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return count_known_imap_uids(**conn, account_id, mailbox, uidvalidity);
}

// Opens no transaction. The caller must hold one if the UIDs are to be journalled together or not
// at all, since the loop stops at the first error with earlier rows already written.
std::expected<void, SyncError> record_metadata_failures(db::Connection& conn, std::string_view account_id,
                                                        std::string_view mailbox, std::uint32_t uidvalidity,
                                                        const std::vector<std::uint32_t>& uids) {
  const auto now = wall_now_ms();
  for (auto uid : uids)
    if (auto recorded = record_mime_failure(conn, account_id, mailbox, uidvalidity, uid, "metadata_unavailable", now);
        !recorded)
      return std::unexpected(recorded.error());
  return {};
}

// For callers without a transaction of their own. An empty list returns before the write lock is
// requested.
std::expected<void, SyncError> journal_metadata_failures(db::Connection& conn, std::string_view account_id,
                                                         std::string_view mailbox, std::uint32_t uidvalidity,
                                                         const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return {};
  // Immediate: each failure row is read before it is written.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP metadata failure journal: ", tx.error()));
  if (auto recorded = record_metadata_failures(conn, account_id, mailbox, uidvalidity, uids); !recorded)
    return recorded;
  if (auto done = tx->commit(); !done)
    return std::unexpected(db_error("commit IMAP metadata failure journal: ", done.error()));
  return {};
}

std::expected<void, SyncError> journal_metadata_failures(std::string_view account_id, std::string_view mailbox,
                                                         std::uint32_t uidvalidity,
                                                         const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return {};
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  if (auto journal = journal_metadata_failures(**conn, account_id, mailbox, uidvalidity, uids); !journal)
    return journal;
  // Comes after the commit so that the refreshed counts include the new failures. The overload
  // taking a connection leaves this refresh to its caller.
  return account_health::refresh_receive_failure_counts(account_id);
}

// Answers from the store alone and looks only at the first mailbox name of the folder. An unknown
// account, an unsupported provider or a folder without a mailbox gives false, so nothing is
// offered that could not be loaded.
bool has_more_history(std::string_view account_id, std::string_view folder) {
  auto view = account::lookup_account(account_id);
  if (!view) return false;
  auto kind = provider::from_wire(view->provider);
  if (!kind) return false;
  auto names = resolve_folder_mailboxes(account_id, *kind, folder);
  if (names.empty()) return false;
  return !read_history_state(account_id, names.front()).complete;
}

HistoryResult load_more_inner_with_cancellation(std::string_view account_id, std::string_view folder,
                                                std::size_t page_size) {
  // Normalised once, because the comparisons with "archive" and "inbox" further down are exact: "
  // Inbox " becomes "inbox". The same key is stored as the logical folder.
  const auto key = text::ascii_lower(text::trim_unicode(folder));
  auto credentials = resolve_credentials(account_id);
  if (!credentials) return std::unexpected(credentials.error());
  auto kind = provider::from_wire(credentials->account.provider);
  if (!kind) return std::unexpected(SyncError::other("unsupported IMAP provider"));
  const auto names = resolve_folder_mailboxes(account_id, *kind, key);
  // A folder that maps to no mailbox has nothing to page, which is an empty outcome and not an
  // error.
  if (names.empty()) return ImapHistoryOutcome{};

  std::optional<SyncError> kept;
  std::optional<imap_client::HistoryPage> page;
  const std::string* mailbox = nullptr;
  ImapHistoryState state;
  // Tries the names in order until one yields a page. Cancellation ends the call at once; another
  // error is kept while the next name is tried, so if none works the last error is the one
  // returned.
  for (const auto& name : names) {
    state = read_history_state(account_id, name);
    // A mailbox marked complete ends the call without fetching a page, even if an earlier name
    // failed.
    if (state.row_exists && state.complete) return ImapHistoryOutcome{};
    imap_client::HistoryPageRequest request;
    request.account_id = std::string(account_id);
    request.connection = connection_request(*credentials);
    request.mailbox = name;
    // A mailbox without a stored cursor continues below what is already cached: with UIDs 340, 355
    // and 371 the cursor is 340. With nothing cached either, the request goes out without a
    // cursor.
    request.cursor = state.cursor ? state.cursor : lowest_cached_uid(account_id, name);
    request.limit = page_size;
    request.items = std::string(kMetadataFetchItems);
    auto fetched = fetch_mailbox_before_uid_cancellable(request, std::nullopt);
    if (!fetched) {
      if (fetched.error().kind() == SyncError::Kind::Cancelled) return std::unexpected(fetched.error());
      kept = fetched.error();
      continue;
    }
    page = std::move(*fetched);
    // Points into names, which outlives the loop. Because the loop stops here, state still belongs
    // to this same mailbox in the code below.
    mailbox = &name;
    break;
  }
  if (!page) {
    // An archive mailbox that cannot be fetched is treated as having no history, whatever the
    // error was; for other folders the caller gets the error.
    if (key == "archive") return ImapHistoryOutcome{};
    return std::unexpected(kept.value_or(SyncError::other("mailbox unavailable")));
  }

  const std::string id(account_id);
  // A stored 0 means no generation is known yet, so the page is accepted under the server's value.
  // With 7 stored and 9 reported, the cursor that was sent came from the UIDs of generation 7 and
  // says nothing about positions in 9.
  if (state.uidvalidity != 0 && state.uidvalidity != static_cast<std::int64_t>(page->uid_validity)) {
    // The stored history belongs to an old generation: empty the mailbox and
    // refill the account from its newest mail; the page is not stored.
    auto removed = reset_imap_generation(account_id, *mailbox, key, page->uid_validity);
    if (!removed) return std::unexpected(removed.error());
    // The reset is already committed here. If the refill fails, the mailbox stays checkpointed
    // under the new generation, and the next call finds no mismatch and pages on normally.
    auto refill = bootstrap_mailbox_windows(account_id, kGenerationRefillWindowDays, true);
    if (!refill) return std::unexpected(refill.error());
    // Reports more history because the refill covers only a window of days, and older mail of the
    // new generation may remain on the server.
    ImapHistoryOutcome outcome{std::move(*refill), true};
    outcome.summary.deleted += *removed;
    if (*removed > 0) events::emit_threads_changed(id, threads_changed_summary(outcome.summary));
    return outcome;
  }

  // The page can hold UIDs above the stored mark when the mailbox had none yet: 0 stored and a
  // page of UIDs 41 to 60 gives 60.
  auto last_uid = checked_imap_u32(state.last_uid, "last UID");
  if (!last_uid) return std::unexpected(last_uid.error());
  for (const auto& m : page->messages) *last_uid = std::max(*last_uid, m.uid);
  // Done before the write transaction begins, so that preparing the message contents does not keep
  // other writers waiting.
  const auto projection = message_content::project_fetched_messages(account_id, key, *mailbox, page->uid_validity,
                                                                    page->messages, wall_now_ms());
  // The page's rows, its journal and the cursor past it commit together: a
  // cursor never gets ahead of the rows, and the page costs one durable
  // commit.
  PageOutcome stored;
  std::uint64_t known = 0;
  HistoryVerdict verdict;
  {
    auto conn = pooled();
    if (!conn) return std::unexpected(conn.error());
    // Declared between the connection and the transaction because destruction runs in reverse: the
    // transaction ends first, then the cache setting, and the connection is released last.
    db::CacheSizeScope cache(**conn, page_write_cache_kib(projection.rows.size()));
    auto tx = (*conn)->begin(db::TxKind::Immediate);
    if (!tx) return std::unexpected(db_error("begin IMAP history page: ", tx.error()));
    // An empty page skips only this step. It still needs the journal and the cursor write below,
    // as it may be the page that ends the history.
    if (!page->messages.empty()) {
      auto persisted = store_projected_page(**conn, account_id, key, *mailbox, page->uid_validity, projection);
      if (!persisted) return std::unexpected(persisted.error());
      stored = *persisted;
    }
    // Written before the count so that UIDs without metadata are part of it; otherwise a last page
    // with one such message would look short of the server. The variant without its own
    // transaction is used because one is already open here.
    if (auto journal =
            record_metadata_failures(**conn, account_id, *mailbox, page->uid_validity, page->unavailable_uids);
        !journal)
      return std::unexpected(journal.error());
    // A page with a next cursor leaves more history whatever the store holds;
    // the count, which reads the whole mailbox, waits for the last page.
    if (!page->next_cursor) {
      auto counted = count_known_imap_uids(**conn, account_id, *mailbox, page->uid_validity);
      if (!counted) return std::unexpected(counted.error());
      known = *counted;
    }
    verdict = history_verdict(known, page->exists, page->next_cursor);
    // If the last page leaves the count short, this stores a NULL cursor with the complete flag
    // off. The next call then starts again from the lowest cached UID.
    if (auto cursor = persist_history_cursor(**conn, account_id, *mailbox, key, page->uid_validity, *last_uid,
                                             page->next_cursor, !verdict.has_more);
        !cursor)
      return std::unexpected(cursor.error());
    if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP history page: ", done.error()));
  }
  // Waits for the commit, since other connections cannot see the journalled rows before it.
  if (!page->unavailable_uids.empty()) {
    if (auto health = account_health::refresh_receive_failure_counts(account_id); !health)
      return std::unexpected(health.error());
  }
  // Raised only after the commit, so the page stays stored although the call fails. For example,
  // 120 messages on the server, 118 known UIDs and no next cursor end here.
  if (verdict.coverage_incomplete)
    return std::unexpected(SyncError::network("IMAP mailbox coverage is incomplete: server reports " +
                                              std::to_string(page->exists) + " messages but only " +
                                              std::to_string(known) + " physical UIDs are durable"));
  ImapHistoryOutcome outcome;
  outcome.has_more = verdict.has_more;
  auto& s = outcome.summary;
  s.added = stored.inserted;
  s.inbox_added = key == "inbox" ? stored.inserted : 0;
  s.modified = stored.updated;
  // UIDs whose metadata was unavailable count as fetched because they were dealt with through the
  // journal: 18 messages and 2 such UIDs give 20.
  s.fetched = page->messages.size() + page->unavailable_uids.size();
  s.processed = s.fetched;
  // Depends on what was fetched, not on what was inserted, so a page that only updated cached
  // messages is announced too.
  if (s.fetched > 0) events::emit_threads_changed(id, threads_changed_summary(s));
  // Messages awaiting MIME recovery keep their failure rows and retries; the
  // page still counts as loaded and names them in its warning.
  if (stored.incomplete > 0) s.warning = historical_recovery_text(stored.incomplete, stored.blocked);
  return outcome;
}

}  // namespace pimo::sync_imap
