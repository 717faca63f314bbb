#include "PimoMac/mail/MailDates.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>

namespace pimo::ui {

namespace {

// strtod in the C locale whatever the process's locale is.
std::optional<double> cNumber(const QByteArray& text) {
  if (text.isEmpty()) return std::nullopt;
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = strtod_l(text.constData(), &end, cLocale);
  if (end != text.constData() + text.size()) return std::nullopt;
  return value;
}

icu::Locale icuLocale(const QLocale& locale) { return icu::Locale(locale.name().toUtf8().constData()); }

icu::UnicodeString icuText(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString qtText(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

UDate icuDate(const QDateTime& date) { return static_cast<UDate>(date.toMSecsSinceEpoch()); }

// Gives the formatter the zone; true when it has one.
bool adoptZone(icu::DateFormat& formatter, const QTimeZone& zone) {
  icu::TimeZone* icuZone = icu::TimeZone::createTimeZone(icuText(QString::fromUtf8(zone.id())));
  if (!icuZone) return false;
  formatter.adoptTimeZone(icuZone);
  return true;
}

// ICU's formatters take milliseconds to make (a pattern generator reads
// the locale's whole calendar data) and a conversation formats a date or
// two per message: each thread keeps the formatters it made, by locale,
// zone and form. A formatter is not shared between threads.
enum class Form { time, monthDay, yearMonthDay, longDateTime };

icu::DateFormat* makeFormatter(Form form, const icu::Locale& where) {
  switch (form) {
    case Form::time:
      return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where);
    case Form::longDateTime:
      return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kMedium, where);
    case Form::monthDay:
    case Form::yearMonthDay: {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::DateTimePatternGenerator> generator(
          icu::DateTimePatternGenerator::createInstance(where, status));
      if (U_FAILURE(status)) return nullptr;
      const icu::UnicodeString pattern =
          generator->getBestPattern(icu::UnicodeString(form == Form::monthDay ? "MMMd" : "yMMMd"), status);
      if (U_FAILURE(status)) return nullptr;
      auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
      return U_FAILURE(status) ? nullptr : formatter.release();
    }
  }
  return nullptr;
}

// The formatter of that form for the locale in the zone, or null.
icu::DateFormat* formatter(Form form, const QLocale& locale, const QTimeZone& zone) {
  struct Entry {
    std::unique_ptr<icu::DateFormat> formatter;  // null: ICU could not make it
  };
  thread_local std::map<std::tuple<int, QString, QByteArray>, Entry> cache;
  auto key = std::make_tuple(static_cast<int>(form), locale.name(), zone.id());
  if (auto it = cache.find(key); it != cache.end()) return it->second.formatter.get();
  if (cache.size() >= 32) cache.clear();  // locales and zones seldom change
  std::unique_ptr<icu::DateFormat> made(makeFormatter(form, icuLocale(locale)));
  if (made) adoptZone(*made, zone);
  return cache.emplace(std::move(key), Entry{std::move(made)}).first->second.formatter.get();
}

QString formatWith(icu::DateFormat* formatter, const QDateTime& date) {
  if (!formatter) return QString();
  icu::UnicodeString out;
  formatter->format(icuDate(date), out);
  return qtText(out);
}

// How long before now the date lies, in the locale's words with the
// largest whole unit ("13 hours ago", "1 day ago"), every word capitalised
// as the list shows it; empty when ICU has no such form.
QString agoText(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
  const qint64 seconds = std::max<qint64>(0, date.secsTo(now));
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  qint64 count = seconds;
  if (seconds >= 86400) {
    unit = UDAT_REL_UNIT_DAY;
    count = seconds / 86400;
  } else if (seconds >= 3600) {
    unit = UDAT_REL_UNIT_HOUR;
    count = seconds / 3600;
  } else if (seconds >= 60) {
    unit = UDAT_REL_UNIT_MINUTE;
    count = seconds / 60;
  }
  struct Entry {
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;  // null: ICU could not make it
  };
  thread_local std::map<QString, Entry> cache;
  const QString name = locale.name();
  auto it = cache.find(name);
  if (it == cache.end()) {
    if (cache.size() >= 32) cache.clear();
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icuLocale(locale), nullptr, UDAT_STYLE_LONG,
                                                                 UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) made.reset();
    it = cache.emplace(name, Entry{std::move(made)}).first;
  }
  if (!it->second.formatter) return QString();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  it->second.formatter->formatNumeric(-static_cast<double>(count), unit, out, status);
  if (U_FAILURE(status) || out.length() == 0) return QString();
  out.toTitle(nullptr, icuLocale(locale));
  return qtText(out);
}

}  // namespace

