// Notes whether the parts of one asynchronous body ever run at the same time.
//
//   pimo::test::OverlapProbe probe;
//   int overlaps = co_await probe.run(4, 200);   // 4 parts, 200 rounds each
//
// Each part marks itself inside, stays busy for a few microseconds, leaves and
// goes back to its executor's queue; a part that finds another inside counts
// an overlap. On an executor that runs one handler at a time the count is 0;
// on a context of several threads without a strand it is almost never 0.
#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace pimo::test {

class OverlapProbe {
 public:
  // Runs `parts` parts on the awaiting coroutine's executor and answers the
  // overlaps seen once every part has ended.
  boost::asio::awaitable<int> run(int parts, int rounds);

 private:
  boost::asio::awaitable<void> part(int rounds);

  std::atomic<bool> inside_{false};
  std::atomic<int> overlaps_{0};
  std::atomic<int> running_{0};
};

}  // namespace pimo::test
