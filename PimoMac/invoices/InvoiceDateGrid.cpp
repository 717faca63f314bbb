/*
 * Computes the month grid from plain millisecond instants and runs the two-tap choice of a range.
 * The functions keep no state and take the calendar as an argument; the picker holds the shown
 * month and whether the next tap may close the range, and writes its results straight into the
 * owner's draft.
 */
#include "PimoMac/invoices/InvoiceDateGrid.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <utility>

namespace pimo::ui {

namespace {

// Weekdays numbered from 1 for Sunday to 7 for Saturday.
int weekdayNumber(Qt::DayOfWeek day) { return int(day) % 7 + 1; }

}  // namespace

std::vector<std::int64_t> daysOfMonth(std::int64_t displayedMonthMs, const InvoiceCalendar& calendar) {
  const std::int64_t start = calendar.startOfMonth(displayedMonthMs);
  const QDate first = calendar.date(start);
  std::vector<std::int64_t> days;
  if (!first.isValid()) return days;
  days.reserve(std::size_t(first.daysInMonth()));
  for (int n = 1; n <= first.daysInMonth(); ++n) days.push_back(calendar.startOfDate(first.addDays(n - 1)));
  return days;
}

// For a month that begins on a Wednesday (4) in a Monday-first calendar (2), this gives (4 - 2 +
// 7) % 7 = 2. Adding 7 keeps the result from going negative, as when the month begins on a Sunday.
int leadingBlankCount(const std::vector<std::int64_t>& days, const InvoiceCalendar& calendar) {
  if (days.empty()) return 0;
  const int weekday = weekdayNumber(Qt::DayOfWeek(calendar.date(days.front()).dayOfWeek()));
  return (weekday - weekdayNumber(calendar.firstDayOfWeek) + 7) % 7;
}

QStringList weekdaySymbols(const InvoiceCalendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale(calendar.locale.name().toUtf8().constData()), status);
  QStringList names;
  if (U_FAILURE(status)) return names;
  int32_t count = 0;
  const icu::UnicodeString* days =
      symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::NARROW);
  // ICU leaves the first entry empty: Sunday is at 1.
  for (int32_t i = 1; i < count; ++i)
    names.append(QString(reinterpret_cast<const QChar*>(days[i].getBuffer()), days[i].length()));
  if (names.isEmpty()) return names;
  // Rotates the Sunday-first names: with Monday first k is 1, so Sunday moves to the end.
  const int k = std::max(0, std::min(weekdayNumber(calendar.firstDayOfWeek) - 1, int(names.size()) - 1));
  return names.mid(k) + names.mid(0, k);
}

// The ends are tested first, so a one-day range shows an endpoint. dayMs must be the start of its
// day, as daysOfMonth() gives it.
InvoiceDayMark dayMark(std::int64_t dayMs, const InvoiceDateDraft& draft, const InvoiceCalendar& calendar) {
  const QDate day = calendar.date(dayMs);
  if (day == calendar.date(draft.startMs) || day == calendar.date(draft.endMs)) return InvoiceDayMark::endpoint;
  if (dayMs >= calendar.startOfDay(draft.startMs) && dayMs <= calendar.startOfDay(draft.endMs))
    return InvoiceDayMark::inside;
  return InvoiceDayMark::none;
}

InvoiceDatePicker::InvoiceDatePicker(InvoiceDateDraft& draft, RangeForFilter rangeForFilter, InvoiceCalendar calendar)
    : draft_(draft),
      rangeForFilter_(std::move(rangeForFilter)),
      calendar_(std::move(calendar)),
      displayedMonth_(calendar_.startOfMonth(draft.startMs)) {}

void InvoiceDatePicker::show() {
  displayedMonth_ = calendar_.startOfMonth(draft_.startMs);
  isPickingEnd_ = false;
}

// Custom, or a preset without a period, changes only the filter and keeps both ends and the shown
// month.
void InvoiceDatePicker::chooseFilter(InvoiceDateFilter filter) {
  draft_.filter = filter;
  if (filter != InvoiceDateFilter::custom && rangeForFilter_) {
    if (const std::optional<InvoiceDateRange> range = rangeForFilter_(filter)) {
      draft_.startMs = range->lowerMs;
      draft_.endMs = range->upperMs;
      displayedMonth_ = calendar_.startOfMonth(range->lowerMs);
    }
  }
  isPickingEnd_ = false;
}

// Tapping 10 gives 10 to 10, then 15 gives 10 to 15. A further tap on 12 starts over with 12 to
// 12, and 5 after that gives 5 to 5, still waiting for an end. The stored end is the first instant
// of the last day.
void InvoiceDatePicker::tapDay(std::int64_t dayMs) {
  const std::int64_t day = calendar_.startOfDay(dayMs);
  draft_.filter = InvoiceDateFilter::custom;
  if (isPickingEnd_ && day >= calendar_.startOfDay(draft_.startMs)) {
    draft_.endMs = day;
    isPickingEnd_ = false;
    return;
  }
  draft_.startMs = day;
  draft_.endMs = day;
  isPickingEnd_ = true;
}

void InvoiceDatePicker::didReset() {
  displayedMonth_ = calendar_.startOfMonth(draft_.startMs);
  isPickingEnd_ = false;
}

}  // namespace pimo::ui
