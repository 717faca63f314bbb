/*
 * Writes one fetched mailbox page to the store and keeps a retry ledger for messages that failed
 * to parse. persist_imap_page projects the messages, opens the transaction and commits only if
 * store_projected_page succeeds. Inside it, rows go in first and clear their old failures, then
 * failed UIDs are recorded through record_mime_failure, and last the touched threads' full-text
 * rows are refreshed and the ledger is counted. Database errors pass up as SyncError, and the
 * outcome reaches the caller of persist_imap_page only after the commit.
 */
#include "core/sync_imap/page_persistence.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/db_cache_size.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_persistence.h"
#include "core/sync_imap/page_rows.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

RetryStep retry_step(std::int64_t attempt, std::int64_t now_ms) {
  if (attempt > 7) return {"blocked", std::nullopt};
  // The check above keeps the shift at 7 or less, and attempts below 1 count as 1. Attempt 3 waits
  // 30,000 << 3 = 240,000 ms; attempt 7, the last, waits 3,840,000 ms (64 minutes).
  const std::int64_t delay = 30'000LL << (attempt < 1 ? 1 : attempt);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Compares against max - delay because computing now_ms + delay first could overflow a signed
  // integer, which is undefined.
  return {"pending", now_ms > max - delay ? max : now_ms + delay};
}

// Reads the stored attempt count, adds one and upserts the row with the step that count gives. The
// read and the write must share a transaction, or two writers could store the same count.
std::expected<void, SyncError> record_mime_failure(db::Connection& conn, std::string_view account_id,
                                                   std::string_view mailbox, std::uint32_t uidvalidity,
                                                   std::uint32_t uid, std::string_view error_class,
                                                   std::int64_t now_ms) {
  auto prior = conn.query_optional_text(
      "SELECT attempt_count FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 "
      "AND uid = ?4",
      account_id, mailbox, uidvalidity, uid);
  if (!prior) return std::unexpected(db_error("read prior IMAP failure attempt: ", prior.error()));
  // No earlier row leaves this at 0, so a first failure is stored as attempt 1.
  std::int64_t attempts = 0;
  if (*prior) attempts = std::stoll(**prior);
  const std::int64_t attempt = attempts == std::numeric_limits<std::int64_t>::max() ? attempts : attempts + 1;
  const auto step = retry_step(attempt, now_ms);
  // created_at_ms is left out of the conflict update, so it keeps the time of the first failure. A
  // blocked step has no next attempt time.
  auto done = conn.execute(
      "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
      "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
      "ON CONFLICT(account_id, mailbox, uidvalidity, uid) DO UPDATE SET status = excluded.status, "
      "error_class = excluded.error_class, attempt_count = excluded.attempt_count, "
      "next_attempt_at_ms = excluded.next_attempt_at_ms, updated_at_ms = excluded.updated_at_ms",
      account_id, mailbox, uidvalidity, uid, step.status, error_class, attempt, step.next_attempt_at_ms, now_ms);
  if (!done) return std::unexpected(db_error("record IMAP MIME failure: ", done.error()));
  return {};
}

std::int64_t page_write_cache_kib(std::size_t rows) {
  constexpr std::int64_t kPerRow = 2;
  constexpr std::int64_t kBound = 64 * 1024;
  // The row count is capped before the cast and the multiplication, so a huge page cannot
  // overflow: 500 rows give 1,000 KiB, and 32,768 rows or more give 65,536 KiB.
  return static_cast<std::int64_t>(std::min<std::size_t>(rows, kBound / kPerRow)) * kPerRow;
}

