// Work moved off the GUI thread onto one of two named pools:
//
//   WorkPool::coding    JSON encoding and decoding of commands and events
//   WorkPool::fileOps   the bridge's blocking file operations
//   WorkPool::lookups   bounded name lookups (MX queries of account setup)
//
//   auto decode = [text] { return decodeThreadPage(text); };
//   ThreadPage page = co_await offload(WorkPool::coding, decode);
//
// The function runs to its end whatever happens to the caller: an offloaded
// step is never cancelled with the calling task (cancel before or after it).
// Its value, or its exception, comes back on the caller's context thread.
// Name the lambda before the co_await (see Task.h).
#pragma once

#include <QtCore/QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

enum class WorkPool { coding, fileOps, lookups };

// The pool itself ("coding", "file-ops", "lookups"), made on first use, process-wide.
QThreadPool& workPool(WorkPool pool);

template <typename R>
class OffloadAwaiter {
  struct State {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };

 public:
  OffloadAwaiter(WorkPool pool, std::function<R()> fn) : pool_(pool), fn_(std::move(fn)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(Resumer resumer) {
    auto state = state_;
    auto fn = std::make_shared<std::function<R()>>(std::move(fn_));
    workPool(pool_).start([state, fn, resumer] {
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          state->value.emplace(true);
        } else {
          state->value.emplace((*fn)());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      resumer.resume();
    });
  }
  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  WorkPool pool_;
  std::function<R()> fn_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename F>
OffloadAwaiter<std::invoke_result_t<F&>> offload(WorkPool pool, F fn) {
  return OffloadAwaiter<std::invoke_result_t<F&>>(pool, std::function<std::invoke_result_t<F&>()>(std::move(fn)));
}

// A task whose whole work is one offloaded function: what an operation that
// only waits for the pool returns.
//
//   Task<Report> Exporter::run(QString path) { return offloadedTask<Report>(WorkPool::fileOps, [path] { ... }); }
template <typename R>
Task<R> offloadedTask(WorkPool pool, std::function<R()> fn) {
  if constexpr (std::is_void_v<R>) {
    co_await offload(pool, std::move(fn));
  } else {
    co_return co_await offload(pool, std::move(fn));
  }
}

}  // namespace pimo::ui
