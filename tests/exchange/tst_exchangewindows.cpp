/*
 * Exercises the import wizard, the exporter, the batch window and the contact merge, mostly by
 * pressing their real widgets, found by object name. The window tests build a TestStore, put
 * Settings and a ContactList on it and hand that list to the window, so the declaration order
 * matters: at the end of a scope the window is destroyed first and the store last. What the user
 * would be told is read back through Dialogs, and answers or file names a step will ask for are
 * set before that step. Results are then checked outside the window, in the database, the stored
 * settings or the file system. The merge tests also dump the stored rows before merging and
 * compare that dump after the undo.
 */
#include "base/dialogs.h"
#include "base/settings.h"
#include "exchange/contactMerge.h"
#include "exchange/exportForm.h"
#include "exchange/importForm.h"
#include "exchange/mergeForm.h"
#include "exchange/stackForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "testDataRoot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Callers use the result without a null check, because qFatal ends the whole test program here and
// not just the current test. A widget with the right name but another type counts as missing too.
// Where absence is the expected result, the tests call findChild directly.
template <typename W> W *child(QWidget *w, const QString &name)
{
    W *c = w->findChild<W *>(name);
    if (!c)
        qFatal("no child %s", qPrintable(name));
    return c;
}

// Serves push buttons only; tool and radio buttons go through child. Qt ignores click() on a
// disabled button without any error, so the caller has to check an effect of the click and not
// rely on the call alone.
void click(QWidget *w, const char *name)
{
    child<QPushButton>(w, QString::fromLatin1(name))->click();
}
} // namespace

// Qt Test runs the private slots in the order declared here, initTestCase once before them and
// init before each test function and each data row. A slot ending in _data is no test itself but
// supplies the rows for the one named without the suffix.
class TestExchangeWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setTestMode(true); }
    // Without this, a check of lastText could be met by a message left over from an earlier test.
    void init() { Dialogs::clearShown(); }
    void importWizardRunsThroughItsPages();
    void importWizardStoresAPendingEditFirst();
    void importWizardMapsEveryColumn();
    void importWizardPreviewOfAHugeFieldIsQuick();
    void exporterWritesTheListAndKeepsItsSlots();
    void batchWindowRunsEachOperation();
    void mergeWindowMergesAndUndoes();
    void mergeWindowOpensFromTheDuplicatesPage();
    void lastMergeIsOfferedWhileItCanBeUndone();
    void mergeNumbersTakenFileNames_data();
    void mergeNumbersTakenFileNames();
    void mergeReportsFilesItCannotMove();
};

// Walks the whole import of a small file. The page numbers are not the order of the visit: the
// file is page 1, the groups page 3, the column mapping page 2 and the start page 4.
void TestExchangeWindows::importWizardRunsThroughItsPages()
{
    TestStore store;
    // The group tree is filled from this row, so it must be there before the wizard is made.
    store.root.execSql(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                      "(0,0,'Kunden')"));
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    const int before = list.count();
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    {
        // The block closes the file before the wizard reads it; until then the bytes may still sit
        // in the write buffer.
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A UTF-8 byte order mark, CRLF line ends and a quoted value that contains the separator
        // itself. When changing the text, mind that a hex escape swallows every hex digit after
        // it: the V and the g end the escapes here, a letter from a to f would not.
        f.write("\xEF\xBB\xBFVorname;Nachname;Ort\r\nEva;Kr\xC3\xBCger;\"Bonn; Beuel\"\r\n"
                "Max;Mustermann;Essen\r\n");
    }
    Timport wizard(&list);
    // Without the mail program the choice is offered disabled and says why.
    auto *outlook = child<QRadioButton>(&wizard, QStringLiteral("RadioButton1"));
    QVERIFY(!outlook->isEnabled());
    QVERIFY(!outlook->toolTip().isEmpty());

    // Going on without a file name gives the message and stays on page 1.
    click(&wizard, "Button1");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte geben Sie eine Datei an!"));
    QCOMPARE(wizard.page(), 1);

    auto *file = child<QLineEdit>(&wizard, QStringLiteral("AdvFileNameEdit1"));
    // setText does not emit editingFinished, and the wizard looks at the file on that signal, so
    // the test emits it itself.
    file->setText(csv);
    Q_EMIT file->editingFinished();
    // The separator and the enclosing quotes are proposed from the file.
    QCOMPARE(child<QLineEdit>(&wizard, QStringLiteral("Edit1"))->text(), QStringLiteral(";"));
    QVERIFY(child<QCheckBox>(&wizard, QStringLiteral("CheckBox1"))->isChecked());
    click(&wizard, "Button1");
    QCOMPARE(wizard.page(), 3);
    auto *tree = child<QTreeWidget>(&wizard, QStringLiteral("grouptree"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    // The one checked group should give one link per imported contact, which is the count of 2
    // compared at the end.
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    click(&wizard, "Button3");
    QCOMPARE(wizard.page(), 2);
    // The header line is mapped and skipped.
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox1"))->currentIndex(), 2);
    // Each box holds the field index for one column: Vorname;Nachname;Ort is proposed as 2, 1 and
    // 8.
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox2"))->currentIndex(), 1);
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox3"))->currentIndex(), 8);
    QVERIFY(child<QCheckBox>(&wizard, QStringLiteral("CheckBoxIgnoreFirstRow"))->isChecked());
    // Overrides the proposal for the third column: index 29 is the memo, which is why the town is
    // looked up there after the import.
    child<QComboBox>(&wizard, QStringLiteral("ComboBox3"))->setCurrentIndex(29);
    click(&wizard, "Button5");
    QCOMPARE(wizard.page(), 4);
    // The stored mapping starts with a 0, followed by one index per column: 2, 1 and the changed
    // 29. These are exactly nine characters, commas included.
    QCOMPARE(settings.text(Keys::Icb).left(9), QStringLiteral("0,2,1,29,"));
    click(&wizard, "buttonImport");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Der Import der Adressen war erfolgreich. Die "
                                                 "Kontakte wurden erfolgreich kategorisiert."));
    // The file has three lines but only two contacts; a header line taken for data would make it
    // three more.
    QCOMPARE(list.count(), before + 2);
    // Finds the row only if the file was decoded as UTF-8, and shows that the semicolon inside the
    // quotes did not split the value.
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT memo FROM contacts WHERE lastname='Krüger'")),
             QVariant(QStringLiteral("Bonn; Beuel")));
    QCOMPARE(
        queryValue(store.root.database(), QStringLiteral("SELECT count(*) FROM contact2group")),
        QVariant(2));
}

