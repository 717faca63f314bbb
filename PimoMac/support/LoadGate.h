// A library load that runs on a pool thread, and the program's end waiting
// for it: a library's initialisers must not be running on one thread while
// the process's own destructors and exit handlers run on another.
//
//   LoadGate gate;
//   (pool thread)  gate.run([] { dlopen(...); });  // does nothing once closed
//   (main, after the event loop)  gate.close();    // waits for a load under way
#pragma once

#include <mutex>
#include <utility>

namespace pimo::ui {

class LoadGate {
 public:
  // Runs `load` unless the gate is closed; whether it ran.
  template <typename F>
  bool run(F&& load) {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::forward<F>(load)();
    return true;
  }
  // Waits for a load under way to end; later ones do nothing.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace pimo::ui
