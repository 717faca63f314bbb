/*
 * Runs one account's receive loop: each cycle waits for a wake, a poll tick or news from an IDLE
 * session, checks whether failure backoff holds the account back, and if not runs one receive
 * under the account's sync permit and a no-progress watchdog. Worker does the waiting and the I/O,
 * while ReceiveWorkerState keeps the timing rules and is told the current time. The account's
 * schedule is shared with foreground receives, so it is touched only inside with(). IDLE sessions
 * and receive runs are spawned on the worker's own executor and report back through a box and a
 * wake signal. install_receive_worker must run before workers are spawned, since it provides their
 * body.
 */
#include "core/background_sync_worker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_lifecycle.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/imap_client/idle_session.h"
#include "core/imap_client/lanes.h"
#include "core/logging.h"
#include "core/metrics.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::background_sync {

namespace {

using namespace std::chrono_literals;
using provider::ProviderKind;
using provider::strategy::ProviderSyncStrategy;
using provider::strategy::RunResult;
using sync_types::SyncError;
using DiagnosticEvent = sync_runtime_diagnostics::SyncRuntimeDiagnosticEvent;

// The bare code marks the watchdog's error, and receive() recognises a timeout by comparing with
// it. The prefixed text goes to the health state and the events. The SQL in
// record_progress_timeout spells the prefixed text out again, so the three must change together.
constexpr std::string_view kProgressTimeout = "RECEIVE_PROGRESS_TIMEOUT";
constexpr std::string_view kProgressTimeoutText = "network: RECEIVE_PROGRESS_TIMEOUT";

// The progress deadline is multiplied by this fraction; 1/1 leaves it as it is. Only the test
// setter writes it.
std::atomic<std::uint32_t> g_deadline_numerator{1};
std::atomic<std::uint32_t> g_deadline_denominator{1};

struct ServiceSlot {
  std::mutex mutex;
  WorkerServices services;
};
// Allocated once and never freed, so a worker still running while the process exits does not meet
// a destroyed mutex.
ServiceSlot& service_slot() {
  static ServiceSlot* slot = new ServiceSlot();
  return *slot;
}

Instant env_now() { return environment::process_default()->steady_now(); }

// Used as a metric label and in logs, so an account without a record or with an unreadable
// provider still gets a fixed value.
std::string provider_label(std::optional<ProviderKind> kind) {
  return kind ? std::string(provider::as_wire(*kind)) : std::string("unknown");
}

// Without a default case the compiler can warn about a new enumerator; a value outside the
// enumeration counts as a failure.
PushOutcome push_outcome_of(imap_client::IdleSessionOutcome outcome) {
  switch (outcome) {
    case imap_client::IdleSessionOutcome::Changed: return PushOutcome::Changed;
    case imap_client::IdleSessionOutcome::TimedOut: return PushOutcome::TimedOut;
    case imap_client::IdleSessionOutcome::Preempted: return PushOutcome::Preempted;
    case imap_client::IdleSessionOutcome::Unsupported: return PushOutcome::Unsupported;
    case imap_client::IdleSessionOutcome::Failed: return PushOutcome::Failed;
  }
  return PushOutcome::Failed;
}

DiagnosticEvent::Kind diagnostic_of(PushOutcome outcome) {
  switch (outcome) {
    case PushOutcome::Changed: return DiagnosticEvent::Kind::IdleChanged;
    case PushOutcome::TimedOut: return DiagnosticEvent::Kind::IdleTimedOut;
    case PushOutcome::Preempted: return DiagnosticEvent::Kind::IdlePreempted;
    case PushOutcome::Unsupported: return DiagnosticEvent::Kind::IdleUnsupported;
    case PushOutcome::Failed: return DiagnosticEvent::Kind::IdleFailed;
  }
  return DiagnosticEvent::Kind::IdleFailed;
}

void count_push(const std::string& provider, std::string_view outcome) {
  metrics::counter("pimo_sync_push_outcomes_total", {{"provider", provider}, {"outcome", std::string(outcome)}})
      .increment(1);
}

// The account's IMAP connection settings for an IDLE session; the password
// may come from the keyring, so the lookup runs on the blocking pool.
asio::awaitable<std::expected<imap_client::ImapConnectionRequest, SyncError>> idle_credentials(std::string account_id) {
  auto resolve = [account_id]() -> std::expected<imap_client::ImapConnectionRequest, SyncError> {
    auto credentials = sync_imap::resolve_credentials(account_id);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    return sync_imap::connection_request(*credentials);
  };
  co_return co_await runtime::spawn_blocking(std::move(resolve), runtime::OnCancel::Abandon);
}

// The lane coordinator of a session once its credentials are known, so that
// a stop can interrupt it the way any other user of the lane does: IDLE
// ends with DONE and LOGOUT and the session reports "preempted".
struct IdleInterrupt {
  std::mutex mutex;
  std::shared_ptr<imap_client::ImapConnectionCoordinator> coordinator;
  // The pointer is copied under the lock and used after it, so interrupt_idle never runs with this
  // mutex held. With no coordinator yet there is nothing to interrupt; the established callback in
  // run_imap_idle looks at the stop again for that case.
  void interrupt() {
    std::shared_ptr<imap_client::ImapConnectionCoordinator> c;
    {
      std::lock_guard lock(mutex);
      c = coordinator;
    }
    if (c) imap_client::ImapConnectionCoordinator::interrupt_idle(c);
  }
};

// Notes the lane before the session gets its credentials, so a stop arriving from then on finds a
// coordinator to interrupt. After a failed lookup the coordinator stays empty.
asio::awaitable<std::expected<imap_client::ImapConnectionRequest, SyncError>> credentials_noting_lane(
    std::shared_ptr<IdleInterrupt> interrupt, std::string account_id) {
  auto resolved = co_await idle_credentials(std::move(account_id));
  if (resolved) {
    std::lock_guard lock(interrupt->mutex);
    interrupt->coordinator = imap_client::connection_coordinator(*resolved, resolved->login);
  }
  co_return resolved;
}

// Whether the server's Inbox has moved past what the last receive stored:
// another UIDVALIDITY, or a UIDNEXT beyond the stored one. An Inbox never
// received (or a failed read) counts as nothing new, so that IDLE stays
// the way new mail is noticed.
asio::awaitable<bool> inbox_has_unreceived_mail(std::string account_id, std::uint32_t uid_validity,
                                                std::uint32_t uid_next) {
  auto read = [account_id](db::Connection& conn) -> std::expected<sync_imap::MailboxState, std::string> {
    auto state = sync_imap::read_imap_mailbox_state(conn, account_id, "INBOX");
    if (!state) return std::unexpected(std::string("read the Inbox checkpoint"));
    return *state;
  };
  auto stored = co_await db::spawn_db(std::move(read));
  // A zero in either field means there is no baseline to compare with.
  if (!stored || stored->uidvalidity == 0 || stored->uid_next == 0) co_return false;
  // With 7 and 120 stored, a server answer of 7 and 121 means new mail, 7 and 120 means none, and
  // 8 and 1 means new mail because the old UIDs no longer apply. The server's 32-bit values are
  // widened to the stored signed type, which loses nothing.
  co_return stored->uidvalidity != static_cast<std::int64_t>(uid_validity) ||
      static_cast<std::int64_t>(uid_next) > stored->uid_next;
}

// Waits out the push backoff, ties the stop token to the session's lane, runs the session and
// translates its outcome. A stop before the session begins is reported as Preempted, not as a
// failure.
asio::awaitable<PushOutcome> run_imap_idle(IdleStart start) {
  if (start.start_delay && start.start_delay->count() > 0) {
    // Nobody wakes this signal, so the wait ends only with the delay or the stop.
    runtime::WakeSignal never;
    const auto waited = co_await runtime::wait_for_wake(never, start.stop, Clock::now() + *start.start_delay);
    if (waited == runtime::WakeResult::Cancelled) co_return PushOutcome::Preempted;
  }
  // Without a delay the stop has not been looked at yet.
  if (start.stop.is_cancelled()) co_return PushOutcome::Preempted;
  auto interrupt = std::make_shared<IdleInterrupt>();
  const runtime::CancellationToken stop = start.stop;
  // Registered before the session starts, so a stop during the credential lookup or the connection
  // is not missed.
  const auto registration = stop.on_cancel([interrupt] { interrupt->interrupt(); });
  imap_client::IdleSessionRequest request;
  auto established = std::move(start.established);
  request.established = [established, stop, interrupt] {
    // A stop that came while the session was being registered ends it now.
    if (stop.is_cancelled()) interrupt->interrupt();
    if (established) established();
  };
  request.account_id = std::move(start.account_id);
  request.provider = start.provider;
  request.stop = stop;
  request.resolve_credentials = [interrupt](std::string account_id) {
    return credentials_noting_lane(interrupt, std::move(account_id));
  };
  // Copies the id from the request, because start.account_id has already been moved from.
  request.unreceived_mail = [account_id = request.account_id](std::uint32_t uid_validity, std::uint32_t uid_next) {
    return inbox_has_unreceived_mail(account_id, uid_validity, uid_next);
  };
  auto outcome = co_await imap_client::run_idle_session(std::move(request));
  // Once the session is over, a later stop must not interrupt IDLE on a lane that other users
  // share.
  stop.remove_callback(registration);
  co_return push_outcome_of(outcome);
}

// Takes a copy under the lock and fills the gaps with the real implementations. Worker calls this
// once when it is built, so a later set_worker_services does not reach a running worker.
WorkerServices current_services() {
  WorkerServices s;
  {
    std::lock_guard lock(service_slot().mutex);
    s = service_slot().services;
  }
  if (!s.choose_strategy) s.choose_strategy = &provider::strategy::background_strategy_for;
  if (!s.run_idle_session) s.run_idle_session = &run_imap_idle;
  return s;
}

// One IDLE session of a cycle, on the worker's strand: what it reported and
// the signal that ends it.
struct IdleBox {
  // The signal is a copy of the one the cycle waits on, so waking it here wakes that wait.
  explicit IdleBox(runtime::WakeSignal s) : signal(std::move(s)) {}
  runtime::WakeSignal signal;
  bool established = false;
  // Empty for as long as the session runs.
  std::optional<PushOutcome> outcome;
  // Separate from the worker's token: the end of a cycle ends its session while the worker goes
  // on.
  runtime::CancellationToken stop;

