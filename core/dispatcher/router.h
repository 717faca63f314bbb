// The shape every command router shares: a table of whole method names, each
// with its handler. Handlers live in their service modules; a router file
// only lists them.
//
//   constexpr Route kMailRoutes[] = {
//       {"mail.listThreads", &mail::handle_list_threads},
//   };
//   awaitable<RouteResult> route_mail(const std::string& m, const json& p) {
//     co_return co_await run_route(kMailRoutes, m, p);
//   }
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::dispatcher {

// A router answers nothing when it declines the method (the method is not one
// of its own and nothing has been done), or the reply of the handler it ran.
// A router matches whole method names only and never declines a method after
// it has started to work on it. The parameters are lent for the call; a
// handler copies what it needs before its first wait.
using RouteResult = std::optional<handler_support::CoreResponseEnvelope>;

// A handler answers every call it is given: declining is the router's job.
using Handler = boost::asio::awaitable<handler_support::CoreResponseEnvelope> (*)(const nlohmann::json& params);

struct Route {
  std::string_view method;
  Handler handler;
};

// Runs the handler whose method equals `method` exactly (no case folding, no
// trimming), or declines when the table has none.
boost::asio::awaitable<RouteResult> run_route(std::span<const Route> table, const std::string& method,
                                              const nlohmann::json& params);

// Whether the table has a handler for `method` (the same exact match).
bool has_route(std::span<const Route> table, std::string_view method);

}  // namespace pimo::dispatcher
