/*
 * Writes rows to a table along one of three paths chosen once in the constructor: a bound SQLite
 * statement, a load file, or prepared INSERT statements with many rows. Later calls tell the paths
 * apart by which of m_sqlite and m_loadFile is set. SQLite rows are written at once in add(),
 * while the other paths hold rows back, so flush() has to be called after the last add().
 * Collected ids are counted up from the first id of a batch, which is why the server's lock mode
 * is read before a path is chosen.
 */
#include "rowWriter.h"

#include "dbError.h"
#include "sqlDialect.h"
#include "sqliteRows.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

namespace {
// Rows per statement on a server: a few hundred keep the statement small (30 columns of text)
// and the round trips few.
constexpr int ServerBatch = 256;
// The load file is written in pieces of about this many bytes.
constexpr qsizetype LoadPiece = 1024 * 1024;

// NULL as the server's driver takes it: an invalid value, or a null text, byte array or date.
bool isNullValue(const QVariant &v)
{
    // A QVariant holding a null QString is not null itself in Qt 6, so the contained value is
    // checked as well. An empty text that is not null stays an empty text.
    if (v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().isNull();
    case QMetaType::QByteArray:
        return v.toByteArray().isNull();
    case QMetaType::QDate:
        return !v.toDate().isValid();
    case QMetaType::QDateTime:
        return !v.toDateTime().isValid();
    default:
        return false;
    }
}

QByteArray loadText(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return v.toByteArray();
    case QMetaType::Bool:
        return v.toBool() ? QByteArray("1") : QByteArray("0");
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QDateTime:
        // Fractions of a second are dropped by this format.
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    default:
        return v.toString().toUtf8();
    }
}

// One field of a load file line (see SqlDialect::loadLocalFile).
void appendField(QByteArray &out, const QVariant &v)
{
    if (isNullValue(v)) {
        // This marker cannot be confused with data: a text consisting of a backslash and N has its
        // backslash doubled below.
        out += "\\N";
        return;
    }
    const QByteArray text = loadText(v);
    for (const char c : text) {
        // Raw tabs and line feeds are thus left to separate fields and rows; a tab inside a text
        // becomes a backslash and the letter t.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
}
} // namespace

RowWriter::RowWriter(QSqlDatabase db, const QString &table, const QStringList &columns)
    : m_db(std::move(db)), m_table(table), m_columns(columns)
{
    if (SqlDialect::providerOf(m_db) == SqlDialect::Provider::SQLite) {
        m_sqlite = std::make_unique<SqliteStatement>(m_db, statement(1));
        return;
    }
    QSqlQuery mode(m_db);
    if (!mode.exec(SqlDialect::autoIncrementLockModeQuery()) || !mode.next())
        throw DbError(mode.lastError());
    // Mode 2 gives no consecutive ids within one insert, so each row is sent alone. A batch of 1
    // also rules out the load file, whose ids are counted up in the same way.
    m_batch = mode.value(0).toInt() == 2 ? 1 : ServerBatch;
    mode.finish();
    if (m_batch > 1 && startLoadFile())
        return;
    m_full = std::make_unique<QSqlQuery>(m_db);
    if (!m_full->prepare(statement(m_batch)))
        throw DbError(m_full->lastError());
}

// Nothing is flushed here, so rows still held back are lost with the object. Defined in this file
// because the unique_ptr members need their complete types to be destroyed.
RowWriter::~RowWriter() = default;

QString RowWriter::statement(int rows) const
{
    // Two columns and three rows give VALUES (?,?),(?,?),(?,?).
    QStringList one(m_columns.size(), QStringLiteral("?"));
    const QString row = QLatin1Char('(') + one.join(QLatin1Char(',')) + QLatin1Char(')');
    QStringList all(rows, row);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(m_table, m_columns.join(QLatin1Char(',')), all.join(QLatin1Char(',')));
}

bool RowWriter::startLoadFile()
{
    m_loadFile = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                  QStringLiteral("/crvp-rows-XXXXXX.tsv"));
    // The file has to be open before the probe, since its final name exists only from then on.
    if (m_loadFile->open()) {
        // Loading the empty file shows whether the server and the client take local files; it
        // writes nothing.
        QSqlQuery probe(m_db);
        if (probe.exec(SqlDialect::loadLocalFile(m_loadFile->fileName(), m_table, m_columns)))
            return true;
    }
    // A null m_loadFile is what sends add() and flush() down the INSERT path.
    m_loadFile.reset();
    return false;
}

