// Invoice dates: every day, month and year of an invoice is that of one fixed
// zone, eight hours east of UTC, in the Gregorian calendar, whatever the
// computer's own zone is. Only the language and the first day of the week
// come from the user.
//
//   const InvoiceCalendar calendar = invoiceCalendar();
//   calendar.startOfMonth(ms);                       // 1st, 00:00 in UTC+8
//   invoiceDateText(1743436800000, QLocale::system()) // "Apr 1, 2025"
//   invoiceMonthTitle(ms);                           // "April 2025"
//   invoiceDayFormatter().parseDay("2025-02-30");    // none
//
// Instants are epoch milliseconds (signed 64-bit). Nothing here reads the
// device's time zone. Every function may run on any thread; each call gives
// a new value.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <cstdint>
#include <memory>
#include <optional>

namespace pimo::ui {

// UTC+8 as a fixed offset (no region, no daylight saving time), made once.
const QTimeZone& invoiceTimeZone();

// The Gregorian calendar of the invoice library: the current locale, the
// fixed zone, the user's first weekday. Its arithmetic works on the zone's
// wall clock; a month step keeps the day where the target month has it and
// takes the month's last day otherwise (31 March less a month is the end of
// February).
struct InvoiceCalendar {
  QLocale locale;
  QTimeZone timeZone;
  Qt::DayOfWeek firstDayOfWeek = Qt::Monday;

  // The day the zone's clock shows at the instant.
  QDate date(std::int64_t ms) const;
  // The first instant of a day of the zone.
  std::int64_t startOfDate(QDate day) const;
  std::int64_t startOfDay(std::int64_t ms) const;
  std::int64_t startOfMonth(std::int64_t ms) const;
  std::int64_t startOfYear(std::int64_t ms) const;
  // The same wall-clock time that many months later (earlier when negative).
  std::int64_t addMonths(std::int64_t ms, int months) const;
  std::int64_t addDays(std::int64_t ms, int days) const;
};

InvoiceCalendar invoiceCalendar();

// The day of the instant in the locale's abbreviated date ("Apr 1, 2025").
QString invoiceDateText(std::int64_t ms, const QLocale& locale);
// The wide month name and the year of the instant in the current locale
// (ICU skeleton "yMMMM": "April 2025").
QString invoiceMonthTitle(std::int64_t ms);

// A range of invoice days in the current locale's medium date style
// ("Apr 1 – 5, 2025"). Made once by each view that shows ranges.
class InvoiceDateIntervalFormatter {
 public:
  InvoiceDateIntervalFormatter();
  ~InvoiceDateIntervalFormatter();
  InvoiceDateIntervalFormatter(InvoiceDateIntervalFormatter&&) noexcept;
  InvoiceDateIntervalFormatter& operator=(InvoiceDateIntervalFormatter&&) noexcept;
  // Both ends included.
  QString format(std::int64_t lowerMs, std::int64_t upperMs) const;

 private:
  struct Formatter;
  std::unique_ptr<Formatter> formatter_;
};
InvoiceDateIntervalFormatter invoiceDateIntervalFormatter();

// The strict day form "yyyy-MM-dd" in Western digits, whatever the language:
// the correction form prints and reads issue days with it.
class InvoiceDayFormatter {
 public:
  // The first instant of the day; none for anything but a real day in
  // exactly that form ("2025-02-30", "2025-4-1" and " 2025-04-01" give none).
  std::optional<std::int64_t> parseDay(const QString& text) const;
  QString dayText(std::int64_t ms) const;
};
InvoiceDayFormatter invoiceDayFormatter();

}  // namespace pimo::ui
