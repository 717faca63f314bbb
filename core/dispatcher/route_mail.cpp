/*
 * Maps the mail method names to handlers and runs the match through run_route, after making sure
 * the scheduled-send worker is started. The table reaches beyond the mail modules: "mail.reply"
 * and "mail.forward" are answered by the send service, although their names belong to this family.
 * Unknown names leave as nullopt without side effects.
 */
#include "core/dispatcher/route_mail.h"

#include "core/handler_support.h"
#include "core/mail/attachment_commands.h"
#include "core/mail/commands.h"
#include "core/mail/empty_trash.h"
#include "core/mail/history_paging.h"
#include "core/mail/labels.h"
#include "core/mail/mutation_commands.h"
#include "core/mail/raw.h"
#include "core/mail/receive_failures.h"
#include "core/mail/refresh.h"
#include "core/send.h"
#include "core/send/quick_send.h"

namespace pimo::dispatcher {

namespace {

// The mail family's methods.
constexpr Route kRoutes[] = {
    {"mail.listThreads", &mail::handle_list_threads},
    {"mail.listFolderStats", &mail::handle_list_folder_stats},
    {"mail.getThread", &mail::handle_get_thread},
    {"mail.listLabels", &mail::handle_list_labels},
    {"mail.refresh", &mail::handle_refresh},
    {"mail.loadMore", &mail::handle_load_more},
    {"mail.retryHistory", &mail::handle_retry_history},
    {"mail.markRead", &mail::handle_mark_read},
    {"mail.markUnread", &mail::handle_mark_unread},
    {"mail.toggleStar", &mail::handle_toggle_star},
    {"mail.moveToInbox", &mail::handle_move_to_inbox},
    {"mail.archive", &mail::handle_archive},
    {"mail.trash", &mail::handle_trash},
    {"mail.spam", &mail::handle_spam},
    {"mail.applyLabel", &mail::labels::handle_apply_label},
    {"mail.createLabel", &mail::labels::handle_create_label},
    {"mail.deleteLabel", &mail::labels::handle_delete_label},
    {"mail.batchModify", &mail::handle_batch_modify},
    {"mail.retryMutations", &mail::handle_retry_mutations},
    {"mail.reconcileMutations", &mail::handle_reconcile_mutations},
    {"mail.retryReceiveFailures", &mail::receive_failures::retry_receive_failures},
    {"mail.getAttachment", &mail::handle_get_attachment},
    {"mail.getInlineImage", &mail::handle_get_inline_image},
    {"mail.exportRaw", &mail::raw::handle_export_raw},
    {"mail.emptyTrash", &mail::empty_trash::handle_empty_trash},
    {"mail.reply", &send::handle_reply},
    {"mail.forward", &send::handle_forward},
};

}  // namespace

// The worker is started for the whole table, including plain reads such as "mail.listThreads", not
// just for the two commands that send.
boost::asio::awaitable<RouteResult> route_mail(const std::string& method, const nlohmann::json& params) {
  // The check keeps a declined method free of effects, as RouteResult requires: "search.query" may
  // be offered here and must not start the worker.
  if (has_route(kRoutes, method)) send::ensure_scheduled_send_worker();
  // Looks the name up again with the same exact match, so a method that passed the check finds its
  // handler.
  co_return co_await run_route(kRoutes, method, params);
}

}  // namespace pimo::dispatcher