  void end() { stop.cancel(); }
};

// One receive run: its result once it has one.
struct RunBox {
  runtime::WakeSignal signal;
  std::optional<RunResult> result;
};

enum class Source : std::uint8_t { Cancelled, Wake, Established, IdleEnded, PollTick };
// Stop ends the worker, Cycle begins a new wait without a receive, and SyncCheck goes on to a
// receive unless failure backoff forbids it.
enum class Next : std::uint8_t { Stop, Cycle, SyncCheck };

// Gives the token's wait the form of a coroutine, so that take_permit can race it against the
// lock.
asio::awaitable<bool> until_cancelled(runtime::CancellationToken token) { co_return co_await token.wait(); }

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

class Worker {
 public:
  explicit Worker(WorkerContext context) : context_(std::move(context)), services_(current_services()) {}

  asio::awaitable<void> run() {
    // Sessions and runs are spawned on this same executor, so their callbacks take turns with the
    // loop rather than running beside it.
    strand_ = co_await asio::this_coro::executor;
    co_await process_mutations_for_worker(context_.account_id);
    announce_worker_started(context_.account_id);
    const Instant started = env_now();
    // The schedule outlives a worker, so a successor takes over the due time and the result of the
    // last receive instead of starting afresh.
    context_.schedule->with([&](ReceiveSchedule& s) { state_.start(s, started); });
    for (;;) {
      if (!co_await cycle()) co_return;
    }
  }

