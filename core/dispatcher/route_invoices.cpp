#include "core/dispatcher/route_invoices.h"

#include "core/invoice/commands.h"
#include "core/invoice/exporter.h"
#include "core/invoice/manual_add.h"
#include "core/invoice/settings.h"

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
    {"invoices.list", &invoice::commands::handle_list},
    {"invoices.get", &invoice::commands::handle_get},
    {"invoices.update", &invoice::commands::handle_update},
    {"invoices.manualAdd", &manual_add},
    {"invoices.search", &invoice::commands::handle_search},
    {"invoices.bulkUpdate", &invoice::commands::handle_bulk_update},
    {"invoices.delete", &invoice::commands::handle_delete},
    {"invoices.listTrash", &invoice::commands::handle_list_trash},
    {"invoices.restore", &invoice::commands::handle_restore},
    {"invoices.export", &invoice::exporter::handle_export},
    {"invoices.settings.get", &invoice::settings::handle_get},
    {"invoices.settings.update", &invoice::settings::handle_update},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_invoices(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
