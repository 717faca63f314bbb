// The background sync scheduler: one receive worker per account that syncs,
// the tables around them (workers, pauses, account sync locks, receive
// schedules), the supervisor that re-creates missing workers, and the
// receive schedule with its failure backoff and the push backoff.
//
// Lock order where two tables are held together: the worker table first,
// then the pause table or the receive schedule table.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/environment.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::background_sync {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// Draws a value from the closed range [lo, hi]; injected by tests.
using JitterDraw = std::function<double(double lo, double hi)>;
// The draw from the process environment's random source.
double environment_jitter(double lo, double hi);

// ---- Receive schedule ------------------------------------------------------

struct ReceiveSchedule {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_progress;  // (processed, total)
  std::optional<Instant> next_due;
  std::optional<Instant> last_success_at;
  std::optional<Instant> progress_at;
  std::uint64_t consecutive_failures = 0;
  // Receives the worker has set out to run and not yet finished (a
  // cancelled worker's run may still be ending beside its successor's).
  std::uint32_t receives_running = 0;
  bool last_succeeded = false;

  // Records the end of a receive; answers the new next_due. A success waits
  // exactly 60 s; failures wait about 60, 300 and then 900 s (±15 %).
  Instant complete(bool succeeded, Instant now, const JitterDraw& draw = environment_jitter);
};

// One account's schedule behind its own mutex, shared by the worker, the
// foreground receives and the health view.
class SharedSchedule {
 public:
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  ReceiveSchedule value_;
};
using ScheduleRef = std::shared_ptr<SharedSchedule>;

// The step of S seconds jittered by ±15 %, never below one second.
std::chrono::nanoseconds jittered_delay(std::uint64_t step_seconds, const JitterDraw& draw = environment_jitter);

// Created empty on first use.
ScheduleRef receive_schedule_for(std::string_view account_id);
// Lookup without creating.
ScheduleRef find_receive_schedule(std::string_view account_id);
void record_foreground_receive_result(std::string_view account_id, bool succeeded, Instant now = environment::process_default()->steady_now());
// True when the account is in failure backoff: failures recorded and a due
// time still ahead.
bool receive_retry_is_deferred(std::string_view account_id, Instant now = environment::process_default()->steady_now());
// A paused account is not polled sooner than a minute from now, nor, when its
// last receive succeeded, later than five minutes after that success. A
// receive that the pause cuts short is owed: it is due now, so the worker
// that the pause's end restarts runs it at once.
void defer_for_pause(ReceiveSchedule& schedule, Instant now);
// Moves progress_at only when the figures change.
void update_progress(std::string_view account_id, std::uint64_t processed, std::uint64_t total, Instant now = environment::process_default()->steady_now());
// A sign of life of a running receive that reports no counts (a mailbox
// boundary, a stream of snapshot answers): moves progress_at, not the
// figures.
void note_receive_activity(std::string_view account_id, Instant now = environment::process_default()->steady_now());

// ---- Push backoff -----------------------------------------------------------

enum class PushOutcome : std::uint8_t { Changed, TimedOut, Preempted, Unsupported, Failed };
std::string_view push_outcome_label(PushOutcome outcome);

struct PushState {
  std::optional<Instant> next_attempt_at;
  std::uint64_t consecutive_failures = 0;
  bool unsupported = false;
  bool active = false;
};

// True when the worker may keep its poll timer as it is. Failures wait about
// 10, 30, 60 and then 300 s.
bool apply_push_attempt(PushState& state, PushOutcome outcome, Instant now, const JitterDraw& draw = environment_jitter);

// ---- Wakes ------------------------------------------------------------------

enum class WakeReason : std::uint8_t { RestartPollTimer = 0, WakeNow = 1 };

// Unbounded, without coalescing. Closed when the worker's task ends.
class WakeChannel {
 public:
  bool try_send(WakeReason reason);
  std::optional<WakeReason> try_receive();
  // True when a message waits to be received.
  bool pending() const;
  void close();
  bool closed() const;
  void set_notify(std::function<void()> notify);

 private:
  mutable std::mutex mutex_;
  std::deque<WakeReason> queue_;
  bool closed_ = false;
  std::function<void()> notify_;
};

