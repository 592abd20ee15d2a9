/*
 * Starts the main window on a temporary data root with two contacts and checks the upgraded
 * database, the record count and the caption.
 */
#include "testDataRoot.h"

#include "shell/dialogs.h"
#include "shell/mainForm.h"
#include "shell/settings.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }

    void startUpgradesAndShowsList()
    {
        TestDataRoot root;
        root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        root.addContact(QStringLiteral("Adler"), QStringLiteral("Hans"), QStringLiteral("organisation"),
                        QStringLiteral("'Adler GmbH'"));
        Tmain main(root.folders());
        Tdata data;
        main.setData(&data);
        main.show();
        // Runs the event loop until the start work is done; the checks below depend on its result.
        QTRY_VERIFY(!main.firstrun);
        QCOMPARE(data.DBVersion(), 1);
        QCOMPARE(main.recordCountText(), QStringLiteral("2"));
        QCOMPARE(main.windowTitle(), QStringLiteral("Corvina pro - Adler GmbH"));
        // With this variable set to a file name, the run also saves a picture of the window.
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