// An edit not yet written to the database has to be settled before the wizard may open: Cancel
// leaves everything as it is, Yes stores the edit and goes on.
void TestExchangeWindows::importWizardStoresAPendingEditFirst()
{
    TestStore store;
    const int id = store.root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    // The change is made in the model only, so the list reports it as pending while the database
    // still holds Schmidt.
    QVERIFY(list.model()->setData(
        list.model()->index(0, ContactsModel::columnOf(QStringLiteral("lastname"))),
        QStringLiteral("Schmitt")));
    QVERIFY(list.hasPending());
    Timport wizard(&list);
    // Cancelling the question keeps the edit pending and opens no wizard.
    Dialogs::setNextAnswer(QMessageBox::Cancel);
    QCOMPARE(wizard.showWizard(), int(QDialog::Rejected));
    QVERIFY(list.hasPending());
    Dialogs::setNextAnswer(QMessageBox::Yes);
    // Must be queued before the call: showWizard returns only once the dialog is closed, so the
    // timer fires inside its event loop and rejects it there.
    QTimer::singleShot(0, &wizard, &QDialog::reject);
    wizard.showWizard();
    QVERIFY(!list.hasPending());
    // Asks the database and not the model, which would show Schmitt even if nothing had been
    // stored.
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT lastname FROM contacts WHERE id=%1").arg(id)),
             QVariant(QStringLiteral("Schmitt")));
}

// Covers a file with more columns than the 30 rows the mapping page has in any case, in a
// single-byte encoding that the wizard has to recognise.
void TestExchangeWindows::importWizardMapsEveryColumn()
{
    TestStore store;
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    Timport wizard(&list);
    auto *file = child<QLineEdit>(&wizard, QStringLiteral("AdvFileNameEdit1"));
    // A mail program's export of 41 columns in Windows-1252.
    file->setText(QStringLiteral(CRVP_TEST_DATA "/exchange/mailprogram_en.csv"));
    Q_EMIT file->editingFinished();
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBoxEncoding"))->currentText(),
             QStringLiteral("ANSI"));
    click(&wizard, "Button1");
    QCOMPARE(wizard.page(), 3);
    // No group is checked this time, so the closing message has no sentence about categories.
    click(&wizard, "Button3");
    QCOMPARE(wizard.page(), 2);
    // Every column has a row: 30 as always, then the rest.
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox4"))->currentIndex(), 1);
    // Rows past the thirtieth have names of their own, but their numbers run on: column 35 is
    // ColumnCombo35, not the fifth of a new series.
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ColumnCombo35"))->currentIndex(), 13);
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ColumnCombo41"))->currentIndex(), 14);
    QCOMPARE(child<QLabel>(&wizard, QStringLiteral("ColumnLabel41"))->text(),
             QStringLiteral("Web Page"));
    // Looked up with findChild because child would abort the run; the rows must stop at the 41
    // columns of the file.
    QVERIFY(!wizard.findChild<QComboBox *>(QStringLiteral("ColumnCombo42")));
    click(&wizard, "Button5");
    // Read from the end: column 41 has 14, column 40 has 29, columns 39 to 36 have 0 and column 35
    // has 13. A 0 means that the column is not mapped.
    QVERIFY(settings.text(Keys::Icb).endsWith(QStringLiteral(",13,0,0,0,0,29,14")));
    click(&wizard, "buttonImport");
    QVERIFY2(Dialogs::lastText().startsWith(
                 QStringLiteral("Der Import der Adressen war erfolgreich.\nDiese Spalten")),
             qPrintable(Dialogs::lastText()));
    // Columns that are not imported are named to the user by their number, counted from 1, and
    // their heading.
    QVERIFY2(Dialogs::lastText().contains(QStringLiteral("3 \"Middle Name\", 7 \"Department\"")),
             qPrintable(Dialogs::lastText()));
    // Columns 35 and 41 arrive in mobil and web. In SQL a NULL on either side of || makes the
    // whole result NULL, so the comparison fails if just one of them is missing.
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT mobil||'|'||web FROM contacts WHERE "
                                       "lastname='Müller'")),
             QVariant(QStringLiteral("0170 1|www.example.com")));
}

