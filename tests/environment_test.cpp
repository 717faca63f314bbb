/*
 * Exercises the process-wide environment that supplies wall clock, random bits, limits and volume
 * queries, and the fake that stands in for it. Constructing a FakeEnvironment replaces the process
 * default and destroying it puts the previous one back, so scopes decide what process_default()
 * returns. The later tests use such a fake to feed fixed bits and times into uniform() and
 * now_millis().
 */
#include "core/environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(Environment, TheProcessDefaultIsTheRealWorld) {
  const auto env = environment::process_default();
  const auto before = system_clock::now();
  // Read between two direct clock readings, so the check needs no tolerance.
  const auto now = env->wall_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, system_clock::now());
  // The bound lies in November 2023 when read as epoch milliseconds, far above the small values
  // the fakes below return.
  EXPECT_GT(env->wall_ms(), 1'700'000'000'000);
  EXPECT_NE(env->next_random(), env->next_random());
  EXPECT_EQ(env->limits.termination_barrier, std::chrono::seconds(8));
  test::TempDir dir;
  EXPECT_TRUE(env->volume.available_bytes(dir.path()).has_value());
  EXPECT_TRUE(env->volume.type_name(dir.path()).has_value());
}

TEST(Environment, FakesNestAndRestoreWhatTheyReplaced) {
  const auto real = environment::process_default();
  {
    test::FakeEnvironment outer;
    outer.set_wall_clock([] { return system_clock::time_point(milliseconds(1234)); });
    EXPECT_EQ(environment::process_default()->wall_ms(), 1234);
    {
      test::FakeEnvironment inner;
      inner.set_random([] { return std::uint64_t{7}; });
      EXPECT_EQ(environment::process_default()->next_random(), 7u);
      // A fake starts as the real environment, not as the one it replaces.
      EXPECT_GT(environment::process_default()->wall_ms(), 1'700'000'000'000);
    }
    EXPECT_EQ(environment::process_default()->wall_ms(), 1234);
    // Compares identity, not settings: the very environment that outer holds is installed again
    // once inner is gone.
    EXPECT_EQ(outer.current(), environment::process_default());
    // A change keeps what it does not name; an empty clock is the real one.
    outer.set_limits({.termination_barrier = milliseconds(5)});
    EXPECT_EQ(environment::process_default()->wall_ms(), 1234);
    outer.set_wall_clock(nullptr);
    EXPECT_GT(environment::process_default()->wall_ms(), 1'700'000'000'000);
    // Resetting the clock must leave the limit set two steps earlier untouched.
    EXPECT_EQ(environment::process_default()->limits.termination_barrier, milliseconds(5));
  }
  EXPECT_EQ(environment::process_default(), real);
  // A context without an environment of its own uses the process default.
  EXPECT_EQ(environment::or_default(nullptr), real);
}

TEST(Environment, UniformDrawsStayInTheClosedRange) {
  test::FakeEnvironment env;
  struct Case {
    std::uint64_t bits;
    double lo, hi;
    double expected;
  };
  // Bits 0 map to lo and all ones to hi, so both ends can be drawn. With lo above hi, as in 5.0
  // and -3.0, the result is 0.0 whatever the bits.
  const std::vector<Case> cases = {
      {0, -3.0, 5.0, -3.0},                      // the lowest draw is the bottom
      {~std::uint64_t{0}, -3.0, 5.0, 5.0},       // the highest reaches the top
      {0x8000000000000000ULL, 2.0, 2.0, 2.0},    // a single point
      {12345, 5.0, -3.0, 0.0},                   // an empty range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // The bits are captured by value, so the installed function does not depend on the loop
    // variable.
    env.set_random([bits = c.bits] { return bits; });
    const double drawn = environment::process_default()->uniform(c.lo, c.hi);
    EXPECT_NEAR(drawn, c.expected, 1e-9);
  }
}

}  // namespace
TEST(Environment, EpochMillisecondsAreNeverNegative) {
  test::FakeEnvironment env;
  // Part milliseconds are cut off, not rounded: 1,999 microseconds give 1. Times before the epoch
  // give 0, whether by one millisecond or by a year.
  const struct {
    system_clock::time_point at;
    std::int64_t expected;
  } cases[] = {
      {system_clock::time_point(milliseconds(1'700'000'000'123)), 1'700'000'000'123},
      {system_clock::time_point(std::chrono::microseconds(1'999)), 1},
      {system_clock::time_point(milliseconds(0)), 0},
      {system_clock::time_point(milliseconds(-1)), 0},
      {system_clock::time_point(std::chrono::hours(-24 * 365)), 0},
  };
  for (const auto& c : cases) {
    env.set_wall_clock([at = c.at] { return at; });
    EXPECT_EQ(environment::now_millis(), c.expected);
  }
}

}  // namespace pimo
