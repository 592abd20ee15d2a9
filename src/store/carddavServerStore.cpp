/*
 * Answers the CardDAV server's questions with SQL on the data module's connection. The order_id
 * column of the protocol table serves as the change position, while carddav_href and carddav_book
 * hold the card names and the book's id. Reads go through prepared() and Tdata's exec(), and href
 * changes are grouped in a WriteScope that is committed as the last step. Nothing is cached
 * between calls, so each one sees the current state of the store. The tables must exist before the
 * href and book calls, which is what ensureTables() is for.
 */
#include "carddavServerStore.h"

#include "dataModul.h"
#include "dbError.h"
#include "sqlDialect.h"
#include "sqliteHandle.h"
#include "writeScope.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Forward-only is set before preparing because it has to be known before the query runs; callers
// may therefore only step with next(). A statement the database rejects at this point, for
// instance over a missing table, throws here.
QSqlQuery prepared(Tdata &data, const QString &sql)
{
    QSqlQuery q(data.database());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw DbError(q.lastError());
    return q;
}

// Reads one number from the first row. No row and a NULL value both give 0, which is how MAX or
// MIN over an empty log becomes position 0. The key is bound only when it is not null, since a
// statement without a placeholder must get no value.
qlonglong single(Tdata &data, const QString &sql, const QString &key = QString())
{
    QSqlQuery q = prepared(data, sql);
    if (!key.isNull())
        q.bindValue(0, key);
    data.exec(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}
} // namespace

// Only a reference is kept, so the data module must outlive this object.
CardDavServerStore::CardDavServerStore(Tdata &data) : m_data(data) {}

bool CardDavServerStore::inTransaction()
{
    const QSqlDatabase db = m_data.connection();
    if (SqlDialect::providerOf(db) == SqlDialect::Provider::MariaDB)
        return single(m_data, SqlDialect::inTransactionQuery()) != 0;
    sqlite3 *handle = sqliteHandle(db);
    // SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, so 0 means an open
    // transaction. Without a handle the answer is false.
    return handle && sqlite3_get_autocommit(handle) == 0;
}

bool CardDavServerStore::ensureTables()
{
    return m_data.ensureAddedTables();
}

// Reads the id, makes one if there is none, and reads again. The inner block ends the first query
// before the insert runs on the same connection.
QString CardDavServerStore::bookId()
{
    {
        QSqlQuery q =
            prepared(m_data, QStringLiteral("SELECT book_id FROM carddav_book WHERE id=1"));
        m_data.exec(q);
        if (q.next() && !q.value(0).toString().isEmpty())
            return q.value(0).toString();
    }
    // Four 32-bit numbers fill the 16 bytes, and two hexadecimal digits per byte give the 32
    // digits.
    QByteArray random(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), 4);
    QSqlQuery insert =
        prepared(m_data, QStringLiteral("INSERT INTO carddav_book (id,book_id) VALUES (1,?)"));
    insert.bindValue(0, QString::fromLatin1(random.toHex()));
    // Another desktop on the same server store may have made it meanwhile: its id counts.
    insert.exec();
    // The insert's outcome is ignored, so the id is read back instead of returning the one just
    // made. If another desktop's row came first, both return that row's id; only when no row
    // exists at all is it an error.
    QSqlQuery q = prepared(m_data, QStringLiteral("SELECT book_id FROM carddav_book WHERE id=1"));
    m_data.exec(q);
    if (!q.next())
        throw DbError(QStringLiteral("The address book's id could not be stored"));
    return q.value(0).toString();
}

qlonglong CardDavServerStore::lastChange()
{
    return single(m_data, QStringLiteral("SELECT MAX(order_id) FROM protocol"));
}

qlonglong CardDavServerStore::firstChange()
{
    return single(m_data, QStringLiteral("SELECT MIN(order_id) FROM protocol"));
}

// Repeated changes collapse to the newest, and `after` itself is excluded. With A changed at 4 and
// 7 and B at 5, after=4 gives A 7 and B 5, while after=5 gives only A 7.
QHash<QString, qlonglong> CardDavServerStore::lastChanges(qlonglong after)
{
    QSqlQuery q = prepared(m_data, QStringLiteral("SELECT server_key, MAX(order_id) FROM protocol "
                                                  "WHERE order_id>? AND server_key IS NOT NULL "
                                                  "GROUP BY server_key"));
    q.bindValue(0, after);
    m_data.exec(q);
    QHash<QString, qlonglong> out;
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toLongLong());
    return out;
}

