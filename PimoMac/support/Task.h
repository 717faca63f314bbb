// Coroutine tasks of the application: the one way the GUI thread waits.
//
// A Task<T> is a C++20 coroutine that starts at once (eagerly) and whose
// every resumption happens on the thread of its context object, by a queued
// invocation on that object: a model's task resumes on the GUI thread in a
// later turn of the event loop, never inside the code that completed what it
// waited for. The context is the first argument of the coroutine that is a
// QObject (a pointer, a reference, or the object of a member coroutine);
// without one it is the application object.
//
// A coroutine that takes a ui::Unbound argument has no context: it starts
// on the calling thread and resumes at once on whatever thread ends its
// wait. Only for glue between steps that run elsewhere (the command
// client's call), whose own segments are short and touch no thread's
// objects; whoever awaits such a task still resumes on its own context.
//
//   Task<int> MailboxModel::reload(CancellationToken token) {   // context: *this
//     QPointer<MailboxModel> self(this);
//     if (!co_await clock_.sleepFor(300ms, token)) co_return 0;  // cancelled
//     auto page = co_await offload(WorkPool::coding, decodePage);
//     if (!self) co_return 0;   // "holds the model weakly": check after every co_await
//     ...
//     co_return count;
//   }
//
// Rules:
// - A task whose context object is destroyed never resumes: its frame is
//   destroyed (locals' destructors run, but must not touch the context),
//   and whoever awaits it gets TaskAbandoned.
// - Every task has its own cancellation (TaskHandle::cancel(), any thread);
//   inside, `co_await currentTaskToken()` gives its token. Cancellation is
//   cooperative: only waits that take a token end early.
// - `co_await child` (another Task) links the child to the caller's
//   cancellation and gives the child's value, or rethrows its exception.
// - Only the kit's waits can be awaited (Task, Clock::sleepFor, offload,
//   Completion::wait, nextTurn, currentTaskToken); each follows the KitAwaiter form
//   below, so that resumption always goes through the context.
// - Dropping a Task object detaches it: the coroutine runs on. An exception
//   that nobody takes from a detached task is logged when the task is gone.
// - Never write a capturing lambda as a temporary inside a co_await
//   expression (g++ 12 destroys its captures twice): name it first.
//
// Completion<T> turns a callback from any thread into an awaitable value:
//   Completion<Reply> done;
//   transport.send(request, [done](Reply r) { done.complete(std::move(r)); });
//   Reply r = co_await done.wait();
// A plain thread of our own (never the GUI thread, never a pool's) may block
// on it instead: `Reply r = done.blockingWait();`.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <concepts>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "PimoMac/support/Cancellation.h"

namespace pimo::ui {

// The marker argument of a coroutine without a context (see above).
struct Unbound {};

// What awaiting a task whose context object was destroyed throws.
class TaskAbandoned : public std::exception {
 public:
  const char* what() const noexcept override;
};

namespace detail {

// The shared part of one task: its frame, context and cancellation. Held by
// the coroutine, its handles and every pending resumption.
struct TaskCore {
  std::mutex mutex;
  std::coroutine_handle<> frame;  // null once the frame is gone
  QObject* context = nullptr;     // valid while !contextGone
  bool contextGone = false;
  bool suspended = false;
  bool resumePosted = false;
  std::uint64_t suspension = 0;  // counts suspensions; a resumption names one
  QMetaObject::Connection contextWatch;
  CancellationSource cancellation;

  // Result side, under mutex.
  bool finished = false;
  bool abandoned = false;
  std::exception_ptr error;
  bool errorTaken = false;
  // Run once when the frame is gone (TaskHandle::finished()).
  std::vector<std::function<void()>> finishWaiters;

  virtual ~TaskCore();
};

void resumeSuspension(const std::shared_ptr<TaskCore>& core, std::uint64_t suspension);
void watchContext(const std::shared_ptr<TaskCore>& core);
// A task that nobody awaits may be polled by a loop on the application's
// thread waiting for more events (isFinished() in a headless tool): a task
// ending on another thread wakes that loop, which would otherwise sleep on.
void wakeApplicationThread();
QObject* defaultContext();

}  // namespace detail

// Resumes one suspension of a task, from any thread, at most once: posts the
// resumption to the task's context. Handed to a KitAwaiter's await_suspend.
class Resumer {
 public:
  Resumer() = default;
  void resume() const {
    if (core_) detail::resumeSuspension(core_, suspension_);
  }

