/*
 * Checks the scheduling and worker control behind background mail receiving, from pure timing
 * rules up to running workers. The first tests feed a fixed instant and fixed jitter pickers into
 * the receive and push schedules, so due times can be compared exactly. The later ones replace the
 * account source and the worker body with TestBodies, start real coroutine tasks, and read the
 * result through its counters and the worker table. Schedules, workers, locks and hooks live in
 * process-wide tables, so tests that touch them call reset_for_tests before they begin.
 * Termination has to run last because the flag it sets stays on for the rest of the process.
 */
#include "core/background_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/account_health.h"
#include "core/events.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pimo::background_sync {
namespace {

using namespace std::chrono_literals;

// A fixed instant well past the default Instant, so results are exact and subtractions such as kT0
// - 270s remain ordinary times.
const Instant kT0 = Instant() + std::chrono::hours(1000);

// Stand in for the random jitter picker, which is given the two ends of the jitter range. Choosing
// an end gives the exact earliest or latest due time.
double lowest(double lo, double) { return lo; }
double highest(double, double hi) { return hi; }
// Zero means no jitter, so the plain step comes out: a first failure is due after exactly 60 s.
double middle(double, double) { return 0.0; }

using test::eventually;

TEST(ReceiveSchedule, FailureBackoffStepsAndSuccessReset) {
  // Steps of 60, 300 and 900 s, each with 15 % jitter either way: 60 s gives 51 to 69 s, 900 s
  // gives 765 to 1035 s. The last row repeats because the delay stops growing at the third step.
  const std::pair<std::chrono::seconds, std::chrono::seconds> bounds[] = {
      {51s, 69s}, {255s, 345s}, {765s, 1035s}, {765s, 1035s}};
  ReceiveSchedule s;
  for (const auto& [lo, hi] : bounds) {
    const auto failures = s.consecutive_failures;
    // Both ends of the range are tried on copies made from the same state; only s moves on, so one
    // round counts as one failure.
    ReceiveSchedule low = s, high = s;
    EXPECT_EQ(low.complete(false, kT0, lowest), kT0 + lo) << failures;
    EXPECT_EQ(high.complete(false, kT0, highest), kT0 + hi) << failures;
    // With the default picker the exact value is not known, only that it lies between the two
    // ends.
    auto due = s.complete(false, kT0);
    EXPECT_GE(due, kT0 + lo);
    EXPECT_LE(due, kT0 + hi);
    EXPECT_FALSE(s.last_succeeded);
  }
  EXPECT_EQ(s.consecutive_failures, 4u);
  EXPECT_EQ(s.complete(true, kT0, highest), kT0 + 60s);  // no jitter on success
  EXPECT_EQ(s.consecutive_failures, 0u);
  EXPECT_EQ(s.last_success_at, kT0);
  EXPECT_EQ(s.complete(false, kT0, middle), kT0 + 60s);  // back to the first step
  // At its maximum the counter has to stay put. Wrapping to 0 would make a long failing account
  // look like one that has just succeeded.
  s.consecutive_failures = UINT64_MAX;
  s.complete(false, kT0, middle);
  EXPECT_EQ(s.consecutive_failures, UINT64_MAX);
  // One second less 15 % would be 0.85 s, which is raised to the floor.
  EXPECT_EQ(jittered_delay(1, lowest), 1s);  // never below a second
}

TEST(ReceiveSchedule, DeferralPauseAndProgress) {
  reset_for_tests();
  const auto now = Clock::now();
  EXPECT_FALSE(receive_retry_is_deferred("none", now));
  EXPECT_EQ(find_receive_schedule("none"), nullptr);  // the lookup creates nothing

  record_foreground_receive_result("a", true, now);
  EXPECT_FALSE(receive_retry_is_deferred("a", now));  // a due time after a success is no deferral
  record_foreground_receive_result("a", false, now);
  EXPECT_TRUE(receive_retry_is_deferred("a", now));
  // 2000 s lies beyond even the longest failure delay of 1035 s, so the deferral has run out
  // whichever jitter was drawn.
  EXPECT_FALSE(receive_retry_is_deferred("a", now + 2000s));

  // A schedule as it stands when a pause begins at kT0, and the due time defer_for_pause must
  // leave in it.
  struct Case {
    const char* name;
    ReceiveSchedule before;
    Instant expected;
  };
  // Both cases built on this success expect kT0 + 30 s, which is 300 s after it: 300 - 270 = 30.
  ReceiveSchedule recent_success;
  recent_success.last_succeeded = true;
  recent_success.last_success_at = kT0 - 270s;
  // The backoff due time of 900 s is pulled in to the same 30 s; a recent success outweighs it.
  ReceiveSchedule success_then_backoff = recent_success;
  success_then_backoff.next_due = kT0 + 900s;
  ReceiveSchedule never;
  // Without a success the later of the present due time and kT0 + 60 s wins: 500 s stays, 5 s
  // becomes 60 s, and no due time at all also becomes 60 s.
  ReceiveSchedule never_later;
  never_later.next_due = kT0 + 500s;
  ReceiveSchedule never_sooner;
  never_sooner.next_due = kT0 + 5s;
  // The success flag alone gives nothing to count from, so this follows the rule for accounts that
  // never succeeded.
  ReceiveSchedule succeeded_no_time;
  succeeded_no_time.last_succeeded = true;
  // A receive the pause cuts short stays due.
  ReceiveSchedule first_running = never;
  first_running.receives_running = 1;
  // With a receive running the earlier of the present due time and kT0 wins, whatever the history:
  // 20 s ahead becomes kT0, while 5 s overdue stays as it is.
  ReceiveSchedule running_after_success = recent_success;
  running_after_success.next_due = kT0 + 20s;
  running_after_success.receives_running = 1;
  ReceiveSchedule running_overdue = never_sooner;
  running_overdue.next_due = kT0 - 5s;
  running_overdue.receives_running = 2;
  const Case cases[] = {
      {"success 270 s ago", recent_success, kT0 + 30s},
      {"success capped over a backoff", success_then_backoff, kT0 + 30s},
      {"never succeeded", never, kT0 + 60s},
      {"never succeeded, later due kept", never_later, kT0 + 500s},
      {"never succeeded, sooner due pushed", never_sooner, kT0 + 60s},
      {"succeeded without a time", succeeded_no_time, kT0 + 60s},
      {"first receive running", first_running, kT0},
      {"receive running after a success", running_after_success, kT0},
      {"receive running, overdue kept", running_overdue, kT0 - 5s},
  };
  // Copied on purpose: defer_for_pause changes the schedule in place and the table is const.
  for (auto c : cases) {
    defer_for_pause(c.before, kT0);
    EXPECT_EQ(c.before.next_due, c.expected) << c.name;
  }

  update_progress("unknown", 1, 2, kT0);
  EXPECT_EQ(find_receive_schedule("unknown"), nullptr);
  // Unlike find_receive_schedule, this creates the schedule when there is none, so the updates
  // below have something to change.
  auto schedule = receive_schedule_for("p");
  update_progress("p", 1, 10, kT0);
  // The same pair again is not progress, so the time stays at kT0. A receive that keeps reporting
  // the same numbers therefore does not look as if it were advancing.
  update_progress("p", 1, 10, kT0 + 5s);
  EXPECT_EQ(schedule->with([](auto& s) { return s.progress_at; }), kT0);
  // A change in the second number alone, 10 to 11, is enough to move the time.
  update_progress("p", 1, 11, kT0 + 7s);
  EXPECT_EQ(schedule->with([](auto& s) { return s.progress_at; }), kT0 + 7s);
  EXPECT_EQ(schedule->with([](auto& s) { return s.last_progress; }), std::make_pair(std::uint64_t{1}, std::uint64_t{11}));
}

TEST(PushBackoff, OutcomesAndSteps) {
  PushState state;
  // Steps of 10, 30, 60 and 300 s with 15 % jitter, the last one repeated. Milliseconds are needed
  // because 10 s less 15 % is 8.5 s.
  const std::chrono::milliseconds low_ms[] = {8500ms, 25500ms, 51000ms, 255000ms, 255000ms};
  const std::chrono::milliseconds high_ms[] = {11500ms, 34500ms, 69000ms, 345000ms, 345000ms};
  for (int i = 0; i < 5; ++i) {
    PushState low = state, high = state;
    apply_push_attempt(low, PushOutcome::Failed, kT0, lowest);
    apply_push_attempt(high, PushOutcome::Failed, kT0, highest);
    EXPECT_EQ(low.next_attempt_at, kT0 + low_ms[i]) << i;
    EXPECT_EQ(high.next_attempt_at, kT0 + high_ms[i]) << i;
    // Set again in each round so that the check below shows the failure clearing it.
    state.active = true;
    EXPECT_FALSE(apply_push_attempt(state, PushOutcome::Failed, kT0, middle));
    EXPECT_FALSE(state.active);
  }
  EXPECT_EQ(state.consecutive_failures, 5u);
  // Follows five failures: the count and the retry time are both wiped, and the flag alone records
  // that push is not available.
  EXPECT_FALSE(apply_push_attempt(state, PushOutcome::Unsupported, kT0));
  EXPECT_TRUE(state.unsupported);
  EXPECT_EQ(state.consecutive_failures, 0u);
  EXPECT_FALSE(state.next_attempt_at);

  // None of these outcomes is a failure, so all three clear the backoff. They differ in the return
  // value, which is false for a preemption.
  for (auto [outcome, keeps] : {std::pair{PushOutcome::Changed, true}, std::pair{PushOutcome::TimedOut, true},
                                std::pair{PushOutcome::Preempted, false}}) {
    PushState s;
    s.consecutive_failures = 3;
    s.next_attempt_at = kT0;
    s.active = true;
    EXPECT_EQ(apply_push_attempt(s, outcome, kT0), keeps) << push_outcome_label(outcome);
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.next_attempt_at);
    EXPECT_FALSE(s.active);
  }
  EXPECT_EQ(push_outcome_label(PushOutcome::TimedOut), "timed_out");
}

