// The frame of every Gmail sync run: the start step (stored status,
// health, "running" event), the finish step that decides the stored outcome
// ("ok", "recovering", "reconciling", "error") and sends "idle" or "error",
// and the store steps the passes share; and the Inbox label counts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/sync_gmail/api.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

using RunResult = std::expected<sync_types::SyncReport, sync_types::SyncError>;
using StepOutcome = std::expected<void, sync_types::SyncError>;

boost::asio::awaitable<StepOutcome> record_sync_start(std::string account_id);
boost::asio::awaitable<RunResult> finish_sync_run(std::string account_id, RunResult result);
boost::asio::awaitable<StepOutcome> record_sync_completion(std::string account_id, std::string status,
                                                           std::optional<std::string> error);
// (unread, total) of the account's Inbox threads in the store; a count
// whose statement fails is 0.
std::pair<std::int64_t, std::int64_t> count_local_inbox_threads(db::Connection& conn, std::string_view account_id);
boost::asio::awaitable<std::expected<std::pair<std::int64_t, std::int64_t>, sync_types::SyncError>>
local_inbox_counts(std::string account_id);
boost::asio::awaitable<StepOutcome> write_account_checkpoint(std::string account_id,
                                                             std::optional<std::string> history_id,
                                                             std::optional<std::int64_t> unread,
                                                             std::optional<std::int64_t> total, std::string status,
                                                             std::optional<std::string> error);
boost::asio::awaitable<void> refresh_storage_bytes(std::string account_id);
// The account's stored size in its health state (a negative one as 0).
void remember_storage_bytes(const std::string& account_id, std::int64_t bytes);
boost::asio::awaitable<std::optional<std::int64_t>> read_sync_window_days(std::string account_id);

// ---- Inbox label counts ----------------------------------------------------------

struct GmailInboxCounts {
  std::int64_t total = 0;
  std::int64_t unread = 0;
  bool operator==(const GmailInboxCounts&) const = default;
};
std::expected<GmailInboxCounts, sync_types::SyncError> parse_gmail_inbox_counts(const nlohmann::json& label);
boost::asio::awaitable<std::expected<GmailInboxCounts, sync_types::SyncError>> fetch_gmail_inbox_label_counts(
    const api::GmailApi& api, std::string access_token, api::ReceiveContext context = {});

// The word of a failure's class in log fields ("network", "auth", ...).
std::string_view sync_error_class_name(const sync_types::SyncError& error);

}  // namespace pimo::sync_gmail
