#include "core/dispatcher/route_account.h"

#include "core/account_commands.h"
#include "core/account_connect.h"
#include "core/account_oauth.h"
#include "core/account_removal.h"

namespace pimo::dispatcher {

namespace {

// The account family serves nineteen methods; those whose service has not
// landed yet (the "account.identities.*" methods) are declined until it does.
constexpr Route kRoutes[] = {
    {"account.list", &account::handle_list},
    {"account.resolveDuplicate", &account::handle_resolve_duplicate},
    {"account.update", &account::handle_update},
    {"account.setDefault", &account::handle_set_default},
    {"account.health", &account::handle_health},
    {"account.oauthStart", &account::handle_oauth_start},
    {"account.add", &account::handle_add},
    {"account.refresh", &account::handle_refresh},
    {"account.remove", &account::handle_remove},
    {"account.retryCleanup", &account::handle_retry_cleanup},
    {"account.rebuildCache", &account::handle_rebuild_cache},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_account(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
