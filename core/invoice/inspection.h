// The invoice family of pimo-core-cli: one operation of the invoice
// vocabulary on a JSON request, answered as one line {"ok":true,"result":
// ...} or {"ok":false,"error":{"message":...}}.
//   format {"path"}             -> {"format","mime"} (format null when none)
//   unpack {"path"}             -> {"members":[{"name","format","sizeBytes"}]}
//   decodeXml {"path"}          -> {"text"}
//   money {"amount","currency"} -> {"minor","currency"}
//   registry {}                 -> {"extractors":[ids]}
//   rulePatch {"patch"}         -> {"action","enabled","match","priority"}
//   ruleMatch {"match","candidate"} -> {"matches"}
//   suggest {"invoiceId","limit"}   -> {"suggestions"} (the core's database)
//   detectLinks {"text"}        -> {"candidates":[{"url","host","provider"}]}
//   remoteDownload {"accountId","messageId"} -> {"storedCount"}, or ok false
//     with the error class as the message and the failure text it was
//     classified from under "lastFailure" (the core's database and blobs)
//   extract {"path"?,"mime","filename"?,"senderDomain"?,"from"?,"subject"?,
//            "bodyText"?,"bodyHtml"?,"forcedProvider"?}
//     -> {"outcome":"extracted","draft"} | {"outcome":"no_match"}
//      | {"outcome":"failed","error","extractor"}
//   shardRanges {"start","end"} -> {"windows":[[start,end],...]} (newest
//     first, 30 days each but the oldest)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::invoice {

// Whether the operation reads the core's database (the caller creates the
// core first).
bool invoice_operation_needs_core(std::string_view operation);

// None (with `usage_error` set) for an unknown operation or a request that
// is not a JSON object.
std::optional<std::string> run_invoice_operation(std::string_view operation, std::string_view request_json,
                                                 std::string& usage_error);

}  // namespace pimo::invoice
