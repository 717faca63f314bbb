// The asynchronous mutex: one holder across awaits, waiters in arrival
// order, and a cancelled waiter leaving the queue.
#include <chrono>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/runtime.h"
#include "support/eventually.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using runtime::AsyncMutex;

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, HoldersNeverOverlapAndWaitersComeInArrivalOrder) {
  auto mutex = AsyncMutex::create();
  asio::thread_pool pool(4);
  std::mutex record_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> started{0};
  auto holder = [&](int n) -> asio::awaitable<void> {
    started.fetch_add(1);
    auto guard = co_await mutex->lock();
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    {
      std::lock_guard lock(record_mutex);
      order.push_back(n);
    }
    co_await pause(std::chrono::milliseconds(5));
    inside.fetch_sub(1);
  };
  // The first takes the lock; the others queue one after the other. Each
  // is spawned once the one before has started on a pool thread (on a
  // loaded machine a spawned body may wait for a thread longer than the
  // pause), then given a moment to reach the queue (long beside the few
  // instructions between the count and the queue, which a busy machine may
  // still stretch past a couple of milliseconds).
  for (int n = 0; n < 8; ++n) {
    asio::co_spawn(pool, holder(n), asio::detached);
    ASSERT_TRUE(test::eventually([&] { return started.load() == n + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pool.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(mutex->is_locked());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndTheNextOneGetsTheLock) {
  auto mutex = AsyncMutex::create();
  asio::io_context ctx(1);
  asio::cancellation_signal signal;
  bool cancelled = false;
  bool third_ran = false;
  auto first = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex->lock();
    co_await pause(std::chrono::milliseconds(100));
  };
  auto second = [&]() -> asio::awaitable<void> {
    try {
      auto guard = co_await mutex->lock();
      ADD_FAILURE() << "the cancelled waiter got the lock";
    } catch (const boost::system::system_error& e) {
      cancelled = e.code() == asio::error::operation_aborted;
    }
  };
  auto third = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex->lock();
    third_ran = true;
  };
  asio::co_spawn(ctx, first(), asio::detached);
  asio::co_spawn(ctx, second(), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  asio::co_spawn(ctx, third(), asio::detached);
  asio::steady_timer timer(ctx, std::chrono::milliseconds(20));
  timer.async_wait([&](auto) {
    signal.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE(mutex->is_locked());
  });
  ctx.run();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(third_ran);
  EXPECT_FALSE(mutex->is_locked());
}

}  // namespace
}  // namespace pimo
