#include "core/dispatcher/route_invoices.h"

#include "core/invoice/manual_add.h"

namespace pimo::dispatcher {

namespace {

// Hands the parameter object to the handler unchanged; its object is the
// reply's data, its error the reply's error.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> manual_add(const nlohmann::json& params) {
  auto reply = co_await invoice::manual_add::import_documents(params);
  if (!reply) co_return handler_support::failure(std::move(reply.error()));
  co_return handler_support::success(std::move(*reply));
}

constexpr Route kRoutes[] = {
    {"invoices.manualAdd", &manual_add},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_invoices(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
