// The receive worker: its timer rules driven with given instants and jitter
// draws, then the loop itself with a fake strategy and a fake IDLE session
// on a fake steady clock (the receives of a stored account without a
// strategy and their backoff, the watchdog and the signs of life that keep a
// long run alive, a removed account, the follow-up work after a good run).
#include "core/background_sync_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/account_lifecycle.h"
#include "core/db.h"
#include "core/events.h"
#include "core/metrics_recorder.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/fake_environment.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pimo::background_sync {
namespace {

using namespace std::chrono_literals;
using provider::strategy::IMAP_SYNC_STRATEGY;
using provider::strategy::GMAIL_SYNC_STRATEGY;
using sync_types::SyncError;
using test::eventually;

const Instant kT0 = Instant() + std::chrono::hours(1000);

double lowest(double lo, double) { return lo; }
double highest(double, double hi) { return hi; }

// A worker state after one good receive at `at`.
ReceiveWorkerState after_success(ReceiveSchedule& schedule, Instant at, JitterDraw draw = lowest) {
  ReceiveWorkerState state(WorkerTiming{}, std::move(draw));
  state.start(schedule, at);
  EXPECT_TRUE(state.begin_run(at) == false);
  state.on_success(schedule, at);
  return state;
}

TEST(ReceiveWorkerRules, StartAndWhenIdleMayRun) {
  ReceiveSchedule schedule;
  ReceiveWorkerState state;
  state.start(schedule, kT0);
  EXPECT_EQ(state.poll().next_tick, kT0);  // no next_due: at once
  EXPECT_EQ(state.poll().period, 60s);
  EXPECT_FALSE(state.idle_allowed(&IMAP_SYNC_STRATEGY));  // no good receive yet

  schedule.next_due = kT0 + 42s;
  schedule.last_succeeded = true;
  state.start(schedule, kT0);
  EXPECT_EQ(state.poll().next_tick, kT0 + 42s);
  EXPECT_TRUE(state.idle_allowed(&IMAP_SYNC_STRATEGY));
  EXPECT_FALSE(state.idle_allowed(&GMAIL_SYNC_STRATEGY));
  EXPECT_FALSE(state.idle_allowed(nullptr));

  state.on_failure(schedule, kT0);
  EXPECT_FALSE(state.idle_allowed(&IMAP_SYNC_STRATEGY));  // a failed run stops IDLE
  state.on_success(schedule, kT0 + 1s);
  EXPECT_TRUE(state.idle_allowed(&IMAP_SYNC_STRATEGY));
  EXPECT_FALSE(state.on_idle_outcome(PushOutcome::Unsupported, kT0 + 2s));
  state.on_success(schedule, kT0 + 3s);
  EXPECT_FALSE(state.idle_allowed(&IMAP_SYNC_STRATEGY));  // for the worker's life
}

TEST(ReceiveWorkerRules, IdleFailuresBackOffAndAnEstablishedSessionResets) {
  ReceiveSchedule schedule;
  auto state = after_success(schedule, kT0);
  // Each failure: the next session waits 10, 30, 60, then 300 s (±15 %).
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> waits[] = {
      {8'500ms, 11'500ms}, {25'500ms, 34'500ms}, {51s, 69s}, {255s, 345s}, {255s, 345s}};
  Instant now = kT0 + 10s;
  for (const auto& [lo, hi] : waits) {
    EXPECT_FALSE(state.on_idle_outcome(PushOutcome::Failed, now));
    EXPECT_EQ(state.poll().next_tick, now + 60s);  // polling goes on at 60 s
    auto delay = state.idle_start_delay(now);
    ASSERT_TRUE(delay.has_value());
    EXPECT_GE(*delay, lo);
    EXPECT_LE(*delay, hi);
    now += 1s;
  }
  EXPECT_TRUE(state.on_idle_established(schedule, now));
  EXPECT_FALSE(state.idle_start_delay(now).has_value());
  EXPECT_EQ(state.push().consecutive_failures, 0u);
  EXPECT_FALSE(state.on_idle_outcome(PushOutcome::Failed, now));
  EXPECT_LE(*state.idle_start_delay(now), 11'500ms);  // counting starts again

  // The highest draw of the third failure in a row.
  ReceiveSchedule other;
  auto high = after_success(other, kT0, highest);
  for (int i = 0; i < 3; ++i) high.on_idle_outcome(PushOutcome::Failed, kT0);
  EXPECT_EQ(*high.idle_start_delay(kT0), 69s);
}

TEST(ReceiveWorkerRules, IdleOutcomesAndTheEstablishedPoll) {
  struct Case {
    PushOutcome outcome;
    bool sync_now;
    bool idle_triggered;
  };
  const Case cases[] = {{PushOutcome::Changed, true, true},
                        {PushOutcome::TimedOut, true, false},
                        {PushOutcome::Preempted, false, false},
                        {PushOutcome::Unsupported, false, false},
                        {PushOutcome::Failed, false, false}};
  for (const auto& c : cases) {
    ReceiveSchedule schedule;
    auto state = after_success(schedule, kT0);
    EXPECT_TRUE(state.on_idle_established(schedule, kT0 + 20s));
    EXPECT_FALSE(state.on_idle_established(schedule, kT0 + 21s));  // counted once
    // The poll slows to 300 s from the last success.
    EXPECT_EQ(state.poll().period, 300s);
    EXPECT_EQ(state.poll().next_tick, kT0 + 300s);
    const auto now = kT0 + 40s;
    EXPECT_EQ(state.on_idle_outcome(c.outcome, now), c.sync_now) << push_outcome_label(c.outcome);
    EXPECT_EQ(state.idle_triggered(), c.idle_triggered) << push_outcome_label(c.outcome);
    EXPECT_FALSE(state.push().active);
    if (!c.sync_now) {
      EXPECT_EQ(state.poll().period, 60s);
      EXPECT_EQ(state.poll().next_tick, now + 60s);
    }
  }

  // A poll tick while IDLE is established is a watchdog poll and ends it.
  ReceiveSchedule schedule;
  auto state = after_success(schedule, kT0);
  state.on_idle_established(schedule, kT0 + 1s);
  auto tick = state.on_poll_tick(kT0 + 300s);
  EXPECT_TRUE(tick.watchdog_poll);
  EXPECT_TRUE(tick.sync);
  EXPECT_FALSE(state.push().active);
  EXPECT_FALSE(state.on_poll_tick(kT0 + 600s).watchdog_poll);
}

TEST(ReceiveWorkerRules, ReceiveBackoffDeferralAndDebounce) {
  ReceiveSchedule schedule;
  ReceiveWorkerState low(WorkerTiming{}, lowest), high(WorkerTiming{}, highest);
  low.start(schedule, kT0);
  ReceiveSchedule high_schedule;
  high.start(high_schedule, kT0);
  const std::pair<std::chrono::seconds, std::chrono::seconds> steps[] = {{51s, 69s}, {255s, 345s}, {765s, 1035s}};
  for (const auto& [lo, hi] : steps) {
    low.on_failure(schedule, kT0);
    high.on_failure(high_schedule, kT0);
    EXPECT_EQ(*schedule.next_due, kT0 + lo);
    EXPECT_EQ(*high_schedule.next_due, kT0 + hi);
    EXPECT_EQ(low.poll().next_tick, kT0 + lo);  // the first poll at the backoff
  }
  // A wake during the backoff runs nothing and moves the poll to next_due.
  low.on_restart_request(kT0);
  low.on_wake();
  EXPECT_FALSE(low.sync_check(schedule, kT0 + 10s));
  EXPECT_EQ(low.poll().next_tick, *schedule.next_due);
  EXPECT_TRUE(low.sync_check(schedule, *schedule.next_due));

  // After a success: a wake 1 s later runs at once, a tick 4 s later does not.
  ReceiveSchedule good;
  auto state = after_success(good, kT0);
  EXPECT_EQ(state.poll().next_tick, kT0 + 60s);
  EXPECT_EQ(*good.next_due, kT0 + 60s);
  state.on_wake();
  EXPECT_TRUE(state.sync_check(good, kT0 + 1s));
  EXPECT_FALSE(state.on_poll_tick(kT0 + 4s).sync);
  EXPECT_TRUE(state.on_poll_tick(kT0 + 6s).sync);

  // The restart request: a minute from now, no run.
  state.on_restart_request(kT0 + 100s);
  EXPECT_EQ(state.poll().next_tick, kT0 + 160s);
}

TEST(ReceiveWorkerRules, RunningEventThrottle) {
  ReceiveWorkerState state;
  ReceiveSchedule schedule;
  state.start(schedule, kT0);
  EXPECT_FALSE(state.begin_run(kT0));  // the first run: none from the worker
  EXPECT_FALSE(state.begin_run(kT0 + 200s));
  EXPECT_TRUE(state.begin_run(kT0 + 200s + 301s));
  EXPECT_FALSE(state.begin_run(kT0 + 200s + 301s + 300s));  // not more than 300 s
}

TEST(ReceiveWorkerRules, WatchdogInterval) {
  WorkerTiming t;
  EXPECT_EQ(t.watchdog_interval(), 30s);
  t.progress_deadline = 60ms;
  EXPECT_EQ(t.watchdog_interval(), 20ms);
  t.progress_deadline = 1ms;
  EXPECT_EQ(t.watchdog_interval(), 1ms);
}

// ---- The loop, with fakes ---------------------------------------------------------

// A strategy whose runs the test scripts.
class ScriptedStrategy final : public provider::strategy::ProviderSyncStrategy {
 public:
  enum class Mode { Succeed, Fail, Stall, ProgressThenSucceed, ActivityThenSucceed };
  explicit ScriptedStrategy(bool imap) : imap_(imap) {}
  // Workers hold this strategy while they run: none may outlive it, and a
  // test's strategy ends with the test body, before the fixture's tear-down.
  ~ScriptedStrategy() {
    std::vector<runtime::TaskHandle> tasks;
    for (auto& worker : stop_all_workers()) tasks.push_back(worker.task);
    (void)runtime::wait_until_finished(tasks, std::chrono::seconds(30));
  }

  asio::awaitable<provider::strategy::RunResult> bootstrap(std::string, std::int64_t) const override {
    co_return std::unexpected(SyncError::other("unused"));
  }
  asio::awaitable<provider::strategy::RunResult> incremental(std::string id,
                                                             runtime::CancellationToken cancel) const override {
    runs.fetch_add(1);
    const Mode m = mode.load();
    if (m == Mode::Fail) co_return std::unexpected(SyncError::network("server said no to bob@private.example"));
    if (m == Mode::Stall) {
      while (!cancel.is_cancelled()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      cancelled_runs.fetch_add(1);
      co_return std::unexpected(SyncError::cancelled());
    }
    if (m == Mode::ProgressThenSucceed || m == Mode::ActivityThenSucceed) {
      // Signs of life every 150 ms for 1.8 s, with a deadline of 1 s: the
      // run outlasts the deadline, each gap stays well inside it.
      for (std::uint64_t i = 1; i <= 12; ++i) {
        asio::steady_timer timer(co_await asio::this_coro::executor, 150ms);
        co_await timer.async_wait(asio::use_awaitable);
        if (m == Mode::ProgressThenSucceed) events::emit_sync_progress(id, i, 12);
        else note_receive_activity(id);
      }
    }
    sync_types::SyncReport report;
    report.added = 3;
    co_return report;
  }
  bool is_imap() const override { return imap_; }

  mutable std::atomic<int> runs{0};
  mutable std::atomic<int> cancelled_runs{0};
  std::atomic<Mode> mode{Mode::Succeed};

 private:
  bool imap_;
};

class WorkerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    storage_paths::reset_for_tests();
    storage_paths::Overrides paths;
    paths.mail_db_path = dir_.path() / "mail_cache.db";
    storage_paths::configure(paths);
    set_account_source({nullptr, [](std::string_view) { return true; }});
    env_.set_steady_clock([this] { return std::chrono::steady_clock::now() + offset(); });
    set_recovery_hooks({nullptr, [this](std::string_view id) { note("gmail-drafts:" + std::string(id)); },
                        [this](std::string_view id) { note("imap-drafts:" + std::string(id)); }});
    install_receive_worker();
    metrics_recorder::install();
  }
  void TearDown() override {
    reset_for_tests();
    set_worker_services({});
    events::set_sync_progress_observer(nullptr);
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
    set_progress_deadline_scale_for_tests(1, 1);
#endif
  }

  Duration offset() {
    std::lock_guard lock(mutex_);
    return offset_;
  }
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    offset_ += d;
  }
  void note(std::string s) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(s));
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  // The fake strategy for every account; IDLE sessions end at once as
  // `idle_outcome` (never for accounts without IDLE).
  void use(ScriptedStrategy& strategy, std::optional<PushOutcome> idle_outcome = std::nullopt) {
    WorkerServices services;
    services.choose_strategy = [&strategy](std::optional<provider::ProviderKind> kind)
        -> const provider::strategy::ProviderSyncStrategy* {
      if (!kind || *kind == provider::ProviderKind::Microsoft) return nullptr;
      return &strategy;
    };
    services.run_idle_session = [idle_outcome, this](IdleStart start) -> asio::awaitable<PushOutcome> {
      idle_starts.fetch_add(1);
      if (idle_outcome) co_return *idle_outcome;
      (void)co_await start.stop.wait();
      co_return PushOutcome::Preempted;
    };
    set_worker_services(std::move(services));
  }
  ReceiveSchedule schedule_of(const std::string& id) {
    return receive_schedule_for(id)->with([](ReceiveSchedule& s) { return s; });
  }

  test::TempDir dir_;
  test::FakeEnvironment env_;
  std::mutex mutex_;
  Duration offset_{};
  std::vector<std::string> notes_;
  std::atomic<int> idle_starts{0};
};

