/*
 * Changes and reads many contacts at once on the data module's working connection. The writing
 * calls open a WriteScope and commit it once all their statements have run, so an exception on the
 * way leaves without the commit. A merge copies the affected contact rows and group links into two
 * temporary tables named after a running number before it changes a contact; the undo takes that
 * number, puts the rows and links back from these tables and drops them. newCategory turns a
 * DbError into false and lastError(), while the other writing calls let it through to the caller.
 */
#include "contactWriter.h"
#include "dataModul.h"
#include "writeScope.h"

#include "base/localizer.h"

#include <QSqlError>
#include <QSqlRecord>

// Batch operations of the data module: group memberships and deletions of many contacts, each
// call all or nothing, and the group names of every contact for the vCard export.

QHash<int, QStringList> Tdata::contactCategories()
{
    // The rows come sorted by contact and then by name, so plain appending leaves each list in
    // name order. DISTINCT folds duplicate links, and two groups with the same name, into one
    // entry. A contact without a named group has no entry in the hash.
    QHash<int, QStringList> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    exec(q, QStringLiteral("SELECT DISTINCT l.contact_id, g.name FROM contact2group l "
                           "JOIN groups g ON g.id=l.group_id "
                           "WHERE l.contact_id IS NOT NULL AND g.name IS NOT NULL AND g.name<>'' "
                           "ORDER BY l.contact_id, g.name"));
    while (q.next())
        out[q.value(0).toInt()] << q.value(1).toString();
    // next() also returns false when fetching a row fails, so the end of the loop alone does not
    // prove a full result; the exception keeps a partial hash from being returned.
    if (q.lastError().isValid())
        throw DbError(q.lastError());
    return out;
}

// Replaces the groups of each contact rather than adding to them, because saveContact2Tree first
// deletes the contact's links; an empty groupIds therefore leaves the contacts without a group.
// The inner calls open their own scopes within this one, and a throw at the third contact skips
// the outer commit for the first two as well.
void Tdata::assignGroups(const QList<int> &contactIds, const QStringList &groupIds,
                         const std::function<void(int)> &progress)
{
    WriteScope savepoint(database(), QStringLiteral("crvp_batch"));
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
    WriteScope savepoint(database(), QStringLiteral("crvp_batch"));
    ContactWriter writer(*this);
    int done = 0;
    for (int id : contactIds) {
        writer.remove(id);
        // The count is told before the commit, so a contact already reported can still come back
        // when a later one fails.
        if (progress)
            progress(++done);
    }
    savepoint.commit();
}

