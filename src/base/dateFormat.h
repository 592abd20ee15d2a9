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
} // namespace DateFormat
