// "search.query": which search answers a validated request, decided by
// the account's provider kind and the cursor's source; the local fallback
// of a first page whose provider search failed, with the warning code
// that says why; and the command's handler.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"
#include "core/provider/provider_kind.h"
#include "core/search_local.h"
#include "core/search_query.h"
#include "core/search_remote.h"
#include "core/sync_types.h"

namespace pimo::search {

inline constexpr std::string_view kLocalSearchOnly = "LOCAL_SEARCH_ONLY";
inline constexpr std::string_view kProviderSearchUnsupported = "PROVIDER_SEARCH_UNSUPPORTED";
inline constexpr std::string_view kRemoteSearchUnavailable = "REMOTE_SEARCH_UNAVAILABLE";
inline constexpr std::string_view kRemoteSearchUnreliable = "REMOTE_SEARCH_UNRELIABLE";
inline constexpr std::string_view kRemoteHeaderSearchNeedsDateRange = "REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE";
inline constexpr std::string_view kRemoteHeaderSearchScopeTooLarge = "REMOTE_HEADER_SEARCH_SCOPE_TOO_LARGE";
inline constexpr std::string_view kHeaderSearchBoundExceeded =
    "IMAP client-filtered header search exceeded its candidate safety bound";

// What the routing runs; the real ones by default, fakes in tests.
struct SearchRunners {
  // The provider kind of the account; none when it is gone or its kind
  // is unknown.
  std::function<boost::asio::awaitable<std::optional<provider::ProviderKind>>(std::string account_id)> provider_kind;
  std::function<boost::asio::awaitable<RemoteReply>(SearchRequest, SearchFilters, std::optional<std::string> page_token,
                                                    std::chrono::steady_clock::time_point start)>
      gmail;
  std::function<boost::asio::awaitable<RemoteReply>(SearchRequest, SearchFilters,
                                                    std::optional<ImapSearchPosition> position, bool header_mode,
                                                    std::chrono::steady_clock::time_point start)>
      imap;
  std::function<boost::asio::awaitable<std::expected<LocalSearchResult, std::string>>(SearchRequest)> local;
};

// The runners of the store and the providers.
SearchRunners default_search_runners();

// The warning of a failed first IMAP page.
std::string_view imap_fallback_warning(const sync_types::SyncError& failure, const SearchFilters& filters);
// The label a log line gives the failure's variant ("network", "auth", ...).
std::string_view remote_failure_label(const sync_types::SyncError& failure);

// The reply of a request that passed parse_request.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> query(SearchRequest request,
                                                                    std::chrono::steady_clock::time_point start);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> query_with(const SearchRunners& runners,
                                                                         SearchRequest request,
                                                                         std::chrono::steady_clock::time_point start);

// The handler of "search.query": the start instant first, then the
// request's validation, then the routing.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_query(const nlohmann::json& params);

}  // namespace pimo::search
