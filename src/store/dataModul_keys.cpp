/*
 * Repairs shared sync keys, creates tables a store may lack, and translates between a contact's
 * key and its UID. Both ensure methods turn a DbError into false plus a text in m_lastError. The
 * lookups read contact_uid and otherwise treat key and UID as the same text, so a contact without
 * an entry there can still be found in both directions.
 */
#include "contactWriter.h"
#include "dataModul.h"

#include <QSqlError>

// The uniqueness of the contacts' sync keys: the phones update and delete by key, so a key that
// two contacts share would reach both people.

bool Tdata::ensureUniqueKeys()
{
    if (!isConnected()) {
        m_lastError = noConnectionText();
        return false;
    }
    try {
        ContactWriter(*this).makeKeysUnique();
    } catch (const DbError &e) {
        m_lastError = e.text();
        return false;
    }
    return true;
}

bool Tdata::ensureAddedTables()
{
    if (!isConnected()) {
        m_lastError = noConnectionText();
        return false;
    }
    try {
        QSqlQuery q(database());
        // Read once, before the loop creates anything. A missing table without the addedLater flag
        // is not created here.
        const QStringList present = database().tables(QSql::Tables);
        for (const SqlDialect::Table &t : SqlDialect::storeTables())
            if (t.addedLater && !present.contains(t.name))
                for (const QString &sql : SqlDialect::createTableIfMissing(dialect(), t))
                    exec(q, sql);
    } catch (const DbError &e) {
        m_lastError = e.text();
        return false;
    }
    return true;
}

// A failed query, a missing row and an empty uid all end in the key itself, so only an empty key
// gives an empty result.
QString Tdata::uidOfKey(const QString &key)
{
    if (key.isEmpty())
        return QString();
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT uid FROM contact_uid WHERE server_key=?"));
    q.addBindValue(key);
    // A store without the table (read-only, not yet brought up to date) has no UIDs of its own.
    if (q.exec() && q.next() && !q.value(0).toString().isEmpty())
        return q.value(0).toString();
    return key;
}

QString Tdata::keyOfUid(const QString &uid)
{
    if (uid.isEmpty())
        return QString();
    QSqlQuery q(database());
    // The join passes over an entry whose contact is gone. The uid is then tried as a key, which
    // reverses the fallback of uidOfKey().
    q.prepare(QStringLiteral("SELECT u.server_key FROM contact_uid u JOIN contacts c ON "
                             "c.server_key=u.server_key WHERE u.uid=?"));
    q.addBindValue(uid);
    if (q.exec() && q.next())
        return q.value(0).toString();
    q.finish();
    q.prepare(QStringLiteral("SELECT server_key FROM contacts WHERE server_key=?"));
    q.addBindValue(uid);
    exec(q);
    return q.next() ? q.value(0).toString() : QString();
}

QHash<QString, QString> Tdata::contactUids()
{
    QHash<QString, QString> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // A failed query gives an empty hash instead of an error.
    if (!q.exec(QStringLiteral("SELECT server_key,uid FROM contact_uid")))
        return out;
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}
