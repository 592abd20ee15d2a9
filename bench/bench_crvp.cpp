#include "benchData.h"

#include "backup/backupArchive.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "store/contactFilter.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/searchIndex.h"
#include "store/sqlDialect.h"
#include "sync/CRVPWebServerIndex.h"
#include "sync/syncMerge.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

// Figures for a database of 100,000 contacts (CRVP_BENCH_N overrides the number).
namespace {

using BenchData::contactCount;
using BenchData::workDir;

// A copy of the upgraded database without the search index, as a version-1 file of an older
// program has it.
QString unindexedDatabase()
{
    static const QString file =
        BenchData::cached(QStringLiteral("unindexed"), [](const QString &part) {
            QFile::copy(BenchData::groupedDatabase(), part);
            Tdata data;
            data.setDatabaseFile(part);
            if (!data.ConnectToServer())
                throw std::runtime_error("no connection");
            for (const char *sql :
                 {"DROP TRIGGER contacts_search_insert", "DROP TRIGGER contacts_search_delete",
                  "DROP TRIGGER contacts_search_update", "DROP TRIGGER contacts_search_replace",
                  "DROP TABLE contacts_search", "VACUUM"})
                data.doSQL(QString::fromLatin1(sql));
        });
    return file;
}

// A data root around a fresh copy of the upgraded database.
QString dataRoot()
{
    static QString root;
    if (root.isEmpty()) {
        root = workDir().path() + QStringLiteral("/root/");
        for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
            QDir().mkpath(root + QLatin1String(sub));
        QFile::copy(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/data/pref.ini"),
                    root + QStringLiteral("data/pref.ini"));
        QFile::setPermissions(root + QStringLiteral("data/pref.ini"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::copy(BenchData::groupedDatabase(), root + QStringLiteral("data/crvp.sqlite"));
    }
    return root;
}

// Shared by the list benchmarks; released before the application object goes.
std::unique_ptr<Tdata> &sharedData()
{
    // Returned by reference so that main can reset it. As a plain static it would be destroyed
    // only after main has returned, when the application object is already gone.
    static std::unique_ptr<Tdata> data;
    return data;
}

// The data module connected to the upgraded database with all contacts listed.
Tdata &openData()
{
    std::unique_ptr<Tdata> &data = sharedData();
    if (!data) {
        // Creates the folders and copies the database before the data module exists. Benchmarks
        // that depend on a certain list select it themselves, since the one before may have left
        // another.
        dataRoot();
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(dataRoot() + QStringLiteral("data/crvp.sqlite"));
        if (!data->ConnectToServer())
            throw std::runtime_error("no connection");
    }
    return *data;
}

// Waits until the list shows its first row, as the grid asks for it.
void touchFirstRow(ContactsModel *model)
{
    // DoNotOptimize keeps the compiler from dropping a read whose result nobody uses.
    benchmark::DoNotOptimize(model->data(model->index(0, 1)));
}

void BM_DBUpgrade(benchmark::State &state)
{
    const QString work = workDir().path() + QStringLiteral("/upgrade.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(work);
        QFile::copy(BenchData::baseDatabase(), work);
        auto data = std::make_unique<Tdata>();
        data->setDatabaseFile(work);
        data->ConnectToServer();
        state.ResumeTiming();
        if (!data->DBUpgrade(data->DBVersion()))
            state.SkipWithError("upgrade failed");
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
    state.counters["contacts"] = contactCount();
}
BENCHMARK(BM_DBUpgrade)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StartupToFirstList(benchmark::State &state)
{
    Dialogs::setTestMode(true);
    const Folders folders = [] {
        Folders f = Folders::fromRoot(dataRoot(), QStringLiteral(CRVP_SOURCE_DIR "/res/images"));
        f.found = true;
        return f;
    }();
    double rss = 0;
    // The first start of a file makes the phone index of the caller identification once; the
    // figure is that of every later start.
    {
        Tdata data;
        data.setDatabaseFile(dataRoot() + QStringLiteral("data/crvp.sqlite"));
        if (!data.ConnectToServer() || !data.ensurePhoneIndex())
            state.SkipWithError("no phone index");
    }
    for (auto _ : state) {
        auto main = std::make_unique<Tmain>(folders);
        auto data = std::make_unique<Tdata>();
        main->setData(data.get());
        main->activate();
        touchFirstRow(main->contacts());
        state.PauseTiming();
        main->show();
        QCoreApplication::processEvents();
        rss = BenchData::residentMiB();
        main->hide();
        main.reset();
        data.reset();
        state.ResumeTiming();
    }
    state.counters["rss_MiB"] = rss;
}
BENCHMARK(BM_StartupToFirstList)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(5))
    ->UseRealTime();

// Start-up until the whole list is read and counted in the status bar: the first rows come at
// once (BM_StartupToFirstList), the rest is read from the event loop.
void BM_StartupUntilCounted(benchmark::State &state)
{
    Dialogs::setTestMode(true);
    const Folders folders = [] {
        Folders f = Folders::fromRoot(dataRoot(), QStringLiteral(CRVP_SOURCE_DIR "/res/images"));
        f.found = true;
        return f;
    }();
    int rows = 0;
    for (auto _ : state) {
        auto main = std::make_unique<Tmain>(folders);
        auto data = std::make_unique<Tdata>();
        main->setData(data.get());
        main->activate();
        while (main->contacts()->isLoading())
            QCoreApplication::processEvents();
        rows = main->contacts()->rowCount();
        state.PauseTiming();
        main.reset();
        data.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_StartupUntilCounted)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(5))
    ->UseRealTime();

// The limit of the start-up: a minimal Qt table view over a QSqlQueryModel of the same rows in
// the same order, until its first row can be shown (the model reads the rows it shows first).
void BM_StartupMinimalView(benchmark::State &state)
{
    const QString file = dataRoot() + QStringLiteral("data/crvp.sqlite");
    const QString connection = QStringLiteral("minimal-view");
    for (auto _ : state) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(file);
            if (!db.open())
                state.SkipWithError("no connection");
            QSqlQueryModel model;
            model.setQuery(QStringLiteral("SELECT * FROM contacts ORDER BY lastname,firstname"),
                           db);
            QTableView view;
            view.setModel(&model);
            benchmark::DoNotOptimize(model.data(model.index(0, 1)));
            state.PauseTiming();
            view.show();
            QCoreApplication::processEvents();
            view.hide();
            state.ResumeTiming();
        }
        QSqlDatabase::removeDatabase(connection);
    }
}
BENCHMARK(BM_StartupMinimalView)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(5))
    ->UseRealTime();