TEST(Wakes, ACancelledTokenWinsOverQueuedWakes) {
  auto wakes = std::make_shared<WakeChannel>();
  runtime::CancellationToken token;
  // Runs one wait to its end and returns its result. The deadline is an hour away, so an ending
  // within 5 s comes from a wake or from the token, not from a timeout.
  auto wait = [&] {
    std::optional<WaitResult> result;
    auto task = runtime::spawn_task([&]() -> asio::awaitable<void> {
      result = co_await wait_for_wake(wakes, token, Clock::now() + 1h);
    });
    EXPECT_TRUE(runtime::wait_until_finished({task}, 5s));
    return result;
  };
  EXPECT_TRUE(wakes->try_send(WakeReason::WakeNow));
  EXPECT_EQ(wait(), WaitResult::Woken);
  EXPECT_TRUE(wakes->try_send(WakeReason::WakeNow));
  // The second wake is still queued here, so the next wait finds both a wake and a cancelled token
  // and has to choose the token.
  token.cancel();
  EXPECT_EQ(wait(), WaitResult::Cancelled);
  EXPECT_TRUE(wakes->try_receive());  // the wake was left alone
}

// A test body: counts starts and wakes per account, ends when cancelled (or
// at once for accounts in `quit_at_once`).
struct TestBodies {
  // Guards the counters, which worker bodies change from their tasks while the test polls them.
  // quit_at_once is filled before any worker starts.
  std::mutex mutex;
  std::map<std::string, int> starts;
  std::map<std::string, int> wakes;
  std::set<std::string> quit_at_once;

