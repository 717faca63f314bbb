#include "core/dispatcher/route_mail.h"

#include "core/mail/commands.h"
#include "core/mail/refresh.h"

namespace pimo::dispatcher {

namespace {

// The mail family's methods whose handlers exist. The family's other methods
// ("mail.loadMore", "mail.retryHistory", "mail.reply",
// "mail.forward", "mail.markRead", "mail.markUnread", "mail.toggleStar",
// "mail.moveToInbox", "mail.archive", "mail.trash", "mail.spam",
// "mail.applyLabel", "mail.createLabel", "mail.deleteLabel",
// "mail.batchModify", "mail.retryMutations", "mail.reconcileMutations",
// "mail.retryReceiveFailures", "mail.getAttachment", "mail.getInlineImage",
// "mail.exportRaw", "mail.emptyTrash") are declined, touching nothing, until
// their handlers are added to this table.
constexpr Route kRoutes[] = {
    {"mail.listThreads", &mail::handle_list_threads},
    {"mail.listFolderStats", &mail::handle_list_folder_stats},
    {"mail.getThread", &mail::handle_get_thread},
    {"mail.listLabels", &mail::handle_list_labels},
    {"mail.refresh", &mail::handle_refresh},
};

}  // namespace

boost::asio::awaitable<RouteResult> route_mail(const std::string& method, const nlohmann::json& params) {
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
