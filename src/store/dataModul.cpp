#include "dataModul.h"
#include "contactFields.h"

#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "contactsModel.h"
#include "germanCollation.h"
#include "keyDigest.h"
#include "searchIndex.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
int connectionCounter = 0;
}

void Tdata::configureSqlite()
{
    // SQLite counts every allocation under a global lock unless told not to. Nothing here asks
    // for those counts, and a search sorting tens of thousands of rows takes a third longer with
    // them. Refused (and harmless) once SQLite is in use.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#ifdef __GLIBC__
        // Every statement that fires triggers (an import row: the change log, the search index)
        // opens and closes a statement journal; with the C library's default threshold the freed
        // top of the heap went back to the system after each one and was asked for again by the
        // next, a third of a large import's time. The top is kept up to this size instead (the
        // sync server still hands memory back explicitly once its connections are gone).
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TOP_PAD, 4 * 1024 * 1024);
#endif
        GermanCollation::installOnEveryConnection();
        return true;
    }();
    Q_UNUSED(configured);
}

QString Tdata::noConnectionText()
{
    return translate("messageNoDatabase", "Es besteht keine Verbindung zur Datenbank. Die Kontakte "
                                          "können nicht angezeigt werden.");
}

Tdata::Tdata(QObject *parent)
    : QObject(parent), m_connectionName(QStringLiteral("crvp%1").arg(++connectionCounter))
{
    configureSqlite();
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_contacts = new ContactsModel(this, this);
}