 private:
  friend struct ResumerAccess;
  Resumer(std::shared_ptr<detail::TaskCore> core, std::uint64_t suspension)
      : core_(std::move(core)), suspension_(suspension) {}
  std::shared_ptr<detail::TaskCore> core_;
  std::uint64_t suspension_ = 0;
};

struct ResumerAccess {
  static Resumer make(std::shared_ptr<detail::TaskCore> core, std::uint64_t suspension) {
    return Resumer(std::move(core), suspension);
  }
};

// The form of every awaitable of the kit.
template <typename A>
concept KitAwaiter = requires(A a, Resumer r) {
  { a.await_ready() } -> std::convertible_to<bool>;
  { a.await_suspend(r) } -> std::same_as<void>;
  a.await_resume();
};

class TaskFinishAwaiter;

// Cancels, and asks about, one task; copyable, usable from any thread.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  void cancel() const {
    if (core_) core_->cancellation.cancel();
  }
  bool isCancelled() const { return core_ && core_->cancellation.isCancelled(); }
  bool isFinished() const;
  CancellationToken token() const { return core_ ? core_->cancellation.token() : CancellationToken(); }
  explicit operator bool() const { return core_ != nullptr; }
  // The same task (or both none): handles compare by identity.
  bool operator==(const TaskHandle& other) const { return core_ == other.core_; }
  // Awaitable: the task has ended (see TaskFinishAwaiter).
  TaskFinishAwaiter finished() const;
  // Runs fn once the task has ended: on the thread that ended it, or at once
  // (on this thread) when it already has; never for an empty handle. A task
  // with such a callback counts as awaited: its end does not wake the
  // application's thread for a loop that polls it.
  void whenFinished(std::function<void()> fn) const;

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

// `co_await handle.finished();` waits, in another task, until the task of a
// handle has ended (at once for an empty handle or a finished task). The
// wait is not cancelled with the waiting task.
class TaskFinishAwaiter {
 public:
  explicit TaskFinishAwaiter(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  bool await_ready() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->finished;
  }
  void await_suspend(Resumer resumer) {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->finished) {
        core_->finishWaiters.push_back([resumer] { resumer.resume(); });
        return;
      }
    }
    resumer.resume();
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

inline TaskFinishAwaiter TaskHandle::finished() const { return TaskFinishAwaiter(core_); }

inline void TaskHandle::whenFinished(std::function<void()> fn) const {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->finished) {
      core_->finishWaiters.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// `co_await nextTurn();` lets the event loop run once: the task resumes in
// a later turn, as a task that was posted to its context does.
struct NextTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Resumer resumer) const { resumer.resume(); }
  void await_resume() const noexcept {}
};
inline NextTurn nextTurn() { return {}; }

struct CurrentTaskToken {};
// `CancellationToken token = co_await currentTaskToken();`
inline CurrentTaskToken currentTaskToken() { return {}; }

template <typename T>
class TaskPromise;
template <typename T>
class TaskPromiseBase;

namespace detail {
template <typename T>
struct TaskState : TaskCore {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  Resumer continuation;
  bool hasContinuation = false;
};
}  // namespace detail

