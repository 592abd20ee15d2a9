#pragma once

#include "base/settings.h"
#include "store/sqlDialect.h"
#include "testDataRoot.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

class Tdata;

// The private MariaDB server the test command starts (scripts/test-mariadb.sh exports
// CRVP_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD): empty when it can be used, otherwise why not.
QString testServerProblem();

// A database of its own on the test server, dropped again with the object.
struct ServerDatabase {
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;
    QSqlQuery exec(const QString &sql);
    QVariant value(const QString &sql);
    // mariadb://USER@HOST:PORT/NAME
    QString url() const;

    QString name;
    QString connection;
};

// The store a suite runs on. A suite built for both products runs once as it is and once with
// CRVP_TEST_PROVIDER=mariadb; then place() copies the data root's prepared store file into a
// database of its own on the test server and makes it the root's working store, so that the same
// cases meet the server with the same expectations.
class ProviderStore
{
public:
    ProviderStore();
    ~ProviderStore();
    // True for the run on the server.
    static bool onServer();
    static SqlDialect::Provider provider()
    {
        return onServer() ? SqlDialect::Provider::MariaDB : SqlDialect::Provider::SQLite;
    }
    // Moves the store of `root` (a file filled and upgraded by the test) to the server on the
    // server run; does nothing otherwise. Empty on success, otherwise the reason.
    QString place(const TestDataRoot &root);
    // Connects `data` to the placed store: the file, or the server database through the root's
    // settings. Empty on success, otherwise the reason.
    QString connect(Tdata &data, const TestDataRoot &root);
    // A second desktop's data module on the same store.
    std::unique_ptr<Tdata> open(const TestDataRoot &root, QString *error);
    // A value read on a fresh connection of its own, on either product.
    QVariant value(const TestDataRoot &root, const QString &sql);
    // The server database, on the server run.
    ServerDatabase *server() const { return m_server.get(); }

private:
    std::unique_ptr<ServerDatabase> m_server;
    std::unique_ptr<Settings> m_settings;
};

// A statement making a trigger that refuses `event` (e.g. "BEFORE INSERT ON contacts") with
// `message` for the rows where `condition` (on NEW. or OLD. columns) holds, in the form of the
// product this run is on: RAISE(ABORT) on the file, SIGNAL on the server.
QString refusingTrigger(const QString &name, const QString &event, const QString &condition,
                        const QString &message);

// Skips a server-only case when the variables are missing (ctest by hand), fails it with the
// reason when the test command could not start the server.
#define REQUIRE_SERVER()                                                                           \
    do {                                                                                           \
        if (qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty())                                \
            QSKIP("CRVP_TEST_MYSQL_HOST is not set: run the tests through scripts/test.sh, which " \
                  "starts a MariaDB server for this test");                                        \
        QVERIFY2(testServerProblem().isEmpty(), qPrintable(testServerProblem()));                  \
    } while (false)