Tdata::~Tdata()
{
    DisconnectFromServer();
    delete m_contacts;
    m_contacts = nullptr;
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Tdata::databaseFile() const
{
    return m_databaseFile.isEmpty() ? folders().database() : m_databaseFile;
}

QString Tdata::levelColumn() const
{
    return m_provider == QLatin1String("Interbase") ? QStringLiteral("level")
                                                    : QStringLiteral("treelevel");
}

void Tdata::exec(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw DbError(query.lastError());
}

void Tdata::exec(QSqlQuery &query)
{
    if (!query.exec())
        throw DbError(query.lastError());
}

bool Tdata::usesServer(const Settings &settings)
{
    return settings.boolean(Keys::DbUseServer);
}

QString Tdata::serverBackupNote(const Settings &settings)
{
    if (!usesServer(settings))
        return QString();
    return translate("messageBackupServerStore",
                     "Die Kontakte liegen auf dem Server (%1). Diese Sicherung enthält den "
                     "Datenordner (Einstellungen, Vorlagen, die lokale Datenbankdatei), nicht die "
                     "Kontakte auf dem Server; diese sichert der Server selbst (mariadb-dump) oder "
                     "\"crvp migrate --to sqlite:DATEI\".")
        .arg(settings.text(Keys::DbServer) + QLatin1Char('/') + settings.text(Keys::DbDatabase));
}

namespace {
// A server store as the messages name it: USER@HOST/DATABASE, the form crvp migrate takes.
QString serverAddress(const QSqlDatabase &db)
{
    return QStringLiteral("%1@%2/%3").arg(db.userName(), db.hostName(), db.databaseName());
}

QString storeMissingText(const QSqlDatabase &db, const QString &table)
{
    return translate("messageServerStoreMissing",
                     "Die Datenbank %1 enthält keinen Kontaktspeicher (die Tabelle %2 fehlt). Mit "
                     "\"crvp migrate --to mariadb://%1\" wird ein Kontaktspeicher dorthin "
                     "übertragen.")
        .arg(serverAddress(db), table);
}

QString storeUnfinishedText(const QSqlDatabase &db)
{
    return translate("messageServerStoreUnfinished",
                     "Die Datenbank %1 enthält einen unvollständigen Kontaktspeicher: seine "
                     "Übertragung wurde nicht beendet. Mit \"crvp migrate --to mariadb://%1\" wird "
                     "er neu übertragen.")
        .arg(serverAddress(db));
}
} // namespace

QSqlDatabase Tdata::connectionWithDriver(const QString &driver)
{
    if (rawConnection().driverName() != driver) {
        QSqlDatabase::removeDatabase(m_connectionName);
        QSqlDatabase::addDatabase(driver, m_connectionName);
    }
    return rawConnection();
}

bool Tdata::ConnectToServer()
{
    DisconnectFromServer();
    m_lastError.clear();
    m_readOnly = false;
    if (m_storeSettings && usesServer(*m_storeSettings))
        return connectToStoreServer();
    return connectToFile();
}

bool Tdata::connectToStoreServer()
{
    const Settings &s = *m_storeSettings;
    m_provider = QStringLiteral("MariaDB");
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QMYSQL"))) {
        m_lastError = translate("messageNoDatabaseDriver",
                                "Kein Datenbanktreiber für den Provider \"%1\" vorhanden.")
                          .arg(s.text(Keys::DbProvider));
        return false;
    }
    QString password = qEnvironmentVariable("CRVP_DB_PASSWORD");
    if (!qEnvironmentVariableIsSet("CRVP_DB_PASSWORD")) {
        try {
            password = s.secret(Keys::DbPassword);
        } catch (const SettingsCipher::Error &e) {
            m_lastError = e.text();
            return false;
        }
    }
    QSqlDatabase db = connectionWithDriver(QStringLiteral("QMYSQL"));
    db.setDatabaseName(s.text(Keys::DbDatabase));
    db.setHostName(s.text(Keys::DbServer));
    db.setUserName(s.text(Keys::DbUser));
    db.setPassword(password);
    db.setPort(int(s.integer(Keys::DbPort)));
    // Found rows, not changed ones, count as affected, as in SQLite: an update that matched its
    // row is never taken for one that another desktop's change made miss.
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10;CLIENT_FOUND_ROWS"));
    const QString where = serverAddress(db);
    if (!db.open()) {
        m_lastError = where + QStringLiteral(": ") + db.lastError().text().trimmed();
        return false;
    }
    if (!setUpServerSession(db)) {
        db.close();
        return false;
    }
    QSqlQuery q(db);
    const QStringList tables = db.tables(QSql::Tables);
    for (const SqlDialect::Table &t : SqlDialect::storeTables()) {
        // A table added later is made when the store is first used (ensureAddedTables).
        if (!tables.contains(t.name) && !t.addedLater) {
            m_lastError = storeMissingText(db, t.name);
            q = QSqlQuery();
            db.close();
            return false;
        }
    }
    // A copy writes the version row last: without it the store lacks its change-log triggers or
    // rows, and changes made on it would never reach the phones.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM crvp")) || !q.next() ||
        q.value(0).toLongLong() == 0) {
        m_lastError = q.lastError().isValid() ? where + QStringLiteral(": ") + q.lastError().text()
                                              : storeUnfinishedText(db);
        q = QSqlQuery();
        db.close();
        return false;
    }
    // A store made before the name order columns lists its contacts by sorting them.
    m_serverNameOrder =
        q.exec(SqlDialect::serverNameOrderProbe()) && q.next() && q.value(0).toLongLong() > 0;
    q = QSqlQuery();
    m_workQuery = QSqlQuery(db);
    m_groupsQuery = QSqlQuery(db);
    m_protocolQuery = QSqlQuery(db);
    m_serverWanted = true;
    m_serverChecked = true;
    armServerCheck();
    return true;
}

bool Tdata::setUpServerSession(QSqlDatabase db)
{
    QSqlQuery q(db);
    for (const QString &sql : SqlDialect::sessionSetup(SqlDialect::Provider::MariaDB)) {
        if (!q.exec(sql)) {
            m_lastError = serverAddress(db) + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
    }
    return true;
}

void Tdata::armServerCheck()
{
    // When the event loop next waits for the user, this action is over; the next one asks the
    // server again. Not a pass of the loop: an action that lets events run while it writes
    // (a batch's progress) must not go on on a new connection outside its transaction.
    if (m_idleWatch)
        return;
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(thread()))
        m_idleWatch = connect(d, &QAbstractEventDispatcher::aboutToBlock, this,
                              [this] { m_serverChecked = false; });
}

