#include "core/runtime.h"

#include <pthread.h>

#include <boost/asio/steady_timer.hpp>

#include "support/eventually.h"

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
    co_await pimo::runtime::spawn_blocking([&] { void_ran = true; });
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
