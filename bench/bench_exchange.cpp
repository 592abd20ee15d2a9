// Import and export figures on 100,000 contacts (CRVP_BENCH_N overrides), each beside the
// sqlite3 shell doing the same work on the same file: `crvp import` of a 100,000-line UTF-8 CSV
// with 20 mapped columns against `.import` plus one INSERT … SELECT into contacts (same
// triggers), `crvp export` of the same columns against `.mode csv`, the vCard export against the
// shell dumping the same rows with their group names, and reading 10,000 vCards. With the test
// MariaDB running (scripts/test-mariadb.sh) also the import into a server store beside the
// mariadb client loading the same file.
#include "benchData.h"

#include "base/folders.h"
#include "base/settings.h"
#include "cli/commandLine.h"
#include "exchange/contactExport.h"
#include "exchange/exchangeVerbs.h"
#include "migrate/storeMigration.h"
#include "store/contactFields.h"
#include "store/dataModul.h"
#include "store/vCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {
using BenchData::contactCount;
using BenchData::workDir;

// A trailing slash in the name survives, which freshRoot relies on: path("root/") gives a string
// to which "data/pref.ini" can be appended directly.
QString path(const QString &name)
{
    return workDir().filePath(name);
}

// The twenty columns of the CSV, in file order.
const QStringList &columns()
{
    // This one list feeds the SELECT that writes the CSV, the --columns mapping of the import, the
    // column lists of the INSERT statements and the --fields of the export. The INSERT … SELECT *
    // statements match by position, so file, mapping and table columns stay in step only while
    // they come from the same list in the same order.
    static const QStringList list{QStringLiteral("lastname"),    QStringLiteral("firstname"),
                                  QStringLiteral("salutation"),  QStringLiteral("title"),
                                  QStringLiteral("street"),      QStringLiteral("postcode"),
                                  QStringLiteral("city"),        QStringLiteral("country"),
                                  QStringLiteral("phone"),       QStringLiteral("fax"),
                                  QStringLiteral("mobil"),       QStringLiteral("mail"),
                                  QStringLiteral("web"),         QStringLiteral("organisation"),
                                  QStringLiteral("work_street"), QStringLiteral("work_postcode"),
                                  QStringLiteral("work_city"),   QStringLiteral("definably1"),
                                  QStringLiteral("definably2"),  QStringLiteral("memo")};
    return list;
}

// An upgraded database of N contacts (search index and triggers as the program has them).
QString upgradedDatabase()
{
    // Kept for the life of the process: the first caller pays for generating and upgrading, later
    // callers get the path at once. Callers copy the file rather than write to it, so it stays the
    // same starting point for them.
    static QString file;
    if (file.isEmpty()) {
        file = path(QStringLiteral("upgraded.sqlite"));
        BenchData::makeDatabase(file, contactCount());
        Tdata data;
        data.setDatabaseFile(file);
        // The three steps depend on each other in this order, and the first one to fail stops the
        // rest and throws. Because the search index is built here, the copies freshRoot makes
        // already contain it and no timed import has to create it.
        if (!data.ConnectToServer() || !data.DBUpgrade(0) || !data.ensureSearchIndex())
            throw std::runtime_error("upgrade failed");
    }
    return file;
}

// A data root whose database is a fresh copy of `database` (by default the upgraded one).
QString freshRoot(const QString &database = QString())
{
    // The path is the same for each call, so there is one such root at a time: a new call deletes
    // what an earlier caller was given.
    const QString root = path(QStringLiteral("root/"));
    // QFile::copy does not overwrite an existing file. Without this removal the second iteration
    // would keep the database of the first and import another set of contacts on top of it.
    QDir(root).removeRecursively();
    for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
        QDir().mkpath(root + QLatin1String(sub));
    QFile::copy(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/data/pref.ini"),
                root + QStringLiteral("data/pref.ini"));
    // QFile::copy carries the permissions of the source over, so a read-only source tree would
    // give a read-only pref.ini. Owner read and write are set to keep the copy changeable;
    // freshServerRoot has the store settings written into it.
    QFile::setPermissions(root + QStringLiteral("data/pref.ini"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // With the default argument the first call also builds the upgraded database, which can take
    // long. Timed benchmarks therefore call this before the loop or while the timer is paused.
    QFile::copy(database.isEmpty() ? upgradedDatabase() : database,
                root + QStringLiteral("data/crvp.sqlite"));
    return root;
}

// Runs an import or export command line inside this process, with "crvp" put in front as the
// program name. Running it here rather than in a child is what lets the callers read the peak
// memory of the work from their own process. A status other than 0 becomes an exception carrying
// the verb's error text, so a benchmark cannot report the time of a failed run, and a normal
// return gives 0.
int runVerb(const QStringList &arguments)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    CommandLine commandLine({ExchangeVerbs::importVerb(), ExchangeVerbs::exportVerb()});
    const int status =
        commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, o, e, false);
    if (status != 0)
        throw std::runtime_error(err.toStdString());
    return status;
}

