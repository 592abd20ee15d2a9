/*
 * Turns the rows of a contact selection into merge records, a list of mail addresses and a mail
 * link. MergeData::lines builds the records that MergeData::write encodes and stores.
 * Recipients::columns picks the address columns that collect reads from the rows, and
 * MailtoLink::build packs such addresses into one link up to a length limit.
 */
#include "serialData.h"

#include "base/codePage.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "letters.h"
#include "placeholders.h"
#include "store/contactFields.h"

#include <QRegularExpression>
#include <QUrl>

namespace MergeData {

QStringList lines(const QList<ContactRow> &rows, int *mended)
{
    // CR LF stands first, so that the pair counts as one line break and not as two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    int count = 0;
    QStringList out{Placeholders::mergeHeader()};
    for (const ContactRow &row : rows) {
        QStringList fields;
        for (const auto &c : Placeholders::mergeColumns()) {
            QString v = row.value(c.column);
            // A value that comes back changed from the code page has lost characters; it counts
            // once, however many it lost. A column the row lacks reads as empty and still gets its
            // quotes, so the record keeps its number of fields.
            if (CodePage::fromAnsi(CodePage::toAnsi(v)) != v)
                ++count;
            v.replace(lineBreak, QStringLiteral("\r\n"));
            v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            fields << QLatin1Char('"') + v + QLatin1Char('"');
        }
        out << fields.join(QLatin1Char(';'));
    }
    if (mended)
        *mended = count;
    return out;
}

void write(const QString &fileName, const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    Letters::writeFile(fileName, CodePage::toAnsi(text));
}

} // namespace MergeData

namespace Recipients {

Columns columns(const Settings &settings)
{
    Columns c;
    c.primary = ContactFields::columnOfFieldNumber(settings.integer(Keys::EmailReceiver1));
    if (settings.boolean(Keys::EmailFailover))
        c.fallback = ContactFields::columnOfFieldNumber(settings.integer(Keys::EmailReceiver2));
    return c;
}

QStringList collect(const QList<ContactRow> &rows, const Columns &columns)
{
    QStringList out;
    QString collected;
    for (const ContactRow &row : rows) {
        QString address = row.value(columns.primary).trimmed();
        if (address.isEmpty() && !columns.fallback.isEmpty())
            address = row.value(columns.fallback).trimmed();
        // The same plain containment test as the collected text of the original list.
        if (address.isEmpty() || collected.contains(address))
            continue;
        // After "xab" a later "ab" is left out; in the other order both are taken.
        collected += address + QLatin1Char(';');
        out << address;
    }
    return out;
}

} // namespace Recipients

namespace MailtoLink {

Link build(const QString &ownAddress, Field field, const QStringList &addresses, int maxLength)
{
    // Only "@" is exempt, so a "," or "?" within an address is encoded and cannot be taken for the
    // link's own separators.
    auto encode = [](const QString &a) {
        return QString::fromLatin1(QUrl::toPercentEncoding(a, QByteArray("@")));
    };
    Link link;
    link.url = QStringLiteral("mailto:");
    QString separator;
    if (field != Field::To) {
        link.url += encode(ownAddress);
        link.url += field == Field::Cc ? QStringLiteral("?cc=") : QStringLiteral("?bcc=");
    }
    for (const QString &a : addresses) {
        // The limit counts encoded characters and the comma: at a length of 1990 a part of 10
        // still fits into 2000, one of 11 does not.
        const QString part = separator + encode(a);
        // The addresses after the first that does not fit stay out too, so that the user can
        // tell which ones are missing.
        if (link.left > 0 || link.url.size() + part.size() > maxLength) {
            ++link.left;
            continue;
        }
        link.url += part;
        separator = QStringLiteral(",");
        ++link.taken;
    }
    return link;
}

} // namespace MailtoLink
