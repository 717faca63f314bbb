// The Gmail engine operations of the support tool ("pimo-core-cli ROOT
// gmail-probe OPERATION REQUEST_JSON"), run on the core created on the
// storage root: "search" ({"accountId","query","pageToken","limit"}),
// "invoiceScan" ({"accountId","windowStartMs","windowEndMs","pageToken",
// "limit"}) and "audit" ({"accountId","maxMessages","sampleLimit"}). Each
// answers one JSON line, keys in byte order: {"data":...,"ok":true} or
// {"error":{"kind":<failure kind>,"message":<debug message>},"ok":false}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::sync_gmail {

// None (with `usage_error` set) for an unknown operation or a request that
// does not fit. The account's worker is paused and its sync permit held
// while the operation runs.
std::optional<std::string> run_gmail_probe(std::string_view operation, std::string_view request_json,
                                           std::string& usage_error);

}  // namespace pimo::sync_gmail
