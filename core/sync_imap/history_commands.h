// The first-sync, history and manifest-audit operations of the support
// tool's "sync-imap" command:
//   bootstrap     {"accountId", "windowDays", "inboxOnly"} → the run summary
//   history       {"accountId", "folder", "pageSize", "reset"} → the summary
//                 with "hasMore"
//   manifestAudit {"accountId", "folder", "maxMessages", "salt",
//                 "sampleLimit"} → the manifest comparison
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pimo::sync_imap {

// Readers of a request's fields: a whole number (a negative one reads as
// 0; `fallback` when absent or not a whole number) and a text ("" when absent
// or not a text).
std::uint64_t count_of(const nlohmann::json& request, const char* name, std::uint64_t fallback);
std::string text_of(const nlohmann::json& request, const char* name);

bool is_history_support_operation(std::string_view operation);

// The answer line's JSON ({"ok":true,"result":...} or the error form).
nlohmann::json run_history_support_operation(std::string_view operation, const nlohmann::json& request);

}  // namespace pimo::sync_imap
