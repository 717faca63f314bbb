// Runs a list of child tasks, at most maxConcurrent at a time, and gives
// their values in the order they complete.
//
//   std::vector<std::function<Task<Preview>(CancellationToken)>> loads = ...;
//   auto done = co_await gatherInCompletionOrder(this, std::move(loads), 3);
//   for (auto& [index, preview] : done) ...
//
// Each child is started by its factory with a token linked to the gather's
// own task: cancelling the caller cancels the running children, and no
// further child starts; the gather then waits for the running ones to end
// and gives what completed. When a child throws, the others are cancelled
// the same way and the first exception is rethrown once all have ended.
#pragma once

#include <QtCore/QObject>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

template <typename T>
struct Completed {
  std::size_t index = 0;
  T value;
};

namespace detail {

template <typename T>
struct GatherShared {
  std::vector<Completed<T>> results;
  std::exception_ptr firstError;
  std::size_t running = 0;
  Completion<void> changed;  // replaced after every wake-up
};

template <typename T>
Task<void> gatherChild(QObject* context, Task<T> child, std::size_t index, std::shared_ptr<GatherShared<T>> shared,
                       CancellationSource* siblings) {
  try {
    T value = co_await std::move(child);
    shared->results.push_back(Completed<T>{index, std::move(value)});
  } catch (...) {
    if (!shared->firstError) shared->firstError = std::current_exception();
    siblings->cancel();
  }
  --shared->running;
  shared->changed.complete();
}

}  // namespace detail

template <typename T>
Task<std::vector<Completed<T>>> gatherInCompletionOrder(QObject* context,
                                                       std::vector<std::function<Task<T>(CancellationToken)>> factories,
                                                       std::size_t maxConcurrent) {
  static_assert(!std::is_void_v<T>, "gather children that return a value");
  if (maxConcurrent == 0) maxConcurrent = 1;
  CancellationToken token = co_await currentTaskToken();
  CancellationSource children = CancellationSource::linkedTo(token);
  auto shared = std::make_shared<detail::GatherShared<T>>();
  std::size_t next = 0;
  while (true) {
    while (shared->running < maxConcurrent && next < factories.size() && !children.isCancelled()) {
      std::size_t index = next++;
      ++shared->running;
      detail::gatherChild<T>(context, factories[index](children.token()), index, shared, &children);
    }
    if (shared->running == 0) break;
    Completion<void> wake = shared->changed;
    co_await wake.wait();
    shared->changed = Completion<void>();
  }
  if (shared->firstError) std::rethrow_exception(shared->firstError);
  co_return std::move(shared->results);
}

}  // namespace pimo::ui
