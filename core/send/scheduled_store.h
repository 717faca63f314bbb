// What the scheduled-send worker asks of the Outbox store: the one item due
// first (for sending or for a Sent check), the re-read of a queued item just
// before it is sent, and the recovery of interrupted submissions. None reads
// the clock or opens a transaction.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/send/outbox_store.h"

namespace pimo::send {

// A queued item without a scheduled time, and an item never checked
// against Sent, are due this long after their last update.
inline constexpr std::int64_t kUnscheduledGraceMs = 10'000;
// Sent checks back off from 30 s, doubling per counted check (at most 10
// doublings), capped at 6 h.
inline constexpr std::int64_t kSentCheckBackoffBaseMs = 30'000;
inline constexpr std::int64_t kSentCheckBackoffCapMs = 21'600'000;

// The backoff after `checks` counted Sent checks.
std::int64_t sent_check_backoff_ms(std::int64_t checks);

struct NextSendWork {
  enum class Kind { Send, SentReconciliation };
  std::string queue_id;
  std::int64_t due_at_ms = 0;
  Kind kind = Kind::Send;

  bool operator==(const NextSendWork&) const = default;
};

// Per queue id, a time before which the worker does not take the item up
// again (it holds back an item that keeps failing); an item's due time is
// the later of its own and its entry.
using NotBeforeTimes = std::map<std::string, std::int64_t, std::less<>>;

// The waiting item with the smallest due time (the first met among equal
// ones), or none.
std::expected<std::optional<NextSendWork>, std::string> load_next_send_work_in_connection(
    db::Connection& conn, const NotBeforeTimes& not_before = {});
// The item when it is still "queued" and due at `now`, else none.
std::expected<std::optional<OutboxPayloadRow>, std::string> read_scheduled_send_claim_in_connection(
    db::Connection& conn, std::string_view queue_id, std::int64_t now);

// On the blocking pool.
boost::asio::awaitable<std::expected<std::optional<NextSendWork>, std::string>> load_next_send_work(
    NotBeforeTimes not_before = {});
boost::asio::awaitable<std::expected<std::optional<OutboxPayloadRow>, std::string>> read_scheduled_send_claim(
    std::string queue_id, std::int64_t now);
boost::asio::awaitable<std::expected<int, std::string>> recover_interrupted_sends(std::int64_t now);

}  // namespace pimo::send
