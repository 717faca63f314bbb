#include "core/runtime.h"
#include "core/runtime_end.h"

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/eventually.h"
#include "support/overlap_probe.h"

namespace runtime = pimo::runtime;
namespace asio = boost::asio;
using namespace std::chrono_literals;

using pimo::test::eventually;

TEST(CancellationTokenTest, ChildrenCallbacksAndWaiting) {
  runtime::CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  int fired = 0;
  auto removed = root.on_cancel([&] { fired += 100; });
  root.on_cancel([&] { ++fired; });
  root.remove_callback(removed);

  // A waiting task wakes when the token is cancelled.
  std::atomic<bool> woke{false};
  auto task = runtime::spawn_task([&]() -> asio::awaitable<void> { woke = co_await grandchild.wait(); });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(task.is_finished());

  child.cancel();  // cancels downwards only
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }, 5s));
  EXPECT_TRUE(woke);

  root.cancel();
  root.cancel();
  EXPECT_EQ(fired, 1);
  // Registering on a cancelled token runs at once.
  EXPECT_EQ(root.on_cancel([&] { ++fired; }), 0u);
  EXPECT_EQ(fired, 2);
}

TEST(TaskHandleTest, AbortUnwindsATaskAtItsWait) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> reached_end{false};
  auto task = runtime::spawn_task([&]() -> asio::awaitable<void> {
    struct OnExit {
      std::atomic<bool>* flag;
      ~OnExit() { *flag = true; }
    } on_exit{&unwound};
    asio::steady_timer timer(co_await asio::this_coro::executor, 30s);
    co_await timer.async_wait(asio::use_awaitable);
    reached_end = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(task.is_finished());
  task.abort();
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }, 5s));
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(reached_end);
  EXPECT_TRUE(runtime::TaskHandle().is_finished());
}

TEST(SchedulerRuntimeTest, TwoNamedThreads) {
  std::mutex m;
  std::set<std::string> names;
  std::set<std::size_t> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 16; ++i) {
    done.push_back(runtime::spawn_on_scheduler([&]() -> asio::awaitable<void> {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(m);
      names.insert(name);
      ids.insert(std::hash<std::thread::id>{}(std::this_thread::get_id()));
      std::this_thread::sleep_for(2ms);  // keep both threads busy
      co_return;
    }));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(names, std::set<std::string>{"pimo-scheduler"});
  EXPECT_LE(ids.size(), 2u);
}

// The scheduler has two threads; the parts of one body (a step racing its
// deadline) must never run at the same time, even with other bodies running.
TEST(SchedulerRuntimeTest, ThePartsOfOneBodyNeverRunAtOnce) {
  std::vector<std::future<void>> done;
  std::atomic<int> overlaps{0};
  for (int i = 0; i < 3; ++i) {
    done.push_back(runtime::spawn_on_scheduler([&overlaps]() -> asio::awaitable<void> {
      pimo::test::OverlapProbe probe;
      overlaps += co_await probe.run(4, 200);
    }));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(ShutdownFlagTest, SetOnce) {
  EXPECT_FALSE(runtime::shutdown_requested());
  EXPECT_TRUE(runtime::request_shutdown());
  EXPECT_FALSE(runtime::request_shutdown());
  EXPECT_TRUE(runtime::shutdown_requested());
}

namespace {

TEST(SpawnBlocking, ReturnsTheValueAndRethrowsOnTheAwaiter) {
  namespace asio = boost::asio;
  asio::io_context ctx;
  int value = 0;
  bool rethrown = false;
  bool void_ran = false;
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    value = co_await pimo::runtime::spawn_blocking([] { return 41 + 1; });
    auto mark_ran = [&] { void_ran = true; };
    co_await pimo::runtime::spawn_blocking(mark_ran);
    try {
      co_await pimo::runtime::spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      rethrown = std::string(e.what()) == "boom";
    }
  }, asio::detached);
  ctx.run();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(void_ran);
  EXPECT_TRUE(rethrown);
}

}  // namespace

