// Dates in the form IMAP search criteria take ("SINCE 07-Dec-2026").
#pragma once

#include <cstdint>
#include <string>

namespace pimo::mailbox_dates {

// The UTC calendar day of `epoch_seconds` (floor division, so negative
// seconds give days before 1970) as day-month-year: two-digit day, English
// three-letter month, year of at least four digits.
std::string imap_search_date(std::int64_t epoch_seconds);

}  // namespace pimo::mailbox_dates
