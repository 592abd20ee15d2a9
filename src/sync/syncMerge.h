#pragma once

#include "wireFormat.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

// The database side of the sync with the mobile app: the full download and upload of a new
// device, the server's changes for a known device, the conflict rules (the device's edit wins),
// applying the device's changes by server_key, and each device's last sync time.
//
// Time base: the change log's protocol_datetime is written by the database triggers with
// SQLite's datetime('now'), which is UTC, as "YYYY-MM-DD HH:MM:SS". sync_datetime and the change
// window's upper bound are therefore written here in UTC in the same text form (syncTime()), taken
// from Clock so tests can choose the moment. The contacts' own created/modified stay local time.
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

    // The index on contacts.server_key that the merge's lookups need (each change of a device is
    // found by its key, and the change log is joined by it); made when missing.
    void ensureKeyIndex();

    // Adds "contacts" to the answer: every contact, in the order the table returns them.
    void firstClientGetData(Wire::Envelope &answer);
    // Stores every contact of the body's "contacts" array as a new contact, all or nothing.
    // False when the body is no JSON object with a "contacts" array of objects or a statement
    // failed; the reason is in lastError().
    bool firstClientPostData(QByteArrayView utf8Body);
    // The server's change set for a device: status "ok" and every logged change since the
    // device's last sync, or status "error" with "Client unknown".
    Wire::ChangeSet getServerSyncData(const QString &device);
    // Drops server changes the device's own changes overrule and turns a device's update of a
    // contact deleted here into an insert. Both sets are changed in place.
    static void compareServerClientData(Wire::ChangeSet &server, Wire::ChangeSet &client);
    // Applies the device's inserts, updates and deletes by server_key; other operations are
    // skipped.
    void insertClientData(const Wire::ChangeSet &client);
    // A device completed its first exchange: a new sync row with now.
    void firstClientDone(const QString &device);
    // A device applied the server's changes: its sync time moves to now.
    void regularClientDone(const QString &device);

    QString lastError() const { return m_lastError; }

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
    void prepareInsert(class QSqlQuery &q);
    void bindInsert(QSqlQuery &q, const Wire::Change &c, const QString &now);

    QSqlDatabase m_db;
    QString m_lastError;
};
