#include "core/dispatcher/route_send.h"

namespace pimo::dispatcher {

namespace {

// None of this family's handlers exist yet: every method is declined.
constexpr std::span<const Route> kRoutes{};

}  // namespace

boost::asio::awaitable<RouteResult> route_send(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