  // The list and the disabled set are captured by value, because the account source is used long
  // after this call has returned.
  void install(std::vector<std::string> accounts, std::set<std::string> disabled) {
    set_account_source({[accounts] { return accounts; },
                        [disabled](std::string_view id) { return !disabled.contains(std::string(id)); }});
    install_body();
  }
  // Separate from install so that a test can keep the default account source. The body captures
  // this object, which must therefore outlive the workers that run it.
  void install_body() {
    set_worker_body([this](WorkerContext ctx) -> asio::awaitable<void> {
      bool quit;
      {
        // The choice is copied into quit and the lock dropped before the first co_await; holding a
        // mutex across a suspension could block other workers or release it on another thread.
        std::lock_guard lock(mutex);
        ++starts[ctx.account_id];
        quit = quit_at_once.contains(ctx.account_id);
      }
      while (!quit) {
        auto r = co_await wait_for_wake(ctx.wakes, ctx.token, Clock::now() + 1h);
        // A cancelled token ends the body, and so would the one-hour deadline; only a wake keeps
        // it looping.
        if (r != WaitResult::Woken) break;
        std::lock_guard lock(mutex);
        ++wakes[ctx.account_id];
      }
    });
  }
  // Looking up an unknown id inserts a zero, so an account that never started reads as 0.
  int started(const std::string& id) {
    std::lock_guard lock(mutex);
    return starts[id];
  }
  int woken(const std::string& id) {
    std::lock_guard lock(mutex);
    return wakes[id];
  }
};

