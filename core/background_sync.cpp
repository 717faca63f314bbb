/*
 * Runs one background receive worker per account and decides when each should receive, pause,
 * retry and stop. State lives in process-wide tables keyed by account id, each behind its own
 * mutex; the worker table is locked before the pause or schedule table, never after.
 * ensure_workers_for_known_accounts starts a supervisor that repeats the same pass every minute,
 * and spawn_worker hands the installed body a wake channel, a cancellation token and the account's
 * shared schedule. Other code reaches a running worker through that channel and token.
 * finish_successful_sync then runs the follow-up work in a fixed order.
 */
#include "core/background_sync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <shared_mutex>
#include <unordered_map>

#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account.h"
#include "core/account_health.h"
#include "core/events.h"
#include "core/logging.h"
#include "core/metrics.h"
#include "core/process_state.h"
#include "core/worker_registry.h"

namespace pimo::background_sync {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Seconds to wait after consecutive failed receives. The index is the number of earlier failures
// capped at 2, so the third failure and later ones wait 900.
constexpr std::uint64_t kReceiveSteps[] = {60, 300, 900};
// Same scheme with the index capped at 3: 10, 30, 60, then 300 from the fourth failure on.
constexpr std::uint64_t kPushSteps[] = {10, 30, 60, 300};

// Stays at the maximum instead of wrapping to 0, which would read as no failures at all or lose a
// pause depth.
std::uint64_t saturating_inc(std::uint64_t v) { return v == kMax ? kMax : v + 1; }

template <class V>
using Table = process_state::AccountTable<V>::Map;

// Readers copy a function out under the mutex and call it after unlocking, so an installed
// function may itself call the setters without deadlocking.
struct Hooks {
  std::mutex mutex;
  WorkerBody body;
  AccountSource source = default_account_source();
  RecoveryHooks recovery = default_recovery_hooks();
  MutationProcessor mutations;
  MutationRecovery recovery_steps;
};
Hooks& hooks() {
  // Allocated once and never destroyed, so tasks still running while the process exits find it
  // intact. The tables below are held the same way.
  static Hooks* h = new Hooks();
  return *h;
}

WorkerBody installed_body() {
  std::lock_guard lock(hooks().mutex);
  return hooks().body;
}

std::vector<std::string> all_account_ids() {
  std::function<std::vector<std::string>()> fn;
  {
    std::lock_guard lock(hooks().mutex);
    fn = hooks().source.all_account_ids;
  }
  // Without a listing function there are no accounts to start, whereas is_known_account then
  // accepts every id.
  return fn ? fn() : std::vector<std::string>{};
}

// Whether the account source knows the account (a source that cannot list
// its accounts knows every one).
bool is_known_account(std::string_view id) {
  std::function<std::vector<std::string>()> fn;
  {
    std::lock_guard lock(hooks().mutex);
    fn = hooks().source.all_account_ids;
  }
  if (!fn) return true;
  const auto ids = fn();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_sync_enabled(std::string_view id) {
  std::function<bool(std::string_view)> fn;
  {
    std::lock_guard lock(hooks().mutex);
    fn = hooks().source.is_sync_enabled;
  }
  return fn ? fn(id) : true;
}

RecoveryHooks recovery_hooks() {
  std::lock_guard lock(hooks().mutex);
  return hooks().recovery;
}

struct WorkerTable {
  std::mutex mutex;
  Table<WorkerHandle> map;
};
WorkerTable& workers() {
  static WorkerTable* t = new WorkerTable();
  return *t;
}

// An entry exists only while at least one guard is open, so its mere presence means the account is
// paused.
struct PauseState {
  std::uint64_t depth = 0;
  bool wake_on_resume = false;
};
struct PauseTable {
  std::mutex mutex;
  Table<PauseState> map;
};
PauseTable& pauses() {
  static PauseTable* t = new PauseTable();
  return *t;
}

// Schedules outlive their workers: a pause or a restart keeps the failure count and due time, and
// stop_worker drops them.
struct ScheduleTable {
  std::mutex mutex;
  Table<ScheduleRef> map;
};
ScheduleTable& schedules() {
  static ScheduleTable* t = new ScheduleTable();
  return *t;
}

struct LockTable {
  std::mutex mutex;
  // Weak, so the table keeps no lock alive; holders and waiters own it.
  Table<std::weak_ptr<AccountSyncLock>> map;
};
LockTable& locks() {
  static LockTable* t = new LockTable();
  return *t;
}

struct HookList {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<PostSyncHook>> list;
};
HookList& post_sync_hooks() {
  static HookList* l = new HookList();
  return *l;
}

void set_worker_gauge(std::size_t count) {
  static metrics::Gauge gauge = metrics::gauge("pimo_sync_scheduler_workers");
  gauge.set(static_cast<double>(count));
}

// A worker that ended by itself stays in the table until spawn_worker replaces it or it is
// removed, so presence alone does not mean it is running.
bool task_completed(const WorkerHandle& handle) { return handle.task.is_finished(); }

// Body and context are taken by value and so live in this coroutine's frame for as long as the
// awaited body runs.
asio::awaitable<void> run_worker(WorkerBody body, WorkerContext context) {
  // The channel closes when the worker ends, however it ends.
  struct Closer {
    std::shared_ptr<WakeChannel> wakes;
    // Runs on an exception too. From then on try_send answers false, so wake_now does not report a
    // signal to a dead worker.
    ~Closer() { wakes->close(); }
  } closer{context.wakes};
  co_await body(context);
}

}  // namespace

double environment_jitter(double lo, double hi) {
  return environment::process_default()->uniform(lo, hi);
}

// ---- Receive schedule ------------------------------------------------------------

std::chrono::nanoseconds jittered_delay(std::uint64_t step_seconds, const JitterDraw& draw) {
  // Works in milliseconds with up to 15 percent jitter either way: a step of 60 gives a base of
  // 60000 and a draw between -9000 and 9000, so a delay of 51 to 69 seconds.
  const double base = static_cast<double>(step_seconds) * 1000.0;
  const double j = draw(-0.15 * base, 0.15 * base);
  // Never below one second, whatever the draw returns.
  const double ms = std::max(base + j, 1000.0);
  const auto whole = static_cast<std::uint64_t>(ms);
  // The fraction of a millisecond is dropped; 51250 ms becomes 51 s plus 250,000,000 ns.
  return std::chrono::seconds(whole / 1000) + std::chrono::nanoseconds((whole % 1000) * 1'000'000);
}

Instant ReceiveSchedule::complete(bool succeeded, Instant now, const JitterDraw& draw) {
  last_succeeded = succeeded;
  std::chrono::nanoseconds delay;
  if (succeeded) {
    consecutive_failures = 0;
    last_success_at = now;
    // A success always schedules the next receive exactly 60 seconds later, without jitter.
    delay = std::chrono::seconds(60);
  } else {
    // The count before this failure picks the step, so the first failure uses index 0 (60 s) and
    // the second index 1 (300 s).
    const std::uint64_t f = consecutive_failures;
    consecutive_failures = saturating_inc(consecutive_failures);
    delay = jittered_delay(kReceiveSteps[std::min<std::uint64_t>(f, 2)], draw);
  }
  next_due = now + std::chrono::duration_cast<Clock::duration>(delay);
  return *next_due;
}

// Creates the schedule on first use, so results recorded before a worker exists are there when
// spawn_worker asks for the same account.
ScheduleRef receive_schedule_for(std::string_view account_id) {
  auto& t = schedules();
  std::lock_guard lock(t.mutex);
  auto it = t.map.find(account_id);
  if (it == t.map.end()) it = t.map.emplace(std::string(account_id), std::make_shared<SharedSchedule>()).first;
  return it->second;
}

// Unlike receive_schedule_for this never creates an entry, so asking about an unknown account
// leaves no trace in the table.
ScheduleRef find_receive_schedule(std::string_view account_id) {
  auto& t = schedules();
  std::lock_guard lock(t.mutex);
  auto it = t.map.find(account_id);
  return it == t.map.end() ? nullptr : it->second;
}

void record_foreground_receive_result(std::string_view account_id, bool succeeded, Instant now) {
  receive_schedule_for(account_id)->with([&](ReceiveSchedule& s) { s.complete(succeeded, now); });
}

bool receive_retry_is_deferred(std::string_view account_id, Instant now) {
  auto schedule = find_receive_schedule(account_id);
  if (!schedule) return false;
  return schedule->with([&](ReceiveSchedule& s) {
    // A due time after a success is ordinary waiting, not a deferral, hence the failure count must
    // be nonzero as well.
    return s.next_due && *s.next_due > now && s.consecutive_failures != 0;
  });
}

// Moves the due time for a pause that starts now. An interrupted receive becomes due at once;
// otherwise the next one waits at least 60 seconds, and after a success no longer than 300 seconds
// past that success.
void defer_for_pause(ReceiveSchedule& s, Instant now) {
  if (s.receives_running > 0) {
    s.next_due = s.next_due ? std::min(*s.next_due, now) : now;
    return;
  }
  const Instant floor = now + std::chrono::seconds(60);
  s.next_due = s.next_due ? std::max(*s.next_due, floor) : floor;
  if (s.last_succeeded) {
    // Keeps repeated pauses from postponing mail forever. With the last success 280 s ago the
    // floor is now + 60 but the cap is now + 20, so the receive is due in 20 s. After a failure
    // there is no cap and a longer backoff stands.
    const Instant cap = s.last_success_at.value_or(now) + std::chrono::seconds(300);
    s.next_due = std::min(*s.next_due, cap);
  }
}

void update_progress(std::string_view account_id, std::uint64_t processed, std::uint64_t total, Instant now) {
  auto schedule = find_receive_schedule(account_id);
  if (!schedule) return;
  schedule->with([&](ReceiveSchedule& s) {
    const std::pair<std::uint64_t, std::uint64_t> figures{processed, total};
    // Repeating the same figures does not move progress_at, so a receive that reports without
    // advancing does not look active.
    if (!s.last_progress || *s.last_progress != figures) {
      s.progress_at = now;
      s.last_progress = figures;
    }
  });
}

void note_receive_activity(std::string_view account_id, Instant now) {
  auto schedule = find_receive_schedule(account_id);
  if (!schedule) return;
  // Counts as activity even when the progress figures have not changed.
  schedule->with([&](ReceiveSchedule& s) { s.progress_at = now; });
}

// ---- Push backoff -------------------------------------------------------------------

std::string_view push_outcome_label(PushOutcome outcome) {
  switch (outcome) {
    case PushOutcome::Changed: return "changed";
    case PushOutcome::TimedOut: return "timed_out";
    case PushOutcome::Preempted: return "preempted";
    case PushOutcome::Unsupported: return "unsupported";
    case PushOutcome::Failed: return "failed";
  }
  return "failed";
}

// Ends an attempt and updates the backoff. True only for Changed and TimedOut; a preempted attempt
// clears the failures too but answers false.
bool apply_push_attempt(PushState& state, PushOutcome outcome, Instant now, const JitterDraw& draw) {
  state.active = false;
  switch (outcome) {
    case PushOutcome::Changed:
    case PushOutcome::TimedOut:
    case PushOutcome::Preempted:
      state.consecutive_failures = 0;
      state.next_attempt_at.reset();
      return outcome != PushOutcome::Preempted;
    case PushOutcome::Unsupported:
      state.unsupported = true;
      state.consecutive_failures = 0;
      state.next_attempt_at.reset();
      return false;
    case PushOutcome::Failed: {
      const std::uint64_t f = state.consecutive_failures;
      state.consecutive_failures = saturating_inc(f);
      // The fourth failure in a row has f = 3 and waits 300 s, give or take 45 s.
      state.next_attempt_at =
          now + std::chrono::duration_cast<Clock::duration>(jittered_delay(kPushSteps[std::min<std::uint64_t>(f, 3)], draw));
      return false;
    }
  }
  return false;
}

// ---- Wakes --------------------------------------------------------------------------

bool WakeChannel::try_send(WakeReason reason) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(reason);
    notify = notify_;
  }
  // Called after unlocking, so it may use the channel itself. The copy can therefore still run
  // just after close or set_notify has replaced it, and the function must tolerate that.
  if (notify) notify();
  return true;
}