 private:
  // One cycle: the wait and what it leads to; false stops the worker.
  asio::awaitable<bool> cycle() {
    const std::string& id = context_.account_id;
    // Read anew in each cycle, so a changed or removed account record takes effect at the next
    // one.
    const auto record = account::get_account(id);
    const std::optional<ProviderKind> kind = record ? provider::from_wire(record->provider) : std::nullopt;
    const ProviderSyncStrategy* strategy = services_.choose_strategy(kind);
    const std::string label = provider_label(kind);

    const Next next = co_await wait(strategy, kind, label);
    if (next == Next::Stop) co_return false;
    if (next == Next::Cycle) co_return true;
    const Instant now = env_now();
    const bool run = context_.schedule->with([&](ReceiveSchedule& s) { return state_.sync_check(s, now); });
    // A refusal has already moved the poll timer to the end of the backoff, so the next wait
    // sleeps until then instead of spinning.
    if (!run) co_return true;
    co_return co_await receive(strategy, kind, label);
  }

  // The wait of a cycle over its five sources; a fair choice among those
  // ready at once. Leaving it for anything but an established session ends
  // the cycle's IDLE session.
  asio::awaitable<Next> wait(const ProviderSyncStrategy* strategy, std::optional<ProviderKind> kind,
                             const std::string& label) {
    runtime::WakeSignal signal;
    // Hooked up before the queue is first looked at, so a wake sent between that look and the
    // sleep still rouses the wait.
    context_.wakes->set_notify(signal.waker());
    std::shared_ptr<IdleBox> idle;
    // A destructor covers every way out, exceptions included. It holds a pointer to the idle
    // variable because the session is started only after this object exists.
    struct Leave {
      std::shared_ptr<WakeChannel> wakes;
      std::shared_ptr<IdleBox>* idle;
      ~Leave() {
        wakes->set_notify(nullptr);
        if (*idle) (*idle)->end();
      }
    } leave{context_.wakes, &idle};
    if (state_.idle_allowed(strategy)) idle = start_idle(signal, kind);

    // The box's established flag stays set, so without this marker the source would be ready on
    // every pass and the loop would never sleep.
    bool established_taken = false;
    std::vector<Source> ready;
    for (;;) {
      const Instant now = env_now();
      ready.clear();
      if (context_.token.is_cancelled()) ready.push_back(Source::Cancelled);
      // A closed channel counts as ready even when empty, so the worker notices the closing and
      // stops.
      if (context_.wakes->pending() || context_.wakes->closed()) ready.push_back(Source::Wake);
      if (idle && idle->established && !established_taken) ready.push_back(Source::Established);
      if (idle && idle->outcome) ready.push_back(Source::IdleEnded);
      if (state_.poll().due(now)) ready.push_back(Source::PollTick);
      if (ready.empty()) {
        // The time left is measured on the environment's clock and then added to the real steady
        // clock, which the wait uses. The loop checks all sources again after waking, so an early
        // wake does no harm.
        const auto left = std::max(Duration::zero(), state_.poll().next_tick - now);
        (void)co_await runtime::wait_for_wake(signal, context_.token, Clock::now() + left);
        continue;
      }
      // With Wake and PollTick ready, a random 7 gives 7 % 2 = 1 and picks PollTick; the queued
      // wake stays for the next cycle. No random number is drawn when only one source is ready.
      const auto pick = ready.size() == 1 ? 0 : environment::process_default()->next_random() % ready.size();
      switch (ready[pick]) {
        case Source::Cancelled: co_return Next::Stop;
        case Source::Wake: {
          const auto message = context_.wakes->try_receive();
          if (!message) {
            if (context_.wakes->closed()) co_return Next::Stop;
            continue;
          }
          // Only moves the timer and starts a new cycle. Leaving the wait also ends the current
          // IDLE session, and the next cycle may start another.
          if (*message == WakeReason::RestartPollTimer) {
            state_.on_restart_request(now);
            co_return Next::Cycle;
          }
          state_.on_wake();
          co_return Next::SyncCheck;
        }
        case Source::Established: {
          established_taken = true;
          // True only when push was not active before, so sessions that follow one another without
          // a break are counted once. The wait then goes on with the same session.
          const bool first =
              context_.schedule->with([&](ReceiveSchedule& s) { return state_.on_idle_established(s, now); });
          if (first) {
            sync_runtime_diagnostics::send_event(DiagnosticEvent::of(DiagnosticEvent::Kind::IdleEstablished));
            count_push(label, "established");
          }
          continue;
        }
        case Source::IdleEnded: {
          const PushOutcome outcome = *idle->outcome;
          sync_runtime_diagnostics::send_event(DiagnosticEvent::of(diagnostic_of(outcome)));
          count_push(label, push_outcome_label(outcome));
          // A true answer goes to the backoff check; a false one has already restarted the poll
          // timer.
          co_return state_.on_idle_outcome(outcome, now) ? Next::SyncCheck : Next::Cycle;
        }
        case Source::PollTick: {
          const auto tick = state_.on_poll_tick(now);
          if (tick.watchdog_poll) {
            sync_runtime_diagnostics::send_event(DiagnosticEvent::of(DiagnosticEvent::Kind::IdleWatchdogPoll));
          }
          co_return tick.sync ? Next::SyncCheck : Next::Cycle;
        }
      }
    }
  }

