#include "dataModul.h"

#include <QSqlError>

// Batch operations of the data module: group memberships and deletions of many contacts, each
// call all or nothing, and the group names of every contact for the vCard export.

namespace {
// One savepoint around the statements of a call: inside a caller's transaction it takes back
// exactly this call's rows; outside one it is a transaction of its own.
class Savepoint
{
public:
    explicit Savepoint(QSqlDatabase db) : m_db(std::move(db))
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SAVEPOINT crvp_batch")))
            throw DbError(q.lastError().text());
    }
    ~Savepoint()
    {
        if (m_open) {
            QSqlQuery q(m_db);
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT crvp_batch"));
            q.exec(QStringLiteral("RELEASE SAVEPOINT crvp_batch"));
        }
    }
    Savepoint(const Savepoint &) = delete;
    Savepoint &operator=(const Savepoint &) = delete;
    void commit()
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("RELEASE SAVEPOINT crvp_batch")))
            throw DbError(q.lastError().text());
        m_open = false;
    }

private:
    QSqlDatabase m_db;
    bool m_open = true;
};
} // namespace

QHash<int, QStringList> Tdata::contactCategories()
{
    QHash<int, QStringList> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    exec(q, QStringLiteral("SELECT DISTINCT l.contact_id, g.name FROM contact2group l "
                           "JOIN groups g ON g.id=l.group_id "
                           "WHERE l.contact_id IS NOT NULL AND g.name IS NOT NULL AND g.name<>'' "
                           "ORDER BY l.contact_id, g.name"));
    while (q.next())
        out[q.value(0).toInt()] << q.value(1).toString();
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
    return out;
}

void Tdata::assignGroups(const QList<int> &contactIds, const QStringList &groupIds,
                         const std::function<void(int)> &progress)
{
    Savepoint savepoint(database());
    int done = 0;
    for (int id : contactIds) {
        saveContact2Tree(id, groupIds);
        if (progress)
            progress(++done);
    }
    savepoint.commit();
}

void Tdata::deleteContacts(const QList<int> &contactIds, const std::function<void(int)> &progress)
{
    Savepoint savepoint(database());
    QSqlQuery q(database());
    int done = 0;
    for (int id : contactIds) {
        q.prepare(QStringLiteral("DELETE FROM contacts WHERE id=:id"));
        q.bindValue(QStringLiteral(":id"), id);
        exec(q);
        q.prepare(QStringLiteral("DELETE FROM contact2group WHERE contact_id=:id"));
        q.bindValue(QStringLiteral(":id"), id);
        exec(q);
        if (progress)
            progress(++done);
    }
    q.finish();
    savepoint.commit();
}

bool Tdata::newCategory(int inValA, int inValB)
{
    if (inValA == inValB)
        return true;
    try {
        Savepoint savepoint(database());
        QSqlQuery q(database());
        // Every member of A becomes a member of B once: a contact already in B keeps its one
        // link there rather than getting a second.
        q.prepare(QStringLiteral(
            "INSERT INTO contact2group (contact_id,group_id) "
            "SELECT DISTINCT a.contact_id, :b FROM contact2group a WHERE a.group_id=:a "
            "AND a.contact_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM contact2group b "
            "WHERE b.group_id=:b2 AND b.contact_id=a.contact_id)"));
        q.bindValue(QStringLiteral(":b"), inValB);
        q.bindValue(QStringLiteral(":a"), inValA);
        q.bindValue(QStringLiteral(":b2"), inValB);
        exec(q);
        q.prepare(QStringLiteral("DELETE FROM contact2group WHERE group_id=:a "
                                 "AND contact_id IS NOT NULL"));
        q.bindValue(QStringLiteral(":a"), inValA);
        exec(q);
        q.finish();
        savepoint.commit();
    } catch (const DbError &e) {
        m_lastError = e.text();
        return false;
    }
    return true;
}