void BM_OpenList(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state) {
        data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                            QStringLiteral("ORDER BY lastname,firstname"));
        touchFirstRow(data.contactsQuery());
    }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list's whole start-up order (every id read): 0 in byte order from the plain name index,
// as lists were ordered before names were sorted the German way; 1 in German order from its
// index; 2 in German order without that index (SQLite sorts all rows with the collation).
void BM_StartupOrder(benchmark::State &state)
{
    Tdata &data = openData();
    const int mode = int(state.range(0));
    if (!data.ensureNameOrderIndex())
        state.SkipWithError("no name order index");
    if (mode == 2)
        QSqlQuery(data.database())
            .exec(QStringLiteral("DROP INDEX ") + SqlDialect::nameOrderIndexName());
    for (auto _ : state) {
        if (mode == 0)
            data.contactsQuery()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                               QStringLiteral("ORDER BY lastname,firstname"));
        else
            data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                                QStringLiteral("ORDER BY lastname,firstname"));
        touchFirstRow(data.contactsQuery());
    }
    if (mode == 2 && !data.ensureNameOrderIndex())
        state.SkipWithError("index not made again");
    state.counters["contacts"] = contactCount();
}
BENCHMARK(BM_StartupOrder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JumpToLastRow(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state) {
        // The list is selected again for each pass, outside the timing, so that every jump starts
        // from a new list and not from one that has already delivered its last row.
        state.PauseTiming();
        data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                            QStringLiteral("ORDER BY lastname,firstname"));
        ContactsModel *model = data.contactsQuery();
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->data(model->index(model->rowCount() - 1, 1)));
    }
}
BENCHMARK(BM_JumpToLastRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: in byte order, as columns were sorted before; 1: in German order, as the list sorts them.
void BM_SortByCity(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state) {
        if (state.range(0) == 0)
            data.contactsQuery()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                               QStringLiteral("ORDER BY city"));
        else
            data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                                QStringLiteral("ORDER BY city"));
        touchFirstRow(data.contactsQuery());
    }
}
BENCHMARK(BM_SortByCity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreOneEdit(benchmark::State &state)
{
    Tdata &data = openData();
    data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                        QStringLiteral("ORDER BY lastname,firstname"));
    ContactsModel *model = data.contactsQuery();
    int n = 0;
    for (auto _ : state) {
        // Steps of 7919 spread the edits over the list instead of touching neighbours: with
        // 100,000 rows they are 0, 7919, 15838 and so on. The memo is not part of the sort order,
        // so an edit does not move the row. The edits stay in the shared database.
        const int row = (n * 7919) % model->rowCount();
        model->setValue(row, QStringLiteral("memo"), QStringLiteral("Notiz %1").arg(++n));
        model->submitPending();
    }
}
BENCHMARK(BM_StoreOneEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillContactTree1000Groups(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state)
        benchmark::DoNotOptimize(data.FillContactTree(17));
}
BENCHMARK(BM_FillContactTree1000Groups)->Unit(benchmark::kMillisecond)->UseRealTime();

