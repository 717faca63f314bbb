/*
 * Lists the draft commands and leaves matching and running to run_route; unlike the account, mail
 * and send routers, it does not start the scheduled-send worker.
 */
#include "core/dispatcher/route_drafts.h"

#include "core/drafts_commands.h"
#include "core/handler_support.h"

namespace pimo::dispatcher {

namespace {

constexpr Route kRoutes[] = {
    {"drafts.get", &drafts::handle_get},
    {"drafts.list", &drafts::handle_list},
    {"drafts.upsert", &drafts::handle_upsert},
    {"drafts.delete", &drafts::handle_delete},
    {"drafts.resolveConflict", &drafts::handle_resolve_conflict},
    {"drafts.importAttachment", &drafts::handle_import_attachment},
};

}  // namespace

// A name such as "drafts.Get" differs in case, so it is declined.
boost::asio::awaitable<RouteResult> route_drafts(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