void RowWriter::appendToLoadFile(const QVariantList &values)
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i > 0)
            m_loadBuffer += '\t';
        appendField(m_loadBuffer, i < values.size() ? values[i] : QVariant());
    }
    m_loadBuffer += '\n';
    ++m_pendingRows;
    if (m_loadBuffer.size() >= LoadPiece) {
        if (m_loadFile->write(m_loadBuffer) != m_loadBuffer.size())
            throw DbError(m_loadFile->errorString());
        // Setting the size to 0 instead of calling clear() keeps the allocated memory for the next
        // piece.
        m_loadBuffer.resize(0);
    }
}

void RowWriter::loadFile()
{
    // The rest of the buffer must be in the file before the load, which opens it by name and would
    // miss bytes still held in memory.
    if ((!m_loadBuffer.isEmpty() && m_loadFile->write(m_loadBuffer) != m_loadBuffer.size()) ||
        !m_loadFile->flush())
        throw DbError(m_loadFile->errorString());
    m_loadBuffer.resize(0);
    QSqlQuery q(m_db);
    if (!q.exec(SqlDialect::loadLocalFile(m_loadFile->fileName(), m_table, m_columns)))
        throw DbError(q.lastError());
    // Read now, because the next exec() on the same query replaces the result.
    const int loaded = q.numRowsAffected();
    // A load only warns where an INSERT fails (a value too long, a text that is no number): the
    // same is an error here, and the caller's transaction takes the rows back.
    if (!q.exec(SqlDialect::warningCountQuery()) || !q.next())
        throw DbError(q.lastError());
    if (q.value(0).toInt() > 0) {
        if (!q.exec(SqlDialect::firstWarningQuery()) || !q.next())
            throw DbError(q.lastError());
        throw DbError(q.value(2).toString());
    }
    // Catches rows that were left out: 99 loaded of 100 pending is an error, as the ids below
    // would no longer match the rows.
    if (loaded != m_pendingRows)
        throw DbError(QStringLiteral("%1 of %2 rows were stored").arg(loaded).arg(m_pendingRows));
    if (m_collect) {
        if (!q.exec(SqlDialect::lastInsertIdQuery()) || !q.next())
            throw DbError(q.lastError());
        // With a first id of 501 and three rows, the ids are 501, 502 and 503, in the order the
        // rows were added.
        const qlonglong first = q.value(0).toLongLong();
        for (int i = 0; i < m_pendingRows; ++i)
            m_ids << first + i;
    }
    m_pendingRows = 0;
    // Emptied and rewound so that the next flush() loads only rows added after this one.
    if (!m_loadFile->resize(0) || !m_loadFile->seek(0))
        throw DbError(m_loadFile->errorString());
}

void RowWriter::add(const QVariantList &values)
{
    if (m_loadFile) {
        appendToLoadFile(values);
        return;
    }
    if (m_sqlite) {
        for (int i = 0; i < m_columns.size(); ++i)
            m_sqlite->bind(i, i < values.size() ? values[i] : QVariant());
        m_sqlite->exec();
        if (m_collect)
            m_ids << m_sqlite->lastInsertId();
        return;
    }
    // The values of all rows lie in one flat list, matching the placeholders from left to right:
    // with 30 columns, column 5 of row 2 is at 2 * 30 + 5 = 65, counted from 0.
    for (int i = 0; i < m_columns.size(); ++i)
        m_pending << (i < values.size() ? values[i] : QVariant());
    if (++m_pendingRows == m_batch)
        flush();
}

void RowWriter::flush()
{
    if (m_sqlite || m_pendingRows == 0)
        return;
    if (m_loadFile) {
        loadFile();
        return;
    }
    std::unique_ptr<QSqlQuery> last;
    QSqlQuery *q = m_full.get();
    // A partial batch needs a statement with fewer placeholders: 600 rows go out as 256 and 256
    // from add(), then 88 from the closing flush(). It is prepared for this one use, and m_full
    // stays ready for full batches.
    if (m_pendingRows != m_batch) {
        last = std::make_unique<QSqlQuery>(m_db);
        if (!last->prepare(statement(m_pendingRows)))
            throw DbError(last->lastError());
        q = last.get();
    }
    for (int i = 0; i < m_pending.size(); ++i)
        q->bindValue(i, m_pending[i]);
    if (!q->exec())
        throw DbError(q->lastError());
    // For an INSERT of several rows the server reports the id of the first one, so the others are
    // counted up from it.
    const qlonglong first = q->lastInsertId().toLongLong();
    q->finish();
    if (m_collect)
        for (int i = 0; i < m_pendingRows; ++i)
            m_ids << first + i;
    m_pending.clear();
    m_pendingRows = 0;
}
