// Moving a store of 100,000 contacts (CRVP_BENCH_N overrides; the cached upgraded database with
// 1,000 groups and their links) to a MariaDB server and back into a new file, with the checksums
// of every table compared between the source and the file that came back. The server is the
// tests' private one: run under scripts/test-mariadb.sh's start_test_mariadb (the benchmark
// reads CRVP_TEST_MYSQL_HOST/PORT/USER/PASSWORD and makes a database crvp_test_bench_* of its
// own).
#include "benchData.h"

#include "base/settings.h"
#include "migrate/storeMigration.h"
#include "store/contactFilter.h"
#include "store/dataModul.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {
// Runs one statement on the test server over a connection of its own. No database is selected,
// because the statements sent here create or drop one. On failure the text goes to error; on
// success error keeps its earlier content.
bool serverQuery(const QString &sql, QString *error)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        db.setHostName(qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
        db.setPort(qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT"));
        db.setUserName(qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
        db.setPassword(qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"));
        ok = db.open();
        QSqlQuery q(db);
        // The assignment inside the condition is intended. If the connection opened and the
        // statement failed, the first branch takes the query's error; if the connection never
        // opened, the statement is not run and the second branch takes the connection's error.
        if (ok && !(ok = q.exec(sql)))
            *error = q.lastError().text();
        else if (!ok)
            *error = db.lastError().text();
    }
    // Qt requires that no QSqlDatabase or QSqlQuery object still uses a connection when it is
    // removed. The inner block above ends their lives first.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Copies the source to a new server database, copies that back into a new file and compares the
// checksums table by table. A difference marks the benchmark as failed, so a time is only reported
// for a copy that came back equal in the tables of the source.
void BM_MigrateRoundTrip(benchmark::State &state)
{
    if (qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty()) {
        state.SkipWithError("CRVP_TEST_MYSQL_HOST is not set: start the test MariaDB first "
                            "(source scripts/test-mariadb.sh; start_test_mariadb)");
        return;
    }
    const QString source = BenchData::groupedDatabase();
    QString error;
    StoreUrl from;
    from.file = source;
    // Taken once before the loop, as the source is only read and its sums hold for each iteration.
    const QList<StoreMigration::TableSum> sums = StoreMigration::checksums(from, {}, &error);
    // The two directions are timed by hand and summed, because the loop's own time also includes
    // creating and dropping the database and computing checksums.
    double toSeconds = 0, backSeconds = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        // The random part of 32 hexadecimal digits keeps iterations and parallel runs from meeting
        // in the same database. The same name later serves for the file that comes back.
        const QString database =
            QStringLiteral("crvp_test_bench_") + QUuid::createUuid().toString(QUuid::Id128);
        if (!serverQuery(QStringLiteral("CREATE DATABASE `%1`").arg(database), &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        StoreMigration::Options there = BenchData::toServer(database);
        there.from = from;
        QElapsedTimer timer;
        timer.start();
        const StoreMigration::Result a = StoreMigration::migrate(there);
        toSeconds += timer.elapsed() / 1000.0;

        // The way back takes the target of the first migration, with its password, as its source
        // and writes to a new file in the work directory.
        StoreMigration::Options back;
        back.from = there.to;
        back.fromPassword = there.toPassword;
        back.to.file = BenchData::workDir().filePath(database + QStringLiteral(".sqlite"));
        back.res = there.res;
        timer.restart();
        // If the first direction failed, its result is passed on as b, so the single check below
        // reports the error of whichever direction broke.
        const StoreMigration::Result b = a.ok ? StoreMigration::migrate(back) : a;
        backSeconds += timer.elapsed() / 1000.0;
        // Dropped before the result is looked at, so that a failed migration does not leave its
        // database on the server.
        serverQuery(QStringLiteral("DROP DATABASE `%1`").arg(database), &error);
        if (!b.ok) {
            state.SkipWithError(qPrintable(b.error));
            return;
        }
        const QList<StoreMigration::TableSum> came = StoreMigration::checksums(back.to, {}, &error);
        for (int i = 0; i < sums.size(); ++i) {
            // value(i) yields a default sum when fewer tables came back, so a table that is
            // missing at the end shows up as a difference instead of an access beyond the list.
            if (came.value(i).sha256 != sums[i].sha256 || came.value(i).rows != sums[i].rows) {
                state.SkipWithError(qPrintable(QStringLiteral("checksums differ: ") +
                                               sums[i].line() + QStringLiteral(" / ") +
                                               came.value(i).line()));
                return;
            }
            if (state.iterations() == 0)
                std::fprintf(stderr, "%s\n", qPrintable(came[i].line()));
        }
        // Started from zero in each iteration, so that the counter gives the rows of one trip and
        // not the total of several.
        rows = 0;
        for (const auto &s : sums)
            rows += s.rows;
        QFile::remove(back.to.file);
    }
    state.counters["rows"] = double(rows);
    // The sums are divided by the number of iterations: 60 seconds over two iterations are shown
    // as 30.
    state.counters["to_mariadb_s"] =
        benchmark::Counter(toSeconds, benchmark::Counter::kAvgIterations);
    state.counters["back_to_file_s"] =
        benchmark::Counter(backSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MigrateRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(1))
    ->UseRealTime();
// Seconds the mariadb client takes for a statement, its rows written to /dev/null: the process,
// its connection and the statement, the least of three runs.
double clientSeconds(const QString &database, const QString &sql)
{
    // A start value larger than any real run, so that the first result replaces it. Taking the
    // least of three leaves out runs slowed by a cold cache or other load.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The client reads its password from this variable, which keeps it out of the argument
        // list that other processes can see.
        env.insert(QStringLiteral("MYSQL_PWD"), qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"));
        client.setProcessEnvironment(env);
        client.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        client.start(QStringLiteral("mariadb"),
                     {QStringLiteral("-h"), qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"),
                      QStringLiteral("-P"), qEnvironmentVariable("CRVP_TEST_MYSQL_PORT"),
                      QStringLiteral("-u"), qEnvironmentVariable("CRVP_TEST_MYSQL_USER"),
                      QStringLiteral("-D"), database, QStringLiteral("-B"), QStringLiteral("-N"),
                      QStringLiteral("-e"), sql});
        // Ten minutes at most for a run. A client that does not start, takes longer or ends with
        // an error gives -1, which the caller turns into a ratio of -1.
        if (!client.waitForFinished(600000) || client.exitCode() != 0)
            return -1;
        best = std::min(best, timer.elapsed() / 1000.0);
    }
    return best;
}

// The list, a filter and the live search of the program on a server store of 100,000 contacts,
// beside the mariadb client running the same statement: ours includes reading every id into the
// list, the client's its start and connection.
void BM_ServerStoreBesideClient(benchmark::State &state)
{
    if (qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty()) {
        state.SkipWithError("CRVP_TEST_MYSQL_HOST is not set: start the test MariaDB first "
                            "(source scripts/test-mariadb.sh; start_test_mariadb)");
        return;
    }
    QString database;
    // Copying reports its failure by an exception; it is turned into a skipped benchmark here, so
    // that the remaining ones still run.
    try {
        database = BenchData::copyToServer(BenchData::groupedDatabase());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    const QString prefIni = BenchData::workDir().filePath(QStringLiteral("server-pref.ini"));
    BenchData::useServerStore(prefIni, database);
    // Tdata is given the address of this object, so the settings are declared first and therefore
    // destroyed after it.
    Settings settings(prefIni);
    Tdata data;
    data.setStoreSettings(&settings);
    if (!data.ConnectToServer()) {
        state.SkipWithError(qPrintable(data.lastError()));
        return;
    }
    const SqlDialect::Provider p = SqlDialect::Provider::MariaDB;
    const QString order = QStringLiteral("ORDER BY lastname,firstname");
    // The name becomes the prefix of the counters, as in list_rows and search_ratio. The
    // statements come from the same functions as the program's own, and the sort order is added
    // separately on both sides.
    const struct {
        const char *name;
        QString query;
    } cases[] = {
        {"list", ContactFilter::allStatement()},
        {"filter", ContactFilter::letterRange(p, 6).statement},
        {"search", ContactFilter::searchStatement(p, QStringLiteral("#müll"), 0)},
    };
    for (auto _ : state) {
        for (const auto &c : cases) {
            // Three runs with the least one kept, as clientSeconds does, so that neither side
            // gains from a warmer cache alone.
            double ours = 1e9;
            int rows = 0;
            for (int i = 0; i < 3; ++i) {
                QElapsedTimer timer;
                timer.start();
                rows = data.selectContacts(c.query, order);
                ours = std::min(ours, timer.elapsed() / 1000.0);
            }
            // The program's statement becomes a derived table, from which the client fetches the
            // ids in the same order. MariaDB demands an alias for it.
            const QString sql = QStringLiteral("SELECT id FROM (") + c.query +
                                QStringLiteral(") AS contacts ") + order;
            const double client = clientSeconds(database, sql);
            state.counters[std::string(c.name) + "_rows"] = rows;
            state.counters[std::string(c.name) + "_ours_ms"] = ours * 1000;
            state.counters[std::string(c.name) + "_client_ms"] = client * 1000;
            // Below 1 the program was faster: 0.05 seconds against 0.1 give 0.5. A ratio of -1
            // means that the client failed, and its time in the counter above is then no
            // measurement.
            state.counters[std::string(c.name) + "_ratio"] = client > 0 ? ours / client : -1;
        }
    }
    // The program's connection is closed before its database is dropped.
    data.DisconnectFromServer();
    QString error;
    serverQuery(QStringLiteral("DROP DATABASE `%1`").arg(database), &error);
}
// A single iteration, since the repeats are already made inside for each statement.
BENCHMARK(BM_ServerStoreBesideClient)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    Tdata::configureSqlite();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
