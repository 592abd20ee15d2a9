#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include <cstdio>
#include <functional>

namespace {

// Runs body on the batch window as soon as the menu command has opened it modally.
void onBatchWindow(std::function<void(QDialog *)> body)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || qstrcmp(w->metaObject()->className(), "Tstack") != 0)
            return;
        timer->stop();
        timer->deleteLater();
        auto *dialog = static_cast<QDialog *>(w);
        body(dialog);
        // A step that failed leaves the window open; it must not hold the test.
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}

void click(QWidget *w, const char *name)
{
    w->findChild<QPushButton *>(QLatin1String(name))->click();
}

void checkIds(QListWidget *list, const QList<int> &ids)
{
    for (int i = 0; i < list->count(); ++i)
        if (ids.contains(list->item(i)->data(Qt::UserRole).toInt()))
            list->item(i)->setCheckState(Qt::Checked);
}

void checkGroup(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchRecursive);
    QVERIFY2(found.size() == 1, qPrintable(name));
    found.first()->setCheckState(0, Qt::Checked);
}

QString rows(const QString &database, const QString &select)
{
    return queryValue(database, QStringLiteral("SELECT group_concat(r, ' ') FROM (") + select +
                                    QStringLiteral(")"))
        .toString();
}

// The store as the tests compare it: contacts, links, change log and whether the file is whole.
QString storeState(const QString &database)
{
    return QStringList{
        queryValue(database, QStringLiteral("PRAGMA integrity_check")).toString(),
        queryValue(database, QStringLiteral("SELECT count(*)||'/'||sum(id) FROM contacts"))
            .toString(),
        queryValue(database, QStringLiteral("SELECT count(*) FROM contact2group")).toString(),
        queryValue(database, QStringLiteral("SELECT count(*) FROM protocol")).toString()}
        .join(QLatin1Char(' '));
}

// The child of the kill test: opens the program's window on the data root, deletes every
// contact through the batch window and stops for good half-way through, telling its parent.
int runKilledBatch(const QString &root)
{
    Dialogs::setTestMode(true);
    TestWindow window;
    if (!window.start(TestDataRoot::foldersAt(root)))
        return 2;
    onBatchWindow([](QDialog *w) {
        w->findChild<QRadioButton *>(QStringLiteral("RadioButton2"))->setChecked(true);
        click(w, "buttonStack1");
        w->findChild<QCheckBox *>(QStringLiteral("CheckBoxContacts"))->setChecked(true);
        click(w, "buttonStack3");
        auto *progress = w->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
        QObject::connect(progress, &QProgressBar::valueChanged, [progress](int value) {
            if (value < progress->maximum() / 2 || value >= progress->maximum())
                return;
            std::fputs("half\n", stdout);
            std::fflush(stdout);
            // Waits here, inside the operation, until the parent kills the process.
            std::getchar();
            std::_Exit(3);
        });
        click(w, "buttonStackStart");
    });
    window.main->action(QStringLiteral("menuItemBatchProcessing"))->trigger();
    return 4;
}

} // namespace

