// The acceptance capture: audits take turns, and each capture holds only the
// records made while it was open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/sync_runtime_diagnostics.h"

namespace pimo::sync_runtime_diagnostics {
namespace {

using namespace std::chrono_literals;

// The attempt number is the one value that differs between these records, so the tests tell by it
// which capture a record landed in.
void fail_once(std::uint32_t attempt) { record_failure(SyncFailureStage::login, SyncFailureCode::network, 1, attempt); }

TEST(AcceptanceCapture, SecondInvocationWaitsAndKeepsOnlyItsOwnRecords) {
  auto first = acceptance_capture::begin_invocation();
  fail_once(1);
  std::atomic<bool> second_began{false};
  acceptance_capture::CapturedFailures second_records;
  std::thread second([&] {
    auto mine = acceptance_capture::begin_invocation();
    second_began = true;
    fail_once(2);
    second_records = acceptance_capture::finish_invocation(std::move(mine));
  });
  std::this_thread::sleep_for(100ms);
  // The flag is set only after begin_invocation returns in the second thread, so false means that
  // call has not returned while the first capture is still open.
  EXPECT_FALSE(second_began.load());  // waits for the first to finish
  // Recorded while the first capture is still open, so it belongs there: the first ends with
  // attempts 1 and 3, the second with 2 alone.
  fail_once(3);
  auto first_records = acceptance_capture::finish_invocation(std::move(first));
  // second_records is written by the thread without a lock and may be read only after this join.
  second.join();
  ASSERT_EQ(first_records.failures.size(), 2u);
  EXPECT_EQ(first_records.failures[0].attempt, 1u);
  EXPECT_EQ(first_records.failures[1].attempt, 3u);
  ASSERT_EQ(second_records.failures.size(), 1u);
  EXPECT_EQ(second_records.failures[0].attempt, 2u);
}

TEST(AcceptanceCapture, NestedCapturesNeitherClearNorEndEachOther) {
  acceptance_capture::AcceptanceFailureCapture outer;
  fail_once(1);
  {
    acceptance_capture::AcceptanceFailureCapture inner;
    fail_once(2);
    ASSERT_EQ(inner.contents().failures.size(), 1u);
  }
  fail_once(3);
  // Attempt 2 counts in both captures, and the end of the inner one takes nothing from the outer.
  ASSERT_EQ(outer.contents().failures.size(), 3u);
  for (std::uint32_t i = 0; i < 40; ++i) fail_once(10 + i);
  auto kept = outer.contents();
  EXPECT_EQ(kept.failures.size(), kMaxRecentFailures);
  // 3 earlier records plus 40 from the loop make 43; those beyond kMaxRecentFailures are only
  // counted. The newest are kept, so the last attempt is 10 + 39 = 49.
  EXPECT_EQ(kept.discarded_failures, 43u - kMaxRecentFailures);
  EXPECT_EQ(kept.failures.back().attempt, 49u);
}

}  // namespace
}  // namespace pimo::sync_runtime_diagnostics
