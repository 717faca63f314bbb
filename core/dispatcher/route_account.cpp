/*
 * Maps whole account method names to handlers and runs the match through the shared run_route. The
 * handlers come from account, account_identity, tencent_admin_aliases and send, so a name under
 * "account.identities." does not tell which module answers it. A name missing from the table gives
 * nullopt, and neither a handler nor the send worker has been touched by then.
 */
#include "core/dispatcher/route_account.h"

#include "core/account_commands.h"
#include "core/account_connect.h"
#include "core/account_identity_commands.h"
#include "core/account_oauth.h"
#include "core/account_removal.h"
#include "core/handler_support.h"
#include "core/send.h"
#include "core/send/identity_verification.h"
#include "core/tencent_admin_aliases.h"

namespace pimo::dispatcher {

namespace {

// The account family's methods.
constexpr Route kRoutes[] = {
    {"account.list", &account::handle_list},
    {"account.resolveDuplicate", &account::handle_resolve_duplicate},
    {"account.update", &account::handle_update},
    {"account.setDefault", &account::handle_set_default},
    {"account.health", &account::handle_health},
    {"account.oauthStart", &account::handle_oauth_start},
    {"account.add", &account::handle_add},
    {"account.refresh", &account::handle_refresh},
    {"account.identities.list", &account_identity::handle_list},
    {"account.identities.create", &account_identity::handle_create},
    {"account.identities.update", &account_identity::handle_update},
    {"account.identities.remove", &account_identity::handle_remove},
    {"account.identities.setDefaultCompose", &account_identity::handle_set_default_compose},
    {"account.identities.discover", &account_identity::handle_discover},
    {"account.identities.syncGmailSendAs", &account_identity::handle_sync_gmail_send_as},
    {"account.identities.tencentAdmin", &tencent_admin_aliases::handle_command},
    {"account.identities.verifySending", &send::handle_verify_sending},
    {"account.remove", &account::handle_remove},
    {"account.retryCleanup", &account::handle_retry_cleanup},
    {"account.rebuildCache", &account::handle_rebuild_cache},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_account(const std::string& method, const nlohmann::json& params) {
  // This router is also asked about methods of other families, so the table is checked first:
  // "drafts.get" passes through here without starting the scheduled-send worker, while
  // "account.list" starts it before its handler runs.
  if (has_route(kRoutes, method)) send::ensure_scheduled_send_worker();
  // The table has static storage, so the span stays valid while a handler is suspended.
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
