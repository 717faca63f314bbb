// The first-sync, history and manifest-audit operations of the support
// tool's "sync-imap" command:
//   bootstrap     {"accountId", "windowDays", "inboxOnly"} → the run summary
//   history       {"accountId", "folder", "pageSize", "reset"} → the summary
//                 with "hasMore"
//   manifestAudit {"accountId", "folder", "maxMessages", "salt",
//                 "sampleLimit"} → the manifest comparison
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pimo::sync_imap {

bool is_history_support_operation(std::string_view operation);

// The answer line's JSON ({"ok":true,"result":...} or the error form).
nlohmann::json run_history_support_operation(std::string_view operation, const nlohmann::json& request);

}  // namespace pimo::sync_imap