bool Tdata::checkServerConnection()
{
    if (!m_serverWanted || m_serverChecked)
        return m_serverWanted ? rawConnection().isOpen() : true;
    m_serverChecked = true;
    armServerCheck();
    QSqlDatabase db = rawConnection();
    if (db.isOpen()) {
        QSqlQuery probe(db);
        if (probe.exec(QStringLiteral("SELECT 1")))
            return true;
        // Only a connection the client library reports as gone is replaced; any other failure
        // is the statement's own to report.
        static const QStringList lost = {
            QStringLiteral("2006"), // server has gone away
            QStringLiteral("2013"), // lost connection during query
            QStringLiteral("2055"), // lost connection (system error)
            QStringLiteral("4031"), // disconnected for inactivity
            QStringLiteral("1927"), // connection was killed
        };
        if (!lost.contains(probe.lastError().nativeErrorCode()))
            return true;
    }
    // Gone: the queries made on the old connection go with it, the list's rows stay in memory
    // and so does an edit in progress.
    m_workQuery = QSqlQuery();
    m_groupsQuery = QSqlQuery();
    m_protocolQuery = QSqlQuery();
    db.close();
    const QString before = m_serverProblem;
    if (!db.open() || !setUpServerSession(db)) {
        const QString why = db.isOpen() ? m_lastError : db.lastError().text().trimmed();
        db.close();
        m_serverProblem = translate("messageServerUnreachable",
                                    "Der Server %1 ist nicht erreichbar (%2). Die nächste Aktion "
                                    "versucht es erneut.")
                              .arg(serverAddress(db), why);
        m_lastError = m_serverProblem;
        Q_EMIT serverReachability(m_serverProblem);
        return false;
    }
    m_workQuery = QSqlQuery(db);
    m_groupsQuery = QSqlQuery(db);
    m_protocolQuery = QSqlQuery(db);
    m_serverProblem.clear();
    if (!before.isEmpty())
        Q_EMIT serverReachability(QString());
    return true;
}

bool Tdata::connectToFile()
{
    m_provider = QStringLiteral("SQLite");
    const QString file = databaseFile();
    // The SQLite driver would silently create a missing file; the installation supplies it.
    if (!QFileInfo(file).isFile()) {
        m_lastError = translate("messageDatabaseFileMissing", "Die Datenbankdatei %1 fehlt.")
                          .arg(QDir::toNativeSeparators(file));
        return false;
    }
    // A restore holds the data folder exclusively while it replaces the files. Every program
    // that starts on the folder also holds it so for a moment, while it looks for a restore to
    // finish: another one starting at the same moment waits that moment out.
    FolderLock::Result locked = FolderLock::Busy;
    QElapsedTimer waited;
    waited.start();
    while ((locked = m_folderLock.tryLock(QFileInfo(file).absolutePath(), FolderLock::Shared)) ==
               FolderLock::Busy &&
           waited.elapsed() < 10000)
        QThread::msleep(20);
    if (locked == FolderLock::Busy) {
        m_lastError = translate("messageDataFolderRestoring",
                                "Der Datenordner %1 wird gerade wiederhergestellt.")
                          .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
        return false;
    }
    QSqlDatabase db = connectionWithDriver(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file);
    db.setHostName(QString());
    db.setUserName(QString());
    db.setPassword(QString());
    db.setPort(0);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeout));
    if (!db.open()) {
        m_lastError = DbError::textOf(db.lastError());
        m_folderLock.unlock();
        return false;
    }
    // Opening is lazy: reading the schema proves that the file really is a database.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        m_lastError = DbError::textOf(probe.lastError());
        probe = QSqlQuery();
        db.close();
        m_folderLock.unlock();
        return false;
    }
    probe = QSqlQuery();
    // The list, its column sorts and the name order index compare names with it (registered at
    // the opening already; without it a statement that needs it fails with SQLite's message).
    GermanCollation::install(db);
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    // Filters and searches scan the whole contacts table: with the file mapped and a larger page
    // cache the second scan no longer goes through the operating system for every page.
    pragma.exec(QStringLiteral("PRAGMA cache_size=-65536"));
    pragma.exec(QStringLiteral("PRAGMA mmap_size=268435456"));
    pragma.finish();
    m_readOnly =
        !QFileInfo(file).isWritable() || !QFileInfo(QFileInfo(file).absolutePath()).isWritable();
    m_workQuery = QSqlQuery(db);
    m_groupsQuery = QSqlQuery(db);
    m_protocolQuery = QSqlQuery(db);
    return true;
}

