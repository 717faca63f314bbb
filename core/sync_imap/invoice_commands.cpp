#include "core/sync_imap/invoice_commands.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sync_imap/history_commands.h"
#include "core/sync_imap/invoice_pages.h"
#include "core/sync_imap/support_command.h"

namespace pimo::sync_imap {

using json = nlohmann::json;

namespace {

constexpr std::uint64_t kDefaultPageSize = 50;

// Epoch milliseconds of the request; 0 when absent or not a whole number.
std::int64_t millis_of(const json& request, const char* name) {
  auto found = request.find(name);
  return found != request.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

bool is_invoice_support_operation(std::string_view operation) {
  return operation == "invoiceFolderKeys" || operation == "invoicePage";
}

json run_invoice_support_operation(std::string_view operation, const json& request) {
  const std::string account_id = request.value("accountId", std::string());
  if (operation == "invoiceFolderKeys") {
    auto keys = invoice_scan_folder_keys(account_id);
    if (!keys) return error_answer(keys.error());
    return {{"ok", true}, {"result", {{"folderKeys", *keys}}}};
  }
  InvoicePageRequest page;
  page.account_id = account_id;
  page.folder_key = text_of(request, "folderKey");
  page.received_after_ms = millis_of(request, "receivedAfterMs");
  page.received_before_ms = millis_of(request, "receivedBeforeMs");
  page.cursor = text_of(request, "cursor");
  page.page_size = static_cast<std::size_t>(count_of(request, "pageSize", kDefaultPageSize));
  auto scanned = scan_invoice_candidates_page(page);
  if (!scanned) return error_answer(scanned.error());
  return {{"ok", true},
          {"result",
           {{"messageIds", scanned->message_ids},
            {"nextCursor", scanned->next_cursor ? json(*scanned->next_cursor) : json(nullptr)},
            {"scanned", scanned->scanned}}}};
}

}  // namespace pimo::sync_imap