TEST(WorkerTable, StartWakeStopAndEndedWorkers) {
  reset_for_tests();
  EXPECT_TRUE(stop_all_workers().empty());
  TestBodies bodies;
  bodies.quit_at_once.insert("quick");
  bodies.install({"a", "off", "quick"}, {"off"});

  spawn_worker("off");
  EXPECT_EQ(worker_count(), 0u);
  EXPECT_FALSE(wake_now("a"));  // no worker: nothing queued

  spawn_worker("a");
  // A second spawn while the first worker lives changes nothing, which the count of 1 here and the
  // single start below confirm.
  spawn_worker("a");
  EXPECT_EQ(worker_count(), 1u);
  ASSERT_TRUE(eventually([&] { return bodies.started("a") == 1; }));
  EXPECT_TRUE(wake_now("a"));
  EXPECT_TRUE(wake_now("a"));
  ASSERT_TRUE(eventually([&] { return bodies.woken("a") == 2; }));  // no coalescing
  EXPECT_EQ(bodies.started("a"), 1);

  // A worker that ended keeps its entry until replaced; its channel is closed.
  spawn_worker("quick");
  ASSERT_TRUE(eventually([] { return !has_live_worker("quick"); }));
  // The live "a" and the ended "quick" both count: worker_count counts entries, has_live_worker
  // looks at whether the task still runs.
  EXPECT_EQ(worker_count(), 2u);
  EXPECT_FALSE(wake_now("quick"));
  spawn_worker("quick");
  ASSERT_TRUE(eventually([&] { return bodies.started("quick") == 2; }));

  stop_worker("a");
  // Stopping also drops the schedule, so the account's backoff and due time do not carry over to
  // its next worker.
  EXPECT_EQ(find_receive_schedule("a"), nullptr);
  EXPECT_FALSE(wake_now("a"));
  spawn_worker("a");
  auto handles = stop_all_workers();
  // The new "a" and the second "quick", which is handed back even though its body quits at once.
  EXPECT_EQ(handles.size(), 2u);
  // The tokens are already cancelled when the handles arrive, but the tasks end on their own time,
  // so their end is polled for.
  for (auto& h : handles) {
    EXPECT_TRUE(h.token.is_cancelled());
    EXPECT_TRUE(eventually([&] { return h.task.is_finished(); }));
  }
  EXPECT_EQ(worker_count(), 0u);
  reset_for_tests();
}

TEST(WorkerTable, EnsuringWorkersStartsTheRegisteredAccountsThatSync) {
  reset_for_tests();
  test::TempDir dir;
  // The first two records differ in the letter case of provider and address, which must not make
  // them two mailboxes.
  test::use_accounts(dir.path(), {test::account_record("a", "qq", "me@example.com", 2),
                                  test::account_record("a-again", "QQ", "Me@example.com", 1),
                                  test::account_record("off", "gmail"), test::account_record("g", "gmail")});
  {
    // The block drops this handle before the workers are started below.
    auto health = account_health::write_health_state();
    for (auto [id, enabled] : {std::pair{"a", true}, std::pair{"a-again", true}, std::pair{"off", false},
                               std::pair{"g", true}}) {
      auto& snapshot = (*health)[id];
      snapshot.account_id = id;
      // "a-again" is enabled too, so its missing worker can only come from sharing a mailbox with
      // "a", not from this setting.
      snapshot.profile.sync_enabled = enabled;
    }
  }
  TestBodies bodies;
  bodies.install_body();  // the default account source
  ensure_workers_for_known_accounts();
  EXPECT_TRUE(has_live_worker("a"));
  EXPECT_FALSE(has_live_worker("a-again"));  // the same mailbox: only its owner syncs
  EXPECT_FALSE(has_live_worker("off"));
  EXPECT_TRUE(has_live_worker("g"));
  EXPECT_EQ(worker_count(), 2u);
  account_health::write_health_state()->clear();
  reset_for_tests();
}

