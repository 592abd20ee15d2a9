#include "dataModul.h"

#include "base/localizer.h"

#include <QSqlError>
#include <QSqlRecord>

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

namespace {
// The columns of a table in their order.
QStringList columnsOf(QSqlDatabase db, const QString &table)
{
    QSqlQuery q(db);
    QStringList out;
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        throw DbError(q.lastError().text());
    while (q.next())
        out << q.value(1).toString();
    return out;
}

QString idList(const QList<int> &ids)
{
    QStringList out;
    for (int id : ids)
        out << QString::number(id);
    return out.join(QLatin1Char(','));
}
} // namespace

int Tdata::mergeContacts(int keep, const QList<int> &others, const QVariantHash &values,
                         const QString &modified)
{
    static int merges = 0;
    const int merge = ++merges;
    QList<int> all{keep};
    for (int id : others)
        if (id != keep && !all.contains(id))
            all << id;
    if (all.size() < 2)
        throw DbError(QStringLiteral("nothing to merge"));
    const QStringList columns = columnsOf(database(), QStringLiteral("contacts"));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!columns.contains(it.key()) || it.key() == QLatin1String("id"))
            throw DbError(QStringLiteral("unknown column %1").arg(it.key()));
    const QString ids = idList(all);
    Savepoint savepoint(database());
    QSqlQuery q(database());
    // What the undo brings back: the rows as stored (untyped columns keep every value as it is)
    // and the group links with their row ids.
    exec(q, QStringLiteral("CREATE TEMP TABLE crvp_merge_contacts_%1 (%2)")
                .arg(merge)
                .arg(columns.join(QLatin1Char(','))));
    exec(q, QStringLiteral("INSERT INTO crvp_merge_contacts_%1 SELECT %2 FROM contacts WHERE id IN "
                           "(%3)")
                .arg(merge)
                .arg(columns.join(QLatin1Char(',')), ids));
    exec(q, QStringLiteral("CREATE TEMP TABLE crvp_merge_links_%1 (rid, contact_id, group_id)")
                .arg(merge));
    exec(q, QStringLiteral("INSERT INTO crvp_merge_links_%1 SELECT rowid, contact_id, group_id "
                           "FROM contact2group WHERE contact_id IN (%2)")
                .arg(merge)
                .arg(ids));
    exec(q, QStringLiteral("SELECT count(*) FROM crvp_merge_contacts_%1").arg(merge));
    if (!q.next() || q.value(0).toInt() != all.size())
        throw DbError(translate("messageContactAlreadyDeleted",
                                "Der Kontakt wurde inzwischen an anderer Stelle gelöscht."));
    // The kept contact takes the chosen values and every group of the others, once.
    QStringList sets;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        sets << it.key() + QStringLiteral("=:") + it.key();
    sets << QStringLiteral("modified=:crvp_modified");
    q.prepare(QStringLiteral("UPDATE contacts SET %1 WHERE id=:crvp_keep")
                  .arg(sets.join(QLatin1Char(','))));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), it.value());
    q.bindValue(QStringLiteral(":crvp_modified"), modified);
    q.bindValue(QStringLiteral(":crvp_keep"), keep);
    exec(q);
    exec(q, QStringLiteral("INSERT INTO contact2group (contact_id,group_id) SELECT DISTINCT %1, "
                           "l.group_id FROM contact2group l WHERE l.contact_id IN (%2) AND "
                           "l.contact_id<>%1 AND l.group_id IS NOT NULL AND NOT EXISTS (SELECT 1 "
                           "FROM contact2group k WHERE k.contact_id=%1 AND k.group_id=l.group_id)")
                .arg(keep)
                .arg(ids));
    QList<int> deleted = all.mid(1);
    q.finish();
    deleteContacts(deleted);
    savepoint.commit();
    return merge;
}

bool Tdata::canUndoMerge(int merge)
{
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT count(*) FROM temp.sqlite_master WHERE name=:name"));
    q.bindValue(QStringLiteral(":name"), QStringLiteral("crvp_merge_contacts_%1").arg(merge));
    return q.exec() && q.next() && q.value(0).toInt() > 0;
}

void Tdata::undoMerge(int merge)
{
    const QString contacts = QStringLiteral("crvp_merge_contacts_%1").arg(merge);
    const QString links = QStringLiteral("crvp_merge_links_%1").arg(merge);
    QSqlQuery q(database());
    if (!canUndoMerge(merge))
        throw DbError(translate("messageMergeUndoGone",
                                "Die Zusammenführung kann nicht mehr rückgängig gemacht werden."));
    const QStringList columns = columnsOf(database(), QStringLiteral("contacts"));
    const QString list = columns.join(QLatin1Char(','));
    Savepoint savepoint(database());
    // The kept contact (the one still there) gets its row back, the others come back whole.
    exec(q, QStringLiteral("UPDATE contacts SET (%1)=(SELECT %1 FROM %2 s WHERE s.id=contacts.id) "
                           "WHERE id IN (SELECT id FROM %2)")
                .arg(list, contacts));
    exec(q, QStringLiteral("INSERT INTO contacts (%1) SELECT %1 FROM %2 s WHERE NOT EXISTS "
                           "(SELECT 1 FROM contacts c WHERE c.id=s.id) ORDER BY s.id")
                .arg(list, contacts));
    exec(q, QStringLiteral("DELETE FROM contact2group WHERE contact_id IN (SELECT id FROM %1)")
                .arg(contacts));
    exec(q, QStringLiteral("INSERT INTO contact2group (rowid,contact_id,group_id) SELECT CASE WHEN "
                           "EXISTS (SELECT 1 FROM contact2group c WHERE c.rowid=l.rid) THEN NULL "
                           "ELSE l.rid END, l.contact_id, l.group_id FROM %1 l ORDER BY l.rid")
                .arg(links));
    exec(q, QStringLiteral("DROP TABLE temp.%1").arg(contacts));
    exec(q, QStringLiteral("DROP TABLE temp.%1").arg(links));
    q.finish();
    savepoint.commit();
}

QList<QVariantHash> Tdata::contactRows(const QList<int> &ids)
{
    QList<QVariantHash> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    for (int id : ids) {
        q.prepare(QStringLiteral("SELECT * FROM contacts WHERE id=:id"));
        q.bindValue(QStringLiteral(":id"), id);
        exec(q);
        if (!q.next())
            continue;
        QVariantHash row;
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), q.value(i));
        out << row;
    }
    q.finish();
    return out;
}