std::optional<QDateTime> parseMailDate(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (const auto number = cNumber(trimmed.toUtf8()); number && std::isfinite(*number) && *number > 0) {
    const double seconds = *number >= 10'000'000'000.0 ? *number / 1000 : *number;
    const double ms = std::round(seconds * 1000);
    if (ms <= 9.0e15) return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc());
  }
  // An internet date-time: a full date with dashes, "T", a time with colons,
  // optional fractional seconds and a zone ("Z" or an offset with a colon).
  static const QRegularExpression internet(QStringLiteral(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"),
      QRegularExpression::CaseInsensitiveOption);
  if (!internet.match(trimmed).hasMatch()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toUTC();
}

QString mailDateText(const QDateTime& date, const QDateTime& now, const QTimeZone& zone, const QLocale& locale) {
  const QDate day = date.toTimeZone(zone).date();
  const QDate today = now.toTimeZone(zone).date();
  if (day == today) return formatWith(formatter(Form::time, locale, zone), date);
  if (day == today.addDays(-1))
    if (QString ago = agoText(date, now, locale); !ago.isEmpty()) return ago;
  icu::DateFormat* dayFormat = formatter(day.year() == today.year() ? Form::monthDay : Form::yearMonthDay, locale, zone);
  if (!dayFormat) return locale.toString(day, QLocale::ShortFormat);
  return formatWith(dayFormat, date);
}

QString mailDateText(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
  return mailDateText(date, now, QTimeZone::systemTimeZone(), locale);
}

std::optional<QDateTime> validMailboxDate(const QString& text) {
  const auto date = parseMailDate(text);
  if (!date) return std::nullopt;
  const qint64 seconds = date->toSecsSinceEpoch();
  if (seconds <= 0 || seconds > 253'402'300'799LL) return std::nullopt;
  return date;
}

QString mailboxTimeText(const QDateTime& date, const QTimeZone& zone, const QLocale& locale) {
  return formatWith(formatter(Form::longDateTime, locale, zone), date);
}

QString mailboxTimeZoneText(const QDateTime& date, const QTimeZone& zone) {
  const int offset = zone.offsetFromUtc(date);
  const QString sign = offset < 0 ? QStringLiteral("\u2212") : QStringLiteral("+");
  const int s = std::abs(offset);
  QString text = QStringLiteral("UTC%1%2:%3")
                     .arg(sign)
                     .arg(s / 3600, 2, 10, QLatin1Char('0'))
                     .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
  if (s % 60 != 0) text += QStringLiteral(":%1").arg(s % 60, 2, 10, QLatin1Char('0'));
  return QString::fromUtf8(zone.id()) + QStringLiteral(" \u00B7 ") + text;
}

QString abbreviatedDateText(const QLocale& locale, const QDate& date) {
  // Compiled once: lists of cards format a date per card.
  static const QRegularExpression weekday(QStringLiteral("d{4}[,，\\s]*"));
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  pattern.remove(weekday);
  pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(date, pattern.trimmed());
}

QString abbreviatedDateTimeText(const QDateTime& moment, const QLocale& locale) {
  const QDateTime local = moment.toLocalTime();
  return abbreviatedDateText(locale, local.date()) + QLatin1Char(' ') + locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace pimo::ui
