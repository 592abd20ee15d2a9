#include "benchData.h"

#include "shell/dialogs.h"
#include "shell/folders.h"
#include "shell/mainForm.h"
#include "store/contactFilter.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

// Figures for a database of 100,000 contacts (CRVP_BENCH_N overrides the number).
namespace {

int contactCount()
{
    const int n = qEnvironmentVariableIntValue("CRVP_BENCH_N");
    return n > 0 ? n : 100000;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The version-0 database, generated once per run.
QString baseDatabase()
{
    static QString file;
    if (file.isEmpty()) {
        file = workDir().path() + QStringLiteral("/base.sqlite");
        BenchData::makeDatabase(file, contactCount());
    }
    return file;
}

// The same database upgraded, with 1,000 groups and links.
QString upgradedDatabase()
{
    static QString file;
    if (file.isEmpty()) {
        file = workDir().path() + QStringLiteral("/upgraded.sqlite");
        QFile::copy(baseDatabase(), file);
        BenchData::addGroups(file, 1000);
        Tdata data;
        data.setDatabaseFile(file);
        if (!data.ConnectToServer() || !data.DBUpgrade(0))
            throw std::runtime_error("upgrade failed");
    }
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
        QFile::copy(upgradedDatabase(), root + QStringLiteral("data/crvp.sqlite"));
    }
    return root;
}

// The data module connected to the upgraded database with all contacts listed.
Tdata &openData()
{
    static std::unique_ptr<Tdata> data;
    if (!data) {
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
    benchmark::DoNotOptimize(model->data(model->index(0, 1)));
}

void BM_DBUpgrade(benchmark::State &state)
{
    const QString work = workDir().path() + QStringLiteral("/upgrade.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(work);
        QFile::copy(baseDatabase(), work);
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
BENCHMARK(BM_StartupToFirstList)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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

void BM_JumpToLastRow(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state) {
        state.PauseTiming();
        data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                            QStringLiteral("ORDER BY lastname,firstname"));
        ContactsModel *model = data.contactsQuery();
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->data(model->index(model->rowCount() - 1, 1)));
    }
}
BENCHMARK(BM_JumpToLastRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortByCity(benchmark::State &state)
{
    Tdata &data = openData();
    for (auto _ : state) {
        data.selectContacts(QStringLiteral("SELECT * FROM contacts"), QStringLiteral("ORDER BY city"));
        touchFirstRow(data.contactsQuery());
    }
}
BENCHMARK(BM_SortByCity)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreOneEdit(benchmark::State &state)
{
    Tdata &data = openData();
    data.selectContacts(QStringLiteral("SELECT * FROM contacts"),
                        QStringLiteral("ORDER BY lastname,firstname"));
    ContactsModel *model = data.contactsQuery();
    int n = 0;
    for (auto _ : state) {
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
    runFilter(state, ContactFilter::letterRange(0).statement);
}
BENCHMARK(BM_FilterLetterAB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterLetterST(benchmark::State &state)
{
    runFilter(state, ContactFilter::letterRange(9).statement);
}
BENCHMARK(BM_FilterLetterST)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterPostcode8(benchmark::State &state)
{
    runFilter(state, ContactFilter::postcodeRange(QStringLiteral("8")).statement);
}
BENCHMARK(BM_FilterPostcode8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterGroupsAny(benchmark::State &state)
{
    runFilter(state, ContactFilter::groupFilter(ContactFilter::groupCondition({3, 17, 250}, false)).statement);
}
BENCHMARK(BM_FilterGroupsAny)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterGroupsAll(benchmark::State &state)
{
    runFilter(state, ContactFilter::groupFilter(ContactFilter::groupCondition({3, 17}, true)).statement);
}
BENCHMARK(BM_FilterGroupsAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterNotGrouped(benchmark::State &state)
{
    runFilter(state, ContactFilter::notGrouped().statement);
}
BENCHMARK(BM_FilterNotGrouped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterBirthdayToday(benchmark::State &state)
{
    runFilter(state, ContactFilter::birthdayToday().statement);
}
BENCHMARK(BM_FilterBirthdayToday)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterTemporary50(benchmark::State &state)
{
    QList<int> ids;
    for (int i = 1; i <= 50; ++i)
        ids << i * 97;
    runFilter(state, ContactFilter::temporaryFilter(ContactFilter::temporaryCondition(ids)).statement);
}
BENCHMARK(BM_FilterTemporary50)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke of the live search: "#" looks in 27 columns.
void BM_LiveSearchKeystroke(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(QStringLiteral("#Schmi"), 0));
}
BENCHMARK(BM_LiveSearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchStartsWithLastname(benchmark::State &state)
{
    runFilter(state, ContactFilter::searchStatement(QStringLiteral("$Mül"), 0));
}
BENCHMARK(BM_SearchStartsWithLastname)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetContactDoubles(benchmark::State &state)
{
    Tdata &data = openData();
    qsizetype n = 0;
    for (auto _ : state) {
        QList<PickEntry> list;
        data.getContactDoubles(list);
        n = list.size();
    }
    state.counters["entries"] = double(n);
}
BENCHMARK(BM_GetContactDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