bool Tdata::newCategory(int inValA, int inValB)
{
    // Moving a group onto itself has to stop here: the INSERT would find every contact already in
    // B and add nothing, and the DELETE would then remove those same links.
    if (inValA == inValB)
        return true;
    try {
        WriteScope savepoint(database(), QStringLiteral("crvp_batch"));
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
        // Runs after the INSERT, which still reads the links of A. Links without a contact stay in
        // A, just as the INSERT passes them over.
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
    q.prepare(SqlDialect::columnsQuery(SqlDialect::providerOf(db)));
    q.addBindValue(table);
    if (!q.exec())
        throw DbError(q.lastError());
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// Gives the ids as text for an IN list, for example 4,7,9. As they are ints, they need no quoting
// in the statement. An empty list gives an empty text, which IN () could not take on a server;
// mergeContacts passes at least two ids.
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
    // The number grows for the whole process, so a later merge on the same connection gets table
    // names of its own. A merge that fails uses up its number.
    static int merges = 0;
    const int merge = ++merges;
    // The kept contact stands first, so that all.mid(1) below is just the contacts to delete.
    // Repeats are passed over: keep 5 with others 7, 5, 7 gives 5, 7.
    QList<int> all{keep};
    for (int id : others)
        if (id != keep && !all.contains(id))
            all << id;
    if (all.size() < 2)
        throw DbError(QStringLiteral("nothing to merge"));
    // The column names are checked before the write scope opens. The id is refused as well, since
    // the group links and the undo refer to the contact by it.
    const QStringList columns = columnsOf(database(), QStringLiteral("contacts"));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!columns.contains(it.key()) || it.key() == QLatin1String("id"))
            throw DbError(QStringLiteral("unknown column %1").arg(it.key()));
    const QString ids = idList(all);
    WriteScope savepoint(database(), QStringLiteral("crvp_batch"));
    QSqlQuery q(database());
    // What the undo brings back: the rows as stored and the group links (with their row ids,
    // where the links have them).
    const SqlDialect::Provider provider = dialect();
    const QString rowKey = SqlDialect::linkRowKey(provider);
    const QStringList linkColumns =
        rowKey.isEmpty() ? QStringList{QStringLiteral("contact_id"), QStringLiteral("group_id")}
                         : QStringList{QStringLiteral("rid"), QStringLiteral("contact_id"),
                                       QStringLiteral("group_id")};
    // The row id is read under the name rid, which is the column name of the copy and the one
    // undoMerge selects by.
    const QString linkSource = rowKey.isEmpty()
                                   ? QStringLiteral("contact_id, group_id")
                                   : rowKey + QStringLiteral(" AS rid, contact_id, group_id");
    for (const QString &sql : SqlDialect::temporaryCopy(
             provider, QStringLiteral("crvp_merge_contacts_%1").arg(merge), columns,
             QStringLiteral("SELECT %1 FROM contacts WHERE id IN (%2)")
                 .arg(columns.join(QLatin1Char(',')), ids)))
        exec(q, sql);
    for (const QString &sql : SqlDialect::temporaryCopy(
             provider, QStringLiteral("crvp_merge_links_%1").arg(merge), linkColumns,
             QStringLiteral("SELECT %1 FROM contact2group WHERE contact_id IN (%2)")
                 .arg(linkSource, ids)))
        exec(q, sql);
    // A contact deleted elsewhere in the meantime is missing from the copy: for ids 5, 7 and 9
    // with 7 gone the count is 2 against 3, and the merge stops before it changes a contact.
    exec(q, QStringLiteral("SELECT count(*) FROM crvp_merge_contacts_%1").arg(merge));
    if (!q.next() || q.value(0).toInt() != all.size())
        throw DbError(translate("messageContactAlreadyDeleted",
                                "Der Kontakt wurde inzwischen an anderer Stelle gelöscht."));
    // The kept contact takes the chosen values and every group of the others, once.
    q.finish();
    ContactWriter(*this).update(keep, values.keys(), values.values(), modified);
    // DISTINCT and NOT EXISTS keep out different doubles: a group that two of the others share,
    // and a group the kept contact already has. The statement reads the links of the others, so it
    // must run before they are deleted.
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
    // A number whose table is gone, because undoMerge dropped it or the connection was closed,
    // gives false, and so does a probe that fails.
    QSqlQuery q(database());
    return q.exec(SqlDialect::tableProbe(
               dialect(), QStringLiteral("crvp_merge_contacts_%1").arg(merge), true)) &&
           q.next();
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
    WriteScope savepoint(database(), QStringLiteral("crvp_batch"));
    // The kept contact (the one still there) gets its row back, the others come back whole.
    const SqlDialect::Provider provider = dialect();
    ContactWriter(*this).restore(columns, contacts);
    // Clears the links of every contact in the copy, including those the merge gave the kept
    // contact and those made since, so that the saved links replace them instead of adding to
    // them.
    exec(q, QStringLiteral("DELETE FROM contact2group WHERE contact_id IN (SELECT id FROM %1)")
                .arg(contacts));
    const QString rowKey = SqlDialect::linkRowKey(provider);
    // With row ids, a link gets its old one back unless another link has taken it since; NULL then
    // has the database assign a new one. A saved rid 12 that is in use again thus returns under a
    // fresh number, and no existing link is overwritten.
    if (rowKey.isEmpty())
        exec(q, QStringLiteral("INSERT INTO contact2group (contact_id,group_id) SELECT "
                               "l.contact_id, l.group_id FROM %1 l")
                    .arg(links));
    else
        exec(q,
             QStringLiteral("INSERT INTO contact2group (%2,contact_id,group_id) SELECT CASE WHEN "
                            "EXISTS (SELECT 1 FROM contact2group c WHERE c.%2=l.rid) THEN NULL "
                            "ELSE l.rid END, l.contact_id, l.group_id FROM %1 l ORDER BY l.rid")
                 .arg(links, rowKey));
    exec(q, SqlDialect::dropTemporary(provider, contacts));
    exec(q, SqlDialect::dropTemporary(provider, links));
    q.finish();
    savepoint.commit();
}

QList<QVariantHash> Tdata::contactRows(const QList<int> &ids)
{
    QList<QVariantHash> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // One lookup per id keeps the result in the order of ids, which a single IN statement would
    // not promise. An id given twice gives its row twice.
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
