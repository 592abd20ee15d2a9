/*
 * Moves contacts between the database and a syncing device, in two flows. A new device gets the
 * whole table from firstClientGetData, uploads through firstClientPostData and is registered by
 * firstClientDone. For a known device, getServerSyncData reads the logged changes,
 * compareServerClientData settles conflicts between the two sets, insertClientData applies the
 * device's set and regularClientDone moves its window on. The server's changes must be read before
 * the device's are applied, and the done-call must come last, or the device would be sent its own
 * edits. Failed statements travel as DbError, which firstClientPostData turns into a return value.
 */
#include "syncMerge.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "store/contactFields.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/sqlDialect.h"
#include "store/sqliteRows.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace {

// QSqlQuery reports failure only by returning false; this and prepare() turn that into an
// exception, so an enclosing Transaction unwinds and rolls back.
void exec(QSqlQuery &q)
{
    if (!q.exec())
        throw DbError(q.lastError());
}

void prepare(QSqlQuery &q, const QString &sql)
{
    if (!q.prepare(sql))
        throw DbError(q.lastError());
}

// The order is that of ContactFields::fieldColumns(), and readers depend on it: they fetch by
// position into fields[i]. The prefix qualifies the columns for the join with protocol.
QString fieldList(const QString &prefix = QString())
{
    QStringList cols;
    for (const QString &c : ContactFields::fieldColumns())
        cols << prefix + c;
    return cols.join(QLatin1Char(','));
}

// The app's empty birthday is a NULL date; every other value is stored as sent.
QVariant fieldValue(const Wire::Change &c, int i)
{
    if (i == Wire::BirthdayField && c.fields[i].isEmpty())
        return QVariant(QMetaType::fromType<QString>());
    // A null QString would bind as NULL: an empty field is stored as empty text.
    return c.fields[i].isNull() ? QString(QLatin1String("")) : c.fields[i];
}

} // namespace

SyncMerge::SyncMerge(QSqlDatabase db) : m_db(std::move(db))
{
    // tick() reads elapsed(), which has no defined value on a timer that was never started.
    m_sinceKeepAlive.start();
}

// Without a callback the counter does not even move. With one, the clock is looked at on calls
// 256, 512, 768 and so on: if call 512 comes 30 ms after the last callback, nothing happens before
// call 768 at the earliest.
void SyncMerge::tick()
{
    // The clock is read only every few hundred rows.
    if (!m_keepAlive || ++m_ticks % 256 != 0 || m_sinceKeepAlive.elapsed() < 50)
        return;
    m_keepAlive();
    // Restarted after the callback, so the time the callback itself takes does not count towards
    // the next 50 ms.
    m_sinceKeepAlive.restart();
}

QString SyncMerge::syncTime(const QDateTime &moment)
{
    // 14:00 at UTC+2 is stored as 12:00:00. With one zone and a fixed-width form, text order is
    // time order, which max(sync_datetime) in getServerSyncData relies on.
    return DateFormat::toDbDateTime(moment.toUTC());
}

QString SyncMerge::syncNow()
{
    return syncTime(Clock::now());
}

void SyncMerge::ensureKeyIndex()
{
    ContactWriter(m_db).makeKeysUnique();
}

