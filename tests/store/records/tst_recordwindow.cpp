/*
 * Runs the record commands of the main window against a real database file and compares what the
 * window shows with what the file holds. Before each test function and data row, init() builds a
 * new TestWindow. The test then seeds contacts and settings through its root, calls start(), acts
 * through menu actions, key presses and field widgets, and reads the outcome back with SQL.
 * Dialogs run in test mode, so an answer has to be set before the action that asks, and the
 * dialogs shown are inspected afterwards.
 */
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "store/birthdayEdit.h"
#include "store/contactFields.h"
#include "store/contactForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QAction>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

namespace {
// Every row of the contacts table, each column with its storage class and bytes; server_key is
// left out because the upgrade gives it its value.
QStringList contactRows(const QString &databaseFile)
{
    QStringList columns = ContactFields::allColumns();
    columns.removeAll(QStringLiteral("server_key"));
    QStringList parts;
    // A text 'a' becomes "text:61" and an integer 1 becomes "integer:31". NULL gives "null:" and
    // an empty text "text:", so those two stay distinguishable although hex() returns nothing for
    // both.
    for (const QString &c : std::as_const(columns))
        parts << QStringLiteral("typeof(%1)||':'||hex(%1)").arg(c);
    QStringList rows;
    // A fresh name keeps this connection apart from those the program has open in the same
    // process.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner block ends the life of the query and of this handle before removeDatabase()
        // runs. Qt expects no object to use a connection at the moment it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        // An error comes back as a single row holding its text, so a caller that checks the number
        // of rows fails instead of comparing nothing.
        if (!db.open())
            return {db.lastError().text()};
        QSqlQuery q(db);
        // Ordering by id gives a contact the same position in every call, which lets the caller
        // compare two results index by index.
        if (!q.exec(QStringLiteral("SELECT ") + parts.join(QStringLiteral("||'|'||")) +
                    QStringLiteral(" FROM contacts ORDER BY id")))
            return {q.lastError().text()};
        while (q.next())
            rows << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QString fixture(const char *name)
{
    // CRVP_TEST_DATA is a string literal defined by the build and joined to the slash at compile
    // time. A file that cannot be opened gives an empty string, which the caller has to check for.
    QFile f(QStringLiteral(CRVP_TEST_DATA "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

// The record commands driven through the main window as a user drives them.
class TestRecordWindow : public QObject
{
    Q_OBJECT
private:
    // Owned here and replaced before each test, so no contact, setting or pending edit passes from
    // one test to the next.
    std::unique_ptr<TestWindow> window;

    // Asks the database file rather than the model, so a check sees what was really stored and not
    // a value still waiting in the window.
    QVariant db(const QString &sql) { return queryValue(window->root.database(), sql); }
    ContactsModel *model() { return window->main->contacts(); }
    QLineEdit *field(const char *name)
    {
        // Looks the field up by its object name; the result is null when no line edit has that
        // name.
        return window->main->findChild<QLineEdit *>(QLatin1String(name));
    }
    void trigger(const char *action) { window->main->action(QLatin1String(action))->trigger(); }
    // pref: "key=value" pairs of section program, separated by blanks.
    void start(const QString &pref = QString())
    {
        // Unlocks the fields, and comes before the pairs so that a pair naming the same key would
        // win. All settings have to be written before the window starts.
        window->root.setPref(QStringLiteral("program"), QStringLiteral("edit"),
                             QStringLiteral("1"));
        // "documents=1 images=1" gives two settings. The value is everything after the first '=',
        // so it may contain further '=' signs but no blank.
        for (const QString &pair : pref.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            window->root.setPref(QStringLiteral("program"), pair.section(QLatin1Char('='), 0, 0),
                                 pair.section(QLatin1Char('='), 1));
        QVERIFY(window->start());
    }
    // Opens the grid's in-place editor of a cell and returns it.
    template <typename Editor> Editor *openEditor(const QModelIndex &index)
    {
        // The cursor moves to the cell before editing starts; if it comes from another row, that
        // move already stores or asks about a pending edit there.
        window->main->grid()->setCurrentIndex(index);
        window->main->grid()->edit(index);
        // Editors closed before are deleted later; the open one is the visible one.
        for (Editor *e : window->main->grid()->viewport()->findChildren<Editor *>())
            if (e->isVisible())
                return e;
        // Null tells the caller that the cell opened no editor of this type; the tests check for
        // it before using the pointer.
        return nullptr;
    }
    void type(const char *name, const QString &text)
    {
        // Real key events are sent because QLineEdit reports typing through textEdited, which
        // setText() does not emit. The selection makes the first key replace the old content.
        QLineEdit *e = field(name);
        e->setFocus();
        e->selectAll();
        // keyClicks() with an empty text sends nothing, so clearing a field needs a key of its own
        // to remove the selection.
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

private Q_SLOTS:
    // From here on questions are answered by setNextAnswer() and recorded, so no test waits for a
    // user.
    void initTestCase() { Dialogs::setTestMode(true); }
    void init()
    {
        Dialogs::clearShown();
        window = std::make_unique<TestWindow>();
    }
    // Qt Test calls this after a failed test too, so the window and its data are gone before the
    // next init().
    void cleanup() { window.reset(); }

    void createEditCopyDelete()
    {
        // Starts with no contact at all, which is why the queries below can read "the" contact
        // without a WHERE clause.
        start();
        trigger("menuItemNewDataset");
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        type("DBEditLastname", QStringLiteral("Muster"));
        type("DBEdit1", QStringLiteral("Erika"));
        type("DBEdit12", QStringLiteral("Muster AG"));
        trigger("menuItemSaveDataset");
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QCOMPARE(db(QStringLiteral("SELECT lastname||','||firstname FROM contacts")).toString(),
                 QStringLiteral("Muster,Erika"));
        // The protocol table gets one letter per stored change: i for insert, u for update, d for
        // delete. The checks in this test follow that list as it grows.
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(),
                 QStringLiteral("i"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(db(QStringLiteral("SELECT organisation FROM contacts")).toString(),
                 QStringLiteral("Muster AG"));
        // The title shows the organisation while there is one. Once that field is emptied below,
        // the same contact appears as first name and last name.
        QCOMPARE(window->main->windowTitle(), QStringLiteral("Corvina pro - Muster AG"));
        // Remembered to tell the original from its copy further down.
        const int id = window->main->contactList()->currentRecord();
        QVERIFY(id > 0);

        // An edit is stored when the user saves; the birthday comes from the date picker.
        type("DBEdit12", QString());
        window->main->contactForm()->birthdayEdit()->dateEdit()->setDate(QDate(1970, 5, 17));
        trigger("menuItemSaveDataset");
        QCOMPARE(db(QStringLiteral("SELECT birthday FROM contacts")).toString(),
                 QStringLiteral("1970-05-17"));
        // Organisation and birthday were both changed, yet one save adds a single u.
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(),
                 QStringLiteral("i,u"));
        QCOMPARE(window->main->windowTitle(), QStringLiteral("Corvina pro - Erika Muster"));

        // A copy takes the texts but not the birthday and stays unsaved until stored.
        trigger("menuItemCopyDataset");
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        QCOMPARE(field("DBEditLastname")->text(), QStringLiteral("Muster"));
        QVERIFY(window->main->contactForm()->birthdayEdit()->isEmpty());
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
        trigger("menuItemSaveDataset");
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 2);
        // A copy that took over the key would give 1 here. NULL is not counted by DISTINCT, so 2
        // also proves that both contacts have a key.
        QCOMPARE(db(QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts")).toInt(), 2);
        // The condition picks the copy. The count checked before makes sure that this row exists,
        // so a null result means an empty birthday and not a missing contact.
        QVERIFY(db(QStringLiteral("SELECT birthday FROM contacts WHERE id<>%1").arg(id)).isNull());

        // Deleting asks with the contact's name; "No" keeps it.
        Dialogs::setNextAnswer(QMessageBox::No);
        trigger("menuItemDeleteDataset");
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("Erika Muster")));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 2);
        Dialogs::setNextAnswer(QMessageBox::Yes);
        trigger("menuItemDeleteDataset");
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
        // The refused deletion left no entry: the list goes from "i,u,i" straight to one d. That
        // row was the copy, the current contact after it was stored.
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(),
                 QStringLiteral("i,u,i,d"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
    }

    void leavingRowStoresAndFailureKeepsIt()
    {
        // Adler becomes row 0 and Becker row 1; the row numbers used below depend on that.
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        type("DBEdit6", QStringLiteral("Bonn"));
        // commit() hands the typed text to the model and writes nothing to the database, so the
        // state is Editing until the row is left.
        window->main->contactForm()->commit();
        QCOMPARE(model()->state(), ContactsModel::Editing);
        // Moving the cursor to another row is what stores the edit; no save command is given. The
        // column does not matter here.
        window->main->grid()->setCurrentIndex(window->main->grid()->model()->index(1, 1));
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QCOMPARE(db(QStringLiteral("SELECT city FROM contacts WHERE lastname='Adler'")).toString(),
                 QStringLiteral("Bonn"));

        // A refused update keeps the edit and the cursor on its row.
        window->root.execSql(
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON contacts BEGIN SELECT "
                           "RAISE(ABORT,'gesperrt'); END;"));
        // With the trigger in place each UPDATE of a contact is aborted, so this edit, now on
        // Becker in row 1, cannot be stored.
        type("DBEdit6", QStringLiteral("Hamm"));
        window->main->contactForm()->commit();
        window->main->grid()->setCurrentIndex(window->main->grid()->model()->index(0, 1));
        QCOMPARE(model()->state(), ContactsModel::Editing);
        QCOMPARE(window->main->grid()->currentIndex().row(), 1);
        // This is the message raised by the trigger, so the database's own reason reaches the
        // user.
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("gesperrt")));
        QCOMPARE(field("DBEdit6")->text(), QStringLiteral("Hamm"));

        // Closing with the pending edit: Cancel keeps the window, No drops the edit.
        Dialogs::setNextAnswer(QMessageBox::Cancel);
        // close() returns false when the window refuses to close, so the pending edit survives and
        // the next call asks again.
        QVERIFY(!window->main->close());
        Dialogs::setNextAnswer(QMessageBox::No);
        QVERIFY(window->main->close());
        // NULL shows that neither the refused update nor closing with No wrote "Hamm".
        QVERIFY(db(QStringLiteral("SELECT city FROM contacts WHERE lastname='Becker'")).isNull());
    }

    void sortingByHeader_data()
    {
        QTest::addColumn<bool>("datesort");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("order");
        // Three names instead of two make the test add the contact without a birthday. For this
        // row the result is compared with a list of its own, not with this one.
        QTest::newRow("birthday by year")
            << false << "birthday" << QStringList{"Alt", "Jung", "Ohne"}.mid(0, 3);
        // The birthdays are 1950-03-10 and 1990-01-05. By year Alt comes first; by month and day
        // 01-05 comes before 03-10, so Jung does.
        QTest::newRow("birthday by month and day")
            << true << "birthday" << QStringList{"Jung", "Alt"};
        // Jung lives in Aachen and Alt in Zell, so the order differs from the one by year and
        // cannot come from the birthday.
        QTest::newRow("city") << false << "city" << QStringList{"Jung", "Alt"};
    }
    void sortingByHeader()
    {
        QFETCH(bool, datesort);
        QFETCH(QString, column);
        QFETCH(QStringList, order);
        window->root.addContact(QStringLiteral("Alt"), QString(), QStringLiteral("birthday,city"),
                                QStringLiteral("'1950-03-10','Zell'"));
        window->root.addContact(QStringLiteral("Jung"), QString(), QStringLiteral("birthday,city"),
                                QStringLiteral("'1990-01-05','Aachen'"));
        if (order.size() == 3)
            window->root.addContact(QStringLiteral("Ohne"), QString(), QStringLiteral("city"),
                                    QStringLiteral("'Zz'"));
        start(datesort ? QStringLiteral("datesort=1") : QString());
        // Move the column first: sorting follows the field, not the position.
        QHeaderView *header = window->main->grid()->horizontalHeader();
        // This is the logical section, which stays the same when the user moves the column.
        // moveSection() takes visual positions instead, hence the visualIndex() call.
        const int section = ContactsModel::columnOf(column);
        header->moveSection(header->visualIndex(section), 1);
        // Sends the signal that a double click on the header would send, without having to hit a
        // pixel position.
        Q_EMIT header->sectionDoubleClicked(section);
        QStringList names;
        for (int r = 0; r < model()->rowCount(); ++r)
            names << model()->value(r, QStringLiteral("lastname")).toString();
        // SQLite sorts NULL before every other value in ascending order, so the names are Ohne,
        // Alt, Jung and the last two are compared.
        if (column == QLatin1String("birthday") && !datesort)
            QCOMPARE(names.mid(names.size() - 2), QStringList({"Alt", "Jung"})); // NULL first
        else
            QCOMPARE(names.mid(0, order.size()), order);
        QCOMPARE(model()->sortedColumn(), section);
        // What the grid's header shows.
        const QAbstractItemModel *shown = window->main->grid()->model();
        // The underline marks the sorted column. Column 1 is checked as well, so that a header
        // underlined throughout would not pass.
        QVERIFY(
            shown->headerData(section, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
        QVERIFY(!shown->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
    }

    void filesLinkAndDroppedFiles()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start(QStringLiteral("documents=1 images=1"));
        // The contact has no files yet, so the status bar offers no link.
        QCOMPARE(window->main->statusMessage(), QString());
        // The folder name is last name and first name joined without a blank. It is created here
        // so that a profile picture can already lie in it before the drop.
        const QString folder = window->root.root() + QStringLiteral("contactfiles/MusterErika");
        QDir().mkpath(folder);
        const QString src = window->root.root() + QStringLiteral("tmp/");
        // The file is closed when the lambda returns, so its bytes are on disk before dropFiles()
        // reads them.
        auto write = [](const QString &name, const QByteArray &bytes) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write(folder + QStringLiteral("/profile.jpg"), "old");
        write(src + QStringLiteral("new.jpg"), "new");
        write(src + QStringLiteral("brief.txt"), "Hallo");
        // Yes for the picture: the existing profile image stays.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        window->main->dropFiles(
            {src + QStringLiteral("new.jpg"), src + QStringLiteral("brief.txt")});
        QFile old(folder + QStringLiteral("/profile.jpg"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QVERIFY(QFile::exists(folder + QStringLiteral("/brief.txt")));
        // The two files are profile.jpg and brief.txt. The picture answered with Yes added none,
        // and it did not replace the existing image either.
        QCOMPARE(window->main->statusMessage(),
                 QStringLiteral("<a href=\"#\"> 2 Dateien vorhanden</a>"));
        // No: the picture is an ordinary file.
        Dialogs::setNextAnswer(QMessageBox::No);
        window->main->dropFiles({src + QStringLiteral("new.jpg")});
        QVERIFY(QFile::exists(folder + QStringLiteral("/new.jpg")));
        // The same picture now counts as a third file under its own name.
        QCOMPARE(window->main->statusMessage(),
                 QStringLiteral("<a href=\"#\"> 3 Dateien vorhanden</a>"));
        // A file that cannot be read is reported; the one of the same name stays.
        Dialogs::clearShown();
        window->main->dropFiles(
            {src + QStringLiteral("missing.txt"), src + QStringLiteral("brief.txt")});
        // One message covers the whole drop, although two files were given.
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(Dialogs::lastText().startsWith(QStringLiteral("Fehler beim kopieren der Datei!")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/brief.txt")));
        // No partial copy under the temporary name is left behind by the failed file.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/missing.txt.part")));
    }

    // A contact whose folder the file system refuses (a name longer than a folder name may be):
    // the files and the picture are reported as not copied, never silently dropped.
    void droppedFilesWithoutAFolder()
    {
        // Common file systems limit a single name to 255 characters or bytes, so a folder built
        // from 300 letters cannot be created.
        const QString longName(300, QLatin1Char('x'));
        window->root.addContact(longName, QStringLiteral("Erika"));
        start(QStringLiteral("documents=1 images=1"));
        const QString src = window->root.root() + QStringLiteral("tmp/");
        // Both sources exist and can be read, which leaves the folder as the reason for the
        // failure.
        for (const char *name : {"brief.txt", "bild.png"}) {
            QFile f(src + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // The files are dropped one by one because a text and a picture are handled differently,
        // and each must be reported by itself.
        for (const char *name : {"brief.txt", "bild.png"}) {
            Dialogs::clearShown();
            window->main->dropFiles({src + QLatin1String(name)});
            // Told at once, before any question about the picture.
            QCOMPARE(Dialogs::shown().size(), 1);
            QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Error);
            QVERIFY2(
                Dialogs::lastText().startsWith(QStringLiteral("Fehler beim kopieren der Datei!")),
                qPrintable(Dialogs::lastText()));
        }
    }

    void pageKeysAndTheEditLock()
    {
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        // The focus stays in the search field: the page keys have to move the grid's cursor from
        // there, with the form following.
        window->main->searchEdit()->setFocus();
        QTest::keyClick(window->main->searchEdit(), Qt::Key_PageDown);
        QCOMPARE(window->main->grid()->currentIndex().row(), 1);
        QCOMPARE(window->main->contactForm()->text(QStringLiteral("lastname")),
                 QStringLiteral("Becker"));
        QTest::keyClick(window->main->searchEdit(), Qt::Key_PageUp);
        QCOMPARE(window->main->grid()->currentIndex().row(), 0);

        // Locked fields: a new contact is refused with a hint, deleting still asks.
        window->main->toggleEditLock();
        QVERIFY(!window->main->fieldsEnabled());
        Dialogs::clearShown();
        trigger("menuItemNewDataset");
        // Browse means that no insert was begun, so nothing is left to save or discard.
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("gesperrt")));
        Dialogs::setNextAnswer(QMessageBox::Yes);
        trigger("menuItemDeleteDataset");
        // One of the two contacts is gone: the lock covers the fields and new contacts, not
        // deletion.
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
    }

    // Browsing never writes: rows whose values no field shows one to one are walked with the
    // page keys, stored with F4 on each row, sorted, searched and closed, and stay byte for byte.
    void awkwardRowsStayAsTheyAre_data()
    {
        QTest::addColumn<QString>("edit");
        // The value goes into the "edit" setting, where 1 unlocks the fields and 0 locks them.
        QTest::newRow("fields unlocked") << "1";
        QTest::newRow("fields locked") << "0";
    }
    void awkwardRowsStayAsTheyAre()
    {
        QFETCH(QString, edit);
        const QString rows = fixture("awkward_rows.sql");
        // Without this check an unreadable file would leave the table empty and the comparison
        // with nothing to compare.
        QVERIFY(!rows.isEmpty());
        window->root.execSql(rows);
        // Taken before the window starts, so that anything written during the start would show up
        // as a difference too.
        const QStringList before = contactRows(window->root.database());
        // Also catches the one-row error result of contactRows() and a fixture that was loaded
        // only in part.
        QCOMPARE(before.size(), 8);
        window->root.setPref(QStringLiteral("program"), QStringLiteral("edit"), edit);
        // Calls the window directly, because the helper start() would set "edit" back to 1 and the
        // locked case would not be tested.
        QVERIFY(window->start());
        QCOMPARE(window->main->fieldsEnabled(), edit == QLatin1String("1"));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), 0);
        auto visitRow = [&] {
            // Every field gets the focus and loses it again, as when the user tabs through.
            for (const QString &column : ContactFields::fieldColumns())
                if (QWidget *w = window->main->contactForm()->fieldWidget(column))
                    w->setFocus();
            // Takes the focus away from the last field as well, so that it has been left before F4
            // asks to store.
            window->main->searchEdit()->setFocus();
            QTest::keyClick(window->main.get(), Qt::Key_F4);
        };
        const int count = model()->rowCount();
        // Visits first and moves afterwards. On the last row PageDown has nowhere to go, so the
        // cursor ends at count - 1 and not beyond.
        for (int i = 0; i < count; ++i) {
            visitRow();
            QTest::keyClick(window->main.get(), Qt::Key_PageDown);
        }
        QCOMPARE(window->main->grid()->currentIndex().row(), count - 1);
        // Moves first and visits afterwards. With eight rows this goes from 6 down to 0 and visits
        // row 0 once more, since PageUp stays there.
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(window->main.get(), Qt::Key_PageUp);
            visitRow();
        }
        // The grid's in-place editors opened on each cell of a row and left unchanged.
        if (window->main->fieldsEnabled()) {
            for (int r : {0, 2}) {
                for (int c = ContactsModel::FirstGridColumn; c <= ContactsModel::LastGridColumn;
                     ++c) {
                    // Asks for a plain QWidget because the type of editor depends on the column;
                    // the birthday, for one, has its own.
                    QWidget *editor =
                        openEditor<QWidget>(window->main->grid()->model()->index(r, c));
                    QVERIFY(editor);
                    editor->setFocus();
                    // Going to another row closes the editor and leaves the contact, which is the
                    // moment an edit would be stored: from row 0 to 1, from row 2 to 0.
                    window->main->grid()->setCurrentIndex(
                        window->main->grid()->model()->index(r == 0 ? 1 : 0, c));
                }
            }
        }
        // Sorting, ungrouping, listing all and searching follow, each of which changes the list
        // while no edit is pending.
        Q_EMIT window->main->grid()->horizontalHeader()->sectionDoubleClicked(
            ContactsModel::columnOf(QStringLiteral("city")));
        trigger("menuItemNotGrouped");
        trigger("menuItemAllDatasets");
        window->main->searchEdit()->setText(QStringLiteral("Leer"));
        window->main->searchButton()->click();
        // Only what closing the window shows is of interest from here on.
        Dialogs::clearShown();
        QVERIFY(window->main->close());
        // Nothing was changed, so there is nothing to ask about.
        for (const auto &shown : Dialogs::shown())
            QVERIFY2(shown.kind != Dialogs::Kind::Confirmation, qPrintable(shown.text));
        // The window goes before the data it works on, and both before the file is read again, so
        // that writes made while shutting down are noticed as well.
        window->main.reset();
        window->data.reset();
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), 0);
        const QStringList after = contactRows(window->root.database());
        // Has to hold before the loop, which uses the same index for both lists.
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            QVERIFY2(
                after[i] == before[i],
                qPrintable(QStringLiteral("row %1 changed: %2").arg(i).arg(after[i].left(300))));
    }

    // One edited field writes that column only; values stored longer than their field and a
    // CR LF memo are shown whole and stay, while typing stops at the field's width.
    void editWritesOnlyThatColumn()
    {
        const QString longStreet = QString(150, QLatin1Char('s'));
        // char(13,10) is CR LF, and 'unbekannt' is a birthday that is no date. Neither may be
        // altered by a save that concerns another field.
        window->root.addContact(
            QStringLiteral("Muster"), QStringLiteral("Erika"),
            QStringLiteral("street,memo,birthday"),
            QStringLiteral("'%1','a'||char(13,10)||'b','unbekannt'").arg(longStreet));
        start();
        QCOMPARE(field("DBEdit4")->text(), longStreet);
        QCOMPARE(window->main->contactForm()->text(QStringLiteral("memo")),
                 QStringLiteral("a\r\nb"));
        type("DBEdit6", QStringLiteral("Bonn"));
        // Another window changes the phone meanwhile.
        window->root.execSql(QStringLiteral("UPDATE contacts SET phone='0228 1';"));
        // Emptied right before saving, so that the count checked below belongs to this save alone.
        window->root.execSql(QStringLiteral("DELETE FROM protocol;"));
        trigger("menuItemSaveDataset");
        // City is the typed value and phone the one written from outside; the other three are as
        // seeded. In the memo, 61 0D0A 62 is a, CR LF, b.
        QCOMPARE(
            db(QStringLiteral("SELECT city||'|'||phone||'|'||street||'|'||hex(memo)||'|'||birthday "
                              "FROM contacts"))
                .toString(),
            QStringLiteral("Bonn|0228 1|%1|610D0A62|unbekannt").arg(longStreet));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), 1);

        // Typing stops at the width; an edited memo keeps its CR LF line ends.
        type("DBEditLastname", QString(70, QLatin1Char('L')));
        auto *memo = window->main->findChild<QPlainTextEdit *>(QStringLiteral("DBMemo1"));
        memo->setFocus();
        // The cursor goes to the end so that the new line follows the old text and the expected
        // bytes are the stored ones plus 0D0A63.
        memo->moveCursor(QTextCursor::End);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("c"));
        trigger("menuItemSaveDataset");
        QCOMPARE(
            db(QStringLiteral("SELECT length(lastname)||'|'||hex(memo) FROM contacts")).toString(),
            QStringLiteral("60|610D0A620D0A63"));
    }

    // The contact was deleted in another window while being edited: leaving it (PageDown, a new
    // list) asks whether the typed values become a new contact or are dropped, and the user
    // goes on either way; Cancel keeps them where they are.
    void deletedElsewhere_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("stored"); // contacts afterwards
        // The new contact has the typed city and also the phone, which was loaded before the row
        // vanished and exists nowhere else by then.
        QTest::newRow("keep as new, PageDown") << int(QMessageBox::Yes) << "pagedown"
                                               << "Adler Anna Bonn 0228|Becker Bernd";
        QTest::newRow("drop, show all") << int(QMessageBox::No) << "showall"
                                        << "Becker Bernd";
        QTest::newRow("drop, PageDown") << int(QMessageBox::No) << "pagedown"
                                        << "Becker Bernd";
        // Cancel stores nothing, so the table holds Becker alone although the typed values are
        // still in the form.
        QTest::newRow("cancel, PageDown") << int(QMessageBox::Cancel) << "pagedown"
                                          << "Becker Bernd";
    }
    void deletedElsewhere()
    {
        QFETCH(int, answer);
        QFETCH(QString, leave);
        QFETCH(QString, stored);
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"),
                                QStringLiteral("phone"), QStringLiteral("'0228'"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        // Typed before the row is deleted, so that an edit is pending when its contact disappears.
        // Nothing is committed by hand; leaving has to collect the text.
        type("DBEdit6", QStringLiteral("Bonn"));
        window->root.execSql(QStringLiteral("DELETE FROM contacts WHERE lastname='Adler';"));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
        if (leave == QLatin1String("pagedown"))
            QTest::keyClick(window->main.get(), Qt::Key_PageDown);
        else
            trigger("menuItemAllDatasets");
        QVERIFY(!Dialogs::shown().isEmpty());
        // The question has to come first, ahead of any error message.
        QCOMPARE(Dialogs::shown().first().kind, Dialogs::Kind::Confirmation);
        QVERIFY2(Dialogs::shown().first().text.contains(QStringLiteral("gelöscht")),
                 qPrintable(Dialogs::shown().first().text));
        // In SQL, joining with NULL gives NULL, so coalesce() turns a missing city or phone into
        // nothing. The inner query sorts by last name to give the joined text a fixed order.
        QCOMPARE(db(QStringLiteral("SELECT group_concat(lastname||' '||firstname||"
                                   "coalesce(' '||city,'')||coalesce(' '||phone,''),'|') FROM "
                                   "(SELECT * FROM contacts ORDER BY lastname)"))
                     .toString(),
                 stored);
        if (answer == QMessageBox::Cancel) {
            // Still the typed values, still pending; the next try asks again.
            QCOMPARE(window->main->grid()->currentIndex().row(), 0);
            QCOMPARE(field("DBEdit6")->text(), QStringLiteral("Bonn"));
            QCOMPARE(model()->state(), ContactsModel::Editing);
            // The second attempt is answered with No and ends like the rows that drop the values,
            // so the checks after this block hold for all of them.
            Dialogs::setNextAnswer(QMessageBox::No);
            QTest::keyClick(window->main.get(), Qt::Key_PageDown);
        }
        // Nothing pending any more; the list and the form show the contact moved to.
        QCOMPARE(model()->state(), ContactsModel::Browse);
        // The row is looked up by id, because the position of Becker depends on whether Adler was
        // added again.
        const int becker = model()->rowOfId(
            db(QStringLiteral("SELECT id FROM contacts WHERE lastname='Becker'")).toInt());
        QVERIFY(becker >= 0);
        QCOMPARE(window->main->grid()->currentIndex().row(),
                 leave == QLatin1String("showall") ? 0 : becker);
        QCOMPARE(field("DBEditLastname")->text(), QStringLiteral("Becker"));
        // The model has to agree with the table: two contacts after Yes, otherwise one.
        QCOMPARE(model()->rowCount(), answer == QMessageBox::Yes ? 2 : 1);
        if (answer == QMessageBox::Yes) {
            // A contact of its own: a key of its own, and one insert in the protocol.
            QCOMPARE(db(QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts")).toInt(),
                     2);
            QCOMPARE(db(QStringLiteral("SELECT operation FROM protocol ORDER BY rowid DESC "
                                       "LIMIT 1"))
                         .toString(),
                     QStringLiteral("i"));
        }
        // Closing without any dialog proves that no edit is left pending.
        Dialogs::clearShown();
        QVERIFY(window->main->close());
        QVERIFY(Dialogs::shown().isEmpty());
    }

    // Another desktop changed the field being edited: leaving the contact asks whether the typed
    // value goes over theirs; "No" shows what is stored, Cancel keeps the typed value.
    void changedElsewhere_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");
        // Differs from "stored" for Cancel only: there the field still holds the typed Bonn while
        // the table has Köln.
        QTest::addColumn<QString>("shown"); // the field after leaving and coming back
        QTest::newRow("overwrite") << int(QMessageBox::Yes) << "Bonn"
                                   << "Bonn";
        QTest::newRow("reload") << int(QMessageBox::No) << "Köln"
                                << "Köln";
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Köln"
                                << "Bonn";
    }
    void changedElsewhere()
    {
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        type("DBEdit6", QStringLiteral("Bonn"));
        // Changes the city, which is being edited here, and the phone, which is not. Only the
        // first is a conflict.
        window->root.execSql(QStringLiteral(
            "UPDATE contacts SET city='Köln', phone='0221' WHERE lastname='Adler';"));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
        QTest::keyClick(window->main.get(), Qt::Key_PageDown);
        QVERIFY(!Dialogs::shown().isEmpty());
        QCOMPARE(Dialogs::shown().first().kind, Dialogs::Kind::Confirmation);
        // The bracket closes right after Stadt, so the phone is not named as a conflict.
        QVERIFY2(Dialogs::shown().first().text.contains(QStringLiteral("geändert (Stadt)")),
                 qPrintable(Dialogs::shown().first().text));
        // The phone, which only the other side changed, stays theirs in every case.
        QCOMPARE(db(QStringLiteral("SELECT city||' '||phone FROM contacts WHERE lastname='Adler'"))
                     .toString(),
                 stored + QStringLiteral(" 0221"));
        if (answer == QMessageBox::Cancel) {
            QCOMPARE(model()->state(), ContactsModel::Editing);
            QCOMPARE(field("DBEdit6")->text(), shown);
            // Answering No on the second attempt drops the typed value, so the field is expected
            // to show Köln from then on. QFETCH made a local copy, which may be changed without
            // touching the data row.
            Dialogs::setNextAnswer(QMessageBox::No);
            QTest::keyClick(window->main.get(), Qt::Key_PageDown);
            shown = QStringLiteral("Köln");
        }
        QCOMPARE(model()->state(), ContactsModel::Browse);
        // Coming back to Adler fills the form anew, which shows that the value seen is the stored
        // one.
        QTest::keyClick(window->main.get(), Qt::Key_PageUp);
        QCOMPARE(field("DBEditLastname")->text(), QStringLiteral("Adler"));
        QCOMPARE(field("DBEdit6")->text(), shown);
        Dialogs::clearShown();
        QVERIFY(window->main->close());
        QVERIFY(Dialogs::shown().isEmpty());
    }

    // Deleting a contact changed elsewhere since it was shown asks again, naming the fields;
    // "No" keeps it and shows it as stored.
    void deleteChangedElsewhere_data()
    {
        QTest::addColumn<int>("answer");
        // Number of contacts that remain afterwards.
        QTest::addColumn<int>("left");
        QTest::newRow("delete anyway") << int(QMessageBox::Yes) << 1;
        QTest::newRow("keep") << int(QMessageBox::No) << 2;
    }
    void deleteChangedElsewhere()
    {
        QFETCH(int, answer);
        QFETCH(int, left);
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        // Happens after the start, so the window still holds the contact without a city when the
        // deletion is asked for.
        window->root.execSql(
            QStringLiteral("UPDATE contacts SET city='Köln' WHERE lastname='Adler';"));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(QMessageBox::Yes); // "wirklich löschen?"
        // Both answers are queued before the command and used in order: this one belongs to the
        // second question, about the change.
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
        trigger("menuItemDeleteDataset");
        QCOMPARE(Dialogs::shown().size(), 2);
        QVERIFY2(Dialogs::shown().at(1).text.contains(QStringLiteral("geändert (Stadt)")),
                 qPrintable(Dialogs::shown().at(1).text));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), left);
        // After No the contact is still the current one, and its form shows the city written from
        // outside without another move.
        if (left == 2) {
            QCOMPARE(field("DBEditLastname")->text(), QStringLiteral("Adler"));
            QCOMPARE(field("DBEdit6")->text(), QStringLiteral("Köln"));
        }
        QCOMPARE(window->main->recordCountText(), QString::number(left));
    }

    // A one-line memo of 1 MB (not one break point) is shown in a moment, however often the
    // contact is shown, and its bytes stay as stored until the memo itself is edited.
    void hugeOneLineMemo()
    {
        // hex() gives two digits per byte, so 524288 zero bytes become 1048576 characters '0', the
        // same text as built below with 1024 * 1024.
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"),
                                QStringLiteral("memo"), QStringLiteral("hex(zeroblob(524288))"));
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        // Has to be set before the start so that the memo is visible; the check on isVisible()
        // below depends on it.
        window->root.setPref(QStringLiteral("layout"), QStringLiteral("tab4.collaps"),
                             QStringLiteral("0"));
        const QString memo(1024 * 1024, QLatin1Char('0'));
        auto storedMemo = [this] {
            return db(QStringLiteral("SELECT memo FROM contacts WHERE lastname='Adler'"))
                .toString();
        };
        start();
        window->main->resize(1000, 700);
        window->main->show();
        // The window has to be on screen, since a hidden memo would not be laid out and the time
        // measured would say little.
        QVERIFY(QTest::qWaitForWindowExposed(window->main.get()));
        auto *memoEdit = window->main->findChild<QPlainTextEdit *>(QStringLiteral("DBMemo1"));
        QVERIFY(memoEdit->isVisible());
        QElapsedTimer timer;
        // The second round shows the same contact again, so the time limit also holds for a
        // repeated display.
        for (int round = 0; round < 2; ++round) {
            timer.start();
            window->main->grid()->setCurrentIndex(window->main->grid()->model()->index(1, 1));
            // grab() renders the window at once, which brings layout and painting into the
            // measured time.
            window->main->grab();
            window->main->grid()->setCurrentIndex(window->main->grid()->model()->index(0, 1));
            window->main->grab();
            memoEdit->grab();
            QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        }
        QCOMPARE(window->main->contactForm()->text(QStringLiteral("memo")), memo);
        QCOMPARE(storedMemo(), memo);

        // Another field edited and stored: the memo is not written.
        type("DBEdit6", QStringLiteral("Bonn"));
        timer.start();
        trigger("menuItemSaveDataset");
        window->main->grab();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(db(QStringLiteral("SELECT city FROM contacts WHERE lastname='Adler'")).toString(),
                 QStringLiteral("Bonn"));
        QCOMPARE(storedMemo(), memo);
        // Saving another field leaves the memo in the form complete as well.
        QCOMPARE(memoEdit->toPlainText(), memo);
    }

    // The grid's birthday editor starts empty on an empty cell and invents no date.
    void gridBirthdayEditorInventsNothing()
    {
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        // A text that is no date is tested next to the missing value; the editor starts empty for
        // both.
        window->root.addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"),
                                QStringLiteral("birthday"), QStringLiteral("'unbekannt'"));
        start();
        const int column = ContactsModel::columnOf(QStringLiteral("birthday"));
        for (int row : {0, 1}) {
            auto *editor =
                openEditor<BirthdayEdit>(window->main->grid()->model()->index(row, column));
            QVERIFY(editor);
            QVERIFY(editor->isEmpty());
            editor->dateEdit()->setFocus();
            // 1 - row is the other of the two rows, so the editor is closed and the contact left
            // without a date having been picked.
            window->main->grid()->setCurrentIndex(
                window->main->grid()->model()->index(1 - row, column));
            // Browse shows that opening and leaving the editor did not even begin an edit.
            QCOMPARE(model()->state(), ContactsModel::Browse);
        }
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), 0);
        QVERIFY(
            db(QStringLiteral("SELECT birthday FROM contacts WHERE lastname='Adler'")).isNull());

        // A date the user picks is stored.
        auto *editor = openEditor<BirthdayEdit>(window->main->grid()->model()->index(0, column));
        QVERIFY(editor);
        editor->dateEdit()->setFocus();
        editor->dateEdit()->setDate(QDate(1975, 6, 1));
        // Leaving the editor hands the date over; leaving the row stores it.
        window->main->searchEdit()->setFocus();
        QCOMPARE(model()->state(), ContactsModel::Editing);
        window->main->grid()->setCurrentIndex(window->main->grid()->model()->index(1, column));
        QCOMPARE(
            db(QStringLiteral("SELECT birthday FROM contacts WHERE lastname='Adler'")).toString(),
            QStringLiteral("1975-06-01"));
        // Becker's text outlived an opened editor and the storing of its neighbour.
        QCOMPARE(
            db(QStringLiteral("SELECT birthday FROM contacts WHERE lastname='Becker'")).toString(),
            QStringLiteral("unbekannt"));
    }
};

// Generates main() with an application object and runs the private slots as tests. The .moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRecordWindow)
#include "tst_recordwindow.moc"