std::optional<WakeReason> WakeChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  auto r = queue_.front();
  queue_.pop_front();
  return r;
}

bool WakeChannel::pending() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

// Drops queued wakes and the notify function with whatever it captured. Closing is final: nothing
// reopens the channel.
void WakeChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  notify_ = nullptr;
}

bool WakeChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void WakeChannel::set_notify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

// Takes at most one queued wake per call, so three queued wakes answer Woken three times. The
// channel has a single notify slot, so only one wait may run on it at a time.
asio::awaitable<WaitResult> wait_for_wake(std::shared_ptr<WakeChannel> wakes, runtime::CancellationToken token,
                                          Instant deadline) {
  runtime::WakeSignal signal;
  // Installed before the first look at the queue; a wake sent between that look and the wait below
  // would otherwise go unnoticed until the deadline.
  wakes->set_notify(signal.waker());
  struct Unhook {
    std::shared_ptr<WakeChannel> wakes;
    // Runs on every way out, exceptions included, so the channel does not keep the waker of a wait
    // that has ended.
    ~Unhook() { wakes->set_notify(nullptr); }
  } unhook{wakes};
  for (;;) {
    // Cancellation first: a cancelled worker ends even with wakes queued.
    if (token.is_cancelled()) co_return WaitResult::Cancelled;
    if (wakes->try_receive()) co_return WaitResult::Woken;
    // Checked after the queue, so a wake that is already waiting wins over a deadline that has
    // passed.
    if (Clock::now() >= deadline) co_return WaitResult::Deadline;
    (void)co_await runtime::wait_for_wake(signal, token, deadline);
  }
}

