// The account commands of the command protocol: the account list with its
// duplicate groups, the choice of a group's active registration, profile
// changes, the default sender and the health report. Handlers answer every
// call they are given; the account router lists them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::account {

// "account.list": the owners of the duplicate groups in list order, the
// groups of two or more records, and the count. Optional "provider" filter
// (a string compared without regard to ASCII case). Blocking (registry read
// guard); fails only in fail-closed mode.
handler_support::CoreResponseEnvelope list(const nlohmann::json& params);

// "account.resolveDuplicate": makes the record named by "accountId"
// (trimmed) the owner of its group, persists that, moves background sync to
// it and emits "account.duplicateResolved". Blocking (registry write guard
// and the store file).
handler_support::CoreResponseEnvelope resolve_duplicate(const nlohmann::json& params);

// The stable sort keys of the list's conflict rows (provider, then identity,
// ASCII-lower-cased) and of the health rows (default sender first, then
// "sortOrder", then the lower-cased identity).
bool account_list_row_before(const nlohmann::json& a, const nlohmann::json& b);
bool health_row_before(const nlohmann::json& a, const nlohmann::json& b);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_resolve_duplicate(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_update(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_set_default(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_health(const nlohmann::json& params);

}  // namespace pimo::account
