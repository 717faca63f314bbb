// The coroutine semaphore of the process-wide gates: arrival order, a
// cancelled waiter leaving the queue, and a permit that can never reach its
// waiter going back.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "core/async_semaphore.h"

namespace pimo::runtime {
namespace {

namespace asio = boost::asio;

TEST(AsyncSemaphore, WaitersAreServedInArrivalOrder) {
  auto sem = AsyncSemaphore::create(1);
  asio::io_context ctx;
  std::optional<AsyncSemaphore::Permit> held;
  std::vector<int> order;
  auto first = [&]() -> asio::awaitable<void> { held.emplace(co_await sem->acquire()); };
  asio::co_spawn(ctx, first, asio::detached);
  // Returns once the first coroutine has finished. The permit stays taken because held lives
  // outside that coroutine, and the stopped context needs a restart before it can run more work.
  ctx.run();
  ctx.restart();
  ASSERT_TRUE(held && held->holds());
  EXPECT_EQ(sem->available(), 0u);
  for (int i = 0; i < 3; ++i) {
    auto waiter = [&, i]() -> asio::awaitable<void> {
      auto permit = co_await sem->acquire();
      order.push_back(i);
    };
    // co_spawn keeps its own copy of the callable, so each captured i outlives its loop iteration.
    asio::co_spawn(ctx, waiter, asio::detached);
  }
  // Runs what is ready and returns, leaving all three waiters suspended in acquire.
  ctx.poll();
  EXPECT_TRUE(order.empty());
  // One release serves them all: each permit ends with its coroutine and passes to the next
  // waiter, 0, then 1, then 2, until the count is back at 1.
  held.reset();
  ctx.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->available(), 1u);
}

TEST(AsyncSemaphore, ACancelledWaiterLeavesTheQueue) {
  auto sem = AsyncSemaphore::create(1);
  asio::io_context ctx;
  std::optional<AsyncSemaphore::Permit> held;
  auto first = [&]() -> asio::awaitable<void> { held.emplace(co_await sem->acquire()); };
  asio::co_spawn(ctx, first, asio::detached);
  ctx.run();
  ctx.restart();
  asio::cancellation_signal cancel;
  bool aborted = false, second_got = false;
  auto cancelled = [&]() -> asio::awaitable<void> {
    try {
      auto permit = co_await sem->acquire();
    } catch (const boost::system::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
    }
  };
  auto second = [&]() -> asio::awaitable<void> {
    auto permit = co_await sem->acquire();
    second_got = true;
  };
  // The slot belongs to the completion handler, and co_spawn passes its signal on to the acquire
  // that is pending inside.
  asio::co_spawn(ctx, cancelled, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(ctx, second, asio::detached);
  // Both waiters must be queued, the one to be cancelled in front, before the signal is sent.
  ctx.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  EXPECT_TRUE(aborted);
  // The cancelled waiter never had a permit, so its departure must not let the next one in.
  EXPECT_FALSE(second_got);
  held.reset();
  ctx.run();
  EXPECT_TRUE(second_got);
  EXPECT_EQ(sem->available(), 1u);
}

TEST(AsyncSemaphore, APermitThatCannotReachItsWaiterGoesBack) {
  auto sem = AsyncSemaphore::create(1);
  std::optional<AsyncSemaphore::Permit> held;
  {
    asio::io_context first_ctx;
    auto first = [&]() -> asio::awaitable<void> { held.emplace(co_await sem->acquire()); };
    asio::co_spawn(first_ctx, first, asio::detached);
    first_ctx.run();
  }
  bool resumed = false;
  {
    // Held by pointer so that the context can be destroyed while the waiter is still suspended.
    auto ctx = std::make_unique<asio::io_context>();
    auto waiter = [&]() -> asio::awaitable<void> {
      auto permit = co_await sem->acquire();
      resumed = true;
    };
    asio::co_spawn(*ctx, waiter, asio::detached);
    ctx->poll();
    // Handed to the waiter, whose runtime ends before it resumes.
    held.reset();
    // Still 0, because the release hands the permit to the waiter instead of raising the count.
    EXPECT_EQ(sem->available(), 0u);
    // Destroys the suspended coroutine without resuming it; the permit on its way there has to
    // return, or the semaphore would stay at 0 for good.
    ctx.reset();
  }
  EXPECT_FALSE(resumed);
  EXPECT_EQ(sem->available(), 1u);
}

}  // namespace
}  // namespace pimo::runtime
