#include "core/dispatcher/route_search_sync.h"

#include "core/sync.h"

namespace pimo::dispatcher {

namespace {

// The search commands ("search.query", "search.indexBodyRange") are declined
// until the search service exists.
constexpr Route kRoutes[] = {
    {"sync.startInitial", &sync::handle_start_initial},
    {"sync.resumeAfterSystemRecovery", &sync::handle_resume_after_system_recovery},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_search_sync(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
