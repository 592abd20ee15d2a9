#include "dateFormat.h"

#include "clock.h"

#include <QRegularExpression>

QString DateFormat::shortDate(const QDate &d)
{
    return d.toString(QLatin1String(ShortDate));
}

QString DateFormat::longTime(const QTime &t)
{
    return t.toString(QLatin1String(LongTime));
}

QString DateFormat::dateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return QString();
    if (dt.time() == QTime(0, 0))
        return shortDate(dt.date());
    return dateTimeFull(dt);
}

QString DateFormat::dateTimeFull(const QDateTime &dt)
{
    return shortDate(dt.date()) + QLatin1Char(' ') + longTime(dt.time());
}

QString DateFormat::toDbDateTime(const QDateTime &dt)
{
    // Whole seconds are stored, so milliseconds are lost on a round trip.
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DateFormat::toDbDate(const QDate &d)
{
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QDateTime DateFormat::fromDbDateTime(const QString &text)
{
    const QString t = text.trimmed();
    // The forms are tried in turn: blank separator, "T" separator, then a bare date, so
    // "2024-03-05" becomes 00:00:00 on that day.
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

QDate DateFormat::fromDbDate(const QString &text)
{
    const QString t = text.trimmed();
    // The first ten characters suffice, so "2024-03-05 14:30:00" also yields its date.
    QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    return d;
}

QDate DateFormat::birthdayFromText(const QString &text)
{
    return birthdayFromText(text, Clock::today().year());
}

QDate DateFormat::birthdayFromText(const QString &text, int currentYear)
{
    static const QRegularExpression german(
        QStringLiteral("^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4}|[0-9]{2})$"));
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
    const QString t = text.trimmed();
    if (const QRegularExpressionMatch m = iso.match(t); m.hasMatch())
        return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QRegularExpressionMatch m = german.match(t);
    if (!m.hasMatch())
        return QDate();
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2) {
        const int century = currentYear / 100 * 100;
        year += century;
        if (year > currentYear)
            year -= 100;
    }
    return QDate(year, m.captured(2).toInt(), m.captured(1).toInt());
}

QString DateFormat::storedBirthday(const QString &text)
{
    const QDate d = birthdayFromText(text);
    return d.isValid() ? toDbDate(d) : text;
}
