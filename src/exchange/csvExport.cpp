#include "csvExport.h"

#include "delimitedText.h"
#include "textEncoding.h"

#include "base/localizer.h"
#include "store/dataModul.h"

#include <QSaveFile>
#include <QVariant>

#include <sqlite3.h>

#include <memory>

namespace CsvExport {

namespace {
// A column's value as the SQLite driver of Qt gives it to QSqlQuery::value().toString(): NULL
// as empty text, integers in decimal, real numbers as QVariant writes a double.
QString columnText(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column)).toString();
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(stmt, column))).toString();
    }
    default: {
        const auto *units = static_cast<const QChar *>(sqlite3_column_text16(stmt, column));
        return QString(units, sqlite3_column_bytes16(stmt, column) / 2);
    }
    }
}

QString writeError(const QString &fileName, const QString &reason)
{
    return translate("messageFileNotWritten", "Die Datei \"%1\" konnte nicht geschrieben "
                                              "werden: %2")
        .arg(fileName, reason);
}
} // namespace

void forEachLine(Tdata &data, const QList<int> &inArr, QChar sdivider, QChar fdivider,
                 const QString &filter, const std::function<void(const QString &line)> &line)
{
    data.workQuery().finish();
    QStringList columns;
    QList<int> used; // slot -> result column, -1 for an empty slot
    for (int k = 0; k < 30; ++k) {
        const QString column = DelimitedText::entryColumn(k < inArr.size() ? inArr[k] : 0);
        if (column.isEmpty()) {
            used << -1;
        } else {
            used << int(columns.size()) + 1;
            columns << QStringLiteral("contacts.") + column;
        }
    }
    if (columns.isEmpty())
        return;
    // Read straight from SQLite: one value per field without a QVariant for each.
    sqlite3 *db = sqliteHandle(data.database());
    if (!db)
        throw DbError(QStringLiteral("no SQLite connection"));
    const QByteArray sql =
        (QStringLiteral("SELECT DISTINCT contacts.id,") + columns.join(QLatin1Char(',')) +
         QStringLiteral(" FROM contacts ") + filter)
            .toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
    const QString empty = fdivider.isNull() ? QString() : QString(2, fdivider);
    QString text;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        text.clear();
        for (int column : used) {
            if (column < 0)
                text += empty;
            else
                text +=
                    DelimitedText::quoteField(columnText(stmt.get(), column), sdivider, fdivider);
            text += sdivider;
        }
        line(text);
    }
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
}

bool writeFile(Tdata &data, const QString &fileName, const QString &header, const QList<int> &inArr,
               QChar sdivider, QChar fdivider, const QString &filter, int encoding,
               Outcome *outcome, QString *error)
{
    // A piece is encoded and written once it holds this many UTF-16 units; lines stay whole, so a
    // character never spans two pieces.
    constexpr qsizetype PieceUnits = 512 * 1024;
    Outcome result;
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = writeError(fileName, f.errorString());
        return false;
    }
    bool written = true;
    QString piece;
    piece.reserve(PieceUnits + 4096);
    auto flush = [&] {
        qsizetype replaced = 0;
        const QByteArray bytes = TextEncoding::encode(piece, encoding, &replaced);
        result.replaced += replaced;
        written = written && f.write(bytes) == bytes.size();
        piece.resize(0);
    };
    const QByteArray mark = TextEncoding::byteOrderMark(encoding);
    written = f.write(mark) == mark.size();
    piece += header;
    piece += QLatin1String("\r\n");
    forEachLine(data, inArr, sdivider, fdivider, filter, [&](const QString &line) {
        piece += line;
        piece += QLatin1String("\r\n");
        ++result.count;
        if (piece.size() >= PieceUnits)
            flush();
    });
    flush();
    if (!written || !f.commit()) {
        *error = writeError(fileName, f.errorString());
        return false;
    }
    if (outcome)
        *outcome = result;
    return true;
}

} // namespace CsvExport