// Guards against the preview laying out a value of several megabytes in full, while the import
// must still take the value uncut.
void TestExchangeWindows::importWizardPreviewOfAHugeFieldIsQuick()
{
    TestStore store;
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("huge.csv"));
    // 5 * 1024 * 1024 is 5242880 bytes of plain ASCII, so the length in characters that SQLite
    // reports later equals the byte count.
    const QByteArray huge(5 * 1024 * 1024, 'x');
    {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Name;Bemerkung\r\nRiese;" + huge + "\r\n");
    }
    Timport wizard(&list);
    wizard.show();
    QElapsedTimer timer;
    // Started after the window is shown, so the time covers reading the file, the mapping
    // proposal, the page changes, layout and painting, but not the import.
    timer.start();
    auto *file = child<QLineEdit>(&wizard, QStringLiteral("AdvFileNameEdit1"));
    file->setText(csv);
    Q_EMIT file->editingFinished();
    click(&wizard, "Button1");
    click(&wizard, "Button3");
    QCOMPARE(wizard.page(), 2);
    // The record with the huge value is laid out and painted.
    child<QToolButton>(&wizard, QStringLiteral("SpeedButton2"))->click();
    auto *label = child<QLabel>(&wizard, QStringLiteral("Label2"));
    // Asking for the size hint forces the label to measure its text, and grab below forces the
    // painting, neither of which would have to happen while the test runs without an event loop.
    QVERIFY(label->sizeHint().isValid());
    wizard.grab();
    // The limit of ten seconds is deliberately wide: it is there to catch a cost that explodes
    // with the length of the value, not to measure speed.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(label->text().startsWith(QStringLiteral("xxxx")));
    // The label gets only the beginning of the 5242880 characters.
    QVERIFY(label->text().size() < 1000);
    // No box was touched, so the import relies on the mapping proposed from the header: Name to
    // the last name, Bemerkung to the memo.
    click(&wizard, "Button5");
    click(&wizard, "buttonImport");
    // The value itself is imported whole.
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT length(memo) FROM contacts WHERE lastname='Riese'")),
             QVariant(huge.size()));
}

