// Print reports: the shipped address list over 10,000 contacts to PDF through `crvp report`, with
// pages per second and the peak memory of the report's own process, beside pdftotext reading the
// result back; and a label sheet of the same contacts.
#include "benchData.h"

#include "cli/commandLine.h"
#include "documents/reportVerbs.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>

namespace {
constexpr int Contacts = 10000;

QString path(const QString &name)
{
    return BenchData::workDir().filePath(name);
}

// A data root with 10,000 upgraded contacts, the shipped layouts and a receiver text.
QString dataRoot()
{
    static QString root;
    if (!root.isEmpty())
        return root;
    root = path(QStringLiteral("reportroot/"));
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
    BenchData::makeDatabase(database, Contacts);
    Tdata data;
    data.setDatabaseFile(database);
    if (!data.ConnectToServer() || !data.DBUpgrade(0))
        throw std::runtime_error("upgrade failed");
    return root;
}

double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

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

void report(benchmark::State &state, const QString &layout)
{
    const QString root = dataRoot();
    const QString pdf = path(QStringLiteral("report.pdf"));
    double peak = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(VerbArgument), QStringLiteral("report"), layout,
                 QStringLiteral("--pdf"), pdf, QStringLiteral("--data-root"), root});
        p.waitForFinished(-1);
        const QByteArray out = p.readAllStandardOutput();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError(p.readAllStandardError().constData());
            return;
        }
        const qsizetype at = out.lastIndexOf("peak_MiB ");
        peak = std::max(peak, at < 0 ? 0.0 : out.mid(at + 9).trimmed().toDouble());
    }
    const int pages = pdfPages(pdf);
    state.counters["pages"] = pages;
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak;
    state.counters["pdf_KiB"] = double(QFileInfo(pdf).size()) / 1024.0;
}

void BM_ReportAddressList10000(benchmark::State &state)
{
    report(state, QStringLiteral("Adressenliste"));
}
BENCHMARK(BM_ReportAddressList10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ReportLabels10000(benchmark::State &state)
{
    report(state, QStringLiteral("Etiketten 70x36 v3l_3x24"));
}
BENCHMARK(BM_ReportLabels10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// pdftotext -layout reading the address list back, for comparison.
void BM_PdftotextReadsAddressList(benchmark::State &state)
{
    const QString pdf = path(QStringLiteral("list.pdf"));
    QString out, err;
    QTextStream o(&out), e(&err);
    CommandLine commandLine({ReportVerbs::reportVerb()});
    commandLine.run({QStringLiteral("crvp"), QStringLiteral("report"),
                     QStringLiteral("Adressenliste"), QStringLiteral("--pdf"), pdf,
                     QStringLiteral("--data-root"), dataRoot()},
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], VerbArgument) == 0)
        return runVerbProcess(QCoreApplication::arguments().mid(2));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
