// Print reports: the shipped address list over 10,000 and 100,000 contacts (a million with
// CRVP_BENCH_REPORT_1M=1) to PDF through `crvp report`, with pages per second and the peak memory
// of the report's own process, beside LibreOffice converting the same rows to PDF
// (`soffice --convert-to pdf` of a CSV file) and pdftotext reading the result back; and a label
// sheet of the same contacts.
#include "benchData.h"

#include "cli/commandLine.h"
#include "documents/reportVerbs.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <benchmark/benchmark.h>

namespace {

QString path(const QString &name)
{
    return BenchData::workDir().filePath(name);
}

// A data root with n upgraded contacts, the shipped layouts and a receiver text.
QString dataRoot(int n)
{
    // A root is built once per size and shared by the benchmarks of this process, so the address
    // list and the labels print the same contacts.
    static QHash<int, QString> roots;
    if (roots.contains(n))
        return roots.value(n);
    const QString root = path(QStringLiteral("reportroot%1/").arg(n));
    roots.insert(n, root);
    for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
        QDir().mkpath(root + QLatin1String(sub));
    QFile::copy(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/data/pref.ini"),
                root + QStringLiteral("data/pref.ini"));
    QFile::setPermissions(root + QStringLiteral("data/pref.ini"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::copy(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/data/template.txt"),
                root + QStringLiteral("data/template.txt"));
    const QDir layouts(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/reports"));
    for (const QString &name : layouts.entryList({QStringLiteral("*.fr3")}, QDir::Files))
        QFile::copy(layouts.filePath(name), root + QStringLiteral("reports/") + name);
    const QString database = root + QStringLiteral("data/crvp.sqlite");
    // The generated contacts are kept under a name that contains the number, report10000 for
    // example, and the lambda writes them when they have to be made. The upgrade below works on
    // the copy in the root, so the kept file stays as it was generated.
    QFile::copy(BenchData::cached(QStringLiteral("report%1").arg(n),
                                  [n](const QString &part) { BenchData::makeDatabase(part, n); }),
                database);
    QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Tdata data;
    data.setDatabaseFile(database);
    if (!data.ConnectToServer() || !data.DBUpgrade(0))
        throw std::runtime_error("upgrade failed");
    return root;
}

// Reads the highest resident memory of this process from Linux's status file. A line "VmHWM:
// 204800 kB" loses its label of six characters, the first word left is 204800, and dividing by
// 1024 gives 200. Without such a line the result is 0.
double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Takes the page count from the output of pdfinfo: "Pages:          42" gives 42. If the tool does
// not run or prints no such line the result is 0, and the counters built on it show 0 too.
int pdfPages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(-1);
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return 0;
}

// This program started again as `bench_report --verb ARGUMENTS…` runs the verb as `crvp` would
// and prints its peak memory, so that the figure is the report's alone and not the generator's.
constexpr const char *VerbArgument = "--verb";

// The child's side of report. Standard output carries only the peak line, which the parent
// searches for, while the verb's error text goes to standard error, from where the parent takes it
// for its message. The verb's status becomes the exit code.
int runVerbProcess(const QStringList &arguments)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    CommandLine commandLine({ReportVerbs::reportVerb()});
    const int status =
        commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, o, e, false);
    e.flush();
    QTextStream(stderr) << err;
    QTextStream(stdout) << "peak_MiB " << peakMiB() << '\n';
    return status;
}

// Prints one layout for the number of contacts in the benchmark's argument. Each run is a new
// process of this same program, so the time includes its start, and the peak is free of what
// earlier benchmarks used.
void report(benchmark::State &state, const QString &layout)
{
    const QString root = dataRoot(int(state.range(0)));
    const QString pdf = path(QStringLiteral("report.pdf"));
    const auto run = [&](double *peak) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(VerbArgument), QStringLiteral("report"), layout,
                 QStringLiteral("--pdf"), pdf, QStringLiteral("--data-root"), root});
        p.waitForFinished(-1);
        const QByteArray out = p.readAllStandardOutput();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError(p.readAllStandardError().constData());
            return false;
        }
        // The nine characters of "peak_MiB " are skipped and the rest is read as a number, 312.5
        // for example. The highest value over the runs is kept.
        const qsizetype at = out.lastIndexOf("peak_MiB ");
        *peak = std::max(*peak, at < 0 ? 0.0 : out.mid(at + 9).trimmed().toDouble());
        return true;
    };
    // The first start on a freshly upgraded file does the store's one-time work; it is not
    // timed, as LibreOffice's first start is not.
    static QSet<QString> warm;
    double peak = 0;
    // Remembered per root and not per layout: the one-time work belongs to the database, so
    // whichever report comes first does it for the others. Its peak goes into a variable of its
    // own and is not reported.
    if (!warm.contains(root)) {
        double first = 0;
        if (!run(&first))
            return;
        warm.insert(root);
    }
    for (auto _ : state)
        if (!run(&peak))
            return;
    const int pages = pdfPages(pdf);
    state.counters["pages"] = pages;
    // The PDF is the same size in each iteration, so pages times iterations is the total printed:
    // 250 pages in two iterations taking 10 seconds together give 50 per second.
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak;
    state.counters["pdf_KiB"] = double(QFileInfo(pdf).size()) / 1024.0;
}

