/*
 * Builds the SQL for changes to contacts and their side tables and runs it on the connection that
 * m_database hands out. The single-contact writes share one path: statement() finds or prepares
 * the SQL text in m_statements, the values are bound by position, exec() throws DbError on
 * failure, and finish() releases the query for its next use. Deletions wrap their statements in a
 * WriteScope and must clear dependent rows in a set order, because some of those are found through
 * the contact itself. Batch bypasses the statement cache and passes rows to RowWriter, with the
 * search index optionally handled in bulk around it.
 */
#include "contactWriter.h"

#include "contact.h"
#include "contactFields.h"
#include "dataModul.h"
#include "dbError.h"
#include "keyDigest.h"
#include "rowWriter.h"
#include "searchIndex.h"
#include "sqlDialect.h"
#include "writeScope.h"

#include "base/clock.h"
#include "base/dateFormat.h"

#include <QSqlError>
#include <QSqlRecord>

namespace {
// A count of 3 gives "?,?,?", and 0 gives an empty string.
QString parameters(qsizetype count)
{
    return QStringList(count, QStringLiteral("?")).join(QLatin1Char(','));
}

// "a=?,b=?,modified=?": the columns given and the modification time.
QString assignments(const QStringList &columns)
{
    QStringList sets;
    for (const QString &c : columns)
        sets << c + QStringLiteral("=?");
    // The modification time comes last, so callers bind it right after the column values. With no
    // columns the result is just "modified=?".
    sets << QStringLiteral("modified=?");
    return sets.join(QLatin1Char(','));
}
} // namespace

// The lambda holds a reference, so the Tdata object must outlive the writer.
ContactWriter::ContactWriter(Tdata &data) : m_database([&data] { return data.database(); }) {}

ContactWriter::ContactWriter(QSqlDatabase db) : m_database([db] { return db; }) {}

ContactWriter::~ContactWriter() = default;

QSqlDatabase ContactWriter::database() const
{
    return m_database();
}

QString ContactWriter::now()
{
    return DateFormat::toDbDateTime(Clock::now());
}

// The returned reference points into the hash, and a later call with a new text may move the
// entries. Finish with one statement before asking for the next.
QSqlQuery &ContactWriter::statement(const QString &sql)
{
    // Asked for even when the statement is already prepared, because on the data module this call
    // is what gets an open contact list read to its end before the write.
    const QSqlDatabase db = database();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(db);
        if (!q.prepare(sql))
            throw DbError(q.lastError());
        // Stored only after prepare() succeeded, so a text that failed is prepared afresh next
        // time.
        it = m_statements.insert(sql, q);
    }
    return *it;
}

void ContactWriter::exec(QSqlQuery &q)
{
    const bool ok = q.exec();
    if (!ok)
        throw DbError(q.lastError());
}

QString ContactWriter::newKey()
{
    return KeyDigest::forNewContact();
}

qlonglong ContactWriter::insert(const QStringList &columns, const QVariantList &values)
{
    QStringList cols = columns;
    QVariantList vals = values;
    // Pads missing values with NULL and cuts surplus ones, so that the key and times appended
    // below line up with their columns. Two columns with one value become two values, then up to
    // three more follow in step with cols.
    vals.resize(cols.size());
    // Taken once, so that a contact given neither time gets exactly the same created and modified.
    const QString stamp = now();
    if (!cols.contains(ContactColumn::server_key)) {
        cols << ContactColumn::server_key;
        vals << newKey();
    }
    for (const QLatin1String time : {ContactColumn::created, ContactColumn::modified})
        if (!cols.contains(time)) {
            cols << time;
            vals << stamp;
        }
    QSqlQuery &q =
        statement(QStringLiteral("INSERT INTO contacts (") + cols.join(QLatin1Char(',')) +
                  QStringLiteral(") VALUES (") + parameters(cols.size()) + QLatin1Char(')'));
    for (int i = 0; i < vals.size(); ++i)
        q.bindValue(i, vals[i]);
    exec(q);
    // The id has to be read before finish(), which makes the query inactive.
    const qlonglong id = q.lastInsertId().toLongLong();
    q.finish();
    return id;
}

QStringList ContactWriter::contactColumns()
{
    return ContactFields::fieldColumns() << ContactColumn::gender_id;
}

