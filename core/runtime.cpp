#include "core/runtime.h"
#include "core/runtime_end.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pimo::runtime {
namespace {

constexpr int kSchedulerThreads = 2;
constexpr int kBlockingThreads = 64;
// How long threads stopped at the end's bound get to leave the handler they
// are in before they are left behind.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// An io_context that lives for the process and whose threads start on first
// use and end with end_threads, so a core's end leaves no thread behind and
// the next use starts them again. The context itself is never destroyed: a
// strand or a handler of an earlier life may still name it.
class ThreadedContext {
 public:
  ThreadedContext(const char* name, int threads) : name_(name), threads_(threads), context_(threads) {}

  asio::io_context& get() {
    if (!running_.load(std::memory_order_acquire)) start();
    return context_;
  }

  const char* name() const { return name_; }

  // Lets the threads leave once their work is done (the work still queued
  // runs first).
  void release() {
    std::lock_guard lock(mutex_);
    if (!running_.load(std::memory_order_relaxed)) return;
    ending_ = true;
    guard_.reset();
  }

  // Waits until the released threads have left, at most until `deadline`;
  // then stops the context and gives the threads a short grace. True when
  // they left on their own. Threads still in a handler after the grace are
  // detached: they finish that handler and find the context stopped.
  bool join(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ending_) return true;
    auto life = life_;
    bool clean = left_.wait_until(lock, deadline, [&] { return life->alive == 0; });
    if (!clean) {
      context_.stop();
      left_.wait_for(lock, kStopGrace, [&] { return life->alive == 0; });
    }
    std::vector<std::thread> threads = std::move(workers_);
    workers_.clear();
    const bool all_left = life->alive == 0;
    ending_ = false;
    running_.store(false, std::memory_order_release);
    lock.unlock();
    for (auto& t : threads) {
      if (all_left) t.join();
      else t.detach();
    }
    return clean;
  }

 private:
  void start() {
    std::lock_guard lock(mutex_);
    // While an end is under way the leaving threads still serve the
    // context; a new life starts only after it.
    if (running_.load(std::memory_order_relaxed) || ending_) return;
    if (context_.stopped()) context_.restart();
    guard_.emplace(context_.get_executor());
    life_ = std::make_shared<Life>();
    life_->alive = threads_;
    for (int i = 0; i < threads_; ++i) {
      workers_.emplace_back([this, life = life_] {
        pthread_setname_np(pthread_self(), name_);
        for (;;) {
          try {
            context_.run();
            break;
          } catch (...) {
            // A handler that threw; the thread goes on with the next one.
          }
        }
        std::lock_guard left(mutex_);
        if (--life->alive == 0) left_.notify_all();
      });
    }
    running_.store(true, std::memory_order_release);
  }

  const char* name_;
  const int threads_;
  asio::io_context context_;
  std::mutex mutex_;
  std::condition_variable left_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  // The threads of one start; a thread left behind at the bound counts down
  // its own life, not a later one.
  struct Life {
    int alive = 0;
  };
  std::shared_ptr<Life> life_;
  std::atomic<bool> running_{false};
  bool ending_ = false;
};

// Leaked: a handler of an earlier life may still name the context.
ThreadedContext& scheduler_context() {
  static ThreadedContext* c = new ThreadedContext("pimo-scheduler", kSchedulerThreads);
  return *c;
}

// The blocking pool: a thread pool made on first use; the end joins it and
// the next use makes a new one. A joined pool is kept (a handler of its life
// may still name it) and serves nothing more.
class BlockingPool {
 public:
  asio::thread_pool& get() {
    if (auto* pool = current_.load(std::memory_order_acquire)) return *pool;
    std::lock_guard lock(mutex_);
    if (auto* pool = current_.load(std::memory_order_relaxed)) return *pool;
    auto* pool = new asio::thread_pool(kBlockingThreads);
    current_.store(pool, std::memory_order_release);
    return *pool;
  }

