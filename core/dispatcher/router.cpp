/*
 * Does the exact-name lookup that the routers share, either to run the matching handler or just to
 * report that there is one.
 */
#include "core/dispatcher/router.h"

#include "core/handler_support.h"

namespace pimo::dispatcher {

boost::asio::awaitable<RouteResult> run_route(std::span<const Route> table, const std::string& method,
                                              const nlohmann::json& params) {
  for (const Route& route : table) {
    // The first match ends the search, and an exception from the handler passes through.
    if (route.method == method) co_return co_await route.handler(params);
  }
  co_return std::nullopt;
}

bool has_route(std::span<const Route> table, std::string_view method) {
  for (const Route& route : table) {
    if (route.method == method) return true;
  }
  return false;
}

}  // namespace pimo::dispatcher
