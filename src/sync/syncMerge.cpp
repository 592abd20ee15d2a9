#include "syncMerge.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "store/contactFields.h"
#include "store/dataModul.h"

#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <memory>

namespace {

void exec(QSqlQuery &q)
{
    if (!q.exec())
        throw DbError(q.lastError().text());
}

void prepare(QSqlQuery &q, const QString &sql)
{
    if (!q.prepare(sql))
        throw DbError(q.lastError().text());
}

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

SyncMerge::SyncMerge(QSqlDatabase db) : m_db(std::move(db)) {}

QString SyncMerge::syncTime(const QDateTime &moment)
{
    return DateFormat::toDbDateTime(moment.toUTC());
}

QString SyncMerge::syncNow()
{
    return syncTime(Clock::now());
}

void SyncMerge::ensureKeyIndex()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS contacts_server_key ON "
                               "contacts (server_key)")))
        throw DbError(q.lastError().text());
}

void SyncMerge::firstClientGetData(Wire::Envelope &answer)
{
    answer.startContacts();
    // Every contact goes out, so the texts are read as the UTF-8 that SQLite stores and the wire
    // carries, without a round trip through QString for each of them.
    sqlite3 *db = sqliteHandle(m_db);
    if (!db)
        throw DbError(QStringLiteral("no SQLite connection"));
    const QByteArray sql =
        (QStringLiteral("SELECT ") + fieldList() + QStringLiteral(",server_key FROM contacts"))
            .toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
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
    }
    if (rc != SQLITE_DONE)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
}

void SyncMerge::prepareInsert(QSqlQuery &q)
{
    QStringList params;
    for (int i = 0; i < Wire::FieldCount + 3; ++i)
        params << QStringLiteral("?");
    prepare(q, QStringLiteral("INSERT INTO contacts (") + fieldList() +
                   QStringLiteral(",server_key,created,modified) VALUES (") +
                   params.join(QLatin1Char(',')) + QStringLiteral(")"));
}

void SyncMerge::bindInsert(QSqlQuery &q, const Wire::Change &c, const QString &now)
{
    int pos = 0;
    for (int i = 0; i < Wire::FieldCount; ++i)
        q.bindValue(pos++, fieldValue(c, i));
    q.bindValue(pos++, c.serverKey);
    q.bindValue(pos++, now);
    q.bindValue(pos++, now);
}

bool SyncMerge::firstClientPostData(QByteArrayView utf8Body)
{
    m_lastError.clear();
    QList<Wire::Change> contacts;
    if (!Wire::readContacts(utf8Body, contacts, &m_lastError))
        return false;
    if (contacts.isEmpty())
        return true;
    try {
        Transaction t(m_db);
        QSqlQuery q(m_db);
        prepareInsert(q);
        const QString now = DateFormat::toDbDateTime(Clock::now());
        for (const Wire::Change &c : contacts) {
            bindInsert(q, c, now);
            exec(q);
        }
        q.finish();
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
    prepare(q, QStringLiteral("SELECT * FROM synchronization WHERE client_id=:client_id;"));
    q.bindValue(QStringLiteral(":client_id"), device);
    exec(q);
    if (!q.next()) {
        result.status = QStringLiteral("error");
        result.message = QStringLiteral("Client unknown");
        return result;
    }
    result.status = QStringLiteral("ok");
    const QString last = q.value(QStringLiteral("sync_datetime")).toString();
    q.finish();

    prepare(q, QStringLiteral("SELECT protocol.server_key,protocol.operation,") +
                   fieldList(QStringLiteral("contacts.")) +
                   QStringLiteral(" FROM protocol left join contacts ON "
                                  "contacts.server_key=protocol.server_key"
                                  " WHERE protocol.protocol_datetime BETWEEN :syncTimestamp AND "
                                  ":syncNow ORDER BY order_id"));
    q.bindValue(QStringLiteral(":syncTimestamp"), last);
    q.bindValue(QStringLiteral(":syncNow"), syncNow());
    exec(q);
    while (q.next()) {
        Wire::Change c;
        c.serverKey = q.value(0).toString();
        c.operation = q.value(1).toString();
        for (int i = 0; i < Wire::FieldCount; ++i)
            c.fields[i] = q.value(i + 2).toString();
        result.contacts.append(std::move(c));
    }
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
    return result;
}

void SyncMerge::compareServerClientData(Wire::ChangeSet &server, Wire::ChangeSet &client)
{
    if (server.contacts.isEmpty() || client.contacts.isEmpty())
        return;
    QList<Wire::Change> serverChanges = std::exchange(server.contacts, {});
    QList<Wire::Change> clientChanges = std::exchange(client.contacts, {});
    const QString i = QStringLiteral("i"), u = QStringLiteral("u"), d = QStringLiteral("d");
    for (Wire::Change &s : serverChanges) {
        bool kept = true;
        for (Wire::Change &c : clientChanges) {
            if (c.serverKey != s.serverKey)
                continue;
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

void SyncMerge::insertClientData(const Wire::ChangeSet &client)
{
    QSqlQuery insert(m_db), update(m_db), remove(m_db);
    prepareInsert(insert);
    QStringList sets;
    for (const QString &c : ContactFields::fieldColumns())
        sets << c + QStringLiteral("=?");
    prepare(update, QStringLiteral("UPDATE contacts SET ") + sets.join(QLatin1Char(',')) +
                        QStringLiteral(",modified=? WHERE server_key=?"));
    prepare(remove, QStringLiteral("DELETE FROM contacts WHERE server_key=:server_key"));
    const QString now = DateFormat::toDbDateTime(Clock::now());
    for (const Wire::Change &c : client.contacts) {
        if (c.operation == QLatin1String("d")) {
            remove.bindValue(QStringLiteral(":server_key"), c.serverKey);
            exec(remove);
        } else if (c.operation == QLatin1String("i")) {
            bindInsert(insert, c, now);
            exec(insert);
        } else if (c.operation == QLatin1String("u")) {
            int pos = 0;
            for (int i = 0; i < Wire::FieldCount; ++i)
                update.bindValue(pos++, fieldValue(c, i));
            update.bindValue(pos++, now);
            update.bindValue(pos++, c.serverKey);
            exec(update);
        }
    }
}

void SyncMerge::firstClientDone(const QString &device)
{
    QSqlQuery q(m_db);
    prepare(q, QStringLiteral("INSERT INTO synchronization (client_id,sync_datetime) VALUES "
                              "(:client_id,:sync_datetime);"));
    q.bindValue(QStringLiteral(":client_id"), device);
    q.bindValue(QStringLiteral(":sync_datetime"), syncNow());
    exec(q);
}

void SyncMerge::regularClientDone(const QString &device)
{
    QSqlQuery q(m_db);
    prepare(q, QStringLiteral("UPDATE synchronization SET sync_datetime=:sync_datetime WHERE "
                              "client_id=:client_id;"));
    q.bindValue(QStringLiteral(":sync_datetime"), syncNow());
    q.bindValue(QStringLiteral(":client_id"), device);
    exec(q);
}

SyncMerge::Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    QSqlQuery q(m_db);
    // The write lock is taken at once, so the window read and the changes applied belong together.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        throw DbError(q.lastError().text());
    m_open = true;
}

SyncMerge::Transaction::~Transaction()
{
    if (m_open) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
    }
}

void SyncMerge::Transaction::commit()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("COMMIT")))
        throw DbError(q.lastError().text());
    m_open = false;
}
