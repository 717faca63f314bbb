// The receive worker of an account: the body that the scheduler runs for
// every account that syncs. It waits for its poll timer, a wake request or
// an IDLE push from the server, then takes the account's sync permit and
// runs the provider's incremental sync under a no-progress watchdog, records
// the outcome in the receive schedule, metrics and diagnostics, and after a
// good run does the follow-up work of finish_successful_sync.
//
// The rules live in ReceiveWorkerState, which takes every instant from its
// caller, so that each timer rule is tested without waiting; worker_loop
// only waits and acts on what the state decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/background_sync.h"
#include "core/provider/provider_kind.h"
#include "core/provider/strategy.h"

namespace pimo::background_sync {

using Duration = Clock::duration;

struct WorkerTiming {
  Duration poll_period = std::chrono::seconds(60);
  Duration idle_poll_period = std::chrono::seconds(300);
  Duration progress_deadline = std::chrono::seconds(180);
  Duration tick_debounce = std::chrono::seconds(5);
  Duration running_throttle = std::chrono::seconds(300);
  // A third of the deadline, at most 30 s and at least 1 ms.
  Duration watchdog_interval() const;
};

// The timing of the rules; in test builds the deadline follows the scale
// below.
WorkerTiming default_worker_timing();

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: the no-progress deadline becomes 180 s x numerator /
// denominator (1/1 restores it).
void set_progress_deadline_scale_for_tests(std::uint32_t numerator, std::uint32_t denominator);
#endif

// A periodic timer's schedule: its period and its next tick.
struct PollTimer {
  Duration period{};
  Instant next_tick{};
  void restart(Duration new_period, Instant first) {
    period = new_period;
    next_tick = first;
  }
  bool due(Instant now) const { return now >= next_tick; }
  // After a tick: the next one a period on; ticks missed meanwhile are
  // skipped.
  void ticked(Instant now);
};

enum class RunOutcome : std::uint8_t { Ok, Err, Cancelled, Skipped };
// "ok", "err", "cancelled", "skipped".
std::string_view run_outcome_label(RunOutcome outcome);

class ReceiveWorkerState {
 public:
  explicit ReceiveWorkerState(WorkerTiming timing = default_worker_timing(), JitterDraw draw = environment_jitter);

  // The worker's start: the poll timer's first tick at next_due (now when
  // none), the last receive's success from the schedule, push state and run
  // marks cleared.
  void start(const ReceiveSchedule& schedule, Instant now);

  // IDLE only for the IMAP strategy, after a successful receive, on a
  // server not found to lack it.
  bool idle_allowed(const provider::strategy::ProviderSyncStrategy* strategy) const;
  // The wait before the next IDLE session: what is left until retry_at.
  std::optional<std::chrono::milliseconds> idle_start_delay(Instant now) const;

  // An IDLE session is established; true when it was not before (the
  // worker then counts it). The poll slows to the IDLE period counted from
  // the last success.
  bool on_idle_established(const ReceiveSchedule& schedule, Instant now);
  // An IDLE session ended; true when a receive is due now ("changed" and
  // "timed_out"). Otherwise the poll timer restarts a period from now.
  bool on_idle_outcome(PushOutcome outcome, Instant now);
  struct TickDecision {
    bool watchdog_poll = false;  // the tick came while IDLE was established
    bool sync = false;           // go on to the sync check
  };
  TickDecision on_poll_tick(Instant now);
  // A wake-now request (before the sync check).
  void on_wake();
  // A request to restart the poll timer a period from now, without a run.
  void on_restart_request(Instant now);
  // True when the receive runs; false when a failure backoff defers it (the
  // poll timer then waits for next_due).
  bool sync_check(const ReceiveSchedule& schedule, Instant now);
  // The run begins; true when the worker sends its own "running" event.
  bool begin_run(Instant now);
  // Result handling; each updates the schedule as well.
  void on_success(ReceiveSchedule& schedule, Instant now);
  void on_failure(ReceiveSchedule& schedule, Instant now);

  const WorkerTiming& timing() const { return timing_; }
  const PollTimer& poll() const { return poll_; }
  const PushState& push() const { return push_; }
  bool last_receive_succeeded() const { return last_receive_succeeded_; }
  bool idle_triggered() const { return idle_triggered_; }

 private:
  WorkerTiming timing_;
  JitterDraw draw_;
  PollTimer poll_;
  PushState push_;
  std::optional<Instant> last_sync_end_;
  std::optional<Instant> last_sync_start_;
  bool last_receive_succeeded_ = false;
  bool idle_triggered_ = false;
};

// What the worker asks of an IDLE session.
struct IdleStart {
  std::string account_id;
  std::optional<provider::ProviderKind> provider;
  std::optional<std::chrono::milliseconds> start_delay;
  std::function<void()> established;  // once, when IDLE is in force
  // Cancelled when the worker leaves its wait: the session then ends
  // promptly (IDLE with DONE and LOGOUT).
  runtime::CancellationToken stop;
};

// The parts of the worker that tests replace; an empty member is the real
// one (the strategy table, the IMAP IDLE session with the account's IMAP
// credentials).
struct WorkerServices {
  std::function<const provider::strategy::ProviderSyncStrategy*(std::optional<provider::ProviderKind>)>
      choose_strategy;
  std::function<asio::awaitable<PushOutcome>(IdleStart)> run_idle_session;
};
void set_worker_services(WorkerServices services);

// The receive worker's body (installed with set_worker_body); returns when
// its token is cancelled, its wake channel closes or its account is being
// removed.
asio::awaitable<void> worker_loop(WorkerContext context);

// Core creation: installs worker_loop as the worker body and the progress
// observer of "mail.syncProgress" that feeds the watchdog. Starts nothing.
void install_receive_worker();

}  // namespace pimo::background_sync
