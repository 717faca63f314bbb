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
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <deque>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pimo::runtime {

namespace asio = boost::asio;

// The scheduler runtime, built on first use and kept for the process life.
asio::io_context& scheduler_runtime();
inline asio::any_io_executor scheduler_executor() { return scheduler_runtime().get_executor(); }

// The blocking pool: threads that may block (SQLite, file I/O, blocking
// bridges). Built on first use.
asio::thread_pool& blocking_pool();

// The text that starts the failure of a blocking task that threw, followed
// by the exception's text ("task panicked" for a non-standard one).
inline constexpr std::string_view kSpawnBlockingJoin = "spawn_blocking join: ";

// What an awaiter of spawn_blocking gets when its own wait is cancelled
// (per-operation cancellation of the awaiting coroutine).
enum class OnCancel {
  // The awaiter keeps waiting until the body has returned.
  WaitForBody,
  // The awaiter gets operation_aborted at once; the body's result is dropped.
  Abandon,
};

namespace detail {
// The part of spawn_blocking that does not depend on the body's type,
// compiled once (core/runtime.cpp): runs `body` on the blocking pool and
// resumes the awaiter on its own executor; rethrows what `body` threw.
asio::awaitable<void> run_blocking(std::move_only_function<void()> body, OnCancel on_cancel);

// spawn_blocking for one result type: every body of that type shares it.
template <class R>
asio::awaitable<R> await_blocking(std::move_only_function<R()> body, OnCancel on_cancel) {
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking(std::move(body), on_cancel);
  } else {
    // The body fills the result on the pool before the awaiter resumes; an
    // abandoned body fills a result that nobody reads.
    auto result = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> fill = [result, body = std::move(body)]() mutable { result->emplace(body()); };
    co_await run_blocking(std::move(fill), on_cancel);
    co_return std::move(**result);
  }
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception thrown by `f` is rethrown in the
// awaiter. Work that has started keeps running to its end even when the
// awaiter goes away. Only the call of `f` is compiled for each body; the
// rest once for each result type.
template <class F>
auto spawn_blocking(F f, OnCancel on_cancel = OnCancel::WaitForBody) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  return detail::await_blocking<R>(std::move_only_function<R()>(std::move(f)), on_cancel);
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

// ---- The bridge executor ---------------------------------------------------

inline constexpr std::size_t kBridgeQueueCapacity = 10'000;

// The bridge's multi-thread runtime ("pimo-bridge-rt", 2 to 4 threads), built
// on first use and kept for the process life.
asio::io_context& bridge_runtime();

// Queues `run` for the bridge thread ("pimo-bridge"), which runs the entries
// one at a time in the order they were queued. `run` must not wait: it admits
// a call and spawns its body onto the bridge runtime. Waits for room while
// 10,000 entries are queued. When `run` throws, `failed` is called on the
// bridge thread with the exception's text, so the entry can still answer.
void bridge_submit(std::function<void()> run, std::function<void(std::string_view what)> failed = {});

// ---- Cancellation -------------------------------------------------------

// A shared cancellation flag with callbacks and child tokens. Copies share one
// state. Cancelling is one-way and idempotent; callbacks run once, on the
// thread that cancels (or at once on the registering thread when the token is
// already cancelled), and must not block.
class CancellationToken {
 public:
  CancellationToken();
  void cancel() const;
  bool is_cancelled() const;
  // A new token that is cancelled with this one (and may be cancelled alone).
  CancellationToken child() const;
  // Registers `fn`; returns an id for remove_callback, or 0 when the token was
  // already cancelled and `fn` has run.
  std::uint64_t on_cancel(std::function<void()> fn) const;
  void remove_callback(std::uint64_t id) const;
  // Completes with true when the token is cancelled, or with false when the
  // awaiting operation itself is cancelled (per-operation cancellation).
  asio::awaitable<bool> wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Wakes ---------------------------------------------------------------

enum class WakeResult { Woken, Cancelled, Deadline };

// What ends a waiting task early: a wake from any thread, kept until the next
// wait takes it, so a wake that comes before the wait is not lost. Copies
// share one state. The waiting task awaits it from one executor that runs
// one handler at a time (a strand or a single-thread runtime).
class WakeSignal {
 public:
  WakeSignal();
  // Any thread; does not block.
  void wake() const;
  // A function that wakes this signal while it exists and does nothing after
  // (for the notify hooks of channels).
  std::function<void()> waker() const;
  // Takes a pending wake: true when there was one.
  bool take() const;

 private:
  friend asio::awaitable<WakeResult> wait_for_wake(const WakeSignal&, const CancellationToken&,
                                                   std::chrono::steady_clock::time_point);
  struct State;
  explicit WakeSignal(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A timer that a wake or the cancellation ends: waits until `token` is
// cancelled, `signal` is woken (the wake is taken) or `deadline` passes,
// checked in that order, also before waiting at all.
asio::awaitable<WakeResult> wait_for_wake(const WakeSignal& signal, const CancellationToken& token,
                                          std::chrono::steady_clock::time_point deadline);

// A value that running code reads from any thread and a test replaces (the
// timings a test build shortens): a copy taken or stored under one mutex.
template <class T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// ---- Tasks on the scheduler runtime -------------------------------------

// Handle of a task spawned with spawn_task. Copies share the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  // True once the task's body has returned or thrown (an empty handle counts
  // as finished).
  bool is_finished() const;
  // Delivers terminal cancellation to the task: the operation it waits on is
  // cancelled and its next wait throws, so it unwinds and releases what it
  // holds. A task that never waits cannot be stopped.
  void abort() const;

 private:
  friend TaskHandle spawn_task(std::function<asio::awaitable<void>()> body);
  struct State;
  std::shared_ptr<State> state_;
};

// Spawns a long-running body on the scheduler runtime.
TaskHandle spawn_task(std::function<asio::awaitable<void>()> body);

// Blocks the calling thread (never a runtime thread) until every task has
// finished or `limit` has passed, polling every few milliseconds; true when
// all finished.
bool wait_until_finished(const std::vector<TaskHandle>& tasks, std::chrono::milliseconds limit);

// ---- Termination flag ---------------------------------------------------

// Set once by termination and never cleared; every starter of long-running
// work reads it and starts nothing once it is set.
bool shutdown_requested();
// Sets the flag; returns true when it was not set before.
bool request_shutdown();

// ---- Asynchronous mutex ---------------------------------------------------

// A lock held across awaits: waiters queue in arrival order and are resumed
// on their own executors. A waiter whose operation is cancelled leaves the
// queue at once (its wait throws operation_aborted) unless the lock was
// already handed to it. Always owned through a shared_ptr.
class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  // Owns the lock until destroyed.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> owner) : owner_(std::move(owner)) {}
    Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    bool owns_lock() const { return owner_ != nullptr; }

   private:
    std::shared_ptr<AsyncMutex> owner_;
  };

  static std::shared_ptr<AsyncMutex> create() { return std::shared_ptr<AsyncMutex>(new AsyncMutex()); }

  asio::awaitable<Guard> lock();
  bool is_locked() const;

 private:
  AsyncMutex() = default;
  struct Waiter;
  void unlock();
  void abandon(const std::shared_ptr<Waiter>& waiter);

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace pimo::runtime