// Checks the exported bytes and that the chosen fields, called slots here, are remembered for the
// next window.
void TestExchangeWindows::exporterWritesTheListAndKeepsItsSlots()
{
    TestStore store;
    // Zander is added first but Albers is expected first in the file, so the test also shows that
    // the export is sorted and not in the order of insertion.
    store.root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"));
    store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Jan"));
    Settings settings(store.root.prefIni());
    // Set before the exporter exists, as initAll takes the encoding from the settings: 5 is shown
    // as UTF-8.
    settings.setInteger(Keys::OutEncoding, 5);
    ContactList list(store.data.get(), &settings);
    list.showAll();
    QTemporaryDir dir;
    {
        Texporter exporter(&list);
        exporter.initAll();
        QCOMPARE(child<QComboBox>(&exporter, QStringLiteral("ComboBox31"))->currentText(),
                 QStringLiteral("UTF-8"));
        // With every slot empty the export stops at the message.
        click(&exporter, "buttonExport");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Bitte wählen Sie mindestens ein Datenfeld aus."));
        // Slot 2 is left empty on purpose between slots 1 and 3. In the rows it remains as an
        // empty field, which gives the two semicolons in Albers;;Jan;.
        child<QComboBox>(&exporter, QStringLiteral("ComboBox1"))->setCurrentIndex(1);
        child<QComboBox>(&exporter, QStringLiteral("ComboBox3"))->setCurrentIndex(2);
        // The name is given without a suffix, yet the file is expected as liste.csv.
        Dialogs::setNextFileName(dir.filePath(QStringLiteral("liste")));
        click(&exporter, "buttonExport");
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Datensätze wurden exportiert."));
    }
    QFile f(dir.filePath(QStringLiteral("liste.csv")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("\xEF\xBB\xBFName;Vorname;\r\nAlbers;;Jan;"));
    // Only the folder is remembered, not the file name.
    QCOMPARE(settings.text(Keys::ExportPath), dir.path());
    // The slots survive the window: a new one offers them again.
    Settings reread(store.root.prefIni());
    // Read through a second Settings object on the same ini file, so the value must have reached
    // the disk. After the leading 0 come slot 1 with 1, the empty slot 2 with 0 and slot 3 with 2.
    QVERIFY(reread.text(Keys::Ecb).startsWith(QStringLiteral("0,1,0,2,0,")));
    ContactList again(store.data.get(), &reread);
    Texporter second(&again);
    second.initAll();
    QCOMPARE(child<QComboBox>(&second, QStringLiteral("ComboBox3"))->currentIndex(), 2);
}

// Runs assign, move and delete duplicates one after the other on the same store, so each part
// starts from the links and contacts the previous one left. Every part makes a new window because
// a window closes itself when its operation is done.
void TestExchangeWindows::batchWindowRunsEachOperation()
{
    TestStore store;
    // Ids follow the order of insertion: both Albers are 1 and 2, Zander is 3. The link rows and
    // the expected lists below use these numbers directly.
    store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Jan"), QStringLiteral("street"),
                          QStringLiteral("'Weg 1'"));
    store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Jan"), QStringLiteral("street"),
                          QStringLiteral("'Weg 1'"));
    store.root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"));
    QSqlQuery q(store.data->database());
    QVERIFY(q.exec(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'A'),"
                                  "(0,0,'B')")));
    // Contact 3 is in both groups from the start; this is the case in which moving A to B could
    // create a link twice.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO contact2group VALUES (1,1),(3,1),(3,2)")));
    // Returns the links as contact/group. They are sorted as text, which matches the numeric order
    // only while all ids have one digit.
    auto links = [&q] {
        QStringList out;
        q.exec(QStringLiteral("SELECT contact_id||'/'||group_id FROM contact2group ORDER BY 1"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    };
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    auto pageOf = [](Tstack &w) {
        return child<QStackedWidget>(&w, QStringLiteral("PageControl1"))->currentIndex();
    };

    // Assign: contact 2 (the second in the list) to group B.
    {
        Tstack w(&list);
        w.show();
        // No radio button was chosen, so this relies on assigning being the preselected operation.
        click(&w, "buttonStack1");
        QCOMPARE(pageOf(w), 1);
        auto *contacts = child<QListWidget>(&w, QStringLiteral("clbContacts"));
        QCOMPARE(contacts->count(), 3);
        contacts->item(1)->setCheckState(Qt::Checked);
        auto *tree = child<QTreeWidget>(&w, QStringLiteral("grouptree"));
        tree->topLevelItem(1)->setCheckState(0, Qt::Checked);
        click(&w, "buttonStack2");
        // Page 5 only waits for the start; the operation itself runs with the next click.
        QCOMPARE(pageOf(w), 5);
        click(&w, "buttonStackStart");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Die ausgewählten Kontakte wurden neu kategorisiert!"));
        QCOMPARE(child<QProgressBar>(&w, QStringLiteral("ProgressBar1"))->value(), 3);
        QVERIFY(!w.isVisible());
    }
    // Only 2/2 is new. Assigning leaves the links of the contacts that were not checked as they
    // are.
    QCOMPARE(links(), (QStringList{"1/1", "2/2", "3/1", "3/2"}));
    QVERIFY(list.isOpen());

    // Move: one group each is required; A to B keeps one link for contact 3.
    {
        Tstack w(&list);
        w.show();
        child<QRadioButton>(&w, QStringLiteral("RadioButton4"))->setChecked(true);
        click(&w, "buttonStack1");
        // With no category chosen on either side the window shows the message and stays on page 4,
        // so the same window can be used to go on.
        click(&w, "buttonStack5");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Bitte wählen Sie jeweils eine Kategorie aus!"));
        QCOMPARE(pageOf(w), 4);
        child<QTreeWidget>(&w, QStringLiteral("categoryFrom"))
            ->topLevelItem(0)
            ->setCheckState(0, Qt::Checked);
        child<QTreeWidget>(&w, QStringLiteral("categoryTo"))
            ->topLevelItem(1)
            ->setCheckState(0, Qt::Checked);
        click(&w, "buttonStack5");
        click(&w, "buttonStackStart");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Die Kontakte wurden in die neue Kategorie übertragen!"));
    }
    // 1/1 became 1/2, and 3/1 vanished because 3/2 was already there; 2/2 was never in A and
    // stays.
    QCOMPARE(links(), (QStringList{"1/2", "2/2", "3/2"}));

    // Duplicates: both Albers are listed; deleting one leaves none to find.
    {
        Tstack w(&list);
        w.show();
        child<QRadioButton>(&w, QStringLiteral("RadioButton3"))->setChecked(true);
        click(&w, "buttonStack1");
        auto *doubles = child<QListWidget>(&w, QStringLiteral("clbContactsDoubles"));
        QCOMPARE(doubles->count(), 2);
        // Only the second is checked, so one of the pair survives and the list goes from three
        // contacts to two.
        doubles->item(1)->setCheckState(Qt::Checked);
        click(&w, "buttonStack4");
        click(&w, "buttonStackStart");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Die ausgewählten Dubletten wurden gelöscht!"));
    }
    QCOMPARE(list.count(), 2);
    {
        Tstack w(&list);
        w.show();
        child<QRadioButton>(&w, QStringLiteral("RadioButton3"))->setChecked(true);
        click(&w, "buttonStack1");
        // With a single Albers left nothing is listed; going on gives the message and closes the
        // window without a start page.
        click(&w, "buttonStack4");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Es wurden keine doppelten Einträge gefunden!"));
        QVERIFY(!w.isVisible());
    }
}

namespace {
// Every contact row and group link as stored: type and hex of every column, so that an undo
// can be compared byte for byte.
QStringList storedRows(const QString &database)
{
    QStringList out;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dump"));
    db.setDatabaseName(database);
    db.open();
    {
        // The block destroys the query before the connection is closed; a query still alive would
        // keep the connection in use.
        QSqlQuery q(db);
        // Takes the column names from the table itself, so a column added later is compared
        // without a change here.
        q.exec(QStringLiteral("SELECT name FROM pragma_table_info('contacts') ORDER BY cid"));
        QStringList cells;
        while (q.next())
            cells << QStringLiteral("typeof(%1)||':'||hex(%1)").arg(q.value(0).toString());
        q.exec(QStringLiteral("SELECT %1 FROM contacts ORDER BY id")
                   .arg(cells.join(QStringLiteral("||'|'||"))));
        while (q.next())
            out << q.value(0).toString();
        // The rowid is included, so an undo that puts the right links back under new rowids still
        // counts as a difference.
        q.exec(QStringLiteral("SELECT rowid||':'||contact_id||'/'||group_id FROM contact2group "
                              "ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString();
    }
    db.close();
    // Drops the last handle first, since removeDatabase warns if a QSqlDatabase object still
    // refers to the connection.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("dump"));
    return out;
}

// Makes the folders on the way and replaces an existing file. A failing QVERIFY returns from this
// helper only: the test is marked as failed, but its next lines still run.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The placeholder text keeps a missing file apart from an empty one, so a failed comparison shows
// which of the two it was.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// Merges three contacts, checks the proposed values, rows, links and files, takes everything back
// and merges again with another contact kept. The data is built so that each field tests one rule
// for choosing a value.
void TestExchangeWindows::mergeWindowMergesAndUndoes()
{
    TestStore store;
    store.root.install();
    const QString files = store.root.folders().contactfiles;
    store.root.execSql(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                      "(0,0,'A');\nINSERT INTO groups (parent,treelevel,name) "
                                      "VALUES (0,0,'B')"));
    // Has an empty phone, which must not win over the number of the second contact, and a city
    // that wins by default because it comes first.
    const int a = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                                        QStringLiteral("street,city,phone,memo"),
                                        QStringLiteral("'Weg 1','Bonn','','kurz'"));
    // Only the second has a gender.
    const int b =
        store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                              QStringLiteral("street,city,phone,memo,gender_id"),
                              QStringLiteral("'Weg 1','Köln','0228 1','deutlich länger',2"));
    // The third has another first name, so its files are in a folder of their own.
    const int c = store.root.addContact(QStringLiteral("Albers"), QStringLiteral(""),
                                        QStringLiteral("street,mail,memo,birthday"),
                                        QStringLiteral("'Weg 1','eva@example.org','kurz',X'00ff'"));
    // Not part of the merge; it shares the tables so that a statement reaching too far would show
    // up in the counts.
    const int other = store.root.addContact(QStringLiteral("Zander"), QStringLiteral("Udo"));
    // The first contact is in group 1, the second in 1 and 2, the third in 2. Simply re-pointing
    // all four links to the kept contact would give two pairs twice.
    store.root.execSql(QStringLiteral("INSERT INTO contact2group (contact_id,group_id) VALUES "
                                      "(%1,1);\nINSERT INTO contact2group (contact_id,group_id) "
                                      "VALUES (%2,1);\nINSERT INTO contact2group "
                                      "(contact_id,group_id) VALUES (%2,2);\nINSERT INTO "
                                      "contact2group (contact_id,group_id) VALUES (%3,2)")
                           .arg(a)
                           .arg(b)
                           .arg(c));
    // Folders are named by last and first name, so the first two contacts share AlbersEva. Both
    // folders have a brief.txt, which forces a rename when they are brought together.
    writeFile(files + QStringLiteral("AlbersEva/brief.txt"), "eva");
    writeFile(files + QStringLiteral("Albers/brief.txt"), "albers");
    writeFile(files + QStringLiteral("Albers/profile.png"), "png");
    // Taken after all rows and links are in place and before the merge, as this is the state the
    // undo has to restore.
    const QStringList before = storedRows(store.root.database());

    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    QCOMPARE(list.count(), 4);
    // Passed in reverse on purpose: the window does not keep the order given but shows a, b, c.
    // Columns and default values depend on that order.
    TmergeContacts w(&list, {c, b, a});
    w.show();
    QCOMPARE(w.ids(), (QList<int>{a, b, c}));
    auto *table = child<QTableWidget>(&w, QStringLiteral("tableFields"));
    // One column per contact and one for the joined memo; only fields filled somewhere.
    QCOMPARE(table->columnCount(), 4);
    QStringList labels;
    for (int r = 0; r < table->rowCount(); ++r)
        labels << table->verticalHeaderItem(r)->text();
    QVERIFY(labels.contains(QStringLiteral("Telefon")));
    QVERIFY(!labels.contains(QStringLiteral("Telefax")));
    // The gender by its name.
    const int genderRow = int(labels.indexOf(QStringLiteral("Geschlecht")));
    QVERIFY(genderRow >= 0);
    // The database holds 2, the cell shows the name that belongs to it. Column 1 is the second
    // contact; the first has no gender and shows an empty cell.
    QCOMPARE(table->item(genderRow, 1)->text(), QStringLiteral("weiblich"));
    QCOMPARE(table->item(genderRow, 0)->text(), QString());

    // Defaults: the first non-empty value wins, the memos are joined with the longer first.
    QVariantHash values = w.chosenValues();
    QCOMPARE(values.value(QStringLiteral("firstname")).toString(), QStringLiteral("Eva"));
    QCOMPARE(values.value(QStringLiteral("city")).toString(), QStringLiteral("Bonn"));
    QCOMPARE(values.value(QStringLiteral("phone")).toString(), QStringLiteral("0228 1"));
    QCOMPARE(values.value(QStringLiteral("mail")).toString(), QStringLiteral("eva@example.org"));
    QCOMPARE(values.value(QStringLiteral("gender_id")).toInt(), 2);
    // Both the first and the third contact have kurz as memo, yet it appears once in the joined
    // text.
    QCOMPARE(values.value(QStringLiteral("memo")).toString(),
             QStringLiteral("deutlich länger\nkurz"));
    // The user's choice: a click on the second contact's city; the joined column is for the
    // memo only.
    const int cityRow = int(labels.indexOf(QStringLiteral("Stadt")));
    QVERIFY(cityRow >= 0);
    // Emits the table's signal in place of a mouse click; the column number is the position of the
    // contact, so 1 takes the city from the second.
    emit table->cellClicked(cityRow, 1);
    // Column 3 is the one for the joined memo. Choosing it for the phone has no effect, and the
    // value stays 0228 1.
    w.choose(QStringLiteral("phone"), 3);
    QCOMPARE(w.chosenValues().value(QStringLiteral("city")).toString(), QStringLiteral("Köln"));
    QCOMPARE(w.chosenValues().value(QStringLiteral("phone")).toString(), QStringLiteral("0228 1"));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("comboKeep"))->currentData().toInt(), a);

    click(&w, "buttonMerge");
    QVERIFY(w.merged());
    QCOMPARE(queryValue(
                 store.root.database(),
                 QStringLiteral("SELECT count(*) FROM contacts WHERE id IN (%1,%2)").arg(b).arg(c))
                 .toInt(),
             0);
    // Puts all merged fields into one text, so a NULL in any column spoils the comparison. hex and
    // typeof show that the birthday stayed a blob with its zero byte, and quote tells the number 2
    // from the text '2'.
    const QString merged =
        QStringLiteral("SELECT firstname||'|'||city||'|'||phone||'|'||mail||'|'||memo||'|'||"
                       "hex(birthday)||'|'||typeof(birthday)||'|'||quote(gender_id) FROM "
                       "contacts WHERE id=%1")
            .arg(a);
    QCOMPARE(queryValue(store.root.database(), merged).toString(),
             QStringLiteral("Eva|Köln|0228 1|eva@example.org|deutlich länger\nkurz|00FF|blob|2"));
    // The union of the groups, each pair once; the other contact keeps its own.
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT group_concat(contact_id||'/'||group_id) FROM "
                                       "(SELECT * FROM contact2group ORDER BY 1,2)"))
                 .toString(),
             QStringLiteral("%1/1,%1/2").arg(a));
    // The files of the other folder are in the kept contact's, a taken name numbered.
    QCOMPARE(readFile(files + QStringLiteral("AlbersEva/brief.txt")), QByteArray("eva"));
    // The file already in the kept contact's folder keeps its name; the one coming in gets the
    // number. The emptied folder is removed.
    QCOMPARE(readFile(files + QStringLiteral("AlbersEva/brief (2).txt")), QByteArray("albers"));
    QCOMPARE(readFile(files + QStringLiteral("AlbersEva/profile.png")), QByteArray("png"));
    QVERIFY(!QFileInfo::exists(files + QStringLiteral("Albers")));
    // The list shows the merged contact at once; the window shows it alone.
    QCOMPARE(list.count(), 2);
    const int row = list.model()->rowOfId(a);
    QVERIFY(row >= 0);
    QCOMPARE(list.model()->value(row, QStringLiteral("city")).toString(), QStringLiteral("Köln"));
    QCOMPARE(w.ids(), (QList<int>{a}));
    // One contact alone cannot be merged, so the button is off until an undo brings the others
    // back.
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("buttonMerge"))->isEnabled());
    Q_UNUSED(other);

    // Undo: every row and link as it was, with its key, and the files back where they were.
    QVERIFY(child<QPushButton>(&w, QStringLiteral("buttonUndo"))->isEnabled());
    click(&w, "buttonUndo");
    QVERIFY(!w.merged());
    // Compares types, bytes, ids and link rowids, not just the visible values.
    QCOMPARE(storedRows(store.root.database()), before);
    QCOMPARE(readFile(files + QStringLiteral("Albers/brief.txt")), QByteArray("albers"));
    QCOMPARE(readFile(files + QStringLiteral("Albers/profile.png")), QByteArray("png"));
    QCOMPARE(readFile(files + QStringLiteral("AlbersEva/brief.txt")), QByteArray("eva"));
    QVERIFY(!QFileInfo::exists(files + QStringLiteral("AlbersEva/brief (2).txt")));
    QCOMPARE(list.count(), 4);
    QCOMPARE(w.ids(), (QList<int>{a, b, c}));
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("buttonUndo"))->isEnabled());

    // Another kept contact: the third is kept and takes the chosen values.
    child<QComboBox>(&w, QStringLiteral("comboKeep"))->setCurrentIndex(2);
    // The third contact has no first name of its own and gets Eva from the chosen values. Its
    // files therefore end up in AlbersEva, although its own folder was Albers, and its letter is
    // numbered there again.
    click(&w, "buttonMerge");
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT group_concat(id||':'||firstname) FROM contacts "
                                       "WHERE lastname='Albers'"))
                 .toString(),
             QStringLiteral("%1:Eva").arg(c));
    QCOMPARE(readFile(files + QStringLiteral("AlbersEva/brief (2).txt")), QByteArray("albers"));
}

