/*
 * Drives the filter menus, the search bar and the two filter dialogs of the main window as a user
 * would, then checks the rows, the record count, the stored filter and the hint that result.
 * init() builds a new window over five contacts and two groups for each test and each data row;
 * the test then calls start() and acts through trigger(), clicks or key presses. Message boxes and
 * text prompts run in test mode, so an answer has to be set before the action that asks for it.
 * Many expected statements come from ContactFilter itself, so those checks cover the way from
 * command to list rather than the wording of the SQL.
 */
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/filterCommands.h"
#include "store/groupFilterForm.h"
#include "store/setTmpFilterForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Looks a control up by object name and type. A wrong name ends the whole run through qFatal,
// because callers use the pointer at once and QVERIFY cannot be used in a function that returns a
// value.
template <typename W> W *child(QObject *parent, const char *name)
{
    W *w = parent->findChild<W *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}
} // namespace

// The filter commands and the search bar driven through the main window.
class TestFilterWindow : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestWindow> window;
    // Row ids handed out by addContact(), set anew by init(). Tests need them to build expected
    // SQL or to read a row straight from the database.
    int adler = 0, anna = 0, becker = 0, mueller = 0, ober = 0;

    // Has to run after init() has added the contacts and before a test touches window->main.
    void start()
    {
        // Written before the window starts, so the value is already there when the window comes
        // up.
        window->root.setPref(QStringLiteral("program"), QStringLiteral("edit"),
                             QStringLiteral("1"));
        QVERIFY(window->start());
        // Drops whatever was shown while starting; otherwise tests that expect no message, or look
        // at the last one, would see it.
        Dialogs::clearShown();
    }
    QStringList shownNames()
    {
        // Collected in row order, so comparisons with this list check the sorting as well as the
        // hits.
        QStringList out;
        for (int r = 0; r < window->main->contacts()->rowCount(); ++r)
            out << window->main->contacts()->value(r, QStringLiteral("lastname")).toString();
        return out;
    }
    void trigger(const QString &name)
    {
        // The check leaves this function before a missing action could be dereferenced. Callers
        // look at the result right after the call, so the command has to be finished when
        // trigger() returns.
        QAction *a = window->main->action(name);
        QVERIFY2(a, qPrintable(name));
        a->trigger();
    }
    QString searchStatement(const QString &text)
    {
        // Uses the field that is selected at the time of the call, so call it while the combo box
        // still stands where it stood for the search.
        return ContactFilter::searchStatement(SqlDialect::Provider::SQLite, text,
                                              window->main->searchField()->currentIndex(),
                                              window->data->hasSearchIndex());
    }
    // The filter as a user last chose it, seen from outside.
    void compareStatus(const QString &filter, bool image, const QString &hint)
    {
        // The three values are compared one by one because they can differ: after a search the
        // image is on while the stored filter is still the one of the last command.
        QCOMPARE(window->main->contactList()->activeFilter(), filter);
        QCOMPARE(window->main->filterImageActive(), image);
        QCOMPARE(window->main->filterHint(), hint);
    }

