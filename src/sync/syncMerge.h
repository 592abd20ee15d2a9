#pragma once

#include "wireFormat.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class ContactWriter;

// The database side of the sync with the mobile app: the full download and upload of a new
// device, the server's changes for a known device, the conflict rules (the device's edit wins),
// applying the device's changes by server_key, and each device's last sync time.
//
// The change window: a device is sent the change-log rows after the last one it has seen, by
// order_id, which cannot tie. A done-call records the log's last row for the device (table
// sync_window, see Tdata::ensureSyncWindow), so its own changes, applied before that call, are
// never sent back, even when everything happens in the same second. sync_datetime is still written
// as before, in UTC in the triggers' text form (syncTime(), from Clock so tests can choose the
// moment); a device whose sync time was last written without a window row (by a program that
// knows only the times) gets the window its time covers. The contacts' created/modified stay
// local time.
//
// Statements that fail throw DbError; the server runs each request that writes in one
// transaction (Transaction below), so a failure leaves the database as it was.
class SyncMerge
{
public:
    explicit SyncMerge(QSqlDatabase db);

    // The text form of a sync time: UTC, "YYYY-MM-DD HH:MM:SS".
    static QString syncTime(const QDateTime &moment);
    static QString syncNow();

    // The unique index on contacts.server_key that the merge's lookups need (each change of a
    // device is found by its key, and the change log is joined by it), made when missing after
    // every shared or empty key was replaced (see Tdata::ensureUniqueKeys).
    void ensureKeyIndex();

    // Adds "contacts" to the answer: every contact, in the order the table returns them.
    void firstClientGetData(Wire::Envelope &answer);
    // Stores every contact of the body's "contacts" array as a new contact, all or nothing; one
    // whose key is stored already updates that contact, and one without a key fails the whole.
    // False when the body is no JSON object with a "contacts" array of objects or a statement
    // failed; the reason is in lastError().
    bool firstClientPostData(QByteArrayView utf8Body);
    // The server's change set for a device: status "ok" and every change logged after the last
    // one the device has seen, in log order, or status "error" with "Client unknown".
    Wire::ChangeSet getServerSyncData(const QString &device);
    // Drops server changes the device's own changes overrule and turns a device's update of a
    // contact deleted here into an insert. Both sets are changed in place.
    static void compareServerClientData(Wire::ChangeSet &server, Wire::ChangeSet &client);
    // Applies the device's inserts, updates and deletes by server_key; other operations are
    // skipped. An insert of a key already stored updates that contact; an insert without a key
    // throws DbError.
    void insertClientData(const Wire::ChangeSet &client);
    // A device completed its first exchange: a new sync row with now; its window starts after
    // the change log's last row.
    void firstClientDone(const QString &device);
    // A device applied the server's changes: its sync time moves to now and its window starts
    // after the change log's last row. An unknown device changes nothing.
    void regularClientDone(const QString &device);

    QString lastError() const { return m_lastError; }

    // Called every so often (at most about every 50 ms) from the long loops over contacts and
    // changes, so that the caller can keep its window alive.
    void setKeepAlive(std::function<void()> keepAlive) { m_keepAlive = std::move(keepAlive); }

    // BEGIN IMMEDIATE ... COMMIT; rolled back unless commit() was called.
    class Transaction
    {
    public:
        explicit Transaction(QSqlDatabase db);
        ~Transaction();
        void commit();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

    private:
        QSqlDatabase m_db;
        bool m_open = false;
    };

private:
    // The columns of a new contact from a device, and a change's values for them.
    static QStringList insertColumns();
    static QVariantList fieldValues(const Wire::Change &c);
    // A device's new contact; see insertClientData.
    static void storeNew(ContactWriter &writer, const Wire::Change &c, const QString &now);
    // The device's window starts after the change-log row of now.
    void recordWindow(const QString &device, const QString &now);
    void tick();

    QSqlDatabase m_db;
    QString m_lastError;
    std::function<void()> m_keepAlive;
    QElapsedTimer m_sinceKeepAlive;
    unsigned m_ticks = 0;
};