namespace {

// Runs a wait for a wake on a scheduler task, with `during` called from this
// thread while the task waits (after `before` ran ahead of the wait).
struct WakeCase {
  const char* name;
  bool wake_before;
  bool cancel_before;
  std::chrono::milliseconds deadline_in;
  bool wake_during;
  bool cancel_during;
  runtime::WakeResult expected;
};

TEST(WaitForWakeTest, WakesCancellationAndDeadlinesInTheirOrder) {
  const WakeCase cases[] = {
      {"wake before the wait is kept", true, false, 1h, false, false, runtime::WakeResult::Woken},
      {"cancellation wins over a pending wake", true, true, 1h, false, false, runtime::WakeResult::Cancelled},
      {"a passed deadline", false, false, -1ms, false, false, runtime::WakeResult::Deadline},
      {"a deadline reached while waiting", false, false, 30ms, false, false, runtime::WakeResult::Deadline},
      {"a wake from another thread", false, false, 1h, true, false, runtime::WakeResult::Woken},
      {"a cancellation from another thread", false, false, 1h, false, true, runtime::WakeResult::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::WakeSignal signal;
    runtime::CancellationToken token;
    if (c.wake_before) signal.wake();
    if (c.cancel_before) token.cancel();
    std::atomic<int> result{-1};
    const auto deadline = std::chrono::steady_clock::now() + c.deadline_in;
    auto task = runtime::spawn_task([&]() -> asio::awaitable<void> {
      result = static_cast<int>(co_await runtime::wait_for_wake(signal, token, deadline));
    });
    if (c.wake_during || c.cancel_during) {
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(task.is_finished());
      auto waker = signal.waker();
      if (c.wake_during) waker();
      if (c.cancel_during) token.cancel();
    }
    ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
    EXPECT_EQ(result.load(), static_cast<int>(c.expected));
    // The wake was taken by the wait (or is still pending after a cancellation).
    EXPECT_EQ(signal.take(), c.wake_before && c.cancel_before);
  }
  // A waker that outlives its signal does nothing.
  std::function<void()> orphan;
  {
    runtime::WakeSignal gone;
    orphan = gone.waker();
  }
  orphan();
}

TEST(SpawnBlocking, AnAbortedAwaiterWaitsForTheBodyOrAbandonsItAsAsked) {
  for (auto mode : {runtime::OnCancel::WaitForBody, runtime::OnCancel::Abandon}) {
    const bool abandon = mode == runtime::OnCancel::Abandon;
    SCOPED_TRACE(abandon ? "abandon" : "wait for the body");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> body_started{false}, body_done{false}, aborted{false};
    auto task = runtime::spawn_task([&, mode]() -> asio::awaitable<void> {
      auto body = [&] {
        body_started = true;
        released.wait();
        body_done = true;
        return 7;
      };
      try {
        co_await runtime::spawn_blocking(body, mode);
      } catch (const boost::system::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
      }
    });
    ASSERT_TRUE(eventually([&] { return body_started.load(); }));
    task.abort();
    if (abandon) {
      ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
      EXPECT_TRUE(aborted);
      EXPECT_FALSE(body_done);
    } else {
      std::this_thread::sleep_for(30ms);
      EXPECT_FALSE(task.is_finished());
    }
    release.set_value();
    ASSERT_TRUE(eventually([&] { return task.is_finished() && body_done; }));
  }
}

// An abandoned body may end after the awaiter's context is gone; the
// awaiter's executor (here a strand of that context) must not be released
// by the body's end.
TEST(SpawnBlocking, AnAbandonedBodyEndsAfterTheAwaitersContextIsGone) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> body_done{false};
  auto body = [released, &body_done] {
    released.wait();
    body_done = true;
    return 7;
  };
  const bool aborted = runtime::run_blocking_future<bool>([&]() -> asio::awaitable<bool> {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::cancellation_signal stop;
    asio::steady_timer soon(strand, 5ms);
    auto fire = [&stop](boost::system::error_code) { stop.emit(asio::cancellation_type::terminal); };
    soon.async_wait(fire);
    auto abandoning = [&]() -> asio::awaitable<bool> {
      try {
        co_await runtime::spawn_blocking(body, runtime::OnCancel::Abandon);
      } catch (const boost::system::system_error& e) {
        co_return e.code() == asio::error::operation_aborted;
      }
      co_return false;
    };
    co_return co_await asio::co_spawn(strand, abandoning, asio::bind_cancellation_slot(stop.slot(), asio::use_awaitable));
  });
  EXPECT_TRUE(aborted);
  // The context and its strand are gone; the body ends now.
  release.set_value();
  ASSERT_TRUE(eventually([&] { return body_done.load(); }));
  std::this_thread::sleep_for(20ms);
}

}  // namespace

