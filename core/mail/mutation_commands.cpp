/*
 * Maps each mailbox command to the shared function that carries it out, adding the fixed arguments
 * that tell one command from the next. The read and star commands change flags, the four move
 * commands share apply_move_mutation and differ in their texts and label lists, and batch, retry
 * and reconcile pass the parameters on unchanged. The background worker enters through
 * process_mutations_of_worker, which takes an account id instead of request parameters.
 */
#include "core/mail/mutation_commands.h"

#include "core/handler_support.h"
#include "core/mail/batch.h"
#include "core/mail/mutations.h"
#include "core/mail/thread_actions.h"

namespace pimo::mail {

namespace {

using Labels = std::vector<std::string>;

}  // namespace

// The flag is the wanted unread state: false here, true for handle_mark_unread.
MutationHandlerResult handle_mark_read(const nlohmann::json& params) {
  co_return co_await apply_flag_mutation(params, false);
}

MutationHandlerResult handle_mark_unread(const nlohmann::json& params) {
  co_return co_await apply_flag_mutation(params, true);
}

MutationHandlerResult handle_toggle_star(const nlohmann::json& params) { co_return co_await apply_star_toggle(params); }

// Not coroutines: each hands over the move's own awaitable, with the
// router's parameters alive until it completes.
MutationHandlerResult handle_archive(const nlohmann::json& params) {
  // The last two lists are the labels to add and to remove. Adding none and removing INBOX is what
  // logical_destination_for_labels reads as "archive".
  return apply_move_mutation(params, "archived", "archive", "inbox", Labels{}, Labels{"INBOX"});
}

MutationHandlerResult handle_trash(const nlohmann::json& params) {
  return apply_move_mutation(params, "trashed", "trash", "inbox", Labels{"TRASH"}, Labels{"INBOX"});
}

MutationHandlerResult handle_spam(const nlohmann::json& params) {
  return apply_move_mutation(params, "marked_spam", "spam", "inbox", Labels{"SPAM"}, Labels{"INBOX"});
}

MutationHandlerResult handle_move_to_inbox(const nlohmann::json& params) {
  // Removes TRASH and SPAM together, so the one command brings a message back from either.
  return apply_move_mutation(params, "moved_to_inbox", "inbox", "archive", Labels{"INBOX"}, Labels{"TRASH", "SPAM"});
}

MutationHandlerResult handle_batch_modify(const nlohmann::json& params) { co_return co_await batch::batch_modify(params); }

MutationHandlerResult handle_retry_mutations(const nlohmann::json& params) {
  co_return co_await mutations::retry_mutations(params);
}

MutationHandlerResult handle_reconcile_mutations(const nlohmann::json& params) {
  co_return co_await mutations::reconcile_mutations(params);
}

boost::asio::awaitable<std::expected<void, std::string>> process_mutations_of_worker(std::string account_id) {
  auto pass = co_await mutations::process_due_mutations(std::move(account_id));
  // The worker needs success or an error text; the pass's own value is dropped.
  if (!pass) co_return std::unexpected(pass.error());
  co_return std::expected<void, std::string>{};
}

}  // namespace pimo::mail
