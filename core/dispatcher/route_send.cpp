#include "core/dispatcher/route_send.h"

namespace pimo::dispatcher {

// None of this family's handlers exist yet: every method is declined.
boost::asio::awaitable<RouteResult> route_send(const std::string& /*method*/, const nlohmann::json& /*params*/) {
  co_return std::nullopt;
}

}  // namespace pimo::dispatcher
