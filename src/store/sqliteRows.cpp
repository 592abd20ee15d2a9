/*
 * Runs one SQL statement per object on either of two backends behind the same calls. The
 * constructor asks sqliteHandle for the raw connection: with one, the statement is prepared
 * through the SQLite C API and lives in m_stmt; without one, m_query holds a QSqlQuery, and the
 * reading, binding and running methods branch on it. A reader calls next() until it is false and
 * fetches columns in between; a writer binds the positions, calls exec() and repeats. Failures
 * leave as DbError.
 */
#include "sqliteRows.h"

#include "dbError.h"
#include "sqliteHandle.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

namespace {
// A null SQLite handle can also mean a closed database, so that case becomes an error here. With
// `run` the query is executed at once for its rows; otherwise it is only prepared, for values
// bound later.
std::unique_ptr<QSqlQuery> serverQuery(const QSqlDatabase &db, const QString &sql, bool run)
{
    if (!db.isOpen())
        throw DbError(QStringLiteral("no database connection"));
    auto q = std::make_unique<QSqlQuery>(db);
    q->setForwardOnly(true);
    if (!(run ? q->exec(sql) : q->prepare(sql)))
        throw DbError(q->lastError());
    return q;
}
} // namespace

SqliteRows::SqliteRows(const QSqlDatabase &db, const QString &sql) : m_db(sqliteHandle(db))
{
    if (!m_db) {
        m_query = serverQuery(db, sql, true);
        return;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SqliteRows::~SqliteRows()
{
    // Finalizing a null statement does nothing, which covers the QSqlQuery case.
    sqlite3_finalize(m_stmt);
}

bool SqliteRows::next()
{
    if (m_query) {
        if (m_query->next())
            return true;
        // QSqlQuery::next() is false both at the end and on a failure; only the last error tells
        // them apart.
        if (m_query->lastError().isValid())
            throw DbError(m_query->lastError());
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
    return false;
}

QString SqliteRows::text(int column) const
{
    if (m_query)
        return m_query->value(column).toString();
    // The type is asked for before the value is fetched, since SQLite leaves it undefined after a
    // conversion.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column)).toString();
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(m_stmt, column))).toString();
    }
    default: {
        // The text is fetched before its size: this call may convert it to UTF-16, and the size
        // that follows is in bytes, two for each QChar.
        const auto *units = static_cast<const QChar *>(sqlite3_column_text16(m_stmt, column));
        return QString(units, sqlite3_column_bytes16(m_stmt, column) / 2);
    }
    }
}

qint64 SqliteRows::integer(int column) const
{
    if (m_query)
        return m_query->value(column).toLongLong();
    return sqlite3_column_int64(m_stmt, column);
}

SqliteStatement::SqliteStatement(const QSqlDatabase &db, const QString &sql)
    : m_db(sqliteHandle(db))
{
    if (!m_db) {
        m_query = serverQuery(db, sql, false);
        return;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int position, const QVariant &value)
{
    if (m_query) {
        m_query->bindValue(position, value);
        return;
    }
    // SQLite numbers parameters from 1, callers and QSqlQuery from 0.
    const int p = position + 1;
    int rc;
    // A null text or byte array is NULL, as Qt's driver binds it (QVariant::isNull says no).
    const bool null = value.isNull() ||
                      (value.typeId() == QMetaType::QString && value.toString().isNull()) ||
                      (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull());
    if (null) {
        rc = sqlite3_bind_null(m_stmt, p);
    } else {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(m_stmt, p, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_stmt, p, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy; `bytes` is gone before exec() runs
            // the statement.
            rc = sqlite3_bind_blob64(m_stmt, p, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString text = value.toString();
            rc = sqlite3_bind_text16(m_stmt, p, text.utf16(), int(text.size() * sizeof(QChar)),
                                     SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatement::exec()
{
    if (m_query) {
        const bool ok = m_query->exec();
        // The error and the new id are read before finish() ends the query's active state.
        const QString error = ok ? QString() : m_query->lastError().text();
        m_lastInsertId = ok ? m_query->lastInsertId().toLongLong() : 0;
        m_query->finish();
        if (!ok)
            throw DbError(error);
        return;
    }
    const int rc = sqlite3_step(m_stmt);
    // The message is copied before the reset and the clearing below, which may replace it. A step
    // that yields a row counts as success; the row is dropped.
    const QString error =
        rc == SQLITE_DONE || rc == SQLITE_ROW ? QString() : QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    if (!error.isEmpty())
        throw DbError(error);
}

qint64 SqliteStatement::lastInsertId() const
{
    if (m_query)
        return m_lastInsertId;
    // SQLite keeps this per connection, not per statement, so it must be read before another
    // insert on the same connection.
    return sqlite3_last_insert_rowid(m_db);
}
