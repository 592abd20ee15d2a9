/*
 * Runs the main window against a database server whose connection can be cut on demand. One
 * contact is upgraded in its file, moved to the server by the provider store and then read through
 * a relay, which the settings name as the server. Cutting and reopening the relay lets the same
 * save action fail and then succeed, with the status bar, the list of shown errors and the pending
 * edit as evidence.
 */
#include "providerStore.h"
#include "tcpRelay.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/application.h"
#include "base/dialogs.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QAction>
#include <QLineEdit>
#include <QtTest>

// The window on a server store that cannot be reached for a while: the status bar says so, the
// actions fail without a message box each, the edit in progress stays and is stored once the
// server is back.
class TestServerWindow : public QObject
{
    Q_OBJECT
    static QStringList errors()
    {
        QStringList out;
        for (const auto &s : Dialogs::shown())
            if (s.kind == Dialogs::Kind::Error)
                out << s.text;
        return out;
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }

    void unreachableServerIsToldInTheStatusBar()
    {
        REQUIRE_SERVER();
        TestWindow window;
        window.root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        {
            // The block makes sure this data module is gone before the store takes over the
            // database.
            Tdata upgrade;
            upgrade.setDatabaseFile(window.root.database());
            QVERIFY(upgrade.ConnectToServer());
            QVERIFY(upgrade.DBUpgrade(0));
        }
        ProviderStore store;
        // The variable is set only around place(). It is removed before the result is compared,
        // because a failed QCOMPARE returns at once and would leave it set.
        qputenv("CRVP_TEST_PROVIDER", "mariadb");
        const QString problem = store.place(window.root);
        qunsetenv("CRVP_TEST_PROVIDER");
        QCOMPARE(problem, QString());
        TcpRelay relay;
        window.root.setPref(QStringLiteral("database"), QStringLiteral("server"),
                            QStringLiteral("127.0.0.1"));
        window.root.setPref(QStringLiteral("database"), QStringLiteral("port"),
                            QString::number(relay.port()));
        QVERIFY(window.start());
        Tmain &main = *window.main;
        QCOMPARE(main.recordCountText(), QStringLiteral("1"));
        Dialogs::clearShown();

        auto *city = main.findChild<QLineEdit *>(QStringLiteral("DBEdit6"));
        QVERIFY(city);
        QVERIFY(main.contacts()->setValue(0, QStringLiteral("city"), QStringLiteral("Bonn")));
        // Refusing starts before the open connections are dropped, so that a quick reconnect
        // cannot slip through.
        relay.setRefusing(true);
        relay.dropAll();
        // The second round shows that a failed save neither uses up the edit nor brings a message
        // box when repeated.
        for (int action = 0; action < 2; ++action) {
            betweenActions();
            main.action(QStringLiteral("menuItemSaveDataset"))->trigger();
            QCOMPARE(errors(), QStringList());
            QVERIFY2(main.statusMessage().contains(QStringLiteral("nicht erreichbar")),
                     qPrintable(main.statusMessage()));
            QVERIFY(main.contacts()->hasPending());
            QCOMPARE(city->text(), QStringLiteral("Bonn"));
        }

        relay.setRefusing(false);
        betweenActions();
        main.action(QStringLiteral("menuItemSaveDataset"))->trigger();
        QCOMPARE(errors(), QStringList());
        QVERIFY(!main.contacts()->hasPending());
        QVERIFY(!main.statusMessage().contains(QStringLiteral("nicht erreichbar")));
        // Asked of the server itself, since the window's own field showed Bonn before it was
        // stored.
        QCOMPARE(store.server()->value(QStringLiteral("SELECT city FROM contacts")).toString(),
                 QStringLiteral("Bonn"));
        QVERIFY(window.close());
    }
};

int main(int argc, char *argv[])
{
    // The program's own application object, whose notify() is the central error handler.
    Application app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestServerWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serverwindow.moc"
