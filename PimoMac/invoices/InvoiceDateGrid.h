#pragma once

// The month calendar of the invoice date popover, without any widget: the
// days of the shown month, the blank cells before the first, the weekday
// heading, the mark of a day against the draft range, and the pick state of
// the custom range (first tap a one-day range, a second tap on the same or a
// later day closes it, an earlier day starts over).
//
// All days, months and weekdays are those of the invoice calendar (UTC+8),
// whatever the computer's zone.

#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceLibraryRecords.h"

namespace pimo::ui {

// The popover's draft: the chosen filter and the two ends of the range.
struct InvoiceDateDraft {
  InvoiceDateFilter filter = InvoiceDateFilter::currentMonth;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool operator==(const InvoiceDateDraft&) const = default;
};

// The first instant of each day of the month holding `displayedMonthMs`.
std::vector<std::int64_t> daysOfMonth(std::int64_t displayedMonthMs, const InvoiceCalendar& calendar);
// Empty cells before the first day, counted from the calendar's first weekday.
int leadingBlankCount(const std::vector<std::int64_t>& days, const InvoiceCalendar& calendar);
// The locale's narrow stand-alone weekday names, the first weekday's first.
QStringList weekdaySymbols(const InvoiceCalendar& calendar);

enum class InvoiceDayMark { none, inside, endpoint };
InvoiceDayMark dayMark(std::int64_t dayMs, const InvoiceDateDraft& draft, const InvoiceCalendar& calendar);

// The popover's own state over a draft it edits in place. `rangeForFilter`
// gives a preset's period now, none for "All Time".
class InvoiceDatePicker {
 public:
  using RangeForFilter = std::function<std::optional<InvoiceDateRange>(InvoiceDateFilter)>;

  InvoiceDatePicker(InvoiceDateDraft& draft, RangeForFilter rangeForFilter, InvoiceCalendar calendar);

  const InvoiceDateDraft& draft() const { return draft_; }
  std::int64_t displayedMonth() const { return displayedMonth_; }
  bool isPickingEnd() const { return isPickingEnd_; }
  const InvoiceCalendar& calendar() const { return calendar_; }

  // The popover is shown: the calendar turns to the month of the start.
  void show();
  void chooseFilter(InvoiceDateFilter filter);
  void tapDay(std::int64_t dayMs);
  void previousMonth() { displayedMonth_ = calendar_.addMonths(displayedMonth_, -1); }
  void nextMonth() { displayedMonth_ = calendar_.addMonths(displayedMonth_, 1); }
  // After the owner's reset has refilled the draft.
  void didReset();

 private:
  InvoiceDateDraft& draft_;
  RangeForFilter rangeForFilter_;
  InvoiceCalendar calendar_;
  std::int64_t displayedMonth_;
  bool isPickingEnd_ = false;
};

}  // namespace pimo::ui
