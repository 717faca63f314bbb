/*
 * Reads the date texts of mail and writes the short dates of the list rows. Parsing tries a number
 * first and ISO 8601 second. Writing compares calendar days in local time and takes its text from
 * Qt for times, and from ICU formatters cached per thread for "Yesterday" and for month and day
 * patterns. When ICU cannot deliver, a plainer text takes its place, so a row still gets a date.
 */
#include "PimoMac/MailDates.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QTimeZone>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <cmath>
#include <memory>

namespace pimo::ui {

namespace {

// UChar and QChar are both 16-bit UTF-16 units, which is what the cast relies on. The length is
// passed on, so no terminator is needed, and the QString copies the buffer.
QString fromUChars(const UChar* text, int32_t length) {
  return QString(reinterpret_cast<const QChar*>(text), length);
}

// One formatter per locale and skeleton, made once: ICU's pattern generator
// and date formatter are costly to open and the rows ask many times.
struct DateFormatCloser {
  void operator()(UDateFormat* format) const { udat_close(format); }
};
struct RelativeFormatCloser {
  void operator()(URelativeDateTimeFormatter* format) const { ureldatefmt_close(format); }
};

// Answers null when ICU has no usable pattern or formatter; the caller then falls back to Qt. The
// cache owns the result, so callers must not close it. Being thread_local, it needs no lock and
// shares no formatter between threads.
UDateFormat* skeletonFormat(const QByteArray& localeName, const char16_t* skeleton) {
  thread_local QHash<QByteArray, std::shared_ptr<UDateFormat>> formats;
  const QByteArray key = localeName + '/' + QString::fromUtf16(skeleton).toLatin1();
  if (auto found = formats.find(key); found != formats.end()) return found->get();
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(localeName.constData(), &status);
  UChar pattern[128];
  int32_t length = 0;
  if (U_SUCCESS(status)) {
    length = udatpg_getBestPattern(generator, reinterpret_cast<const UChar*>(skeleton), -1, pattern, 128, &status);
  }
  if (generator) udatpg_close(generator);
  UDateFormat* format = nullptr;
  // A length of 128 or more would mean the pattern did not fit the buffer.
  if (U_SUCCESS(status) && length > 0 && length < 128) {
    format = udat_open(UDAT_PATTERN, UDAT_PATTERN, localeName.constData(), nullptr, -1, pattern, length, &status);
    if (U_FAILURE(status)) format = nullptr;
  }
  // A failure is stored as null too, so a locale that cannot be served is not tried again for each
  // row.
  formats.insert(key, std::shared_ptr<UDateFormat>(format, DateFormatCloser{}));
  return format;
}

URelativeDateTimeFormatter* relativeFormat(const QByteArray& localeName) {
  thread_local QHash<QByteArray, std::shared_ptr<URelativeDateTimeFormatter>> formats;
  if (auto found = formats.find(localeName); found != formats.end()) return found->get();
  UErrorCode status = U_ZERO_ERROR;
  // The sentence-start context asks ICU for a capitalised text where the locale's data provides
  // one.
  URelativeDateTimeFormatter* format = ureldatefmt_open(localeName.constData(), nullptr, UDAT_STYLE_LONG,
                                                        UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, &status);
  if (U_FAILURE(status)) format = nullptr;
  formats.insert(localeName, std::shared_ptr<URelativeDateTimeFormatter>(format, RelativeFormatCloser{}));
  return format;
}

QString formatted(UDateFormat* format, const QDateTime& date) {
  UChar text[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      udat_format(format, static_cast<UDate>(date.toMSecsSinceEpoch()), text, 128, nullptr, &status);
  // A text that fills the buffer is dropped whole rather than cut; the empty result sends
  // mailDateText to its fallback.
  if (U_FAILURE(status) || length >= 128) return {};
  return fromUChars(text, length);
}

QString yesterdayText(const QByteArray& localeName) {
  if (URelativeDateTimeFormatter* format = relativeFormat(localeName)) {
    UChar text[64];
    UErrorCode status = U_ZERO_ERROR;
    // An offset of -1 day asks for the named day ("Yesterday") instead of a count such as "1 day
    // ago".
    const int32_t length = ureldatefmt_format(format, -1.0, UDAT_REL_UNIT_DAY, text, 64, &status);
    if (U_SUCCESS(status) && length < 64) {
      QString result = fromUChars(text, length);
      if (!result.isEmpty()) result[0] = result.at(0).toUpper();
      return result;
    }
  }
  return QStringLiteral("Yesterday");
}

}  // namespace

std::optional<QDateTime> parseMailDate(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool isNumber = false;
  const double number = trimmed.toDouble(&isNumber);
  if (isNumber && std::isfinite(number) && number > 0) {
    // The limit works because 1e10 seconds lies in the year 2286, while 1e10 milliseconds is still
    // April 1970.
    const double seconds = number >= 1e10 ? number / 1000.0 : number;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), QTimeZone::utc());
  }
  // Zero, negative and non-finite numbers end here and are not tried as ISO text.
  if (isNumber) return std::nullopt;
  for (const auto format : {Qt::ISODateWithMs, Qt::ISODate}) {
    // A text without an offset is taken as local time; one with "Z" or an offset keeps its exact
    // moment.
    const QDateTime date = QDateTime::fromString(trimmed, format);
    if (date.isValid()) return date;
  }
  return std::nullopt;
}

QString mailDateText(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
  const QDateTime local = date.toLocalTime();
  const QDate day = local.date();
  // Days are compared, not hours: a message of 23:50 seen at 00:10 reads "Yesterday" although it
  // is twenty minutes old.
  const QDate today = now.toLocalTime().date();
  if (day == today) return locale.toString(local.time(), QLocale::ShortFormat);
  const QByteArray localeName = locale.name().toLatin1();
  if (day == today.addDays(-1)) return yesterdayText(localeName);
  // Reached after the check for yesterday, so on January 1 a message of December 31 still reads
  // "Yesterday" and not a date with its year.
  const char16_t* skeleton = day.year() == today.year() ? u"MMMd" : u"yMMMd";
  if (UDateFormat* format = skeletonFormat(localeName, skeleton)) {
    const QString text = formatted(format, local);
    if (!text.isEmpty()) return text;
  }
  return locale.toString(day, QLocale::ShortFormat);
}

}  // namespace pimo::ui
