// Another attempt at the messages the background receive gave up on: the
// request check and the reset of an account's Gmail metadata and IMAP
// message failure records, and the "mail.retryReceiveFailures" handler.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::mail::receive_failures {

struct ReceiveFailureRecovery {
  std::uint64_t reset_count = 0;  // blocked records made pending
  std::int64_t pending_count = 0;  // 'pending' records of both tables afterwards
  std::int64_t blocked_count = 0;  // 'blocked' records of both tables afterwards
  bool operator==(const ReceiveFailureRecovery&) const = default;
};

// The trimmed "accountId", or VALIDATION_FAILED "ACCOUNT_ID_REQUIRED" 400
// "accountId is required".
std::expected<std::string, errors::ErrorEnvelope> required_account_id(const nlohmann::json& params);

// In one transaction: blocked records become pending (Gmail records with 0
// attempts, IMAP records with 1) and every pending record is due at
// `now_ms`; then the counts as seen inside the transaction. After a failure
// no record has changed.
std::expected<ReceiveFailureRecovery, std::string> reset_receive_failures_in_connection(db::Connection& conn,
                                                                                      const std::string& account_id,
                                                                                      std::int64_t now_ms);

// The reset on the blocking pool with a pooled connection, at the wall
// clock (0 before the epoch).
boost::asio::awaitable<std::expected<ReceiveFailureRecovery, std::string>> reset_receive_failures_now(
    std::string account_id);

// "mail.retryReceiveFailures": the reset, then the account's health counts.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> retry_receive_failures(const nlohmann::json& params);

}  // namespace pimo::mail::receive_failures