void TestExchangeWindows::mergeWindowOpensFromTheDuplicatesPage()
{
    TestStore store;
    store.root.install();
    // Same name and street are enough to be listed as duplicates; the phone differs, so the merge
    // has something to take over from the second.
    const int a = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                                        QStringLiteral("street"), QStringLiteral("'Weg 1'"));
    const int b =
        store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                              QStringLiteral("street,phone"), QStringLiteral("'Weg 1','0228 1'"));
    const QStringList before = storedRows(store.root.database());
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    Tstack w(&list);
    w.show();
    child<QRadioButton>(&w, QStringLiteral("RadioButton3"))->setChecked(true);
    click(&w, "buttonStack1");
    auto *doubles = child<QListWidget>(&w, QStringLiteral("clbContactsDoubles"));
    QCOMPARE(doubles->count(), 2);
    doubles->item(0)->setCheckState(Qt::Checked);
    click(&w, "buttonStackMerge");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte wählen Sie mindestens zwei Kontakte aus!"));
    // Plain findChild, as no merge window may exist yet.
    QVERIFY(!w.findChild<TmergeContacts *>());
    doubles->item(1)->setCheckState(Qt::Checked);
    click(&w, "buttonStackMerge");
    auto *merge = w.findChild<TmergeContacts *>();
    QVERIFY(merge);
    QVERIFY(merge->isVisible());
    QCOMPARE(merge->ids(), (QList<int>{a, b}));
    click(merge, "buttonMerge");
    // Closing also leads to the merge window being deleted, so the pointer must not be used after
    // this. Both the refill of the page and the deletion come later through the event loop, hence
    // the QTRY checks.
    click(merge, "buttonClose");
    // The duplicates page is filled again: the merged pair is gone from it.
    QTRY_COMPARE(doubles->count(), 0);
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT group_concat(id||':'||phone) FROM contacts"))
                 .toString(),
             QStringLiteral("%1:0228 1").arg(a));
    // Waits until the old window is really gone; otherwise the next findChild could return it in
    // place of the new one.
    QTRY_VERIFY(!w.findChild<TmergeContacts *>());

    // Opened again with nothing checked, the window shows the kept contact and takes the merge
    // back.
    click(&w, "buttonStackMerge");
    merge = w.findChild<TmergeContacts *>();
    QVERIFY(merge);
    QCOMPARE(merge->ids(), QList<int>{a});
    QVERIFY(merge->merged());
    click(merge, "buttonUndo");
    QCOMPARE(storedRows(store.root.database()), before);
    QCOMPARE(merge->ids(), (QList<int>{a, b}));
    click(merge, "buttonClose");
    QTRY_COMPARE(doubles->count(), 2);
    QTRY_VERIFY(!w.findChild<TmergeContacts *>());
    // Taken back, it is gone: nothing to open without two checked.
    Dialogs::clearShown();
    // The same message was already shown earlier in this test, so the record was cleared first;
    // otherwise this check would pass on the old text.
    click(&w, "buttonStackMerge");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte wählen Sie mindestens zwei Kontakte aus!"));
    QVERIFY(!w.findChild<TmergeContacts *>());
}