template <typename T = void>
class Task {
 public:
  using promise_type = TaskPromise<T>;

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  TaskHandle handle() const { return TaskHandle(state_); }
  void cancel() const { state_->cancellation.cancel(); }
  bool isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  // The value of a finished task (rethrows its exception, or TaskAbandoned);
  // for code outside coroutines, such as tests. Takes it: call once.
  T takeResult() {
    std::unique_lock lock(state_->mutex);
    if (state_->error) {
      state_->errorTaken = true;
      std::rethrow_exception(state_->error);
    }
    if (state_->abandoned || !state_->value) throw TaskAbandoned();
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  friend class TaskPromiseBase<T>;
  template <typename>
  friend class TaskAwaiter;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

// co_await of a Task inside another task.
template <typename T>
class TaskAwaiter {
 public:
  TaskAwaiter(Task<T>&& task, const CancellationToken& parent) : state_(std::move(task.state_)) {
    auto child = state_;
    link_ = parent.onCancel([child] { child->cancellation.cancel(); });
  }
  bool await_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  void await_suspend(Resumer resumer) {
    std::unique_lock lock(state_->mutex);
    if (state_->finished) {
      lock.unlock();
      resumer.resume();
      return;
    }
    state_->continuation = resumer;
    state_->hasContinuation = true;
  }
  T await_resume() {
    link_.reset();
    return Task<T>(state_).takeResult();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
  CancellationRegistration link_;
};

// Wraps a kit awaiter so that the task suspends and resumes through its core.
template <KitAwaiter Inner>
class ResumeThroughContext {
 public:
  ResumeThroughContext(Inner inner, std::shared_ptr<detail::TaskCore> core)
      : inner_(std::move(inner)), core_(std::move(core)) {}
  bool await_ready() { return inner_.await_ready(); }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> frame) {
    std::uint64_t suspension;
    {
      std::unique_lock lock(core_->mutex);
      if (core_->contextGone) {
        // The context went away while this segment ran: end the task here.
        lock.unlock();
        frame.destroy();
        return true;
      }
      suspension = ++core_->suspension;
      core_->suspended = true;
      core_->resumePosted = false;
    }
    inner_.await_suspend(ResumerAccess::make(core_, suspension));
    return true;
  }
  decltype(auto) await_resume() { return inner_.await_resume(); }

 private:
  Inner inner_;
  std::shared_ptr<detail::TaskCore> core_;
};

namespace detail {

template <typename A>
QObject* contextOf(A& arg) {
  using U = std::remove_cvref_t<A>;
  if constexpr (std::is_pointer_v<U> && std::is_base_of_v<QObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
    return const_cast<QObject*>(static_cast<const QObject*>(arg));
  } else if constexpr (std::is_base_of_v<QObject, U>) {
    return const_cast<QObject*>(static_cast<const QObject*>(&arg));
  } else {
    return nullptr;
  }
}

template <typename... Args>
QObject* findContext(Args&... args) {
  if constexpr ((std::is_same_v<std::remove_cvref_t<Args>, Unbound> || ...)) return nullptr;
  QObject* found = nullptr;
  ((found = found ? found : contextOf(args)), ...);
  return found ? found : defaultContext();
}

void logUntakenError(const std::exception_ptr& error);

}  // namespace detail

template <typename T>
class TaskPromiseBase {
 public:
  template <typename... Args>
  explicit TaskPromiseBase(Args&... args) : state_(std::make_shared<detail::TaskState<T>>()) {
    state_->context = detail::findContext(args...);
  }
  TaskPromiseBase(const TaskPromiseBase&) = delete;

  // Eager start: runs at once on the context's thread (on any thread
  // without a context); from another thread the first segment is posted
  // there.
  struct InitialAwaiter {
    std::shared_ptr<detail::TaskCore> core;
    bool await_ready() const noexcept {
      return !core->context || core->context->thread() == QThread::currentThread();
    }
    void await_suspend(std::coroutine_handle<>) noexcept {
      std::uint64_t suspension;
      {
        std::lock_guard lock(core->mutex);
        suspension = ++core->suspension;
        core->suspended = true;
      }
      detail::resumeSuspension(core, suspension);
    }
    void await_resume() const noexcept {}
  };
  InitialAwaiter initial_suspend() noexcept { return {state_}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept {
    std::lock_guard lock(state_->mutex);
    state_->error = std::current_exception();
  }

  template <typename A>
    requires KitAwaiter<std::remove_cvref_t<A>>
  auto await_transform(A&& awaiter) {
    return ResumeThroughContext<std::remove_cvref_t<A>>(std::forward<A>(awaiter), state_);
  }
  template <typename U>
  auto await_transform(Task<U>&& task) {
    return ResumeThroughContext<TaskAwaiter<U>>(TaskAwaiter<U>(std::move(task), state_->cancellation.token()),
                                                state_);
  }
  template <typename U>
  void await_transform(Task<U>& task) = delete;  // co_await std::move(task)
  auto await_transform(CurrentTaskToken) {
    struct Ready {
      CancellationToken token;
      bool await_ready() const noexcept { return true; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      CancellationToken await_resume() const noexcept { return token; }
    };
    return Ready{state_->cancellation.token()};
  }

  ~TaskPromiseBase() {
    Resumer continuation;
    bool resume = false;
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      waiters.swap(state_->finishWaiters);
      state_->frame = {};
      QObject::disconnect(state_->contextWatch);
      if (!state_->error && !state_->value) state_->abandoned = true;
      state_->finished = true;
      if (state_->hasContinuation) {
        continuation = state_->continuation;
        state_->hasContinuation = false;
        resume = true;
      }
    }
    if (resume)
      continuation.resume();
    else if (waiters.empty())
      detail::wakeApplicationThread();
    for (auto& waiter : waiters) waiter();
  }

 protected:
  Task<T> makeTask(std::coroutine_handle<> frame) {
    state_->frame = frame;
    detail::watchContext(state_);
    return Task<T>(state_);
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <typename T>
class TaskPromise : public TaskPromiseBase<T> {
 public:
  using TaskPromiseBase<T>::TaskPromiseBase;
  Task<T> get_return_object() {
    return this->makeTask(std::coroutine_handle<TaskPromise>::from_promise(*this));
  }
  template <typename V>
    requires std::convertible_to<V&&, T>
  void return_value(V&& value) {
    std::lock_guard lock(this->state_->mutex);
    this->state_->value.emplace(std::forward<V>(value));
  }
};

template <>
class TaskPromise<void> : public TaskPromiseBase<void> {
 public:
  using TaskPromiseBase<void>::TaskPromiseBase;
  Task<void> get_return_object() {
    return this->makeTask(std::coroutine_handle<TaskPromise>::from_promise(*this));
  }
  void return_void() {
    std::lock_guard lock(this->state_->mutex);
    this->state_->value.emplace(true);
  }
};

// A value delivered once, from any thread, to one awaiting task.
template <typename T>
class Completion {
  struct State {
    std::mutex mutex;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    Resumer waiter;
    bool waiting = false;
    bool done = false;
    std::condition_variable settled;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  // The first of complete/fail wins; returns whether this call did.
  template <typename... V>
  bool complete(V&&... value) const {
    return settle([&](State& s) {
      if constexpr (std::is_void_v<T>)
        s.value.emplace(true);
      else
        s.value.emplace(std::forward<V>(value)...);
    });
  }
  bool fail(std::exception_ptr error) const {
    return settle([&](State& s) { s.error = std::move(error); });
  }
  bool isDone() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() const {
      std::lock_guard lock(state_->mutex);
      return state_->done;
    }
    void await_suspend(Resumer resumer) {
      std::unique_lock lock(state_->mutex);
      if (state_->done) {
        lock.unlock();
        resumer.resume();
        return;
      }
      state_->waiter = resumer;
      state_->waiting = true;
    }
    T await_resume() {
      std::lock_guard lock(state_->mutex);
      if (state_->error) std::rethrow_exception(state_->error);
      if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

   private:
    std::shared_ptr<State> state_;
  };
  Awaiter wait() const { return Awaiter(state_); }

  // Blocks the calling thread until the value comes; takes it (call once).
  T blockingWait() const {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [&] { return state_->done; });
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  template <typename F>
  bool settle(F&& set) const {
    Resumer waiter;
    bool resume = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->done) return false;
      set(*state_);
      state_->done = true;
      state_->settled.notify_all();
      if (state_->waiting) {
        waiter = state_->waiter;
        state_->waiting = false;
        resume = true;
      }
    }
    if (resume) waiter.resume();
    return true;
  }
  std::shared_ptr<State> state_;
};

}  // namespace pimo::ui