  // Waits until the pool's work is done and its threads have left, at most
  // until `deadline` and a short grace; then stops it. True when its threads
  // left on their own.
  bool join(std::chrono::steady_clock::time_point deadline) {
    asio::thread_pool* pool = nullptr;
    {
      std::lock_guard lock(mutex_);
      pool = current_.exchange(nullptr, std::memory_order_acq_rel);
      if (pool == nullptr) return true;
      retired_.push_back(pool);
    }
    // thread_pool::join has no bound: it runs on a thread of its own.
    auto joined = std::make_shared<std::promise<void>>();
    auto done = joined->get_future();
    std::thread joiner([pool, joined] {
      pool->join();
      joined->set_value();
    });
    bool clean = done.wait_until(std::max(deadline, std::chrono::steady_clock::now() + kStopGrace)) ==
                 std::future_status::ready;
    if (!clean) {
      pool->stop();
      if (done.wait_for(kStopGrace) != std::future_status::ready) {
        // A body that blocks past the grace keeps its thread; the pool is
        // left to it.
        joiner.detach();
        return false;
      }
    }
    joiner.join();
    return clean;
  }

 private:
  std::mutex mutex_;
  std::atomic<asio::thread_pool*> current_{nullptr};
  std::vector<asio::thread_pool*> retired_;
};

BlockingPool& blocking_pools() {
  static BlockingPool* p = new BlockingPool();
  return *p;
}

}  // namespace

asio::io_context& scheduler_runtime() { return scheduler_context().get(); }

asio::thread_pool& blocking_pool() { return blocking_pools().get(); }

// ---- The bridge executor ---------------------------------------------------

namespace {

unsigned bridge_runtime_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 4u);
}

struct BridgeEntry {
  std::function<void()> run;
  std::function<void(std::string_view)> failed;
};

// Idle threads sleep: the runtime threads in the io_context's own wait, the
// bridge thread on a condition that a submit signals only when it sleeps.
// The bridge thread starts with the first entry and leaves at end_threads,
// after running every entry queued before.
class BridgeExecutor {
 public:
  BridgeExecutor() : runtime_("pimo-bridge-rt", static_cast<int>(bridge_runtime_threads())) {}

  asio::io_context& runtime() { return runtime_.get(); }
  ThreadedContext& runtime_context() { return runtime_; }

  void submit(BridgeEntry entry) {
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      if (!thread_.joinable()) {
        thread_ = std::thread([this, life = ++life_] {
          pthread_setname_np(pthread_self(), "pimo-bridge");
          loop(life);
        });
      }
      if (queue_.size() >= kBridgeQueueCapacity) {
        ++producers_waiting_;
        not_full_.wait(lock, [&] { return queue_.size() < kBridgeQueueCapacity; });
        --producers_waiting_;
      }
      queue_.push_back(std::move(entry));
      wake = std::exchange(consumer_waiting_, false);
    }
    if (wake) not_empty_.notify_one();
  }

  // Runs what is queued, then ends the bridge thread.
  void finish_thread() {
    std::thread leaving;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      ended_life_ = life_;
      consumer_waiting_ = false;
      leaving = std::move(thread_);
    }
    not_empty_.notify_all();
    leaving.join();
  }

 private:
  // `life` counts the bridge threads started; a thread leaves once its life
  // has ended and nothing is queued (a submit during an end starts the next
  // thread at once).
  void loop(std::uint64_t life) {
    std::deque<BridgeEntry> batch;
    for (;;) {
      bool room = false;
      {
        std::unique_lock lock(mutex_);
        while (queue_.empty()) {
          if (ended_life_ >= life) return;
          consumer_waiting_ = true;
          not_empty_.wait(lock);
        }
        batch.swap(queue_);
        room = producers_waiting_ > 0;
      }
      if (room) not_full_.notify_all();
      for (auto& entry : batch) run_entry(entry);
      batch.clear();
    }
  }

  static void run_entry(BridgeEntry& entry) {
    try {
      entry.run();
      return;
    } catch (const std::exception& e) {
      fail_entry(entry, e.what());
    } catch (...) {
      fail_entry(entry, "unknown failure on the bridge thread");
    }
  }

  static void fail_entry(BridgeEntry& entry, std::string_view what) {
    if (!entry.failed) return;
    try {
      entry.failed(what);
    } catch (...) {
      // Nothing is left to answer with.
    }
  }

  ThreadedContext runtime_;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<BridgeEntry> queue_;
  std::thread thread_;
  std::uint64_t life_ = 0;
  std::uint64_t ended_life_ = 0;
  bool consumer_waiting_ = false;
  int producers_waiting_ = 0;
};

