// The first sync of 10,000 contacts and a sync of 100 changes, by `crvp carddav sync` and by
// vdirsyncer, against the same address book on the test radicale (scripts/test-carddav.sh), in
// one run: both programs started as a user starts them, their wall-clock times side by side.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// Cards should be a multiple of Changes, because the changed cards are chosen in steps of Cards /
// Changes. 10000 and 100 give a step of 100 and exactly 100 cards, whereas 300 changes would give
// a step of 33 and 304 cards. The benchmark names repeat both numbers.
constexpr int Cards = 10000;
constexpr int Changes = 100;

// problem() checks only the two values without which no book can be made or reached. An empty user
// or password shows up later, as a failing program run.
struct Radicale {
    QString url, user, password, storage;
    QString problem() const
    {
        return url.isEmpty() || storage.isEmpty()
                   ? QStringLiteral("no test radicale: source scripts/test-carddav.sh and run "
                                    "start_test_carddav")
                   : QString();
    }
    static Radicale fromEnvironment()
    {
        // Filled by position, so the order must match the declaration of the four strings above.
        return {qEnvironmentVariable("CRVP_TEST_RADICALE_URL"),
                qEnvironmentVariable("CRVP_TEST_RADICALE_USER"),
                qEnvironmentVariable("CRVP_TEST_RADICALE_PASSWORD"),
                qEnvironmentVariable("CRVP_TEST_RADICALE_STORAGE")};
    }
};

// version appears only in the NOTE line. The same i therefore gives the same UID with different
// content, which a sync sees as a change to an existing card and not as a new one. The lines end
// in CRLF, as the vCard format requires.
QByteArray card(int i, int version)
{
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-%1\r\nFN:Vorname%1 Nachname%1\r\n"
               "N:Nachname%1;Vorname%1;;;\r\nTEL;TYPE=HOME,VOICE:+49 221 %1\r\n"
               "EMAIL;TYPE=INTERNET:person%1@example.org\r\n"
               "ADR;TYPE=HOME:;;Hauptstraße %1;Köln;;50667;Deutschland\r\n"
               "NOTE:Stand %2\r\nEND:VCARD\r\n")
        .arg(i)
        .arg(version)
        .toUtf8();
}

// Replaces an existing file. BM_Sync100Changes relies on this to change cards in place.
void write(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error(name.toStdString());
}

// An address book with the cards, written into radicale's storage folder as radicale keeps it.
QString makeBook(const Radicale &r, const QString &name)
{
    // Writing the files directly avoids 10,000 uploads per book. The file names bench-<i>.vcf are
    // used again by BM_Sync100Changes to find the cards it changes.
    const QString folder = r.storage + QLatin1Char('/') + r.user + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    write(folder + QStringLiteral("/.Radicale.props"),
          "{\"D:displayname\": \"Bench\", \"tag\": \"VADDRESSBOOK\"}");
    for (int i = 0; i < Cards; ++i)
        write(folder + QStringLiteral("/bench-%1.vcf").arg(i), card(i, 0));
    return folder;
}

// One program run; its seconds, or -1 when it failed.
double run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
           const QByteArray &input = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Both output channels go into one stream, so the failure message below holds whatever the
    // program printed, wherever it printed it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    // Started before the process, so the program's own start-up counts as part of its time.
    t.start();
    p.start(program, args);
    p.write(input);
    // A program that asks for more input than it was given sees the end of input instead of
    // waiting for it.
    p.closeWriteChannel();
    // The limit is 30 minutes. A program that could not be started also ends up here, because
    // waitForFinished() then returns false.
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitCode() != 0) {
        fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(u' ')),
                p.readAll().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

// Both programs set up on the same address book, each with a folder of its own.
struct Clients {
    // Holds the configuration, data and status of both programs, and is deleted with this object.
    // The next Clients therefore starts with no memory of an earlier sync.
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList crvpRoot, vdir;
    QString error;

