// The invoice model driven headless, for tests and people: pimo-inspect's
// "invoices" mode.
//
//   pimo-inspect invoices [--trace] [--reference-date MS] OP [ARGS...] [-- OP [ARGS...]]...
//
// As the mailbox mode (MailboxInspector.h): the application's core service
// on its storage root ($XDG_DATA_HOME/io.tesmor.pimo), the event pump
// handing every event's name to the model, one InvoiceModel built as the
// application builds it (with --reference-date, that instant in epoch
// milliseconds is the date filters' present), the ops run in order (each
// awaited) and one line per op
//   {"op":NAME,"ms":T,"result":R}
// and with --trace {"sent":METHOD,"params":P,"ms":T} for every command as
// sent. Status 0, 64 for a wrong command line (an unknown op among them).
//
// Ops: reload | load-more | select-all | search TEXT (one write of the
// search text; the reload it schedules runs on its own) | wait MS |
// set-date RAW [LO_MS HI_MS] | set-original RAW | set-review true|false |
// set-source RAW | set-account ID|- | set-parties issuer|buyer KEY... |
// reset-filters | select ID | toggle ID | set-selection ID... |
// first-load | detail ID | confirm | save-fields JSON (the corrected fields
// as their patch) | set-archive PATH|- | scan START_MS END_MS [ACCOUNT...] |
// scan-control ACTION | scan-status-text (the text of activeScan) |
// event NAME (one event name handed to the model) | fetch-original |
// save-original PATH ({"written":BYTES}, or {"error":TEXT} with the text of
// what it threw) | download DEST ID... (the package file DEST; the outcome
// with "export", the core's reply or null, and "lastExportURL") |
// import PATH... | retry-imports (the outcome with "importSummary") |
// clear-imports ({"importResults"}) (relative paths are taken from the
// working folder) |
// dump [NAME...] (the named properties and derived values, all when none is
// named: invoices as their ids, records as their wire JSON, sets sorted,
// loadState as "idle", "loading", "loaded" or {"failed": TEXT}).
// The list, filter and selection ops answer {"loadState","invoiceCount",
// "hasMoreInvoices","selectedCount","statusMessage"}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/inspect/MailboxInspector.h"

namespace pimo::ui {

class InvoiceModel;

struct InvoiceInspectorPlan {
  MailboxInspectorPlan run;
  std::optional<std::int64_t> referenceDate;
};

std::optional<InvoiceInspectorPlan> parseInvoiceInspectorPlan(const std::vector<std::string>& args,
                                                              std::string& error);
// One property or derived value of the model as JSON; none for an unknown name.
std::optional<nlohmann::ordered_json> invoiceValue(const InvoiceModel& model, const std::string& name);

int runInvoiceInspector(int argc, char** argv, const InvoiceInspectorPlan& plan);

}  // namespace pimo::ui
