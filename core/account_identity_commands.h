// The "account.identities.*" commands: list, create, update, remove and
// the default compose identity; discovery from cached mail; the Gmail
// send-as sync. Each runs its store work on the blocking pool and emits
// "account.identitiesChanged" after a successful change only.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::account_identity {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_create(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_update(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_remove(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_set_default_compose(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_discover(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_sync_gmail_send_as(const nlohmann::json& params);

// A failed send-as sync: its text and the HTTP status that caused it (the
// send-as reply's, or the code of a token failure).
struct SendAsSyncFailure {
  std::string text;
  std::optional<long> status;
  // A 403 reply whose body mentions "insufficient".
  bool insufficient_scope = false;
};
// SCOPE_MISSING (403) for an insufficient scope, UNAUTH (401) for a 401,
// SYNC_FAILED (502) for everything else; the text is the debug message.
errors::ErrorEnvelope send_as_failure_envelope(const SendAsSyncFailure& failure);

}  // namespace pimo::account_identity
