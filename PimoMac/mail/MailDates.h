// Dates of mail: the time texts the core sends, and the short date text of
// mail lists and message headers.
//
//   parseMailDate(" 1714567890 ")        // 2024-05-01T12:51:30Z
//   parseMailDate("1714567890000")       // the same moment in milliseconds
//   parseMailDate("2024-05-01T12:51:30.250+02:00")
//   mailDateText(date, now, zone, locale)   // "9:41 AM", "13 Hours Ago", "May 1", "May 1, 2023"
//
// Both are pure (their formatters are made per call) and may run on any
// thread.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>

namespace pimo::ui {

// A number of seconds since 1970 (milliseconds from 10,000,000,000 on),
// finite and above zero, read in the C locale with nothing left over; else
// an ISO 8601 internet date-time with or without fractional seconds. The
// text is trimmed first. None for anything else.
std::optional<QDateTime> parseMailDate(const QString& text);

// The date as a mail list shows it, in the zone and the locale: the short
// time when it is on now's day; on the day before, how long ago in the
// largest whole unit, every word capitalised ("13 Hours Ago", "1 Day Ago",
// "13小时前"); else the locale's month and day (skeleton "MMMd") within
// now's year and month, day and year ("yMMMd") otherwise. The day before's
// text changes as time passes: it holds for the minute.
QString mailDateText(const QDateTime& date, const QDateTime& now, const QTimeZone& zone, const QLocale& locale);
// The same in the system's time zone (the mail list's rows).
QString mailDateText(const QDateTime& date, const QDateTime& now, const QLocale& locale);

// The locale's abbreviated date: its long date without the weekday and with
// the month's short name ("Jan 5, 2026").
QString abbreviatedDateText(const QLocale& locale, const QDate& date);
// The abbreviated date and the short time of a moment, in the system's zone.
QString abbreviatedDateTimeText(const QDateTime& moment, const QLocale& locale);

// parseMailDate's moment when it lies after 1970 and no later than the last
// second of 9999; none otherwise. The mailbox time of the message details.
std::optional<QDateTime> validMailboxDate(const QString& text);
// The locale's long date with its medium time, in the zone.
QString mailboxTimeText(const QDateTime& date, const QTimeZone& zone, const QLocale& locale);
// "Asia/Shanghai · UTC+08:00": the zone's id and its offset at that moment,
// with the minus sign U+2212 for offsets west of UTC and ":SS" when the
// offset is not a whole number of minutes.
QString mailboxTimeZoneText(const QDateTime& date, const QTimeZone& zone);

}  // namespace pimo::ui