enum class WaitResult { Woken, Cancelled, Deadline };
// Waits for the token, a wake or the deadline (checked in that order each
// time the waiter wakes up); the wake is taken from the channel. A cancelled
// token wins over queued wakes. Runs on the worker's strand (spawn_task).
asio::awaitable<WaitResult> wait_for_wake(std::shared_ptr<WakeChannel> wakes, runtime::CancellationToken token,
                                          Instant deadline);

// ---- Workers ------------------------------------------------------------------

// What a receive worker body gets: its account, its wakes, its cancellation
// (observe it at every wait) and the account's schedule.
struct WorkerContext {
  std::string account_id;
  std::shared_ptr<WakeChannel> wakes;
  runtime::CancellationToken token;
  ScheduleRef schedule;
};
// The per-account receive loop, installed by the sync engines. Without one,
// spawn_worker starts nothing.
using WorkerBody = std::function<asio::awaitable<void>(WorkerContext)>;
void set_worker_body(WorkerBody body);

// Where the scheduler learns about accounts. Installed by default: the
// account registry (account::all_account_ids) and the account health state
// (account_health::is_sync_enabled). An empty member means no accounts, or
// sync enabled.
struct AccountSource {
  std::function<std::vector<std::string>()> all_account_ids;
  std::function<bool(std::string_view)> is_sync_enabled;
};
AccountSource default_account_source();
void set_account_source(AccountSource source);

// The neighbours that ensuring workers, a system recovery, a successful
// sync and a receive worker's start start or wake: the scheduled-send
// worker and the Gmail and IMAP draft syncs, which sit above the sync
// engines. Installed by the core at its start; none by default. An empty
// member does nothing.
struct RecoveryHooks {
  std::function<void()> ensure_scheduled_send_worker;
  std::function<void(std::string_view)> wake_gmail_drafts;
  std::function<void(std::string_view)> wake_imap_drafts;
  // A receive worker of the account started.
  std::function<void(std::string_view)> worker_started{};
};
RecoveryHooks default_recovery_hooks();
void set_recovery_hooks(RecoveryHooks hooks);
// Runs the installed worker_started hook for the account, if any.
void announce_worker_started(std::string_view account_id);

// ---- Durable mailbox changes --------------------------------------------------

// Runs the account's due durable mailbox changes against the provider;
// answers an error text (never shown) when the queue could not be read or
// updated. Installed by the mail store; without one there is nothing to run.
using MutationProcessor = std::function<asio::awaitable<std::expected<void, std::string>>(std::string account_id)>;
void set_mutation_processor(MutationProcessor processor);

// The mutation step of a receive worker: runs the account's due changes. A
// queue failure is logged and reported as the account's sync error; the
// worker goes on either way.
asio::awaitable<void> process_mutations_for_worker(std::string account_id);

struct WorkerHandle {
  std::shared_ptr<WakeChannel> wakes;
  runtime::CancellationToken token;
  runtime::TaskHandle task;
};

void spawn_worker(std::string account_id);
// True when a live worker took the wake.
bool wake_now(std::string_view account_id);
void remove_worker(std::string_view account_id);
void stop_worker(std::string_view account_id);
// Empties the table, cancels every worker in that order and hands back their
// handles.
std::vector<WorkerHandle> stop_all_workers();
// Entries in the worker table, and whether the account has a live worker.
std::size_t worker_count();
bool has_live_worker(std::string_view account_id);
// When the account's receive worker will try again after failed receives
// (epoch ms); none without a worker, after a success, without failures or
// without a due time.
std::optional<std::int64_t> next_retry_at_ms(std::string_view account_id);

class WorkerPauseGuard {
 public:
  explicit WorkerPauseGuard(std::string account_id) : account_id_(std::move(account_id)) {}
  WorkerPauseGuard(WorkerPauseGuard&& other) noexcept : account_id_(std::exchange(other.account_id_, std::nullopt)) {}
  WorkerPauseGuard(const WorkerPauseGuard&) = delete;
  WorkerPauseGuard& operator=(const WorkerPauseGuard&) = delete;
  WorkerPauseGuard& operator=(WorkerPauseGuard&&) = delete;
  ~WorkerPauseGuard() { end(true); }
  // Ends this pause without starting (or waking) the worker when it is the
  // last: a one-shot operation of a tool's process, which ends after its
  // answer and whose account had no worker to give back.
  void end_without_restart() { end(false); }