void Tdata::DisconnectFromServer()
{
    m_serverWanted = false;
    m_serverNameOrder = false;
    const bool wasUnreachable = !m_serverProblem.isEmpty();
    m_serverProblem.clear();
    if (m_contacts)
        m_contacts->clear();
    m_workQuery = QSqlQuery();
    m_groupsQuery = QSqlQuery();
    m_protocolQuery = QSqlQuery();
    finishListLoading();
    QSqlDatabase db = rawConnection();
    if (db.isOpen())
        db.close();
    m_folderLock.unlock();
    if (wasUnreachable)
        Q_EMIT serverReachability(QString());
}

bool Tdata::isConnected() const
{
    return connection().isOpen();
}

QSqlDatabase Tdata::connection() const
{
    // Asking the server is no change of this object as its users see it: the same store, on a
    // working connection again.
    if (m_serverWanted && !m_serverChecked)
        const_cast<Tdata *>(this)->checkServerConnection();
    return rawConnection();
}

void Tdata::passOnce()
{
    if (dialect() != SqlDialect::Provider::SQLite)
        return;
    QSqlQuery(database()).exec(QStringLiteral("PRAGMA mmap_size=0"));
}

void Tdata::readOnce()
{
    if (dialect() != SqlDialect::Provider::SQLite)
        return;
    passOnce();
    QSqlQuery(database()).exec(QStringLiteral("PRAGMA cache_size=-2000"));
}

void Tdata::finishListLoading() const
{
    if (m_contacts && m_contacts->isLoading())
        m_contacts->finishLoading();
}

QSqlDatabase Tdata::database() const
{
    finishListLoading();
    return connection();
}

QSqlQuery &Tdata::workQuery()
{
    connection();
    finishListLoading();
    return m_workQuery;
}

QSqlQuery &Tdata::groupsQuery()
{
    connection();
    finishListLoading();
    return m_groupsQuery;
}

QSqlQuery &Tdata::protocolQuery()
{
    connection();
    finishListLoading();
    return m_protocolQuery;
}

