// Router of the send commands ("send.").
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> route_send(const std::string& method, const nlohmann::json& params);

}  // namespace pimo::dispatcher
