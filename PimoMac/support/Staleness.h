// The two staleness rules of the models.
//
// RequestTag: a counter that a reply must still match when it arrives.
//   const auto tag = listTag_.next();
//   auto page = co_await client.listThreads(request);
//   if (!listTag_.isCurrent(tag)) co_return;   // a newer request was made
//
// TaskSlot: at most one task of a kind; starting the next cancels the last
// (cancel, then replace).
//   searchSlot_.start([&] { return runSearch(query); });
//   searchSlot_.cancel();                      // e.g. when the query is cleared
//   searchSlot_.release();                     // lets go without cancelling
// Both live on the owner's thread.
#pragma once

#include <cstdint>
#include <utility>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class RequestTag {
 public:
  using Value = std::uint64_t;
  // A new tag; every earlier one stops being current.
  Value next() noexcept { return ++current_; }
  bool isCurrent(Value tag) const noexcept { return tag == current_; }
  // Makes every tag handed out so far stale, without a new request.
  void invalidate() noexcept { ++current_; }
  Value current() const noexcept { return current_; }

 private:
  Value current_ = 0;
};

class TaskSlot {
 public:
  TaskSlot() = default;
  TaskSlot(const TaskSlot&) = delete;
  TaskSlot& operator=(const TaskSlot&) = delete;
  // A slot cancels its task when it goes (with its owner).
  ~TaskSlot() { cancel(); }

  // Cancels the current task, then starts the next with start() and keeps it.
  template <typename Start>
  auto start(Start&& start) {
    cancel();
    auto task = std::forward<Start>(start)();
    current_ = task.handle();
    return task;
  }
  // Keeps a task that is already running, cancelling the one before.
  void replace(TaskHandle next) {
    cancel();
    current_ = std::move(next);
  }
  void cancel() {
    if (current_) current_.cancel();
    current_ = TaskHandle();
  }
  // Lets go of the task without cancelling it (it runs on, unheld): a task
  // that takes itself out before work that may start its own successor.
  TaskHandle release() { return std::exchange(current_, TaskHandle()); }
  bool isRunning() const { return current_ && !current_.isFinished(); }
  const TaskHandle& handle() const { return current_; }

 private:
  TaskHandle current_;
};

}  // namespace pimo::ui
