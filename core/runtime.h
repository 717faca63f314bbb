// The core's runtimes: the process-wide scheduler runtime ("pimo-scheduler",
// 2 threads) for long-running tasks, the blocking pool on which every store
// operation and other blocking body runs, and the bridge that runs one
// asynchronous body to completion on a blocking thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace pimo::runtime {

namespace asio = boost::asio;

// The scheduler runtime, built on first use and kept for the process life.
asio::io_context& scheduler_runtime();
inline asio::any_io_executor scheduler_executor() { return scheduler_runtime().get_executor(); }

// The blocking pool: threads that may block (SQLite, file I/O, blocking
// bridges). Built on first use.
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception thrown by `f` is rethrown in the
// awaiter. Work that has started keeps running to its end even when the
// awaiter goes away.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<std::conditional_t<std::is_void_v<R>, int, R>>)>(
      [f = std::move(f), ex](auto handler) mutable {
        asio::post(blocking_pool(), [f = std::move(f), ex, handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          std::optional<std::conditional_t<std::is_void_v<R>, int, R>> value;
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              value.emplace(0);
            } else {
              value.emplace(f());
            }
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
          });
        });
      },
      asio::use_awaitable)
      .value();
}

// Spawns an asynchronous body on the scheduler runtime; the returned future
// becomes ready when the body finishes (its exception, if any, is stored).
std::future<void> spawn_on_scheduler(std::function<asio::awaitable<void>()> body);

// Runs one asynchronous body to completion on a fresh single-thread runtime
// on the calling (blocking) thread and returns its output.
template <class T>
T run_blocking_future(std::function<asio::awaitable<T>()> body) {
  asio::io_context ctx(1);
  std::optional<T> result;
  std::exception_ptr error;
  asio::co_spawn(ctx, body(), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace pimo::runtime
