// One page of the audit's provider search probe: the provider's own search
// for an account (never the local index), under a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support.h"

namespace pimo::sync_imap {
struct RemoteSearchSession;
}

namespace pimo::provider_acceptance {

// The deadline passed while the page still had to wait.
struct SearchPageElapsed {
  bool operator==(const SearchPageElapsed&) const = default;
};

// The provider search's reply (data may be absent, or the error body), or
// elapsed.
using SearchPageOutcome = std::variant<handler_support::CoreResponseEnvelope, SearchPageElapsed>;

// `params`: {"accountId", "query", "limit", "cursor"}. The checks that need
// no provider answer at once, even with no time left. An IMAP page runs on
// `session` when given: the session the run keeps across its pages.
boost::asio::awaitable<SearchPageOutcome> provider_search_page(
    nlohmann::json params, std::chrono::steady_clock::duration time_left,
    std::shared_ptr<sync_imap::RemoteSearchSession> session = nullptr);

}  // namespace pimo::provider_acceptance
