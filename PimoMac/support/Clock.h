// The application's one clock. Models take a Clock& and never read the time
// or start a timer any other way, so tests drive them with a ManualClock.
//
//   if (!co_await clock.sleepFor(300ms, token)) co_return;   // false: cancelled
//   co_await clock.sleepUntilWall(snoozeEnd, token);
//
// sleepFor measures monotonic time and ends at once, with false, when the
// token is cancelled (also when it already is). sleepUntilWall waits for a
// wall-clock moment and counts time the computer spent suspended: the
// program's QtClock re-arms such sleeps when logind reports the wake-up
// (PrepareForSleep(false)), and re-checks the wall clock whenever one fires.
// Both are awaited inside a Task and resume on its context thread.
//
// QtClock (QTimer, monotonic) is the program's; ManualClock (ManualClock.h)
// the tests'.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Task.h"

class QDBusMessage;

namespace pimo::ui {

class Clock;

namespace detail {
// One pending sleep, shared by its awaiter and the clock.
struct SleepOp {
  Resumer resumer;
  bool wall = false;
  std::chrono::milliseconds due{};  // monotonic deadline (Clock::now)
  QDateTime wallDue;                // wall deadline (UTC)
  std::uint64_t armed = 0;          // the clock's latest arming (its thread only)
  std::atomic<bool> done{false};
  bool elapsed = false;
  // Ends the sleep once: elapsed (the time came) or not (cancelled).
  void finish(bool elapsedNow) {
    if (done.exchange(true)) return;
    elapsed = elapsedNow;
    resumer.resume();
  }
};
}  // namespace detail

class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, std::chrono::milliseconds duration, CancellationToken token);
  SleepAwaiter(Clock& clock, QDateTime wallDeadline, CancellationToken token);
  SleepAwaiter(SleepAwaiter&&) noexcept = default;
  ~SleepAwaiter();

  bool await_ready() const noexcept { return immediate_; }
  void await_suspend(Resumer resumer);
  // True when the time came, false when the sleep was cancelled.
  bool await_resume() noexcept;

 private:
  Clock* clock_;
  bool wall_;
  std::chrono::milliseconds duration_{};
  QDateTime wallDeadline_;
  CancellationToken token_;
  CancellationRegistration cancelWatch_;
  std::shared_ptr<detail::SleepOp> op_;
  bool immediate_ = false;
  bool immediateResult_ = true;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since the clock began.
  virtual std::chrono::milliseconds now() const = 0;
  // The wall clock (UTC).
  virtual QDateTime wallNow() const = 0;

  [[nodiscard]] SleepAwaiter sleepFor(std::chrono::milliseconds duration, CancellationToken token = {}) {
    return SleepAwaiter(*this, duration, std::move(token));
  }
  [[nodiscard]] SleepAwaiter sleepUntilWall(QDateTime deadline, CancellationToken token = {}) {
    return SleepAwaiter(*this, std::move(deadline), std::move(token));
  }

 protected:
  friend class SleepAwaiter;
  // Arms one sleep; the clock calls op->finish(true) when it is due.
  virtual void schedule(std::shared_ptr<detail::SleepOp> op) = 0;
};

class QtClock : public QObject, public Clock {
  Q_OBJECT
 public:
  explicit QtClock(QObject* parent = nullptr);
  std::chrono::milliseconds now() const override;
  QDateTime wallNow() const override;

  // Re-arms wall sleeps after logind reports a wake-up (system bus). Never
  // waits on the GUI thread: the system bus is reached from a pool thread,
  // the signal is matched without a service name (which Qt would resolve
  // with a blocking call) and logind's bus name is asked asynchronously;
  // only its PrepareForSleep counts.
  void followSystemSleep();
  // The computer woke up: wall sleeps are re-armed from the wall clock.
  Q_SLOT void systemResumed();
  // After each wake-up report.
  Q_SIGNAL void resumedFromSleep();

 protected:
  void schedule(std::shared_ptr<detail::SleepOp> op) override;

 private:
  Q_SLOT void onPrepareForSleep(const QDBusMessage& message);
  Task<void> subscribeToSystemSleep();
  void armWall(const std::shared_ptr<detail::SleepOp>& op);
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<std::weak_ptr<detail::SleepOp>> wallSleeps_;
  QString loginOwner_;  // logind's unique bus name, once known
  bool followingSleep_ = false;
};

}  // namespace pimo::ui
