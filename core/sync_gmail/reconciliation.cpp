#include "core/sync_gmail/reconciliation.h"

#include "core/sync_gmail/retry_queue.h"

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
  auto counts = metadata_retry_state_in_conn(conn, account_id, "", run_id, now_ms);
  if (!counts) return std::unexpected(std::move(counts.error()));
  return GmailReconcileRetryState{counts->pending, counts->due, counts->blocked};
}

asio::awaitable<std::expected<std::optional<GmailReconcileState>, sync_types::SyncError>> load_gmail_reconcile_state(
    std::string account_id) {
  auto work = [account_id](db::Connection& conn) { return read_gmail_reconcile_state_from_conn(conn, account_id); };
  auto read = co_await db::spawn_db(work);
  if (!read) co_return std::unexpected(sync_types::SyncError::db(std::move(read.error())));
  co_return std::move(*read);
}

}  // namespace pimo::sync_gmail
