/*
 * Turns recipients and texts as typed into what a mail needs: bare addresses for the envelope,
 * encoded values for the headers, and bytes with their charset for the body. The envelope and the
 * header entries both take the address through address(), so the two agree, and display names go
 * through headerValue(). Nothing here reports an error: odd input gives an empty or a fallback
 * value.
 */
#include "mailMessage.h"

#include "base/codePage.h"

#include <QMimeDatabase>

QStringList MailMessage::envelope() const
{
    QStringList out;
    for (const QStringList *list : {&to, &cc, &bcc})
        for (const QString &entry : *list) {
            // Entries without an address are dropped; duplicates stay, so an address in both To
            // and Cc is listed twice.
            const QString a = MailAddresses::address(entry);
            if (!a.isEmpty())
                out << a;
        }
    return out;
}

namespace MailAddresses {

QStringList split(const QString &text)
{
    QStringList out;
    QString current;
    bool quoted = false;
    auto flush = [&] {
        const QString t = current.trimmed();
        if (!t.isEmpty())
            out << t;
        current.clear();
    };
    for (const QChar c : text) {
        // The quote itself stays in the entry; headerEntry() strips it from the display name.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return out;
}

QString address(const QString &entry)
{
    const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = entry.lastIndexOf(QLatin1Char('>'));
    QString a = open >= 0 && close > open ? entry.mid(open + 1, close - open - 1) : entry;
    a.remove(QLatin1Char('\r'));
    a.remove(QLatin1Char('\n'));
    return a.trimmed();
}

QByteArray headerEntry(const QString &entry)
{
    const QString a = address(entry);
    const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
    if (open <= 0)
        return a.toUtf8();
    QString name = entry.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    if (name.isEmpty())
        return a.toUtf8();
    QByteArray phrase = MailText::headerValue(name);
    if (phrase == name.toUtf8()) {
        // Backslashes come first, or those added before quotes would be doubled.
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        name.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        phrase = '"' + name.toUtf8() + '"';
    }
    return phrase + " <" + a.toUtf8() + '>';
}

} // namespace MailAddresses

namespace MailText {

Encoded body(const QString &text)
{
    const QByteArray ansi = CodePage::toAnsi(text);
    // The round trip shows whether windows-1252 lost a character.
    if (CodePage::fromAnsi(ansi) == text)
        return {ansi, "windows-1252"};
    return {text.toUtf8(), "UTF-8"};
}

QByteArray headerValue(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    bool plain = true;
    for (const QChar c : t)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    // A literal "=?" is encoded too, or mail readers could take it for an encoded word.
    if (plain && !t.contains(QStringLiteral("=?")))
        return t.toLatin1();
    // Encoded words are at most 75 characters: chunks of up to 45 bytes whole characters.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        QString ch = t.mid(i, 1);
        // Both halves of a surrogate pair go into one chunk, as neither is valid UTF-8 alone.
        if (t.at(i).isHighSurrogate() && i + 1 < t.size())
            ch = t.mid(i++, 2);
        const QByteArray bytes = ch.toUtf8();
        // 45 bytes make 60 base64 characters; with 12 of framing, 72.
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray contentType(const QString &fileName)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name().toLatin1()
                                               : QByteArrayLiteral("application/octet-stream");
}

} // namespace MailText
