/*
 * Spawns several detached coroutines that contend for one flag, each spinning while it holds it,
 * and polls a countdown on a timer until the last has finished.
 */
#include "support/overlap_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pimo::test {

namespace asio = boost::asio;

asio::awaitable<void> OverlapProbe::part(int rounds) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    // exchange sets the flag and tells in the same step whether it was set, so two parts entering
    // together cannot both read false.
    if (inside_.exchange(true, std::memory_order_acq_rel)) overlaps_.fetch_add(1);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    inside_.store(false, std::memory_order_release);
    co_await asio::post(ex, asio::use_awaitable);
  }
  running_.fetch_sub(1);
}

asio::awaitable<int> OverlapProbe::run(int parts, int rounds) {
  auto ex = co_await asio::this_coro::executor;
  // Set before the first spawn, since a part may end on another thread while the loop still runs.
  running_ = parts;
  for (int i = 0; i < parts; ++i) asio::co_spawn(ex, part(rounds), asio::detached);
  asio::steady_timer wait(ex);
  while (running_.load() > 0) {
    wait.expires_after(std::chrono::milliseconds(1));
    co_await wait.async_wait(asio::use_awaitable);
  }
  co_return overlaps_.load();
}

}  // namespace pimo::test
