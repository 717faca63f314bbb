// Router of the account and sending-identity commands ("account.").
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> route_account(const std::string& method, const nlohmann::json& params);

}  // namespace pimo::dispatcher
