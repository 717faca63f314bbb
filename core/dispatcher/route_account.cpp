#include "core/dispatcher/route_account.h"

#include "core/account_commands.h"

namespace pimo::dispatcher {

namespace {

// The account family serves nineteen methods; those whose service has not
// landed yet ("account.add", "account.oauthStart", "account.refresh",
// "account.remove", "account.retryCleanup", "account.rebuildCache" and the
// "account.identities.*" methods) are declined until it does.
constexpr Route kRoutes[] = {
    {"account.list", &account::handle_list},
    {"account.resolveDuplicate", &account::handle_resolve_duplicate},
    {"account.update", &account::handle_update},
    {"account.setDefault", &account::handle_set_default},
    {"account.health", &account::handle_health},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_account(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
