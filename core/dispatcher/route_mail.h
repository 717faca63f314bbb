// Router of the mail commands ("mail.").
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> route_mail(const std::string& method, const nlohmann::json& params);

}  // namespace pimo::dispatcher
