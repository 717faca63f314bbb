#include "core/sync_gmail/reconciliation.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;

std::string_view phase_text(GmailReconcilePhase phase) {
  switch (phase) {
    case GmailReconcilePhase::Enumerating: return "enumerating";
    case GmailReconcilePhase::AwaitingMetadata: return "awaiting_metadata";
    case GmailReconcilePhase::ReplayingHistory: return "replaying_history";
    case GmailReconcilePhase::Cutover: return "cutover";
  }
  return "enumerating";
}

std::optional<GmailReconcilePhase> phase_from_text(std::string_view text) {
  for (auto p : {GmailReconcilePhase::Enumerating, GmailReconcilePhase::AwaitingMetadata,
                 GmailReconcilePhase::ReplayingHistory, GmailReconcilePhase::Cutover}) {
    if (phase_text(p) == text) return p;
  }
  return std::nullopt;
}

std::expected<std::optional<GmailReconcileState>, std::string> read_gmail_reconcile_state_from_conn(
    db::Connection& conn, std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, phase, base_history_id, base_next_page_token, delta_next_page_token, latest_history_id, "
      "processed_count FROM gmail_reconcile_state WHERE account_id = ?1");
  if (!stmt) return std::unexpected("read Gmail reconciliation state: " + stmt.error().text());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("read Gmail reconciliation state: " + row.error().text());
  if (!*row) return std::optional<GmailReconcileState>();
  auto phase = phase_from_text(stmt->text_at(1));
  if (!phase) return std::unexpected(std::string("read Gmail reconciliation phase: unsupported value"));
  GmailReconcileState state;
  state.run_id = stmt->text_at(0);
  state.phase = *phase;
  state.base_history_id = stmt->text_at(2);
  state.base_next_page_token = stmt->optional_text_at(3);
  state.delta_next_page_token = stmt->optional_text_at(4);
  state.latest_history_id = stmt->optional_text_at(5);
  state.processed_count = stmt->int64_at(6);
  return std::optional<GmailReconcileState>(std::move(state));
}

std::expected<GmailReconcileRetryState, std::string> gmail_reconcile_retry_state_from_conn(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::int64_t now_ms) {
  auto stmt = conn.prepare_cached(
      "SELECT SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN status = 'pending' AND next_attempt_at_ms IS NOT NULL AND next_attempt_at_ms <= ?3 "
      "THEN 1 ELSE 0 END), SUM(CASE WHEN status = 'blocked' THEN 1 ELSE 0 END) FROM gmail_metadata_retry "
      "WHERE account_id = ?1 AND reconcile_run_id = ?2");
  if (!stmt) return std::unexpected("read Gmail reconciliation retry state: " + stmt.error().text());
  stmt->bind(1, account_id).bind(2, run_id).bind(3, now_ms);
  auto row = stmt->step();
  if (!row) return std::unexpected("read Gmail reconciliation retry state: " + row.error().text());
  GmailReconcileRetryState state;
  if (*row) {
    auto count = [&](int col) -> std::uint64_t {
      auto v = stmt->optional_int64_at(col);
      return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
    };
    state = {count(0), count(1), count(2)};
  }
  return state;
}

asio::awaitable<std::expected<std::optional<GmailReconcileState>, sync_types::SyncError>> load_gmail_reconcile_state(
    std::string account_id) {
  auto work = [account_id](db::Connection& conn) { return read_gmail_reconcile_state_from_conn(conn, account_id); };
  auto read = co_await db::spawn_db(work);
  if (!read) co_return std::unexpected(sync_types::SyncError::db(std::move(read.error())));
  co_return std::move(*read);
}

}  // namespace pimo::sync_gmail