QString Tdata::ConnectionTest(const QString &provider, const QString &server,
                              const QString &databaseName, const QString &user,
                              const QString &password, int port)
{
    const QString name = m_connectionName + QStringLiteral("_test");
    QString result;
    {
        QString driver;
        if (provider == QLatin1String("MySQL") || provider == QLatin1String("MariaDB"))
            driver = QStringLiteral("QMYSQL");
        else if (provider == QLatin1String("Interbase"))
            driver = QStringLiteral("QIBASE");
        else if (provider == QLatin1String("SQLite"))
            driver = QStringLiteral("QSQLITE");
        if (driver.isEmpty() || !QSqlDatabase::isDriverAvailable(driver))
            return translate("messageNoDatabaseDriver",
                             "Kein Datenbanktreiber für den Provider \"%1\" vorhanden.")
                .arg(provider);
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setHostName(server);
        db.setDatabaseName(databaseName);
        db.setUserName(user);
        db.setPassword(password);
        if (port > 0)
            db.setPort(port);
        if (driver == QLatin1String("QMYSQL"))
            db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5"));
        if (!db.open())
            result = db.lastError().text().trimmed();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

int Tdata::DBVersion()
{
    const QStringList tables = database().tables(QSql::Tables);
    if (!tables.contains(QStringLiteral("crvp"), Qt::CaseSensitive))
        return 0;
    workQuery().finish();
    int version = 1;
    if (workQuery().exec(QStringLiteral("SELECT dbversion FROM crvp")) && workQuery().next()) {
        // A version that is no number counts as 0: the upgrade repairs it.
        bool ok = false;
        version = workQuery().value(0).toString().trimmed().toInt(&ok);
        if (!ok)
            version = 0;
    } else if (workQuery().lastError().isValid()) {
        throw DbError(workQuery().lastError());
    }
    workQuery().finish();
    return version;
}

namespace {
bool hasColumn(QSqlDatabase db, const QString &table, const QString &column)
{
    return db.record(table).indexOf(column) >= 0;
}

bool hasObject(QSqlQuery &q, const QString &type, const QString &name)
{
    if (q.driver() && q.driver()->dbmsType() == QSqlDriver::MySqlServer) {
        // Only tables are asked for on a server; its store is made whole by the migration.
        const bool found =
            type == QLatin1String("table") &&
            q.exec(SqlDialect::tableProbe(SqlDialect::Provider::MariaDB, name, false)) && q.next();
        q.finish();
        return found;
    }
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type=:t AND name=:n"));
    q.bindValue(QStringLiteral(":t"), type);
    q.bindValue(QStringLiteral(":n"), name);
    const bool found = q.exec() && q.next();
    q.finish();
    return found;
}

// The sync window table, filled for the devices known already (the upgrade step of
// Tdata::ensureSyncWindow; the caller holds the transaction).
void makeSyncWindow(QSqlQuery &q)
{
    if (hasObject(q, QStringLiteral("table"), QStringLiteral("sync_window")))
        return;
    const auto run = [&q](const QString &sql) {
        if (!q.exec(sql))
            throw DbError(q.lastError());
    };
    run(QStringLiteral("CREATE TABLE sync_window (client_id VARCHAR(32) PRIMARY KEY,"
                       "order_id INTEGER NOT NULL,sync_datetime DATETIME);"));
    run(QStringLiteral("INSERT INTO sync_window (client_id,order_id,sync_datetime) "
                       "SELECT client_id,") +
        Tdata::syncBoundFromTime(QStringLiteral("t")) +
        QStringLiteral(",t FROM (SELECT client_id,max(sync_datetime) AS t FROM "
                       "synchronization WHERE client_id IS NOT NULL GROUP BY "
                       "client_id HAVING max(sync_datetime) IS NOT NULL);"));
}
} // namespace

QString Tdata::syncBoundFromTime(const QString &time)
{
    return QStringLiteral("coalesce((SELECT min(order_id) FROM protocol WHERE protocol_datetime >= "
                          "(%1))-1,(SELECT coalesce(max(order_id),0) FROM protocol))")
        .arg(time);
}

bool Tdata::ensureSyncWindow()
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        m_lastError = noConnectionText();
        return false;
    }
    workQuery().finish();
    QSqlQuery q(db);
    if (hasObject(q, QStringLiteral("table"), QStringLiteral("sync_window")))
        return true;
    if (dialect() != SqlDialect::Provider::SQLite) {
        m_lastError = storeMissingText(db, QStringLiteral("sync_window"));
        return false;
    }
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        m_lastError = DbError::textOf(q.lastError());
        return false;
    }
    try {
        // Checked again under the write lock: another instance may have made it meanwhile.
        makeSyncWindow(q);
        exec(q, QStringLiteral("COMMIT"));
    } catch (const std::exception &e) {
        m_lastError = QString::fromStdString(e.what());
        q.finish();
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

bool Tdata::DBUpgrade(int inVersion)
{
    workQuery().finish();
    Q_EMIT progress(translate("stringCreateTables", "Erstelle neue Tabellen ..."));
    if (inVersion != 0)
        return true;
    QSqlDatabase db = database();
    if (dialect() != SqlDialect::Provider::SQLite) {
        // A server store is made at the current version by the migration, never upgraded here.
        m_lastError = storeMissingText(db, QStringLiteral("crvp"));
        return false;
    }
    QSqlQuery q(db);
    // Every step, the keys of existing contacts included, runs in one transaction: a failure
    // anywhere rolls everything back, so the database stays at version 0 and the next start
    // tries again instead of finding a half-made version 1. The write lock is taken first, so
    // that a second instance starting at the same moment waits for the first one's upgrade and
    // then finds it done.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        m_lastError = DbError::textOf(q.lastError());
        return false;
    }
    try {
        if (DBVersion() >= 1) {
            exec(q, QStringLiteral("COMMIT"));
            return true;
        }
        // A version table whose version is lost (0 or no number) belongs to a file that was
        // upgraded before: what exists already is kept, only what is missing is made.
        const bool repair = database().tables(QSql::Tables).contains(QStringLiteral("crvp"));
        qint64 protocolBefore = 0;
        if (!repair)
            exec(q, QStringLiteral("CREATE TABLE crvp (\"dbversion\" INTEGER);"));
        if (!repair || !hasColumn(db, QStringLiteral("contacts"), ContactColumn::server_key))
            exec(q, QStringLiteral("ALTER TABLE contacts ADD COLUMN \"server_key\" VARCHAR(32);"));
        if (!repair || !hasObject(q, QStringLiteral("table"), QStringLiteral("synchronization")))
            exec(q, QStringLiteral("CREATE TABLE synchronization (client_id "
                                   "VARCHAR(32),sync_datetime DATETIME);"));
        if (!repair || !hasObject(q, QStringLiteral("table"), QStringLiteral("protocol"))) {
            exec(q, QStringLiteral("CREATE TABLE protocol (order_id integer primary key "
                                   "autoincrement,server_key VARCHAR(32),operation VARCHAR(1),"
                                   "protocol_datetime DATETIME);"));
        } else {
            // Changes the mobile devices have not fetched yet stay; only the rows the keys
            // below write are removed again.
            exec(q, QStringLiteral("SELECT coalesce(max(order_id),0) FROM protocol"));
            protocolBefore = q.next() ? q.value(0).toLongLong() : 0;
            q.finish();
        }
        // The change-log triggers as the dialect makes them for the file.
        const QStringList triggerNames = SqlDialect::changeLogTriggerNames();
        const QStringList triggers = SqlDialect::changeLogTriggers(SqlDialect::Provider::SQLite);
        for (qsizetype i = 0; i < triggers.size(); ++i)
            if (!repair || !hasObject(q, QStringLiteral("trigger"), triggerNames[i]))
                exec(q, triggers[i]);
        makeSyncWindow(q);
        exec(q, QStringLiteral("DELETE FROM crvp;"));
        exec(q, QStringLiteral("INSERT INTO crvp (\"dbversion\") VALUES (1);"));

        QList<qint64> ids;
        exec(workQuery(),
             QStringLiteral("SELECT id FROM contacts WHERE server_key is null or server_key=''"));
        while (workQuery().next())
            ids.append(workQuery().value(0).toLongLong());
        workQuery().finish();

        m_protocolQuery = QSqlQuery(db);
        if (!protocolQuery().prepare(
                QStringLiteral("UPDATE contacts SET server_key = :server_key WHERE id = :id")))
            throw DbError(protocolQuery().lastError());
        QElapsedTimer shown;
        shown.start();
        qint64 n = 0;
        for (qint64 id : ids) {
            ++n;
            // Repainting for every row would cost more than the update itself.
            if (n == 1 || n == qint64(ids.size()) || shown.elapsed() >= 100) {
                Q_EMIT progress(translate("stringIndexing", "Indexiere %1").arg(n));
                shown.restart();
            }
            protocolQuery().bindValue(QStringLiteral(":server_key"),
                                      KeyDigest::forExistingContact(id));
            protocolQuery().bindValue(QStringLiteral(":id"), id);
            exec(protocolQuery());
        }
        protocolQuery().finish();
        q.prepare(QStringLiteral("DELETE FROM protocol WHERE order_id > :before"));
        q.bindValue(QStringLiteral(":before"), protocolBefore);
        exec(q);
        q.finish();
        // Made last, so the key updates above do not go through its triggers.
        SearchIndex::ensure(db, [this](const QString &text) { Q_EMIT progress(text); });
        for (const SqlDialect::Table &t : SqlDialect::storeTables())
            if (t.addedLater)
                for (const QString &sql :
                     SqlDialect::createTableIfMissing(SqlDialect::Provider::SQLite, t))
                    exec(q, sql);
        exec(q, QStringLiteral("COMMIT"));
    } catch (const std::exception &e) {
        m_lastError = QString::fromStdString(e.what());
        workQuery().finish();
        protocolQuery().finish();
        q.finish();
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

namespace {
QStringList nameOrderIndexesOf(const QSqlDatabase &db)
{
    QStringList names;
    QSqlQuery q(db);
    if (q.exec(SqlDialect::nameOrderIndexes()))
        while (q.next())
            names << q.value(0).toString();
    return names;
}
} // namespace

bool Tdata::hasNameOrderIndex() const
{
    const QSqlDatabase db = database();
    if (!db.isOpen())
        return false;
    if (dialect() != SqlDialect::Provider::SQLite)
        return m_serverNameOrder;
    return nameOrderIndexesOf(db) == QStringList{SqlDialect::nameOrderIndexName()};
}

bool Tdata::ensureNameOrderIndex()
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        m_lastError = noConnectionText();
        return false;
    }
    if (hasNameOrderIndex())
        return true;
    if (dialect() != SqlDialect::Provider::SQLite) {
        // Made by the first program of this version on a store from before (an online change
        // of the table on InnoDB); another one may have made it meanwhile.
        QSqlQuery q(db);
        for (const QString &sql : SqlDialect::serverNameOrder())
            if (!q.exec(sql)) {
                m_lastError = DbError::textOf(q.lastError());
                return false;
            }
        m_serverNameOrder = true;
        return true;
    }
    const QString wanted = SqlDialect::nameOrderIndexName();
    workQuery().finish();
    if (!db.transaction()) {
        m_lastError = DbError::textOf(db.lastError());
        return false;
    }
    QSqlQuery q(db);
    bool ok = true;
    // The names come from the file's schema and have the index prefix; quoted all the same.
    for (const QString &name : nameOrderIndexesOf(db))
        if (name != wanted)
            ok = ok &&
                 q.exec(QStringLiteral("DROP INDEX \"%1\"")
                            .arg(QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\""))));
    if (ok && !nameOrderIndexesOf(db).contains(wanted))
        ok = q.exec(SqlDialect::nameOrderIndex());
    if (!ok || !db.commit()) {
        m_lastError = DbError::textOf(ok ? db.lastError() : q.lastError());
        q = QSqlQuery();
        db.rollback();
        return false;
    }
    return true;
}