// ---- Workers ------------------------------------------------------------------------

void set_worker_body(WorkerBody body) {
  std::lock_guard lock(hooks().mutex);
  hooks().body = std::move(body);
}

AccountSource default_account_source() {
  return {[] { return account::all_account_ids(); },
          [](std::string_view id) { return account_health::is_sync_enabled(id); }};
}

// Every hook starts out empty, which is why callers test each one before calling it.
RecoveryHooks default_recovery_hooks() { return {}; }

void set_account_source(AccountSource source) {
  std::lock_guard lock(hooks().mutex);
  hooks().source = std::move(source);
}

void set_recovery_hooks(RecoveryHooks hooks_in) {
  std::lock_guard lock(hooks().mutex);
  hooks().recovery = std::move(hooks_in);
}

void announce_worker_started(std::string_view account_id) {
  if (auto started = recovery_hooks().worker_started) started(account_id);
}

void set_mutation_processor(MutationProcessor processor) {
  std::lock_guard lock(hooks().mutex);
  hooks().mutations = std::move(processor);
}

asio::awaitable<void> process_mutations_for_worker(std::string account_id) {
  MutationProcessor processor;
  {
    std::lock_guard lock(hooks().mutex);
    processor = hooks().mutations;
  }
  if (!processor) co_return;
  // The local copy lives in this frame, so installing another processor meanwhile does not destroy
  // the one being awaited.
  auto processed = co_await processor(account_id);
  if (processed) co_return;
  // The queue's own error text stays out of the log and the event.
  logging::logger("pimo::mail_mutations")
      .error("durable mailbox mutation worker could not read or update its queue error_class=mutation_queue_unavailable");
  events::emit_sync_error(account_id, "Pending server changes could not be processed on this computer.");
}

