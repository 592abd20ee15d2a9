#pragma once

#include <QDateTime>
#include <QString>

// The user's short date and long time formats (German form) and the database's text forms.
namespace DateFormat {
inline constexpr const char *ShortDate = "dd.MM.yyyy";
inline constexpr const char *LongTime = "HH:mm:ss";
QString shortDate(const QDate &d);
QString longTime(const QTime &t);
// Short date, a blank and long time; the time is left out when it is exactly midnight.
QString dateTime(const QDateTime &dt);
// Short date, a blank and long time, always with the time.
QString dateTimeFull(const QDateTime &dt);
// How date-times and dates are stored in the database: "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD".
QString toDbDateTime(const QDateTime &dt);
QString toDbDate(const QDate &d);
// Reads either stored form; an invalid result for anything else.
QDateTime fromDbDateTime(const QString &text);
QDate fromDbDate(const QString &text);
// A birthday as people write it: "15.03.1970", "15.3.70", "1970-03-15" (blanks around it
// allowed). A two-digit year is of this century unless that lies after the current year (from
// the program's clock), then of the last: in 2027 "27" is 2027 and "28" is 1928. Invalid when the
// text is no such date (or no day of the calendar, as "31.02.1970").
QDate birthdayFromText(const QString &text);
QDate birthdayFromText(const QString &text, int currentYear);
// The stored form of a birthday typed as text: the date form of the database for a date that
// birthdayFromText() reads, the text as it is for anything else ("um 1970").
QString storedBirthday(const QString &text);
} // namespace DateFormat
