#include "PimoMac/support/ManualClock.h"

#include <algorithm>

namespace pimo::ui {

ManualClock::ManualClock(QDateTime wallStart) : wallStart_(wallStart.toUTC()) {}

void ManualClock::schedule(std::shared_ptr<detail::SleepOp> op) {
  if (op->wall)
    wall_.push_back(op);
  else
    monotonic_.emplace(op->due, op);
}

void ManualClock::advance(std::chrono::milliseconds by) {
  now_ += by;
  wallOffset_ += by;
  fireDue();
}

void ManualClock::suspendFor(std::chrono::milliseconds by) {
  wallOffset_ += by;
  fireDue();
}

void ManualClock::fireDue() {
  std::vector<std::shared_ptr<detail::SleepOp>> due;
  for (auto it = monotonic_.begin(); it != monotonic_.end() && it->first <= now_;) {
    if (auto op = it->second.lock()) due.push_back(std::move(op));
    it = monotonic_.erase(it);
  }
  const QDateTime wallTime = wallNow();
  std::vector<std::shared_ptr<detail::SleepOp>> wallDue;
  std::erase_if(wall_, [&](const std::weak_ptr<detail::SleepOp>& weak) {
    auto op = weak.lock();
    if (!op || op->done.load()) return true;
    if (op->wallDue > wallTime) return false;
    wallDue.push_back(std::move(op));
    return true;
  });
  std::stable_sort(wallDue.begin(), wallDue.end(),
                   [](const auto& a, const auto& b) { return a->wallDue < b->wallDue; });
  for (auto& op : due) op->finish(true);
  for (auto& op : wallDue) op->finish(true);
}

std::size_t ManualClock::pendingSleeps() const {
  std::size_t count = 0;
  for (const auto& [due, weak] : monotonic_)
    if (auto op = weak.lock(); op && !op->done.load()) ++count;
  for (const auto& weak : wall_)
    if (auto op = weak.lock(); op && !op->done.load()) ++count;
  return count;
}

}  // namespace pimo::ui