// A filter as the user sees it: the list loaded from its statement, its first rows and its count.
void runFilter(benchmark::State &state, const QString &statement)
{
    // The statement is run again in each pass, and "rows" is the count that selectContacts
    // returned last. It shows whether two variants of a search found the same number of contacts.
    Tdata &data = openData();
    int count = 0;
    for (auto _ : state) {
        count = data.selectContacts(statement, QStringLiteral("ORDER BY lastname,firstname"));
        touchFirstRow(data.contactsQuery());
    }
    state.counters["rows"] = count;
}

void BM_FilterLetterAB(benchmark::State &state)
{
    runFilter(state, ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0).statement);
}
BENCHMARK(BM_FilterLetterAB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterLetterST(benchmark::State &state)
{
    runFilter(state, ContactFilter::letterRange(SqlDialect::Provider::SQLite, 9).statement);
}
BENCHMARK(BM_FilterLetterST)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterPostcode8(benchmark::State &state)
{
    runFilter(
        state,
        ContactFilter::postcodeRange(SqlDialect::Provider::SQLite, QStringLiteral("8")).statement);
}
BENCHMARK(BM_FilterPostcode8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterGroupsAny(benchmark::State &state)
{
    // With one or two links per contact and 1,000 groups, about 450 of 100,000 contacts are linked
    // directly to one of these three.
    runFilter(
        state,
        ContactFilter::groupFilter(ContactFilter::groupCondition({3, 17, 250}, false)).statement);
}
BENCHMARK(BM_FilterGroupsAny)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterGroupsAll(benchmark::State &state)
{
    // Two ids, because a generated contact has at most two direct links. Even so, a contact linked
    // to both is expected only about once in a million, so this mostly measures a search that
    // finds nothing.
    runFilter(state,
              ContactFilter::groupFilter(ContactFilter::groupCondition({3, 17}, true)).statement);
}
BENCHMARK(BM_FilterGroupsAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterNotGrouped(benchmark::State &state)
{
    // addGroups links each contact at least once, so the generated data has no hit to offer and
    // the figure is that of a complete check.
    runFilter(state, ContactFilter::notGrouped().statement);
}
BENCHMARK(BM_FilterNotGrouped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterBirthdayToday(benchmark::State &state)
{
    runFilter(state, ContactFilter::birthdayToday(SqlDialect::Provider::SQLite).statement);
}
BENCHMARK(BM_FilterBirthdayToday)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterTemporary50(benchmark::State &state)
{
    QList<int> ids;
    // The ids 97, 194 and so on up to 4850, spread out rather than consecutive.
    for (int i = 1; i <= 50; ++i)
        ids << i * 97;
    runFilter(state,
              ContactFilter::temporaryFilter(ContactFilter::temporaryCondition(ids)).statement);
}
BENCHMARK(BM_FilterTemporary50)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke of the live search: "#" looks in 27 columns.
void BM_LiveSearchKeystroke(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QStringLiteral("#Schmi"), 0));
}
BENCHMARK(BM_LiveSearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same keystroke answered through the search index (same rows, same order).
void BM_LiveSearchKeystrokeIndexed(benchmark::State &state)
{
    if (!openData().hasSearchIndex())
        state.SkipWithError("no search index");
    runFilter(state, ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QStringLiteral("#Schmi"), 0, true));
}
BENCHMARK(BM_LiveSearchKeystrokeIndexed)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rare text: the index answers from a few pages, the scan still reads every row.
void BM_LiveSearchRareIndexed(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QStringLiteral("#Kundennummer 4711"), 0, true));
}
BENCHMARK(BM_LiveSearchRareIndexed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveSearchRare(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QStringLiteral("#Kundennummer 4711"), 0));
}
BENCHMARK(BM_LiveSearchRare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start of an older version-1 file: the index made in one transaction. Counters give the
// file size before and after.
void BM_SearchIndexEnsure(benchmark::State &state)
{
    const QString work = workDir().path() + QStringLiteral("/ensure.sqlite");
    double before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(work);
        QFile::copy(unindexedDatabase(), work);
        before = double(QFileInfo(work).size());
        // Copying and connecting are paused, so the figure is that of ensureSearchIndex alone.
        auto data = std::make_unique<Tdata>();
        data->setDatabaseFile(work);
        data->ConnectToServer();
        state.ResumeTiming();
        if (!data->ensureSearchIndex())
            state.SkipWithError("ensure failed");
        state.PauseTiming();
        // The size is read only after the connection is closed, when everything written has
        // reached the file. The counters use millions of bytes, not MiB.
        data.reset();
        after = double(QFileInfo(work).size());
        state.ResumeTiming();
    }
    state.counters["MB_before"] = before / 1e6;
    state.counters["MB_after"] = after / 1e6;
}
BENCHMARK(BM_SearchIndexEnsure)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 1,000 stored edits of searched columns in one transaction, on a copy of the file:
// arg 0 on a file without the index, 1 through the index triggers, 2 under the bulk scope.
void BM_Update1000InOneTransaction(benchmark::State &state)
{
    const int mode = int(state.range(0));
    const QString work = workDir().path() + QStringLiteral("/update%1.sqlite").arg(mode);
    QFile::remove(work);
    QFile::copy(mode == 0 ? unindexedDatabase() : BenchData::groupedDatabase(), work);
    Tdata data;
    data.setDatabaseFile(work);
    data.ConnectToServer();
    QSqlDatabase db = data.database();
    const qint64 rows = contactCount();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE contacts SET memo=?, city=? WHERE id=?"));
    int round = 0;
    for (auto _ : state) {
        db.transaction();
        {
            std::optional<SearchIndex::BulkWrite> bulk;
            if (mode == 2)
                bulk.emplace(db);
            for (int i = 0; i < 1000; ++i) {
                q.addBindValue(QStringLiteral("Rückruf %1 erbeten").arg(round * 1000 + i));
                q.addBindValue(QStringLiteral("Neustadt %1").arg(i));
                q.addBindValue(1 + (qint64(round * 1000 + i) * 7919) % rows);
                if (!q.exec())
                    state.SkipWithError("update failed");
            }
            if (bulk)
                bulk->finish();
        }
        // The index writes most of its part at the commit: it belongs to the figure.
        db.commit();
        ++round;
    }
}
BENCHMARK(BM_Update1000InOneTransaction)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SearchStartsWithLastname(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QStringLiteral("$Mül"), 0));
}
BENCHMARK(BM_SearchStartsWithLastname)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetContactDoubles(benchmark::State &state)
{
    Tdata &data = openData();
    qsizetype n = 0;
    for (auto _ : state) {
        // A new list for each pass, so that no entries of an earlier pass are counted.
        QList<PickEntry> list;
        data.getContactDoubles(list);
        n = list.size();
    }
    state.counters["entries"] = double(n);
}
BENCHMARK(BM_GetContactDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Caller identification: the name for an incoming number, one lookup per iteration, with the
// phone index (Arg 1, as the program runs it) and without it (Arg 0: every row read). The numbers
// are stored ones ("0421 123456"), called without their blank, and every tenth is unknown.
void BM_CallerLookup(benchmark::State &state)
{
    Tdata &data = openData();
    if (state.range(0) == 1) {
        if (!data.ensurePhoneIndex())
            throw std::runtime_error("no phone index");
    } else {
        data.doSQL(QStringLiteral("DROP INDEX IF EXISTS contacts_phone_digits"));
        data.doSQL(QStringLiteral("DROP INDEX IF EXISTS contacts_mobil_digits"));
    }
    QStringList numbers;
    QSqlQuery q(data.database());
    q.exec(
        QStringLiteral("SELECT phone FROM contacts WHERE phone<>'' ORDER BY random() LIMIT 100"));
    while (q.next())
        numbers << Tdata::phoneDigits(q.value(0).toString());
    for (int i = 0; i < numbers.size(); i += 10)
        numbers[i] = QStringLiteral("0999999999");
    qsizetype i = 0, found = 0;
    for (auto _ : state) {
        found += !data.getCallingName(numbers[i++ % numbers.size()]).isEmpty();
    }
    state.counters["found"] = double(found) / double(std::max<qsizetype>(1, i));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallerLookup)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Peak resident memory of this process in MiB since the last resetPeak().
using BenchData::peakMiB;
using BenchData::resetPeak;

// One request to the sync server over a real socket; the answer's body size.
qint64 syncRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                   const QByteArray &body = {})
{
    // Client and server live in the same process, so a blocking wait on the socket would keep the
    // server from answering; the loop runs the event queue instead. The request is written before
    // the connection stands, and Qt buffers it until then. Received data is counted and dropped,
    // so it doesn't add to the memory figures. The count takes in all bytes received, header lines
    // included.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    qint64 received = 0;
    // JSON answers end with the connection.
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        received += socket.readAll().size();
    }
    // Picks up what arrived together with the end of the connection, after the last read in the
    // loop.
    return received + socket.readAll().size();
}

