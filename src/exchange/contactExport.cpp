/*
 * Turns the contacts a filter selects into text, either delimited lines with a choice of fields or
 * vCard 3.0 cards. Delimited lines are gathered as strings first, then joined and encoded in one
 * step, so the bytes are complete before a file is touched. Both queries put the caller's filter
 * text straight behind "FROM contacts", so it has to bring its own WHERE and ORDER BY. Both also
 * finish the work query of Tdata first and report database errors as DbError, while a failed file
 * write gives false and a message.
 */
#include "contactExport.h"

#include "delimitedText.h"
#include "textEncoding.h"

#include "base/localizer.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace ContactExport {

QString headerLine(const QList<int> &inArr, const QStringList &captions, QChar sdivider,
                   QChar fdivider)
{
    QString line;
    for (int k = 0; k < 30 && k < inArr.size(); ++k) {
        const int e = inArr[k];
        // Numbers outside 1 to captions.size() - 1 are passed over without writing a separator.
        if (e <= 0 || e >= captions.size())
            continue;
        // The separator follows the last caption too: "Name" and "City" with ';' give
        // "Name;City;".
        line += DelimitedText::quoteField(captions[e], sdivider, fdivider);
        line += sdivider;
    }
    return line;
}

void getExport(Tdata &data, QStringList &inList, const QList<int> &inArr, QChar sdivider,
               QChar fdivider, const QString &filter)
{
    data.workQuery().finish();
    QStringList columns;
    QList<int> used; // slot -> result column, -1 for an empty slot
    for (int k = 0; k < 30; ++k) {
        const QString column = DelimitedText::entryColumn(k < inArr.size() ? inArr[k] : 0);
        if (column.isEmpty()) {
            used << -1;
        } else {
            // Result column 0 is contacts.id, hence the + 1, taken before the column is appended.
            // With only the first and third slots used the list starts 1, -1, 2.
            used << int(columns.size()) + 1;
            columns << QStringLiteral("contacts.") + column;
        }
    }
    if (columns.isEmpty())
        return;
    QSqlQuery q(data.database());
    q.setForwardOnly(true);
    // With the id in the SELECT, DISTINCT drops only repeats of the same contact, such as a join
    // in the filter can produce; two contacts with equal values both stay. The "contacts." prefix
    // keeps the column names unambiguous in such a join.
    data.exec(q, QStringLiteral("SELECT DISTINCT contacts.id,") + columns.join(QLatin1Char(',')) +
                     QStringLiteral(" FROM contacts ") + filter);
    // An empty slot becomes a pair of enclosing characters, or nothing at all when none is set.
    const QString empty = fdivider.isNull() ? QString() : QString(2, fdivider);
    while (q.next()) {
        QString line;
        for (int column : used) {
            if (column < 0)
                line += empty;
            else
                line += DelimitedText::quoteField(q.value(column).toString(), sdivider, fdivider);
            line += sdivider;
        }
        inList << line;
    }
    // next() returns false at the end and on an error alike, so only this check tells a complete
    // result from a broken one. Lines read before the error are already in inList.
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
}

QString listFilter(const ContactList &list)
{
    return list.activeFilter() + QLatin1Char(' ') + list.activeOrder();
}

QByteArray encodeLines(const QStringList &lines, int encoding, qsizetype *replaced)
{
    QString text;
    qsizetype size = 0;
    // Two more per line for its CR LF.
    for (const QString &l : lines)
        size += l.size() + 2;
    text.reserve(size);
    for (const QString &l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return TextEncoding::byteOrderMark(encoding) + TextEncoding::encode(text, encoding, replaced);
}

QString replacedMessage(qsizetype replaced, int encoding)
{
    return translate("messageExportReplaced",
                     "%1 Zeichen kann der Zeichensatz %2 nicht darstellen; sie wurden als \"?\" "
                     "geschrieben.")
        .arg(replaced)
        .arg(TextEncoding::exportNames().value(encoding));
}

bool writeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QSaveFile f(fileName);
    // The order matters: commit() is reached only when every byte was written. Otherwise QSaveFile
    // discards its temporary file and an existing target keeps its content.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = translate("messageFileNotWritten", "Die Datei \"%1\" konnte nicht geschrieben "
                                                    "werden: %2")
                     .arg(fileName, f.errorString());
        return false;
    }
    return true;
}