BridgeExecutor& bridge_executor() {
  // Leaked: a handler of an earlier life may still name its runtime.
  static BridgeExecutor* e = new BridgeExecutor();
  return *e;
}

}  // namespace

asio::io_context& bridge_runtime() { return bridge_executor().runtime(); }

void bridge_submit(std::function<void()> run, std::function<void(std::string_view)> failed) {
  bridge_executor().submit(BridgeEntry{std::move(run), std::move(failed)});
}

ThreadsEnd end_threads(std::chrono::steady_clock::time_point deadline) {
  ThreadsEnd out;
  auto& bridge = bridge_executor();
  // What the bridge thread still holds is admitted (or refused) first, so
  // its completions reach a runtime that still runs.
  bridge.finish_thread();
  // The bridge runtime and the scheduler wait on the blocking pool, never
  // the other way round: they leave first, while the pool still serves them.
  ThreadedContext* awaiting[] = {&bridge.runtime_context(), &scheduler_context()};
  for (auto* c : awaiting) c->release();
  for (auto* c : awaiting) {
    if (!c->join(deadline)) out.stopped.emplace_back(c->name());
  }
  if (!blocking_pools().join(deadline)) out.stopped.emplace_back("pimo-blocking");
  return out;
}

namespace detail {

asio::awaitable<void> run_blocking(std::move_only_function<void()> body, OnCancel on_cancel) {
  auto ex = co_await asio::this_coro::executor;
  auto initiate = [ex, on_cancel](auto handler, std::move_only_function<void()> body) {
    using Handler = decltype(handler);
    // Completed once: by the body's end or, with OnCancel::Abandon, by the
    // awaiter's cancellation, whichever comes first.
    using Resume = asio::associated_executor_t<Handler, decltype(ex)>;
    // The awaiter's executor is held only until the first completion takes
    // it: an abandoned body may end after the awaiter's context is gone, and
    // an executor such as a strand must not be released after its context.
    struct Op {
      Op(Handler h, Resume r) : handler(std::move(h)), resume(std::move(r)) {}
      std::atomic<bool> completed{false};
      Handler handler;
      std::optional<Resume> resume;
    };
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto resume = asio::get_associated_executor(handler, ex);
    auto op = std::make_shared<Op>(std::move(handler), std::move(resume));
    auto complete = [op](std::exception_ptr error) {
      if (op->completed.exchange(true, std::memory_order_acq_rel)) return;
      Resume to = std::move(*op->resume);
      op->resume.reset();
      auto deliver = [op, error]() mutable {
        auto own_slot = asio::get_associated_cancellation_slot(op->handler);
        if (own_slot.is_connected()) own_slot.clear();
        std::move(op->handler)(error);
      };
      asio::post(to, std::move(deliver));
    };
    if (on_cancel == OnCancel::Abandon && slot.is_connected()) {
      auto abandon = [complete](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        complete(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
      };
      slot.assign(std::move(abandon));
    }
    auto run = [body = std::move(body), complete]() mutable {
      std::exception_ptr error;
      try {
        body();
      } catch (...) {
        error = std::current_exception();
      }
      complete(error);
    };
    asio::post(blocking_pool(), std::move(run));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(initiate, asio::use_awaitable,
                                                                                         std::move(body));
}

}  // namespace detail

std::future<void> spawn_on_scheduler(std::function<asio::awaitable<void>()> body) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  // A strand of its own: the scheduler has two threads, and the parts of one
  // body must never run at the same time (see run_plain_call of the bridge).
  asio::co_spawn(asio::make_strand(scheduler_runtime()), std::move(body), [promise](std::exception_ptr e) {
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
  auto initiate = [self](auto handler) {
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
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(initiate, asio::use_awaitable);
}

// ---- Wakes ----------------------------------------------------------------

struct WakeSignal::State {
  std::atomic<bool> pending{false};
  std::mutex mutex;
  std::shared_ptr<asio::steady_timer> timer;  // of the wait in progress

  // Ends the wait in progress, if any, so the waiter looks again.
  void interrupt() {
    std::shared_ptr<asio::steady_timer> current;
    {
      std::lock_guard lock(mutex);
      current = timer;
    }
    // The timer belongs to the waiter's executor; it is cancelled there.
    if (current) {
      auto cancel = [current] { current->cancel(); };
      asio::post(current->get_executor(), std::move(cancel));
    }
  }
};

WakeSignal::WakeSignal() : state_(std::make_shared<State>()) {}

void WakeSignal::wake() const {
  state_->pending.store(true, std::memory_order_release);
  state_->interrupt();
}

std::function<void()> WakeSignal::waker() const {
  std::weak_ptr<State> weak = state_;
  return [weak] {
    if (auto state = weak.lock()) WakeSignal(std::move(state)).wake();
  };
}

bool WakeSignal::take() const { return state_->pending.exchange(false, std::memory_order_acq_rel); }

asio::awaitable<WakeResult> wait_for_wake(const WakeSignal& signal, const CancellationToken& token,
                                          std::chrono::steady_clock::time_point deadline) {
  auto state = signal.state_;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  {
    std::lock_guard lock(state->mutex);
    state->timer = timer;
  }
  // Cancellation ends the wait without leaving a wake behind.
  std::weak_ptr<WakeSignal::State> weak = state;
  auto interrupt = [weak] {
    if (auto s = weak.lock()) s->interrupt();
  };
  const auto registration = token.on_cancel(std::move(interrupt));
  // Whatever way the wait ends (also when the task is aborted).
  struct Unhook {
    std::shared_ptr<WakeSignal::State> state;
    CancellationToken token;
    std::uint64_t registration;
    ~Unhook() {
      token.remove_callback(registration);
      std::lock_guard lock(state->mutex);
      state->timer.reset();
    }
  } unhook{state, token, registration};
  for (;;) {
    // Cancellation first: a cancelled task ends even with wakes pending.
    if (token.is_cancelled()) co_return WakeResult::Cancelled;
    if (signal.take()) co_return WakeResult::Woken;
    if (std::chrono::steady_clock::now() >= deadline) co_return WakeResult::Deadline;
    boost::system::error_code ec;
    timer->expires_at(deadline);
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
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

struct ShutdownTokenSlot {
  std::mutex mutex;
  CancellationToken token;
};
ShutdownTokenSlot& shutdown_token_slot() {
  static auto* slot = new ShutdownTokenSlot();
  return *slot;
}
}  // namespace

bool shutdown_requested() { return shutdown_flag().load(std::memory_order_acquire); }
bool request_shutdown() {
  const bool first = !shutdown_flag().exchange(true, std::memory_order_acq_rel);
  // Cancelled outside the lock: its callbacks may ask for the token.
  CancellationToken token = shutdown_token();
  token.cancel();
  return first;
}
CancellationToken shutdown_token() {
  auto& slot = shutdown_token_slot();
  std::lock_guard lock(slot.mutex);
  return slot.token;
}
void clear_shutdown() {
  {
    auto& slot = shutdown_token_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.token.is_cancelled()) slot.token = CancellationToken{};
  }
  shutdown_flag().store(false, std::memory_order_release);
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
