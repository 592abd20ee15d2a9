#include "testWindow.h"

#include "base/dialogs.h"
#include "app/mainForm.h"
#include "base/settings.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QTableView>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }

    void startUpgradesAndShowsList()
    {
        TestWindow window;
        TestDataRoot &root = window.root;
        root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        root.addContact(QStringLiteral("Adler"), QStringLiteral("Hans"),
                        QStringLiteral("organisation"), QStringLiteral("'Adler GmbH'"));
        QVERIFY(window.start());
        Tmain &main = *window.main;
        Tdata &data = *window.data;
        QCOMPARE(data.DBVersion(), 1);
        QCOMPARE(main.recordCountText(), QStringLiteral("2"));
        QCOMPARE(main.windowTitle(), QStringLiteral("Corvina pro - Adler GmbH"));
        // The grid marks the current row, a row being edited and the sorted column.
        const QAbstractItemModel *grid = main.grid()->model();
        const QModelIndex first = grid->index(0, ContactsModel::Indicator);
        const QModelIndex second = grid->index(1, ContactsModel::Indicator);
        QCOMPARE(grid->data(first).toString(), QStringLiteral("▶"));
        QCOMPARE(grid->data(second).toString(), QString());
        QTest::keyClick(&main, Qt::Key_PageDown);
        QCOMPARE(grid->data(first).toString(), QString());
        QCOMPARE(grid->data(second).toString(), QStringLiteral("▶"));
        main.contacts()->setValue(1, QStringLiteral("city"), QStringLiteral("Bonn"));
        QCOMPARE(grid->data(second).toString(), QStringLiteral("✎"));
        const int lastname = ContactsModel::columnOf(QStringLiteral("lastname"));
        QVERIFY(
            grid->headerData(lastname, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
        // Nothing of this is the list's own data.
        QCOMPARE(main.contacts()->data(main.contacts()->index(1, ContactsModel::Indicator)),
                 QVariant());
        main.contacts()->revertPending();
        const QString shot = qEnvironmentVariable("CRVP_SCREENSHOT");
        if (!shot.isEmpty()) {
            main.resize(1100, 700);
            QTest::qWait(50);
            main.grab().save(shot);
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