qlonglong CardDavServerStore::lastChangeOf(const QString &key)
{
    return single(m_data, QStringLiteral("SELECT MAX(order_id) FROM protocol WHERE server_key=?"),
                  key);
}

// Contacts without a key are left out. A key carried by two contacts would appear twice.
QStringList CardDavServerStore::keys()
{
    QSqlQuery q = prepared(m_data, QStringLiteral("SELECT server_key FROM contacts WHERE "
                                                  "server_key IS NOT NULL ORDER BY id"));
    m_data.exec(q);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

bool CardDavServerStore::exists(const QString &key)
{
    return single(m_data, QStringLiteral("SELECT COUNT(*) FROM contacts WHERE server_key=?"), key) >
           0;
}

QHash<QString, QString> CardDavServerStore::hrefNames()
{
    QSqlQuery q = prepared(m_data, QStringLiteral("SELECT server_key, name FROM carddav_href"));
    m_data.exec(q);
    QHash<QString, QString> out;
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

QString CardDavServerStore::keyOfHref(const QString &name)
{
    QSqlQuery q =
        prepared(m_data, QStringLiteral("SELECT server_key FROM carddav_href WHERE name=?"));
    q.bindValue(0, name);
    m_data.exec(q);
    return q.next() ? q.value(0).toString() : QString();
}

// The delete removes both the key's old name and any other key's claim to the new one. With rows
// (A,x) and (B,y), setting A to y deletes both and leaves (A,y), so B has no stored href
// afterwards. A failing statement throws past commit().
void CardDavServerStore::setHref(const QString &key, const QString &name)
{
    WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_href"));
    QSqlQuery drop =
        prepared(m_data, QStringLiteral("DELETE FROM carddav_href WHERE server_key=? OR name=?"));
    drop.bindValue(0, key);
    drop.bindValue(1, name);
    m_data.exec(drop);
    QSqlQuery insert =
        prepared(m_data, QStringLiteral("INSERT INTO carddav_href (server_key,name) VALUES (?,?)"));
    insert.bindValue(0, key);
    insert.bindValue(1, name);
    m_data.exec(insert);
    scope.commit();
}

// Unlike setHref(), rows already stored win and are not changed.
void CardDavServerStore::keepHrefs(const QHash<QString, QString> &names)
{
    if (names.isEmpty())
        return;
    const QHash<QString, QString> stored = hrefNames();
    // The reverse map lets the loop check names as quickly as keys.
    QHash<QString, QString> byName;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        byName.insert(it.value(), it.key());
    WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_href"));
    QSqlQuery insert =
        prepared(m_data, QStringLiteral("INSERT INTO carddav_href (server_key,name) VALUES (?,?)"));
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // With (A,x) stored, the input A to z, B to x, C to w inserts only C: A has a name already
        // and x is taken.
        if (stored.contains(it.key()) || byName.contains(it.value()))
            continue;
        insert.bindValue(0, it.key());
        insert.bindValue(1, it.value());
        m_data.exec(insert);
        // Recorded at once, so that two new keys with the same name give one row. Which of them
        // gets it depends on the hash's order, which is not defined.
        byName.insert(it.value(), it.key());
    }
    scope.commit();
}

// When several contacts carry the key, the one with the lowest id is returned.
std::optional<Contact> CardDavServerStore::contactByKey(const QString &key)
{
    QSqlQuery q = prepared(m_data, QStringLiteral("SELECT * FROM contacts WHERE server_key=? "
                                                  "ORDER BY id"));
    q.bindValue(0, key);
    m_data.exec(q);
    if (!q.next())
        return std::nullopt;
    Contact contact = Contact::fromRecord(q.record());
    // Releases the first statement before the next query on the connection; the record has been
    // read by then.
    q.finish();
    // DISTINCT gives one name even when the contact is in two groups of the same name. Groups
    // without a name are skipped.
    QSqlQuery groups = prepared(
        m_data, QStringLiteral("SELECT DISTINCT g.name FROM contact2group l JOIN groups g ON "
                               "g.id=l.group_id WHERE l.contact_id=? AND g.name IS NOT NULL AND "
                               "g.name<>'' ORDER BY g.name"));
    groups.bindValue(0, contact.id);
    m_data.exec(groups);
    while (groups.next())
        contact.groups << groups.value(0).toString();
    return contact;
}

// Not a pure lookup: missing groups are created, so the rule about inTransaction() applies here
// too.
QStringList CardDavServerStore::groupIdsFor(const QStringList &names)
{
    return m_data.groupIdsForNames(names);
}
