/*
 * Turns JSON requests of the support tool into first-sync, history and audit calls and their
 * results or errors back into JSON. The small field readers replace absent or mistyped fields with
 * defaults, so such a request still runs. Callers check the name with is_history_support_operation
 * first, because the dispatcher treats whatever is neither "bootstrap" nor "history" as the audit.
 */
#include "core/sync_imap/history_commands.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/history_runs.h"
#include "core/sync_imap/manifest_audit.h"
#include "core/sync_imap/support_command.h"

namespace pimo::sync_imap {

using json = nlohmann::json;

// Reads the number as signed and clamps it before the cast; cast directly, -5 would become a huge
// unsigned count.
std::uint64_t count_of(const json& request, const char* name, std::uint64_t fallback) {
  auto found = request.find(name);
  if (found == request.end() || !found->is_number_integer()) return fallback;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(found->get<std::int64_t>(), 0));
}

std::string text_of(const json& request, const char* name) {
  auto found = request.find(name);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

namespace {

bool flag_of(const json& request, const char* name) {
  auto found = request.find(name);
  return found != request.end() && found->is_boolean() && found->get<bool>();
}

json ok(json result) { return {{"ok", true}, {"result", std::move(result)}}; }

}  // namespace

bool is_history_support_operation(std::string_view operation) {
  return operation == "bootstrap" || operation == "history" || operation == "manifestAudit";
}

json run_history_support_operation(std::string_view operation, const json& request) {
  const std::string account_id = request.value("accountId", std::string());
  if (operation == "bootstrap") {
    // The cap is applied while the value is still unsigned, so the cast to signed cannot overflow:
    // 50000 becomes 36500, and a missing field gives 30.
    const auto days = static_cast<std::int64_t>(std::min<std::uint64_t>(count_of(request, "windowDays", 30), 36'500));
    auto result = flag_of(request, "inboxOnly") ? bootstrap_inbox_sync(account_id, days)
                                                : bootstrap_sync(account_id, days);
    return result ? ok(summary_json(*result)) : error_answer(result.error());
  }
  if (operation == "history") {
    auto outcome = sync_folder(account_id, text_of(request, "folder"), count_of(request, "pageSize", 20),
                               flag_of(request, "reset"));
    if (!outcome) return error_answer(outcome.error());
    auto result = summary_json(outcome->summary);
    // The summary has no field for this, so it is added to the JSON by hand.
    result["hasMore"] = outcome->has_more;
    return ok(std::move(result));
  }
  auto compared = audit_imap_remote_local_manifest(account_id, text_of(request, "folder"),
                                                   count_of(request, "maxMessages", 0), text_of(request, "salt"),
                                                   count_of(request, "sampleLimit", 0));
  return compared ? ok(sync_manifest::comparison_json(*compared)) : error_answer(compared.error());
}

}  // namespace pimo::sync_imap
