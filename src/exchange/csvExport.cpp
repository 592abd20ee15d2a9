/*
 * Writes contacts to a delimited text file while they are being read, holding one piece of text at
 * a time. writeFile opens the target, appends the byte-order mark and the header, and gives
 * forEachLine a callback that gathers lines in a buffer. That buffer is encoded and appended when
 * it is full and once more at the end. The counts reach the caller only after commit() has
 * succeeded.
 */
#include "csvExport.h"

#include "base/textEncoding.h"
#include "delimitedText.h"
#include "pieceFile.h"

#include "store/dataModul.h"
#include "store/sqliteRows.h"

namespace CsvExport {

void forEachLine(Tdata &data, const QList<int> &inArr, QChar sdivider, QChar fdivider,
                 const QString &filter, const std::function<void(const QString &line)> &line)
{
    data.workQuery().finish();
    QStringList columns;
    QList<int> used; // slot -> result column, -1 for an empty slot
    // There are 30 slots whatever the length of inArr; missing ones count as entry 0. Slots with
    // the columns A, none, B give used = 1, -1, 2, since result column 0 is contacts.id.
    for (int k = 0; k < 30; ++k) {
        const QString column = DelimitedText::entryColumn(k < inArr.size() ? inArr[k] : 0);
        if (column.isEmpty()) {
            used << -1;
        } else {
            used << int(columns.size()) + 1;
            columns << QStringLiteral("contacts.") + column;
        }
    }
    // Without a column the SELECT list would end in a comma after contacts.id.
    if (columns.isEmpty())
        return;
    // Read straight from SQLite: one value per field without a QVariant for each.
    SqliteRows rows(data.database(), QStringLiteral("SELECT DISTINCT contacts.id,") +
                                         columns.join(QLatin1Char(',')) +
                                         QStringLiteral(" FROM contacts ") + filter);
    // The same text quoteField gives for an empty value: nothing, or the enclosing character
    // twice.
    const QString empty = fdivider.isNull() ? QString() : QString(2, fdivider);
    QString text;
    while (rows.next()) {
        text.clear();
        for (int column : used) {
            if (column < 0)
                text += empty;
            else
                text += DelimitedText::quoteField(rows.text(column), sdivider, fdivider);
            text += sdivider;
        }
        line(text);
    }
}

bool writeFile(Tdata &data, const QString &fileName, const QString &header, const QList<int> &inArr,
               QChar sdivider, QChar fdivider, const QString &filter, int encoding,
               Outcome *outcome, QString *error)
{
    // A piece is encoded and written once it holds this many UTF-16 units; lines stay whole, so a
    // character never spans two pieces.
    constexpr qsizetype PieceUnits = 512 * 1024;
    Outcome result;
    PieceFile f(fileName);
    if (!f.open(error))
        return false;
    QString piece;
    piece.reserve(PieceUnits + 4096);
    auto flush = [&] {
        qsizetype replaced = 0;
        f.append(TextEncoding::encode(piece, encoding, &replaced));
        result.replaced += replaced;
        // resize(0) keeps the allocated buffer for the next piece; clear() would release it.
        piece.resize(0);
    };
    f.append(TextEncoding::byteOrderMark(encoding));
    piece += header;
    piece += QLatin1String("\r\n");
    forEachLine(data, inArr, sdivider, fdivider, filter, [&](const QString &line) {
        piece += line;
        piece += QLatin1String("\r\n");
        ++result.count;
        if (piece.size() >= PieceUnits)
            flush();
    });
    // What is left below PieceUnits; without contacts this is the header line alone.
    flush();
    if (!f.commit(error))
        return false;
    if (outcome)
        *outcome = result;
    return true;
}

} // namespace CsvExport
