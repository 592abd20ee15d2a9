/*
 * Builds the addresses for searches and maps by filling placeholders in a template. Each public
 * URL function encodes its values first, with searchValue() or mapValue(), and fill() then inserts
 * them unchanged while passing the template's own text through a separate encoder. This split
 * keeps the "%" of encoded values from being altered again. The two encoders differ in how they
 * write blanks and German letters, so they are not interchangeable.
 */
#include "webTemplates.h"

#include <QList>
#include <utility>

namespace WebTemplates {
namespace {

QString encodeBytes(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed;
        // byte 0xC3 gives "%C3".
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1Char('%');
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 0x0F]);
    }
    return out;
}

bool isAsciiAlnum(QChar c)
{
    // Compares ranges by hand because QChar's letter test also accepts letters such as "é", which
    // must be encoded.
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// Replaces every occurrence of each placeholder in one pass over the template, so that a value
// is never searched for placeholders again; `literal` encodes the template's own text.
QString fill(const QString &tmpl, const QList<std::pair<QString, QString>> &values,
             QString (*literal)(const QString &))
{
    QString out;
    // Collects template text since the last placeholder, so that it is encoded as one run when the
    // next one matches or the template ends.
    QString text;
    qsizetype i = 0;
    while (i < tmpl.size()) {
        bool matched = false;
        for (const auto &[placeholder, value] : values) {
            // The first matching entry wins. A placeholder must not be empty: it would match
            // without advancing i, and the loop would never end.
            if (tmpl.mid(i, placeholder.size()) == placeholder) {
                out += literal(text);
                text.clear();
                out += value;
                i += placeholder.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            text += tmpl.at(i++);
    }
    return out + literal(text);
}

QString asIs(const QString &text)
{
    return text;
}

// The map template's own text gets what the whole address always got: blanks as "+", the four
// lower-case German letters in their UTF-8 form.
QString mapLiteral(const QString &text)
{
    QString out = text;
    // No replacement produces a character that a later one looks for, so nothing is encoded twice.
    out.replace(QLatin1Char(' '), QLatin1Char('+'));
    out.replace(QString::fromUtf8("ü"), QStringLiteral("%C3%BC"));
    out.replace(QString::fromUtf8("ö"), QStringLiteral("%C3%B6"));
    out.replace(QString::fromUtf8("ä"), QStringLiteral("%C3%A4"));
    out.replace(QString::fromUtf8("ß"), QStringLiteral("%C3%9F"));
    return out;
}

} // namespace

// The lower-case umlauts and "ß" become their single Latin-1 byte and the capital umlauts stay as
// they are, while other characters outside ASCII letters and digits go out as UTF-8 bytes:
// "Müller" gives "M%FCller", "é" gives "%C3%A9". Each continue moves on to the next character of
// the loop, past the general encoding below the switch.
QString searchValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'ü':
            out += QStringLiteral("%FC");
            continue;
        case u'ö':
            out += QStringLiteral("%F6");
            continue;
        case u'ä':
            out += QStringLiteral("%E4");
            continue;
        case u'ß':
            out += QStringLiteral("%DF");
            continue;
        case u'Ä':
        case u'Ö':
        case u'Ü':
            out += c;
            continue;
        default:
            break;
        }
        if (isAsciiAlnum(c)) {
            out += c;
        } else if (c.isHighSurrogate() && i + 1 < value.size() &&
                   value.at(i + 1).isLowSurrogate()) {
            // Both halves of a surrogate pair are encoded together, since one half alone has no
            // valid UTF-8 form; the extra step then skips the second half.
            out += encodeBytes(value.mid(i, 2));
            ++i;
        } else {
            out += encodeBytes(QString(c));
        }
    }
    return out;
}

// Blanks become "+" and umlauts take the UTF-8 path, matching mapLiteral(): "Am Markt 5" gives
// "Am+Markt+5" and "ü" gives "%C3%BC".
QString mapValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (isAsciiAlnum(c)) {
            out += c;
        } else if (c == QLatin1Char(' ')) {
            out += QLatin1Char('+');
        } else if (c.isHighSurrogate() && i + 1 < value.size() &&
                   value.at(i + 1).isLowSurrogate()) {
            out += encodeBytes(value.mid(i, 2));
            ++i;
        } else {
            out += encodeBytes(QString(c));
        }
    }
    return out;
}

QString searchUrl(const QString &tmpl, const QString &name, const QString &city)
{
    if (tmpl.trimmed().isEmpty())
        return {};
    return fill(tmpl,
                {{QStringLiteral("%@searchName%"), searchValue(name)},
                 {QStringLiteral("%@searchCity%"), searchValue(city)}},
                asIs);
}

QString inversUrl(const QString &tmpl, const QString &number)
{
    if (tmpl.trimmed().isEmpty())
        return {};
    return fill(tmpl, {{QStringLiteral("%@searchNumber%"), searchValue(number)}}, asIs);
}

QString mapUrl(const QString &tmpl, const QString &street, const QString &postcode,
               const QString &city, const QString &country)
{
    if (tmpl.trimmed().isEmpty())
        return {};
    // Postcode and city share one placeholder: "12345" and "Bad Ems" give "12345+Bad+Ems". The
    // joining "+" is added after encoding, because mapValue() would turn it into "%2B".
    return fill(
        tmpl,
        {{QStringLiteral("%@street%"), mapValue(street)},
         {QStringLiteral("%@city%"), mapValue(postcode) + QLatin1Char('+') + mapValue(city)},
         {QStringLiteral("%@country%"), mapValue(country)}},
        mapLiteral);
}

} // namespace WebTemplates
