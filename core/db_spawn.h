// The blocking-task helper of the store (see core/db.h): a store operation
// run on the blocking pool with one pooled connection, awaited without
// blocking the caller's thread.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/runtime.h"

namespace pimo::db {

namespace detail {
// Records one of the two spawn metrics ("pimo_db_spawn_wait_ms",
// "pimo_db_spawn_total_ms").
void record_spawn_metric(std::string_view name, double milliseconds);
double elapsed_ms(std::chrono::steady_clock::time_point start);

template <class F, bool = std::is_invocable_v<F&, PooledConn&>>
struct OpResultOf {
  using type = std::invoke_result_t<F&, PooledConn&>;
};
template <class F>
struct OpResultOf<F, false> {
  using type = std::invoke_result_t<F&, Connection&>;
};
template <class F>
using OpResult = typename OpResultOf<F>::type;

// spawn_db_with for one result type: the clock starts when the awaiter
// first waits, and `work` runs on the blocking pool with that start and
// fills the result before the awaiter resumes (an abandoned one fills a
// result that nobody reads).
// g++ 12 at -O2 takes the destruction of the moved-from result that `work`
// returns (a std::expected holding a vector) for an operator delete on an
// object that was never allocated: the moved-from vector holds no storage,
// and its deallocation is skipped for a null pointer. The warning is false
// here and silenced for this function alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
template <class R>
boost::asio::awaitable<R> await_store_operation(std::move_only_function<R(std::chrono::steady_clock::time_point)> work) {
  const auto start = std::chrono::steady_clock::now();
  auto result = std::make_shared<std::optional<R>>();
  std::move_only_function<void()> fill = [start, result, work = std::move(work)]() mutable {
    result->emplace(work(start));
  };
  co_await runtime::detail::run_blocking(std::move(fill), runtime::OnCancel::Abandon);
  co_return std::move(**result);
}
#pragma GCC diagnostic pop

// The result types of most store operations, compiled once (core/db.cpp).
extern template boost::asio::awaitable<std::expected<void, std::string>> await_store_operation(
    std::move_only_function<std::expected<void, std::string>(std::chrono::steady_clock::time_point)>);
extern template boost::asio::awaitable<std::expected<bool, std::string>> await_store_operation(
    std::move_only_function<std::expected<bool, std::string>(std::chrono::steady_clock::time_point)>);
extern template boost::asio::awaitable<std::expected<std::int64_t, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::int64_t, std::string>(std::chrono::steady_clock::time_point)>);
extern template boost::asio::awaitable<std::expected<std::string, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::string, std::string>(std::chrono::steady_clock::time_point)>);
extern template boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::optional<std::string>, std::string>(std::chrono::steady_clock::time_point)>);
extern template boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::vector<std::string>, std::string>(std::chrono::steady_clock::time_point)>);
}  // namespace detail

// Runs a store operation on the blocking pool with one connection from
// `checkout` and waits for it without blocking the caller's thread. The
// operation takes `Connection&` (or `PooledConn&`) and returns
// std::expected<T, std::string>. Failures: the operation's own text, the
// checkout's text, or "spawn_blocking join: " + the text of an exception
// thrown by the operation. A cancelled awaiter gets operation_aborted at
// once; the operation, once started, runs to its end and its result is
// dropped.
template <class Checkout, class F>
auto spawn_db_with(Checkout checkout, F op) -> boost::asio::awaitable<detail::OpResult<F>> {
  using R = detail::OpResult<F>;
  using T = typename R::value_type;
  static_assert(std::is_same_v<R, std::expected<T, std::string>>,
                "a store operation returns std::expected<T, std::string>");
  auto work = [checkout = std::move(checkout), op = std::move(op)](std::chrono::steady_clock::time_point start) mutable -> R {
    detail::record_spawn_metric("pimo_db_spawn_wait_ms", detail::elapsed_ms(start));
    try {
      auto pooled = checkout();
      if (!pooled) return std::unexpected(std::move(pooled.error()));
      R result = [&] {
        if constexpr (std::is_invocable_v<F&, PooledConn&>) {
          return op(*pooled);
        } else {
          return op(pooled->get());
        }
      }();
      detail::record_spawn_metric("pimo_db_spawn_total_ms", detail::elapsed_ms(start));
      return result;
    } catch (const std::exception& e) {
      return std::unexpected(std::string(runtime::kSpawnBlockingJoin) + e.what());
    } catch (...) {
      return std::unexpected(std::string(runtime::kSpawnBlockingJoin) + "task panicked");
    }
  };
  return detail::await_store_operation<R>(std::move(work));
}

// `spawn_db_with` on the process-wide pool (`db::conn`).
template <class F>
auto spawn_db(F op) -> boost::asio::awaitable<detail::OpResult<F>> {
  return spawn_db_with([] { return conn(); }, std::move(op));
}

}  // namespace pimo::db