// Works on ContactMerge without a window. The last merge is offered only while the kept contact is
// still exactly as the merge left it.
void TestExchangeWindows::lastMergeIsOfferedWhileItCanBeUndone()
{
    TestStore store;
    store.root.execSql(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                      "(0,0,'A')"));
    const int a = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"));
    const int b = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"));
    Tdata *data = store.data.get();
    // Keeps the row at index 0, which is contact a, with no chosen values and no file folder.
    // merge does not record itself: without rememberLast there is nothing for lastMerge to offer.
    auto mergeBoth = [&] {
        const ContactMerge::Merge m =
            ContactMerge::merge(data, data->contactRows({a, b}), 0, {}, QString());
        ContactMerge::rememberLast(data, m, {a, b}, a);
    };
    // Dereferences lastMerge without a test, so it may only be called while a merge is offered.
    // undo and forgetLast are separate steps here, and forgetting comes second because the undo
    // needs the remembered data.
    auto undoLast = [&] {
        ContactMerge::undo(data, ContactMerge::lastMerge(data)->merge);
        ContactMerge::forgetLast(data);
    };
    mergeBoth();
    QVERIFY(ContactMerge::lastMerge(data));
    QCOMPARE(ContactMerge::lastMerge(data)->ids, (QList<int>{a, b}));
    undoLast();
    QVERIFY(!ContactMerge::lastMerge(data));

    // An undo would overwrite what was done to the kept contact since: not offered then.
    mergeBoth();
    store.root.execSql(QStringLiteral("UPDATE contacts SET city='Bonn' WHERE id=%1").arg(a));
    QVERIFY(!ContactMerge::lastMerge(data));
    // Back to NULL, the value it had after the merge, and the offer returns. So the current
    // contents are compared; it is not enough that something was once changed.
    store.root.execSql(QStringLiteral("UPDATE contacts SET city=NULL WHERE id=%1").arg(a));
    QVERIFY(ContactMerge::lastMerge(data));
    // Group links count as well as the row itself. Neither contact had a group, so removing this
    // one restores the state after the merge.
    store.root.execSql(
        QStringLiteral("INSERT INTO contact2group (contact_id,group_id) VALUES (%1,1)").arg(a));
    QVERIFY(!ContactMerge::lastMerge(data));
    store.root.execSql(QStringLiteral("DELETE FROM contact2group WHERE contact_id=%1").arg(a));
    QVERIFY(ContactMerge::lastMerge(data));
    undoLast();

    // A connection opened again has no undo data.
    mergeBoth();
    // The remembered merge belongs to the open connection. After reconnecting to the same database
    // it is no longer offered, even though the merged row is unchanged.
    data->DisconnectFromServer();
    QVERIFY(data->ConnectToServer());
    QVERIFY(!ContactMerge::lastMerge(data));
}

