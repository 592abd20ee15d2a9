// `crvp carddav ...` run as the user runs it: phones added, listed and revoked, and the server
// serving until SIGTERM ends it.
#include "carddav/davHttp.h"
#include "carddavServerTestClient.h"
#include "testDataRoot.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {
// The outcome of one finished program run. A status of -1 means there is no exit code: it did not
// start, did not finish in time or crashed.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program to its end and collects its output, so it suits only commands that finish by
// themselves; "serve" gets its own QProcess in devicesAndServe(). After 60 seconds it gives up and
// returns a Run with empty texts, and the QProcess destructor kills what is left.
Run crvp(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral(CRVP_PROGRAM), arguments);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    // exitCode() is meaningful only after a normal exit, so a crash is turned into -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// The number is free once the probe has closed on return, and the server can then be told to use
// it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestCardDavServerVerbs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void devicesAndServe();
    void usage_data();
    void usage();
};

// Follows one device through its life in a single data root: added, refused as a duplicate,
// listed, used against a running server, revoked and gone. The steps build on each other, so their
// order matters.
void TestCardDavServerVerbs::devicesAndServe()
{
    TestDataRoot root;
    // Appended to each command, since the separate processes share nothing but this folder.
    const QStringList dataRoot{QStringLiteral("--data-root"), root.root()};
    const quint16 port = freePort();
    const QString portText = QString::number(port);

    // The address and port given here only shape the addresses printed for the phone. Nothing is
    // serving yet, and "serve" gets the same two values later.
    Run r =
        crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("device"), QStringLiteral("add"),
                         QStringLiteral("Annas iPhone"), QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"), portText} +
             dataRoot);
    QCOMPARE(r.status, 0);
    const QString password =
        QRegularExpression(QStringLiteral("Password: +(\\S+)")).match(r.out).captured(1);
    // If the pattern does not match, captured(1) is empty and the size check fails with the whole
    // output shown.
    QVERIFY2(password.size() >= 20, qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("https://127.0.0.1:") + portText + QLatin1Char('/')));
    // The space in the device name must be percent-encoded to stand in the user part of the
    // address.
    QVERIFY(r.out.contains(QStringLiteral("carddavs://Annas%20iPhone@127.0.0.1:") + portText));
    // Adding the first device has already created the certificate, so its fingerprint can be shown
    // before the server ever runs.
    QFile certificate(root.root() + QStringLiteral("data/carddav-certificate.pem"));
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    const QString fingerprint = DavCertificate::fingerprintOf(certificate.readAll());
    QVERIFY(r.out.contains(fingerprint));
    // Shown once: it is nowhere in the data folder.
    for (const QString &file : QDir(root.root() + QStringLiteral("data")).entryList(QDir::Files)) {
        QFile f(root.root() + QStringLiteral("data/") + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(file));
    }

    r = crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("device"), QStringLiteral("add"),
                         QStringLiteral("Annas iPhone")} +
             dataRoot);
    QCOMPARE(r.status, 1);
    QVERIFY(r.err.contains(QStringLiteral("exists already")));

    r = crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("devices")} + dataRoot);
    QCOMPARE(r.status, 0);
    // One line per device with tabs between the columns. The last one reads "never" as long as the
    // device has not connected.
    QVERIFY(r.out.startsWith(QStringLiteral("Annas iPhone\t")));
    QVERIFY(r.out.trimmed().endsWith(QStringLiteral("\tnever")));

    QProcess serve;
    serve.start(QStringLiteral(CRVP_PROGRAM),
                QStringList{QStringLiteral("carddav"), QStringLiteral("serve"),
                            QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"), portText} +
                    dataRoot);
    QString err;
    // readAllStandardError() empties the buffer, so the pieces are gathered in err. The wait also
    // ends when the process dies, which makes a failed start show its message at once instead of
    // after 30 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromLocal8Bit(serve.readAllStandardError());
            return err.contains(QStringLiteral("Serving")) || serve.state() == QProcess::NotRunning;
        },
        30000));
    // The server must use the certificate made when the device was added, or the fingerprint the
    // user was shown would not match.
    QVERIFY2(err.contains(fingerprint), qPrintable(err));
    DavClient client(port, fingerprint);
    client.setCredentials(QStringLiteral("Annas iPhone"), password);
    QCOMPARE(client.send("PROPFIND", QStringLiteral("/principal/"), {}, {{"Depth", "0"}}).status,
             207);

    // Revoked while it serves: refused at once.
    r = crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("device"),
                         QStringLiteral("remove"), QStringLiteral("Annas iPhone")} +
             dataRoot);
    QCOMPARE(r.status, 0);
    // The same client with the same password worked a moment ago. The removal was done by another
    // process, so the running server has to notice it without a restart.
    QCOMPARE(client.send("PROPFIND", QStringLiteral("/principal/")).status, 401);

    ::kill(pid_t(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(10000));
    // A process killed by the signal itself would count as a crash here. A normal exit with code 0
    // shows that SIGTERM was handled and the server shut down in order.
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
    QVERIFY(
        QString::fromLocal8Bit(serve.readAllStandardError()).contains(QStringLiteral("Stopped")));

    r = crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("device"),
                         QStringLiteral("remove"), QStringLiteral("Annas iPhone")} +
             dataRoot);
    // Removing a device that is no longer there is an error, and the empty list below confirms
    // that the first removal was lasting.
    QCOMPARE(r.status, 1);
    r = crvp(QStringList{QStringLiteral("carddav"), QStringLiteral("devices")} + dataRoot);
    QCOMPARE(r.out, QString());
}

// Each row is a faulty command line, without the leading "carddav", and a part of the message it
// must produce. 70000 is refused because a port ends at 65535.
void TestCardDavServerVerbs::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << QStringLiteral("carddav needs one of");
    QTest::newRow("unknown") << QStringList{QStringLiteral("frob")}
                             << QStringLiteral("carddav needs one of");
    QTest::newRow("add without name")
        << QStringList{QStringLiteral("device"), QStringLiteral("add")}
        << QStringLiteral("one device name");
    QTest::newRow("bad port") << QStringList{QStringLiteral("serve"), QStringLiteral("--port"),
                                             QStringLiteral("70000")}
                              << QStringLiteral("--port");
    QTest::newRow("bad address") << QStringList{QStringLiteral("serve"), QStringLiteral("--listen"),
                                                QStringLiteral("not-an-address")}
                                 << QStringLiteral("not an IP address");
    QTest::newRow("bad name") << QStringList{QStringLiteral("device"), QStringLiteral("add"),
                                             QStringLiteral("a:b")}
                              << QStringLiteral("Invalid device name");
}

void TestCardDavServerVerbs::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TestDataRoot root;
    const Run r = crvp(QStringList{QStringLiteral("carddav")} + arguments +
                       QStringList{QStringLiteral("--data-root"), root.root()});
    // Either error code will do, as the rows mix wrong usage with values refused later. The -1 of
    // a crash or timeout does not pass.
    QVERIFY2(r.status == 2 || r.status == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCardDavServerVerbs)
#include "tst_carddavserververbs.moc"
