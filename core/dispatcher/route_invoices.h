// Router of the invoice commands ("invoices.").
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> route_invoices(const std::string& method, const nlohmann::json& params);

}  // namespace pimo::dispatcher
