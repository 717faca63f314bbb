/*
 * Lists the search and sync commands in one table and leaves matching and running to run_route,
 * without starting the scheduled-send worker.
 */
#include "core/dispatcher/route_search_sync.h"

#include "core/handler_support.h"
#include "core/search_body_index.h"
#include "core/search_routing.h"
#include "core/sync.h"

namespace pimo::dispatcher {

namespace {

constexpr Route kRoutes[] = {
    {"search.query", &search::handle_query},
    {"search.indexBodyRange", &search::handle_index_body_range},
    {"sync.startInitial", &sync::handle_start_initial},
    {"sync.resumeAfterSystemRecovery", &sync::handle_resume_after_system_recovery},
};

}  // namespace

// A nullopt from here means that neither family has the method.
boost::asio::awaitable<RouteResult> route_search_sync(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