 private:
  void end(bool restart);
  std::optional<std::string> account_id_;
};

// Stops the account's worker until the last guard goes; the last guard's end
// restarts it (and wakes it when any of the pauses asked for that).
[[nodiscard]] WorkerPauseGuard pause_worker(std::string_view account_id, bool wake_on_resume);
bool is_worker_paused(std::string_view account_id);

// Starts the supervisor once, then a worker for every account that syncs.
void ensure_workers_for_known_accounts();
// Re-creates missing workers at every tick after the first (immediate) one;
// ends once termination has begun or the token is cancelled.
asio::awaitable<void> supervise_workers(std::chrono::milliseconds period = std::chrono::seconds(60),
                                        runtime::CancellationToken token = {});

// ---- Account sync locks ---------------------------------------------------------

// A one-permit asynchronous lock; at most one receive of an account runs at a
// time, background or foreground.
class AccountSyncLock {
 public:
  AccountSyncLock();
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<AccountSyncLock> lock) : lock_(std::move(lock)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      release();
      lock_ = std::move(other.lock_);
      return *this;
    }
    ~Permit() { release(); }
    bool held() const { return lock_ != nullptr; }
    void release();

   private:
    std::shared_ptr<AccountSyncLock> lock_;
  };
  // Waits for the permit (the wait is cancellable like any other).
  static asio::awaitable<Permit> acquire(std::shared_ptr<AccountSyncLock> lock);
  static std::optional<Permit> try_acquire(std::shared_ptr<AccountSyncLock> lock);

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> permits_;
};

std::shared_ptr<AccountSyncLock> account_sync_lock(std::string_view account_id);
// Entries of the lock table, live or dead (tests).
std::size_t sync_lock_table_size();

// ---- Post-sync hooks --------------------------------------------------------------

class PostSyncHook {
 public:
  virtual ~PostSyncHook() = default;
  virtual void after_sync(const std::string& account_id, provider::ProviderKind kind,
                          const sync_types::SyncReport& report) = 0;
};
void register_post_sync_hook(std::shared_ptr<PostSyncHook> hook);
// Calls every registered hook, in registration order, with the run's facts.
void fire_post_sync_hooks(const std::string& account_id, provider::ProviderKind kind,
                          const sync_types::SyncReport& report);

// The mail store's recovery of interrupted mailbox changes after a good
// receive, each answering an error text (never shown) on failure. Installed
// at core creation; an empty member counts as done.
struct MutationRecovery {
  // Proves and cleans up the account's interrupted verified IMAP moves.
  std::function<asio::awaitable<std::expected<void, std::string>>(std::string account_id)> recover_imap_moves;
  // Resumes a Gmail account's changes that stopped on a legacy token failure.
  std::function<asio::awaitable<std::expected<void, std::string>>(std::string account_id)> resume_legacy_token_failures;
  std::function<asio::awaitable<std::expected<void, std::string>>(std::string account_id)> record_mutation_counts;
  std::function<asio::awaitable<std::expected<void, std::string>>(std::string account_id)> publish_mutation_counts;
};
void set_mutation_recovery(MutationRecovery recovery);

// The work after every successful receive, background or foreground: the
// post-sync hooks with the report, the recovery of interrupted mailbox
// changes and the mutation counts (a failure there defers the recovery to
// the next good receive and goes no further), the account's due durable
// mailbox changes, then wakes of both draft syncs of the account.
asio::awaitable<void> finish_successful_sync(std::string account_id, sync_types::SyncReport report,
                                             provider::ProviderKind kind);

// ---- System recovery ----------------------------------------------------------------

struct RecoveryWakeCounts {
  std::uint64_t enabled_account_count = 0;  // known accounts with sync enabled
  std::uint64_t worker_signal_count = 0;    // of those, workers that took the wake
};

// After the computer wakes from sleep or its network returns: makes sure
// every account that syncs has its receive worker, wakes them all and
// answers the counts. Answers (0, 0) once termination has begun.
RecoveryWakeCounts wake_after_system_recovery();

// Tests only: empties every table, puts the default source and hooks back and
// removes the installed body and mutation processor. Workers still running
// are cancelled and waited for (a few seconds at most), so that none outlives
// what its body uses.
void reset_for_tests();

}  // namespace pimo::background_sync
