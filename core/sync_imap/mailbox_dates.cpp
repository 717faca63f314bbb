/*
 * Turns epoch seconds into the day-month-year text of an IMAP search by flooring to a UTC day
 * number, converting that to a calendar date with integer arithmetic and formatting it.
 */
#include "core/sync_imap/mailbox_dates.h"

#include <cstdio>

namespace pimo::mailbox_dates {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date (eras of 400 years).
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to 1 March of year 0, so a leap day ends its year. For day 0: 719468 gives era 4,
  // day 135080 of it, year 369 and day 306 of that year, then shifted month 10, which is 1 January
  // 1970.
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string imap_search_date(std::int64_t epoch_seconds) {
  std::int64_t days = epoch_seconds / 86'400;
  // Division truncates toward zero, so second -1 would land on day 0; the step back gives
  // 31-Dec-1969.
  if (epoch_seconds % 86'400 < 0) --days;
  const auto date = civil_from_days(days);
  char out[48];
  std::snprintf(out, sizeof out, "%02u-%s-%04lld", date.day, kMonths[date.month - 1],
                static_cast<long long>(date.year));
  return out;
}

}  // namespace pimo::mailbox_dates
