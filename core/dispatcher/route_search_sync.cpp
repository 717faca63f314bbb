#include "core/dispatcher/route_search_sync.h"

namespace pimo::dispatcher {

// Owns "sync.startInitial" and "sync.resumeAfterSystemRecovery". The search
// commands ("search.query", "search.indexBodyRange") are declined until the
// search service exists.
boost::asio::awaitable<RouteResult> route_search_sync(const std::string& method, const nlohmann::json& params) {
  if (method == "sync.startInitial") {
    co_return handler_support::success(sync::start_initial(params));
  }
  if (method == "sync.resumeAfterSystemRecovery") {
    auto data = sync::resume_after_system_recovery(params);
    if (!data) co_return handler_support::failure(std::move(data.error()));
    co_return handler_support::success(std::move(*data));
  }
  co_return std::nullopt;
}

}  // namespace pimo::dispatcher
