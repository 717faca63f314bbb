// A clock that moves only when a test moves it.
//
//   ManualClock clock;                 // monotonic 0, wall 2026-01-05T09:00:00Z
//   model.start();                     // sleeps 300 ms on the clock
//   clock.advance(299ms); drainEvents();   // nothing due yet
//   clock.advance(1ms);   drainEvents();   // the sleeper resumes
//
// advance() finishes exactly the sleeps that are due at the new time, in
// order of their deadlines (equal deadlines in the order they began); their
// tasks resume in later event-loop turns (pimo::test::drainEvents()).
// suspendFor() moves only the wall clock, as a computer that slept does, and
// then wakes the wall sleeps that became due.
#pragma once

#include <QtCore/QDateTime>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "PimoMac/support/Clock.h"

namespace pimo::ui {

class ManualClock : public Clock {
 public:
  explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
  std::chrono::milliseconds now() const override { return now_; }
  QDateTime wallNow() const override { return wallStart_.addMSecs(wallOffset_.count()); }

  void advance(std::chrono::milliseconds by);
  void suspendFor(std::chrono::milliseconds by);
  // Sleeps not yet finished (cancelled ones count until the clock looks).
  std::size_t pendingSleeps() const;

 protected:
  void schedule(std::shared_ptr<detail::SleepOp> op) override;

 private:
  void fireDue();
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds wallOffset_{0};
  QDateTime wallStart_;
  std::multimap<std::chrono::milliseconds, std::weak_ptr<detail::SleepOp>> monotonic_;
  std::vector<std::weak_ptr<detail::SleepOp>> wall_;
};

}  // namespace pimo::ui
