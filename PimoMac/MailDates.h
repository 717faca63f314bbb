// The dates of mail as the list rows show them.
//
//   parseMailDate("1714567890")            // 2024-05-01 12:51:30 UTC
//   parseMailDate("1714567890000")         // the same moment, in milliseconds
//   parseMailDate("2024-05-01T12:51:30.250Z")
//   mailDateText(date, now, QLocale())     // "09:41", "Yesterday", "Mar 3", "Mar 3, 2023"
//
// Pure; mailDateText reads the local time zone.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

// The text trimmed: a positive finite number is seconds since 1970 (1e10 or
// more: milliseconds); otherwise ISO 8601 with or without fractional
// seconds. None when nothing reads.
std::optional<QDateTime> parseMailDate(const QString& text);

// The short list date in the local time zone: the time alone (short time
// format) on now's day; the day before, the locale's capitalised relative day
// ("Yesterday"); within now's year the locale's pattern for "MMMd";
// otherwise its pattern for "yMMMd".
QString mailDateText(const QDateTime& date, const QDateTime& now, const QLocale& locale);

}  // namespace pimo::ui
