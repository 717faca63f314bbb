#include "core/runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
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

namespace pimo::runtime {

// ---- CancellationToken ----------------------------------------------------

struct CancellationToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::atomic<bool> flag{false};
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->flag.store(true, std::memory_order_release);
    callbacks.swap(state_->callbacks);
  }
  // Run outside the lock: a callback may touch this token again.
  for (auto& [id, fn] : callbacks) fn();
}

bool CancellationToken::is_cancelled() const { return state_->flag.load(std::memory_order_acquire); }

std::uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancellationToken::remove_callback(std::uint64_t id) const {
  if (id == 0) return;
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->callbacks, [id](const auto& entry) { return entry.first == id; });
}

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  std::weak_ptr<State> weak = child.state_;
  on_cancel([weak] {
    if (auto s = weak.lock()) {
      CancellationToken t;
      t.state_ = std::move(s);
      t.cancel();
    }
  });
  return child;
}

asio::awaitable<bool> CancellationToken::wait() const {
  CancellationToken self = *this;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [self](auto handler) {
        using Handler = decltype(handler);
        struct Op {
          std::mutex mutex;
          std::optional<Handler> handler;
          std::uint64_t registration = 0;
          bool registered = false;
        };
        auto op = std::make_shared<Op>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        op->handler.emplace(std::move(handler));
        auto complete = [op, self, work](bool cancelled) {
          std::optional<Handler> h;
          std::uint64_t registration = 0;
          {
            std::lock_guard lock(op->mutex);
            if (!op->handler) return;
            h.emplace(std::move(*op->handler));
            op->handler.reset();
            registration = op->registered ? op->registration : 0;
          }
          if (!cancelled) self.remove_callback(registration);
          asio::post(work, [h = std::move(*h), cancelled]() mutable { std::move(h)(cancelled); });
        };
        if (slot.is_connected()) {
          slot.assign([complete](asio::cancellation_type) { complete(false); });
        }
        auto id = self.on_cancel([complete] { complete(true); });
        std::lock_guard lock(op->mutex);
        op->registration = id;
        op->registered = true;
      },
      asio::use_awaitable);
}

// ---- TaskHandle -----------------------------------------------------------

struct TaskHandle::State {
  explicit State(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
};

bool TaskHandle::is_finished() const { return !state_ || state_->finished.load(std::memory_order_acquire); }

void TaskHandle::abort() const {
  if (!state_ || is_finished()) return;
  auto state = state_;
  // The signal belongs to the task's strand.
  asio::post(state->strand, [state] {
    if (!state->finished.load(std::memory_order_acquire)) state->signal.emit(asio::cancellation_type::terminal);
  });
}

TaskHandle spawn_task(std::function<asio::awaitable<void>()> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(asio::make_strand(scheduler_runtime().get_executor()));
  auto state = handle.state_;
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   state->finished.store(true, std::memory_order_release);
                 }));
  return handle;
}

bool wait_until_finished(const std::vector<TaskHandle>& tasks, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto all_finished = [&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const TaskHandle& t) { return t.is_finished(); });
  };
  while (!all_finished()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- Termination flag -----------------------------------------------------

namespace {
std::atomic<bool>& shutdown_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
}  // namespace

bool shutdown_requested() { return shutdown_flag().load(std::memory_order_acquire); }
bool request_shutdown() { return !shutdown_flag().exchange(true, std::memory_order_acq_rel); }

// ---- Operational log filter -----------------------------------------------

bool operational_log_filter(std::string_view target, spdlog::level::level_enum level, bool operational_tracing) {
  static constexpr std::string_view kTargets[] = {
      "pimo::metrics",        "pimo::mail::body",      "pimo::sync_health",
      "pimo::apple_bridge",   "pimo::invoice::worker", "pimo::invoice::daily_tick",
  };
  bool known = false;
  for (auto t : kTargets) known = known || t == target;
  if (!known || level == spdlog::level::off) return false;
  return level >= spdlog::level::info || operational_tracing;
}

}  // namespace pimo::runtime

// ---- Asynchronous mutex ---------------------------------------------------

namespace pimo::runtime {

// A waiter's way back: posts the completion to the waiter's executor, so
// it never runs inside the call that grants or cancels.
using LockResume = std::function<void(boost::system::error_code)>;

struct AsyncMutex::Waiter {
  bool granted = false;
  LockResume resume;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->unlock();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (owner_) owner_->unlock();
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto self = shared_from_this();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(self);
    }
    waiters_.push_back(waiter);
  }
  auto initiate = [self, waiter](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    LockResume resume = [ex, shared](boost::system::error_code ec) {
      asio::post(ex, [shared, ec]() mutable {
        asio::get_associated_cancellation_slot(*shared).clear();
        std::move (*shared)(ec);
      });
    };
    std::unique_lock lock(self->mutex_);
    if (waiter->granted) {
      lock.unlock();
      resume({});
      return;
    }
    waiter->resume = std::move(resume);
    if (slot.is_connected()) {
      slot.assign([self, waiter](asio::cancellation_type) { self->abandon(waiter); });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(initiate,
                                                                                              asio::use_awaitable);
  co_return Guard(self);
}

void AsyncMutex::abandon(const std::shared_ptr<Waiter>& waiter) {
  LockResume resume;
  {
    std::lock_guard lock(mutex_);
    if (waiter->granted) return;  // the lock is on its way; the guard releases it
    std::erase(waiters_, waiter);
    resume.swap(waiter->resume);
  }
  if (resume) resume(asio::error::operation_aborted);
}

void AsyncMutex::unlock() {
  LockResume resume;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    resume.swap(next->resume);
  }
  if (resume) resume({});
}

}  // namespace pimo::runtime
