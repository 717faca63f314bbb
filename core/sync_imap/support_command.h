// The sync-engine operations of the support tool ("pimo-core-cli ROOT
// sync-imap OPERATION REQUEST_JSON"), run on the core created on the
// storage root. Each answers one JSON line: {"ok":true,"result":...} or
// {"error":{"kind":...,"message":...},"ok":false}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sync_imap/run_bookkeeping.h"

namespace pimo::sync_imap {

nlohmann::json summary_json(const SyncSummary& summary);
// "Network", "AuthDenied", ... as the variants are named.
std::string_view sync_error_kind_name(sync_types::SyncError::Kind kind);
// {"error":{"kind":...,"message":...},"ok":false}.
nlohmann::json error_answer(const sync_types::SyncError& error);

// None (with `usage_error` set) for an unknown operation or an unreadable
// request. The account's worker is paused and its sync permit held while
// the operation runs, as for a foreground receive.
std::optional<std::string> run_support_operation(std::string_view operation, std::string_view request_json,
                                                 std::string& usage_error);

}  // namespace pimo::sync_imap