// Feeds a script to the sqlite3 shell through its standard input and blocks until the shell ends.
// With an output path, standard output goes straight into that file, replacing its old content, so
// the rows never pass through this process. The time measured around it includes starting the
// shell.
void runShell(const QString &database, const QString &script, const QString &output = QString())
{
    QProcess p;
    // The redirection has to be set before start, since it takes effect when the process is
    // launched.
    if (!output.isEmpty())
        p.setStandardOutputFile(output);
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    p.write(script.toUtf8());
    // Closing the channel is the shell's end of input. Without it sqlite3 would wait for more
    // commands and the unlimited wait below would not return.
    p.closeWriteChannel();
    // The -1 means no time limit, as a large import may take minutes. The wait also gives false
    // when the shell could not be started, so a missing sqlite3 ends in the same exception as a
    // failing script.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error("sqlite3: " + p.readAllStandardError().toStdString());
}

// The CSV the import benchmarks read: a header and one line per contact, UTF-8.
QString csvFile()
{
    static QString file;
    if (file.isEmpty()) {
        file = path(QStringLiteral("contacts.csv"));
        // The shell's csv mode ends its rows with CR LF and the headers setting adds one line of
        // names. The readers depend on both: the importers skip one line, and the LOAD DATA
        // statement below names '\r\n' as its line end.
        runShell(upgradedDatabase(),
                 QStringLiteral(".headers on\n.mode csv\nSELECT %1 FROM contacts ORDER BY id;\n")
                     .arg(columns().join(QLatin1Char(','))),
                 file);
    }
    return file;
}