void TestExchangeWindows::mergeNumbersTakenFileNames_data()
{
    // The column names must match the variable names in QFETCH of the test, which looks them up at
    // run time.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << "a.txt" << QStringList{} << "a.txt";
    QTest::newRow("taken") << "a.txt" << QStringList{"a.txt"} << "a (2).txt";
    // Numbers start at 2 and go up until a name is free, so with a.txt and a (2).txt present the
    // result is a (3).txt.
    QTest::newRow("twice") << "a.txt" << QStringList{"a.txt", "a (2).txt"} << "a (3).txt";
    QTest::newRow("no suffix") << "notes" << QStringList{"notes"} << "notes (2)";
    // The leading dot does not start a suffix, so the number goes to the end.
    QTest::newRow("dot file") << ".notes" << QStringList{".notes"} << ".notes (2)";
    // Only the last suffix is split off: a.tar.gz is a.tar plus .gz.
    QTest::newRow("two suffixes") << "a.tar.gz" << QStringList{"a.tar.gz"} << "a.tar (2).gz";
}

// Runs once per row with a fresh folder, so the names taken in one row cannot disturb the next.
void TestExchangeWindows::mergeNumbersTakenFileNames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString &t : taken)
        writeFile(dir.filePath(t), "x");
    QCOMPARE(ContactMerge::freeName(dir.path(), name), expected);
}

