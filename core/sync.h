// The two sync commands of the command protocol.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::sync {

// "sync.startInitial": kept for older callers and starts nothing (the
// background workers do the syncing). Answers {"accountId", "eventHint":
// "sync.progress", "taskId": "sync_<epoch ms>"}; "accountId" is the request's
// member when it is a JSON string (untrimmed), else "".
nlohmann::json start_initial(const nlohmann::json& params);
nlohmann::json start_initial(const nlohmann::json& params, std::int64_t now_epoch_ms);

// "sync.resumeAfterSystemRecovery": the parameters must be an empty object;
// wakes the receive workers and answers {"enabledAccountCount",
// "eventHint": "sync.recoveryRequested", "workerSignalCount"}.
using RecoveryWaker = std::function<background_sync::RecoveryWakeCounts()>;
std::expected<nlohmann::json, errors::ErrorEnvelope> resume_after_system_recovery(const nlohmann::json& params);
std::expected<nlohmann::json, errors::ErrorEnvelope> resume_after_system_recovery(const nlohmann::json& params,
                                                                                 const RecoveryWaker& wake);

// The command handlers of the two methods above.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_start_initial(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_resume_after_system_recovery(
    const nlohmann::json& params);

}  // namespace pimo::sync