void SyncMerge::firstClientGetData(Wire::Envelope &answer)
{
    answer.startContacts();
    // Every contact goes out, so the texts are read as the UTF-8 that SQLite stores and the wire
    // carries, without a round trip through QString for each of them.
    const QString select =
        QStringLiteral("SELECT ") + fieldList() + QStringLiteral(",server_key FROM contacts");
    sqlite3 *db = sqliteHandle(m_db);
    if (!db) {
        // A server's rows come through Qt, as text.
        SqliteRows rows(m_db, select);
        // Owns the UTF-8 that the views in fields point into, so a row has to be written out
        // before the next one overwrites it. The extra last slot is server_key, the last column
        // selected.
        std::array<QByteArray, Wire::FieldCount + 1> bytes;
        std::array<QByteArrayView, Wire::FieldCount> fields;
        while (rows.next()) {
            for (int i = 0; i <= Wire::FieldCount; ++i)
                bytes[i] = rows.text(i).toUtf8();
            for (int i = 0; i < Wire::FieldCount; ++i)
                fields[i] = bytes[i];
            // nextContact() writes the separating comma and may hand over a full piece, so it is
            // called exactly once per contact, right before the contact is appended.
            Wire::appendServerContact(answer.nextContact(), fields, bytes[Wire::FieldCount]);
            tick();
        }
        return;
    }
    const QByteArray sql = select.toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    // Finalizes the statement on every way out, including a DbError or an exception from the
    // keep-alive callback.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
    // The text must be fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the size of the converted form. The view is valid only until
    // the next sqlite3_step.
    auto text = [&stmt](int column) {
        // Numbers come as SQLite writes them as text; NULL as the empty text.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), column));
        return QByteArrayView(bytes, bytes ? sqlite3_column_bytes(stmt.get(), column) : 0);
    };
    std::array<QByteArrayView, Wire::FieldCount> fields;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        for (int i = 0; i < Wire::FieldCount; ++i)
            fields[i] = text(i);
        Wire::appendServerContact(answer.nextContact(), fields, text(Wire::FieldCount));
        tick();
    }
    // The loop ends on any code other than a row; only SQLITE_DONE means the table was read to its
    // end, so an aborted read is not passed off as the full list.
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
}

// The order must match the values storeNew() builds: the fields, then the key, then the same time
// for created and modified.
QStringList SyncMerge::insertColumns()
{
    QStringList columns = ContactFields::fieldColumns();
    columns << ContactColumn::server_key << ContactColumn::created << ContactColumn::modified;
    return columns;
}

QVariantList SyncMerge::fieldValues(const Wire::Change &c)
{
    QVariantList values;
    // Room for the three values storeNew() appends.
    values.reserve(Wire::FieldCount + 3);
    for (int i = 0; i < Wire::FieldCount; ++i)
        values << fieldValue(c, i);
    return values;
}

void SyncMerge::storeNew(ContactWriter &writer, const Wire::Change &c, const QString &now)
{
    // The key is the contact's identity on every device: without one it could never be updated
    // or deleted again, and a key already stored names that contact (a device that sends its
    // contacts once more, or two devices that both had it).
    if (c.serverKey.trimmed().isEmpty())
        throw DbError(
            QStringLiteral("contact without server_key (last name \"%1\")").arg(c.fields[0]));
    QVariantList values = fieldValues(c);
    // Tried first with the field values alone, so an existing contact keeps its key and created
    // time. If one upload names the same key twice, the second entry updates the row the first one
    // inserted.
    if (writer.updateByKey(c.serverKey, ContactFields::fieldColumns(), values, now) > 0)
        return;
    values << c.serverKey << now << now;
    writer.insert(insertColumns(), values);
}

bool SyncMerge::firstClientPostData(QByteArrayView utf8Body)
{
    m_lastError.clear();
    QList<Wire::Change> contacts;
    if (!Wire::readContacts(utf8Body, contacts, &m_lastError))
        return false;
    if (contacts.isEmpty())
        return true;
    // A DbError from any contact destroys the Transaction before the handler runs, so the rollback
    // is done by the time false is returned.
    try {
        Transaction t(m_db);
        ContactWriter writer(m_db);
        const QString now = ContactWriter::now();
        for (const Wire::Change &c : contacts) {
            storeNew(writer, c, now);
            tick();
        }
        t.commit();
    } catch (const DbError &e) {
        m_lastError = e.text();
        return false;
    }
    return true;
}