bool is_worker_paused(std::string_view account_id) {
  auto& t = pauses();
  std::lock_guard lock(t.mutex);
  return t.map.contains(account_id);
}

// Does nothing when a live worker exists, so it can be called repeatedly. The account source is
// asked before the worker table is locked, which keeps its code out of the lock.
void spawn_worker(std::string account_id) {
  if (runtime::shutdown_requested() || !is_sync_enabled(account_id) || is_worker_paused(account_id)) return;
  WorkerBody body = installed_body();
  if (!body) return;
  auto& table = workers();
  std::lock_guard lock(table.mutex);
  // Shutdown and pause are tested again under the table lock, since either may have begun after
  // the first test; a worker could otherwise appear after stop_all_workers had emptied the table.
  if (runtime::shutdown_requested()) return;
  {
    auto& p = pauses();
    std::lock_guard pause_lock(p.mutex);  // worker table before pause table
    if (p.map.contains(account_id)) return;
  }
  if (auto it = table.map.find(account_id); it != table.map.end()) {
    if (!task_completed(it->second)) return;
    table.map.erase(it);
  }
  auto wakes = std::make_shared<WakeChannel>();
  runtime::CancellationToken token;
  auto schedule = receive_schedule_for(account_id);  // worker table before schedule table
  WorkerContext context{account_id, wakes, token, schedule};
  auto task = runtime::spawn_task([body, context] { return run_worker(body, context); });
  // The task may already be running, but the table is still locked, so a worker that looks itself
  // up waits until its entry is in.
  table.map.insert_or_assign(std::move(account_id), WorkerHandle{wakes, token, task});
  set_worker_gauge(table.map.size());
}

