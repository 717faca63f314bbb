// Polls a condition until it holds or a time limit passes.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace pimo::test {

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// Until the flag is set.
inline bool eventually(const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return eventually([&] { return flag.load(); }, limit);
}

}  // namespace pimo::test