TEST(WorkerTable, PausesNestAndTheLastOneRestartsAndWakes) {
  reset_for_tests();
  TestBodies bodies;
  bodies.install({"a"}, {});
  spawn_worker("a");
  ASSERT_TRUE(eventually([&] { return bodies.started("a") == 1; }));
  {
    // The pause lasts as long as the returned object lives, so the braces below decide when it
    // ends.
    auto first = pause_worker("a", false);
    EXPECT_TRUE(is_worker_paused("a"));
    EXPECT_FALSE(has_live_worker("a"));
    spawn_worker("a");  // paused: nothing starts
    EXPECT_EQ(worker_count(), 0u);
    const auto due = receive_schedule_for("a")->with([](auto& s) { return s.next_due; });
    ASSERT_TRUE(due);
    // The account has never succeeded, so the pause puts its due time 60 s ahead. Asking for 50 s
    // leaves room for a slow run.
    EXPECT_GT(*due, Clock::now() + 50s);
    {
      // Only this inner pause asks for a wake. The request has to survive until the outer one
      // ends, where the single wake below shows it was kept.
      auto second = pause_worker("a", true);
    }
    EXPECT_TRUE(is_worker_paused("a"));  // one pause still held
    EXPECT_EQ(worker_count(), 0u);
  }
  EXPECT_FALSE(is_worker_paused("a"));
  ASSERT_TRUE(eventually([&] { return bodies.started("a") == 2 && bodies.woken("a") == 1; }));

  // Without a wake request the restarted worker is not woken.
  { auto quiet = pause_worker("a", false); }
  ASSERT_TRUE(eventually([&] { return bodies.started("a") == 3; }));
  // The absence of a wake cannot be waited for, so a stray one is given a short time to show up
  // before the count is read.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bodies.woken("a"), 1);

  // The end of a pause of an account that the source does not know (a
  // folder page asked for an unknown account) starts no worker for it.
  { auto unknown = pause_worker("ghost", true); }
  EXPECT_FALSE(is_worker_paused("ghost"));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(has_live_worker("ghost"));
  EXPECT_EQ(bodies.started("ghost"), 0);
  reset_for_tests();
}

TEST(WakeAfterSystemRecovery, CountsEnabledAndSignalledAccounts) {
  reset_for_tests();
  TestBodies bodies;
  bodies.install({"a", "b", "off"}, {"off"});
  int scheduled_send = 0;
  std::vector<std::string> gmail, imap;
  // The hooks write to locals of this test, so a recovery must not call them once it has returned.
  set_recovery_hooks({[&] { ++scheduled_send; }, [&](std::string_view id) { gmail.emplace_back(id); },
                      [&](std::string_view id) { imap.emplace_back(id); }});
  record_foreground_receive_result("b", true);
  // No worker was started before this call: it creates those of "a" and "b" itself and then
  // signals them.
  auto counts = wake_after_system_recovery();
  EXPECT_EQ(counts.enabled_account_count, 2u);
  EXPECT_EQ(counts.worker_signal_count, 2u);
  EXPECT_EQ(scheduled_send, 1);
  EXPECT_EQ(gmail, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(imap, (std::vector<std::string>{"b"}));  // only after a successful receive
  ASSERT_TRUE(eventually([&] { return bodies.woken("a") == 1 && bodies.woken("b") == 1; }));

  // A paused account counts as enabled only.
  {
    auto pause = pause_worker("a", false);
    counts = wake_after_system_recovery();
    EXPECT_EQ(counts.enabled_account_count, 2u);
    EXPECT_EQ(counts.worker_signal_count, 1u);
  }
  // The pause ends before the workers and their test bodies go away.
  reset_for_tests();
}

// Records events in order. The lock is there because events may come from the runtime's threads
// rather than the test's.
struct CapturedEvents : events::EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::string(event), std::move(payload));
  }
  // Drops the context, so both ways of emitting leave the same kind of record.
  void emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) override {
    emit(event, std::move(payload));
  }
};