bool Tdata::hasSearchIndex() const
{
    return isConnected() && SearchIndex::exists(database());
}

bool Tdata::ensureSearchIndex()
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        m_lastError = noConnectionText();
        return false;
    }
    // A server's search reads the table (see ContactFilter::searchStatement).
    if (dialect() != SqlDialect::Provider::SQLite || SearchIndex::exists(db))
        return true;
    workQuery().finish();
    if (!db.transaction()) {
        m_lastError = DbError::textOf(db.lastError());
        return false;
    }
    try {
        SearchIndex::ensure(db, [this](const QString &text) { Q_EMIT progress(text); });
        if (!db.commit())
            throw DbError(db.lastError());
    } catch (const std::exception &e) {
        m_lastError = QString::fromStdString(e.what());
        db.rollback();
        return false;
    }
    return true;
}

int Tdata::selectContacts(const QString &inQuery, const QString &inOrder)
{
    // Names in German order; the id keeps equal names in one order on both products.
    // The server's unfiltered list orders the table itself, by its indexed name order columns.
    const bool overTable = m_serverNameOrder && dialect() == SqlDialect::Provider::MariaDB &&
                           ContactsModel::isUnfiltered(inQuery);
    return m_contacts->setStatement(
        inQuery, SqlDialect::orderBy(dialect(), inOrder, ContactColumn::id, overTable));
}

