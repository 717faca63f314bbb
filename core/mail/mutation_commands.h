// The command handlers of the mailbox-changing commands, in the form the
// mail router's table takes.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::mail {

using MutationHandlerResult = boost::asio::awaitable<handler_support::CoreResponseEnvelope>;

MutationHandlerResult handle_mark_read(const nlohmann::json& params);
MutationHandlerResult handle_mark_unread(const nlohmann::json& params);
MutationHandlerResult handle_toggle_star(const nlohmann::json& params);
MutationHandlerResult handle_archive(const nlohmann::json& params);
MutationHandlerResult handle_trash(const nlohmann::json& params);
MutationHandlerResult handle_spam(const nlohmann::json& params);
MutationHandlerResult handle_move_to_inbox(const nlohmann::json& params);
MutationHandlerResult handle_batch_modify(const nlohmann::json& params);
MutationHandlerResult handle_retry_mutations(const nlohmann::json& params);
MutationHandlerResult handle_reconcile_mutations(const nlohmann::json& params);

// The background worker's mutation step: one pass over the account's due
// changes (installed with background_sync::set_mutation_processor).
boost::asio::awaitable<std::expected<void, std::string>> process_mutations_of_worker(std::string account_id);

}  // namespace pimo::mail