  // Both callbacks hold the box, so a session that ends after its cycle still writes to live
  // memory and nobody reads the result.
  std::shared_ptr<IdleBox> start_idle(const runtime::WakeSignal& signal, std::optional<ProviderKind> kind) {
    auto box = std::make_shared<IdleBox>(signal);
    IdleStart start;
    start.account_id = context_.account_id;
    start.provider = kind;
    start.start_delay = state_.idle_start_delay(env_now());
    start.stop = box->stop;
    start.established = [box] {
      box->established = true;
      box->signal.wake();
    };
    auto session = services_.run_idle_session(std::move(start));
    auto done = [box](std::exception_ptr error, PushOutcome outcome) {
      // An ended session reports nothing more; a thrown one counts as failed.
      box->outcome = error ? PushOutcome::Failed : outcome;
      box->signal.wake();
    };
    asio::co_spawn(strand_, std::move(session), std::move(done));
    return box;
  }

  // Waits for the account's sync permit; nothing when the worker is
  // cancelled meanwhile.
  asio::awaitable<std::optional<AccountSyncLock::Permit>> take_permit() {
    auto lock = account_sync_lock(context_.account_id);
    // The usual case of a free lock needs no spawned coroutines.
    if (auto quick = AccountSyncLock::try_acquire(lock)) co_return std::move(*quick);
    auto ex = co_await asio::this_coro::executor;
    auto acquire = AccountSyncLock::acquire(lock);
    auto watch = until_cancelled(context_.token);
    // Whichever finishes first ends the race and the other is cancelled.
    auto [order, acquire_error, permit, watch_error, fired] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(acquire), asio::deferred),
                                                         asio::co_spawn(ex, std::move(watch), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)watch_error;
    (void)fired;
    // The permit and the cancellation can arrive together. Cancellation wins, and the permit's
    // destructor gives the lock back.
    if (acquire_error || !permit.held() || context_.token.is_cancelled()) co_return std::nullopt;
    co_return std::move(permit);
  }