bool wake_now(std::string_view account_id) {
  auto& table = workers();
  std::lock_guard lock(table.mutex);
  auto it = table.map.find(account_id);
  if (it == table.map.end()) return false;
  // The notify function runs while the worker table is locked, so it must not call anything here
  // that takes that lock.
  return it->second.wakes->try_send(WakeReason::WakeNow);
}

// Cancels without waiting: the task may still be running on return. The schedule stays, unlike
// with stop_worker.
void remove_worker(std::string_view account_id) {
  std::optional<WorkerHandle> removed;
  std::size_t remaining = 0;
  {
    auto& table = workers();
    std::lock_guard lock(table.mutex);
    if (auto it = table.map.find(account_id); it != table.map.end()) {
      removed = std::move(it->second);
      table.map.erase(it);
    }
    remaining = table.map.size();
  }
  set_worker_gauge(remaining);
  // Cancelled outside the lock, so whatever reacts to the token may use the worker table.
  if (removed) removed->token.cancel();
}

void stop_worker(std::string_view account_id) {
  remove_worker(account_id);
  auto& t = schedules();
  std::lock_guard lock(t.mutex);
  // A later worker starts with a fresh schedule; one still winding down keeps the old object
  // through its context.
  if (auto it = t.map.find(account_id); it != t.map.end()) t.map.erase(it);
}

// Returns the cancelled handles so that the caller can wait for their tasks to end.
std::vector<WorkerHandle> stop_all_workers() {
  std::vector<WorkerHandle> taken;
  {
    auto& table = workers();
    std::lock_guard lock(table.mutex);
    taken.reserve(table.map.size());
    for (auto& [id, handle] : table.map) taken.push_back(std::move(handle));
    table.map.clear();
  }
  set_worker_gauge(0);
  for (auto& handle : taken) handle.token.cancel();
  return taken;
}

std::size_t worker_count() {
  auto& table = workers();
  std::lock_guard lock(table.mutex);
  return table.map.size();
}

// Answers only for a live worker whose last receive failed; a normal due time after a success is
// not a retry.
std::optional<std::int64_t> next_retry_at_ms(std::string_view account_id) {
  if (!has_live_worker(account_id)) return std::nullopt;
  auto schedule = find_receive_schedule(account_id);
  if (!schedule) return std::nullopt;
  auto due = schedule->with([](ReceiveSchedule& s) -> std::optional<Instant> {
    if (s.last_succeeded || s.consecutive_failures == 0) return std::nullopt;
    return s.next_due;
  });
  if (!due) return std::nullopt;
  using namespace std::chrono;
  const auto env = environment::process_default();
  const auto wall = env->wall_now().time_since_epoch();
  if (wall.count() < 0) return std::nullopt;
  // The due time is on the steady clock, so the remaining wait is added to the wall clock. An
  // overdue retry counts as zero wait and yields the current time.
  const auto wait = std::max(Clock::duration::zero(), *due - env->steady_now());
  const auto wall_ns = duration_cast<nanoseconds>(wall).count();
  const auto wait_ns = duration_cast<nanoseconds>(wait).count();
  // Tested by subtraction because the sum itself could overflow; wall_ns is not negative here, so
  // the subtraction cannot.
  if (wait_ns > std::numeric_limits<std::int64_t>::max() - wall_ns) return std::nullopt;
  return (wall_ns + wait_ns) / 1'000'000;
}

