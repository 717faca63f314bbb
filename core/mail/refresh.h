// "mail.refresh": one account or every sync-enabled account synchronised
// now, in the foreground, with a report per account. Each account's turn
// pauses its background worker, then holds its sync lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::mail {

// The reply data: {"reports": [...], "debugErrors": [...] or null}; just
// {"reports": []} when there is no account to refresh.
boost::asio::awaitable<nlohmann::json> run_bootstrap_sync(nlohmann::json params);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_refresh(const nlohmann::json& params);

}  // namespace pimo::mail