  // One receive run and its result handling; false stops the worker.
  asio::awaitable<bool> receive(const ProviderSyncStrategy* strategy, std::optional<ProviderKind> kind,
                                const std::string& label) {
    const std::string& id = context_.account_id;
    // Marked in the schedule from here to the run's end, so that a pause
    // meanwhile leaves the receive due for the worker that follows.
    struct Running {
      ScheduleRef schedule;
      explicit Running(ScheduleRef s) : schedule(std::move(s)) {
        schedule->with([](ReceiveSchedule& r) { ++r.receives_running; });
      }
      ~Running() {
        schedule->with([](ReceiveSchedule& r) { --r.receives_running; });
      }
      Running(const Running&) = delete;
      Running& operator=(const Running&) = delete;
    } running{context_.schedule};
    auto permit = co_await take_permit();
    if (!permit) co_return false;
    const auto key = account_lifecycle::account_key(id);
    auto activity = key ? account_lifecycle::begin_account_activity(*key, std::nullopt) : std::nullopt;
    // Without an account key, or when the lifecycle refuses the activity, the worker stops.
    // Otherwise the activity is held until this receive has ended, results included.
    if (!activity) co_return false;

    // The first run of a worker sends no event.
    if (state_.begin_run(env_now())) events::emit_sync_running(id);
    // The duration comes from the real steady clock, while the schedule decisions use the
    // environment's clock.
    const auto run_start = Clock::now();

    // Skipped stands when there is no strategy. It is handled like a failure below, so such an
    // account backs off instead of retrying at every poll.
    RunOutcome outcome = RunOutcome::Skipped;
    RunResult result = std::unexpected(SyncError::cancelled());
    if (!strategy) {
      logging::logger("pimo::sync").info("background sync skipped: no provider strategy for account account_id={}", id);
    } else {
      result = co_await run_watched(*strategy);
      if (result) {
        outcome = RunOutcome::Ok;
      } else if (result.error().kind() == SyncError::Kind::Cancelled) {
        outcome = RunOutcome::Cancelled;
      } else {
        // Recognises the watchdog's own verdict. It is stored while the permit is still held, so
        // no other receive of the account can write its outcome in between.
        if (result.error() == SyncError::network(std::string(kProgressTimeout))) co_await record_progress_timeout();
        logging::logger("pimo::sync_health")
            .warn("content-safe receive sync failure stage=receive_sync provider={} failure_kind={}", label,
                  result.error().failure_kind());
        outcome = RunOutcome::Err;
      }
    }

    const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - run_start).count();
    const std::vector<metrics::Label> labels = {{"provider", label}, {"outcome", std::string(run_outcome_label(outcome))}};
    metrics::histogram("pimo_sync_tick_duration_ms", labels).record(elapsed_ms);
    metrics::counter("pimo_sync_tick_outcomes_total", labels).increment(1);

