// The Outbox commands the user gives on items already admitted: "send.list",
// "send.cancel", "send.undo" and "send.resolveUnknown". Each makes sure the
// scheduled-send worker runs, checks its parameters, runs its store step on
// the blocking pool and shapes the reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::send {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_cancel(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_undo(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_resolve_unknown(const nlohmann::json& params);

}  // namespace pimo::send