TEST(MutationStep, AQueueFailureIsLoggedAndReportedWithoutItsText) {
  reset_for_tests();
  auto owned = std::make_unique<CapturedEvents>();
  // The sink's ownership moves away on the next line; this pointer may be used only until another
  // sink is set at the end of the test.
  auto* events = owned.get();
  events::set_event_sink(std::move(owned));
  test::LogCapture logs;
  // Blocks until the step is over, so logs and events can be checked right after it without
  // polling.
  auto run = [](std::string id) {
    runtime::spawn_on_scheduler([id]() -> asio::awaitable<void> { co_await process_mutations_for_worker(id); }).get();
  };

  run("a");  // no queue processor: nothing to do
  std::vector<std::string> asked;
  set_mutation_processor([&](std::string id) -> asio::awaitable<std::expected<void, std::string>> {
    asked.push_back(id);
    // The error names a database table. The log line and the event below carry fixed texts
    // instead, so this detail does not reach the user.
    if (id == "broken") co_return std::unexpected(std::string("no such table: pending_modify_ops"));
    co_return std::expected<void, std::string>{};
  });
  run("a");
  EXPECT_TRUE(logs.matching("pimo::mail_mutations", "").empty());
  EXPECT_TRUE(events->seen.empty());

  run("broken");
  // "a" appears once although it ran twice: the first run came before a processor was set.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "broken"}));
  auto lines = logs.matching("pimo::mail_mutations", "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].message,
            "durable mailbox mutation worker could not read or update its queue error_class=mutation_queue_unavailable");
  ASSERT_EQ(events->seen.size(), 1u);
  EXPECT_EQ(events->seen[0].first, "mail.syncStateChanged");
  const auto& payload = events->seen[0].second;
  EXPECT_EQ(payload["accountId"], "broken");
  EXPECT_EQ(payload["state"], "error");
  EXPECT_EQ(payload["error"], "Pending server changes could not be processed on this computer.");
  events::set_event_sink(nullptr);
  reset_for_tests();
}

TEST(AccountSyncLock, SharedWhileHeldAndOneReceiveAtATime) {
  reset_for_tests();
  auto first = account_sync_lock("a");
  auto second = account_sync_lock("a");
  EXPECT_EQ(first, second);
  (void)account_sync_lock("gone");  // dropped at once
  // The table still lists "gone" although nobody holds its lock; dead entries stay until a new
  // lock is created.
  EXPECT_EQ(sync_lock_table_size(), 2u);

  auto permit = AccountSyncLock::try_acquire(first);
  ASSERT_TRUE(permit);
  EXPECT_FALSE(AccountSyncLock::try_acquire(second));
  // An asynchronous holder waits until the permit comes back.
  std::atomic<bool> acquired{false};
  auto done = runtime::spawn_on_scheduler([second, &acquired]() -> asio::awaitable<void> {
    auto p = co_await AccountSyncLock::acquire(second);
    acquired = true;
  });
  // Gives the coroutine time to reach the lock, so the check below is more than a task that has
  // not begun.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(acquired);
  // Has to come before done.get(), which would otherwise wait forever for a permit this thread
  // still holds.
  permit.reset();
  done.get();
  EXPECT_TRUE(acquired);
  // The coroutine's permit went back when it ended, and this one goes back at the end of the
  // statement.
  EXPECT_TRUE(AccountSyncLock::try_acquire(first));

  // A wait given up while the permit is held (the only waiter cancelled)
  // takes nothing: the permit comes back when its holder lets go, each time.
  for (int round = 0; round < 2; ++round) {
    auto held = AccountSyncLock::try_acquire(first);
    ASSERT_TRUE(held) << round;
    runtime::spawn_on_scheduler([second]() -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer give_up(co_await asio::this_coro::executor, 20ms);
      // The first to finish cancels the other. Index 1 is the timer, which shows that the wait for
      // the lock was the one given up.
      auto ended = co_await (AccountSyncLock::acquire(second) || give_up.async_wait(asio::use_awaitable));
      EXPECT_EQ(ended.index(), 1u);
    }).get();
    held.reset();
    // Had the cancelled wait taken the permit after all, this attempt would fail.
    EXPECT_TRUE(AccountSyncLock::try_acquire(first)) << round;
  }

  // Once every holder dropped a lock, the next request creates a new one and
  // sweeps the dead entries of other accounts.
  reset_for_tests();
  std::weak_ptr<AccountSyncLock> old;
  {
    auto x = account_sync_lock("x");
    old = x;
    (void)account_sync_lock("z");
  }
  EXPECT_EQ(sync_lock_table_size(), 2u);
  auto y = account_sync_lock("y");
  // Creating "y" removed the dead "x" and "z", leaving only itself.
  EXPECT_EQ(sync_lock_table_size(), 1u);
  EXPECT_TRUE(old.expired());
  auto x_again = account_sync_lock("x");
  EXPECT_NE(x_again, nullptr);
  EXPECT_EQ(sync_lock_table_size(), 2u);
}

