// Router of the search and sync commands ("search.", "sync."), the last
// router of the dispatch chain.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> route_search_sync(const std::string& method, const nlohmann::json& params);

}  // namespace pimo::dispatcher
