// The scheduled-send worker's wake signal, slot and starter. The last test
// sets the process-wide termination flag.
#include "core/send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/eventually.h"

namespace pimo::send {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// Runs one wait of `signal` as its own task and records how it ended.
struct WaitProbe {
  std::atomic<int> outcome{-1};  // -1 waiting, 0 cancelled, 1 woken
  runtime::TaskHandle task;
  WaitProbe(WakeSignal& signal, runtime::CancellationToken token) {
    task = runtime::spawn_task([this, &signal, token]() -> asio::awaitable<void> {
      outcome = (co_await signal.wait(token)) ? 1 : 0;
    });
  }
  ~WaitProbe() { EXPECT_TRUE(runtime::wait_until_finished({task}, 5s)); }
};

TEST(WakeSignal, KeepsOnePermitWakesOneAndCancellationComesFirst) {
  WakeSignal signal;
  signal.notify_one();
  signal.notify_one();
  EXPECT_TRUE(signal.has_permit());  // several wakes count as one
  {
    WaitProbe first(signal, {});
    ASSERT_TRUE(eventually([&] { return first.outcome == 1; }));  // the permit ends the wait at once
  }
  EXPECT_FALSE(signal.has_permit());

  {
    WaitProbe a(signal, {}), b(signal, {});
    ASSERT_TRUE(eventually([&] { return signal.waiter_count() == 2; }));
    auto woken = [&] { return (a.outcome == 1) + (b.outcome == 1); };
    signal.notify_one();
    ASSERT_TRUE(eventually([&] { return woken() == 1; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(woken(), 1);  // one wake, one waiter
    EXPECT_FALSE(signal.has_permit());
    signal.notify_one();
    ASSERT_TRUE(eventually([&] { return woken() == 2; }));
  }
  runtime::CancellationToken stop;
  WaitProbe stopped(signal, stop);
  ASSERT_TRUE(eventually([&] { return signal.waiter_count() == 1; }));
  stop.cancel();
  ASSERT_TRUE(eventually([&] { return stopped.outcome == 0; }));
  EXPECT_EQ(signal.waiter_count(), 0u);
  signal.notify_one();
  EXPECT_TRUE(signal.has_permit());  // the cancelled waiter took nothing
  signal.clear_permit();

  // A permit does not outweigh a cancelled token.
  signal.notify_one();
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  WaitProbe late(signal, cancelled);
  ASSERT_TRUE(eventually([&] { return late.outcome == 0; }));
  EXPECT_TRUE(signal.has_permit());
  signal.clear_permit();
}

TEST(WakeSignal, WakingAllEndsEveryWaitAndKeepsNoPermit) {
  WakeSignal signal;
  signal.notify_waiters();
  EXPECT_FALSE(signal.has_permit());
  WaitProbe a(signal, {}), b(signal, {});
  ASSERT_TRUE(eventually([&] { return signal.waiter_count() == 2; }));
  signal.notify_waiters();
  ASSERT_TRUE(eventually([&] { return a.outcome == 1 && b.outcome == 1; }));
  EXPECT_FALSE(signal.has_permit());
}

// A test loop: counts its starts and the wakes it sees, ends when cancelled
// or (for `quit`) after its first wake.
struct TestLoop {
  std::atomic<int> starts{0};
  std::atomic<int> wakes{0};
  std::atomic<bool> quit{false};
  void install() {
    set_scheduled_send_loop([this](runtime::CancellationToken token) -> asio::awaitable<void> {
      ++starts;
      while (co_await scheduled_send_wake().wait(token)) {
        ++wakes;
        if (quit) co_return;
      }
    });
  }
};

TEST(ScheduledSendWorker, OneWorkerWokenByEveryCallAndReplacedOnceEnded) {
  reset_for_tests();
  ensure_scheduled_send_worker();  // no loop installed: nothing starts
  EXPECT_FALSE(scheduled_send_worker_running());
  EXPECT_FALSE(stop_scheduled_send_worker());
  scheduled_send_wake().clear_permit();

  TestLoop loop;
  loop.install();
  ensure_scheduled_send_worker();
  ensure_scheduled_send_worker();
  EXPECT_TRUE(scheduled_send_worker_running());
  // Two calls: one worker, and the wakes collapse into at most two passes.
  ASSERT_TRUE(eventually([&] { return loop.wakes >= 1 && scheduled_send_wake().waiter_count() == 1; }));
  EXPECT_EQ(loop.starts, 1);
  EXPECT_LE(loop.wakes, 2);
  EXPECT_FALSE(scheduled_send_wake().has_permit());

  // A call while the worker waits ends that wait.
  const int seen = loop.wakes;
  ensure_scheduled_send_worker();
  ASSERT_TRUE(eventually([&] { return loop.wakes == seen + 1; }));

  // A worker that ended by itself is replaced by the next call.
  loop.quit = true;
  ensure_scheduled_send_worker();
  ASSERT_TRUE(eventually([] { return !scheduled_send_worker_running(); }));
  loop.quit = false;
  ensure_scheduled_send_worker();
  EXPECT_TRUE(scheduled_send_worker_running());
  EXPECT_TRUE(eventually([&] { return loop.starts == 2; }));

  // Stopping empties the slot, cancels the worker and wakes it.
  auto task = stop_scheduled_send_worker();
  ASSERT_TRUE(task);
  EXPECT_TRUE(runtime::wait_until_finished({*task}, 5s));
  EXPECT_FALSE(scheduled_send_worker_running());
  EXPECT_FALSE(stop_scheduled_send_worker());
  reset_for_tests();
}

// Sets the process-wide termination flag: keep it last.
TEST(ScheduledSendWorker, NothingStartsOrWakesOnceTerminationHasBegun) {
  reset_for_tests();
  TestLoop loop;
  loop.install();
  runtime::request_shutdown();
  ensure_scheduled_send_worker();
  EXPECT_FALSE(scheduled_send_worker_running());
  EXPECT_FALSE(scheduled_send_wake().has_permit());
  EXPECT_EQ(loop.starts, 0);
  reset_for_tests();
}

}  // namespace
}  // namespace pimo::send
