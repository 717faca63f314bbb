/*
 * Binds the invoice method names to handlers spread over the invoice modules, and runs the match
 * through run_route. Two entries go through local adapters instead of straight to a service:
 * manual_add turns an expected-style result into an envelope, and scan picks between two kinds of
 * scan by looking at the parameters. Both have the Handler signature, so the table treats them
 * like the other rows.
 */
#include "core/dispatcher/route_invoices.h"

#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/dedupe.h"
#include "core/invoice/exporter.h"
#include "core/invoice/fetch_original.h"
#include "core/invoice/historical_scan_commands.h"
#include "core/invoice/manual_add.h"
#include "core/invoice/quick_scan.h"
#include "core/invoice/rule_commands.h"
#include "core/invoice/scopes.h"
#include "core/invoice/settings.h"
#include "core/invoice/subscriptions.h"
#include "core/invoice/title_book.h"

namespace pimo::dispatcher {

namespace {

// Hands the parameter object to the handler unchanged; its object is the
// reply's data, its error the reply's error.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> manual_add(const nlohmann::json& params) {
  // The parameters are passed on by reference; they stay alive because the awaiting callers are
  // suspended until this coroutine finishes.
  auto reply = co_await invoice::manual_add::import_documents(params);
  // A failed import is still an answer: it becomes a failure envelope, so the router returns a
  // filled RouteResult and the method is not offered to further routers.
  if (!reply) co_return handler_support::failure(std::move(reply.error()));
  co_return handler_support::success(std::move(*reply));
}

// "invoices.scan": a historical run when the request names accounts or a
// range, the quick pass otherwise.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> scan(const nlohmann::json& params) {
  // The choice depends on the parameters alone, and exactly one of the two commands runs for a
  // request.
  if (invoice::historical_scan::is_historical_request(params))
    co_return co_await invoice::historical_scan::scan_command(params);
  // Reached when the request is not historical; the quick scan gets the same unchanged parameters.
  co_return co_await invoice::job_queue::quick_scan_command(params);
}

// Names are compared whole, so "invoices.scan" does not catch "invoices.scanStatus" or
// "invoices.scanControl", and the order of rows does not matter while the names are unique. A new
// row needs a handler with the Handler signature, or an adapter like the two above.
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
    {"invoices.scopes.list", &invoice::scopes::handle_list},
    {"invoices.scopes.upsert", &invoice::scopes::handle_upsert},
    {"invoices.scopes.setDefault", &invoice::scopes::handle_set_default},
    {"invoices.scopes.delete", &invoice::scopes::handle_delete},
    {"invoices.titleBook.list", &invoice::title_book::handle_list},
    {"invoices.titleBook.upsert", &invoice::title_book::handle_upsert},
    {"invoices.titleBook.setDefault", &invoice::title_book::handle_set_default},
    {"invoices.titleBook.delete", &invoice::title_book::handle_delete},
    {"invoices.rules.list", &invoice::rules::handle_list},
    {"invoices.rules.upsert", &invoice::rules::handle_upsert},
    {"invoices.rules.delete", &invoice::rules::handle_delete},
    {"invoices.rules.simulate", &invoice::rules::handle_simulate},
    {"invoices.classifier.suggest", &invoice::rules::handle_suggest},
    {"invoices.duplicates.listCandidates", &invoice::dedupe::handle_list_candidates},
    {"invoices.duplicates.merge", &invoice::dedupe::handle_merge},
    {"invoices.duplicates.split", &invoice::dedupe::handle_split},
    {"invoices.duplicates.dismiss", &invoice::dedupe::handle_dismiss},
    {"invoices.subscriptions.list", &invoice::subscriptions::handle_list},
    {"invoices.subscriptions.scan", &invoice::subscriptions::handle_scan},
    {"invoices.subscriptions.update", &invoice::subscriptions::handle_update},
    {"invoices.subscriptions.detectMissing", &invoice::subscriptions::handle_detect_missing},
    {"invoices.export", &invoice::exporter::handle_export},
    {"invoices.fetchOriginal", &invoice::fetch_original::handle_fetch_original},
    {"invoices.settings.get", &invoice::settings::handle_get},
    {"invoices.settings.update", &invoice::settings::handle_update},
    {"invoices.scan", &scan},
    {"invoices.scanStatus", &invoice::historical_scan::handle_scan_status},
    {"invoices.scanControl", &invoice::historical_scan::handle_scan_control},
};

}  // namespace

// Declines with nullopt when no row matches; no invoice code has run in that case.
boost::asio::awaitable<RouteResult> route_invoices(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