Wire::ChangeSet SyncMerge::getServerSyncData(const QString &device)
{
    Wire::ChangeSet result;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // A device with several rows (one per first exchange) was last synced at the latest of them.
    prepare(q, QStringLiteral("SELECT count(*),max(sync_datetime) FROM synchronization WHERE "
                              "client_id=:client_id;"));
    q.bindValue(QStringLiteral(":client_id"), device);
    exec(q);
    // An aggregate query yields a row even when nothing matches, so it is the count of 0 that
    // identifies an unknown device.
    if (!q.next() || q.value(0).toLongLong() == 0) {
        result.status = QStringLiteral("error");
        result.message = QStringLiteral("Client unknown");
        return result;
    }
    result.status = QStringLiteral("ok");
    const QVariant last = q.value(1);
    q.finish();

    // The window row counts only while the sync time is still the one written with it.
    prepare(q, QStringLiteral("SELECT order_id FROM sync_window WHERE client_id=:client_id AND "
                              "sync_datetime=:sync_datetime"));
    q.bindValue(QStringLiteral(":client_id"), device);
    q.bindValue(QStringLiteral(":sync_datetime"), last);
    exec(q);
    // An order_id of 0 is a valid bound, recorded when the log was empty, and sends every logged
    // change; only a missing or NULL value leads to the fallback by time.
    QVariant bound = q.next() ? q.value(0) : QVariant();
    q.finish();
    if (bound.isNull()) {
        prepare(q, QStringLiteral("SELECT ") +
                       Tdata::syncBoundFromTime(QStringLiteral(":sync_datetime")));
        q.bindValue(QStringLiteral(":sync_datetime"), last);
        exec(q);
        bound = q.next() ? q.value(0) : QVariant(0);
        q.finish();
    }

    // The left join keeps log rows whose contact is gone: a delete must still reach the device,
    // with empty fields. The fields are the contact's present ones, so two logged updates of one
    // contact both carry its latest state. With a bound of 7, rows 8 and 9 are sent and row 7 is
    // not.
    prepare(q, QStringLiteral("SELECT protocol.server_key,protocol.operation,") +
                   fieldList(QStringLiteral("contacts.")) +
                   QStringLiteral(" FROM protocol left join contacts ON "
                                  "contacts.server_key=protocol.server_key"
                                  " WHERE protocol.order_id > :bound ORDER BY order_id"));
    q.bindValue(QStringLiteral(":bound"), bound.toLongLong());
    exec(q);
    while (q.next()) {
        Wire::Change c;
        c.serverKey = q.value(0).toString();
        c.operation = q.value(1).toString();
        for (int i = 0; i < Wire::FieldCount; ++i)
            c.fields[i] = q.value(i + 2).toString();
        result.contacts.append(std::move(c));
        tick();
    }
    // next() returns false both at the end and on an error; without this check a broken read would
    // pass as a complete change set.
    if (q.lastError().isValid())
        throw DbError(q.lastError());
    return result;
}

void SyncMerge::compareServerClientData(Wire::ChangeSet &server, Wire::ChangeSet &client)
{
    if (server.contacts.isEmpty() || client.contacts.isEmpty())
        return;
    QList<Wire::Change> serverChanges = std::exchange(server.contacts, {});
    QList<Wire::Change> clientChanges = std::exchange(client.contacts, {});
    // The client's changes by key, each key's in their order: a chain through the list, from the
    // first change of a key to its next one.
    QHash<QString, qsizetype> firstOfKey;
    firstOfKey.reserve(clientChanges.size());
    // For client keys A, B, A, A, firstOfKey holds A at 0 and B at 1, and next becomes 2, -1, 3,
    // -1; -1 ends a chain.
    std::vector<qsizetype> next(size_t(clientChanges.size()), -1);
    {
        QHash<QString, qsizetype> lastOfKey;
        lastOfKey.reserve(clientChanges.size());
        for (qsizetype i = 0; i < clientChanges.size(); ++i) {
            const QString &key = clientChanges.at(i).serverKey;
            const auto last = lastOfKey.find(key);
            if (last == lastOfKey.end()) {
                firstOfKey.insert(key, i);
                lastOfKey.insert(key, i);
            } else {
                next[size_t(*last)] = i;
                *last = i;
            }
        }
    }
    const QString i = QStringLiteral("i"), u = QStringLiteral("u"), d = QStringLiteral("d");
    for (Wire::Change &s : serverChanges) {
        bool kept = true;
        const auto first = firstOfKey.constFind(s.serverKey);
        // The whole chain is walked even once the server's change is dropped, because each update
        // of a deleted contact has to become an insert: u, u turns into i, i, and storeNew()
        // applies the second as an update. Other pairs, such as a delete on both sides, leave both
        // changes in place.
        for (qsizetype n = first == firstOfKey.cend() ? -1 : *first; n >= 0; n = next[size_t(n)]) {
            Wire::Change &c = clientChanges[n];
            if (s.operation == d && c.operation == u) {
                // Deleted here, edited on the device: the device's version comes back as new.
                c.operation = i;
                kept = false;
            } else if (s.operation == u && (c.operation == d || c.operation == u)) {
                kept = false;
            }
        }
        if (kept)
            server.contacts.append(std::move(s));
    }
    client.contacts = std::move(clientChanges);
}

