// The account commands that throw data away: "account.remove" (retire the
// account, wait for its work, refuse while it owns unfinished mail work, take
// it out of the store, then clean up its secrets and, on request, its mail
// through the cleanup ledger), "account.retryCleanup" (run the ledger's
// pending cleanups again) and "account.rebuildCache" (delete the account's
// cached mail so that the next sync fetches it again).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/account_lifecycle.h"
#include "core/account_profile.h"
#include "core/handler_support_fwd.h"

namespace pimo::account {

// "Resolve account work before removal: N draft(s), N Outbox item(s), N
// provider-draft operation(s), N pending mailbox change(s), N active
// invoice-scan task(s)."
std::string pending_work_message(const PendingWork& work);

// Ends the account's retirement after a failed removal, makes sure every
// known account has its receive worker again, and answers `reply`.
handler_support::CoreResponseEnvelope resume_account_after_failed_removal(account_lifecycle::RetirementGuard guard,
                                                                          handler_support::CoreResponseEnvelope reply);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_remove(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_retry_cleanup(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_rebuild_cache(const nlohmann::json& params);

}  // namespace pimo::account
