#include "core/sync.h"

#include <chrono>
#include <string>

#include "core/environment.h"
#include "core/handler_support.h"
#include "core/logging.h"

namespace pimo::sync {
namespace {

std::int64_t epoch_ms_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                environment::process_default()->wall_now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}


}  // namespace

nlohmann::json start_initial(const nlohmann::json& params) { return start_initial(params, epoch_ms_now()); }

nlohmann::json start_initial(const nlohmann::json& params, std::int64_t now_epoch_ms) {
  std::string account_id;
  if (params.is_object()) {
    auto it = params.find("accountId");
    if (it != params.end() && it->is_string()) account_id = it->get<std::string>();
  }
  std::string task_id = "sync_" + std::to_string(now_epoch_ms < 0 ? 0 : now_epoch_ms);
  logging::logger("pimo::sync").warn("legacy sync.startInitial invoked — real sync runs via background_sync account_id={} task_id={}",
                   account_id, task_id);
  nlohmann::json data = nlohmann::json::object();
  data["accountId"] = account_id;
  data["eventHint"] = "sync.progress";
  data["taskId"] = task_id;
  return data;
}

std::expected<nlohmann::json, errors::ErrorEnvelope> resume_after_system_recovery(const nlohmann::json& params) {
  return resume_after_system_recovery(params, background_sync::wake_after_system_recovery);
}

std::expected<nlohmann::json, errors::ErrorEnvelope> resume_after_system_recovery(const nlohmann::json& params,
                                                                                 const RecoveryWaker& wake) {
  if (!params.is_object() || !params.empty()) {
    return std::unexpected(errors::build_error(errors::DomainCode::ValidationFailed,
                                               std::string("SYNC_RECOVERY_REQUEST_INVALID"), 400,
                                               std::string("sync.resumeAfterSystemRecovery accepts an empty object.")));
  }
  auto counts = wake();
  nlohmann::json data = nlohmann::json::object();
  data["enabledAccountCount"] = counts.enabled_account_count;
  data["workerSignalCount"] = counts.worker_signal_count;
  data["eventHint"] = "sync.recoveryRequested";
  return data;
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_start_initial(const nlohmann::json& params) {
  co_return handler_support::success(start_initial(params));
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_resume_after_system_recovery(
    const nlohmann::json& params) {
  auto data = resume_after_system_recovery(params);
  if (!data) co_return handler_support::failure(std::move(data.error()));
  co_return handler_support::success(std::move(*data));
}

}  // namespace pimo::sync
