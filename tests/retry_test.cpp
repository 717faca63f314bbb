#include "core/retry.h"

#include <gtest/gtest.h>

namespace pimo::retry {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2024-01-01T00:00:00Z
const system_clock::time_point kNow = system_clock::time_point(std::chrono::seconds(1704067200));

TEST(ParseRetryAfter, DelaySecondsAndDates) {
  struct Case {
    const char* value;
    std::optional<Duration> expected;
  };
  const Case cases[] = {
      {"120", 120s},
      {"+120", 120s},
      {" 120 ", 120s},
      {"\t0\n", 0s},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"12a", std::nullopt},
      // Past dates give a zero wait, with or without the weekday and whatever the zone word.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"06 Nov 1994 08:49:37 GMT", 0s},
      {"Sun, 06 Nov 1994 08:49:37 PST", 0s},
      {"Sun, 06 Nov 1994 08:49:37", 0s},
      // Future dates give the time left.
      {"Mon, 01 Jan 2024 00:02:00 GMT", 120s},
      {"Xyz, 31 Dec 2023 24:02:00 GMT", 120s},  // hour 24 rolls over; the weekday is never checked
      {"02 Jan 2024 00:00:00", 86400s},
      // Past what a system time holds: the largest wait, not none.
      {"Fri, 31 Dec 9999 23:59:59 GMT", Duration::max()},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 GMT", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, kNow), c.expected) << '"' << c.value << '"';
  // The real clock: a date long past is a zero wait.
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT"), Duration::zero());
  // A number beyond 64 bits is not delay-seconds and not a date.
  EXPECT_EQ(parse_retry_after("18446744073709551616", kNow), std::nullopt);
}

TEST(DaysFromCivil, KnownDates) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
}

TEST(RetryPolicyDelay, ServerWaitWinsAndIsCappedWithoutJitter) {
  const auto& p = kGmailPolicy;
  EXPECT_EQ(p.delay(1, 45s), 30000ms);
  EXPECT_EQ(p.delay(1, 1500ms), 1500ms);
  EXPECT_EQ(p.delay(3, 0s), 0ms);
  EXPECT_EQ(p.delay(1, Duration::max()), 30000ms);
  // Fractions of a millisecond are dropped.
  EXPECT_EQ(p.delay(1, std::chrono::microseconds(2999)), 2ms);
}

TEST(RetryPolicyDelay, ComputedWaitsGrowAreCappedThenJittered) {
  const auto& p = kGmailPolicy;
  auto at = [](double u) { return [u](double lo, double hi) { return u < 0 ? lo : (u > 0 ? hi : 0.0); }; };
  struct Case {
    std::int32_t attempt;
    double u;  // -1: lowest draw, 0: none, +1: highest draw
    Duration expected;
  };
  const Case cases[] = {
      {0, 0, 500ms},     {1, 0, 500ms},     {2, 0, 1000ms},    {3, 0, 2000ms},    {4, 0, 4000ms},
      {7, 0, 30000ms},   {100000, 0, 30000ms}, {1, -1, 350ms},  {1, 1, 650ms},     {7, -1, 21000ms},
      {7, 1, 39000ms},   {-3, 1, 650ms},
  };
  for (const auto& c : cases) EXPECT_EQ(p.delay(c.attempt, std::nullopt, at(c.u)), c.expected) << c.attempt << " " << c.u;
  // The drawn jitter stays inside the bounds with the real generator.
  for (int i = 0; i < 200; ++i) {
    auto first = p.delay(i % 2, std::nullopt);
    EXPECT_GE(first, 350ms);
    EXPECT_LE(first, 650ms);
    auto late = p.delay(7 + i, std::nullopt);
    EXPECT_GE(late, 21000ms);
    EXPECT_LE(late, 39000ms);
  }
}

}  // namespace
}  // namespace pimo::retry