std::expected<PageOutcome, SyncError> store_projected_page(db::Connection& conn, std::string_view account_id,
                                                           std::string_view folder, std::string_view mailbox,
                                                           std::uint32_t uidvalidity,
                                                           const message_content::Projection& projection) {
  PageOutcome outcome;
  std::set<std::string> threads;
  // A stored row clears its UID's earlier receive failure; a generation with
  // no failure rows, the usual case, is asked once instead of once a row.
  bool failures_recorded = false;
  if (!projection.rows.empty()) {
    auto any = conn.query_int64(
        "SELECT EXISTS(SELECT 1 FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 "
        "AND uidvalidity = ?3)",
        account_id, mailbox, uidvalidity);
    if (!any) return std::unexpected(db_error("clear recovered IMAP page failure: ", any.error()));
    failures_recorded = *any != 0;
  }
  auto clear_failure = [&](const ParsedRow& row) -> std::expected<void, SyncError> {
    if (!failures_recorded) return {};
    auto cleared = conn.execute(
        "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 AND uid = ?4",
        account_id, mailbox, uidvalidity, row.imap_uid);
    if (!cleared) return std::unexpected(db_error("clear recovered IMAP page failure: ", cleared.error()));
    return {};
  };
  // A page of new messages, as a first sync brings them, in one pass; any
  // other page row by row.
  auto one_pass = store_new_rows_in_one_pass(conn, projection.rows, wall_now_ms());
  if (!one_pass) return std::unexpected(one_pass.error());
  // False means the one-pass writer stopped at its checks, before its first insert, so the
  // row-by-row branch starts with nothing of this page written.
  if (*one_pass) {
    outcome.inserted = projection.rows.size();
    for (const auto& row : projection.rows) {
      threads.insert(row.thread_id);
      if (auto cleared = clear_failure(row); !cleared) return std::unexpected(cleared.error());
    }
  } else {
    // One tracker must span the whole loop, since it carries what earlier rows did to a thread
    // over to later ones.
    PageThreads page_threads;
    for (const auto& row : projection.rows) {
      auto stored = persist_parsed_row(conn, row, page_threads);
      if (!stored) return std::unexpected(stored.error());
      ++(*stored ? outcome.inserted : outcome.updated);
      threads.insert(row.thread_id);
      if (auto cleared = clear_failure(row); !cleared) return std::unexpected(cleared.error());
    }
  }
  const auto now = wall_now_ms();
  // Runs after the clears above, so a UID that appeared among both rows and failures would keep
  // its failure row.
  for (auto uid : projection.failed_uids)
    if (auto r = record_mime_failure(conn, account_id, mailbox, uidvalidity, uid, "mime_parse", now); !r)
      return std::unexpected(r.error());
  // The set holds each thread once, so a thread with many rows on the page is refreshed once,
  // after all its rows are in.
  if (auto fts = db::refresh_thread_fts_targets(conn, account_id, threads); !fts)
    return std::unexpected(SyncError::db(fts.error()));
  // Counts the whole mailbox generation, not just this page, and incomplete includes blocked:
  // three pending and one blocked rows give 4 and 1. SUM over no rows is NULL, hence the COALESCE.
  auto stmt = conn.prepare_cached(
      "SELECT COUNT(*), COALESCE(SUM(status = 'blocked'), 0) FROM imap_message_failure WHERE account_id = ?1 "
      "AND mailbox = ?2 AND uidvalidity = ?3");
  if (!stmt) return std::unexpected(db_error("count incomplete IMAP page: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error("count incomplete IMAP page: ", row.error()));
  outcome.incomplete = static_cast<std::uint64_t>(stmt->int64_at(0));
  outcome.blocked = static_cast<std::uint64_t>(stmt->int64_at(1));
  return outcome;
}

std::expected<PageOutcome, SyncError> persist_imap_page(db::Connection& conn, std::string_view account_id,
                                                        std::string_view folder, std::string_view mailbox,
                                                        std::uint32_t uidvalidity,
                                                        const std::vector<imap_client::FetchedMessage>& messages) {
  // Projecting before the transaction begins keeps parsing out of the time the write lock is held.
  auto projection =
      message_content::project_fetched_messages(account_id, folder, mailbox, uidvalidity, messages, wall_now_ms());
  db::CacheSizeScope cache(conn, page_write_cache_kib(projection.rows.size()));
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP page persistence: ", tx.error()));
  auto outcome = store_projected_page(conn, account_id, folder, mailbox, uidvalidity, projection);
  // Returns before the commit, so a page that failed partway is not committed.
  if (!outcome) return outcome;
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP page persistence: ", done.error()));
  return outcome;
}

std::expected<PageOutcome, SyncError> persist_imap_page(std::string_view account_id, std::string_view folder,
                                                        std::string_view mailbox, std::uint32_t uidvalidity,
                                                        const std::vector<imap_client::FetchedMessage>& messages) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return persist_imap_page(**conn, account_id, folder, mailbox, uidvalidity, messages);
}

}  // namespace pimo::sync_imap
