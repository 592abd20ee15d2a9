/*
 * Keeps one account's CardDAV sync state in the database and gives the sync its view of the change
 * log and the contacts. The SQL written here goes through run(), which turns a failure into a
 * DbError; setGroups() hands its work to Tdata instead. The two carddav tables are filtered by
 * m_account, while protocol and contacts are read without an account. The watermark in a
 * Collection is on the same order_id scale as the results of changedKeys() and lastLogRow(), so
 * these can be given to setWatermark().
 */
#include "carddavState.h"

#include "dataModul.h"
#include "dbError.h"

#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// The values bind by position, so their order must match the question marks in the SQL. The query
// comes back executed but standing before its first row: a reader has to call next() before
// value().
QSqlQuery run(Tdata &data, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(data.database());
    if (!q.prepare(sql))
        throw DbError(q.lastError());
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw DbError(q.lastError());
    return q;
}

} // namespace

CarddavStateStore::CarddavStateStore(Tdata &data, const QString &account)
    : m_data(data), m_account(account)
{
}

CarddavStateStore::Collection CarddavStateStore::collection()
{
    QSqlQuery q = run(m_data,
                      QStringLiteral("SELECT sync_token,ctag,watermark FROM carddav_collection "
                                     "WHERE account=?"),
                      {m_account});
    Collection c;
    // The account's row is created on first use. The returned Collection then keeps its defaults,
    // empty texts and watermark 0, as in the inserted row.
    if (q.next()) {
        c.syncToken = q.value(0).toString();
        c.ctag = q.value(1).toString();
        c.watermark = q.value(2).toLongLong();
    } else {
        // An account's first sync sends every contact: the watermark starts before the log.
        run(m_data,
            QStringLiteral("INSERT INTO carddav_collection (account,sync_token,ctag,watermark) "
                           "VALUES (?,'','',0)"),
            {m_account});
    }
    return c;
}

void CarddavStateStore::setCollection(const QString &syncToken, const QString &ctag)
{
    // Called only for its side effect: it inserts the account's row if there is none. Without it
    // the UPDATE would match no row and the values would be lost without an error.
    collection();
    run(m_data, QStringLiteral("UPDATE carddav_collection SET sync_token=?,ctag=? WHERE account=?"),
        {syncToken, ctag, m_account});
}

void CarddavStateStore::setWatermark(qlonglong orderId)
{
    collection();
    run(m_data, QStringLiteral("UPDATE carddav_collection SET watermark=? WHERE account=?"),
        {orderId, m_account});
}

QList<CarddavStateStore::State> CarddavStateStore::states()
{
    QSqlQuery q = run(m_data,
                      QStringLiteral("SELECT server_key,href,etag,card,pending FROM "
                                     "carddav_state WHERE account=?"),
                      {m_account});
    // Each row fills a State by position, so the SELECT must name its columns in the order of the
    // members.
    QList<State> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString().toUtf8(), q.value(4).toInt() != 0});
    return out;
}

void CarddavStateStore::setState(const State &state)
{
    // The UPDATE leaves pending out, so a flag written by setPending() survives a new href, etag
    // or card.
    const QSqlQuery q =
        run(m_data,
            QStringLiteral("UPDATE carddav_state SET href=?,etag=?,card=? WHERE "
                           "account=? AND server_key=?"),
            {state.href, state.etag, QString::fromUtf8(state.card), m_account, state.key});
    if (q.numRowsAffected() > 0)
        return;
    // MariaDB counts a row written with the values it had as no row: ask before inserting.
    QSqlQuery there = run(m_data,
                          QStringLiteral("SELECT count(*) FROM carddav_state WHERE account=? "
                                         "AND server_key=?"),
                          {m_account, state.key});
    if (there.next() && there.value(0).toLongLong() > 0)
        return;
    // Only a new row takes pending from the caller's State.
    run(m_data,
        QStringLiteral("INSERT INTO carddav_state (account,server_key,href,etag,card,pending) "
                       "VALUES (?,?,?,?,?,?)"),
        {m_account, state.key, state.href, state.etag, QString::fromUtf8(state.card),
         state.pending ? 1 : 0});
}

void CarddavStateStore::setPending(const QString &key, bool pending)
{
    // A key without a state row is no error: nothing matches and no row is inserted.
    const QSqlQuery q =
        run(m_data,
            QStringLiteral("UPDATE carddav_state SET pending=? WHERE account=? AND server_key=?"),
            {pending ? 1 : 0, m_account, key});
    Q_UNUSED(q)
}

void CarddavStateStore::dropState(const QString &key)
{
    run(m_data, QStringLiteral("DELETE FROM carddav_state WHERE account=? AND server_key=?"),
        {m_account, key});
}

void CarddavStateStore::removeAccount()
{
    // Contacts, groups and the change log stay. If the account is used again, collection() starts
    // it afresh with watermark 0.
    run(m_data, QStringLiteral("DELETE FROM carddav_state WHERE account=?"), {m_account});
    run(m_data, QStringLiteral("DELETE FROM carddav_collection WHERE account=?"), {m_account});
}

QStringList CarddavStateStore::changedKeys(qlonglong after, qlonglong *upTo)
{
    QSqlQuery q = run(m_data,
                      QStringLiteral("SELECT order_id,server_key FROM protocol WHERE order_id>? "
                                     "ORDER BY order_id"),
                      {after});
    QStringList keys;
    QSet<QString> seen;
    *upTo = after;
    // *upTo moves on for every row, also for one with an empty or repeated key, so that such rows
    // are not read again. With after = 10 and rows 11 "A", 12 "", 13 "B", 14 "A", the result is A,
    // B and *upTo is 14.
    while (q.next()) {
        *upTo = q.value(0).toLongLong();
        const QString key = q.value(1).toString();
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    return keys;
}

qlonglong CarddavStateStore::lastLogRow()
{
    QSqlQuery q = run(m_data, QStringLiteral("SELECT max(order_id) FROM protocol"), {});
    // max() over an empty table still yields one row, holding NULL, which toLongLong() turns into
    // 0.
    return q.next() ? q.value(0).toLongLong() : 0;
}

std::optional<Contact> CarddavStateStore::contact(const QString &key)
{
    QSqlQuery q = run(m_data, QStringLiteral("SELECT * FROM contacts WHERE server_key=?"), {key});
    if (!q.next())
        return std::nullopt;
    Contact c = Contact::fromRecord(q.record());
    // The groups are not columns of contacts, so they need a second query by the id just read.
    // Sorting by name keeps the list's order steady, which matters because Contact's comparison
    // includes groups.
    QSqlQuery g = run(m_data,
                      QStringLiteral("SELECT g.name FROM contact2group l JOIN groups g ON "
                                     "g.id=l.group_id WHERE l.contact_id=? ORDER BY g.name"),
                      {c.id});
    while (g.next())
        c.groups.append(g.value(0).toString());
    return c;
}

void CarddavStateStore::setGroups(qlonglong contactId, const QStringList &names)
{
    m_data.saveContact2Tree(int(contactId), m_data.groupIdsForNames(names));
}
