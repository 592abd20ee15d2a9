/*
 * Puts a test suite's store on the SQLite file or on a private MariaDB database, as environment
 * variables decide. On the server run, place() creates a scratch database, migrates the root's
 * file into it and writes matching preferences; connect() then opens a data module through those
 * settings, so place() has to come first. On the file run place() leaves both members null, and
 * connect() and value() fall back to the root's file. Failures come back as text, with an empty
 * string for success.
 */
#include "providerStore.h"

#include "migrate/storeMigration.h"
#include "store/dataModul.h"

#include <QSqlError>
#include <QUuid>

QString testServerProblem()
{
    // The host is tested first because the error variable only matters once the test command has
    // set up the server's variables.
    if (qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty())
        return QStringLiteral("CRVP_TEST_MYSQL_HOST is not set: run the tests through "
                              "scripts/test.sh, which starts a MariaDB server");
    if (!qEnvironmentVariable("CRVP_TEST_MYSQL_ERROR").isEmpty())
        return QStringLiteral("test MariaDB server: ") +
               qEnvironmentVariable("CRVP_TEST_MYSQL_ERROR");
    return QString();
}

QString refusingTrigger(const QString &name, const QString &event, const QString &condition,
                        const QString &message)
{
    // Only the message is turned into an SQL literal. Name, event and condition go in verbatim, so
    // they must already be valid SQL: "refuse", "BEFORE INSERT ON contacts" and
    // "NEW.lastname='Bad'" give, on the file, CREATE TRIGGER refuse BEFORE INSERT ON contacts WHEN
    // NEW.lastname='Bad' BEGIN and so on.
    const QString text = SqlDialect::literal(message);
    if (ProviderStore::onServer())
        return QStringLiteral("CREATE TRIGGER %1 %2 FOR EACH ROW BEGIN IF %3 THEN SIGNAL SQLSTATE "
                              "'45000' SET MESSAGE_TEXT=%4; END IF; END")
            .arg(name, event, condition, text);
    return QStringLiteral("CREATE TRIGGER %1 %2 WHEN %3 BEGIN SELECT RAISE(ABORT,%4); END")
        .arg(name, event, condition, text);
}

// Id128 gives 32 hex digits without braces or hyphens, so the name has 10 + 32 = 42 characters,
// within MariaDB's limit of 64. The connection gets its own UUID, so several objects can live side
// by side.
ServerDatabase::ServerDatabase()
    : name(QStringLiteral("crvp_test_") + QUuid::createUuid().toString(QUuid::Id128)),
      connection(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection);
    db.setHostName(qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
    db.setPort(qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT"));
    db.setUserName(qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
    db.setPassword(qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"));
    // qFatal ends the test process, so the statements below can count on an open connection.
    if (!db.open())
        qFatal("test MariaDB: %s", qPrintable(db.lastError().text()));
    // The database does not exist when the connection opens, so it is created and selected by
    // statements instead of setDatabaseName().
    exec(QStringLiteral("CREATE DATABASE `%1`").arg(name));
    exec(QStringLiteral("USE `%1`").arg(name));
    for (const QString &sql : SqlDialect::sessionSetup(SqlDialect::Provider::MariaDB))
        exec(sql);
}

ServerDatabase::~ServerDatabase()
{
    exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name));
    // The temporary handle dies with this statement, before removeDatabase(). Queries returned by
    // exec() must be gone by then too, or Qt warns that the connection is still in use.
    QSqlDatabase::database(connection).close();
    QSqlDatabase::removeDatabase(connection);
}

QSqlQuery ServerDatabase::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    // A failing statement is only logged; the caller has to look at the returned query to notice
    // it.
    if (!q.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q;
}

QVariant ServerDatabase::value(const QString &sql)
{
    QSqlQuery q = exec(sql);
    // An invalid QVariant means either no row or a failed statement.
    return q.next() ? q.value(0) : QVariant();
}

QString ServerDatabase::url() const
{
    // The URL carries no password; place() hands it to the migration separately.
    return QStringLiteral("mariadb://%1@%2:%3/%4")
        .arg(qEnvironmentVariable("CRVP_TEST_MYSQL_USER"),
             qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"),
             qEnvironmentVariable("CRVP_TEST_MYSQL_PORT"), name);
}

ProviderStore::ProviderStore() = default;
ProviderStore::~ProviderStore() = default;

bool ProviderStore::onServer()
{
    return qEnvironmentVariable("CRVP_TEST_PROVIDER") == QLatin1String("mariadb");
}

QString ProviderStore::place(const TestDataRoot &root)
{
    if (!onServer())
        return QString();
    // Asked before the database object is made, because its constructor would end the whole
    // process where this returns a reason.
    const QString problem = testServerProblem();
    if (!problem.isEmpty())
        return problem;
    m_server = std::make_unique<ServerDatabase>();
    StoreMigration::Options o;
    QString error;
    o.from = *StoreUrl::parse(QStringLiteral("sqlite:") + root.database(), &error);
    o.to = *StoreUrl::parse(m_server->url(), &error);
    o.toPassword = qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD");
    o.res = root.folders().res;
    const StoreMigration::Result r = StoreMigration::migrate(o);
    if (!r.ok)
        return r.error + QLatin1Char(' ') + r.problems.join(QLatin1Char(' '));
    // The working store of the root's settings; the password comes as scripts give it.
    qputenv("CRVP_DB_PASSWORD", qgetenv("CRVP_TEST_MYSQL_PASSWORD"));
    root.setPref(QStringLiteral("database"), QStringLiteral("provider"), QStringLiteral("MariaDB"));
    root.setPref(QStringLiteral("database"), QStringLiteral("server"),
                 qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
    root.setPref(QStringLiteral("database"), QStringLiteral("port"),
                 qEnvironmentVariable("CRVP_TEST_MYSQL_PORT"));
    root.setPref(QStringLiteral("database"), QStringLiteral("user"),
                 qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
    root.setPref(QStringLiteral("database"), QStringLiteral("database"), m_server->name);
    root.setPref(QStringLiteral("database"), QStringLiteral("useserver"), QStringLiteral("1"));
    // Built after the keys above are written, since it is made from that pref.ini. It stays a
    // member because connect() passes a raw pointer to it.
    m_settings = std::make_unique<Settings>(root.prefIni());
    return QString();
}

QString ProviderStore::connect(Tdata &data, const TestDataRoot &root)
{
    // The module may still be open on the file, as after TestStore's constructor, so it is
    // disconnected before its store changes.
    data.DisconnectFromServer();
    data.setDatabaseFile(root.database());
    data.setStoreSettings(m_settings.get());
    if (!data.ConnectToServer())
        return data.lastError();
    // A connection that succeeds on the other product would let a server run pass on the file
    // unnoticed.
    if (data.dialect() != provider())
        return QStringLiteral("connected to the wrong product");
    return QString();
}

std::unique_ptr<Tdata> ProviderStore::open(const TestDataRoot &root, QString *error)
{
    auto data = std::make_unique<Tdata>();
    *error = connect(*data, root);
    if (!error->isEmpty())
        return nullptr;
    return data;
}

QVariant ProviderStore::value(const TestDataRoot &root, const QString &sql)
{
    // Without a server database the file is read, where a failing statement throws; on the server
    // it gives a warning and an invalid value.
    if (!m_server)
        return queryValue(root.database(), sql);
    return m_server->value(sql);
}
