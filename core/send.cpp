/*
 * Holds one background worker in a process-wide slot and wakes it through a shared signal.
 * ensure_scheduled_send_worker starts the installed loop when the slot has no unfinished task,
 * then calls notify_one. stop_scheduled_send_worker empties the slot, cancels the token and then
 * wakes the sleepers. A loop has to be installed before ensure_scheduled_send_worker is called,
 * which otherwise returns without a worker or a wake.
 */
#include "core/send.h"

#include <chrono>

namespace pimo::send {

// ---- Wake signal ------------------------------------------------------------------

struct WakeSignal::Waiter {
  // Guards fired and notified, which are set together: a notifier, a cancellation callback and the
  // waiting coroutine can all reach them.
  std::mutex mutex;
  bool fired = false;
  bool notified = false;
  runtime::WakeSignal wake;  // ends the waiting coroutine's wait

  // The first call ends the wait; later ones do nothing.
  void fire(bool by_notify) {
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      notified = by_notify;
    }
    // Given after the mutex is released, so a coroutine resumed at once can lock it in
    // was_notified.
    wake.wake();
  }
  bool was_fired() {
    std::lock_guard lock(mutex);
    return fired;
  }
  bool was_notified() {
    std::lock_guard lock(mutex);
    return notified;
  }
};

void WakeSignal::notify_one() {
  std::shared_ptr<Waiter> chosen;
  {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty() && !chosen) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      if (!w->was_fired()) chosen = std::move(w);  // skip waiters that a cancellation already ended
    }
    if (!chosen) permit_ = true;
  }
  if (chosen) chosen->fire(true);
}

void WakeSignal::notify_waiters() {
  std::list<std::shared_ptr<Waiter>> all;
  {
    std::lock_guard lock(mutex_);
    // The list is taken under the lock and fired after it, so a waiter that joins meanwhile is not
    // ended by this call and Unhook can lock mutex_ freely.
    all.swap(waiters_);
  }
  for (auto& w : all) w->fire(true);
}

bool WakeSignal::has_permit() const {
  std::lock_guard lock(mutex_);
  return permit_;
}

void WakeSignal::clear_permit() {
  std::lock_guard lock(mutex_);
  permit_ = false;
}

std::size_t WakeSignal::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

asio::awaitable<bool> WakeSignal::wait(runtime::CancellationToken token) {
  const auto ended = co_await wait_until(std::move(token), std::chrono::steady_clock::time_point::max());
  co_return ended == runtime::WakeResult::Woken;
}

asio::awaitable<runtime::WakeResult> WakeSignal::wait_until(runtime::CancellationToken token,
                                                            std::chrono::steady_clock::time_point deadline) {
  using runtime::WakeResult;
  if (token.is_cancelled()) co_return WakeResult::Cancelled;
  auto waiter = std::make_shared<Waiter>();
  {
    // The permit test and the enqueueing share one lock; with two, a notify_one between them would
    // leave a permit while this waiter sleeps.
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return WakeResult::Woken;
    }
    waiters_.push_back(waiter);
  }
  std::weak_ptr<Waiter> weak = waiter;
  const auto registration = token.on_cancel([weak] {
    if (auto w = weak.lock()) w->fire(false);
  });
  // Runs on each exit once the waiter is queued, also when the suspended coroutine is destroyed.
  // Removing a waiter that notify_one has already popped changes nothing.
  struct Unhook {
    WakeSignal* signal;
    std::shared_ptr<Waiter> waiter;
    runtime::CancellationToken token;
    std::uint64_t registration;
    ~Unhook() {
      token.remove_callback(registration);
      std::lock_guard lock(signal->mutex_);
      signal->waiters_.remove(waiter);
    }
  } unhook{this, waiter, token, registration};
  for (;;) {
    // A wake does not say who gave it, so each round asks the token first and then was_notified.
    if (token.is_cancelled()) co_return WakeResult::Cancelled;
    if (waiter->was_notified()) co_return WakeResult::Woken;
    const auto ended = co_await runtime::wait_for_wake(waiter->wake, token, deadline);
    if (ended == WakeResult::Deadline) {
      // A wake handed to this waiter just as its time ran out is not lost.
      if (token.is_cancelled()) co_return WakeResult::Cancelled;
      co_return waiter->was_notified() ? WakeResult::Woken : WakeResult::Deadline;
    }
  }
}

WakeSignal& scheduled_send_wake() {
  // Never destroyed, so the signal stays usable while other statics are torn down at exit.
  static WakeSignal* signal = new WakeSignal();
  return *signal;
}

// ---- Worker slot ------------------------------------------------------------------

namespace {

struct Worker {
  runtime::CancellationToken token;
  runtime::TaskHandle task;
};

struct Slot {
  std::mutex mutex;
  std::optional<Worker> worker;
  ScheduledSendLoop loop;
};

Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

}  // namespace

void set_scheduled_send_loop(ScheduledSendLoop loop) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.loop = std::move(loop);
}

void ensure_scheduled_send_worker() {
  if (runtime::shutdown_requested()) return;
  auto& s = slot();
  // Held from the check to the store, so two callers at once cannot both start a worker.
  std::lock_guard lock(s.mutex);
  if (!s.loop) return;
  if (!s.worker || s.worker->task.is_finished()) {
    // A finished worker's pair is dropped without cancelling it.
    runtime::CancellationToken token;
    auto task = runtime::spawn_task([loop = s.loop, token] { return loop(token); });
    s.worker = Worker{token, task};
  }
  // Every call wakes the worker, so a newly queued item is seen at once.
  scheduled_send_wake().notify_one();
}

std::optional<runtime::TaskHandle> stop_scheduled_send_worker() {
  std::optional<Worker> taken;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    taken = std::exchange(s.worker, std::nullopt);
  }
  if (!taken) return std::nullopt;
  // Cancelled before the wake: a woken waiter looks at the token first and returns Cancelled,
  // while the other order could let it return Woken.
  taken->token.cancel();
  scheduled_send_wake().notify_waiters();
  return taken->task;
}

bool scheduled_send_worker_running() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.worker && !s.worker->task.is_finished();
}

void reset_for_tests() {
  (void)stop_scheduled_send_worker();
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.loop = nullptr;
  }
  scheduled_send_wake().clear_permit();
}

}  // namespace pimo::send
