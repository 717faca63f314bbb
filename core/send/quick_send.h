// "mail.reply" and "mail.forward": a short answer to, or forward of, the
// thread being read, sent through the Outbox like "send.enqueue" under a
// key of its own, and kept at once as a local copy in the store's "sent"
// folder once the provider took it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::send {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_reply(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_forward(const nlohmann::json& params);

}  // namespace pimo::send