// Files that cannot be moved must not stop the merge: the rows are joined all the same, and the
// files left behind are reported to the caller.
void TestExchangeWindows::mergeReportsFilesItCannotMove()
{
    TestStore store;
    const QString files = store.root.folders().contactfiles;
    const int a = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"));
    const int b = store.root.addContact(QStringLiteral("Albers"), QStringLiteral("E."));
    // The merged contact's folder cannot be made: a file has its name.
    writeFile(files + QStringLiteral("AlbersEva"), "in the way");
    // Different first names give the two contacts different folders, so this file would have to
    // move to the kept contact's folder.
    writeFile(files + QStringLiteral("AlbersE./brief.txt"), "brief");
    const QList<QVariantHash> rows = store.data->contactRows({a, b});
    QCOMPARE(rows.size(), 2);
    const ContactMerge::Merge merge = ContactMerge::merge(store.data.get(), rows, 0, {}, files);
    // The database merge stands; the file stays where it was and is named.
    QCOMPARE(
        queryValue(store.root.database(), QStringLiteral("SELECT count(*) FROM contacts")).toInt(),
        1);
    // moved and notMoved divide the files between them; the single one here is listed with its
    // full path at the old place.
    QVERIFY(merge.moved.isEmpty());
    QCOMPARE(merge.notMoved, QStringList{files + QStringLiteral("AlbersE./brief.txt")});
    QCOMPARE(readFile(files + QStringLiteral("AlbersE./brief.txt")), QByteArray("brief"));
    // Nothing was moved, so the undo has no file to bring back and returns an empty list; the
    // second row is restored.
    QVERIFY(ContactMerge::undo(store.data.get(), merge).isEmpty());
    QCOMPARE(
        queryValue(store.root.database(), QStringLiteral("SELECT count(*) FROM contacts")).toInt(),
        2);
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestExchangeWindows)
#include "tst_exchangewindows.moc"
