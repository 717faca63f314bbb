// The scheduled-send worker: the one background task that moves the Outbox
// forward without a command. Each pass recovers interrupted submissions,
// picks the item due first, waits for its time (or a wake), then delivers a
// due queued item or checks an unknown or pending item against Sent. It
// keeps no Outbox state of its own beyond the hold-backs of items that keep
// failing, so a restart loses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "core/send/delivery_store.h"
#include "core/send/scheduled_store.h"

namespace pimo::send {

inline constexpr std::chrono::milliseconds kQueueReadPause{5'000};
inline constexpr std::chrono::milliseconds kClaimReadPause{2'000};
inline constexpr std::chrono::milliseconds kReconcileErrorPause{5'000};
inline constexpr std::string_view kInvalidScheduledPayload = "Scheduled Outbox payload is invalid: ";
inline constexpr std::string_view kNoRecoverablePayload = "Scheduled Outbox item has no recoverable payload";

// How one automatic Sent check ended.
enum class SentCheckEnd { Answered, CountedError, UncountedError };

// How one wait of the worker ended.
enum class WorkerWaitEnd { Cancelled, Woken, Elapsed };

// One wait: for the wake signal (and the time, when given), or, when not
// wakeable, a pause of the time alone. Cancellation ends every wait.
struct WorkerWait {
  std::optional<std::chrono::milliseconds> limit;
  bool wakeable = true;
  bool operator==(const WorkerWait&) const = default;
};

// Everything the worker does outside itself; tests put their own.
struct ScheduledSendSteps {
  std::function<std::int64_t()> now;
  std::function<boost::asio::awaitable<std::expected<int, std::string>>(std::int64_t now)> recover;
  std::function<boost::asio::awaitable<std::expected<std::optional<NextSendWork>, std::string>>(NotBeforeTimes)>
      next_work;
  std::function<boost::asio::awaitable<std::expected<std::optional<OutboxPayloadRow>, std::string>>(
      std::string queue_id, std::int64_t now)>
      claim;
  std::function<boost::asio::awaitable<SentCheckEnd>(std::string queue_id)> reconcile;
  std::function<boost::asio::awaitable<void>(nlohmann::json payload, std::string queue_id, std::int64_t attempts)>
      attempt;
  std::function<boost::asio::awaitable<void>(OutboxStateUpdate)> record;
  std::function<bool(const std::string& queue_id)> in_flight;
  std::function<boost::asio::awaitable<WorkerWaitEnd>(runtime::CancellationToken, WorkerWait)> wait;
};

// The real steps: the Outbox store on the blocking pool, the Sent check,
// the delivery attempt, this process's submissions and the wake signal.
ScheduledSendSteps default_scheduled_send_steps();

// The hold-back of an item after `failures` passes in a row that could not
// move it (30 s doubling, at most 6 h).
std::int64_t worker_hold_back_ms(std::int64_t failures);

// The worker's body; returns once the token is cancelled.
boost::asio::awaitable<void> scheduled_send_loop(runtime::CancellationToken token);
boost::asio::awaitable<void> scheduled_send_loop(runtime::CancellationToken token, ScheduledSendSteps steps);

// Installs scheduled_send_loop as the worker's body.
void install_scheduled_send_worker();

}  // namespace pimo::send
