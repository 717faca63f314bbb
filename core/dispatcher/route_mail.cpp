#include "core/dispatcher/route_mail.h"

namespace pimo::dispatcher {

// None of this family's handlers exist yet: every method is declined.
boost::asio::awaitable<RouteResult> route_mail(const std::string& /*method*/, const nlohmann::json& /*params*/) {
  co_return std::nullopt;
}

}  // namespace pimo::dispatcher
