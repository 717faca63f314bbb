// Fuzz target of the record reader (libFuzzer). Built only by tools/fuzz.sh
// (clang, -DPIMO_FUZZ=ON); not part of the normal test run.
//
// Every input is read as a generic value and as each stored record. The
// reader must never crash or leak, and what it accepts must be real JSON
// that survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/mail/thread_list_cursor.h"
#include "core/record.h"
#include "core/search.h"
#include "core/sync_runtime_diagnostics.h"

namespace {

using namespace pimo;

void check(bool ok) {
  if (!ok) std::abort();
}

// A record read must round-trip through its writer.
template <class T>
void read_record(std::string_view text) {
  auto r = record::read<T>(text);
  if (!r) {
    check(!r.error().text().empty());
    check(r.error().position().has_value());
    return;
  }
  for (auto style : {record::Style::compact, record::Style::indented}) {
    auto again = record::read<T>(record::to_text(*r, style));
    check(again.has_value());
    check(record::to_text(*again) == record::to_text(*r));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = record::read_value(text);
  if (value) {
    // Accepted text is JSON for an independent parser too.
    check(nlohmann::json::accept(text));
    const std::string compact = record::value_to_text(*value);
    auto again = record::read_value(compact);
    check(again.has_value());
    check(record::value_to_text(*again) == compact);
    auto indented = record::read_value(record::value_to_text(*value, record::Style::indented));
    check(indented.has_value() && record::value_to_text(*indented) == compact);
    // Reading from the parsed value follows the same rules as from text.
    (void)record::from_value<account::AccountStore>(*value);
    (void)record::from_value<search::SearchCursor>(*value);
  }

  read_record<account::AccountStore>(text);
  read_record<account_cleanup::AccountCleanupLedger>(text);
  read_record<sync_runtime_diagnostics::SyncRuntimeDiagnosticsSnapshot>(text);
  read_record<mail::ThreadListKeysetCursor>(text);
  read_record<search::SearchCursor>(text);
  read_record<search::SignedBodyIndexCursor>(text);
  return 0;
}