// A sync server on the shared data module for the duration of one benchmark. Port 0 leaves the
// choice of a free port to the system, and the benchmarks ask for it with port(). The password set
// here must match the one in their request targets.
struct SyncBench {
    SyncServer server{&openData()};
    SyncBench()
    {
        server.setPassword(QStringLiteral("1234"));
        server.start(0);
        server.registerHandlers();
    }
};

// GET /firstclient with every contact, beside sqlite3 -json dumping the same columns.
void BM_SyncFirstClientGet(benchmark::State &state)
{
    SyncBench b;
    const double before = BenchData::residentMiB();
    resetPeak();
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = syncRequest(b.server.port(), "GET", "/firstclient?password=1234");
    state.counters["json_MiB"] = double(bytes) / (1024 * 1024);
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_SyncFirstClientGet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

void BM_Sqlite3JsonDump(benchmark::State &state)
{
    const QString file = dataRoot() + QStringLiteral("data/crvp.sqlite");
    qint64 bytes = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-json"), file, QStringLiteral("SELECT * FROM contacts")});
        p.waitForStarted();
        bytes = 0;
        while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
            p.waitForReadyRead(100);
            bytes += p.readAllStandardOutput().size();
        }
    }
    // Its peak memory is not measurable from here (a forked child inherits this process's peak);
    // /usr/bin/time -f %M sqlite3 -json ... gives it.
    state.counters["json_MiB"] = double(bytes) / (1024 * 1024);
}
BENCHMARK(BM_Sqlite3JsonDump)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(3))
    ->UseRealTime();