// Opens no transaction itself; the caller has to hold one for the changes to be applied all or
// nothing.
void SyncMerge::insertClientData(const Wire::ChangeSet &client)
{
    ContactWriter writer(m_db);
    const QStringList fields = ContactFields::fieldColumns();
    const QString now = ContactWriter::now();
    for (const Wire::Change &c : client.contacts) {
        if (c.operation == QLatin1String("d")) {
            writer.removeByKey(c.serverKey);
        } else if (c.operation == QLatin1String("i")) {
            storeNew(writer, c, now);
        } else if (c.operation == QLatin1String("u")) {
            // The number of rows updated is ignored, so an update whose contact is gone adds
            // nothing. That is why compareServerClientData() has to turn such updates into inserts
            // beforehand.
            writer.updateByKey(c.serverKey, fields, fieldValues(c), now);
        }
        tick();
    }
}

// The aggregate gives one row even for an empty log, where coalesce makes the bound 0. It must run
// in the same transaction as the write of the sync time.
void SyncMerge::recordWindow(const QString &device, const QString &now)
{
    QSqlQuery q(m_db);
    prepare(q, QStringLiteral("REPLACE INTO sync_window (client_id,order_id,"
                              "sync_datetime) SELECT :client_id,coalesce(max(order_id),0),"
                              ":sync_datetime FROM protocol"));
    q.bindValue(QStringLiteral(":client_id"), device);
    q.bindValue(QStringLiteral(":sync_datetime"), now);
    exec(q);
}

void SyncMerge::firstClientDone(const QString &device)
{
    Transaction transaction(m_db);
    const QString now = syncNow();
    QSqlQuery q(m_db);
    prepare(q, QStringLiteral("INSERT INTO synchronization (client_id,sync_datetime) VALUES "
                              "(:client_id,:sync_datetime);"));
    q.bindValue(QStringLiteral(":client_id"), device);
    q.bindValue(QStringLiteral(":sync_datetime"), now);
    exec(q);
    q.finish();
    // The same now goes into both tables: getServerSyncData() accepts the window only if its time
    // equals the device's latest sync time.
    recordWindow(device, now);
    transaction.commit();
}

void SyncMerge::regularClientDone(const QString &device)
{
    Transaction transaction(m_db);
    const QString now = syncNow();
    QSqlQuery q(m_db);
    // Moves every row of the device, so the maximum over them is exactly now and matches the
    // window written below.
    prepare(q, QStringLiteral("UPDATE synchronization SET sync_datetime=:sync_datetime WHERE "
                              "client_id=:client_id;"));
    q.bindValue(QStringLiteral(":sync_datetime"), now);
    q.bindValue(QStringLiteral(":client_id"), device);
    exec(q);
    const bool known = q.numRowsAffected() > 0;
    q.finish();
    if (known)
        recordWindow(device, now);
    transaction.commit();
}

// SQLite refuses a BEGIN inside an open transaction, so these must not be nested;
// firstClientPostData and both done-calls open their own.
SyncMerge::Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    QSqlQuery q(m_db);
    // The write lock is taken at once, so the window read and the changes applied belong together.
    if (!q.exec(SqlDialect::beginWrite(SqlDialect::providerOf(m_db))))
        throw DbError(q.lastError());
    m_open = true;
}

SyncMerge::Transaction::~Transaction()
{
    if (m_open) {
        QSqlQuery q(m_db);
        // The result is ignored because a destructor that runs during unwinding must not throw.
        q.exec(QStringLiteral("ROLLBACK"));
    }
}

void SyncMerge::Transaction::commit()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("COMMIT")))
        throw DbError(q.lastError());
    // Reached only after a successful COMMIT; if it fails, the flag stays set and the destructor
    // rolls back.
    m_open = false;
}