// The arguments are numbers of contacts, which the benchmarks read with range(0). The million is
// added only when the variable is exactly 1, as it takes far longer.
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000);
    if (qEnvironmentVariableIntValue("CRVP_BENCH_REPORT_1M") == 1)
        b->Arg(1000000);
}

void BM_ReportAddressList(benchmark::State &state)
{
    report(state, QStringLiteral("Adressenliste"));
}
BENCHMARK(BM_ReportAddressList)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The limit: LibreOffice converting the address list's rows (name, street, town, country in the
// list's order) from CSV to PDF, its peak memory through time(1).
void BM_SofficeAddressList(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString csv = path(QStringLiteral("rows%1.csv").arg(n));
    // The rows stay in the work directory and are reused by later runs. The first columns are
    // joined as the list prints them, so a row reads "Müller, Jürgen", then the street, then
    // postcode and town in one field.
    if (!QFile::exists(csv)) {
        const QString database = dataRoot(n) + QStringLiteral("data/crvp.sqlite");
        QProcess q;
        q.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-csv"), database,
                 QStringLiteral("SELECT lastname || ', ' || firstname, street, postcode || ' ' "
                                "|| city, country FROM contacts ORDER BY lastname, firstname")});
        q.waitForFinished(-1);
        QFile out(csv);
        if (!out.open(QIODevice::WriteOnly) || out.write(q.readAllStandardOutput()) < 0) {
            state.SkipWithError("no CSV");
            return;
        }
    }
    const QString outDir = path(QStringLiteral("soffice"));
    QDir().mkpath(outDir);
    // A profile of its own keeps soffice from handing the job to an instance already running on
    // the user's profile, which would end at once and spoil both time and memory. The option
    // expects a file URL, not a path.
    const QString profile = QUrl::fromLocalFile(path(QStringLiteral("soffice-profile"))).toString();
    const auto convert = [&] {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/time"),
                {QStringLiteral("-f"), QStringLiteral("peak_KiB %M"), QStringLiteral("soffice"),
                 QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                 QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                 outDir, csv});
        p.waitForFinished(-1);
        const QByteArray err = p.readAllStandardError();
        // time writes its line to standard error after soffice has finished, hence the search from
        // the end. %M is in KiB, so 524288 gives 512; if the line is missing the result is -1,
        // which marks a failed start.
        const qsizetype at = err.lastIndexOf("peak_KiB ");
        return at < 0 ? -1.0 : err.mid(at + 9).trimmed().toDouble() / 1024.0;
    };
    // The first start makes the profile; it is not timed.
    static bool warm = false;
    // The flag is shared by the sizes, so only the first of them makes the extra, untimed
    // conversion.
    if (!warm && convert() < 0) {
        state.SkipWithError("soffice did not run");
        return;
    }
    warm = true;
    double peak = 0;
    for (auto _ : state)
        peak = std::max(peak, convert());
    // soffice names its result after the input, so rows10000.csv becomes rows10000.pdf in the
    // output directory.
    const int pages = pdfPages(outDir + QStringLiteral("/rows%1.pdf").arg(n));
    state.counters["pages"] = pages;
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_SofficeAddressList)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ReportLabels(benchmark::State &state)
{
    // Uses the same roots and the same way of measuring as the address list; only the layout
    // differs.
    report(state, QStringLiteral("Etiketten 70x36 v3l_3x24"));
}
BENCHMARK(BM_ReportLabels)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// pdftotext -layout reading the address list back, for comparison.
void BM_PdftotextReadsAddressList(benchmark::State &state)
{
    const QString pdf = path(QStringLiteral("list.pdf"));
    QString out, err;
    QTextStream o(&out), e(&err);
    CommandLine commandLine({ReportVerbs::reportVerb()});
    // The list is printed once in this process, before the loop, so the timed part is pdftotext
    // alone. The dash makes it write the text to standard output, where it is read and only its
    // size used.
    commandLine.run({QStringLiteral("crvp"), QStringLiteral("report"),
                     QStringLiteral("Adressenliste"), QStringLiteral("--pdf"), pdf,
                     QStringLiteral("--data-root"), dataRoot(10000)},
                    o, e, false);
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        p.waitForFinished(-1);
        benchmark::DoNotOptimize(p.readAllStandardOutput().size());
    }
    state.counters["pages"] = pdfPages(pdf);
}
BENCHMARK(BM_PdftotextReadsAddressList)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    Tdata::configureSqlite();
    // Qt chooses its platform while the application object is constructed, so this comes before
    // it. It lets the reports run without a display, and a value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked before the benchmark library sees the arguments, since it would reject those of the
    // verb. mid(2) drops the program name and --verb, leaving "report" and its options.
    if (argc > 1 && qstrcmp(argv[1], VerbArgument) == 0)
        return runVerbProcess(QCoreApplication::arguments().mid(2));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
