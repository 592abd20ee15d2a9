// A phone's first sync of the address book, 10,000 and 100,000 contacts: the address book's
// properties, a sync-collection with an empty token, then the cards in multiget batches of ten
// as DAVx5 sends them. Once against `crvp carddav serve`, once against Radicale serving the same
// cards from its own folder, both over TLS on 127.0.0.1 with the same certificate and run as
// processes of their own; the client is this process. Counters: the seconds of each, their ratio
// (ours / Radicale's) and each server's peak resident memory.
#include "benchData.h"
#include "carddavServerTestClient.h"
#include "store/dataModul.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <csignal>

namespace {
// The number of cards per request sets the number of round trips: 10,000 contacts take 1,000
// multigets and 100,000 take 10,000.
constexpr int Batch = 10;

// Port 0 lets the system choose. The probe is closed on return, which frees the port for the
// server about to start.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The peak resident memory of a process in MiB (VmHWM).
double peakOf(qint64 pid)
{
    // The process must still be running, since its /proc entry goes away with it; hence the calls
    // before stop(). "VmHWM: 51200 kB" gives 50, and 0 means the value could not be read.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const auto m = hwm.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : 0;
}

// The condition also counts as met when the process has exited, so a server that fails at start
// does not cost the full ten minutes. For that reason the state is checked once more at the end.
// The probe is a bare TCP connection without TLS.
bool waitForPort(QProcess &process, quint16 port)
{
    return QTest::qWaitFor(
               [&] {
                   if (process.state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket probe;
                   probe.connectToHost(QHostAddress::LocalHost, port);
                   return probe.waitForConnected(100);
               },
               600000) &&
           process.state() == QProcess::Running;
}

// cards counts the entries that came with card data, and bytes adds up the bodies of the multiget
// replies alone. data stays empty unless firstSync() was asked to keep the cards.
struct SyncResult {
    double seconds = 0;
    int cards = 0;
    qint64 bytes = 0;
    QMap<QString, QByteArray> data; // href → card, when kept
};

// The phone: the book's ctag and token, the hrefs by sync-collection, the cards by multiget.
SyncResult firstSync(DavClient &client, const QString &book, bool keep)
{
    SyncResult out;
    QElapsedTimer timer;
    timer.start();
    // The reply is not used; the request is sent because a phone sends it, so its cost belongs in
    // the time.
    client.send("PROPFIND", book,
                "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop>"
                "<cs:getctag/><d:sync-token/></d:prop></d:propfind>",
                {{"Depth", "0"}});
    // An empty sync-token asks for the complete list of members, which is what makes this a first
    // sync. Only ETags are requested here, and the cards follow in batches.
    const DavReply list = client.send(
        "REPORT", book,
        "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token/><d:sync-level>1</d:sync-level>"
        "<d:prop><d:getetag/></d:prop></d:sync-collection>",
        {{"Depth", "1"}});
    QStringList hrefs;
    // Entries without a getetag that was found are dropped, so they are not requested in the
    // multigets.
    for (const DavResponseEntry &e : parseMultistatus(list.body))
        if (e.found.contains(QStringLiteral("getetag")))
            hrefs << e.href;
    // mid() returns what is left at the end, so 25 hrefs go out as batches of 10, 10 and 5.
    for (qsizetype at = 0; at < hrefs.size(); at += Batch) {
        QByteArray body = "<card:addressbook-multiget xmlns:d=\"DAV:\" "
                          "xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/>"
                          "<card:address-data/></d:prop>";
        for (const QString &href : hrefs.mid(at, Batch))
            body += "<d:href>" + href.toUtf8() + "</d:href>";
        body += "</card:addressbook-multiget>";
        const DavReply r = client.send("REPORT", book, body, {{"Depth", "1"}});
        out.bytes += r.body.size();
        for (const DavResponseEntry &e : parseMultistatus(r.body)) {
            // An entry without card data is not counted. The missing card then shows up in the
            // caller's comparison with n.
            const QString card = e.found.value(QStringLiteral("address-data"));
            if (card.isEmpty())
                continue;
            ++out.cards;
            if (keep)
                out.data.insert(e.href, card.toUtf8());
        }
    }
    // The time includes building the requests and parsing the replies in this process, for either
    // server alike.
    out.seconds = timer.elapsed() / 1000.0;
    return out;
}

// SIGTERM gives the server 30 seconds to shut down in an orderly way before it is killed. Call
// this only for a running process: otherwise processId() is 0, which kill() takes to mean the
// caller's own process group.
void stop(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
}

void BM_FirstSync(benchmark::State &state)
{
    // crvp must be measured first, because the cards it hands out are what fills Radicale's
    // folder. Both servers then serve the same cards, with the same certificate, user and
    // password.
    const int n = int(state.range(0));
    // Upgraded beforehand, so that the server's peak is its serving, not the upgrade at its start.
    const QString database =
        BenchData::cached(QStringLiteral("carddav-upgraded-%1").arg(n), [n](const QString &part) {
            // Calls makeDatabase() directly because n comes from the benchmark's argument, whereas
            // baseDatabase() follows CRVP_BENCH_N. The cache appends that other count as well, so
            // n has to be part of the name, as in carddav-upgraded-10000-100000.sqlite.
            BenchData::makeDatabase(part, n);
            Tdata data;
            data.setDatabaseFile(part);
            if (!data.ConnectToServer() || !data.DBUpgrade(0))
                throw std::runtime_error("upgrade failed");
        });
    QTemporaryDir dir(BenchData::workDir().filePath(QStringLiteral("carddav-XXXXXX")));
    const QString root = dir.filePath(QStringLiteral("root"));
    // Relative to the benchmark's own location, so it depends on the layout of the build folder.
    const QString crvp =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/crvp");
    QDir().mkpath(root);
    if (QProcess::execute(crvp, {QStringLiteral("init"), QStringLiteral("--data-root"), root}) !=
        0) {
        state.SkipWithError("crvp init failed");
        return;
    }
    // init has set up the data folder, and the prepared database now takes the store's place. The
    // remove is needed because QFile::copy() does not overwrite.
    QFile::remove(root + QStringLiteral("/data/crvp.sqlite"));
    QFile::copy(database, root + QStringLiteral("/data/crvp.sqlite"));
    QProcess add;
    add.start(crvp, {QStringLiteral("carddav"), QStringLiteral("device"), QStringLiteral("add"),
                     QStringLiteral("phone"), QStringLiteral("--data-root"), root});
    add.waitForFinished(600000);
    // The password is taken from the command's output, so the pattern depends on its "Password:"
    // line. Without a match the string is empty.
    const QString password = QRegularExpression(QStringLiteral("Password: +(\\S+)"))
                                 .match(QString::fromUtf8(add.readAllStandardOutput()))
                                 .captured(1);
    QFile certFile(root + QStringLiteral("/data/carddav-certificate.pem"));
    certFile.open(QIODevice::ReadOnly);
    const QByteArray certificate = certFile.readAll();
    // The hash is taken over the DER form, not over the PEM text of the file, and written as
    // upper-case hex pairs with colons. One value serves both clients, as both servers present
    // this certificate.
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(QSslCertificate(certificate).toDer(), QCryptographicHash::Sha256)
            .toHex(':')
            .toUpper());

    for (auto _ : state) {
        // Ours.
        const quint16 port = freePort();
        QProcess serve;
        serve.start(crvp,
                    {QStringLiteral("carddav"), QStringLiteral("serve"), QStringLiteral("--listen"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--data-root"), root});
        if (!waitForPort(serve, port)) {
            state.SkipWithError("crvp carddav serve did not start");
            return;
        }
        DavClient ours(port, fingerprint);
        ours.setCredentials(QStringLiteral("phone"), password);
        // One hour in milliseconds, to leave room for slow replies with 100,000 cards.
        ours.setTimeout(3600 * 1000);
        // The last argument keeps the cards, which are written into Radicale's folder below.
        const SyncResult mine = firstSync(ours, QStringLiteral("/addressbooks/contacts/"), true);
        const double minePeak = peakOf(serve.processId());
        stop(serve);

        // Radicale with the same cards.
        const QString storage = dir.filePath(QStringLiteral("radicale"));
        // Radicale keeps its collections under collection-root/<user>/<book>, so this folder is
        // what its URL /phone/contacts/ serves.
        const QString collection = storage + QStringLiteral("/collection-root/phone/contacts");
        QDir().mkpath(collection);
        QFile props(collection + QStringLiteral("/.Radicale.props"));
        props.open(QIODevice::WriteOnly);
        props.write(R"({"D:displayname": "Kontakte", "tag": "VADDRESSBOOK"})");
        props.close();
        for (auto it = mine.data.cbegin(); it != mine.data.cend(); ++it) {
            // The last segment of the href becomes the file name, so one ending in /contacts/7.vcf
            // is stored as 7.vcf. The file is closed, and with that fully written, at the end of
            // each pass.
            QFile card(collection + QLatin1Char('/') + it.key().section(QLatin1Char('/'), -1));
            card.open(QIODevice::WriteOnly);
            card.write(it.value());
        }
        QFile users(dir.filePath(QStringLiteral("users")));
        users.open(QIODevice::WriteOnly);
        users.write("phone:" + password.toUtf8() + "\n");
        users.close();
        const quint16 radicalePort = freePort();
        QFile config(dir.filePath(QStringLiteral("radicale.conf")));
        config.open(QIODevice::WriteOnly);
        // The first arg() fills in the port, and the second replaces the four strings in a single
        // pass, so a percent sign in a path does no harm.
        config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\nssl = True\ncertificate = %2\n"
                                    "key = %3\n[auth]\ntype = htpasswd\nhtpasswd_filename = %4\n"
                                    "htpasswd_encryption = plain\n[storage]\n"
                                    "filesystem_folder = %5\n[logging]\nlevel = warning\n")
                         .arg(radicalePort)
                         .arg(root + QStringLiteral("/data/carddav-certificate.pem"),
                              root + QStringLiteral("/data/carddav-key.pem"), users.fileName(),
                              storage)
                         .toUtf8());
        config.close();
        QProcess radicale;
        radicale.start(QStringLiteral("radicale"), {QStringLiteral("--config"), config.fileName()});
        if (!waitForPort(radicale, radicalePort)) {
            state.SkipWithError("radicale did not start");
            return;
        }
        DavClient theirs(radicalePort, fingerprint);
        theirs.setCredentials(QStringLiteral("phone"), password);
        theirs.setTimeout(3600 * 1000);
        // The cards are not kept this time, as only their number is compared.
        const SyncResult other = firstSync(theirs, QStringLiteral("/phone/contacts/"), false);
        const double otherPeak = peakOf(radicale.processId());
        stop(radicale);

        state.counters["cards"] = mine.cards;
        state.counters["radicale_cards"] = other.cards;
        state.counters["crvp_s"] = mine.seconds;
        state.counters["radicale_s"] = other.seconds;
        state.counters["ratio"] = other.seconds > 0 ? mine.seconds / other.seconds : 0;
        state.counters["crvp_peak_MiB"] = minePeak;
        state.counters["radicale_peak_MiB"] = otherPeak;
        // A time means little if cards are missing, so both counts must equal n; otherwise the
        // result is marked as an error.
        if (mine.cards != n || other.cards != n)
            state.SkipWithError("a server did not hand out every card");
    }
}
// Each Arg() becomes n by way of state.range(0). Real time is used because much of the work
// happens in the server processes, whose CPU time is not counted here. The loop also spans server
// starts and file writing, so the sync times to compare are those in the counters.
BENCHMARK(BM_FirstSync)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run: applicationDirPath(), which locates crvp, needs the
    // application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
