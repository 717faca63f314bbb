// The stored reconciliation of a Gmail mailbox: the reads of its state and
// of the retry counts of its run that the account sync run needs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

enum class GmailReconcilePhase { Enumerating, AwaitingMetadata, ReplayingHistory, Cutover };
std::string_view phase_text(GmailReconcilePhase phase);
std::optional<GmailReconcilePhase> phase_from_text(std::string_view text);

struct GmailReconcileState {
  std::string run_id;
  GmailReconcilePhase phase = GmailReconcilePhase::Enumerating;
  std::string base_history_id;
  std::optional<std::string> base_next_page_token;
  std::optional<std::string> delta_next_page_token;
  std::optional<std::string> latest_history_id;
  std::int64_t processed_count = 0;
  bool operator==(const GmailReconcileState&) const = default;
};

struct GmailReconcileRetryState {
  std::uint64_t pending = 0;
  std::uint64_t due = 0;
  std::uint64_t blocked = 0;
  bool operator==(const GmailReconcileRetryState&) const = default;
};

std::expected<std::optional<GmailReconcileState>, std::string> read_gmail_reconcile_state_from_conn(
    db::Connection& conn, std::string_view account_id);
std::expected<GmailReconcileRetryState, std::string> gmail_reconcile_retry_state_from_conn(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::int64_t now_ms);

// The state read on the blocking pool.
boost::asio::awaitable<std::expected<std::optional<GmailReconcileState>, sync_types::SyncError>>
load_gmail_reconcile_state(std::string account_id);

}  // namespace pimo::sync_gmail
