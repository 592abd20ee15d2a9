#include "providerStore.h"
#include "tcpRelay.h"
#include "testDataRoot.h"

#include "base/settings.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// A desktop on the server store whose connection is lost: killed, timed out, cut by a restart,
// or not to be had for a while. The desktop's list and its edit in progress stay; the next action
// works on a new connection.
class TestReconnect : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestStore> store;
    std::unique_ptr<ProviderStore> placed;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Tdata> data;

    ServerDatabase *server() const { return placed->server(); }
    qint64 connectionId()
    {
        QSqlQuery q(data->database());
        return q.exec(QStringLiteral("SELECT CONNECTION_ID()")) && q.next()
                   ? q.value(0).toLongLong()
                   : -1;
    }
    static QString submitError(ContactsModel *m)
    {
        try {
            m->submitPending();
        } catch (const DbError &e) {
            return e.text().isEmpty() ? QStringLiteral("(an error without text)") : e.text();
        }
        return QString();
    }

private Q_SLOTS:
    void init()
    {
        REQUIRE_SERVER();
        store = std::make_unique<TestStore>();
        store->root.addContact(QStringLiteral("Beispiel"), QStringLiteral("Anna"),
                               QStringLiteral("phone,server_key"),
                               QStringLiteral("'0221 / 12 34-5','k-anna'"));
        store->data->DisconnectFromServer();
        placed = std::make_unique<ProviderStore>();
        qputenv("CRVP_TEST_PROVIDER", "mariadb");
        const QString problem = placed->place(store->root);
        qunsetenv("CRVP_TEST_PROVIDER");
        QCOMPARE(problem, QString());
        // The desktop reaches the server through the relay.
        relay = std::make_unique<TcpRelay>();
        QVERIFY(relay->port() > 0);
        store->root.setPref(QStringLiteral("database"), QStringLiteral("server"),
                            QStringLiteral("127.0.0.1"));
        store->root.setPref(QStringLiteral("database"), QStringLiteral("port"),
                            QString::number(relay->port()));
        settings = std::make_unique<Settings>(store->root.prefIni());
        data = std::make_unique<Tdata>();
        data->setStoreSettings(settings.get());
        QVERIFY2(data->ConnectToServer(), qPrintable(data->lastError()));
        data->contactsQuery()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                            QStringLiteral("ORDER BY id"));
        QCOMPARE(data->contactsQuery()->rowCount(), 1);
    }
    void cleanup()
    {
        data.reset();
        settings.reset();
        relay.reset();
        placed.reset();
        store.reset();
    }

    // The edit in progress survives the loss and is stored on the new connection, whose session
    // is set up as a new one is; caller identification finds the known caller again.
    void lostConnectionIsOpenedAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed") << QStringLiteral("kill");
        QTest::newRow("idle timeout") << QStringLiteral("timeout");
        QTest::newRow("server restart") << QStringLiteral("restart");
    }
    void lostConnectionIsOpenedAgain()
    {
        QFETCH(QString, how);
        QSignalSpy told(data.get(), &Tdata::serverReachability);
        const auto lose = [&] {
            const qint64 id = connectionId();
            QVERIFY(id > 0);
            if (how == QLatin1String("kill")) {
                server()->exec(QStringLiteral("KILL %1").arg(id));
            } else if (how == QLatin1String("timeout")) {
                QSqlQuery(data->database()).exec(QStringLiteral("SET SESSION wait_timeout=1"));
                // The server's own clock ends the session.
                QTRY_COMPARE_WITH_TIMEOUT(
                    server()
                        ->value(
                            QStringLiteral("SELECT count(*) FROM information_schema.PROCESSLIST "
                                           "WHERE id = %1")
                                .arg(id))
                        .toInt(),
                    0, 10000);
            } else {
                relay->dropAll();
            }
            betweenActions();
        };
        ContactsModel *m = data->contactsQuery();
        QVERIFY(m->setValue(0, QStringLiteral("city"), QStringLiteral("Bonn")));
        const qint64 before = connectionId();
        lose();
        QCOMPARE(m->value(0, QStringLiteral("city")).toString(), QStringLiteral("Bonn"));
        QCOMPARE(submitError(m), QString());
        QVERIFY(connectionId() != before);
        QCOMPARE(server()->value(QStringLiteral("SELECT city FROM contacts")).toString(),
                 QStringLiteral("Bonn"));
        QCOMPARE(server()
                     ->value(QStringLiteral("SELECT operation FROM protocol ORDER BY order_id "
                                            "DESC LIMIT 1"))
                     .toString(),
                 QStringLiteral("u"));
        // The session set up again: backslashes are literal, texts join with "||".
        QSqlQuery q(data->database());
        QVERIFY(q.exec(QStringLiteral("SELECT @@sql_mode, 'a\\b' || 'c'")) && q.next());
        QVERIFY2(q.value(0).toString().contains(QLatin1String("NO_BACKSLASH_ESCAPES")),
                 qPrintable(q.value(0).toString()));
        QCOMPARE(q.value(1).toString(), QStringLiteral("a\\bc"));
        q = QSqlQuery();

        lose();
        QCOMPARE(data->getCallingName(QStringLiteral("022112345"), QStringLiteral("49")),
                 QStringLiteral("Anna Beispiel"));
        QCOMPARE(told.count(), 0);
    }

    // While the server cannot be reached every action is told so once, the edit stays pending,
    // and the first action after the server is back stores it.
    void unreachableServerIsToldAndRetried()
    {
        QSignalSpy told(data.get(), &Tdata::serverReachability);
        ContactsModel *m = data->contactsQuery();
        QVERIFY(m->setValue(0, QStringLiteral("city"), QStringLiteral("Köln")));
        relay->setRefusing(true);
        relay->dropAll();
        betweenActions();
        const QString refused = submitError(m);
        QCOMPARE(refused, data->serverProblem());
        QVERIFY(m->hasPending());
        QCOMPARE(m->value(0, QStringLiteral("city")).toString(), QStringLiteral("Köln"));
        QCOMPARE(told.count(), 1);
        QVERIFY2(told.at(0).at(0).toString().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(told.at(0).at(0).toString()));
        QCOMPARE(data->serverProblem(), told.at(0).at(0).toString());
        // The same action does not ask again.
        QVERIFY(!submitError(m).isEmpty());
        QCOMPARE(told.count(), 1);
        betweenActions();
        QVERIFY(!data->isConnected());
        QCOMPARE(told.count(), 2);

        relay->setRefusing(false);
        betweenActions();
        QCOMPARE(submitError(m), QString());
        QVERIFY(!m->hasPending());
        QCOMPARE(told.count(), 3);
        QCOMPARE(told.at(2).at(0).toString(), QString());
        QCOMPARE(data->serverProblem(), QString());
        QCOMPARE(server()->value(QStringLiteral("SELECT city FROM contacts")).toString(),
                 QStringLiteral("Köln"));
    }
};

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"
