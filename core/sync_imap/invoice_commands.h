// The invoice scan operations of the support tool's "sync-imap" command:
//   invoiceFolderKeys {"accountId"} → {"folderKeys"}
//   invoicePage       {"accountId", "folderKey", "receivedAfterMs",
//                     "receivedBeforeMs", "cursor", "pageSize"} →
//                     {"messageIds", "nextCursor", "scanned"}
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace pimo::sync_imap {

bool is_invoice_support_operation(std::string_view operation);

// The answer line's JSON ({"ok":true,"result":...} or the error form).
nlohmann::json run_invoice_support_operation(std::string_view operation, const nlohmann::json& request);

}  // namespace pimo::sync_imap
