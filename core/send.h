// The scheduled-send worker's bookkeeping: its process-wide slot (the
// running worker's cancellation token and task handle), the wake signal that
// ends its waits, and the starter that every caller that may have queued
// mail calls. The worker's body, the loop that moves the Outbox forward, is
// installed by the delivery layer.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/environment.h"
#include "core/record.h"
#include "core/runtime.h"

#include "core/imap_client/message_ids.h"

namespace pimo::send {

namespace asio = boost::asio;

// A wake-up with notify-one semantics: a wake given while nobody waits is
// kept as one permit (several count as one) and ends the next wait at once.
class WakeSignal {
 public:
  // Ends the first current wait, or leaves the permit.
  void notify_one();
  // Ends every current wait and keeps no permit (termination).
  void notify_waiters();
  // True at a wake; false once the token is cancelled (looked at first).
  // Waits on a strand (the tasks of runtime::spawn_task).
  asio::awaitable<bool> wait(runtime::CancellationToken token);
  // The same wait that also ends at `deadline` (steady clock): Cancelled,
  // Woken or Deadline, the cancellation looked at first.
  asio::awaitable<runtime::WakeResult> wait_until(runtime::CancellationToken token,
                                                  std::chrono::steady_clock::time_point deadline);
  bool has_permit() const;
  std::size_t waiter_count() const;
  // Tests only: drops a kept permit.
  void clear_permit();

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  bool permit_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// The scheduled-send worker's wake signal (process-wide).
WakeSignal& scheduled_send_wake();

// The worker's body: runs until its token is cancelled, waiting on
// scheduled_send_wake() whenever nothing is due. Without one installed the
// starter starts nothing.
using ScheduledSendLoop = std::function<asio::awaitable<void>(runtime::CancellationToken)>;
void set_scheduled_send_loop(ScheduledSendLoop loop);

// Starts the worker on the scheduler runtime when the slot is empty or its
// task has finished, then wakes it; does nothing once termination has begun.
// Returns at once.
void ensure_scheduled_send_worker();

// Termination: empties the slot, cancels the worker and wakes it; hands back
// its task when there was one.
std::optional<runtime::TaskHandle> stop_scheduled_send_worker();

// Whether the slot holds a worker whose task has not finished.
bool scheduled_send_worker_running();

// Tests only: stops the worker, drops the permit and the installed loop.
void reset_for_tests();

// The canonical JSON text of a value, appended to `out` (the one writer the
// payload hash and every stored content hash use).
inline void write_canonical_json(const nlohmann::json& value, std::string& out) {
  record::write_canonical_json(value, out);
}

// Epoch milliseconds of the wall clock, 0 before 1970.
inline std::int64_t now_millis() { return environment::now_millis(); }

// The canonical form of a Message-ID, the one the IMAP client compares.
inline constexpr auto& canonical_message_id = imap_client::canonical_rfc_message_id;

}  // namespace pimo::send
