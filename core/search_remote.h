// One page of a search at the provider: Gmail search or IMAP UID SEARCH
// over the account's mailboxes, whose hits the sync engines store first
// and this module reads back from the store, one item per thread, with
// the cursor of the next provider page. Also the error reply of a failed
// provider page and the mappings between this module's records and the
// IMAP engine's.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/handler_support_fwd.h"
#include "core/search_compile.h"
#include "core/search_query.h"
#include "core/sync_imap/remote_search.h"
#include "core/sync_types.h"

namespace pimo::search {

inline constexpr std::chrono::milliseconds kProviderSearchDeadline{45'000};
inline constexpr std::string_view kHeaderCursorNoLongerEligible =
    "IMAP client-filtered header search cursor is no longer eligible";

using RemoteReply = std::expected<nlohmann::json, sync_types::SyncError>;

// The cursor's IMAP position and the engine's, field for field.
sync_imap::ImapSearchCursor to_engine_cursor(const ImapSearchPosition& position);
ImapSearchPosition from_engine_cursor(const sync_imap::ImapSearchCursor& cursor, bool client_filtered_headers);
// The header plan as the engine's filter of fetched headers.
sync_imap::ClientHeaderFilter to_client_header_filter(const ImapHeaderFilterPlan& plan);

// The stored rows of the hit message ids in hit order, the first hit of
// each thread only, as search items.
std::expected<std::vector<nlohmann::json>, std::string> load_provider_hits(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          const std::vector<std::string>& message_ids);

boost::asio::awaitable<RemoteReply> remote_search_gmail(SearchRequest request, SearchFilters filters,
                                                        std::optional<std::string> page_token,
                                                        std::chrono::steady_clock::time_point start);

boost::asio::awaitable<RemoteReply> remote_search_imap(SearchRequest request, SearchFilters filters,
                                                       std::optional<ImapSearchPosition> position, bool header_mode,
                                                       std::chrono::steady_clock::time_point start);
// The same page on the caller's kept session (none: a session of its own).
boost::asio::awaitable<RemoteReply> remote_search_imap_on(SearchRequest request, SearchFilters filters,
                                                          std::optional<ImapSearchPosition> position, bool header_mode,
                                                          std::chrono::steady_clock::time_point start,
                                                          std::shared_ptr<sync_imap::RemoteSearchSession> session);

// The error reply of a provider page that cannot fall back; the failure's
// own text is not passed on.
handler_support::CoreResponseEnvelope provider_error_response(const sync_types::SyncError& failure);

}  // namespace pimo::search