    const Instant now = env_now();
    switch (outcome) {
      case RunOutcome::Ok: {
        if (state_.idle_triggered()) {
          sync_runtime_diagnostics::send_event(
              DiagnosticEvent::idle_changed_sync_completed(static_cast<std::uint64_t>(elapsed_ms)));
        }
        context_.schedule->with([&](ReceiveSchedule& s) { state_.on_success(s, now); });
        // Runs while the permit is still held, so the follow-up work ends before the account's
        // next receive can begin. The success is already in the schedule by then.
        if (kind) co_await finish_successful_sync(id, std::move(*result), *kind);
        break;
      }
      case RunOutcome::Err:
      case RunOutcome::Skipped:
        context_.schedule->with([&](ReceiveSchedule& s) { state_.on_failure(s, now); });
        break;
      // The schedule stays untouched: a cancelled run is neither a success nor a failure, so it
      // adds no backoff.
      case RunOutcome::Cancelled:
        logging::logger("pimo::sync").info("background sync cancelled mid-flight account_id={}", id);
        break;
    }
    // A failed receive does not stop the worker; the next wait notices a cancelled token.
    co_return true;
  }

  // The strategy's run under the no-progress watchdog: a run without a sign
  // of life for the deadline is cancelled and abandoned.
  asio::awaitable<RunResult> run_watched(const ProviderSyncStrategy& strategy) {
    const Instant started = env_now();
    // A fresh mark, so that progress left over from an earlier receive is not held against this
    // run.
    context_.schedule->with([&](ReceiveSchedule& s) { s.progress_at = started; });
    // Cancelling the child stops this run alone, while cancelling the worker's token reaches the
    // child as well.
    auto child = context_.token.child();
    auto box = std::make_shared<RunBox>();
    auto run = strategy.incremental(context_.account_id, child);
    auto done = [box](std::exception_ptr error, RunResult result) {
      // An exception becomes an ordinary error result, so the loop below needs to watch only one
      // thing.
      if (error) result = std::unexpected(SyncError::other("receive run failed: " + exception_text(error)));
      box->result = std::move(result);
      box->signal.wake();
    };
    asio::co_spawn(strand_, std::move(run), std::move(done));

    // The run ends on its own when the worker's token (the child's parent)
    // fires, so the watch itself is not cancelled.
    const runtime::CancellationToken uncancelled;
    const Duration deadline = state_.timing().progress_deadline;
    const Duration interval = state_.timing().watchdog_interval();
    for (;;) {
      // Looked at before the deadline, so a run that has finished is not declared timed out.
      if (box->result) co_return std::move(*box->result);
      const Instant now = env_now();
      // The later of the run's start and the last progress, which also covers an empty or older
      // progress_at.
      const Instant mark =
          context_.schedule->with([&](ReceiveSchedule& s) { return std::max(s.progress_at.value_or(started), started); });
      // Checked once per interval, so a stalled run is found up to one interval after its
      // deadline.
      if (now - mark >= deadline) {
        // The strategy gives a cancelled run a moment to record its own
        // outcome, so that the verdict written below is what stays.
        child.cancel();
        while (!box->result) (void)co_await runtime::wait_for_wake(box->signal, uncancelled, Clock::now() + interval);
        co_return std::unexpected(SyncError::network(std::string(kProgressTimeout)));
      }
      (void)co_await runtime::wait_for_wake(box->signal, uncancelled, Clock::now() + interval);
    }
  }

  // The watchdog's verdict in the account's stored state, health and
  // events; a failed store update skips the rest silently.
  asio::awaitable<void> record_progress_timeout() {
    const std::string id = context_.account_id;
    const auto key = account_lifecycle::account_key(id);
    auto activity = key ? account_lifecycle::begin_account_activity(*key, std::nullopt) : std::nullopt;
    if (!activity) co_return;
    // Wall-clock time, since the value is stored and must keep its meaning after a restart.
    const std::int64_t now_ms = environment::process_default()->wall_ms();
    auto work = [id, now_ms](db::Connection& conn) -> std::expected<void, std::string> {
      auto updated = conn.execute(
          "UPDATE account_state SET last_sync_status = 'error', last_sync_error = 'network: "
          "RECEIVE_PROGRESS_TIMEOUT', last_sync_completed_ms = ?2 WHERE account_id = ?1",
          id, now_ms);
      // The database's own text is not passed on; the caller drops the failure.
      if (!updated) return std::unexpected(std::string("receive watchdog persistence failed"));
      return {};
    };
    auto stored = co_await db::spawn_db(std::move(work));
    // Health and events follow only a stored verdict, so they do not announce an error that the
    // database lacks.
    if (!stored) co_return;
    account_health::on_sync_completed(id, now_ms, "error", std::string(kProgressTimeoutText));
    events::emit_sync_error(id, std::string(kProgressTimeoutText));
  }

  WorkerContext context_;
  WorkerServices services_;
  ReceiveWorkerState state_;
  asio::any_io_executor strand_;
};

}  // namespace

