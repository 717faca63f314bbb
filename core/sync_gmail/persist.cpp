/*
 * Writes the result of a metadata fetch to the mail database. Fetched messages are stored and
 * their retry rows cleared, gone messages are deleted and the rows of their threads rebuilt, and
 * failures are queued with a growing delay. The retry table links successive calls: its attempt
 * count sets the next delay, and its run id finds the reconciliation mark to remove. An error
 * returns at once and these functions open no transaction themselves, so whether earlier
 * statements of a failed call persist depends on the caller's transaction.
 */
#include "core/sync_gmail/persist.h"

#include <limits>

#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"

namespace pimo::sync_gmail {

namespace {

template <class... A>
std::expected<int, std::string> run(db::Connection& conn, std::string_view prefix, std::string_view sql, A&&... args) {
  // On success the result is the number of changed rows, which the removal count below uses. On
  // failure the prefix tells which step the database text belongs to.
  auto changed = conn.execute(sql, std::forward<A>(args)...);
  if (!changed) return std::unexpected(std::string(prefix) + changed.error().text());
  return *changed;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // Only overflow upwards is caught, which suits the callers here: they add a retry delay or 1.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

RetrySchedule metadata_retry_schedule(std::int64_t attempt, std::int64_t now_ms) {
  // A blocked entry has no next time.
  if (attempt > kRetryBlockAfterAttempts) return {"blocked", std::nullopt};
  // The delay doubles per attempt: attempt 1 waits the base delay, attempt 3 four times and
  // attempt 5 sixteen times the base. Later attempts stay at four doublings, which also bounds the
  // shift, and the maximum delay caps the result. An attempt of 0 or less counts like the first.
  const std::int64_t doublings = std::min<std::int64_t>(std::max<std::int64_t>(attempt - 1, 0), 4);
  const std::int64_t delay = std::min(kRetryBaseDelayMs << doublings, kRetryMaxDelayMs);
  return {"pending", saturating_add(now_ms, delay)};
}

std::expected<MetadataPersistOutcome, std::string> persist_metadata_batch(
    db::Connection& conn, std::string_view account_id, std::string_view source_kind, std::string_view folder_key,
    const metadata::GmailMetadataBatch& batch, const std::optional<std::string>& reconcile_run_id, std::int64_t now_ms) {
  // An empty batch gives an empty outcome without touching the database.
  if (batch.messages.empty() && batch.failures.empty() && batch.gone_ids.empty()) return MetadataPersistOutcome{};
  auto upserted = batch_upsert_message_metadata(conn, account_id, batch.messages, now_ms);
  if (!upserted) return std::unexpected(upserted.error().debug_message());
  MetadataPersistOutcome outcome = std::move(*upserted);

  // The message has arrived, so its queued retry is settled. With the row gone, a later failure of
  // the same id starts again at attempt 1.
  for (const auto& m : batch.messages) {
    auto done = run(conn, "clear recovered Gmail metadata retry: ",
                    "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?2", account_id, m.id);
    if (!done) return std::unexpected(done.error());
  }

  std::set<std::string> affected;
  std::int64_t gone_bytes = 0;
  for (const auto& id : batch.gone_ids) {
    {
      // The thread id and the size must be read before the deletes below, because they are known
      // only from the message row.
      auto stmt = conn.prepare_cached(
          "SELECT thread_id, " + std::string(db::kMessageBytes) +
          " FROM mail_messages WHERE account_id = ?1 AND message_id = ?2");
      if (!stmt) return std::unexpected("read gone Gmail thread: " + stmt.error().text());
      stmt->bind(1, account_id).bind(2, id);
      auto row = stmt->step();
      if (!row) return std::unexpected("read gone Gmail thread: " + row.error().text());
      // An id that is not stored adds no thread and no bytes. An id listed twice is therefore
      // counted once, as its row is gone the second time.
      if (*row) {
        affected.insert(stmt->text_at(0));
        gone_bytes += stmt->optional_int64_at(1).value_or(0);
      }
    }
    // This must run before the retry row is deleted below, since the subquery takes the run id
    // from it. Without a retry row or run id the comparison is with NULL, and no mark is removed.
    auto step = run(conn, "remove gone Gmail reconciliation mark: ",
                    "DELETE FROM gmail_reconcile_seen WHERE account_id = ?1 AND message_id = ?2 AND run_id = "
                    "(SELECT reconcile_run_id FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?2)",
                    account_id, id);
    if (!step) return std::unexpected(step.error());
    step = run(conn, "remove gone Gmail attachments: ",
               "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id = ?2", account_id, id);
    if (!step) return std::unexpected(step.error());
    step = run(conn, "remove gone Gmail message: ", "DELETE FROM mail_messages WHERE account_id = ?1 AND message_id = ?2",
               account_id, id);
    if (!step) return std::unexpected(step.error());
    // This adds 0 when the message was not stored, so `removed` counts deleted rows and not gone
    // ids.
    outcome.removed += static_cast<std::uint64_t>(*step);
    step = run(conn, "clear gone Gmail metadata retry: ",
               "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?2", account_id, id);
    if (!step) return std::unexpected(step.error());
  }
  // The sizes are summed over all gone ids and taken off the account's stored size once.
  if (auto kept = db::add_storage_bytes(conn, account_id, -gone_bytes); !kept) {
    return std::unexpected("keep stored size: " + kept.error().text());
  }
  // The rebuild comes after all deletes so that it sees only the messages left. The set holds each
  // thread once, even when several of its messages are gone.
  if (auto rebuilt = rebuild_gmail_thread_projections(conn, account_id, affected); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }

  for (const auto& failure : batch.failures) {
    // An id without a retry row is at its first attempt; a stored count of 2 makes this the third.
    std::int64_t attempt = 1;
    {
      auto stmt =
          conn.prepare_cached("SELECT attempt_count FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?2");
      if (!stmt) return std::unexpected("read Gmail metadata retry attempt: " + stmt.error().text());
      stmt->bind(1, account_id).bind(2, failure.message_id);
      auto row = stmt->step();
      if (!row) return std::unexpected("read Gmail metadata retry attempt: " + row.error().text());
      if (*row) attempt = saturating_add(stmt->int64_at(0), 1);
    }
    const RetrySchedule schedule = metadata_retry_schedule(attempt, now_ms);
    // On a conflict the row keeps what the new failure does not know: its source when the new one
    // is 'retry', its folder key when the new one is empty, and its run id when the new one is
    // NULL. `created_at_ms` is not in the update list, so it stays the time of the first queuing.
    auto queued = run(conn, "queue Gmail metadata retry: ",
                      "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, folder_key, status, "
                      "error_class, attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms, reconcile_run_id) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10) "
                      "ON CONFLICT(account_id, message_id) DO UPDATE SET "
                      "source_kind = CASE WHEN excluded.source_kind = 'retry' THEN gmail_metadata_retry.source_kind "
                      "ELSE excluded.source_kind END, "
                      "folder_key = CASE WHEN excluded.folder_key = '' THEN gmail_metadata_retry.folder_key "
                      "ELSE excluded.folder_key END, "
                      "status = excluded.status, error_class = excluded.error_class, "
                      "attempt_count = excluded.attempt_count, next_attempt_at_ms = excluded.next_attempt_at_ms, "
                      "reconcile_run_id = COALESCE(excluded.reconcile_run_id, gmail_metadata_retry.reconcile_run_id), "
                      "updated_at_ms = excluded.updated_at_ms",
                      account_id, failure.message_id, source_kind, folder_key, schedule.status, failure.error_class,
                      attempt, schedule.next_attempt_at_ms, now_ms, reconcile_run_id);
    if (!queued) return std::unexpected(queued.error());
  }
  return outcome;
}

// Each thread's rows are deleted and derived anew from its messages. If no message is left, the
// SELECT yields nothing and the thread disappears from both tables.
std::expected<void, std::string> rebuild_gmail_thread_projections(db::Connection& conn, std::string_view account_id,
                                                                  const std::set<std::string>& thread_ids) {
  for (const auto& thread_id : thread_ids) {
    auto step = run(conn, "clear affected Gmail FTS row: ",
                    "DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id = ?2", account_id, thread_id);
    if (!step) return std::unexpected(step.error());
    step = run(conn, "clear affected Gmail thread row: ",
               "DELETE FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2", account_id, thread_id);
    if (!step) return std::unexpected(step.error());
    // Sender, subject, snippet and body come from the newest message only, while the flags cover
    // the whole thread: one unread message marks it unread, and one with a list header marks it a
    // newsletter.
    step = run(conn, "rebuild affected Gmail thread row: ",
               "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
               "snippet, time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) "
               "SELECT message.account_id, message.folder, message.thread_id, message.message_id, message.sender, "
               "message.sender_email, message.subject, message.snippet, CAST(message.internal_ts AS TEXT), "
               "(SELECT COALESCE(MAX(unread), 0) FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2), "
               "(SELECT COALESCE(MAX(starred), 0) FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2), "
               "(SELECT COALESCE(MAX(has_attachment), 0) FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2), "
               "COALESCE(message.body_text, ''), message.internal_ts, message.updated_at_ms, "
               "EXISTS (SELECT 1 FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2 AND "
               "(list_unsubscribe <> '' OR list_id <> '')) "
               "FROM mail_messages AS message WHERE message.account_id = ?1 AND message.thread_id = ?2 "
               "ORDER BY " + db::newest_message_first("message") + " LIMIT 1",
               account_id, thread_id);
    if (!step) return std::unexpected(step.error());
    // The search row is copied from the thread row just inserted, so this step must come last.
    step = run(conn, "rebuild affected Gmail FTS row: ",
               "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) SELECT account_id, "
               "thread_id, sender, subject, snippet, body FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2",
               account_id, thread_id);
    if (!step) return std::unexpected(step.error());
  }
  return {};
}

}  // namespace pimo::sync_gmail