bool has_live_worker(std::string_view account_id) {
  auto& table = workers();
  std::lock_guard lock(table.mutex);
  auto it = table.map.find(account_id);
  return it != table.map.end() && !task_completed(it->second);
}

WorkerPauseGuard pause_worker(std::string_view account_id, bool wake_on_resume) {
  receive_schedule_for(account_id)->with([](ReceiveSchedule& s) { defer_for_pause(s, environment::process_default()->steady_now()); });
  {
    auto& p = pauses();
    std::lock_guard lock(p.mutex);
    auto& entry = p.map[std::string(account_id)];
    entry.depth = saturating_inc(entry.depth);
    entry.wake_on_resume = entry.wake_on_resume || wake_on_resume;
  }
  // Comes after the pause entry is in place. A concurrent spawn_worker either sees the entry and
  // gives up, or has already inserted its worker, which is removed here.
  remove_worker(account_id);
  return WorkerPauseGuard(std::string(account_id));
}

// Clearing the id first makes a second call do nothing. With nested pauses only the last guard to
// end can restart the worker, and only its restart argument counts.
void WorkerPauseGuard::end(bool restart) {
  const auto account_id = std::exchange(account_id_, std::nullopt);
  if (!account_id) return;
  bool wake = false;
  {
    auto& p = pauses();
    std::lock_guard lock(p.mutex);
    auto it = p.map.find(*account_id);
    if (it == p.map.end()) return;
    if (it->second.depth > 1) {
      --it->second.depth;
      return;
    }
    // Set if any of the nested pauses asked for a wake. The entry has to be erased before
    // spawn_worker, which refuses a paused account.
    wake = it->second.wake_on_resume;
    p.map.erase(it);
  }
  // A pause of an account that is not (or no longer) known leaves no worker
  // behind: there is nothing for one to receive.
  if (!restart || runtime::shutdown_requested() || !is_known_account(*account_id)) return;
  spawn_worker(*account_id);
  if (wake) wake_now(*account_id);
}

namespace {
// The supervisor's task, registered with the workers that termination and
// the core's end stop and await (once per process); started again by the
// next core's first ensure.
worker_registry::TaskSlot& supervisor_slot() {
  static auto* slot = new worker_registry::TaskSlot();
  return *slot;
}

void start_supervisor() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    auto stop = [] {
      std::vector<runtime::TaskHandle> out;
      if (auto task = supervisor_slot().stop()) out.push_back(*task);
      return out;
    };
    worker_registry::register_group("background_sync.supervisor",
                                    {std::string(worker_registry::kReceiveFinished), std::move(stop), {}});
  });
  // Reached on every ensure, including those made by the supervisor's own ticks, so start is also
  // called while the task is running.
  auto body = [](runtime::CancellationToken token) { return supervise_workers(std::chrono::seconds(60), token); };
  (void)supervisor_slot().start(std::move(body));
}
}  // namespace

// Also replaces workers that ended by themselves, because spawn_worker leaves live ones alone and
// drops finished ones.
void ensure_workers_for_known_accounts() {
  start_supervisor();
  if (runtime::shutdown_requested()) return;
  if (auto ensure = recovery_hooks().ensure_scheduled_send_worker) ensure();
  for (auto& id : all_account_ids()) {
    if (is_sync_enabled(id)) spawn_worker(id);
  }
}

asio::awaitable<void> supervise_workers(std::chrono::milliseconds period, runtime::CancellationToken token) {
  // The first tick is immediate and does no work. The token ends the wait
  // between ticks at once.
  runtime::WakeSignal never;
  auto next = Clock::now() + period;
  for (;;) {
    (void)co_await runtime::wait_for_wake(never, token, next);
    if (runtime::shutdown_requested() || token.is_cancelled()) co_return;
    // Missed ticks collapse into one. With a 60 s period, a tick due at 60 that runs at 200 sets
    // the next to 200 rather than 120, and the one after that to 260.
    next = std::max(next + period, Clock::now());
    ensure_workers_for_known_accounts();
  }
}

