/*
 * Gives an account's failed receive records another chance. The handler checks the account id,
 * confirms on the blocking pool that the account exists, runs four updates and a count in one
 * database transaction, and then copies the counts into the shared health state. That state is
 * written only after the commit, so it does not show counts of a reset that was rolled back.
 */
#include "core/mail/receive_failures.h"

#include <algorithm>
#include <limits>

#include "core/account.h"
#include "core/account_health.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/runtime.h"

namespace pimo::mail::receive_failures {

namespace {

using nlohmann::json;

// Caps the sum at the largest 64-bit value instead of wrapping; comparing a with max - b cannot
// overflow itself. With b = 3, an a of max - 2 is capped to max, while max - 3 reaches max by
// plain addition.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<std::string, errors::ErrorEnvelope> required_account_id(const json& params) {
  auto account = handler_support::read_trimmed_string(params, "accountId");
  if (!account) {
    return std::unexpected(errors::build_error(errors::DomainCode::ValidationFailed, "ACCOUNT_ID_REQUIRED", 400,
                                               "accountId is required"));
  }
  return *account;
}

std::expected<ReceiveFailureRecovery, std::string> reset_receive_failures_in_connection(db::Connection& conn,
                                                                                      const std::string& account_id,
                                                                                      std::int64_t now_ms) {
  // The transaction is committed only at the end, so an early return from any step below leaves
  // the records as they were.
  auto tx = conn.begin();
  if (!tx) return std::unexpected("begin receive failure recovery: " + tx.error().text());
  // Only this update's row count goes into reset_count. The next update touches the released rows
  // again: with 2 blocked and 3 pending records, this one changes 2 and the next one 5.
  auto gmail_reset = conn.execute(
      "UPDATE gmail_metadata_retry SET status = 'pending', attempt_count = 0, next_attempt_at_ms = ?2, "
      "updated_at_ms = ?2 WHERE account_id = ?1 AND status = 'blocked'",
      account_id, now_ms);
  if (!gmail_reset) return std::unexpected("reset blocked Gmail metadata: " + gmail_reset.error().text());
  auto gmail_due = conn.execute(
      "UPDATE gmail_metadata_retry SET next_attempt_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE account_id = ?1 AND status = 'pending'",
      account_id, now_ms);
  if (!gmail_due) return std::unexpected("schedule Gmail metadata retry: " + gmail_due.error().text());
  auto imap_reset = conn.execute(
      "UPDATE imap_message_failure SET status = 'pending', attempt_count = 1, next_attempt_at_ms = ?2, "
      "updated_at_ms = ?2 WHERE account_id = ?1 AND status = 'blocked'",
      account_id, now_ms);
  if (!imap_reset) return std::unexpected("reset blocked IMAP message: " + imap_reset.error().text());
  auto imap_due = conn.execute(
      "UPDATE imap_message_failure SET next_attempt_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE account_id = ?1 AND status = 'pending'",
      account_id, now_ms);
  if (!imap_due) return std::unexpected("schedule IMAP message retry: " + imap_due.error().text());
  // Counted before the commit, so the numbers match exactly what the updates left, and a failed
  // count also discards the resets.
  auto counts = account_health::read_receive_failure_counts(conn, account_id);
  if (!counts) return std::unexpected("count recovered receive failures: " + counts.error().text());
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("commit receive failure recovery: " + committed.error().text());
  }
  return ReceiveFailureRecovery{
      saturating_sum(static_cast<std::uint64_t>(*gmail_reset), static_cast<std::uint64_t>(*imap_reset)),
      counts->first, counts->second};
}

boost::asio::awaitable<std::expected<ReceiveFailureRecovery, std::string>> reset_receive_failures_now(
    std::string account_id) {
  // The clock is read inside the task, so time spent waiting for the pool or a connection does not
  // make the due time older.
  auto reset = [account_id](db::Connection& conn) {
    return reset_receive_failures_in_connection(conn, account_id, handler_support::epoch_ms_now());
  };
  co_return co_await db::spawn_db(reset);
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> retry_receive_failures(const json& params) {
  auto account = required_account_id(params);
  if (!account) co_return handler_support::failure(std::move(account.error()));
  const std::string account_id = *account;
  // Without this check, an id with no account and no records would be answered as a success with
  // zero counts.
  auto exists = [account_id]() { return account::lookup_account(account_id).has_value(); };
  if (!co_await runtime::spawn_blocking(exists)) {
    co_return handler_support::failure(errors::DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404,
                                       "The account no longer exists.");
  }
  auto recovered = co_await reset_receive_failures_now(account_id);
  if (!recovered) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "RECEIVE_FAILURE_RETRY_NOT_DURABLE",
                                            recovered.error());
  }
  {
    // The block gives the health state back before the reply is built. Nothing is awaited inside
    // it, so the write access is not held across a suspension.
    auto state = account_health::write_health_state();
    auto& health = account_health::entry(*state, account_id);
    // A negative count is stored as 0 here, while the reply carries the counts as they were read.
    health.pending_receive_failure_count = std::max<std::int64_t>(recovered->pending_count, 0);
    health.blocked_receive_failure_count = std::max<std::int64_t>(recovered->blocked_count, 0);
  }
  co_return handler_support::success(json{{"accountId", account_id},
                                          {"resetCount", recovered->reset_count},
                                          {"pendingCount", recovered->pending_count},
                                          {"blockedCount", recovered->blocked_count}});
}

}  // namespace pimo::mail::receive_failures
