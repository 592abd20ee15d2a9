/*
 * Drives the group windows the way a user does, with clicks, keys and menu actions, and checks
 * both what the trees show and what the database holds. The assignment dialog, the groups page of
 * the preferences and the main window are covered in turn. The first two run on a Store, while the
 * main window test starts the program's window through TestWindow. Controls are found by object
 * name, trees are compared as text, and message boxes are answered and read back through Dialogs.
 */
#include "groupStore.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "app/preferencesForm.h"
#include "base/dialogs.h"
#include "store/contactList.h"
#include "store/groupCommands.h"
#include "store/groupForm.h"
#include "store/groupTreeView.h"
#include "store/groupsPage.h"
#include "store/treeitemForm.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A control by its object name; a missing one ends the test run.
template <typename W> W *child(const QObject *parent, const char *name)
{
    // findChild() searches all levels below the parent, so nested controls need no path.
    W *w = parent->findChild<W *>(QLatin1String(name));
    if (!w)
        qFatal("control %s not found", name);
    return w;
}

// A tree widget written like describe(): "*" after checked items, "+" after expanded ones.
QString describeItems(const QTreeWidgetItem *parent, const QTreeWidget *tree)
{
    QStringList parts;
    // A null parent stands for the tree itself, whose top-level items are read through other
    // functions than the children of an item.
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *item = parent ? parent->child(i) : tree->topLevelItem(i);
        QString s = item->text(0);
        if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Checked)
            s += QLatin1Char('*');
        if (item->childCount() > 0) {
            // The expanded state is written only for items with children, so a leaf never shows
            // "+". An open P with a checked A gives "P+[A*]".
            s += item->isExpanded() ? QStringLiteral("+[") : QStringLiteral("[");
            s += describeItems(item, tree) + QLatin1Char(']');
        }
        parts << s;
    }
    return parts.join(QLatin1Char(','));
}

QString describeView(const QTreeWidget *tree)
{
    return describeItems(nullptr, tree);
}

// Looks at all levels, including collapsed ones, for an exact match in the first column. With
// several items of the same name the first one is returned, with none null.
QTreeWidgetItem *item(const QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found =
        tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A failed check records the failure and leaves this helper, but the calling test continues with
// its next line.
void select(QTreeWidget *tree, const QString &name)
{
    QTreeWidgetItem *it = item(tree, name);
    QVERIFY(it);
    tree->setCurrentItem(it);
    QVERIFY(it->isSelected());
}

} // namespace

class TestGroupWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so that no window code is exercised before the test mode is
    // on.
    void initTestCase() { Dialogs::setTestMode(true); }
    // Runs before each test, so texts shown in an earlier test cannot satisfy a later check.
    void init() { Dialogs::clearShown(); }

    // Closing the window by other means discards the changed check marks; only the button writes
    // them. The same dialog is loaded twice to show that the second load starts from the stored
    // links and not from the discarded marks.
    void assignmentDialogStoresOnlyThroughClose()
    {
        Store s;
        const int p = s.group(QStringLiteral("P"));
        const int a = s.group(QStringLiteral("A"), p);
        const int b = s.group(QStringLiteral("B"), p);
        s.link(5, a);
        s.link(6, b);

        Tgroup dialog;
        dialog.load(&s.data, 5);
        dialog.show();
        QTreeWidget *tree = dialog.grouptree();
        // Straight after loading, the tree is expanded and only the contact's own group is
        // checked; B belongs to contact 6.
        QCOMPARE(describeView(tree), QStringLiteral("P+[A*,B]"));
        QCOMPARE(GroupTreeView::groupId(item(tree, QStringLiteral("B"))), b);
        QVERIFY(!item(tree, QStringLiteral("P"))->icon(0).isNull());

        QTest::mouseClick(child<QAbstractButton>(&dialog, "buttonCollapse"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("P[A*,B]"));
        QTest::mouseClick(child<QAbstractButton>(&dialog, "buttonExpand"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("P+[A*,B]"));

        // Checking the parent leaves its children as they are.
        item(tree, QStringLiteral("P"))->setCheckState(0, Qt::Checked);
        // Setting P changed neither child, so A has to be unchecked by hand.
        item(tree, QStringLiteral("A"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(describeView(tree), QStringLiteral("P*+[A,B]"));
        dialog.close();
        QCOMPARE(s.links(),
                 (QStringList{QStringLiteral("5:%1").arg(a), QStringLiteral("6:%1").arg(b)}));

        // A fresh tree each time; "Schließen" stores the checked groups in tree order.
        dialog.load(&s.data, 5);
        dialog.show();
        QCOMPARE(describeView(tree), QStringLiteral("P+[A*,B]"));
        item(tree, QStringLiteral("B"))->setCheckState(0, Qt::Checked);
        item(tree, QStringLiteral("P"))->setCheckState(0, Qt::Checked);
        QTest::mouseClick(child<QAbstractButton>(&dialog, "buttonClose"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // The link of contact 6 keeps its place. The old row of contact 5 is removed and its
        // groups are written anew behind it in tree order: P, A, B.
        QCOMPARE(s.links(),
                 (QStringList{QStringLiteral("6:%1").arg(b), QStringLiteral("5:%1").arg(p),
                              QStringLiteral("5:%1").arg(a), QStringLiteral("5:%1").arg(b)}));
    }

    // The first load succeeds, so the dialog holds a valid tree and contact before the second one
    // fails. The failure must leave the tree empty and also keep the button from saving that
    // emptiness as "no groups".
    void assignmentDialogWithoutLoadedTreeStoresNothing()
    {
        Store s;
        const int g = s.group(QStringLiteral("G"));
        s.link(5, g);
        Tgroup dialog;
        dialog.load(&s.data, 5);
        s.run(QStringLiteral("ALTER TABLE groups RENAME TO groups_old"));
        QVERIFY_THROWS_EXCEPTION(DbError, dialog.load(&s.data, 5));
        QCOMPARE(dialog.grouptree()->topLevelItemCount(), 0);
        // An empty tree must not wipe the contact's links.
        QTest::mouseClick(child<QAbstractButton>(&dialog, "buttonClose"), Qt::LeftButton);
        QCOMPARE(s.links(), QStringList{QStringLiteral("5:%1").arg(g)});
    }

    // One long session on the page, in which each step builds on the rows and the tree left by the
    // one before. Steps without reload leave the view behind the database, so ids are then read by
    // SQL.
    void groupsPageAdministersTheTree()
    {
        Store s;
        Tpreferences prefs;
        prefs.setData(&s.data);
        const int last = prefs.pages()->count() - 1;
        QCOMPARE(prefs.pages()->tabText(last), QStringLiteral("Gruppen"));
        prefs.pages()->setCurrentIndex(last);
        GroupsPage *page = prefs.groupsPage();
        QTreeWidget *tree = page->admintree();
        QCOMPARE(child<QToolButton>(page, "speedButtonAddNodeUnder")->toolTip(),
                 QStringLiteral("Knoten unterhalb eines markierten Knotens einfügen"));
        // Inserted after setData() and after the tab was chosen, so its appearance shows that the
        // tree is read when the window opens.
        s.group(QStringLiteral("Vorher"));
        prefs.show();
        QCOMPARE(describeView(tree), QStringLiteral("Vorher"));

        // The page keeps one entry dialog for adding and renaming; its mode tells the uses apart,
        // and its fields must be blank again after each use.
        Ttreeitem *treeitem = page->treeitem();
        QCOMPARE(treeitem->windowTitle(), QStringLiteral("Eintrag anlegen/bearbeiten"));

        // A top-level group, the tree reloaded.
        QTest::mouseClick(child<QToolButton>(page, "speedButtonAddNode"), Qt::LeftButton);
        QVERIFY(treeitem->isVisible());
        QCOMPARE(treeitem->mode(), Ttreeitem::NewTopLevel);
        QTest::keyClicks(child<QLineEdit>(treeitem, "Edit1"), QStringLiteral("Kunden"));
        // The check box decides whether saving also refills the tree behind the dialog.
        child<QCheckBox>(treeitem, "checkBoxReload")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(treeitem, "buttonSave"), Qt::LeftButton);
        QVERIFY(!treeitem->isVisible());
        QCOMPARE(child<QLineEdit>(treeitem, "Edit1")->text(), QString());
        QVERIFY(!child<QCheckBox>(treeitem, "checkBoxReload")->isChecked());
        QCOMPARE(describeView(tree), QStringLiteral("Kunden,Vorher"));
        const int kunden = GroupTreeView::groupId(item(tree, QStringLiteral("Kunden")));

        // Without a selected node the three node buttons only ask for one.
        for (QToolButton *button : {child<QToolButton>(page, "speedButtonAddNodeUnder"),
                                    child<QToolButton>(page, "speedButtonEditNode"),
                                    child<QToolButton>(page, "speedButtonDeleteNode")}) {
            // Cleared for each button, so that the text found afterwards comes from this click and
            // not from the previous button.
            Dialogs::clearShown();
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(Dialogs::lastText(),
                     QStringLiteral("Bitte wählen Sie zuerst einen Knoten aus!"));
            QVERIFY(!treeitem->isVisible());
        }

        // Below the selected node, at its depth + 1; without reload the tree stays as it was.
        select(tree, QStringLiteral("Kunden"));
        QTest::mouseClick(child<QToolButton>(page, "speedButtonAddNodeUnder"), Qt::LeftButton);
        QCOMPARE(treeitem->mode(), Ttreeitem::NewChild);
        QTest::keyClicks(child<QLineEdit>(treeitem, "Edit1"), QStringLiteral("Lieferanten"));
        QTest::mouseClick(child<QPushButton>(treeitem, "buttonSave"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("Kunden,Vorher"));
        // The view was not refilled and does not contain the new group, so its id comes from the
        // database.
        const int lieferanten =
            s.scalar(QStringLiteral("SELECT id FROM groups WHERE name='Lieferanten'")).toInt();
        // Parent and level are joined into one text to check both at once; with kunden = 2 it
        // reads "2/1".
        QCOMPARE(s.scalar(QStringLiteral("SELECT parent||'/'||treelevel FROM groups WHERE id=%1")
                              .arg(lieferanten))
                     .toString(),
                 QStringLiteral("%1/1").arg(kunden));

        // Cancelling stores nothing and leaves the dialog blank.
        QTest::mouseClick(child<QToolButton>(page, "speedButtonAddNode"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(treeitem, "Edit1"), QStringLiteral("Verworfen"));
        // Set on purpose, so that the blank check box afterwards proves a reset and is not just
        // its initial state.
        child<QCheckBox>(treeitem, "checkBoxReload")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(treeitem, "buttonCancel"), Qt::LeftButton);
        QVERIFY(!treeitem->isVisible());
        QCOMPARE(child<QLineEdit>(treeitem, "Edit1")->text(), QString());
        QVERIFY(!child<QCheckBox>(treeitem, "checkBoxReload")->isChecked());
        // Vorher, Kunden and Lieferanten; the cancelled name was not stored.
        QCOMPARE(s.scalar(QStringLiteral("SELECT count(*) FROM groups")).toInt(), 3);

        // A third level, placed by the depth of the node in the view.
        page->refill();
        GroupTreeView::expandAll(tree);
        select(tree, QStringLiteral("Lieferanten"));
        QTest::mouseClick(child<QToolButton>(page, "speedButtonAddNodeUnder"), Qt::LeftButton);
        child<QLineEdit>(treeitem, "Edit1")->setText(QStringLiteral("Büro"));
        child<QCheckBox>(treeitem, "checkBoxReload")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(treeitem, "buttonSave"), Qt::LeftButton);
        // The refilled tree comes back collapsed, as the missing "+" shows. Lieferanten sits at
        // depth 1, so the new group gets level 2.
        QCOMPARE(describeView(tree), QStringLiteral("Kunden[Lieferanten[Büro]],Vorher"));
        QCOMPARE(s.scalar(QStringLiteral("SELECT treelevel FROM groups WHERE name='Büro'")).toInt(),
                 2);

        // "-" and "+".
        QTest::mouseClick(child<QToolButton>(page, "buttonExpand"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("Kunden+[Lieferanten+[Büro]],Vorher"));
        QTest::mouseClick(child<QToolButton>(page, "buttonCollapse"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("Kunden[Lieferanten[Büro]],Vorher"));

        // A double click renames, starting from the current name.
        GroupTreeView::expandAll(tree);
        QTreeWidgetItem *node = item(tree, QStringLiteral("Lieferanten"));
        const QRect rect = tree->visualItemRect(node);
        // The rectangle is in viewport coordinates, so the events go to the viewport and not to
        // the tree. A single click comes first, as it does with a real mouse.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(treeitem->isVisible());
        QCOMPARE(treeitem->mode(), Ttreeitem::Rename);
        QCOMPARE(treeitem->dataID(), lieferanten);
        QCOMPARE(child<QLineEdit>(treeitem, "Edit1")->text(), QStringLiteral("Lieferanten"));
        // The quotes check that a typed name reaches the database and the tree unchanged.
        child<QLineEdit>(treeitem, "Edit1")->setText(QStringLiteral("Zulieferer 'A'"));
        child<QCheckBox>(treeitem, "checkBoxReload")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(treeitem, "buttonSave"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("Kunden[Zulieferer 'A'[Büro]],Vorher"));

        // Deleting asks first; "Nein" keeps everything.
        const int buero =
            s.scalar(QStringLiteral("SELECT id FROM groups WHERE name='Büro'")).toInt();
        const int vorher =
            s.scalar(QStringLiteral("SELECT id FROM groups WHERE name='Vorher'")).toInt();
        // Each of the four groups gets a link, so the final check can tell the removed links from
        // the one that must stay.
        for (int g : {kunden, lieferanten, buero, vorher})
            s.link(1, g);
        select(tree, QStringLiteral("Kunden"));
        // The answer has to be set before the click, because the question is asked while the click
        // is being handled.
        Dialogs::setNextAnswer(QMessageBox::No);
        QTest::mouseClick(child<QToolButton>(page, "speedButtonDeleteNode"), Qt::LeftButton);
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Soll der markierte Knoten wirklich gelöscht werden?\nAlle "
                                "Unterknoten und Zuordnungen werden ebenfalls gelöscht!"));
        QCOMPARE(s.scalar(QStringLiteral("SELECT count(*) FROM groups")).toInt(), 4);

        select(tree, QStringLiteral("Kunden"));
        Dialogs::setNextAnswer(QMessageBox::Yes);
        QTest::mouseClick(child<QToolButton>(page, "speedButtonDeleteNode"), Qt::LeftButton);
        QCOMPARE(describeView(tree), QStringLiteral("Vorher"));
        // Deleting Kunden took the two levels below it and three links along; only the link of
        // Vorher is left.
        QCOMPARE(s.links(), QStringList{QStringLiteral("1:%1").arg(vorher)});
        prefs.close();
    }

    // Follows one contact through the real main window: the hint on the button, the assignment
    // dialog opened by menu and by button, and the preferences. The group names contain "&" and
    // "<" to show where text must be escaped and where it must stay plain.
    void mainWindowOpensTheDialogsAndShowsTheHint()
    {
        TestWindow window;
        TestDataRoot &root = window.root;
        // The preference and the contact must exist before start(), which opens the window on
        // them.
        root.setPref(QStringLiteral("program"), QStringLiteral("edit"), QStringLiteral("1"));
        const int contact = root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        QVERIFY(window.start());
        Tmain &main = *window.main;
        Tdata &data = *window.data;
        QCOMPARE(main.contactList()->currentRecord(), contact);
        Dialogs::clearShown(); // the upgrade's notices

        data.insertGroupTree(0, 0, QStringLiteral("Kunden & Co"));
        // The parent is given as the fixed id 1, so the group above has to be the first one ever
        // inserted.
        data.insertGroupTree(1, 1, QStringLiteral("<i>Presse</i>"));
        QToolButton *button = main.groupButton();
        QEvent enter(QEvent::Enter);
        // The hint is built when the mouse enters the button, so a hand-made Enter event takes the
        // place of moving the pointer.
        QApplication::sendEvent(button, &enter);
        QCOMPARE(button->toolTip(),
                 QStringLiteral("Datensatz eingruppieren (F5)<br><b>Nicht gruppiert</b>"));

        // A pending edit of the contact is stored before its groups are.
        QLineEdit *lastname = child<QLineEdit>(&main, "DBEditLastname");
        lastname->setFocus();
        // With the old name selected, typing replaces it instead of adding to it. The text is not
        // confirmed in any way, which leaves the edit pending until the action is triggered.
        lastname->selectAll();
        QTest::keyClicks(lastname, QStringLiteral("Neu"));
        main.action(QStringLiteral("menuItemGroupRecord"))->trigger();
        QCOMPARE(queryValue(root.database(), QStringLiteral("SELECT lastname FROM contacts")),
                 QVariant(QStringLiteral("Neu")));
        Tgroup *dialog = main.groupCommands()->groupDialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->contactId(), contact);
        // Tree items show names as plain text, so the tags appear literally.
        QCOMPARE(describeView(dialog->grouptree()), QStringLiteral("Kunden & Co+[<i>Presse</i>]"));
        for (QTreeWidgetItem *it : {item(dialog->grouptree(), QStringLiteral("Kunden & Co")),
                                    item(dialog->grouptree(), QStringLiteral("<i>Presse</i>"))})
            it->setCheckState(0, Qt::Checked);
        QTest::mouseClick(child<QAbstractButton>(dialog, "buttonClose"), Qt::LeftButton);

        // The same event is sent again to rebuild the hint after the groups have changed.
        QApplication::sendEvent(button, &enter);
        // The names are escaped and the line break between them becomes a <br>, while the
        // surrounding bold tags remain markup. Without escaping, the second name would be shown in
        // italics and its tags would be lost.
        QCOMPARE(button->toolTip(),
                 QStringLiteral("Datensatz eingruppieren (F5)<br><b> Kunden &amp; Co<br>- "
                                "&lt;i&gt;Presse&lt;/i&gt;</b>"));

        // The toolbar button does the same as the menu item; without a contact nothing opens.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        // Both check marks come from the rows stored by the button before, because the dialog
        // reads the tree afresh when it opens.
        QCOMPARE(describeView(dialog->grouptree()),
                 QStringLiteral("Kunden & Co*+[<i>Presse</i>*]"));
        dialog->close();
        // Row -1 means no current contact, so the action has nothing to assign groups to.
        main.contactList()->setCurrentRow(-1);
        main.action(QStringLiteral("menuItemGroupRecord"))->trigger();
        QVERIFY(!dialog->isVisible());

        main.action(QStringLiteral("menuItemPReferences"))->trigger();
        Tpreferences *prefs = main.preferencesDialog();
        QVERIFY(prefs->isVisible());
        prefs->pages()->setCurrentWidget(prefs->groupsPage());
        // The administration tree shows the same groups collapsed and without check marks, since
        // it belongs to no contact.
        QCOMPARE(describeView(prefs->groupsPage()->admintree()),
                 QStringLiteral("Kunden & Co[<i>Presse</i>]"));
        prefs->close();
        // Nothing was shown since the list was cleared at the start, not even when the action was
        // triggered without a contact.
        QVERIFY(Dialogs::shown().isEmpty());
    }
};

QTEST_MAIN(TestGroupWindows)
#include "tst_groupwindows.moc"