// Times the import verb on a new copy of the upgraded database in each iteration, so that a run
// never meets the contacts of the one before.
void BM_ImportCsv_crvp(benchmark::State &state)
{
    // Fetched before the loop, because the first call generates the database and the CSV, which
    // must not count as import time.
    const QString csv = csvFile();
    for (auto _ : state) {
        // Deleting the old root and copying the database would otherwise be part of the figure.
        // The timer has to run again before the verb starts.
        state.PauseTiming();
        const QString root = freshRoot();
        state.ResumeTiming();
        // The peak is reset for each iteration, after the copying, so the counter set behind the
        // loop belongs to the last import alone and not to the generating of the test data.
        BenchData::resetPeak();
        runVerb({QStringLiteral("import"), csv, QStringLiteral("--columns"),
                 columns().join(QLatin1Char(',')), QStringLiteral("--skip-first-line"),
                 QStringLiteral("--separator"), QStringLiteral(","), QStringLiteral("--encoding"),
                 QStringLiteral("UTF-8"), QStringLiteral("--data-root"), root});
    }
    state.counters["peak_MiB"] = BenchData::peakMiB();
}
BENCHMARK(BM_ImportCsv_crvp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// The comparison figure: the shell loads the CSV into a staging table and fills contacts from it
// with one statement, in one transaction. The fresh root also disposes of the staging table of the
// previous iteration, since that table lives in the copied database.
void BM_ImportCsv_sqlite3(benchmark::State &state)
{
    const QString csv = csvFile();
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = freshRoot();
        state.ResumeTiming();
        // SELECT * supplies the CSV columns by position, and the three expressions behind it fill
        // server_key, created and modified. randomblob(16) is 16 bytes, which hex turns into a key
        // of 32 digits. Both placeholders are filled in a single arg call, so a percent sign in
        // the path is not taken for another placeholder.
        runShell(root + QStringLiteral("data/crvp.sqlite"),
                 QStringLiteral("BEGIN;\n.import --csv --skip 1 %1 staging\n"
                                "INSERT INTO contacts (%2,server_key,created,modified) SELECT "
                                "*,lower(hex(randomblob(16))),datetime('now'),datetime('now') "
                                "FROM staging;\nCOMMIT;\n")
                     .arg(csv, columns().join(QLatin1Char(','))));
    }
}
// Real time matters here: the work happens in a child process, whose processor time does not show
// up in that of this one. The fixed iteration count keeps the library from choosing its own number
// of these long runs.
BENCHMARK(BM_ImportCsv_sqlite3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// A new database on the test server holding an empty store, and a data root whose settings make
// it the working store; the database's name.
QString freshServerRoot(const QString &root)
{
    // The empty store is made and upgraded once per process, then copied to the server for each
    // iteration. It holds zero contacts but the full set of tables, so the import finds the
    // structure it needs.
    static QString emptyStore;
    if (emptyStore.isEmpty()) {
        emptyStore = path(QStringLiteral("empty.sqlite"));
        BenchData::makeDatabase(emptyStore, 0);
        Tdata data;
        data.setDatabaseFile(emptyStore);
        if (!data.ConnectToServer() || !data.DBUpgrade(0))
            throw std::runtime_error("upgrade failed");
    }
    // Each call leaves another database on the server, and the caller has to drop it by the
    // returned name once its run is over.
    const QString name = BenchData::copyToServer(emptyStore);
    // The root must already exist with its pref.ini, so freshRoot comes first. After this change
    // the verb works on the server database, although the root still contains a crvp.sqlite.
    BenchData::useServerStore(root + QStringLiteral("data/pref.ini"), name);
    return name;
}

// The import verb into a store on the test MariaDB, beside the client loading the same file into
// a staging table and inserting it with keys and times (as the sqlite3 figure above does).
void BM_ImportCsv_mariadb(benchmark::State &state)
{
    // Without a usable server the benchmark is reported as skipped with the reason, and returning
    // here avoids generating the CSV for nothing.
    if (!BenchData::serverProblem().isEmpty()) {
        state.SkipWithError(qPrintable(BenchData::serverProblem()));
        return;
    }
    const QString csv = csvFile();
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = freshRoot();
        const QString database = freshServerRoot(root);
        state.ResumeTiming();
        runVerb({QStringLiteral("import"), csv, QStringLiteral("--columns"),
                 columns().join(QLatin1Char(',')), QStringLiteral("--skip-first-line"),
                 QStringLiteral("--separator"), QStringLiteral(","), QStringLiteral("--encoding"),
                 QStringLiteral("UTF-8"), QStringLiteral("--data-root"), root});
        // Dropping the database is cleaning up and stays out of the figure. The timer must be
        // running again when the iteration ends, because the library stops it itself after the
        // last one.
        state.PauseTiming();
        BenchData::serverClient({}, QStringLiteral("DROP DATABASE `%1`;\n").arg(database));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportCsv_mariadb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// Loads the same CSV with the mariadb client through a staging table. The server name, the root
// and the dropping are handled as for the verb, so the two figures cover the same span of work.
void BM_ImportCsv_mariadbClient(benchmark::State &state)
{
    if (!BenchData::serverProblem().isEmpty()) {
        state.SkipWithError(qPrintable(BenchData::serverProblem()));
        return;
    }
    const QString csv = csvFile();
    // One text column for each CSV column, in file order. LOAD DATA without a column list fills
    // them by position, and SELECT * passes them on in that order to the named columns of
    // contacts.
    QStringList staging;
    for (const QString &c : columns())
        staging << c + QStringLiteral(" LONGTEXT");
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = freshRoot();
        const QString database = freshServerRoot(root);
        state.ResumeTiming();
        // LOAD DATA LOCAL makes the client send the file and needs local-infile switched on at its
        // side. Setting sql_mode to a single value replaces the session's default modes, so ||
        // joins strings and strict checking is off. The doubled backslashes reach the server as
        // \r\n, which it reads as CR LF. The staging table is temporary and goes with the client's
        // session, and creating it does not commit the open transaction.
        BenchData::serverClient(
            {QStringLiteral("--local-infile=1"), QStringLiteral("-D"), database},
            QStringLiteral("SET SESSION sql_mode='PIPES_AS_CONCAT';\n"
                           "START TRANSACTION;\n"
                           "CREATE TEMPORARY TABLE staging (%1);\n"
                           "LOAD DATA LOCAL INFILE '%2' INTO TABLE staging CHARACTER SET "
                           "utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
                           "LINES TERMINATED BY '\\r\\n' IGNORE 1 LINES;\n"
                           "INSERT INTO contacts (%3,server_key,created,modified) SELECT "
                           "*,lower(hex(random_bytes(16))),UTC_TIMESTAMP(),UTC_TIMESTAMP() "
                           "FROM staging;\nCOMMIT;\n")
                .arg(staging.join(QLatin1Char(',')), csv, columns().join(QLatin1Char(','))));
        state.PauseTiming();
        BenchData::serverClient({}, QStringLiteral("DROP DATABASE `%1`;\n").arg(database));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportCsv_mariadbClient)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// One root serves the whole loop, as the export reads contacts and does not add any. The peak is
// reset once, after the root is made, so it covers the exports and not the building of the
// database.
void BM_ExportCsv_crvp(benchmark::State &state)
{
    const QString root = freshRoot();
    const QString out = path(QStringLiteral("export.csv"));
    BenchData::resetPeak();
    for (auto _ : state)
        runVerb({QStringLiteral("export"), out, QStringLiteral("--fields"),
                 columns().join(QLatin1Char(',')), QStringLiteral("--encoding"),
                 QStringLiteral("UTF-8"), QStringLiteral("--separator"), QStringLiteral(","),
                 QStringLiteral("--data-root"), root});
    // The size of the file from the last run. Set beside the same counter of the shell, it shows
    // whether both wrote a comparable amount of data.
    state.counters["bytes"] = double(QFileInfo(out).size());
    state.counters["peak_MiB"] = BenchData::peakMiB();
}
BENCHMARK(BM_ExportCsv_crvp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

void BM_ExportCsv_sqlite3(benchmark::State &state)
{
    const QString root = freshRoot();
    const QString out = path(QStringLiteral("export-shell.csv"));
    // DISTINCT makes the shell compare whole rows of twenty columns, so contacts equal in all of
    // them appear once, and the sorting by name is part of the timed work too. The CSV for the
    // imports is written by id instead.
    for (auto _ : state)
        runShell(root + QStringLiteral("data/crvp.sqlite"),
                 QStringLiteral(".headers on\n.mode csv\nSELECT DISTINCT %1 FROM contacts ORDER "
                                "BY lastname,firstname;\n")
                     .arg(columns().join(QLatin1Char(','))),
                 out);
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_ExportCsv_sqlite3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// The vCard export of every contact with the names of its groups (the cached database with 1,000
// groups, one or two per contact) beside the shell dumping the same rows and columns, the group
// names included, in the same order.
void BM_ExportVCard_crvp(benchmark::State &state)
{
    // The grouped database replaces the default one in the root, since the upgraded database made
    // above is not the one with the groups. The copy is made before the peak is reset and before
    // the loop starts.
    const QString root = freshRoot(BenchData::groupedDatabase());
    const QString out = path(QStringLiteral("export.vcf"));
    BenchData::resetPeak();
    for (auto _ : state)
        runVerb({QStringLiteral("export"), out, QStringLiteral("--format"), QStringLiteral("vcard"),
                 QStringLiteral("--data-root"), root});
    state.counters["bytes"] = double(QFileInfo(out).size());
    state.counters["peak_MiB"] = BenchData::peakMiB();
}
BENCHMARK(BM_ExportVCard_crvp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

void BM_ExportVCard_sqlite3(benchmark::State &state)
{
    const QString root = freshRoot(BenchData::groupedDatabase());
    const QString out = path(QStringLiteral("export-shell.txt"));
    QStringList selected;
    for (const QString &c : ContactFields::fieldColumns())
        selected << QStringLiteral("contacts.") + c;
    // For each contact the inner query collects its distinct, non-empty group names in order and
    // group_concat joins them with commas: links to "Verein" and "Familie" give "Familie,Verein".
    // A contact without groups gets NULL, which csv mode writes as an empty field, so it keeps its
    // row.
    const QString sql =
        QStringLiteral("SELECT DISTINCT contacts.id,%1,contacts.gender_id,contacts.server_key,"
                       "contacts.modified,(SELECT group_concat(name) FROM (SELECT DISTINCT g.name "
                       "FROM contact2group l JOIN groups g ON g.id=l.group_id WHERE "
                       "l.contact_id=contacts.id AND g.name<>'' ORDER BY g.name)) FROM contacts "
                       "ORDER BY lastname,firstname;\n")
            .arg(selected.join(QLatin1Char(',')));
    for (auto _ : state)
        runShell(root + QStringLiteral("data/crvp.sqlite"), QStringLiteral(".mode csv\n") + sql,
                 out);
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_ExportVCard_sqlite3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// Measures reading vCards from memory. The cards are produced once by the program's own export, so
// neither the database nor the disk takes part in the timed loop.
void BM_ReadVCards10000(benchmark::State &state)
{
    Tdata data;
    data.setDatabaseFile(upgradedDatabase());
    if (!data.ConnectToServer())
        throw std::runtime_error("no connection");
    // The condition gives at most 10,000 contacts; with CRVP_BENCH_N set below that there are
    // fewer, and the cards counter shows how many were really read.
    const QByteArray cards = ContactExport::vCards(data, QStringLiteral("WHERE id <= 10000"),
                                                   VCardWriter::Version::V30, {});
    data.DisconnectFromServer();
    qsizetype contacts = 0;
    for (auto _ : state) {
        // A new reader for each iteration, so that the size taken below counts the contacts of a
        // single pass.
        TvCard card;
        card.insertFromBytes(cards);
        contacts = card.vContacts.size();
    }
    state.counters["cards"] = double(contacts);
    // Size of the input in binary megabytes: 5,242,880 bytes are shown as 5.
    state.counters["MiB"] = double(cards.size()) / (1024 * 1024);
}
BENCHMARK(BM_ReadVCards10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    // Called before anything in this program opens a database connection; keep it ahead of the
    // benchmarks.
    Tdata::configureSqlite();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize takes the options it knows out of argc and argv. What is left was not understood,
    // and ending here keeps a misspelt filter from starting the full set of long runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