// ---- Timing -------------------------------------------------------------------------

Duration WorkerTiming::watchdog_interval() const {
  // A third of the deadline, kept between 1 ms and 30 s: a deadline of 60 s is checked every 20 s,
  // and one of 300 s every 30 s instead of 100.
  return std::clamp<Duration>(progress_deadline / 3, std::chrono::milliseconds(1), std::chrono::seconds(30));
}

WorkerTiming default_worker_timing() {
  WorkerTiming timing;
  const auto numerator = g_deadline_numerator.load(std::memory_order_relaxed);
  // A denominator of zero is taken as one, which avoids a division by zero.
  const auto denominator = std::max<std::uint32_t>(1, g_deadline_denominator.load(std::memory_order_relaxed));
  // Multiplies before dividing, since 1/3 in whole numbers would be zero. A deadline of 300 s at
  // 1/1000 becomes 300 ms.
  timing.progress_deadline = timing.progress_deadline * numerator / denominator;
  return timing;
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_progress_deadline_scale_for_tests(std::uint32_t numerator, std::uint32_t denominator) {
  g_deadline_numerator.store(numerator, std::memory_order_relaxed);
  g_deadline_denominator.store(denominator, std::memory_order_relaxed);
}
#endif

// Steps from the planned time, not from now, so small delays do not add up; missed ticks are
// skipped rather than made up. With a period of 60 and a tick planned at 100, handling it at 105
// plans 160, while handling it at 250 plans 310. A period of zero or less is due again at once.
void PollTimer::ticked(Instant now) {
  if (period <= Duration::zero()) {
    next_tick = now;
    return;
  }
  next_tick += period;
  if (next_tick <= now) next_tick = now + period;
}

std::string_view run_outcome_label(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Ok: return "ok";
    case RunOutcome::Err: return "err";
    case RunOutcome::Cancelled: return "cancelled";
    case RunOutcome::Skipped: return "skipped";
  }
  return "err";
}

// ---- The rules ----------------------------------------------------------------------

ReceiveWorkerState::ReceiveWorkerState(WorkerTiming timing, JitterDraw draw)
    : timing_(timing), draw_(std::move(draw)) {}

void ReceiveWorkerState::start(const ReceiveSchedule& schedule, Instant now) {
  // An account without a due time is polled at once.
  poll_.restart(timing_.poll_period, schedule.next_due.value_or(now));
  last_receive_succeeded_ = schedule.last_succeeded;
  push_ = PushState{};
  last_sync_start_.reset();
  last_sync_end_.reset();
  idle_triggered_ = false;
}

// IDLE only reports that something changed, so it needs a good receive to build on. A failed
// receive therefore turns it off until the next success, leaving the poll timer in charge.
bool ReceiveWorkerState::idle_allowed(const provider::strategy::ProviderSyncStrategy* strategy) const {
  return strategy != nullptr && strategy->is_imap() && last_receive_succeeded_ && !push_.unsupported;
}

std::optional<std::chrono::milliseconds> ReceiveWorkerState::idle_start_delay(Instant now) const {
  if (!push_.next_attempt_at || *push_.next_attempt_at <= now) return std::nullopt;
  // Rounded up so that the session does not start before its time: 1500.2 ms left becomes 1501. No
  // value means that it may start at once.
  return std::chrono::ceil<std::chrono::milliseconds>(*push_.next_attempt_at - now);
}

