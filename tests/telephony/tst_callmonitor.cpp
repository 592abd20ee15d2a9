#include "testDataRoot.h"

#include "base/clock.h"
#include "base/settings.h"
#include "store/dataModul.h"
#include "telephony/callMonitorClient.h"
#include "telephony/callService.h"
#include "telephony/callerId.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <tuple>

namespace {
QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A router's call-monitor port on 127.0.0.1 that the test writes lines to.
class ScriptedRouter
{
public:
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_server.serverPort(); }
    // Waits for the client and keeps its socket.
    bool accept()
    {
        // The client connects from this thread's event loop, which must keep running.
        if (!QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, 10000))
            return false;
        m_client = m_server.nextPendingConnection();
        return m_client != nullptr;
    }
    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }
    void close()
    {
        if (m_client)
            m_client->abort();
        m_server.close();
    }
    QTcpServer &server() { return m_server; }

private:
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
};
} // namespace

class TestCallMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        Clock::setNowFunction([] { return QDateTime(QDate(2026, 12, 15), QTime(6, 30, 5)); });
    }
    void cleanup() { Clock::setNowFunction(nullptr); }

    // Stored numbers with blanks, slashes, dashes and brackets are found by their digits, through
    // the index; a number that merely contains the digits in order is not the caller. With the
    // own country code a national call finds a number stored with "+" and the other way round.
    void lookup()
    {
        TestStore store;
        Tdata &d = *store.data;
        const auto add = [&](const QString &last, const QString &first, const QString &phone,
                             const QString &mobil) {
            store.root.addContact(last, first, QStringLiteral("phone,mobil"),
                                  QStringLiteral("'%1','%2'").arg(phone, mobil));
        };
        add(QStringLiteral("Blank"), QStringLiteral("Anna"), QStringLiteral("030 1234"), {});
        add(QStringLiteral("Slash"), QStringLiteral("Bert"), QStringLiteral("040/56 78"), {});
        add(QStringLiteral("Dash"), QStringLiteral("Carl"), {}, QStringLiteral("0171-98-76"));
        add(QStringLiteral("Paren"), QStringLiteral("Dora"), QStringLiteral("(089) 11.22"), {});
        add(QStringLiteral("Plus"), QStringLiteral("Emil"), QStringLiteral("+49 221 333"), {});
        add(QStringLiteral("Longer"), QStringLiteral("Fritz"), QStringLiteral("0301 2345 6"), {});
        add(QStringLiteral("Wien"), QStringLiteral("Gustl"), {}, QStringLiteral("+43 1 234"));
        add(QStringLiteral("Later"), QStringLiteral("Hans"), QStringLiteral("0221 333"), {});
        store.root.execSql(
            QStringLiteral("INSERT INTO contacts (lastname,phone,created,modified) VALUES "
                           "('Solo','0555','2024-01-01 10:00:00','2024-01-01 10:00:00');"));
        QVERIFY(!d.hasPhoneIndex());
        QVERIFY2(d.ensurePhoneIndex(), qPrintable(d.lastError()));
        QVERIFY(d.hasPhoneIndex());
        QVERIFY(d.ensurePhoneIndex());
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("0301234"), QStringLiteral("Anna Blank")},
            {QStringLiteral("0405678"), QStringLiteral("Bert Slash")},
            {QStringLiteral("01719876"), QStringLiteral("Carl Dash")},
            {QStringLiteral("0891122"), QStringLiteral("Dora Paren")},
            {QStringLiteral("0049221333"), QStringLiteral("Emil Plus")},
            {QStringLiteral("0555"), QStringLiteral("Solo")},
            {QStringLiteral("0301"), QString()},
            {QStringLiteral("030123"), QString()},
            {QString(), QString()},
            {QStringLiteral("'; DROP TABLE contacts; --"), QString()}};
        for (const auto &[number, name] : cases)
            QCOMPARE(d.getCallingName(number), name);
        // number, own country code, caller; of two matches the lower id wins.
        const QList<std::tuple<QString, QString, QString>> forms = {
            {QStringLiteral("0221333"), {}, QStringLiteral("Hans Later")},
            {QStringLiteral("0221333"), QStringLiteral("49"), QStringLiteral("Emil Plus")},
            {QStringLiteral("0049221333"), QStringLiteral("49"), QStringLiteral("Emil Plus")},
            {QStringLiteral("0049301234"), QStringLiteral("+49"), QStringLiteral("Anna Blank")},
            {QStringLiteral("+49 30 1234"), QStringLiteral("0049"), QStringLiteral("Anna Blank")},
            {QStringLiteral("0049301234"), {}, QString()},
            {QStringLiteral("00431234"), QStringLiteral("49"), QStringLiteral("Gustl Wien")},
            {QStringLiteral("01234"), QStringLiteral("43"), QStringLiteral("Gustl Wien")},
            {QStringLiteral("0431234"), QStringLiteral("49"), QString()},
            {QStringLiteral("0221333"), QStringLiteral("x"), QStringLiteral("Hans Later")},
            {QStringLiteral("0049"), QStringLiteral("49"), QString()}};
        for (const auto &[number, cc, name] : forms)
            QVERIFY2(d.getCallingName(number, cc) == name,
                     qPrintable(number + QLatin1Char(' ') + cc));
        // The query plan reads both indexes, no table scan.
        QSqlQuery q(d.database());
        QVERIFY(q.exec(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM contacts WHERE %1 IN ('1','2')")
                .arg(SqlDialect::phoneDigits(SqlDialect::Provider::SQLite,
                                             QStringLiteral("phone")))));
        QString plan;
        while (q.next())
            plan += q.value(3).toString();
        QVERIFY2(plan.contains(QLatin1String("contacts_phone_digits")), qPrintable(plan));
    }

    // Notice text and log line; the outside-line digit; no match gives an empty name.
    void noticeAndLog()
    {
        TestDataRoot root;
        Settings settings(root.prefIni());
        const QString log = root.root() + QStringLiteral("data/isdnlog.txt");
        QStringList looked;
        CallerId id(
            settings,
            [&](const QString &n) {
                looked << n;
                return n == QLatin1String("030") ? QStringLiteral("Jörg Müller") : QString();
            },
            log);
        CallerId::Call c =
            id.handle(QStringLiteral("030"), QStringLiteral("4711"), QStringLiteral("n/a"));
        QCOMPARE(c.name, QStringLiteral("Jörg Müller"));
        QCOMPARE(c.notice, QStringLiteral("      15.12.2026 - 06:30:05<br>       Anruf von: "
                                          "Jörg Müller an 4711<br>"));
        QVERIFY(c.logged);
        c = id.handle(QStringLiteral("0999"), QStringLiteral("4711"), QStringLiteral("n/a"));
        QVERIFY(c.notice.contains(QLatin1String("Anruf von:  an 4711")));
        c = id.handle(QString(), QStringLiteral("4711"), QStringLiteral("n/a"));
        QCOMPARE(c.name, QStringLiteral("n/a"));
        QCOMPARE(looked.size(), 2);
        QCOMPARE(fileBytes(log), QByteArray("15.12.2026 - 06:30:05|J\xf6rg M\xfcller|4711\r\n"
                                            "15.12.2026 - 06:30:05||4711\r\n"
                                            "15.12.2026 - 06:30:05|n/a|4711\r\n"));
        // With "sign" on, the outside-line digit is taken off before the lookup.
        settings.setBoolean(Keys::IsdnSign, true);
        settings.setText(Keys::IsdnNumber, QStringLiteral("0"));
        QCOMPARE(id.lookupNumber(QStringLiteral("0030")), QStringLiteral("030"));
        settings.setText(Keys::IsdnNumber, QStringLiteral("9"));
        QCOMPARE(id.lookupNumber(QStringLiteral("0030")), QStringLiteral("0030"));
        // "message" and "log" off: no notice, no line.
        settings.setBoolean(Keys::IsdnMessage, false);
        settings.setBoolean(Keys::IsdnLog, false);
        c = id.handle(QStringLiteral("030"), QStringLiteral("1"), QStringLiteral("n/a"));
        QVERIFY(c.notice.isEmpty());
        QVERIFY(!c.logged);
        QCOMPARE(fileBytes(log).count('\n'), 3);
    }

    void lineParser_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("callee");
        QTest::newRow("ring") << QByteArray("15.12.26 06:30:05;RING;0;0301234;4711;SIP0;\r\n")
                              << true << "0301234"
                              << "4711";
        QTest::newRow("withheld") << QByteArray("15.12.26 06:30:05;RING;1;;4711;SIP0;") << true
                                  << ""
                                  << "4711";
        QTest::newRow("call") << QByteArray("15.12.26 06:30:05;CALL;2;10;4711;0301234;SIP0;")
                              << true << "4711"
                              << "0301234";
        QTest::newRow("connect") << QByteArray("15.12.26 06:30:05;CONNECT;2;10;0301234;") << true
                                 << "0301234"
                                 << "";
        QTest::newRow("disconnect")
            << QByteArray("15.12.26 06:30:05;DISCONNECT;2;61;") << true << ""
            << "";
        QTest::newRow("garbage") << QByteArray("\x01\xff garbage") << false << ""
                                 << "";
        QTest::newRow("unknown kind") << QByteArray("x;BUSY;1;2;3;") << false << ""
                                      << "";
        QTest::newRow("bad id") << QByteArray("x;RING;a;2;3;") << false << ""
                                << "";
        QTest::newRow("ring cut") << QByteArray("x;RING;1;2") << false << ""
                                  << "";
        QTest::newRow("markup as number")
            << QByteArray("x;RING;1;<b>0301234</b>;4711;") << false << ""
            << "";
    }
    void lineParser()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ok);
        QFETCH(QString, caller);
        QFETCH(QString, callee);
        QString error;
        const auto e = CallMonitorEvent::parse(line, &error);
        QCOMPARE(bool(e), ok);
        QCOMPARE(error.isEmpty(), ok);
        if (e) {
            QCOMPARE(e->caller, caller);
            QCOMPARE(e->callee, callee);
        }
    }

    // RING lines, a line split over two packets, garbage, the router restarting.
    void clientAgainstScriptedRouter()
    {
        ScriptedRouter router;
        QVERIFY(router.listen());
        const quint16 port = router.port();
        CallMonitorClient client;
        client.setBackoff(50, 400);
        client.setStableAfter(100);
        QList<QPair<QString, QString>> rings;
        QStringList rejected;
        connect(&client, &CallMonitorClient::ring, this,
                [&](const QString &a, const QString &b) { rings << qMakePair(a, b); });
        connect(&client, &CallMonitorClient::lineRejected, this,
                [&](const QString &why) { rejected << why; });
        client.start(QStringLiteral("127.0.0.1"), port);
        QVERIFY(router.accept());
        QTRY_VERIFY(client.isConnected());
        QCOMPARE(client.socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
        router.send("15.12.26 06:30:05;RING;0;0301234;4711;SIP0;\r\n");
        router.send("15.12.26 06:30:06;RI");
        QTest::qWait(50);
        router.send("NG;1;0405678;4712;SIP0;\r\n");
        router.send("this is no call\r\n" + QByteArray(5000, 'x') + "\r\n");
        router.send("15.12.26 06:30:07;RING;2;;4711;SIP0;\r\n");
        QTRY_COMPARE(rings.size(), 3);
        QCOMPARE(rings[0], qMakePair(QStringLiteral("0301234"), QStringLiteral("4711")));
        QCOMPARE(rings[1], qMakePair(QStringLiteral("0405678"), QStringLiteral("4712")));
        QCOMPARE(rings[2], qMakePair(QString(), QStringLiteral("4711")));
        QCOMPARE(rejected.size(), 2);
        // The router goes away: the client keeps trying with growing pauses, and comes back.
        router.close();
        QTRY_VERIFY(!client.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(client.nextBackoffMs() == 400, 10000);
        QVERIFY(router.listen(port));
        QVERIFY(router.accept());
        QTRY_VERIFY(client.isConnected());
        // Once the connection has stayed up, the pauses start again from the first.
        QTRY_COMPARE(client.nextBackoffMs(), 50);
        router.send("15.12.26 06:31:00;RING;3;0891122;4711;SIP0;\n");
        QTRY_COMPARE(rings.size(), 4);
    }

    // A router that goes quiet is asked with a second connection: while it accepts, the new
    // connection takes over without a break; once it accepts no more (gone without closing the
    // quiet connection, which stays open here), the connection counts as lost within the quiet
    // time, and the client comes back when the router does.
    void quietRouterIsNoticed()
    {
        QTcpServer router;
        QVERIFY(router.listen(QHostAddress::LocalHost));
        const quint16 port = router.serverPort();
        QList<QTcpSocket *> accepted; // never closed by the router
        connect(&router, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = router.nextPendingConnection())
                accepted << s;
        });
        CallMonitorClient client;
        client.setSilenceTimeout(150);
        client.setConnectTimeout(2000);
        client.setBackoff(20, 20);
        int ups = 0, downs = 0;
        QStringList rings;
        connect(&client, &CallMonitorClient::connected, this, [&] { ++ups; });
        connect(&client, &CallMonitorClient::disconnected, this, [&] { ++downs; });
        connect(&client, &CallMonitorClient::ring, this,
                [&](const QString &caller, const QString &) { rings << caller; });
        client.start(QStringLiteral("127.0.0.1"), port);
        QTRY_VERIFY(client.isConnected());
        // Quiet but there: handed over, never reported as lost.
        QTRY_VERIFY(client.handovers() >= 2);
        QVERIFY(client.isConnected());
        QCOMPARE(downs, 0);
        QCOMPARE(ups, 1);
        QTRY_COMPARE(accepted.size(), client.handovers() + 1);
        accepted.last()->write("15.12.26 06:30:05;RING;0;0301234;4711;SIP0;\r\n");
        QTRY_COMPARE(rings, QStringList({QStringLiteral("0301234")}));
        // Gone: no new connection is accepted, the last one stays open and says nothing.
        router.close();
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 5000);
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(downs, 1);
        QVERIFY(router.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY(client.isConnected());
        QCOMPARE(ups, 2);
        qDeleteAll(accepted);
    }

    // A connect that gets no answer (the router's queue is full, its SYN is dropped) is given up
    // after the connect time and tried again, instead of waiting for the system's two minutes.
    void hangingConnectIsGivenUp()
    {
        QTcpServer router;
        router.setListenBacklogSize(0);
        QVERIFY(router.listen(QHostAddress::LocalHost));
        router.pauseAccepting();
        // The one place in the queue is taken.
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, router.serverPort());
        QVERIFY(filler.waitForConnected(2000));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, router.serverPort());
        if (probe.waitForConnected(300))
            QSKIP("this system completes connects beyond the listen queue");
        probe.abort();
        CallMonitorClient client;
        client.setConnectTimeout(100);
        client.setBackoff(10, 40);
        client.start(QStringLiteral("127.0.0.1"), router.serverPort());
        // Tries given up one after the other: the pause has grown to its longest.
        QTRY_COMPARE_WITH_TIMEOUT(client.nextBackoffMs(), 40, 3000);
        QVERIFY(!client.isConnected());
    }

    // A router that accepts and closes at once: the pauses keep growing, as for a refused
    // connect, instead of starting again from the first after every accepted connection.
    void routerClosingAtOnceIsAskedLessOften()
    {
        QTcpServer router;
        QVERIFY(router.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&router, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = router.nextPendingConnection()) {
                ++accepted;
                s->abort();
                s->deleteLater();
            }
        });
        CallMonitorClient client;
        client.setBackoff(10, 80);
        client.setStableAfter(300);
        int connects = 0;
        connect(&client, &CallMonitorClient::connected, this, [&] { ++connects; });
        client.start(QStringLiteral("127.0.0.1"), router.serverPort());
        QTRY_VERIFY(accepted >= 4 && connects >= 4);
        QTRY_COMPARE(client.nextBackoffMs(), 80);
        // Now one try in 80 ms at the most.
        const int before = accepted;
        QTest::qWait(400);
        QVERIFY2(accepted - before <= 6, qPrintable(QString::number(accepted - before)));
    }

    // The program's service on the network monitor: 100 calls in a second, each looked up,
    // noticed and logged; the notices stack and none is lost.
    void hundredCallsThroughService()
    {
        TestStore store;
        store.root.addContact(QStringLiteral("Muster"), QStringLiteral("Max"),
                              QStringLiteral("phone"), QStringLiteral("'030 / 12 34'"));
        QVERIFY(store.data->ensurePhoneIndex());
        ScriptedRouter router;
        QVERIFY(router.listen());
        Settings settings(store.root.prefIni());
        settings.setBoolean(Keys::CallMonitorEnabled, true);
        settings.setText(Keys::CallMonitorHost, QStringLiteral("127.0.0.1"));
        settings.setInteger(Keys::CallMonitorPort, router.port());
        const QString log = store.root.root() + QStringLiteral("data/isdnlog.txt");
        CallService service(
            settings, [&](const QString &n) { return store.data->getCallingName(n); }, log);
        service.notices().setDisplayTime(30);
        QList<CallerId::Call> calls;
        connect(&service, &CallService::callHandled, this,
                [&](const CallerId::Call &c) { calls << c; });
        service.start();
        QVERIFY(!service.isdnListening() || qEnvironmentVariableIsSet("CRVP_CAPI_LIBRARY"));
        QVERIFY(service.networkMonitor());
        QVERIFY(router.accept());
        QTRY_VERIFY(service.networkMonitor()->isConnected());
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += QByteArray("15.12.26 06:30:05;RING;") + QByteArray::number(i) + ";" +
                     (i % 10 == 9 ? QByteArray() : QByteArray("0301234")) + ";4711;SIP0;\r\n";
        QElapsedTimer t;
        t.start();
        router.send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 100, 20000);
        QVERIFY2(t.elapsed() < 10000, "100 calls took more than 10 s");
        QCOMPARE(calls[0].name, QStringLiteral("Max Muster"));
        QCOMPARE(calls[9].name, QStringLiteral("unbekannt"));
        QVERIFY(!service.notices().visibleNotices().isEmpty());
        const QLabel *first = service.notices().visibleNotices().first();
        QCOMPARE(first->size(), QSize(300, 100));
        QVERIFY(first->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(first->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(first->text().contains(QLatin1String("Max Muster an 4711")));
        QTRY_COMPARE_WITH_TIMEOUT(service.notices().shownTexts().size(), 100, 20000);
        QTRY_VERIFY(service.notices().visibleNotices().isEmpty());
        QCOMPARE(fileBytes(log).count("|Max Muster|4711\r\n"), 90);
        QCOMPARE(fileBytes(log).count("|unbekannt|4711\r\n"), 10);
    }

    // A flood of calls from a number that 50,000 contacts share: the window goes on turning (no
    // turn of its event loop takes long), the latest three notices are on screen with a count of
    // the others, and every call is logged with the caller's name.
    void floodOfCalls()
    {
        TestStore store;
        store.root.execSql(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) "
            "INSERT INTO contacts (lastname,firstname,phone,created,modified) SELECT 'Flut'||i,"
            "'Fritz','030 / 12 34','2024-01-01 10:00:00','2024-01-01 10:00:00' FROM n;"));
        QVERIFY(store.data->ensurePhoneIndex());
        ScriptedRouter router;
        QVERIFY(router.listen());
        Settings settings(store.root.prefIni());
        settings.setBoolean(Keys::CallMonitorEnabled, true);
        settings.setText(Keys::CallMonitorHost, QStringLiteral("127.0.0.1"));
        settings.setInteger(Keys::CallMonitorPort, router.port());
        const QString log = store.root.root() + QStringLiteral("data/isdnlog.txt");
        int lookups = 0;
        CallService service(
            settings,
            [&](const QString &n) {
                ++lookups;
                return store.data->getCallingName(n, QStringLiteral("49"));
            },
            log);
        int calls = 0;
        connect(&service, &CallService::callHandled, this, [&] { ++calls; });
        service.start();
        QVERIFY(router.accept());
        QTRY_VERIFY(service.networkMonitor()->isConnected());
        constexpr int Calls = 10000;
        QByteArray burst;
        for (int i = 0; i < Calls; ++i)
            burst +=
                "15.12.26 06:30:05;RING;" + QByteArray::number(i % 100) + ";0301234;4711;SIP0;\r\n";
        // The longest time between two ticks of a 5 ms timer while the calls are handled.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, this,
                [&] { longest = std::max(longest, sinceTick.restart()); });
        QElapsedTimer all;
        all.start();
        sinceTick.start();
        ticker.start();
        router.send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(calls, Calls, 60000);
        ticker.stop();
        QVERIFY2(longest < 500, qPrintable(QStringLiteral("the window stood still for %1 ms "
                                                          "(all calls: %2 ms)")
                                               .arg(longest)
                                               .arg(all.elapsed())));
        QVERIFY2(lookups < Calls / 10, qPrintable(QString::number(lookups)));
        CallNoticeStack &notices = service.notices();
        const QList<QLabel *> shown = notices.visibleNotices();
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown.last()->text().contains(QLatin1String("Fritz Flut1 an 4711")));
        QCOMPARE(notices.notShown(), Calls - 3);
        QVERIFY(notices.summary() && notices.summary()->isVisible());
        QCOMPARE(notices.summary()->text(),
                 QStringLiteral("und %1 weitere Anrufe (siehe Anrufprotokoll)").arg(Calls - 3));
        QCOMPARE(service.queuedCalls(), 0);
        const QByteArray lines = fileBytes(log);
        QCOMPARE(lines.count("\r\n"), Calls);
        QCOMPARE(lines.count("|Fritz Flut1|4711\r\n"), Calls);
    }

    // Notices expire one by one; the count of the others goes with the last one.
    void noticesMakeRoomAndExpire()
    {
        CallNoticeStack stack;
        stack.setDisplayTime(60000);
        for (const char *t : {"a", "b", "c", "d", "e"})
            stack.show(QLatin1String(t));
        QList<QLabel *> shown = stack.visibleNotices();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[0]->text(), QStringLiteral("c"));
        QCOMPARE(shown[2]->text(), QStringLiteral("e"));
        QCOMPARE(stack.notShown(), 2);
        QVERIFY(stack.summary()->isVisible());
        QCOMPARE(stack.summary()->geometry().bottom(), shown[2]->geometry().top() - 1);
        QCOMPARE(stack.shownTexts().size(), 5);
        stack.setDisplayTime(40);
        stack.show(QStringLiteral("f"));
        QCOMPARE(stack.notShown(), 3);
        // The older ones stay for their own time; the last one goes after 40 ms, and with it
        // everything once the others have gone too.
        QTest::qWait(100);
        QCOMPARE(stack.visibleNotices().size(), 2);
        stack.setDisplayTime(10);
        stack.show(QStringLiteral("g"));
        stack.show(QStringLiteral("h"));
        stack.show(QStringLiteral("i"));
        QTRY_VERIFY(stack.visibleNotices().isEmpty());
        QCOMPARE(stack.notShown(), 0);
        QVERIFY(!stack.summary()->isVisible());
    }

    // A notice sits at the bottom right; the next one above it.
    void noticesStack()
    {
        CallNoticeStack stack;
        stack.show(QStringLiteral("a<br>b"));
        stack.show(QStringLiteral("<b>c</b>"));
        const QList<QLabel *> shown = stack.visibleNotices();
        QCOMPARE(shown.size(), 2);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(shown[0]->geometry().bottomRight(), area.bottomRight());
        QCOMPARE(shown[1]->geometry().bottom(), area.bottom() - 100);
        QCOMPARE(shown[0]->text(), QStringLiteral("a\nb"));
        QCOMPARE(shown[1]->textFormat(), Qt::PlainText);
    }
};

QTEST_MAIN(TestCallMonitor)
#include "tst_callmonitor.moc"
