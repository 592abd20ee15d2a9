// The server and the program: off unless the user turned it on, started with the program when
// [carddavserver] enabled is set, serving the program's own store.
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "carddav/carddavServer.h"
#include "carddavServerTestClient.h"
#include "store/dataModul.h"
#include "testWindow.h"

#include <QTcpServer>
#include <QtTest>

// Runs the program's main window on a test data root and looks at the CardDAV server it owns. Each
// test builds a TestWindow, writes any preferences through w.root and only then calls start(),
// since the server's state is checked straight after it and no test starts the server by hand. The
// cases are an untouched configuration, an enabled server that answers a real client, and a port
// another socket already holds.
class TestCardDavServerStart : public QObject
{
    Q_OBJECT

    static quint16 freePort()
    {
        // Port 0 lets the system pick an unused port. The probe closes when it goes out of scope,
        // which leaves the number for the server to bind.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }

    void offUnlessTurnedOn()
    {
        TestWindow w;
        QVERIFY(w.start());
        QVERIFY(!w.main->carddavServer()->isListening());
        QVERIFY(w.close());
    }

    void startsWithTheProgram()
    {
        TestWindow w;
        const quint16 port = freePort();
        w.root.setPref(QStringLiteral("carddavserver"), QStringLiteral("enabled"),
                       QStringLiteral("1"));
        w.root.setPref(QStringLiteral("carddavserver"), QStringLiteral("port"),
                       QString::number(port));
        w.root.setPref(QStringLiteral("carddavserver"), QStringLiteral("listen"),
                       QStringLiteral("127.0.0.1"));
        w.root.addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        // The device is added in the data folder the program will use, before it starts. Its
        // password comes back from add() and is needed below to log in.
        DavDevices devices(w.root.folders().data);
        QString error;
        const QString password = devices.add(QStringLiteral("Pixel"), &error);
        QVERIFY(w.start());
        CardDavServer *server = w.main->carddavServer();
        QVERIFY(server->isListening());
        QCOMPARE(server->port(), port);

        DavClient client(port, server->fingerprint());
        client.setCredentials(QStringLiteral("Pixel"), password);
        const DavReply r =
            client.send("PROPFIND", CardDavPaths::Book,
                        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
                        {{"Depth", "1"}});
        QCOMPARE(r.status, 207);
        const QList<DavResponseEntry> entries = parseMultistatus(r.body);
        // Depth 1 lists the book itself first and then its one card, so entries[1] is Anna.
        QCOMPARE(entries.size(), 2);
        QVERIFY(client.send("GET", entries[1].href).body.contains("FN:Anna Müller"));
        QVERIFY(w.close());
    }

    void portTakenIsSaid()
    {
        TestWindow w;
        QTcpServer taken;
        // Held until the test ends, so the program cannot bind the port. start() must still
        // succeed: a taken port stops the server, not the program.
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        w.root.setPref(QStringLiteral("carddavserver"), QStringLiteral("enabled"),
                       QStringLiteral("1"));
        w.root.setPref(QStringLiteral("carddavserver"), QStringLiteral("port"),
                       QString::number(taken.serverPort()));
        QVERIFY(w.start());
        QVERIFY(!w.main->carddavServer()->isListening());
        QVERIFY2(w.main->statusMessage().contains(QString::number(taken.serverPort())),
                 qPrintable(w.main->statusMessage()));
        QVERIFY(w.close());
    }
};

QTEST_MAIN(TestCardDavServerStart)
#include "tst_carddavserverstart.moc"
