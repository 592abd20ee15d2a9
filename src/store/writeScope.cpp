/*
 * Makes a group of writes take effect together or not at all. The constructor opens a transaction
 * on a MariaDB connection that has none, and otherwise sets a savepoint; m_mode records which, so
 * that commit and rollback end the right one.
 */
#include "writeScope.h"

#include "dbError.h"
#include "sqlDialect.h"

#include <QSqlError>
#include <QSqlQuery>

WriteScope::WriteScope(QSqlDatabase db, const QString &name) : m_db(std::move(db)), m_name(name)
{
    QSqlQuery q(m_db);
    if (SqlDialect::providerOf(m_db) == SqlDialect::Provider::MariaDB) {
        if (!q.exec(SqlDialect::inTransactionQuery()) || !q.next())
            throw DbError(q.lastError());
        if (q.value(0).toInt() == 0) {
            q.finish();
            if (!m_db.transaction())
                throw DbError(m_db.lastError());
            m_mode = Mode::Own;
            return;
        }
        q.finish();
    }
    if (!q.exec(QStringLiteral("SAVEPOINT ") + m_name))
        throw DbError(q.lastError());
    m_mode = Mode::Savepoint;
}

// Does nothing after a successful commit, which leaves Mode::None.
WriteScope::~WriteScope()
{
    rollback();
}

void WriteScope::commit()
{
    if (m_mode == Mode::Own) {
        if (!m_db.commit())
            throw DbError(m_db.lastError());
    } else if (m_mode == Mode::Savepoint) {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("RELEASE SAVEPOINT ") + m_name))
            throw DbError(q.lastError());
    }
    // Not reached when the commit throws, so the destructor still rolls back.
    m_mode = Mode::None;
}

void WriteScope::rollback()
{
    if (m_mode == Mode::Own) {
        m_db.rollback();
    } else if (m_mode == Mode::Savepoint) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_name);
        // Rolling back to a savepoint leaves it in place; the release removes it.
        q.exec(QStringLiteral("RELEASE SAVEPOINT ") + m_name);
    }
    m_mode = Mode::None;
}