private Q_SLOTS:
    // Set once, before the first window exists, so that no message box waits for a person.
    void initTestCase() { Dialogs::setTestMode(true); }
    void init()
    {
        Dialogs::clearShown();
        window = std::make_unique<TestWindow>();
        // The extra value is an SQL literal, hence the inner quotes. Hans and Anna share a last
        // name but for its case, and both postcodes begin with 8.
        adler = window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Hans"),
                                        QStringLiteral("postcode"), QStringLiteral("'80331'"));
        anna = window->root.addContact(QStringLiteral("adler"), QStringLiteral("Anna"),
                                       QStringLiteral("postcode"), QStringLiteral("'8010'"));
        // The postcode holds an 8 but does not begin with it, so a filter for the range 8 must
        // leave Becker out.
        becker = window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"),
                                         QStringLiteral("postcode"), QStringLiteral("'08150'"));
        // "Main" stands here in the work city and in the next contact in the title; a search in
        // the work city alone finds only Müller.
        mueller = window->root.addContact(QStringLiteral("Müller"), QStringLiteral("Max"),
                                          QStringLiteral("work_city"),
                                          QStringLiteral("'Frankfurt am Main'"));
        ober = window->root.addContact(QStringLiteral("Obermüller"), QStringLiteral("Otto"),
                                       QStringLiteral("title"), QStringLiteral("'Main'"));
        // Adler is in both groups and Becker only in the first: "any group" gives both, "all
        // groups" gives Adler, and the other three count as not grouped. The link rows rely on the
        // two new groups getting the ids 1 and 2.
        window->root.execSql(
            QStringLiteral(
                "INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Kunden');\n"
                "INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Lieferanten');\n"
                "INSERT INTO contact2group VALUES (%1,1);\n"
                "INSERT INTO contact2group VALUES (%1,2);\n"
                "INSERT INTO contact2group VALUES (%2,1);\n")
                .arg(adler)
                .arg(becker));
    }
    // Destroys the window here, since the assignment in init() would build the next one before it
    // released the old one.
    void cleanup() { window.reset(); }

    void searchBar()
    {
        start();
        QLineEdit *edit = window->main->searchEdit();
        // Empty text: a message and nothing else.
        window->main->searchButton()->click();
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte geben Sie einen Suchbegriff an!"));
        // The full list must still be the active query, so the empty text did not start a search.
        QCOMPARE(window->main->contactList()->activeQuery(),
                 QStringLiteral("SELECT * FROM contacts"));
        Dialogs::clearShown();

        // "@" looks in the work city, not in the title.
        edit->setText(QStringLiteral("@Main"));
        window->main->searchButton()->click();
        QCOMPARE(shownNames(), QStringList{QStringLiteral("Müller")});
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QVERIFY(window->main->filterImageActive());
        // The search keeps the last filter for exports.
        QCOMPARE(window->main->contactList()->activeFilter(), QString());

        // "$" with "Name" selected: starts with, not contains.
        window->main->searchField()->setCurrentIndex(0);
        edit->setText(QStringLiteral("$Mü"));
        // Both Return and the keypad Enter must start the search without the line edit sending
        // returnPressed, so the count stays 0 for each of them.
        QSignalSpy returns(edit, &QLineEdit::returnPressed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(shownNames(), QStringList{QStringLiteral("Müller")});
        QCOMPARE(returns.count(), 0);
        // Without "$" the text may stand anywhere in the name and case does not matter, so "mü"
        // also finds Obermüller.
        edit->setText(QStringLiteral("mü"));
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(shownNames(),
                 (QStringList{QStringLiteral("Müller"), QStringLiteral("Obermüller")}));
        QCOMPARE(returns.count(), 0);
        QVERIFY(Dialogs::shown().isEmpty());

        // Live search: "#" alone does nothing, one more letter searches.
        window->main->searchField()->setCurrentIndex(6);
        // Still the query of the "mü" search; typing "#" alone must not replace it.
        const QString before = window->main->contactList()->activeQuery();
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("#"));
        // Lets the event loop run, so that a search started by mistake would show up. Without the
        // wait the comparison could pass too early.
        QTest::qWait(20);
        QCOMPARE(window->main->contactList()->activeQuery(), before);
        QTest::keyClicks(edit, QStringLiteral("a"));
        // The live search does not run within the key press, so the check is repeated until the
        // query arrives or the time is up.
        QTRY_COMPARE(window->main->contactList()->activeQuery(),
                     searchStatement(QStringLiteral("#a")));
        QCOMPARE(shownNames(), (QStringList{QStringLiteral("adler"), QStringLiteral("Adler"),
                                            QStringLiteral("Müller")}));
        // The text is now "#adl": Müller drops out and the count goes from 3 to 2.
        QTest::keyClicks(edit, QStringLiteral("dl"));
        QTRY_COMPARE(window->main->recordCountText(), QStringLiteral("2"));
        // A text without "#" waits for Enter.
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("@Becker"));
        QTest::qWait(20);
        // The 2 is left over from "#adl"; a search for the new text would have replaced it.
        QCOMPARE(window->main->recordCountText(), QStringLiteral("2"));
        QVERIFY(Dialogs::shown().isEmpty());

        // Keys typed faster than the list loads give one search for the newest text.
        edit->clear();
        // Created after the field was cleared, so it counts only list loads caused by the keys
        // that follow.
        QSignalSpy loads(window->main->contacts(), &QAbstractItemModel::modelReset);
        QTest::keyClicks(edit, QStringLiteral("#Beck"));
        QTRY_COMPARE(window->main->contactList()->activeQuery(),
                     searchStatement(QStringLiteral("#Beck")));
        // The newest query is already active here; the wait gives surplus loads time to be
        // counted. Five keys must end in one reset.
        QTest::qWait(20);
        QCOMPARE(loads.count(), 1);
    }

    void emptyResultQuestion()
    {
        start();
        trigger(QStringLiteral("menuItemFilterAB"));
        // The number counts letter pairs from zero: 0 is A - B, 6 is M - N and 8 is Q - R.
        const QString ab = ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0).activeFilter;
        compareStatus(ab, true, QStringLiteral("Alphabetisch A - B"));

        // "No" keeps the empty list; the search leaves the filter of the last command.
        window->main->searchEdit()->setText(QStringLiteral("nirgends"));
        Dialogs::setNextAnswer(QMessageBox::No);
        window->main->searchButton()->click();
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Es wurden keine Datensätze für eine Gruppierung gefunden! "
                                "Alle Datensätze anzeigen?"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("0"));
        QCOMPARE(window->main->contacts()->rowCount(), 0);
        compareStatus(ab, true, QStringLiteral("Alphabetisch A - B"));

        // "Yes": all contacts, and everything says so.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        // The search text is still in the field, so the same search runs again and only the answer
        // differs.
        window->main->searchButton()->click();
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));
        QCOMPARE(window->main->contactList()->activeQuery(),
                 QStringLiteral("SELECT * FROM contacts"));
        QCOMPARE(window->main->searchEdit()->text(), QString());
        compareStatus(QString(), false, QStringLiteral("Alle Datensätze"));

        // The same for a filter command that finds nothing.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        // No last name begins with Q or R. After "Yes" the stored filter is empty, not the one for
        // Q - R.
        trigger(QStringLiteral("popupItemFilterQR"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));
        compareStatus(QString(), false, QStringLiteral("Alle Datensätze"));
        Dialogs::setNextAnswer(QMessageBox::No);
        // After "No" a command keeps its own filter although the list is empty, unlike the search
        // above, which left the A - B filter in place.
        trigger(QStringLiteral("menuItemFilterQR"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("0"));
        compareStatus(ContactFilter::letterRange(SqlDialect::Provider::SQLite, 8).activeFilter,
                      true, QStringLiteral("Alphabetisch Q - R"));
    }

    void commands_data()
    {
        // Qt Test calls this before init(), when no window exists, so the rows may use only the
        // static functions of ContactFilter.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("hint");
        const QString A = QStringLiteral("Adler"), a = QStringLiteral("adler"),
                      B = QStringLiteral("Becker"), M = QStringLiteral("Müller"),
                      O = QStringLiteral("Obermüller");
        // Each command is listed once for the main menu and once for the popup menu, which makes
        // eight rows.
        for (const QString &prefix : {QStringLiteral("menuItem"), QStringLiteral("popupItem")}) {
            auto row = [&](const char *item, const QStringList &names,
                           const ContactFilter::Filter &f) {
                // The same text serves as row name and as action name, for example
                // "popupItemFilterMN".
                QTest::addRow("%s%s", qPrintable(prefix), item)
                    << prefix + QLatin1String(item) << names << f.activeFilter << f.hint;
            };
            // The list in German name order: the small "adler" next to "Adler".
            row("FilterAB", {a, A, B}, ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0));
            // Only the first letter counts: Obermüller contains an M but belongs to O.
            row("FilterMN", {M}, ContactFilter::letterRange(SqlDialect::Provider::SQLite, 6));
            row("NotGrouped", {a, M, O}, ContactFilter::notGrouped());
            row("AllDatasets", {a, A, B, M, O}, ContactFilter::allContacts());
        }
    }

    void commands()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, names);
        QFETCH(QString, filter);
        QFETCH(QString, hint);
        start();
        // A command from the other menu goes first, so the tested one has to replace what that
        // left behind. Y - Z matches none of the five contacts, and the checks below hold
        // whichever way the question about the empty list is answered.
        trigger(item.startsWith(QLatin1String("menu")) ? QStringLiteral("popupItemFilterYZ")
                                                       : QStringLiteral("menuItemFilterYZ"));
        trigger(item);
        QCOMPARE(shownNames(), names);
        QCOMPARE(window->main->recordCountText(), QString::number(names.size()));
        // The image is expected for every filter except the empty one of "AllDatasets".
        compareStatus(filter, !filter.isEmpty(), hint);
    }

    void menusHoldEveryCommand()
    {
        start();
        for (QMenu *menu : {window->main->filterMenu(), window->main->gridPopupMenu()}) {
            QStringList captions;
            const QList<QAction *> actions = menu->actions();
            for (QAction *a : actions) {
                // Submenus are opened one level deep; their entries count, but their own titles
                // and the separators do not.
                if (a->menu())
                    for (QAction *sub : a->menu()->actions())
                        captions << sub->text();
                else if (!a->isSeparator())
                    captions << a->text();
            }
            // Checked for each menu on its own, so a command added to only one of them fails here.
            // A new command needs both menus and a higher number.
            QCOMPARE(captions.size(), 19);
            QCOMPARE(captions.first(), QStringLiteral("Alle Datensätze anzeigen"));
            QVERIFY(captions.contains(QStringLiteral("Y - Z")));
            QVERIFY(captions.contains(QStringLiteral("Temporär")));
        }
    }

    void postcode()
    {
        start();
        // false stands for a cancelled prompt, after which list and filter must be as before.
        Dialogs::setNextText(QString(), false);
        trigger(QStringLiteral("menuItemZipcode"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));
        compareStatus(QString(), false, QStringLiteral("Alle Datensätze"));

        Dialogs::setNextText(QStringLiteral("8"));
        trigger(QStringLiteral("popupItemZipcode"));
        // 8010 and 80331 begin with 8, 08150 does not.
        QCOMPARE(shownNames(), (QStringList{QStringLiteral("adler"), QStringLiteral("Adler")}));
        compareStatus(QStringLiteral("WHERE postcode LIKE '8%'"), true,
                      QStringLiteral("Postleitzahlbereich 8%"));

        // A quote stays text: nothing found, nothing broken.
        Dialogs::setNextText(QStringLiteral("8' OR ''='"));
        // "No" keeps the filter in place for the comparison below; "Yes" would have emptied it.
        Dialogs::setNextAnswer(QMessageBox::No);
        trigger(QStringLiteral("menuItemZipcode"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("0"));
        // Each quote typed is doubled and only the last one closes the literal, so the whole
        // input, followed by %, is one search pattern.
        QCOMPARE(window->main->contactList()->activeFilter(),
                 QStringLiteral("WHERE postcode LIKE '8'' OR ''''=''%'"));
        // The last thing shown is the question about the empty list, not an error from the
        // database.
        QVERIFY(Dialogs::shown().last().kind == Dialogs::Kind::Confirmation);
    }

    void groupFilterDialog_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("any") << false
                             << QStringList{QStringLiteral("Adler"), QStringLiteral("Becker")};
        QTest::newRow("all") << true << QStringList{QStringLiteral("Adler")};
    }

    void groupFilterDialog()
    {
        QFETCH(bool, all);
        QFETCH(QStringList, names);
        start();
        // The same dialog object serves both runs. Its clicks are queued before trigger(), because
        // that call returns only after the dialog has closed; the timer then fires while the
        // dialog is open.
        TgroupFilter *dialog = window->main->filterCommands()->groupFilterDialog();
        // Cancel does nothing.
        QTimer::singleShot(0, dialog, [dialog] {
            child<QTreeWidget>(dialog, "grouptree")->topLevelItem(0)->setCheckState(0, Qt::Checked);
            child<QPushButton>(dialog, "buttonCancel")->click();
        });
        trigger(QStringLiteral("menuItemGroupFilter"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));
        QCOMPARE(window->main->contactList()->activeFilter(), QString());

        // The tree comes fresh, nothing ticked.
        QStringList offered;
        QTimer::singleShot(0, dialog, [dialog, all, &offered] {
            QTreeWidget *tree = child<QTreeWidget>(dialog, "grouptree");
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                // The tick is read before it is set. One left from the cancelled run would turn
                // "Kunden" into "Kunden+" and fail the comparison below.
                offered << tree->topLevelItem(i)->text(0) +
                               (tree->topLevelItem(i)->checkState(0) == Qt::Checked ? "+" : "");
                tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
            }
            child<QCheckBox>(dialog, "checkBoxAnd")->setChecked(all);
            child<QPushButton>(dialog, "buttonFilter")->click();
        });
        // Fills offered while the dialog is open, so the list can be compared only after this
        // call.
        trigger(QStringLiteral("popupItemGroupFilter"));
        QCOMPARE(offered, (QStringList{QStringLiteral("Kunden"), QStringLiteral("Lieferanten")}));
        QCOMPARE(shownNames(), names);
        compareStatus(
            ContactFilter::groupFilter(ContactFilter::groupCondition({1, 2}, all)).activeFilter,
            true, QStringLiteral("Gruppenorientiert"));
    }

    void temporaryFilterDialog()
    {
        start();
        TsetTmpFilter *dialog = window->main->filterCommands()->tmpFilterDialog();
        // Nothing ticked: nothing happens.
        QTimer::singleShot(0, dialog,
                           [dialog] { child<QPushButton>(dialog, "buttonFilter")->click(); });
        trigger(QStringLiteral("menuItemTmpFilter"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));

        QStringList offered;
        QTimer::singleShot(0, dialog, [dialog, &offered] {
            QListWidget *list = child<QListWidget>(dialog, "clbContacts");
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            // item() returns null past the end of the list. With a wrong number of entries nothing
            // is ticked, and the size check after trigger() reports it.
            if (list->count() == 5) {
                // adler, Adler, Becker, Müller, Obermüller
                list->item(1)->setCheckState(Qt::Checked);
                list->item(4)->setCheckState(Qt::Checked);
            }
            // Stands outside the condition so that the dialog closes in either case; otherwise
            // trigger() would not return.
            child<QPushButton>(dialog, "buttonFilter")->click();
        });
        trigger(QStringLiteral("popupItemTmpFilter"));
        QCOMPARE(offered.size(), 5);
        // The first name and the time in the entry tell Hans Adler from Anna adler. The size check
        // above must come first, as at() needs a valid index.
        QCOMPARE(offered.at(1), QStringLiteral("Adler, Hans | 01.01.2024 10:00:00"));
        QCOMPARE(shownNames(),
                 (QStringList{QStringLiteral("Adler"), QStringLiteral("Obermüller")}));
        // The ids follow the order of the ticked entries, and the spaces around WHERE are part of
        // the expected text.
        compareStatus(QStringLiteral(" WHERE  id IN (%1,%2)").arg(adler).arg(ober), true,
                      QStringLiteral("Temporär"));
    }

    void pendingEditIsStoredFirst()
    {
        start();
        // The field shows the first row of the sorted list, Anna adler, which is why her id is
        // used below.
        auto *city = window->main->findChild<QLineEdit *>(QStringLiteral("DBEdit6"));
        QVERIFY(city);
        city->setFocus();
        QTest::keyClicks(city, QStringLiteral("Bonn"));
        // No step saves the typed text, so only the filter command can bring it into the database.
        trigger(QStringLiteral("menuItemBirthdayToday"));
        // Read from the table and not from the list, which would not prove that the value was
        // stored.
        QCOMPARE(queryValue(window->root.database(),
                            QStringLiteral("SELECT city FROM contacts WHERE id=%1").arg(anna))
                     .toString(),
                 QStringLiteral("Bonn"));
        QCOMPARE(window->main->contactList()->activeFilter(),
                 ContactFilter::birthdayToday(SqlDialect::Provider::SQLite).activeFilter);
    }

    void statementErrorsReachTheUser()
    {
        start();
        // The filter for contacts without a group needs this table, so its statement now fails,
        // and the message must name the table.
        window->root.execSql(QStringLiteral("DROP TABLE contact2group;"));
        trigger(QStringLiteral("menuItemNotGrouped"));
        QVERIFY(!Dialogs::shown().isEmpty());
        QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Error);
        QVERIFY2(Dialogs::lastText().contains(QStringLiteral("contact2group")),
                 qPrintable(Dialogs::lastText()));
        // The list stays closed and the old filter stands until a filter succeeds.
        QVERIFY(!window->main->contacts()->isOpen());
        QCOMPARE(window->main->contactList()->activeFilter(), QString());
        // This command does not need the dropped table, so it opens the list again with all five
        // contacts.
        trigger(QStringLiteral("menuItemAllDatasets"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("5"));
    }
};

// Supplies main() with an application object for the widgets. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestFilterWindow)
#include "tst_filterwindow.moc"