    // Reports a failed program through error instead of throwing. Callers must check it before
    // calling crvp() or vdirsyncer(), since the setup may have stopped halfway.
    Clients(const Radicale &r, const QString &book)
    {
        // The user is appended directly, so the server's URL must end with a slash.
        const QString url = r.url + r.user + QLatin1Char('/') + book + QLatin1Char('/');
        // The programs' own settings (pass phrases, vdirsyncer's status) stay in the folder.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("CRVP_CARDDAV_PASSWORD"), r.password);
        const QString root = dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        crvpRoot = {QStringLiteral("--data-root"), root};
        // The data root has to be set up before an address book can be added to it; the || runs
        // the second command only if the first one succeeded.
        if (run(QStringLiteral(CRVP_EXECUTABLE), QStringList{QStringLiteral("init")} + crvpRoot,
                env) < 0 ||
            run(QStringLiteral(CRVP_EXECUTABLE),
                QStringList{QStringLiteral("carddav"), QStringLiteral("add"),
                            QStringLiteral("bench"), url, QStringLiteral("--user"), r.user} +
                    crvpRoot,
                env) < 0) {
            error = QStringLiteral("crvp carddav add failed");
            return;
        }
        const QString cards = dir.filePath(QStringLiteral("cards"));
        QDir().mkpath(cards);
        // "collections = null" makes vdirsyncer pair the two storages themselves, so path and url
        // name the card folder and the address book directly. The five values are filled in by one
        // arg() call, so a "%1" inside a password is not replaced in turn.
        write(dir.filePath(QStringLiteral("vdirsyncer.conf")),
              QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n\n[pair book]\n"
                             "a = \"folder\"\nb = \"server\"\ncollections = null\n\n"
                             "[storage folder]\ntype = \"filesystem\"\npath = \"%2/\"\n"
                             "fileext = \".vcf\"\n\n[storage server]\ntype = \"carddav\"\n"
                             "url = \"%3\"\nusername = \"%4\"\npassword = \"%5\"\n")
                  .arg(dir.path(), cards, url, r.user, r.password)
                  .toUtf8());
        vdir = {QStringLiteral("-c"), dir.filePath(QStringLiteral("vdirsyncer.conf"))};
        // vdirsyncer requires discover before the first sync of a pair. The "y" answers a prompt,
        // as nobody is at the keyboard.
        if (run(QStringLiteral("/usr/bin/vdirsyncer"),
                vdir + QStringList{QStringLiteral("discover")}, env, "y\n") < 0)
            error = QStringLiteral("vdirsyncer discover failed");
    }
    // The first call on an object fetches the whole book; a later one finds the state of the
    // earlier sync in the same data root. The same holds for vdirsyncer() and its status folder.
    double crvp()
    {
        return run(QStringLiteral(CRVP_EXECUTABLE),
                   QStringList{QStringLiteral("carddav"), QStringLiteral("sync")} + crvpRoot, env);
    }
    double vdirsyncer()
    {
        return run(QStringLiteral("/usr/bin/vdirsyncer"),
                   vdir + QStringList{QStringLiteral("sync")}, env);
    }
};

// A ratio below 1 means crvp was faster: 6 s against 12 s gives 0.5. Each call overwrites the
// counters, so with several iterations the last round would be the one reported.
void report(benchmark::State &state, double ours, double theirs)
{
    state.counters["crvp_s"] = ours;
    state.counters["vdirsyncer_s"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_FirstSync10000(benchmark::State &state)
{
    const Radicale r = Radicale::fromEnvironment();
    if (!r.problem().isEmpty()) {
        state.SkipWithError(qPrintable(r.problem()));
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // Keeps writing the book and setting up the programs out of the measured time. What
        // remains covers both syncs together, so the separate figures come from run() by way of
        // the counters.
        state.PauseTiming();
        // Process id and round make the name new each time, so books left in the storage folder by
        // earlier runs are not met again.
        const QString book = QStringLiteral("bench-first-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++round);
        makeBook(r, book);
        Clients clients(r, book);
        if (!clients.error.isEmpty()) {
            state.SkipWithError(qPrintable(clients.error));
            return;
        }
        state.ResumeTiming();
        const double ours = clients.crvp();
        const double theirs = clients.vdirsyncer();
        // -1 marks a failed run and must not reach the counters as a time.
        if (ours < 0 || theirs < 0) {
            state.SkipWithError("a sync failed");
            return;
        }
        report(state, ours, theirs);
    }
}

void BM_Sync100Changes(benchmark::State &state)
{
    const Radicale r = Radicale::fromEnvironment();
    if (!r.problem().isEmpty()) {
        state.SkipWithError(qPrintable(r.problem()));
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString book = QStringLiteral("bench-changes-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++round);
        // The folder is kept so that the cards can be changed behind the clients' backs: bench-0,
        // bench-100 and so on up to bench-9900 are rewritten with version 1.
        const QString folder = makeBook(r, book);
        Clients clients(r, book);
        // Both programs do their first sync here, untimed and from left to right, so the timed
        // runs below only have the changed cards to deal with.
        if (!clients.error.isEmpty() || clients.crvp() < 0 || clients.vdirsyncer() < 0) {
            state.SkipWithError("the first sync failed");
            return;
        }
        // Another client changes 100 cards on the server.
        for (int i = 0; i < Cards; i += Cards / Changes)
            write(folder + QStringLiteral("/bench-%1.vcf").arg(i), card(i, 1));
        state.ResumeTiming();
        const double ours = clients.crvp();
        const double theirs = clients.vdirsyncer();
        if (ours < 0 || theirs < 0) {
            state.SkipWithError("a sync failed");
            return;
        }
        report(state, ours, theirs);
    }
}

// Without a fixed count the library would repeat short benchmarks to reach its minimum time, and
// each repetition needs a new book of 10,000 files and two new client setups.
BENCHMARK(BM_FirstSync10000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Sync100Changes)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Created before the benchmarks run, which BENCHMARK_MAIN() would not do. Initialize() then
    // takes the library's own options out of argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