qlonglong ContactWriter::insert(const Contact &contact)
{
    // A key or time that is empty is left out of the columns rather than written empty; the other
    // insert() then fills it in.
    QStringList columns = contactColumns();
    if (!contact.serverKey.isEmpty())
        columns << ContactColumn::server_key;
    if (!contact.created.isEmpty())
        columns << ContactColumn::created;
    if (!contact.modified.isEmpty())
        columns << ContactColumn::modified;
    return insert(columns, contact.values(columns));
}

int ContactWriter::update(const Contact &contact, const Contact &was)
{
    const QStringList columns = contact.changedColumns(was, contactColumns());
    // Returning here also leaves the modification time alone, so saving an unchanged contact
    // leaves no trace.
    if (columns.isEmpty())
        return 0;
    // Taken with the same column list as the new values, since update() pairs the two by position.
    const QVariantList old = was.values(columns);
    return update(contact.id, columns, contact.values(columns),
                  contact.modified.isEmpty() ? now() : contact.modified, &old);
}

// Bindings follow the order of the placeholders. For columns lastname and memo with `was`,
// positions 0 and 1 take the new values, 2 the modification time, 3 the id, and 4 and 5 the old
// values. A value missing at the end of either list is bound as NULL.
int ContactWriter::update(qlonglong id, const QStringList &columns, const QVariantList &values,
                          const QString &modified, const QVariantList *was)
{
    const SqlDialect::Provider provider = SqlDialect::providerOf(database());
    QString sql = QStringLiteral("UPDATE contacts SET ") + assignments(columns) +
                  QStringLiteral(" WHERE id=?");
    // A plain "=" is never true for NULL in SQL, so a column that was NULL when read would make
    // the guard fail each time; hence the null-safe comparison.
    if (was)
        for (const QString &c : columns)
            sql += QStringLiteral(" AND ") +
                   SqlDialect::nullSafeEqual(provider, c, QStringLiteral("?"));
    QSqlQuery &q = statement(sql);
    int pos = 0;
    for (int i = 0; i < columns.size(); ++i)
        q.bindValue(pos++, values.value(i));
    q.bindValue(pos++, modified);
    q.bindValue(pos++, id);
    if (was)
        for (int i = 0; i < columns.size(); ++i)
            q.bindValue(pos++, was->value(i));
    exec(q);
    // Read before finish(), as an inactive query reports -1 instead of the row count.
    const int rows = q.numRowsAffected();
    q.finish();
    return rows;
}

// Has no guard on the old values, so the caller decides beforehand what may be overwritten. The
// count can exceed 1 while several contacts still share the key.
int ContactWriter::updateByKey(const QString &key, const QStringList &columns,
                               const QVariantList &values, const QString &modified)
{
    QSqlQuery &q = statement(QStringLiteral("UPDATE contacts SET ") + assignments(columns) +
                             QStringLiteral(" WHERE server_key=?"));
    int pos = 0;
    for (int i = 0; i < columns.size(); ++i)
        q.bindValue(pos++, values.value(i));
    q.bindValue(pos++, modified);
    q.bindValue(pos++, key);
    exec(q);
    const int rows = q.numRowsAffected();
    q.finish();
    return rows;
}