// POST /regularclient: 1,000 updates from the device against 1,000 desktop changes in the window.
void BM_SyncRegularClient1000(benchmark::State &state)
{
    SyncBench b;
    Tdata &data = openData();
    QByteArray body = "{\"contacts\":[";
    QSqlQuery q(data.database());
    // The device changes contacts 5001 to 6000 in id order, the desktop the first 1,000, so the
    // two sides don't touch the same contact. With 5,000 contacts or fewer the device sends an
    // empty list.
    q.exec(QStringLiteral("SELECT server_key FROM contacts ORDER BY id LIMIT 1000 OFFSET 5000"));
    for (int i = 0; q.next(); ++i)
        body += QByteArray(i ? "," : "") + "{\"server_key\":\"" + q.value(0).toByteArray() +
                "\",\"operation\":\"u\",\"surname\":\"Mobil " + QByteArray::number(i) +
                "\",\"mobile\":\"0170 " + QByteArray::number(i) + "\"}";
    body += "]}";
    qint64 bytes = 0;
    for (auto _ : state) {
        // Brings both tables back to the same state before each pass. The old entries are deleted
        // before the desktop changes are made, so only those of this pass can count. The device
        // name must be the one in the request, and its date in the year 2000 lies before all the
        // generated data.
        state.PauseTiming();
        data.doSQL(QStringLiteral("DELETE FROM synchronization"));
        data.doSQL(QStringLiteral("DELETE FROM protocol"));
        data.doSQL(
            QStringLiteral("INSERT INTO synchronization VALUES ('bench','2000-01-01 00:00:00')"));
        data.doSQL(QStringLiteral("UPDATE contacts SET memo='desktop' WHERE id IN (SELECT id FROM "
                                  "contacts ORDER BY id LIMIT 1000)"));
        state.ResumeTiming();
        bytes =
            syncRequest(b.server.port(), "POST", "/regularclient?device=bench&password=1234", body);
    }
    state.counters["answer_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_SyncRegularClient1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, because that is when the platform plugin is
    // chosen. Offscreen lets the windows open on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does, before the generator or anything else opens a database.
    Tdata::configureSqlite();
    QApplication app(argc, argv);
    // QApplication has already taken its own options out of argv, and this call removes those of
    // the framework. Whatever is left is unknown to both and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Includes the backup benchmarks defined below main: the macros register during static
    // initialisation, before main begins.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The data module holds a model and a database connection: both must go before the
    // application object does.
    sharedData().reset();
    return 0;
}

// Backup and restore of a data folder whose database has about 200 MB, beside zip -1 and unzip
// of the same folder.
namespace {
QString backupDataFolder()
{
    static QString folder;
    if (!folder.isEmpty())
        return folder;
    folder = workDir().path() + QStringLiteral("/backup-data/");
    QDir().mkpath(folder);
    const QString database = folder + QStringLiteral("crvp.sqlite");
    QFile::copy(BenchData::baseDatabase(), database);
    {
        Tdata data;
        data.setDatabaseFile(database);
        data.ConnectToServer();
        QSqlQuery q(data.database());
        // The generated contacts copied with other numbers until the file has 200 MB.
        while (QFileInfo(database).size() < 200LL * 1024 * 1024)
            q.exec(QStringLiteral("INSERT INTO contacts(lastname, firstname, street, postcode, "
                                  "city, phone, mail, memo, created, modified) SELECT lastname, "
                                  "firstname, street, postcode, city, phone || id, mail, memo, "
                                  "created, modified FROM contacts LIMIT 200000"));
    }
    QFile pref(folder + QStringLiteral("pref.ini"));
    pref.open(QIODevice::WriteOnly);
    pref.write("[program]\nlanguage=de\n");
    return folder;
}

QString backupTarget()
{
    // Lies beside the data folder, not in it, so that archives don't become part of the next
    // backup. The archives of both methods end up here.
    const QString target = workDir().path() + QStringLiteral("/backup-target/");
    QDir().mkpath(target);
    return target;
}
} // namespace

void BM_BackupArchive(benchmark::State &state)
{
    const QString data = backupDataFolder();
    for (auto _ : state) {
        QString archive, error;
        if (!Backup::createBackup(data, backupTarget(), QDateTime::currentDateTime(), &archive,
                                  &error))
            state.SkipWithError(error.toUtf8().constData());
    }
    state.counters["MB"] = double(QFileInfo(data + QStringLiteral("crvp.sqlite")).size()) / 1e6;
}
BENCHMARK(BM_BackupArchive)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BackupZipMinus1(benchmark::State &state)
{
    const QString data = backupDataFolder();
    for (auto _ : state) {
        // zip would update an existing archive, so it is deleted to make each pass write a
        // complete one. The last archive stays for BM_RestoreUnzip.
        QFile::remove(backupTarget() + QStringLiteral("zip1.zip"));
        QProcess zip;
        // Run inside the data folder, so the archive holds bare file names that can be unpacked
        // into any folder.
        zip.setWorkingDirectory(data);
        zip.start(QStringLiteral("zip"),
                  {QStringLiteral("-1"), QStringLiteral("-q"),
                   backupTarget() + QStringLiteral("zip1.zip"), QStringLiteral("crvp.sqlite"),
                   QStringLiteral("pref.ini")});
        // -1 waits without a limit; the default of 30 seconds could cut off a slow run.
        zip.waitForFinished(-1);
    }
}
BENCHMARK(BM_BackupZipMinus1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RestoreArchive(benchmark::State &state)
{
    const QString data = backupDataFolder();
    QString archive, error;
    Backup::createBackup(data, backupTarget(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)), &archive,
                         &error);
    for (auto _ : state) {
        if (!Backup::restoreBackup(data, archive, &error))
            state.SkipWithError(error.toUtf8().constData());
    }
}
BENCHMARK(BM_RestoreArchive)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(2))
    ->UseRealTime();

void BM_RestoreUnzip(benchmark::State &state)
{
    const QString data = backupDataFolder();
    const QString archive = backupTarget() + QStringLiteral("zip1.zip");
    // The archive of BM_BackupZipMinus1, made here when that did not run first.
    if (!QFile::exists(archive)) {
        QProcess zip;
        zip.setWorkingDirectory(data);
        zip.start(QStringLiteral("zip"),
                  {QStringLiteral("-1"), QStringLiteral("-q"), archive,
                   QStringLiteral("crvp.sqlite"), QStringLiteral("pref.ini")});
        zip.waitForFinished(-1);
    }
    for (auto _ : state) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                              QStringLiteral("-d"), data});
        unzip.waitForFinished(-1);
    }
}
BENCHMARK(BM_RestoreUnzip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchData::iterations(2))
    ->UseRealTime();
