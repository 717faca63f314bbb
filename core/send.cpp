#include "core/send.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pimo::send {

// ---- Wake signal ------------------------------------------------------------------

struct WakeSignal::Waiter {
  std::mutex mutex;
  bool fired = false;
  bool notified = false;
  std::function<void()> resume;  // posts the waiting coroutine's continuation
  std::uint64_t registration = 0;

  // The first call resumes the waiter; later ones do nothing.
  void fire(bool by_notify) {
    std::function<void()> r;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      notified = by_notify;
      r = std::move(resume);
    }
    if (r) r();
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
  if (token.is_cancelled()) co_return false;
  auto waiter = std::make_shared<Waiter>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, waiter, token](auto handler) {
        using Handler = decltype(handler);
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [held, work] {
          asio::post(work, [h = std::move(**held)]() mutable { std::move(h)(); });
        };
        {
          std::lock_guard lock(mutex_);
          if (permit_) {
            permit_ = false;
            waiter->fired = waiter->notified = true;
            resume();
            return;
          }
          waiter->resume = resume;
          waiters_.push_back(waiter);
        }
        std::weak_ptr<Waiter> weak = waiter;
        if (slot.is_connected()) {
          slot.assign([weak](asio::cancellation_type) {
            if (auto w = weak.lock()) w->fire(false);
          });
        }
        const auto id = token.on_cancel([weak] {
          if (auto w = weak.lock()) w->fire(false);
        });
        std::lock_guard lock(waiter->mutex);
        waiter->registration = id;
      },
      asio::use_awaitable);
  {
    std::lock_guard lock(mutex_);
    waiters_.remove(waiter);
  }
  std::uint64_t registration;
  {
    std::lock_guard lock(waiter->mutex);
    registration = waiter->registration;
  }
  token.remove_callback(registration);
  if (token.is_cancelled()) co_return false;
  co_return waiter->was_notified();
}

WakeSignal& scheduled_send_wake() {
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