// Works in three stages: the probe ends the call early when it finds a row, then the surplus
// contacts get new keys in one WriteScope, and last the index is created that keeps the keys
// apart. The index can only follow the new keys, as duplicates would make a unique index fail.
void ContactWriter::makeKeysUnique()
{
    const SqlDialect::Provider provider = SqlDialect::providerOf(database());
    QSqlQuery q(database());
    if (!q.exec(SqlDialect::serverKeyIndexProbe(provider)))
        throw DbError(q.lastError());
    if (q.next())
        return;
    q.finish();
    {
        WriteScope scope(database(), QStringLiteral("crvp_unique_keys"));
        if (!q.exec(SqlDialect::duplicateKeys()))
            throw DbError(q.lastError());
        // The ids are collected first and the contacts changed only after q.finish(), so the query
        // is not being read while its own table is written.
        QList<qlonglong> rekey;
        QString previous;
        bool first = true;
        while (q.next()) {
            // Only neighbouring rows are compared, so equal keys must arrive one after the other.
            // Rows (1, ""), (4, "A"), (7, "A"), (9, "B") put 1 and 7 on the list, while 4 and 9
            // keep their keys.
            const QString key = q.value(1).toString();
            // The first contact of a key keeps it; an empty key is no key at all.
            if (key.isEmpty() || (!first && key == previous))
                rekey << q.value(0).toLongLong();
            previous = key;
            first = false;
        }
        q.finish();
        // The trigger logs the old key as changed (the phones update it to the contact that
        // kept it); the new key is logged as a new contact, so that they get the other one too.
        QSqlQuery log(database());
        if (!log.prepare(QStringLiteral("INSERT INTO protocol (server_key,operation,"
                                        "protocol_datetime) VALUES (?,'i',%1)")
                             .arg(SqlDialect::utcNow(provider))))
            throw DbError(log.lastError());
        for (qlonglong id : std::as_const(rekey)) {
            const QString key = newKey();
            setKey(id, key);
            // Each exec() starts the positions over, so this binds the first placeholder again in
            // every round.
            log.addBindValue(key);
            exec(log);
        }
        log.finish();
        scope.commit();
    }
    // On MariaDB the index statements commit by themselves, so they follow the new keys.
    if (!q.exec(SqlDialect::serverKeyIndex(provider)))
        throw DbError(q.lastError());
    if (!q.exec(SqlDialect::dropPlainServerKeyIndex(provider)))
        throw DbError(q.lastError());
}

// Clearing by key or by UID first leaves at most one row for either. With rows (k1, u1) and (k2,
// u2), setting u2 for k1 deletes both and leaves only (k1, u2). Unlike dropUid(), this needs the
// table contact_uid to exist.
void ContactWriter::setUid(const QString &key, const QString &uid)
{
    QSqlQuery &clear =
        statement(QStringLiteral("DELETE FROM contact_uid WHERE server_key=? OR uid=?"));
    clear.bindValue(0, key);
    clear.bindValue(1, uid);
    exec(clear);
    clear.finish();
    // Comes after the deletion, so an empty UID, or one equal to the key, also removes an earlier
    // entry.
    if (uid.isEmpty() || uid == key)
        return;
    QSqlQuery &q =
        statement(QStringLiteral("INSERT INTO contact_uid (server_key,uid) VALUES (?,?)"));
    q.bindValue(0, key);
    q.bindValue(1, uid);
    exec(q);
    q.finish();
}

// Writes the key alone; the modification time stays as it was.
void ContactWriter::setKey(qlonglong id, const QString &key)
{
    QSqlQuery &q = statement(QStringLiteral("UPDATE contacts SET server_key=? WHERE id=?"));
    q.bindValue(0, key);
    q.bindValue(1, id);
    exec(q);
    q.finish();
}

int ContactWriter::updateChangedByKey(const QString &key, const Contact &contact,
                                      const QStringList &columns, const QString &modified)
{
    QSqlQuery &read = statement(QStringLiteral("SELECT * FROM contacts WHERE server_key=?"));
    read.bindValue(0, key);
    exec(read);
    if (!read.next()) {
        read.finish();
        // Distinct from 0, which means the contact exists but already holds these values.
        return -1;
    }
    const Contact stored = Contact::fromRecord(read.record());
    // The row has been copied into `stored`, so the read can be closed before the update runs on
    // the same table.
    read.finish();
    const QStringList changed = contact.changedColumns(stored, columns);
    if (!changed.isEmpty())
        updateByKey(key, changed, contact.values(changed), modified);
    return int(changed.size());
}

// `where` becomes part of the SQL and of the cache key, so it must be fixed text with exactly one
// placeholder; anything variable belongs in `value`.
int ContactWriter::deleteLinks(const QString &where, const QVariant &value)
{
    QSqlQuery &q = statement(QStringLiteral("DELETE FROM contact2group WHERE ") + where);
    q.bindValue(0, value);
    exec(q);
    const int rows = q.numRowsAffected();
    q.finish();
    return rows;
}

