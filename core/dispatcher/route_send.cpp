/*
 * Maps the outbox and delivery method names to send handlers and runs the match through run_route,
 * once the scheduled-send worker has been started.
 */
#include "core/dispatcher/route_send.h"

#include "core/handler_support.h"
#include "core/send.h"
#include "core/send/delivery_attempt.h"
#include "core/send/outbox_commands.h"
#include "core/send/reconciliation.h"

namespace pimo::dispatcher {

namespace {

constexpr Route kRoutes[] = {
    {"send.enqueue", &send::handle_enqueue},
    {"send.retry", &send::handle_retry},
    {"send.list", &send::handle_list},
    {"send.cancel", &send::handle_cancel},
    {"send.undo", &send::handle_undo},
    {"send.resolveUnknown", &send::handle_resolve_unknown},
    {"send.reconcile", &send::handle_reconcile},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_send(const std::string& method, const nlohmann::json& params) {
  // The send, mail and account commands start the scheduled-send worker.
  if (has_route(kRoutes, method)) send::ensure_scheduled_send_worker();
  // Runs after the worker call, so a handler such as the one for "send.enqueue" begins its work
  // with that call already made.
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
