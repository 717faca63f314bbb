/*
 * Computes how long to wait before trying a call again, and reads the server's own wait from text.
 * The parsing side turns delay-seconds or a date into a duration, which a caller can hand to the
 * delay computation, where it replaces the backoff. Without such a hint the wait grows by a
 * multiplier per attempt, is capped and then spread by a random draw. The short overloads only
 * supply the process environment's random source or clock, so the longer ones can run with fixed
 * inputs. Text that cannot be parsed gives an empty optional.
 */
#include "core/retry.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/environment.h"

namespace pimo::retry {

namespace {

// Returns a view into the caller's characters, so those must outlive the result.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits only, with an optional single leading "+" when allowed.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number too large for T fails here as out of range and gives nothing; it is not clamped.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_signed32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto magnitude = parse_unsigned<std::uint64_t>(s);
  // parse_unsigned accepts a "+" of its own, so without this check "-+5" would pass as -5.
  if (!magnitude || (s.size() && s.front() == '+')) return std::nullopt;
  const std::int64_t v = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  if (*magnitude > 0x80000000ULL) return std::nullopt;
  // The two signs have different limits: "-2147483648" fits, while "+2147483648" passes the
  // magnitude check above and is turned down here.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    // Trailing whitespace leaves an empty run at the end, which is not added; repeated blanks
    // therefore never produce empty fields.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The match is exact and case-sensitive: "Nov" gives 11, "nov" and "November" give nothing.
std::optional<std::uint32_t> parse_month(std::string_view s) {
  static constexpr std::array<std::string_view, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return static_cast<std::uint32_t>(i + 1);
  }
  return std::nullopt;
}

}  // namespace

Duration RetryPolicy::delay(std::int32_t attempt, std::optional<Duration> retry_after) const {
  auto draw = [](double lo, double hi) { return environment::process_default()->uniform(lo, hi); };
  return delay(attempt, retry_after, draw);
}

Duration RetryPolicy::delay(std::int32_t attempt, std::optional<Duration> retry_after,
                            const std::function<double(double, double)>& draw) const {
  if (retry_after) {
    // A negative server wait counts as zero. The division below drops fractions of a millisecond,
    // so 1,999,999 ns becomes 1 ms.
    const auto total_ns = retry_after->count() < 0 ? 0 : static_cast<unsigned __int128>(retry_after->count());
    const unsigned __int128 ms = total_ns / 1'000'000;
    const std::uint64_t capped = ms > max_delay_ms ? max_delay_ms : static_cast<std::uint64_t>(ms);
    return from_millis(capped);
  }
  // The first wait is the base itself. With base 500, multiplier 2 and jitter 0.3, attempt 3 has
  // exponent 2: 500 grows to 2000, and the draw spreads it between 1400 and 2600 ms.
  const std::int32_t exponent = attempt > 1 ? attempt - 1 : 0;
  double raw = static_cast<double>(base_delay_ms);
  for (std::int32_t i = 0; i < exponent; ++i) {
    raw *= multiplier;
    // Once infinite, further growth changes nothing, and the cap below brings the value back to a
    // finite one.
    if (std::isinf(raw)) break;
  }
  const double capped = std::min(raw, static_cast<double>(max_delay_ms));
  const double u = draw(-jitter, jitter);
  // A jitter above 1 could make the factor negative, so the wait is held at zero or more. std::max
  // returns its first argument when that is NaN, which is why NaN is tested separately below.
  const double ms = std::max(capped * (1.0 + u), 0.0);
  std::uint64_t whole;
  if (std::isnan(ms)) {
    whole = 0;
  } else if (ms >= 18446744073709551616.0) {
    whole = std::numeric_limits<std::uint64_t>::max();
  } else {
    whole = static_cast<std::uint64_t>(ms);
  }
  // A wait beyond what a duration holds is held at the largest duration.
  if (whole > static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000)) return Duration::max();
  return from_millis(whole);
}

// Counts in years that start on 1 March, which puts the leap day at the year's end. For
// 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is
// 0. The month must be 1 to 12; nothing here checks it.
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  std::int64_t y = year;
  if (month <= 2) y -= 1;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31, the length of
  // March.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<Duration> parse_retry_after(std::string_view value) {
  return parse_retry_after(value, environment::process_default()->wall_now());
}

std::optional<Duration> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  std::string_view text = trim(value);
  {
    // Plain digits are tried first; anything else goes on to the date form.
    if (auto seconds = parse_unsigned<std::uint64_t>(text)) {
      // Seconds beyond what a duration holds are held at the largest duration.
      if (*seconds > static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000'000)) {
        return Duration::max();
      }
      return std::chrono::seconds(*seconds);
    }
  }
  // Drops the weekday without checking it. "Sun, 06 Nov 1994 08:49:37 GMT" leaves day, month, year
  // and time as the first four fields; later fields are not read.
  if (auto comma = text.find(','); comma != std::string_view::npos) text = trim(text.substr(comma + 1));
  const auto fields = split_whitespace(text);
  if (fields.size() < 4) return std::nullopt;
  auto day = parse_unsigned<std::uint32_t>(fields[0]);
  auto month = parse_month(fields[1]);
  auto year = parse_signed32(fields[2]);
  if (!day || !month || !year) return std::nullopt;
  std::string_view time = fields[3];
  auto c1 = time.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto c2 = time.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto hour = parse_unsigned<std::uint32_t>(time.substr(0, c1));
  auto minute = parse_unsigned<std::uint32_t>(time.substr(c1 + 1, c2 - c1 - 1));
  // Takes everything after the second colon, so "37.5" fails on the point and the whole date is
  // rejected.
  auto second = parse_unsigned<std::uint32_t>(time.substr(c2 + 1));
  if (!hour || !minute || !second) return std::nullopt;
  if (*month <= 2 && *year == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + static_cast<std::int64_t>(*hour) * 3600 +
                               static_cast<std::int64_t>(*minute) * 60 + static_cast<std::int64_t>(*second);
  // A date before 1970 counts as unreadable, unlike a later date that has already passed, which
  // gives zero below.
  if (seconds < 0) return std::nullopt;
  // A date past what a system time holds (nanosecond ticks here) is still a
  // date: its wait is held at the largest duration, as for delay-seconds.
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1'000'000'000) return Duration::max();
  const auto moment = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds)));
  if (moment <= now) return Duration::zero();
  return std::chrono::duration_cast<Duration>(moment - now);
}

}  // namespace pimo::retry