bool ContactWriter::remove(qlonglong id)
{
    // Both statements are one change, inside a caller's transaction or alone.
    WriteScope scope(database(), QStringLiteral("crvp_delete_contact"));
    // Must precede the deletion, because the subquery finds the key through the contact's row.
    dropUid(QStringLiteral("server_key IN (SELECT server_key FROM contacts WHERE id=?)"), id);
    QSqlQuery &q = statement(QStringLiteral("DELETE FROM contacts WHERE id=?"));
    q.bindValue(0, id);
    exec(q);
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    // A contact deleted elsewhere meanwhile: what is left of it is that desktop's to handle.
    if (!found)
        return false;
    // A deleted contact keeps no group links behind.
    deleteLinks(QStringLiteral("contact_id=?"), id);
    scope.commit();
    return true;
}

bool ContactWriter::removeByKey(const QString &key)
{
    WriteScope scope(database(), QStringLiteral("crvp_delete_contact"));
    // The links are found through the contacts' ids, so they have to go while those rows still
    // exist. remove() can do this afterwards because it already has the id.
    deleteLinks(QStringLiteral("contact_id IN (SELECT id FROM contacts WHERE server_key=?)"), key);
    dropUid(QStringLiteral("server_key=?"), key);
    QSqlQuery &q = statement(QStringLiteral("DELETE FROM contacts WHERE server_key=?"));
    q.bindValue(0, key);
    exec(q);
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    // Committed even when no contact was found, so a leftover contact_uid row for the key is still
    // dropped.
    scope.commit();
    return found;
}

void ContactWriter::dropUid(const QString &where, const QVariant &value)
{
    // The key of a deleted contact names no card any more. A store from before the table has
    // none to drop.
    if (!m_hasUids) {
        // The table list is read once and the answer kept for the writer's life. Without the
        // check, preparing the DELETE on a store lacking the table would throw and no contact
        // could be deleted there.
        const QSqlDatabase db = database();
        m_hasUids = db.tables(QSql::Tables).contains(QStringLiteral("contact_uid")) ? 1 : -1;
    }
    if (m_hasUids < 0)
        return;
    QSqlQuery &q = statement(QStringLiteral("DELETE FROM contact_uid WHERE ") + where);
    q.bindValue(0, value);
    exec(q);
    q.finish();
}

// Rows still present are updated first, then the missing ones inserted. If the copy holds ids 3
// and 5 and only 3 is still stored, 3 takes the copy's values and 5 is inserted. `columns` must
// include id, or the inserted rows would not get their old one back. The column names and `copy`
// go into the SQL as they are.
void ContactWriter::restore(const QStringList &columns, const QString &copy)
{
    QSqlQuery q(database());
    const SqlDialect::Provider provider = SqlDialect::providerOf(database());
    if (!q.exec(SqlDialect::restoreContacts(provider, columns, copy)))
        throw DbError(q.lastError());
    const QString list = columns.join(QLatin1Char(','));
    if (!q.exec(QStringLiteral("INSERT INTO contacts (%1) SELECT %1 FROM %2 s WHERE NOT EXISTS "
                               "(SELECT 1 FROM contacts c WHERE c.id=s.id) ORDER BY s.id")
                    .arg(list, copy)))
        throw DbError(q.lastError());
}

// The connection is fetched once here and not again for each row. The bulk index object is made
// before the row writer, so it is in place before the first row is written.
ContactWriter::Batch::Batch(ContactWriter &writer, const QStringList &columns, bool bulkIndex)
{
    const QSqlDatabase db = writer.database();
    if (bulkIndex)
        m_bulk = std::make_unique<SearchIndex::BulkWrite>(db);
    m_rows = std::make_unique<RowWriter>(db, QStringLiteral("contacts"), columns);
}

// Defined here because unique_ptr needs the complete RowWriter and BulkWrite types, which the
// header only declares.
ContactWriter::Batch::~Batch() = default;

void ContactWriter::Batch::add(const QVariantList &values)
{
    m_rows->add(values);
}

void ContactWriter::Batch::finish()
{
    // The held-back rows go out first, so that they are in the table when the bulk index is
    // finished.
    m_rows->flush();
    if (m_bulk)
        m_bulk->finish();
}

// Leaves a bulk index unfinished; finish() is still needed after it.
void ContactWriter::Batch::flushRows()
{
    m_rows->flush();
}

void ContactWriter::Batch::collectIds(bool on)
{
    m_rows->collectIds(on);
}

// The reference belongs to the row writer and is valid only as long as the batch.
const QList<qlonglong> &ContactWriter::Batch::ids() const
{
    return m_rows->ids();
}
