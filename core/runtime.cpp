#include "core/runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>
#include <vector>

namespace pimo::runtime {
namespace {

constexpr int kSchedulerThreads = 2;
constexpr int kBlockingThreads = 64;

struct SchedulerRuntime {
  asio::io_context context{kSchedulerThreads};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> threads;

  SchedulerRuntime() {
    for (int i = 0; i < kSchedulerThreads; ++i) {
      threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "pimo-scheduler");
        context.run();
      });
    }
    // The runtime lives for the process; its threads are never joined.
    for (auto& t : threads) t.detach();
  }
};

}  // namespace

asio::io_context& scheduler_runtime() {
  // Leaked on purpose: background tasks may still run while static
  // destructors execute at process exit.
  static SchedulerRuntime* runtime = new SchedulerRuntime();
  return runtime->context;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

std::future<void> spawn_on_scheduler(std::function<asio::awaitable<void>()> body) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  asio::co_spawn(scheduler_runtime(), std::move(body), [promise](std::exception_ptr e) {
    if (e) promise->set_exception(e);
    else promise->set_value();
  });
  return future;
}

}  // namespace pimo::runtime