TEST(PostSyncHooks, CalledInOrderWithTheArguments) {
  reset_for_tests();
  struct Hook : PostSyncHook {
    // Points at the test's own vector, so both hooks write to one list and their order shows. It
    // must be set before the hook is called.
    std::vector<std::string>* seen;
    std::string name;
    void after_sync(const std::string& id, provider::ProviderKind kind, const sync_types::SyncReport& report) override {
      seen->push_back(name + ":" + id + ":" + std::string(provider::as_wire(kind)) + ":" + std::to_string(report.added) +
                      ":" + std::to_string(report.notification_inbox_added));
    }
  };
  std::vector<std::string> seen;
  sync_types::SyncReport report;
  report.added = 7;
  report.notification_inbox_added = 2;
  fire_post_sync_hooks("a", provider::ProviderKind::Gmail, report);  // none registered
  for (const char* name : {"x", "y"}) {
    auto h = std::make_shared<Hook>();
    h->seen = &seen;
    h->name = name;
    register_post_sync_hook(h);
  }
  fire_post_sync_hooks("acc", provider::ProviderKind::Custom, report);
  EXPECT_EQ(seen, (std::vector<std::string>{"x:acc:custom:7:2", "y:acc:custom:7:2"}));
  reset_for_tests();
}

TEST(Supervisor, SkipsItsFirstTickThenRecreatesMissingWorkers) {
  reset_for_tests();
  TestBodies bodies;
  bodies.install({"a"}, {});
  runtime::CancellationToken slow_stop, fast_stop;
  // With an hour between ticks only the immediate first one can happen here, so an empty table
  // shows that this tick is skipped.
  auto slow = runtime::spawn_task([slow_stop] { return supervise_workers(1h, slow_stop); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(worker_count(), 0u);  // nothing at the immediate first tick
  auto fast = runtime::spawn_task([fast_stop] { return supervise_workers(10ms, fast_stop); });
  ASSERT_TRUE(eventually([] { return has_live_worker("a"); }));
  remove_worker("a");
  // The fast supervisor finds the entry missing at a later tick and starts a second worker; the
  // start count tells it from the first.
  ASSERT_TRUE(eventually([&] { return bodies.started("a") >= 2 && has_live_worker("a"); }));
  fast_stop.cancel();
  ASSERT_TRUE(eventually([&] { return fast.is_finished(); }));
  // Its next tick is up to an hour away and its token was never cancelled, so the task is aborted
  // instead.
  slow.abort();
  reset_for_tests();
}

// Sets the process-wide termination flag: keep it last.
TEST(Termination, NothingStartsOnceTerminationHasBegun) {
  reset_for_tests();
  TestBodies bodies;
  bodies.install({"a", "b"}, {});
  // Held in an optional so that the pause can end at a chosen moment, after the shutdown request.
  // It asks for a wake, and "b" is enabled, so its end would normally restart the worker.
  auto pause = std::make_optional(pause_worker("b", true));
  runtime::request_shutdown();
  spawn_worker("a");
  EXPECT_EQ(worker_count(), 0u);
  ensure_workers_for_known_accounts();
  EXPECT_EQ(worker_count(), 0u);
  pause.reset();
  EXPECT_FALSE(is_worker_paused("b"));
  EXPECT_FALSE(has_live_worker("b"));
  auto counts = wake_after_system_recovery();
  // Zero although two accounts are enabled: once termination has begun, recovery does not even
  // count them.
  EXPECT_EQ(counts.enabled_account_count, 0u);
  EXPECT_EQ(counts.worker_signal_count, 0u);
  reset_for_tests();
}

}  // namespace
}  // namespace pimo::background_sync