bool ReceiveWorkerState::on_idle_established(const ReceiveSchedule& schedule, Instant now) {
  push_.consecutive_failures = 0;
  push_.next_attempt_at.reset();
  // Later sessions leave the timer alone; otherwise frequent reconnects could put off the safety
  // poll again and again.
  if (push_.active) return false;
  push_.active = true;
  // Counts from the last success, not from now. With an idle period of 900 s, a success at 0 and a
  // session established at 40 s, the poll comes at 900 s and not at 940 s. If the success is older
  // than the period, the poll is due at once.
  poll_.restart(timing_.idle_poll_period, schedule.last_success_at.value_or(now) + timing_.idle_poll_period);
  return true;
}

bool ReceiveWorkerState::on_idle_outcome(PushOutcome outcome, Instant now) {
  // Remembered until the receive ends, where a success after a change is reported with its
  // duration.
  idle_triggered_ = outcome == PushOutcome::Changed;
  const bool sync = apply_push_attempt(push_, outcome, now, draw_);
  if (!sync) poll_.restart(timing_.poll_period, now + timing_.poll_period);
  return sync;
}

ReceiveWorkerState::TickDecision ReceiveWorkerState::on_poll_tick(Instant now) {
  poll_.ticked(now);
  idle_triggered_ = false;
  TickDecision decision;
  // The tick came although push was active, so this is the safety poll. Clearing the flag lets the
  // next established session set the long period again.
  if (push_.active) {
    decision.watchdog_poll = true;
    push_.active = false;
  }
  // A tick too soon after a successful receive is dropped. Failures do not set last_sync_end_, so
  // a retry is not held back here.
  decision.sync = !(last_sync_end_ && now - *last_sync_end_ < timing_.tick_debounce);
  return decision;
}

void ReceiveWorkerState::on_wake() {
  // The next established session counts as the first again and plans its poll from the latest
  // success.
  push_.active = false;
  idle_triggered_ = false;
}

void ReceiveWorkerState::on_restart_request(Instant now) { poll_.restart(timing_.poll_period, now + timing_.poll_period); }

// Only failures hold a receive back; the due time after a success is ignored, so a wake just after
// a good receive is served. With 300 s of backoff and a wake after 100 s, the answer is false and
// the timer is set for 200 s later.
bool ReceiveWorkerState::sync_check(const ReceiveSchedule& schedule, Instant now) {
  if (schedule.consecutive_failures > 0 && schedule.next_due && now < *schedule.next_due) {
    poll_.restart(timing_.poll_period, *schedule.next_due);
    return false;
  }
  return true;
}

bool ReceiveWorkerState::begin_run(Instant now) {
  // Measured from the start of the previous run, whether or not that run sent an event, so runs in
  // quick succession stay quiet.
  const bool send = last_sync_start_ && now - *last_sync_start_ > timing_.running_throttle;
  last_sync_start_ = now;
  return send;
}

void ReceiveWorkerState::on_success(ReceiveSchedule& schedule, Instant now) {
  last_receive_succeeded_ = true;
  (void)schedule.complete(true, now, draw_);
  poll_.restart(timing_.poll_period, now + timing_.poll_period);
  last_sync_end_ = now;
}

// The timer takes the jittered due time that the schedule returns, so the next tick falls when the
// backoff ends and sync_check lets it through.
void ReceiveWorkerState::on_failure(ReceiveSchedule& schedule, Instant now) {
  last_receive_succeeded_ = false;
  const Instant due = schedule.complete(false, now, draw_);
  poll_.restart(timing_.poll_period, due);
}

// ---- The loop -----------------------------------------------------------------------

void set_worker_services(WorkerServices services) {
  std::lock_guard lock(service_slot().mutex);
  service_slot().services = std::move(services);
}

// The Worker lives in this coroutine's frame, so it lasts exactly as long as the loop and owns the
// context it was given.
asio::awaitable<void> worker_loop(WorkerContext context) {
  Worker worker(std::move(context));
  co_await worker.run();
}

void install_receive_worker() {
  set_worker_body(&worker_loop);
  // Reported figures move the account's progress_at when they change, and this is what keeps the
  // watchdog from cancelling a long receive that is still advancing.
  events::set_sync_progress_observer(
      [](const std::string& account_id, std::uint64_t processed, std::uint64_t total) {
        update_progress(account_id, processed, total);
      });
}

}  // namespace pimo::background_sync