namespace {
// Escapes a value for a vCard property, where comma and semicolon separate parts. CR LF, a lone CR
// and a lone LF each become one \n, so "A;B", CR LF, "C" gives A\;B\nC.
QString escapeText(const QString &v)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\' || c == u',' || c == u';') {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == u'\r') {
            if (i + 1 < v.size() && v[i + 1] == u'\n')
                ++i;
            out += QLatin1String("\\n");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

// A content line folded at 75 octets, never inside a UTF-8 sequence.
void appendLine(QByteArray &out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    qsizetype pos = 0;
    // The blank that starts a continuation line counts towards its 75 octets, so later pieces hold
    // 74: 160 ASCII bytes are split into 75, 74 and 11.
    qsizetype width = 75;
    while (bytes.size() - pos > width) {
        qsizetype cut = pos + width;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; the cut moves back to the
        // character's first byte. The loop condition above guarantees that bytes[cut] exists.
        while (cut > pos && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        out += bytes.mid(pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        width = 74;
    }
    out += bytes.mid(pos);
    out += "\r\n";
}
} // namespace

QByteArray vCards(Tdata &data, const QString &filter)
{
    data.workQuery().finish();
    // The order is fixed by the numbers used below: v(i) is the escaped cols[i], while q.value()
    // counts the id as 0 and so needs i + 1. The title is v(3) but q.value(4).
    static const char *const cols[] = {"lastname",      "firstname", "salutation",   "title",
                                       "birthday",      "street",    "postcode",     "city",
                                       "country",       "phone",     "fax",          "mobil",
                                       "mail",          "web",       "organisation", "work_street",
                                       "work_postcode", "work_city", "memo"};
    QStringList columns;
    for (const char *c : cols)
        columns << QStringLiteral("contacts.") + QLatin1String(c);
    QSqlQuery q(data.database());
    q.setForwardOnly(true);
    data.exec(q, QStringLiteral("SELECT DISTINCT contacts.id,") + columns.join(QLatin1Char(',')) +
                     QStringLiteral(" FROM contacts ") + filter);
    QByteArray out;
    while (q.next()) {
        auto v = [&q](int i) { return escapeText(q.value(i + 1).toString()); };
        appendLine(out, QStringLiteral("BEGIN:VCARD"));
        appendLine(out, QStringLiteral("VERSION:3.0"));
        // One arg() call with several values replaces the markers together, so a "%1" inside a
        // name is not taken for a marker.
        appendLine(out, QStringLiteral("N:%1;%2;;%3;").arg(v(0), v(1), v(3)));
        QString full = (q.value(2).toString() + QLatin1Char(' ') + q.value(1).toString()).trimmed();
        appendLine(out, QStringLiteral("FN:") + escapeText(full));
        auto optional = [&](const QString &name, int i) {
            if (!q.value(i + 1).toString().isEmpty())
                appendLine(out, name + v(i));
        };
        // The title ("Dr.") is the name prefix and, for readers of the role, the role.
        optional(QStringLiteral("ROLE:"), 3);
        const QString birthday = q.value(5).toString();
        // Ten characters are the length of a yyyy-mm-dd date; a time behind it is cut off.
        if (!birthday.isEmpty())
            appendLine(out, QStringLiteral("BDAY:") + birthday.left(10));
        // Written as soon as one part has a value. Empty parts keep their semicolons, because a
        // reader tells street, city, postcode and country apart by position.
        if (!(q.value(6).toString() + q.value(7).toString() + q.value(8).toString() +
              q.value(9).toString())
                 .isEmpty())
            appendLine(out,
                       QStringLiteral("ADR;TYPE=HOME:;;%1;%2;;%3;%4").arg(v(5), v(7), v(6), v(8)));
        optional(QStringLiteral("TEL;TYPE=HOME,VOICE:"), 9);
        optional(QStringLiteral("TEL;TYPE=FAX:"), 10);
        optional(QStringLiteral("TEL;TYPE=CELL:"), 11);
        optional(QStringLiteral("EMAIL;TYPE=INTERNET,HOME:"), 12);
        optional(QStringLiteral("URL:"), 13);
        optional(QStringLiteral("ORG:"), 14);
        if (!(q.value(16).toString() + q.value(17).toString() + q.value(18).toString()).isEmpty())
            appendLine(out, QStringLiteral("ADR;TYPE=WORK:;;%1;%2;;%3;").arg(v(15), v(17), v(16)));
        optional(QStringLiteral("NOTE:"), 18);
        appendLine(out, QStringLiteral("END:VCARD"));
    }
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
    return out;
}

} // namespace ContactExport
