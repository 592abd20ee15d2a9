#include "rowWriter.h"

#include "dbError.h"
#include "sqlDialect.h"
#include "sqliteRows.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
// Rows per statement on a server: a few hundred keep the statement small (30 columns of text)
// and the round trips few.
constexpr int ServerBatch = 256;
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
    m_batch = mode.value(0).toInt() == 2 ? 1 : ServerBatch;
    m_full = std::make_unique<QSqlQuery>(m_db);
    if (!m_full->prepare(statement(m_batch)))
        throw DbError(m_full->lastError());
}

RowWriter::~RowWriter() = default;

QString RowWriter::statement(int rows) const
{
    QStringList one(m_columns.size(), QStringLiteral("?"));
    const QString row = QLatin1Char('(') + one.join(QLatin1Char(',')) + QLatin1Char(')');
    QStringList all(rows, row);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(m_table, m_columns.join(QLatin1Char(',')), all.join(QLatin1Char(',')));
}

void RowWriter::add(const QVariantList &values)
{
    if (m_sqlite) {
        for (int i = 0; i < m_columns.size(); ++i)
            m_sqlite->bind(i, i < values.size() ? values[i] : QVariant());
        m_sqlite->exec();
        if (m_collect)
            m_ids << m_sqlite->lastInsertId();
        return;
    }
    for (int i = 0; i < m_columns.size(); ++i)
        m_pending << (i < values.size() ? values[i] : QVariant());
    if (++m_pendingRows == m_batch)
        flush();
}

void RowWriter::flush()
{
    if (m_sqlite || m_pendingRows == 0)
        return;
    std::unique_ptr<QSqlQuery> last;
    QSqlQuery *q = m_full.get();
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
    const qlonglong first = q->lastInsertId().toLongLong();
    q->finish();
    if (m_collect)
        for (int i = 0; i < m_pendingRows; ++i)
            m_ids << first + i;
    m_pending.clear();
    m_pendingRows = 0;
}
