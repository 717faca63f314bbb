/*
 * Holds the SQL of the Sent check in two layers: functions that work on a given connection, and
 * coroutines that own their arguments and pass them to those functions through db::spawn_db. The
 * writes judge their outcome by the number of changed rows: no match is an error for the migration
 * and the counted check, but a plain false for the commit. The commit also clears the raw-message
 * columns that the load reads and the migration fills, so a settled row has no evidence left.
 */
#include "core/send/reconciliation_store.h"

#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/send/store_support.h"

namespace pimo::send {

std::expected<std::optional<ReconciliationTarget>, std::string> load_reconciliation_target_in_connection(
    db::Connection& conn, std::string_view queue_id) {
  constexpr std::string_view kPrefix = "Failed to load Outbox reconciliation target: ";
  // The column order must stay in step with the reads below, which go by position; raw_message is
  // column 7, counted from 0.
  auto row = db::first_row(conn,
                           "SELECT queue_id, account_id, status, delivery_stage, rfc_message_id, provider_message_id, "
                           "provider_thread_id, raw_message, raw_message_blob_sha256, raw_message_size_bytes "
                           "FROM send_queue WHERE queue_id = ?1",
                           queue_id, kPrefix);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ReconciliationTarget>{};
  const db::Statement& stmt = **row;
  ReconciliationTarget target;
  db::ColumnReader read(stmt);
  read(target.queue_id);
  read(target.account_id);
  read(target.status);
  read(target.delivery_stage);
  read(target.rfc_message_id);
  read(target.provider_message_id);
  read(target.provider_thread_id);
  // Steps over raw_message, which is read by index further down. Without the skip the digest would
  // be read from the raw message's column.
  read.skip();
  read(target.raw_message_blob_sha256);
  read(target.raw_message_size_bytes);
  // One test after the last read covers the columns read so far; `target` is not handed out before
  // it.
  if (read.failure()) return std::unexpected(std::string(kPrefix) + *read.failure());
  if (!stmt.is_null(7)) {
    // SQLite can hold a value of another type in a column whatever its declaration, so text in
    // this place is reported as an error instead of being taken as message bytes.
    if (sqlite3_column_type(stmt.handle(), 7) != SQLITE_BLOB) {
      return std::unexpected(std::string(kPrefix) + db::column_type_error(stmt, 7));
    }
    target.raw_message = stmt.blob_at(7);
  }
  return std::optional<ReconciliationTarget>(std::move(target));
}

std::expected<void, std::string> migrate_legacy_raw_message_in_connection(db::Connection& conn,
                                                                          std::string_view queue_id,
                                                                          std::string_view blob_sha256,
                                                                          std::int64_t size_bytes, std::int64_t now) {
  // All three columns change in one statement, so no reader meets a row with both forms of the
  // message or with half a blob reference, which raw_evidence would reject. With updated_at_ms at
  // 2000 and a clock at 1500, max keeps 2000.
  auto changed = conn.execute(
      "UPDATE send_queue SET raw_message = NULL, raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
      "updated_at_ms = max(updated_at_ms, ?4) "
      "WHERE queue_id = ?1 AND raw_message IS NOT NULL AND raw_message_blob_sha256 IS NULL "
      "AND raw_message_size_bytes IS NULL",
      queue_id, blob_sha256, size_bytes, now);
  if (!changed) return std::unexpected(store_support::failure("migrate legacy Outbox raw message: ", changed.error()));
  // Zero rows means that the row is gone or no longer holds just the inline message, for example
  // because another check migrated it first. The caller then stops.
  if (*changed != 1) return std::unexpected(std::string("Outbox raw-message evidence changed during migration"));
  return {};
}

std::expected<void, std::string> record_sent_reconciliation_attempt_in_connection(db::Connection& conn,
                                                                                  std::string_view queue_id,
                                                                                  std::int64_t checked_at_ms,
                                                                                  std::string_view last_error,
                                                                                  std::string_view expected_status) {
  // The counter is raised inside the statement and not from a loaded value, so two checks that
  // overlap both count. Status and stage stay as they are; only the times, the counter and the
  // error text change.
  auto changed = conn.execute(
      "UPDATE send_queue SET reconciliation_attempt_count = reconciliation_attempt_count + 1, "
      "last_reconciled_at_ms = ?2, updated_at_ms = ?2, last_error = ?3 WHERE queue_id = ?1 AND status = ?4",
      queue_id, checked_at_ms, last_error, expected_status);
  if (!changed)
    return std::unexpected(store_support::failure("Failed to record Sent reconciliation: ", changed.error()));
  // answer_not_found passes this error on; the callers that already have a provider failure to
  // report ignore it.
  if (*changed != 1) return std::unexpected(std::string("Outbox state changed while Sent was being checked"));
  return {};
}

std::expected<bool, std::string> commit_sent_reconciliation_in_connection(
    db::Connection& conn, std::string_view queue_id, const std::optional<std::string>& provider_message_id,
    const std::optional<std::string>& provider_thread_id, std::int64_t checked_at_ms) {
  // COALESCE keeps an earlier acceptance time: 1000 stays 1000 for a check at 5000, while a
  // missing one becomes 5000. The provider ids are overwritten with whatever is passed, so a
  // caller without new ones must pass the stored ones. A check that succeeds counts as an attempt
  // too. Payload and raw message are dropped for good, so nothing can be appended from this row
  // afterwards.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = 'sent', delivery_stage = 'reconciled', provider_message_id = ?2, "
      "provider_thread_id = ?3, provider_accepted_at_ms = COALESCE(provider_accepted_at_ms, ?4), "
      "reconciliation_attempt_count = reconciliation_attempt_count + 1, last_reconciled_at_ms = ?4, "
      "updated_at_ms = ?4, last_error = NULL, failure_domain_code = NULL, payload_json = NULL, raw_message = NULL, "
      "raw_message_blob_sha256 = NULL, raw_message_size_bytes = NULL "
      "WHERE queue_id = ?1 AND (status = 'deliveryUnknown' OR (status = 'sent' AND delivery_stage = "
      "'sent_copy_pending'))",
      queue_id, provider_message_id, provider_thread_id, checked_at_ms);
  if (!changed)
    return std::unexpected(store_support::failure("Failed to commit Sent reconciliation: ", changed.error()));
  // A second commit finds the stage at 'reconciled', matches no row and gives false, which the
  // caller answers as a conflict.
  return *changed == 1;
}