// The account comes from the store file that core creation reads, and the
// strategy from the worker's own choice table.
TEST_F(WorkerLoop, StoredAccountWithoutStrategyIsSkippedAndBacksOff) {
  const auto root = dir_.path() / "root";
  std::filesystem::create_directories(root);
  std::ofstream(root / "account_store.json")
      << account::write_account_store({{"ms-1", test::account_record("ms-1", "microsoft", "a@outlook.test")}});
  test::CoreOnRoot core(root.string());
  ASSERT_EQ(core.init_failure(), "");
  set_account_source(default_account_source());
  test::LogCapture logs;
  // The first receive is due at once.
  auto resumed = nlohmann::json::parse(test::invoke(core.core, "sync.resumeAfterSystemRecovery"));
  EXPECT_EQ(resumed["data"]["workerSignalCount"], 1) << resumed.dump();
  ASSERT_TRUE(eventually([&] { return schedule_of("ms-1").consecutive_failures == 1; }));
  for (std::uint64_t n = 2; n <= 3; ++n) {
    // A wake during the backoff runs nothing.
    EXPECT_TRUE(wake_now("ms-1"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(schedule_of("ms-1").consecutive_failures, n - 1);
    advance(*schedule_of("ms-1").next_due - environment::process_default()->steady_now() + 1s);
    EXPECT_TRUE(wake_now("ms-1"));
    ASSERT_TRUE(eventually([&] { return schedule_of("ms-1").consecutive_failures == n; })) << n;
  }
  const auto s = schedule_of("ms-1");
  const auto wait = *s.next_due - environment::process_default()->steady_now();
  EXPECT_GE(wait, 760s);
  EXPECT_LE(wait, 1036s);
  EXPECT_EQ(logs.matching("pimo::sync", "background sync skipped: no provider strategy for account").size(), 3u);
  auto ticks = logs.matching("pimo::metrics", "metric kind=counter op=increment metric=pimo_sync_tick_outcomes_total");
  ASSERT_EQ(ticks.size(), 3u);
  for (const auto& tick : ticks) {
    EXPECT_NE(tick.message.find("outcome=skipped"), std::string::npos) << tick.message;
    EXPECT_NE(tick.message.find("provider=microsoft"), std::string::npos) << tick.message;
  }
  // No IDLE without a strategy.
  EXPECT_TRUE(logs.matching("pimo::metrics", "metric kind=counter op=increment metric=pimo_sync_push_outcomes_total")
                  .empty());
  EXPECT_TRUE(has_live_worker("ms-1"));
}

TEST_F(WorkerLoop, GoodRunsFollowUpAndFailuresStayContentSafe) {
  test::use_accounts(dir_.path(), {test::account_record("imap-1", "custom", "a@pimo.test")});
  ScriptedStrategy strategy(true);
  use(strategy);
  struct Hook : PostSyncHook {
    std::mutex mutex;
    std::vector<std::string> seen;
    void after_sync(const std::string& id, provider::ProviderKind kind, const sync_types::SyncReport& r) override {
      std::lock_guard lock(mutex);
      seen.push_back(id + ":" + std::string(provider::as_wire(kind)) + ":" + std::to_string(r.added));
    }
  };
  auto hook = std::make_shared<Hook>();
  register_post_sync_hook(hook);
  MutationRecovery recovery;
  recovery.recover_imap_moves = [this](std::string id) -> asio::awaitable<std::expected<void, std::string>> {
    note("recover:" + id);
    co_return std::unexpected(std::string("move proof of bob@private.example failed"));
  };
  recovery.record_mutation_counts = [this](std::string id) -> asio::awaitable<std::expected<void, std::string>> {
    note("record:" + id);
    co_return std::expected<void, std::string>{};
  };
  set_mutation_recovery(std::move(recovery));
  test::LogCapture logs;

  spawn_worker("imap-1");
  ASSERT_TRUE(eventually([&] { return schedule_of("imap-1").last_succeeded; }));
  ASSERT_TRUE(eventually([&] {
    auto n = notes();
    return std::count(n.begin(), n.end(), "imap-drafts:imap-1") == 1;
  }));
  {
    std::lock_guard lock(hook->mutex);
    EXPECT_EQ(hook->seen, std::vector<std::string>{"imap-1:custom:3"});
  }
  const auto n = notes();
  EXPECT_EQ(std::count(n.begin(), n.end(), "recover:imap-1"), 1);
  EXPECT_EQ(std::count(n.begin(), n.end(), "record:imap-1"), 0);  // the failed recovery goes no further
  // Both draft syncs were woken.
  EXPECT_EQ(std::count(n.begin(), n.end(), "gmail-drafts:imap-1"), 1);
  auto deferred = logs.matching("pimo::mail_mutations", "Automatic mailbox operation recovery will resume after another successful sync");
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_NE(deferred[0].message.find("mutation_recovery_deferred"), std::string::npos);
  EXPECT_EQ(schedule_of("imap-1").consecutive_failures, 0u);
  // After the good run the worker tries IDLE.
  ASSERT_TRUE(eventually([&] { return idle_starts.load() >= 1; }));

  // A failing run: logged without its text, then backed off.
  strategy.mode = ScriptedStrategy::Mode::Fail;
  advance(70s);
  EXPECT_TRUE(wake_now("imap-1"));
  ASSERT_TRUE(eventually([&] { return schedule_of("imap-1").consecutive_failures == 1; }));
  auto failures = logs.matching("pimo::sync_health", "content-safe receive sync failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("stage=receive_sync provider=custom failure_kind=network"), std::string::npos)
      << failures[0].message;
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("private.example"), std::string::npos) << e.message;
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
TEST_F(WorkerLoop, WatchdogCutsARunWithoutSignsOfLife) {
  set_progress_deadline_scale_for_tests(1, 180);  // 1 s
  test::use_accounts(dir_.path(), {test::account_record("imap-2", "qq", "a@qq.test")});
  ScriptedStrategy strategy(true);
  use(strategy);
  test::LogCapture logs;

  // Counts changing every 150 ms, then activity marks: neither run is cut.
  strategy.mode = ScriptedStrategy::Mode::ProgressThenSucceed;
  spawn_worker("imap-2");
  ASSERT_TRUE(eventually([&] { return schedule_of("imap-2").last_succeeded; }));
  const auto first_success = schedule_of("imap-2").last_success_at;
  strategy.mode = ScriptedStrategy::Mode::ActivityThenSucceed;
  // A wake alone (no poll tick due as well, which would run once more):
  // the second run, then its own success before the clock moves.
  wake_now("imap-2");
  ASSERT_TRUE(eventually(
      [&] { return strategy.runs.load() == 2 && schedule_of("imap-2").last_success_at != first_success; }, 30s))
      << schedule_of("imap-2").consecutive_failures << " failures, " << strategy.runs.load() << " runs";
  EXPECT_EQ(schedule_of("imap-2").consecutive_failures, 0u);
  EXPECT_EQ(strategy.cancelled_runs.load(), 0);

  // A run that goes silent is cancelled and counts as a network failure;
  // the worker keeps running. The verdict is the process's first store
  // write: the mail database is created and migrated before, outside the
  // wait, as the core's start has it done.
  ASSERT_TRUE(db::try_pool().has_value());
  strategy.mode = ScriptedStrategy::Mode::Stall;
  advance(70s);
  wake_now("imap-2");
  ASSERT_TRUE(eventually([&] { return schedule_of("imap-2").consecutive_failures == 1; }, 30s))
      << strategy.runs.load() << " runs, " << strategy.cancelled_runs.load() << " cancelled";
  EXPECT_TRUE(eventually([&] { return strategy.cancelled_runs.load() == 1; }))
      << strategy.runs.load() << " runs, " << strategy.cancelled_runs.load() << " cancelled";
  auto failures = logs.matching("pimo::sync_health", "content-safe receive sync failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("failure_kind=network"), std::string::npos);
  EXPECT_TRUE(has_live_worker("imap-2"));
}
#endif

TEST_F(WorkerLoop, RemovedAccountStopsTheWorkerAtItsNextRun) {
  test::use_accounts(dir_.path(), {test::account_record("gone-1", "custom", "gone@pimo.test")});
  ScriptedStrategy strategy(true);
  use(strategy);
  spawn_worker("gone-1");
  ASSERT_TRUE(eventually([&] { return strategy.runs.load() == 1; }));
  auto retiring = account_lifecycle::begin_account_retirement("gone-1", "custom", "gone@pimo.test");
  ASSERT_TRUE(retiring.has_value());
  advance(70s);
  EXPECT_TRUE(wake_now("gone-1"));
  EXPECT_TRUE(eventually([] { return !has_live_worker("gone-1"); }));
  EXPECT_EQ(strategy.runs.load(), 1);
}

// A pause (a body fetch) cancels a receive that is running: the worker the
// pause's end restarts runs it again at once, and IDLE follows its success.
// A pause of a worker that is only waiting leaves it waiting.
TEST_F(WorkerLoop, APauseOwesTheWorkerOnlyTheReceiveItCancelled) {
  struct Case {
    const char* name;
    ScriptedStrategy::Mode first;
    bool paused_mid_run;
    int runs_after;
    int idle_starts_after;
    bool succeeded_after;
  };
  const Case cases[] = {
      {"during the first receive", ScriptedStrategy::Mode::Stall, true, 2, 1, true},
      {"in IDLE after a good receive", ScriptedStrategy::Mode::Succeed, false, 1, 2, true},
      {"waiting after a failed receive", ScriptedStrategy::Mode::Fail, false, 1, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "imap-p" + std::to_string(++n);
    test::use_accounts(dir_.path(), {test::account_record(id, "custom", id + "@pimo.test")});
    ScriptedStrategy strategy(true);
    strategy.mode = c.first;
    use(strategy);  // IDLE sessions wait until stopped
    idle_starts = 0;
    spawn_worker(id);
    if (c.paused_mid_run) {
      ASSERT_TRUE(eventually([&] { return strategy.runs.load() == 1; }));
    } else if (c.first == ScriptedStrategy::Mode::Fail) {
      ASSERT_TRUE(eventually([&] { return schedule_of(id).consecutive_failures == 1; }));
    } else {
      ASSERT_TRUE(eventually([&] { return idle_starts.load() == 1; }));
    }
    strategy.mode = ScriptedStrategy::Mode::Succeed;
    {
      auto pause = pause_worker(id, false);
      if (c.paused_mid_run) {
        ASSERT_TRUE(eventually([&] { return strategy.cancelled_runs.load() == 1; }));
      }
    }
    // The clock stands still: only a receive due at the pause's end runs.
    ASSERT_TRUE(eventually([&] {
      return strategy.runs.load() == c.runs_after && idle_starts.load() == c.idle_starts_after;
    })) << strategy.runs.load() << " runs, " << idle_starts.load() << " IDLE starts";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(strategy.runs.load(), c.runs_after);
    EXPECT_EQ(idle_starts.load(), c.idle_starts_after);
    EXPECT_EQ(schedule_of(id).last_succeeded, c.succeeded_after);
    EXPECT_EQ(schedule_of(id).receives_running, 0u);
    EXPECT_TRUE(has_live_worker(id));
  }
}

TEST_F(WorkerLoop, CancellationEndsAWaitingWorkerAndItsIdleSession) {
  test::use_accounts(dir_.path(), {test::account_record("imap-3", "custom", "c@pimo.test")});
  ScriptedStrategy strategy(true);
  use(strategy);  // IDLE sessions wait until stopped
  spawn_worker("imap-3");
  ASSERT_TRUE(eventually([&] { return idle_starts.load() == 1; }));
  auto handles = stop_all_workers();
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_TRUE(eventually([&] { return handles[0].task.is_finished(); }, 2s));
}

}  // namespace
}  // namespace pimo::background_sync
