/*
 * Turns contacts into delimited text or vCards in memory, and writes finished bytes to a file. For
 * text, headerLine() and getExport() supply lines without line ends, encodeLines() joins and
 * encodes them, and writeFile() stores the result. Database reading is left to CsvExport and
 * VCardExport, which pass their results to callbacks here.
 */
#include "contactExport.h"

#include "base/textEncoding.h"
#include "csvExport.h"
#include "delimitedText.h"
#include "vCardExport.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QSaveFile>

namespace ContactExport {

// Each slot holds an index into captions; 0, negative and too large ones are skipped. Slots {2, 0,
// 1} with three captions give caption 2 and then caption 1, each followed by the separator, so the
// line ends in one.
QString headerLine(const QList<int> &inArr, const QStringList &captions, QChar sdivider,
                   QChar fdivider)
{
    QString line;
    for (int k = 0; k < 30 && k < inArr.size(); ++k) {
        const int e = inArr[k];
        if (e <= 0 || e >= captions.size())
            continue;
        line += DelimitedText::quoteField(captions[e], sdivider, fdivider);
        line += sdivider;
    }
    return line;
}

void getExport(Tdata &data, QStringList &inList, const QList<int> &inArr, QChar sdivider,
               QChar fdivider, const QString &filter)
{
    // The lines the streamed export writes, collected.
    CsvExport::forEachLine(data, inArr, sdivider, fdivider, filter,
                           [&](const QString &line) { inList << line; });
}

// The blank keeps the filter and the order clause from running together.
QString listFilter(const ContactList &list)
{
    return list.activeFilter() + QLatin1Char(' ') + list.orderSql();
}

QByteArray encodeLines(const QStringList &lines, int encoding, qsizetype *replaced)
{
    QString text;
    qsizetype size = 0;
    // Two more for each line's CR LF, so the text is built without reallocating.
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

QString notWrittenMessage(const QString &fileName, const QString &reason)
{
    // One arg() call for both, so a "%2" in the file name stays as it is.
    return translate("messageFileNotWritten", "Die Datei \"%1\" konnte nicht geschrieben "
                                              "werden: %2")
        .arg(fileName, reason);
}

bool writeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QSaveFile f(fileName);
    // The steps stop at the first failure, and a short write counts as one. Without commit() the
    // target keeps its old content. error must not be null.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = notWrittenMessage(fileName, f.errorString());
        return false;
    }
    return true;
}

QByteArray vCards(Tdata &data, const QString &filter, VCardWriter::Version version,
                  const QStringList &freeNames, int *count)
{
    QByteArray out;
    VCardWriter::Writer writer(version, freeNames);
    int cards = 0;
    VCardExport::forEachCard(data, filter, [&](const VCardWriter::Card &c) {
        writer.append(out, c);
        ++cards;
        return true;
    });
    // Reached only when all cards were read; an exception leaves *count untouched.
    if (count)
        *count = cards;
    return out;
}

QStringList freeFieldNames(const Settings &settings)
{
    QStringList names;
    // The labels are numbered from 1, so the name of free field n is at index n - 1.
    for (int n = 1; n <= 10; ++n)
        names << settings.text(Keys::labelDefinably(n));
    return names;
}

} // namespace ContactExport
