/*
 * Converts colours to and from two hexadecimal notations whose byte orders are opposite: red comes
 * first in the "#" form and last in the "$" form.
 */
#include "colors.h"

QString Colors::toHtml(const QColor &c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor Colors::fromHtml(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('#')))
        t.remove(0, 1);
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    // The length test rejects short numbers such as "FFF", which parse as hexadecimal but lack
    // three full channels.
    if (!ok || t.size() != 6)
        return QColor();
    return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

QColor Colors::fromDelphi(const QString &text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('$'))) {
        bool ok = false;
        const uint v = t.mid(1).toUInt(&ok, 16);
        if (!ok)
            return QColor();
        // Red sits in the lowest byte: "$00FF901E" gives red 0x1E, green 0x90 and blue 0xFF. The
        // top byte is dropped.
        return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    }
    QString name = t;
    if (name.startsWith(QLatin1String("cl")))
        name = name.mid(2);
    // An unknown name yields an invalid colour.
    QColor c = QColor::fromString(name.toLower());
    return c;
}

QString Colors::toDelphi(const QColor &c)
{
    return QStringLiteral("$00%1%2%3")
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .toUpper();
}