// The batch window as the user reaches it: from the main window's command, on the window's list.
class TestBatchWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }

    void operationsFromTheMenu_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QList<int>>("contacts");
        QTest::addColumn<QStringList>("groups"); // group names, or "from>to"
        QTest::addColumn<QString>("select");     // rows named r
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("count"); // contacts listed afterwards
        QTest::addColumn<QString>("message");
        // Hans (1) is in Kunden (1) and Lieferanten (2), Bernd (3) in Kunden, Max (5) in Presse.
        const QString links = QStringLiteral(
            "SELECT contact_id||'/'||group_id AS r FROM contact2group ORDER BY contact_id, "
            "group_id");
        QTest::newRow("assign") << "RadioButton1"
                                << "buttonStack2" << QList<int>{1, 7} << QStringList{"Presse"}
                                << links << "1/3 2/2 2/2 3/1 5/3 7/3" << 12
                                << "Die ausgewählten Kontakte wurden neu kategorisiert!";
        QTest::newRow("assign to none")
            << "RadioButton1"
            << "buttonStack2" << QList<int>{1, 3} << QStringList{} << links << "2/2 2/2 5/3" << 12
            << "Die ausgewählten Kontakte wurden neu kategorisiert!";
        QTest::newRow("delete") << "RadioButton2"
                                << "buttonStack3" << QList<int>{1, 5} << QStringList{} << links
                                << "2/2 2/2 3/1" << 10
                                << "Die ausgewählten Kontakte wurden gelöscht!";
        QTest::newRow("duplicates") << "RadioButton3"
                                    << "buttonStack4" << QList<int>{12} << QStringList{}
                                    << "SELECT id AS r FROM contacts WHERE lastname='Albers'"
                                    << "11" << 11 << "Die ausgewählten Dubletten wurden gelöscht!";
        QTest::newRow("move") << "RadioButton4"
                              << "buttonStack5" << QList<int>{} << QStringList{"Kunden>Presse"}
                              << links << "1/2 1/3 2/2 2/2 3/3 5/3" << 12
                              << "Die Kontakte wurden in die neue Kategorie übertragen!";
    }
    void operationsFromTheMenu()
    {
        QFETCH(QString, radio);
        QFETCH(QString, next);
        QFETCH(QList<int>, contacts);
        QFETCH(QStringList, groups);
        QFETCH(QString, select);
        QFETCH(QString, expected);
        QFETCH(int, count);
        QFETCH(QString, message);
        TestWindow window;
        window.root.loadFixture(QStringLiteral("filter_contacts.sql"));
        // Duplicates share name and street.
        for (int id : {11, 12})
            QCOMPARE(window.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                                            QStringLiteral("street"), QStringLiteral("'Weg 1'")),
                     id);
        QVERIFY(window.start());
        Tmain &main = *window.main;
        QCOMPARE(main.contactList()->count(), 12);
        bool ran = false;
        onBatchWindow([&](QDialog *w) {
            ran = true;
            // While the window is open the list is closed, the connection is not.
            QCOMPARE(main.recordCountText(), QStringLiteral("0"));
            QVERIFY(window.data->isConnected());
            w->findChild<QRadioButton *>(radio)->setChecked(true);
            click(w, "buttonStack1");
            for (QListWidget *list : w->findChildren<QListWidget *>())
                if (list->isVisible())
                    checkIds(list, contacts);
            for (const QString &g : groups) {
                const QStringList pair = g.split(QLatin1Char('>'));
                if (pair.size() == 2) {
                    checkGroup(w->findChild<QTreeWidget *>(QStringLiteral("categoryFrom")),
                               pair[0]);
                    checkGroup(w->findChild<QTreeWidget *>(QStringLiteral("categoryTo")), pair[1]);
                } else {
                    checkGroup(w->findChild<QTreeWidget *>(QStringLiteral("grouptree")), g);
                }
            }
            click(w, qPrintable(next));
            click(w, "buttonStackStart");
        });
        main.action(QStringLiteral("menuItemBatchProcessing"))->trigger();
        QVERIFY(ran);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(Dialogs::lastText(), message);
        for (const Dialogs::Shown &s : Dialogs::shown())
            QVERIFY2(s.kind != Dialogs::Kind::Error, qPrintable(s.text));
        QCOMPARE(rows(window.root.database(), select), expected);
        // The window's list is back, on the same connection.
        QVERIFY(window.data->isConnected());
        QVERIFY(main.contactList()->isOpen());
        QCOMPARE(main.contactList()->count(), count);
        QCOMPARE(main.recordCountText(), QString::number(count));
    }

    // A batch killed half-way (kill -9 of the process inside the operation) leaves the store as
    // it was before: the operation is one transaction.
    void killedBatchLeavesTheStoreAsBefore()
    {
        // Upgraded first, so that the state compared is the one the batch starts from.
        auto store = std::make_unique<TestStore>();
        const TestDataRoot &root = store->root;
        store->data.reset();
        root.execSql(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
            "INSERT INTO contacts (lastname,firstname,created,modified) "
            "SELECT 'Name'||i, 'Vor'||i, '2024-01-01 10:00:00', '2024-01-01 10:00:00' FROM n;"));
        root.execSql(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                    "(0,0,'Kunden');\n"
                                    "INSERT INTO contact2group SELECT id, 1 FROM contacts;"));
        const QString before = storeState(root.database());
        QVERIFY2(before.startsWith(QLatin1String("ok 4000/")), qPrintable(before));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CRVP_BATCH_CHILD_ROOT"), root.root());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("half\n") && clock.elapsed() < 60000 &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        QVERIFY2(out.contains("half\n"), child.readAllStandardError().constData());
        // Half of the contacts are deleted inside the open transaction now.
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(storeState(root.database()), before);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString childRoot = qEnvironmentVariable("CRVP_BATCH_CHILD_ROOT");
    if (!childRoot.isEmpty())
        return runKilledBatch(childRoot);
    TestBatchWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_batchwindow.moc"
