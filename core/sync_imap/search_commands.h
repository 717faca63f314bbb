// The remote-search operation of the support tool's "sync-imap" command:
//   remoteSearch {"accountId", "criteria", "negativeControls", "scope",
//                "headerFilter", "attachmentFilter", "cursor", "limit",
//                "deadlineMs"} → {"estimatedTotal", "messageIds",
//                "nextCursor"}
// with a cursor as {"mailboxIndex", "nextMaxUid", "planDigest",
// "uidValidity"} or null. "headerFilter" holds "afterMs", "beforeMs",
// "from", "to", "subject", "unread" and "flagged"; a tri-state (these two
// and "attachmentFilter") is true, false or null for any. Optional members
// may be absent or null; "deadlineMs" defaults to 45,000.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sync_imap/remote_search.h"

namespace pimo::sync_imap {

bool is_search_support_operation(std::string_view operation);

// Null is no cursor. Otherwise an object with a whole "mailboxIndex", a text
// "planDigest", and "nextMaxUid" and "uidValidity" both absent (or null) or
// both UIDs from 1 to 4294967295; anything else is refused with a text.
std::expected<std::optional<ImapSearchCursor>, std::string> search_cursor_from_json(const nlohmann::json& cursor);
nlohmann::json search_cursor_json(const std::optional<ImapSearchCursor>& cursor);

// The request as the search takes it, or the text that tells what does
// not fit.
std::expected<RemoteSearchRequest, std::string> remote_search_request(const nlohmann::json& request);

// Runs the page on the calling (blocking) thread; the answer line's JSON.
nlohmann::json run_search_support_operation(const RemoteSearchRequest& request);

}  // namespace pimo::sync_imap
