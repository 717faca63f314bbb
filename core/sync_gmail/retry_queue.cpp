#include "core/sync_gmail/retry_queue.h"

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/persist.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

std::string blocked_metadata_error(std::uint64_t blocked) {
  return std::to_string(blocked) + " Gmail messages could not be synchronized after repeated retries";
}

std::expected<GmailMetadataRetryState, std::string> metadata_retry_state_in_conn(
    db::Connection& conn, std::string_view account_id, std::string_view folder_key,
    std::optional<std::string_view> reconcile_run_id, std::int64_t now_ms) {
  const std::string what = reconcile_run_id ? "read Gmail reconciliation retry state: " : "read Gmail metadata retry state: ";
  auto stmt = conn.prepare_cached(
      "SELECT SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN status = 'pending' AND next_attempt_at_ms IS NOT NULL AND next_attempt_at_ms <= ?3 "
      "THEN 1 ELSE 0 END), SUM(CASE WHEN status = 'blocked' THEN 1 ELSE 0 END) FROM gmail_metadata_retry "
      "WHERE account_id = ?1 AND (?2 = '' OR folder_key = ?2) AND (?4 IS NULL OR reconcile_run_id = ?4)");
  if (!stmt) return std::unexpected(what + stmt.error().text());
  stmt->bind(1, account_id).bind(2, folder_key).bind(3, now_ms).bind(4, reconcile_run_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(what + row.error().text());
  GmailMetadataRetryState state;
  if (*row) {
    auto count = [&](int col) -> std::uint64_t {
      auto v = stmt->optional_int64_at(col);
      return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
    };
    state = {count(0), count(1), count(2)};
  }
  return state;
}

asio::awaitable<std::expected<GmailMetadataRetryState, SyncError>> read_gmail_metadata_retry_state(
    std::string account_id, std::optional<std::string> folder_key) {
  const std::int64_t now = gmail_now_ms();
  const std::string folder = folder_key.value_or("");
  auto work = [account_id, folder, now](db::Connection& conn) -> std::expected<GmailMetadataRetryState, std::string> {
    return metadata_retry_state_in_conn(conn, account_id, folder, std::nullopt, now);
  };
  auto read = co_await db::spawn_db(work);
  if (!read) co_return std::unexpected(SyncError::db(std::move(read.error())));
  co_return *read;
}

asio::awaitable<std::expected<SyncReport, SyncError>> drain_gmail_metadata_retries(std::string account_id,
                                                                                  const api::GmailApi& api,
                                                                                  std::string access_token,
                                                                                  std::optional<std::string> folder_key,
                                                                                  api::ReceiveContext context) {
  auto state = co_await read_gmail_metadata_retry_state(account_id, folder_key);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (state->due == 0) co_return SyncReport{};

  const std::int64_t now = gmail_now_ms();
  const std::string folder = folder_key.value_or("");
  auto due_ids = [account_id, folder, now](db::Connection& conn) -> std::expected<std::vector<std::string>, std::string> {
    auto stmt = conn.prepare_cached(
        "SELECT message_id FROM gmail_metadata_retry WHERE account_id = ?1 AND status = 'pending' "
        "AND next_attempt_at_ms IS NOT NULL AND next_attempt_at_ms <= ?3 AND (?2 = '' OR folder_key = ?2) "
        "ORDER BY next_attempt_at_ms, created_at_ms LIMIT 50");
    if (!stmt) return std::unexpected("prepare Gmail metadata retry read: " + stmt.error().text());
    stmt->bind(1, account_id).bind(2, folder).bind(3, now);
    std::vector<std::string> ids;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected("query Gmail metadata retries: " + row.error().text());
      if (!*row) break;
      ids.push_back(stmt->text_at(0));
    }
    return ids;
  };
  auto ids = co_await db::spawn_db(due_ids);
  if (!ids) co_return std::unexpected(SyncError::db(std::move(ids.error())));
  if (ids->empty()) co_return SyncReport{};

  auto fetched = co_await fetch_metadata(api, access_token, *ids, {}, context);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const std::uint64_t handled = fetched->messages.size() + fetched->failures.size() + fetched->gone_ids.size();

  auto write = [account_id, batch = std::move(*fetched)](db::Connection& conn)
      -> std::expected<MetadataPersistOutcome, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected(tx.error().text());
    auto outcome = persist_metadata_batch(conn, account_id, "retry", "", batch, std::nullopt, gmail_now_ms());
    if (!outcome) return outcome;  // the transaction rolls back
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
    return outcome;
  };
  auto persisted = co_await db::spawn_db(write);
  if (!persisted) co_return std::unexpected(SyncError::db(std::move(persisted.error())));

  SyncReport report;
  report.added = persisted->added;
  report.inbox_added = persisted->inbox_added;
  report.modified = persisted->modified;
  report.deleted = persisted->removed;
  report.processed = handled;
  report.total = handled;
  co_return report;
}

}  // namespace pimo::sync_gmail