TEST(BridgeExecutorTest, RunsEntriesInOrderOnItsThreadAndAnswersOneThatThrows) {
  constexpr int kEntries = 200;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::string> failures;
  std::atomic<int> settled{0};
  std::atomic<bool> on_bridge_thread{true};
  for (int i = 0; i < kEntries; ++i) {
    auto run = [&, i] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (std::string(name) != "pimo-bridge") on_bridge_thread = false;
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      if (i % 50 == 7) throw std::runtime_error("entry " + std::to_string(i));
      ++settled;
    };
    auto failed = [&](std::string_view what) {
      std::lock_guard lock(m);
      failures.emplace_back(what);
      ++settled;
    };
    runtime::bridge_submit(std::move(run), std::move(failed));
  }
  ASSERT_TRUE(eventually([&] { return settled.load() == kEntries; }));
  std::lock_guard lock(m);
  std::vector<int> expected(kEntries);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(failures, (std::vector<std::string>{"entry 7", "entry 57", "entry 107", "entry 157"}));
  EXPECT_TRUE(on_bridge_thread);
}

namespace {

// Threads of this process whose name starts with "pimo-".
int runtime_threads() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("pimo-", 0) == 0 ? 1 : 0;
  }
  return n;
}

}  // namespace

TEST(EndThreadsTest, EndsEveryRuntimeAfterItsWorkAndTheNextUseStartsThemAgain) {
  for (int life = 0; life < 3; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    // Work on each runtime, some of it still queued when the end begins: it
    // runs before the threads leave.
    std::atomic<int> ran{0};
    runtime::bridge_submit([&] { asio::post(runtime::bridge_runtime(), [&] { ++ran; }); });
    auto scheduled = runtime::spawn_task([&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
      co_await timer.async_wait(asio::use_awaitable);
      auto blocking = [&] {
        std::this_thread::sleep_for(20ms);
        ++ran;
      };
      co_await runtime::spawn_blocking(blocking);
      ++ran;
    });
    // A new thread takes its name once it runs.
    EXPECT_TRUE(eventually([] { return runtime_threads() > 0; }));
    auto end = runtime::end_threads(std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(end.clean()) << end.stopped.size();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_TRUE(scheduled.is_finished());
    EXPECT_EQ(runtime_threads(), 0);
  }
}

TEST(EndThreadsTest, AWaitPastTheDeadlineIsStoppedAndNamed) {
  // A task that waits far past the deadline and ignores its cancellation.
  auto stuck = runtime::spawn_task([]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  });
  const auto started = std::chrono::steady_clock::now();
  auto end = runtime::end_threads(started + 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(end.stopped, std::vector<std::string>{"pimo-scheduler"});
  EXPECT_EQ(runtime_threads(), 0);
  // The next use starts the scheduler again and serves new work.
  auto next = runtime::spawn_on_scheduler([]() -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(next.wait_for(5s), std::future_status::ready);
  stuck.abort();
  EXPECT_TRUE(eventually([&] { return stuck.is_finished(); }, 5s));
}