boost::asio::awaitable<std::expected<std::optional<ReconciliationTarget>, std::string>> load_reconciliation_target(
    std::string queue_id) {
  // The lambda owns the id, since the string_view given to the inner function must stay valid
  // while the statement runs.
  auto load = [queue_id = std::move(queue_id)](db::Connection& conn) {
    return load_reconciliation_target_in_connection(conn, queue_id);
  };
  co_return co_await db::spawn_db(std::move(load));
}

boost::asio::awaitable<std::expected<void, std::string>> migrate_legacy_raw_message(std::string queue_id,
                                                                                    std::string blob_sha256,
                                                                                    std::int64_t size_bytes) {
  auto migrate = [queue_id = std::move(queue_id), blob_sha256 = std::move(blob_sha256),
                  size_bytes](db::Connection& conn) {
    // The clock is read when the job runs and not when it is handed over, so time spent waiting
    // does not make the stamp older.
    return migrate_legacy_raw_message_in_connection(conn, queue_id, blob_sha256, size_bytes, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(migrate));
}

// Takes the check time from the caller, so the row and the answer of the same check carry the same
// value.
boost::asio::awaitable<std::expected<void, std::string>> record_sent_reconciliation_attempt(
    std::string queue_id, std::int64_t checked_at_ms, std::string last_error, std::string expected_status) {
  auto record = [queue_id = std::move(queue_id), checked_at_ms, last_error = std::move(last_error),
                 expected_status = std::move(expected_status)](db::Connection& conn) {
    return record_sent_reconciliation_attempt_in_connection(conn, queue_id, checked_at_ms, last_error, expected_status);
  };
  co_return co_await db::spawn_db(std::move(record));
}

boost::asio::awaitable<std::expected<bool, std::string>> commit_sent_reconciliation(
    std::string queue_id, std::optional<std::string> provider_message_id, std::optional<std::string> provider_thread_id,
    std::int64_t checked_at_ms) {
  // The ids are moved into the job, so a caller that needs them for its answer must pass copies,
  // as commit_found does.
  auto commit = [queue_id = std::move(queue_id), provider_message_id = std::move(provider_message_id),
                 provider_thread_id = std::move(provider_thread_id), checked_at_ms](db::Connection& conn) {
    return commit_sent_reconciliation_in_connection(conn, queue_id, provider_message_id, provider_thread_id,
                                                    checked_at_ms);
  };
  co_return co_await db::spawn_db(std::move(commit));
}

}  // namespace pimo::send