// ---- Account sync locks ---------------------------------------------------------------

AccountSyncLock::AccountSyncLock() : permits_(runtime::scheduler_executor(), 1) {
  (void)permits_.try_send(boost::system::error_code{});
}

// The permit is a single message in a channel of capacity 1: receiving it locks, sending it back
// unlocks. Moving the pointer out first makes a second release harmless; a second message would
// admit two holders.
void AccountSyncLock::Permit::release() {
  if (auto lock = std::move(lock_)) {
    // The channel refuses the immediate send after the last of its waiting
    // receives was cancelled (Boost 1.81 leaves a buffered channel's send
    // side blocked then). The permit waits as a pending send instead, and
    // the next receive, immediate or waiting, takes it from there.
    if (!lock->permits_.try_send(boost::system::error_code{})) {
      lock->permits_.async_send(boost::system::error_code{}, asio::detached);
    }
  }
  lock_.reset();
}

// The by-value pointer keeps the channel alive during the wait. A cancelled receive throws before
// a Permit is made, so nothing is given back that was not taken.
asio::awaitable<AccountSyncLock::Permit> AccountSyncLock::acquire(std::shared_ptr<AccountSyncLock> lock) {
  co_await lock->permits_.async_receive(asio::use_awaitable);
  co_return Permit(std::move(lock));
}

std::optional<AccountSyncLock::Permit> AccountSyncLock::try_acquire(std::shared_ptr<AccountSyncLock> lock) {
  bool got = false;
  // The handler runs inside this call if a message is there and not at all otherwise, so got is
  // settled when it returns.
  lock->permits_.try_receive([&](boost::system::error_code) { got = true; });
  if (!got) return std::nullopt;
  return Permit(std::move(lock));
}

// Everyone asking for an account while its lock is alive gets the same object, which is what makes
// the exclusion work.
std::shared_ptr<AccountSyncLock> account_sync_lock(std::string_view account_id) {
  auto& t = locks();
  std::lock_guard lock(t.mutex);
  if (auto it = t.map.find(account_id); it != t.map.end()) {
    if (auto live = it->second.lock()) return live;
  }
  // Clears expired entries of all accounts whenever a lock is created, so the table does not grow
  // with accounts no longer in use.
  std::erase_if(t.map, [](const auto& entry) { return entry.second.expired(); });
  auto created = std::make_shared<AccountSyncLock>();
  t.map.insert_or_assign(std::string(account_id), std::weak_ptr<AccountSyncLock>(created));
  return created;
}

std::size_t sync_lock_table_size() {
  auto& t = locks();
  std::lock_guard lock(t.mutex);
  return t.map.size();
}

// ---- Post-sync hooks ------------------------------------------------------------------

void register_post_sync_hook(std::shared_ptr<PostSyncHook> hook) {
  auto& l = post_sync_hooks();
  std::unique_lock lock(l.mutex);
  l.list.push_back(std::move(hook));
}

// Hooks run on a copy of the list with the mutex released, so a hook may register another; that
// one first runs at the next sync.
void fire_post_sync_hooks(const std::string& account_id, provider::ProviderKind kind,
                          const sync_types::SyncReport& report) {
  std::vector<std::shared_ptr<PostSyncHook>> copy;
  {
    auto& l = post_sync_hooks();
    std::shared_lock lock(l.mutex);
    copy = l.list;
  }
  for (auto& hook : copy) hook->after_sync(account_id, kind, report);
}

void set_mutation_recovery(MutationRecovery recovery) {
  std::lock_guard lock(hooks().mutex);
  hooks().recovery_steps = std::move(recovery);
}

