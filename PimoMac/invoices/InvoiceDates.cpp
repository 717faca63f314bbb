/*
 * Turns epoch milliseconds into invoice days, month titles and range texts, and day texts back
 * into milliseconds. The calendar methods go through date() to find the day on the zone's clock
 * and through startOfDate() to return to an instant, so the two must use the same zone. Plain
 * dates are formatted by Qt code, month titles and ranges by ICU, which gets the same offset and
 * falls back to Qt text when it reports an error.
 */
#include "PimoMac/invoices/InvoiceDates.h"

#include <unicode/dtitvfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include "PimoMac/mail/MailDates.h"

namespace pimo::ui {

namespace {

// The Qt zone takes this value as it is, 28,800 seconds; the ICU zone takes it times 1000.
// Deriving both from one constant keeps ICU titles and Qt days from disagreeing near midnight.
constexpr int kOffsetSeconds = 8 * 3600;
constexpr std::int64_t kDayMs = 86'400'000;

// The zone as ICU sees it: the same fixed offset, never a region.
icu::TimeZone* icuInvoiceZone() { return new icu::SimpleTimeZone(kOffsetSeconds * 1000, icu::UnicodeString("GMT+08:00")); }

// The locale's language and region, always in the Gregorian calendar.
icu::Locale icuLocaleOf(const QLocale& locale) {
  // The keyword overrides the calendar a region would bring by itself: a Thai locale would
  // otherwise print Buddhist years.
  return icu::Locale((locale.name() + QStringLiteral("@calendar=gregorian")).toUtf8().constData());
}

// Both sides hold UTF-16, so the units are copied unchanged. The length is passed because ICU's
// buffer need not end in a zero.
QString qtTextOf(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A Gregorian calendar in the zone (ICU's own first weekday kept: only the
// day grid of a view reads it, and that asks InvoiceCalendar).
std::unique_ptr<icu::Calendar> icuInvoiceCalendar(const icu::Locale& where) {
  // The calendar adopts the zone object, so nothing here deletes it. A null result tells the
  // caller to use its fallback.
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(icuInvoiceZone(), where, status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

}  // namespace

const QTimeZone& invoiceTimeZone() {
  static const QTimeZone zone(kOffsetSeconds);
  return zone;
}

QDate InvoiceCalendar::date(std::int64_t ms) const { return QDateTime::fromMSecsSinceEpoch(ms, timeZone).date(); }

// Expects a valid day. For 1 April 2025 it gives 1743436800000, which is still 16:00 on 31 March
// in UTC.
std::int64_t InvoiceCalendar::startOfDate(QDate day) const { return day.startOfDay(timeZone).toMSecsSinceEpoch(); }

std::int64_t InvoiceCalendar::startOfDay(std::int64_t ms) const { return startOfDate(date(ms)); }

std::int64_t InvoiceCalendar::startOfMonth(std::int64_t ms) const {
  const QDate day = date(ms);
  return startOfDate(QDate(day.year(), day.month(), 1));
}

std::int64_t InvoiceCalendar::startOfYear(std::int64_t ms) const { return startOfDate(QDate(date(ms).year(), 1, 1)); }

std::int64_t InvoiceCalendar::addMonths(std::int64_t ms, int months) const {
  // QDate::addMonths clamps to the target month's last day.
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, timeZone);
  // Because of the clamp, steps do not undo each other: 31 March 2025 less one month is 28
  // February, and one month more is 28 March. The time of day is kept.
  return QDateTime(at.date().addMonths(months), at.time(), timeZone).toMSecsSinceEpoch();
}

std::int64_t InvoiceCalendar::addDays(std::int64_t ms, int days) const {
  // A fixed offset has days of equal length.
  return ms + std::int64_t(days) * kDayMs;
}

InvoiceCalendar invoiceCalendar() {
  // The language comes from the application's default locale, the first weekday from the system's,
  // and the two can differ.
  const QLocale locale;
  return InvoiceCalendar{.locale = locale,
                         .timeZone = invoiceTimeZone(),
                         .firstDayOfWeek = QLocale::system().firstDayOfWeek()};
}

QString invoiceDateText(std::int64_t ms, const QLocale& locale) {
  // The instant becomes a plain day before it is formatted, so no time zone can shift the printed
  // date.
  return abbreviatedDateText(locale, invoiceCalendar().date(ms));
}

QString invoiceMonthTitle(std::int64_t ms) {
  const icu::Locale where = icuLocaleOf(QLocale());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
  const QDate day = invoiceCalendar().date(ms);
  // Prepared before the ICU steps so that each failure below can return it.
  const QString fallback = QLocale().toString(day, QStringLiteral("MMMM yyyy"));
  if (U_FAILURE(status)) return fallback;
  // The generator puts the requested fields in the locale's own order, so the skeleton's order
  // does not matter.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMM"), status);
  if (U_FAILURE(status)) return fallback;
  icu::SimpleDateFormat formatter(pattern, where, status);
  auto calendar = icuInvoiceCalendar(where);
  if (U_FAILURE(status) || !calendar) return fallback;
  // Without this calendar the formatter would use ICU's default zone, and on a computer set to UTC
  // 1743436800000 would read as March, not April. The formatter takes ownership, hence the
  // release.
  formatter.adoptCalendar(calendar.release());
  icu::UnicodeString out;
  formatter.format(static_cast<UDate>(ms), out);
  return qtTextOf(out);
}

struct InvoiceDateIntervalFormatter::Formatter {
  std::unique_ptr<icu::DateIntervalFormat> icu;
};

// On failure the inner pointer stays null, which format() reads as a sign to write two plain
// dates.
InvoiceDateIntervalFormatter::InvoiceDateIntervalFormatter() : formatter_(std::make_unique<Formatter>()) {
  UErrorCode status = U_ZERO_ERROR;
  // The medium date style without time: "yMMMd".
  std::unique_ptr<icu::DateIntervalFormat> made(
      icu::DateIntervalFormat::createInstance(icu::UnicodeString("yMMMd"), icuLocaleOf(QLocale()), status));
  if (U_FAILURE(status) || !made) return;
  made->adoptTimeZone(icuInvoiceZone());
  formatter_->icu = std::move(made);
}

// Defaulted here, where Formatter is a complete type, as the unique_ptr needs for destroying it.
InvoiceDateIntervalFormatter::~InvoiceDateIntervalFormatter() = default;
InvoiceDateIntervalFormatter::InvoiceDateIntervalFormatter(InvoiceDateIntervalFormatter&&) noexcept = default;
InvoiceDateIntervalFormatter& InvoiceDateIntervalFormatter::operator=(InvoiceDateIntervalFormatter&&) noexcept =
    default;

QString InvoiceDateIntervalFormatter::format(std::int64_t lowerMs, std::int64_t upperMs) const {
  // A moved-from object has no Formatter at all, so both pointers are tested.
  if (formatter_ && formatter_->icu) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateInterval interval(static_cast<UDate>(lowerMs), static_cast<UDate>(upperMs));
    icu::UnicodeString out;
    icu::FieldPosition position;
    formatter_->icu->format(&interval, out, position, status);
    if (U_SUCCESS(status)) return qtTextOf(out);
  }
  const QLocale locale;
  return invoiceDateText(lowerMs, locale) + QStringLiteral(" \u2013 ") + invoiceDateText(upperMs, locale);
}

InvoiceDateIntervalFormatter invoiceDateIntervalFormatter() { return InvoiceDateIntervalFormatter(); }

std::optional<std::int64_t> InvoiceDayFormatter::parseDay(const QString& text) const {
  static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // The pattern checks only the shape: "2025-02-30" matches it and is turned away by isValid().
  const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  if (!day.isValid()) return std::nullopt;
  return invoiceCalendar().startOfDate(day);
}

QString InvoiceDayFormatter::dayText(std::int64_t ms) const {
  const QDate day = invoiceCalendar().date(ms);
  // Padding with zeros in base 10 ignores the locale: year 2025, month 4, day 1 give "2025-04-01",
  // which parseDay reads back as the start of that day.
  return QStringLiteral("%1-%2-%3")
      .arg(day.year(), 4, 10, QLatin1Char('0'))
      .arg(day.month(), 2, 10, QLatin1Char('0'))
      .arg(day.day(), 2, 10, QLatin1Char('0'));
}

InvoiceDayFormatter invoiceDayFormatter() { return InvoiceDayFormatter(); }

}  // namespace pimo::ui
