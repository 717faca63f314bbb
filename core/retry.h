// Exponential backoff for provider calls and the server's Retry-After hint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace pimo::retry {

using Duration = std::chrono::nanoseconds;

struct RetryPolicy {
  std::uint64_t base_delay_ms = 0;  // wait before the second attempt
  double multiplier = 1.0;          // growth per attempt
  double jitter = 0.0;              // relative spread, not below 0
  std::uint64_t max_delay_ms = 0;   // cap of every computed or server-given wait
  std::uint32_t max_attempts = 0;   // attempts in all, the first included

  // The wait before the next attempt after `attempt` attempts (values below 1
  // count as 1). A server wait wins: capped at max_delay_ms, no jitter. The
  // jitter draw comes from the environment's random source unless `draw` is
  // given (it receives the range [-jitter, +jitter] and answers a value in it).
  Duration delay(std::int32_t attempt, std::optional<Duration> retry_after) const;
  Duration delay(std::int32_t attempt, std::optional<Duration> retry_after,
                 const std::function<double(double, double)>& draw) const;
};

// The policy of the Gmail interface: 500 ms, x2, 30 % jitter, 30 s cap, 5 attempts.
inline constexpr RetryPolicy kGmailPolicy{500, 2.0, 0.3, 30'000, 5};

// A wait of whole milliseconds.
inline Duration from_millis(std::uint64_t ms) {
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

// Delay-seconds ("120", "+120") or an HTTP date; none when neither. A date
// gives the time left until it (zero when it has passed). `now` is injected
// for tests.
std::optional<Duration> parse_retry_after(std::string_view value);
std::optional<Duration> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day);

}  // namespace pimo::retry