int Tdata::countBirthdayToday()
{
    try {
        workQuery().finish();
        exec(workQuery(), QStringLiteral("SELECT COUNT(*) AS cbirthdays FROM contacts WHERE ") +
                              SqlDialect::birthdayToday(dialect()));
        const int n = workQuery().next() ? workQuery().value(0).toInt() : 0;
        workQuery().finish();
        return n;
    } catch (const std::exception &) {
        workQuery().finish();
        return 0;
    }
}

void Tdata::selectGender()
{
    m_gender.clear();
    QSqlQuery q(database());
    exec(q, QStringLiteral("SELECT * FROM gender order by id"));
    while (q.next())
        m_gender.append(
            {q.value(QStringLiteral("id")).toInt(), q.value(QStringLiteral("name")).toString()});
}

void Tdata::doSQL(const QString &inVal)
{
    workQuery().finish();
    m_workQuery = QSqlQuery(database());
    exec(workQuery(), inVal);
}

QString Tdata::getValue(const QString &inTable, const QString &inField, int inID)
{
    // Table and field names are the program's own; the id is a bound value.
    workQuery().finish();
    if (!workQuery().prepare(QStringLiteral("SELECT ") + inField + QStringLiteral(" FROM ") +
                             inTable + QStringLiteral(" WHERE id=:P1")))
        throw DbError(workQuery().lastError());
    workQuery().bindValue(QStringLiteral(":P1"), inID);
    exec(workQuery());
    const QString value = workQuery().next() ? workQuery().value(0).toString() : QString();
    workQuery().finish();
    return value;
}

bool Tdata::deleteContact(int id)
{
    try {
        ContactsModel::deleteContact(database(), id);
    } catch (const DbError &) {
        // Nothing was changed; the caller learns it from the result.
        return false;
    }
    return true;
}