namespace {

using RecoveryStep = std::function<asio::awaitable<std::expected<void, std::string>>(std::string)>;

asio::awaitable<bool> run_recovery_step(const RecoveryStep& step, const std::string& account_id) {
  // A step that is not installed counts as done, so it does not hold up those after it.
  if (!step) co_return true;
  auto done = co_await step(account_id);
  co_return done.has_value();
}

// Steps 2-3 of the follow-up; false when one of them failed.
asio::awaitable<bool> recover_interrupted_changes(std::string account_id) {
  MutationRecovery steps;
  {
    std::lock_guard lock(hooks().mutex);
    steps = hooks().recovery_steps;
  }
  const auto record = account::get_account(account_id);
  // An account without a record counts as not Gmail and takes the recover_imap_moves path.
  const bool gmail = record && provider::from_wire(record->provider) == provider::ProviderKind::Gmail;
  const RecoveryStep& first = gmail ? steps.resume_legacy_token_failures : steps.recover_imap_moves;
  if (!co_await run_recovery_step(first, account_id)) co_return false;
  // Counts are recorded before they are published, and a failure at any step skips the rest.
  if (!co_await run_recovery_step(steps.record_mutation_counts, account_id)) co_return false;
  co_return co_await run_recovery_step(steps.publish_mutation_counts, account_id);
}

}  // namespace

// Follow-up of a successful sync, in order: hooks, recovery of interrupted changes, queued
// mutations, draft wakes. A failed recovery is only logged and the later steps still run.
asio::awaitable<void> finish_successful_sync(std::string account_id, sync_types::SyncReport report,
                                             provider::ProviderKind kind) {
  fire_post_sync_hooks(account_id, kind, report);
  if (!co_await recover_interrupted_changes(account_id)) {
    // The step's own text stays out of the log.
    logging::logger("pimo::mail_mutations")
        .warn("Automatic mailbox operation recovery will resume after another successful sync "
              "code=mutation_recovery_deferred account_id={}",
              account_id);
  }
  co_await process_mutations_for_worker(account_id);
  const RecoveryHooks neighbours = recovery_hooks();
  if (neighbours.wake_gmail_drafts) neighbours.wake_gmail_drafts(account_id);
  if (neighbours.wake_imap_drafts) neighbours.wake_imap_drafts(account_id);
}

// ---- System recovery -------------------------------------------------------------------

RecoveryWakeCounts wake_after_system_recovery() {
  if (runtime::shutdown_requested()) return {};
  const RecoveryHooks neighbours = recovery_hooks();
  if (neighbours.ensure_scheduled_send_worker) neighbours.ensure_scheduled_send_worker();
  RecoveryWakeCounts counts;
  for (const auto& id : all_account_ids()) {
    if (!is_sync_enabled(id)) continue;
    ++counts.enabled_account_count;
    spawn_worker(id);
    // Can stay below the enabled count: a paused account, for example, has no worker to signal.
    if (wake_now(id)) ++counts.worker_signal_count;
    if (neighbours.wake_gmail_drafts) neighbours.wake_gmail_drafts(id);
    // IMAP drafts are woken only if the last receive succeeded, while Gmail drafts are woken
    // regardless.
    const bool succeeded = receive_schedule_for(id)->with([](ReceiveSchedule& s) { return s.last_succeeded; });
    if (succeeded && neighbours.wake_imap_drafts) neighbours.wake_imap_drafts(id);
  }
  return counts;
}

void reset_for_tests() {
  std::vector<runtime::TaskHandle> tasks;
  // Workers are stopped first and given up to five seconds to end, so the tables are not cleared
  // while they are still using them.
  for (auto& worker : stop_all_workers()) tasks.push_back(worker.task);
  (void)runtime::wait_until_finished(tasks, std::chrono::seconds(5));
  {
    std::lock_guard lock(pauses().mutex);
    pauses().map.clear();
  }
  {
    std::lock_guard lock(schedules().mutex);
    schedules().map.clear();
  }
  {
    std::lock_guard lock(locks().mutex);
    locks().map.clear();
  }
  {
    std::unique_lock lock(post_sync_hooks().mutex);
    post_sync_hooks().list.clear();
  }
  std::lock_guard lock(hooks().mutex);
  hooks().body = nullptr;
  hooks().source = default_account_source();
  hooks().recovery = default_recovery_hooks();
  hooks().mutations = nullptr;
  hooks().recovery_steps = {};
}

}  // namespace pimo::background_sync
