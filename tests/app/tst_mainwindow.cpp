/*
 * Checks a started main window through its public face: the marks in the contact grid, the menus
 * built from the command table and the hints on the tool buttons. Each case builds its own
 * TestWindow and touches window.main only after start() has returned true. Expected menus and
 * hints are computed from the static tables of Tmain, so a new table row is checked without a
 * change here. Dialogs run in test mode throughout, and their record is emptied before each case.
 */
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QMenu>
#include <QRegularExpression>
#include <QTableView>
#include <QToolButton>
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
        // Both contacts go in before start(). Muster is added first, yet the title below names
        // Adler GmbH: the current contact after the start does not follow the order of insertion.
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
        // Plain QModelIndex values, reused after the key press and the edit below. That holds only
        // while neither resets the grid's model or moves its rows.
        const QModelIndex first = grid->index(0, ContactsModel::Indicator);
        const QModelIndex second = grid->index(1, ContactsModel::Indicator);
        QCOMPARE(grid->data(first).toString(), QStringLiteral("▶"));
        QCOMPARE(grid->data(second).toString(), QString());
        // The key goes to the window, not to the grid, and moves the current contact by one, from
        // row 0 to row 1.
        QTest::keyClick(&main, Qt::Key_PageDown);
        QCOMPARE(grid->data(first).toString(), QString());
        QCOMPARE(grid->data(second).toString(), QStringLiteral("▶"));
        // Leaves row 1 with an unsaved change, so the pencil takes the place of the arrow there.
        main.contacts()->setValue(1, QStringLiteral("city"), QStringLiteral("Bonn"));
        QCOMPARE(grid->data(second).toString(), QStringLiteral("✎"));
        const int lastname = ContactsModel::columnOf(QStringLiteral("lastname"));
        QVERIFY(
            grid->headerData(lastname, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
        // Nothing of this is the list's own data.
        QCOMPARE(main.contacts()->data(main.contacts()->index(1, ContactsModel::Indicator)),
                 QVariant());
        // Drops the unsaved city, so the window is not torn down with a row still in edit.
        main.contacts()->revertPending();
        const QString shot = qEnvironmentVariable("CRVP_SCREENSHOT");
        if (!shot.isEmpty()) {
            main.resize(1100, 700);
            QTest::qWait(50);
            main.grab().save(shot);
        }
    }

    // The menus come from the command table: every row in its menu, in the table's order; a
    // command this version lacks is disabled and says why; one that needs a current contact
    // follows the list.
    void menusComeFromTheCommandTable()
    {
        TestWindow window;
        QVERIFY(window.start());
        Tmain &main = *window.main;
        QHash<QString, QStringList> expected;
        // Groups the rows by menu. operator[] creates the list at a menu's first row, and
        // appending keeps the table's order; the order of the menus in the hash does not matter. A
        // row without a name stands for a separator and becomes "-".
        for (const Tmain::Command &row : Tmain::commandTable())
            expected[QLatin1String(row.menu)]
                << (row.name ? QLatin1String(row.name) : QStringLiteral("-"));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            auto *menu = main.findChild<QMenu *>(it.key());
            QVERIFY2(menu, qPrintable(it.key()));
            QStringList shown;
            for (const QAction *a : menu->actions())
                shown << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
            QCOMPARE(shown, it.value());
        }
        for (const Tmain::Command &row : Tmain::commandTable()) {
            QAction *a = row.name ? main.action(QLatin1String(row.name)) : nullptr;
            // Separators have no action, and a command whose name is also that of a QMenu opens a
            // submenu, so the checks on key and handler skip both.
            if (!a || main.findChild<QMenu *>(QLatin1String(row.name)))
                continue;
            if (!row.key.isEmpty())
                QCOMPARE(a->shortcut(), row.key);
            if (!row.handler) {
                // A QAction without a tool tip derives one from its text, so a tip that is merely
                // present proves nothing; it is compared with the text too.
                QVERIFY2(!a->isEnabled(), row.name);
                QVERIFY2(!a->toolTip().isEmpty() && a->toolTip() != a->text(), row.name);
            }
        }
        // The fast-export commands need a current contact, so the submenu is closed too.
        QVERIFY(!main.action(QStringLiteral("menuItemFastExport"))->isEnabled());
        // The list is still empty here: the preferences need no contact, deleting does.
        QVERIFY(main.action(QStringLiteral("menuItemPReferences"))->isEnabled());
        QVERIFY(!main.action(QStringLiteral("menuItemDeleteDataset"))->isEnabled());
        QVERIFY(
            !main.findChild<QToolButton *>(QStringLiteral("toolButtonDeleteDataset"))->isEnabled());
        // Written past the running window, so showAll() is needed before the list has a current
        // contact and the two delete controls open.
        window.root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        main.contactList()->showAll();
        QVERIFY(main.action(QStringLiteral("menuItemDeleteDataset"))->isEnabled());
        QVERIFY(
            main.findChild<QToolButton *>(QStringLiteral("toolButtonDeleteDataset"))->isEnabled());
    }

    // A tool button's hint names the shortcut of the command it triggers, in every language.
    void toolHintsNameTheCommandsKeys_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &name : Localizer::languageNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void toolHintsNameTheCommandsKeys()
    {
        QFETCH(QString, language);
        TestWindow window;
        QVERIFY(window.start());
        Tmain &main = *window.main;
        // Switched after the start, so the hints of buttons that already exist must change.
        QVERIFY(Localizer::instance().activate(language));
        // Captures the key without its brackets: "(F5)" gives F5, "(Ctrl+N)" gives Ctrl+N. A key
        // with two modifiers does not match.
        const QRegularExpression named(QStringLiteral("\\((F\\d+|Ctrl\\+\\w)\\)"));
        for (const Tmain::ToolButtonRow &row : Tmain::toolButtonTable()) {
            if (!row.name)
                continue;
            auto *button = main.findChild<QToolButton *>(QLatin1String(row.name));
            QVERIFY2(button, row.name);
            const QKeySequence key = main.action(QLatin1String(row.command))->shortcut();
            const QRegularExpressionMatch m = named.match(button->toolTip());
            // Without a shortcut the hint must name none. With one, a key named in the hint must
            // be the right one, and a row with its own hint must name it: no match leaves
            // captured(1) empty and the comparison fails.
            if (key.isEmpty())
                QVERIFY2(!m.hasMatch(), qPrintable(button->toolTip()));
            else if (m.hasMatch() || row.hint)
                QCOMPARE(m.captured(1), key.toString());
        }
        // The localizer is one instance for the process, so German is put back for what runs next.
        Localizer::instance().activate(QStringLiteral("german"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
