/*
 * Drives the main window through start, use and close on a temporary data folder and compares what
 * the user would see with what ends up on disk. Before each test a new TestWindow is built and the
 * recorded dialogs are cleared; the test then prepares files, settings and contacts, and only
 * after that calls start(), which reads them. The dialogs are recorded in test mode, so messages
 * are checked by kind, text and order. Tests that restart call close() first and then start()
 * again on the same folder, so whatever the second window knows has passed through the settings
 * file or the database.
 */
#include "readOnlyPath.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "app/preferencesForm.h"
#include "base/application.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "store/contactForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/dataRoot.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>
#include <QTextEdit>
#include <QtTest>

namespace {
// Returns an empty array for a file that is missing or cannot be opened, so an absent file
// compares equal to an empty one. A test that has to tell them apart also asks QFile::exists().
QByteArray fileBytes(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the order in which the messages were shown since the last Dialogs::clearShown(), so
// first(), last() and an index say which message came when.
QStringList texts(Dialogs::Kind kind)
{
    QStringList out;
    for (const auto &s : Dialogs::shown())
        if (s.kind == kind)
            out << s.text;
    return out;
}

// The tests compare these texts with the recorded messages, so a change of wording in the program
// has to be made here too. UpdateError and ConnectionError are matched with startsWith(), which
// leaves room for details after them.
const QString UpdateNotice =
    QStringLiteral("Es wird nun ein Update der Datenbank vorgenommen. Dies kann einige je nach "
                   "Datenbankgröße einige Zeit dauern!");
const QString UpdateSuccess = QStringLiteral("Das Update der Datenbank war erfolgreich!");
const QString UpdateError = QStringLiteral("Das Update der Datenbank ist fehlgeschlagen!");
const QString ConnectionError =
    QStringLiteral("Die Verbindung zur Datenbank konnte nicht hergestellt werden.\n"
                   "Bitte überprüfen Sie die Zugangsdaten!");
const QString BirthdayNotice = QStringLiteral("Einige Ihrer Kontakte haben heute Geburtstag. Der "
                                              "Filter für heutige Geburtstage wird gesetzt!");

// An object whose event handler fails, as a slot body without its own guard would.
class Failing : public QObject
{
public:
    // The exception leaves the handler and travels up to whoever delivers the event, which is how
    // it reaches Application::notify(). Other events take the normal path, so the object can be
    // created and destroyed as usual.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw DbError(QStringLiteral("no such table: kontakte"));
        return QObject::event(e);
    }
};
} // namespace

// Start-up, first activation, edit lock, close sequence and the central error handler of the
// main window, driven as the program entry drives them.
class TestStartup : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestWindow> window;

    // Queries the database by its path and not through the window's model, so an edit that is
    // still pending does not show up here.
    QVariant db(const QString &sql) const { return queryValue(window->root.database(), sql); }
    QString pref(const char *section, const char *key) const
    {
        return IniFile(window->root.prefIni())
            .readString(QLatin1String(section), QLatin1String(key), QStringLiteral("<none>"));
    }
    void start(const Folders &f) { QVERIFY(window->start(f)); }
    void start() { start(window->root.folders()); }
    // The program's end: close the window, then the data module and the window go.
    bool close() { return window->close(); }
    // Finds the label by its object name, so n is the number within that name: statusPanel(1) is
    // "statusPanel1", the panel whose click switches the edit lock.
    QLabel *statusPanel(int n) const
    {
        return window->main->findChild<QLabel *>(QStringLiteral("statusPanel%1").arg(n));
    }
    // The cast gives null when the widget of the column is not a line edit, so use it only for
    // single-line fields.
    QLineEdit *field(const char *column) const
    {
        return qobject_cast<QLineEdit *>(
            window->main->contactForm()->fieldWidget(QLatin1String(column)));
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    // Qt Test calls this before each test function and again before each data row, so rows share
    // neither messages nor a data folder.
    void init()
    {
        Dialogs::clearShown();
        window = std::make_unique<TestWindow>();
    }
    // Runs after a failed test as well. The replaced clock is static state, and without the reset
    // the fixed time from centralErrorHandler() would stay in force for whatever runs next.
    void cleanup()
    {
        window.reset();
        Clock::setNowFunction({});
    }

    // The rows cover the four combinations of the two locations. An empty "expected" stands for
    // nothing found.
    void dataRootDiscovery_data()
    {
        QTest::addColumn<bool>("inUserData");
        QTest::addColumn<bool>("inProgramFolder");
        QTest::addColumn<QString>("expected"); // "user", "program" or ""
        QTest::newRow("both: the user's data location wins")
            << true << true << QStringLiteral("user");
        QTest::newRow("only the user's data location") << true << false << QStringLiteral("user");
        QTest::newRow("only the program folder") << false << true << QStringLiteral("program");
        QTest::newRow("neither") << false << false << QString();
    }
    void dataRootDiscovery()
    {
        QFETCH(bool, inUserData);
        QFETCH(bool, inProgramFolder);
        QFETCH(QString, expected);
        QTemporaryDir userBase, program;
        // Ends in a slash because the discovered root is compared with it literally and the
        // subfolder names are appended without a separator.
        const QString userRoot = userBase.path() + QStringLiteral("/hvd/crvp/");
        // A data folder without pref.ini does not count.
        QDir().mkpath(userRoot + QStringLiteral("data"));
        // Both data folders exist in every row, so pref.ini is the only difference between the
        // rows.
        QDir().mkpath(program.path() + QStringLiteral("/data"));
        // An empty pref.ini is enough to be found. Opening it for writing creates it, and the
        // temporary QFile closes it at the end of the statement.
        if (inUserData)
            QFile(userRoot + QStringLiteral("data/pref.ini")).open(QIODevice::WriteOnly);
        if (inProgramFolder)
            QFile(program.path() + QStringLiteral("/data/pref.ini")).open(QIODevice::WriteOnly);

        const Folders f = Folders::discover(program.path(), userBase.path());
        const QString programRoot = program.path() + QLatin1Char('/');
        QCOMPARE(f.found, !expected.isEmpty());
        // Three results are possible: the user's folder, an empty string or the program folder.
        // The user's folder is also expected when both have a pref.ini.
        QCOMPARE(f.root, expected == QLatin1String("user") ? userRoot
                         : expected.isEmpty()              ? QString()
                                                           : programRoot);
        // With nothing found the root is empty and the paths become relative, "data/" for example.
        // That is why the test without a configuration moves to an empty working folder.
        QCOMPARE(f.data, f.root + QStringLiteral("data/"));
        QCOMPARE(f.tmp, f.root + QStringLiteral("tmp/"));
        QCOMPARE(f.reports, f.root + QStringLiteral("reports/"));
        QCOMPARE(f.contactfiles, f.root + QStringLiteral("contactfiles/"));
        QCOMPARE(f.templates, f.root + QStringLiteral("templates/"));
        QCOMPARE(f.prefIni(), f.data + QStringLiteral("pref.ini"));
        // Read-only resources always come from the program folder.
        QCOMPARE(f.res, programRoot + QStringLiteral("res/"));
    }

    void userDataLocationFollowsXdgDataHome()
    {
        QTemporaryDir xdg;
        QDir().mkpath(xdg.path() + QStringLiteral("/hvd/crvp/data"));
        QFile(xdg.path() + QStringLiteral("/hvd/crvp/data/pref.ini")).open(QIODevice::WriteOnly);
        // The old value is put back straight after the discovery and before the checks, since a
        // failed check returns and would leave the variable pointing to a folder that is about to
        // be deleted.
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        const Folders f = DataRoot::discoverForApplication();
        qputenv("XDG_DATA_HOME", old);
        QVERIFY(f.found);
        QCOMPARE(f.root, xdg.path() + QStringLiteral("/hvd/crvp/"));
    }

    // No configuration anywhere: one "Config not found!", then the window opens all the same.
    void withoutConfigurationTheWindowStillOpens()
    {
        QTemporaryDir empty, program, cwd;
        // Relative paths are relative to the working folder: an empty one here.
        const QString oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        // The guard also runs when a check fails. It is declared after the temporary folder and so
        // is destroyed before it, which means the process has left the folder by the time it is
        // removed.
        auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
        start(Folders::discover(program.path(), empty.path()));
        QVERIFY(window->main->isVisible());
        // The missing configuration is reported before the failed connection, and only once,
        // although the start goes on without it.
        QCOMPARE(Dialogs::shown().first().text, QStringLiteral("Config not found!"));
        QCOMPARE(texts(Dialogs::Kind::Error).count(QStringLiteral("Config not found!")), 1);
        QVERIFY(texts(Dialogs::Kind::Error).last().startsWith(ConnectionError));
        QVERIFY(!window->data->isConnected());
        QCOMPARE(window->main->focusWidget(), window->main->searchEdit());
        // The baseline for the counts below: the filter adds one error, F2 answers with an
        // information message that does not count as one, and closing adds none. Hence
        // errorsAtStart + 1 both after the filter and after the close.
        const int errorsAtStart = texts(Dialogs::Kind::Error).size();
        // Filters and new contacts say why they cannot work instead of failing without a word.
        window->main->findChild<QAction *>(QStringLiteral("menuItemAllDatasets"))->trigger();
        QCOMPARE(texts(Dialogs::Kind::Error).size(), errorsAtStart + 1);
        QVERIFY2(Dialogs::lastText().contains(QStringLiteral("keine Verbindung zur Datenbank")),
                 qPrintable(Dialogs::lastText()));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("0"));
        QTest::keyClick(window->main.get(), Qt::Key_F2);
        QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Information);
        QVERIFY2(Dialogs::lastText().contains(QStringLiteral("keine Kontaktliste geöffnet")),
                 qPrintable(Dialogs::lastText()));
        // Closing has no settings file to write to and says nothing more.
        QVERIFY(close());
        QCOMPARE(texts(Dialogs::Kind::Error).size(), errorsAtStart + 1);
        QVERIFY2(!QFile::exists(cwd.filePath(QStringLiteral("data/crvp.sqlite"))),
                 "no database is created");
        QVERIFY2(!QFile::exists(cwd.filePath(QStringLiteral("data/pref.ini"))),
                 "no settings file is created");
    }

    // A long list shows its first rows while the rest is still being read; the status bar counts
    // it when the last id is in, and never shows a count that is not the list's.
    void longListShowsItsFirstRowsFirst()
    {
        // One transaction around all inserts. Without it SQLite would commit each of the 3000 rows
        // on its own, which is far slower.
        QString sql = QStringLiteral("BEGIN;\n");
        // The number is padded to four digits, so 7 becomes N0007 and the list, ordered by name,
        // has the same order as the inserts.
        for (int i = 0; i < 3000; ++i)
            sql +=
                QStringLiteral(
                    "INSERT INTO contacts (lastname,firstname,created,modified) VALUES ('N%1','F',"
                    "'2024-01-01 00:00:00','2024-01-01 00:00:00');\n")
                    .arg(i, 4, 10, QLatin1Char('0'));
        window->root.execSql(sql + QStringLiteral("COMMIT;\n"));
        // Any block smaller than the 3000 rows makes the list load in two steps. The setting is
        // static and outlives this window, so it is set to 4096 at the end, which is more than the
        // rows here.
        ContactsModel::setFirstBlock(100);
        start();
        // Waits until the load from the start is complete, so that the reset observed below
        // belongs to the triggered action and not to the start.
        QTRY_COMPARE(window->main->recordCountText(), QStringLiteral("3000"));
        ContactsModel *model = window->main->contacts();
        // The start values would fail the checks below if no reset came at all: false is not
        // loading, and -1 is no row count.
        bool loadingWhenShown = false;
        int rowsWhenShown = -1;
        // The probe is the context of the connection and is declared after the variables the
        // lambda refers to. It is destroyed first and takes the connection with it, so the lambda
        // cannot run on variables that are gone.
        QObject probe;
        connect(model, &QAbstractItemModel::modelReset, &probe, [&] {
            loadingWhenShown = model->isLoading();
            rowsWhenShown = model->rowCount();
        });
        window->main->findChild<QAction *>(QStringLiteral("menuItemAllDatasets"))->trigger();
        // The checks from here to the next QTRY_COMPARE do not run the event loop and so look at
        // the state that trigger() left behind. QTRY_COMPARE then lets events through until the
        // full count appears.
        QVERIFY(loadingWhenShown);
        QCOMPARE(rowsWhenShown, 100);
        // What the first paint shows: the first rows, the first one current, no count yet.
        QCOMPARE(window->main->recordCountText(), QString());
        QCOMPARE(window->main->contactList()->currentRow(), 0);
        QVERIFY(model->isLoading());
        QTRY_COMPARE(window->main->recordCountText(), QStringLiteral("3000"));
        QCOMPARE(model->rowCount(), 3000);
        // The view is asked as well, because it must have learned of the rows that arrived after
        // the reset and not only the model.
        const auto *grid = window->main->findChild<QTableView *>();
        QCOMPARE(grid->model()->rowCount(), 3000);
        ContactsModel::setFirstBlock(4096);
        QVERIFY(close());
    }

    void firstStartUpgradesSecondDoesNot()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // The whole list is compared: first the notice, then the success, and no other information
        // message.
        QCOMPARE(texts(Dialogs::Kind::Information), (QStringList{UpdateNotice, UpdateSuccess}));
        QCOMPARE(window->data->DBVersion(), 1);
        // The progress text of the upgrade must not remain in the status bar once the start is
        // over.
        QCOMPARE(window->main->statusMessage().contains(QStringLiteral("Indexiere")), false);
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(window->main->contactList()->activeQuery(),
                 QStringLiteral("SELECT * FROM contacts"));
        QCOMPARE(window->main->contactList()->activeOrder(),
                 QStringLiteral("ORDER BY lastname,firstname"));
        QCOMPARE(window->main->contactList()->activeFilter(), QString());
        QVERIFY(close());

        // Messages of the first start are dropped, so that the empty list below speaks for the
        // second start alone. It works on the database the first one upgraded and therefore has
        // nothing to announce.
        Dialogs::clearShown();
        start();
        QVERIFY(Dialogs::shown().isEmpty());
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
    }

    // The filter needs both the setting and a birthday today; each of the other two rows takes
    // away one of them.
    void birthdayAtStart_data()
    {
        QTest::addColumn<bool>("showbirthday");
        QTest::addColumn<bool>("birthdayToday");
        QTest::addColumn<bool>("filtered");
        QTest::newRow("reminder on, birthday today") << true << true << true;
        QTest::newRow("reminder on, no birthday today") << true << false << false;
        QTest::newRow("reminder off, birthday today") << false << true << false;
    }
    void birthdayAtStart()
    {
        QFETCH(bool, showbirthday);
        QFETCH(bool, birthdayToday);
        QFETCH(bool, filtered);
        // "Today" is the local date, the one the filter itself compares with.
        const QDate today = QDate::currentDate();
        // Going back 40 years keeps day and month, even for 29 February, as 2028 becomes the leap
        // year 1988. Without a birthday today the date lies three days earlier: on 10 May 2024 it
        // would be 7 May 1984.
        const QDate birthday =
            birthdayToday ? today.addYears(-40) : today.addDays(-3).addYears(-40);
        window->root.addContact(QStringLiteral("Geburtstag"), QStringLiteral("Gabi"),
                                QStringLiteral("birthday"),
                                QStringLiteral("'%1'").arg(birthday.toString(Qt::ISODate)));
        // This birthday is 100 days ahead and never today, so the filter has something to leave
        // out: one record is counted with it and two without.
        window->root.addContact(
            QStringLiteral("Anders"), QStringLiteral("Otto"), QStringLiteral("birthday"),
            QStringLiteral("'1970-%1'").arg(today.addDays(100).toString(QStringLiteral("MM-dd"))));
        window->root.setPref(QStringLiteral("program"), QStringLiteral("showbirthday"),
                             showbirthday ? QStringLiteral("1") : QStringLiteral("0"));
        start();
        // Only day and month are compared, so 1984-05-10 matches each 10 May as "1005". The
        // 'localtime' modifier matters around midnight, when the UTC date can differ from the
        // local one. The text is compared literally with the active filter and query.
        const QString where =
            QStringLiteral("WHERE strftime('%d%m','now','localtime') = strftime('%d%m',birthday)");
        QCOMPARE(texts(Dialogs::Kind::Information).contains(BirthdayNotice), filtered);
        QCOMPARE(window->main->filterImageActive(), filtered);
        QCOMPARE(window->main->contactList()->activeFilter(), filtered ? where : QString());
        QCOMPARE(window->main->contactList()->activeQuery(),
                 filtered ? QStringLiteral("SELECT * FROM contacts ") + where
                          : QStringLiteral("SELECT * FROM contacts"));
        QCOMPARE(window->main->recordCountText(),
                 filtered ? QStringLiteral("1") : QStringLiteral("2"));
        // The hint and the first row have a fixed value only when the filter is set.
        if (filtered) {
            QCOMPARE(window->main->filterHint(), QStringLiteral("Heute Geburtstag"));
            QCOMPARE(window->main->contacts()->value(0, QStringLiteral("lastname")).toString(),
                     QStringLiteral("Geburtstag"));
        }
        // The birthday notice comes after the upgrade messages.
        QCOMPARE(texts(Dialogs::Kind::Information).first(), UpdateNotice);
        QCOMPARE(window->main->findChild<QComboBox *>(QStringLiteral("DBLookupComboBox1"))->count(),
                 4);
    }

    // Switching back from another window activates the main window again; that must not
    // reload the list.
    void secondActivationDoesNotReload()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // Written past the program, so the running window does not know of it. A reload would show
        // two records, and the count of 1 below proves that there was none.
        window->root.execSql(
            QStringLiteral("INSERT INTO contacts (lastname,created,modified) VALUES "
                           "('Später','2024-01-01 10:00:00','2024-01-01 10:00:00');"));
        window->main->hide();
        window->main->show();
        window->main->activateWindow();
        // Gives the events from hiding, showing and activating time to arrive. activate() is then
        // called directly, so the result does not depend on the window system having sent an
        // activation.
        QTest::qWait(50);
        window->main->activate();
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(window->main->contacts()->rowCount(), 1);
    }

    void closeStoresWindowStateForNextStart()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // The size, the search index and the column changes differ from what a window starts with,
        // so the second start cannot pass by falling back to defaults.
        window->main->resize(1010, 690);
        window->main->searchField()->setCurrentIndex(5);
        QHeaderView *header = window->main->grid()->horizontalHeader();
        header->resizeSection(2, 177);
        // moveSection() counts in visual positions, so visualIndex(3) first finds where the
        // logical column 3 is now. Sizes are set by logical index and stay with their column when
        // it moves.
        header->moveSection(header->visualIndex(3), 1);
        QVERIFY(close());
        QCOMPARE(pref("program", "app.width"), QStringLiteral("1010"));
        QCOMPARE(pref("program", "app.height"), QStringLiteral("690"));
        QCOMPARE(pref("variables", "search.index"), QStringLiteral("5"));
        QVERIFY(!pref("program", "app.grid").isEmpty());
        QVERIFY(pref("program", "app.grid") != QStringLiteral("<none>"));

        start();
        QCOMPARE(window->main->size(), QSize(1010, 690));
        QCOMPARE(window->main->searchField()->currentIndex(), 5);
        // The earlier header belonged to the closed window, so the pointer has to be fetched
        // again.
        header = window->main->grid()->horizontalHeader();
        QCOMPARE(header->sectionSize(2), 177);
        QCOMPARE(header->visualIndex(3), 1);
        // Hidden model columns stay hidden whatever the stored state says.
        QVERIFY(window->main->grid()->isColumnHidden(ContactsModel::Id));
    }

    // Sizes beyond any screen neither crash nor make a window of gigabytes.
    void hugeWindowSizeIsLimitedToTheScreen()
    {
        // The largest 32-bit signed value still reads as a number, so the limit has to come from
        // the screen and not from a failed conversion as in
        // brokenWindowStateFallsBackToDefaults().
        window->root.setPref(QStringLiteral("program"), QStringLiteral("app.width"),
                             QStringLiteral("2147483647"));
        window->root.setPref(QStringLiteral("program"), QStringLiteral("app.height"),
                             QStringLiteral("2147483647"));
        start();
        const QSize available = window->main->screen()->availableGeometry().size();
        QVERIFY2(
            window->main->width() <= available.width() &&
                window->main->height() <= available.height(),
            qPrintable(
                QStringLiteral("%1x%2").arg(window->main->width()).arg(window->main->height())));
        // The upper limit alone would also accept zero or a negative size, such as an overflow
        // would give.
        QVERIFY(window->main->width() > 0 && window->main->height() > 0);
    }

    // The preferences apply their appearance settings, but the grid stays as the user arranged
    // it since the start.
    void preferencesKeepTheGridLayout()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // The layout is changed after the start and not stored, so reapplying the stored or
        // default layout when the preferences are accepted would undo it.
        QHeaderView *header = window->main->grid()->horizontalHeader();
        header->moveSection(header->visualIndex(3), 1);
        header->resizeSection(4, 211);
        window->main->findChild<QAction *>(QStringLiteral("menuItemPReferences"))->trigger();
        QDialog *prefs = window->main->preferencesDialog();
        // The dialog is visible after trigger() has returned, so it does not hold up the caller,
        // and the test can accept it in the next step.
        QVERIFY(prefs->isVisible());
        prefs->accept();
        QCOMPARE(header->visualIndex(3), 1);
        QCOMPARE(header->sectionSize(4), 211);
    }

    void brokenWindowStateFallsBackToDefaults()
    {
        // Each value is broken in its own way: a width that is no number, a negative height, a
        // grid state that is plain text and an index beyond the list. They fall back to 990 by
        // 660, a visible first grid column and index 0.
        window->root.setPref(QStringLiteral("program"), QStringLiteral("app.width"),
                             QStringLiteral("breit"));
        window->root.setPref(QStringLiteral("program"), QStringLiteral("app.height"),
                             QStringLiteral("-5"));
        window->root.setPref(QStringLiteral("program"), QStringLiteral("app.grid"),
                             QStringLiteral("kein Zustand!"));
        window->root.setPref(QStringLiteral("variables"), QStringLiteral("search.index"),
                             QStringLiteral("999"));
        start();
        QCOMPARE(window->main->size(), QSize(990, 660));
        QCOMPARE(window->main->searchField()->currentIndex(), 0);
        QVERIFY(!window->main->grid()->isColumnHidden(ContactsModel::FirstGridColumn));
    }

    // The button travels as an int and is turned back into a StandardButton in the test. "stored"
    // is the last name in the database afterwards, so Cancel has the old name just like No, but
    // leaves the edit pending.
    void closeQueryForPendingEdit_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("stored");
        QTest::newRow("Yes stores") << int(QMessageBox::Yes) << true << QStringLiteral("Neumann");
        QTest::newRow("No discards") << int(QMessageBox::No) << true << QStringLiteral("Muster");
        QTest::newRow("Cancel keeps the program open")
            << int(QMessageBox::Cancel) << false << QStringLiteral("Muster");
    }
    void closeQueryForPendingEdit()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QString, stored);
        const int id = window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        // The fields are locked by default, and the typed keys would have no effect without this
        // setting.
        window->root.setPref(QStringLiteral("program"), QStringLiteral("edit"),
                             QStringLiteral("1"));
        start();
        QLineEdit *lastname = field("lastname");
        lastname->setFocus();
        // The typed text replaces the selection. Without it "Neumann" would be added to "Muster".
        lastname->selectAll();
        QTest::keyClicks(lastname, QStringLiteral("Neumann"));
        Dialogs::clearShown();
        // The answer has to be set beforehand, because the question comes up and is answered
        // inside close().
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
        QCOMPARE(close(), closes);
        QCOMPARE(texts(Dialogs::Kind::Confirmation),
                 QStringList{QStringLiteral("Möchten Sie die aktuellen Änderungen speichern?")});
        QCOMPARE(db(QStringLiteral("SELECT lastname FROM contacts WHERE id=%1").arg(id)).toString(),
                 stored);
        // After Cancel the window still exists, so the field pointer taken before close() may be
        // used. In the other two cases it belongs to a window that is gone, and only the database
        // and the settings are checked.
        if (!closes) {
            QVERIFY(window->main->isVisible());
            QCOMPARE(lastname->text(), QStringLiteral("Neumann"));
            QVERIFY(window->main->contacts()->hasPending());
            // The state is stored only when the program really closes.
            QCOMPARE(pref("program", "app.grid"), QStringLiteral("<none>"));
        } else {
            QVERIFY(pref("program", "app.grid") != QStringLiteral("<none>"));
        }
    }

    void editLockToggle()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // Locked by default.
        QVERIFY(!window->main->fieldsEnabled());
        QVERIFY(field("lastname")->isReadOnly());
        // The lock works on the grid in two places, the edit triggers of the view and the item
        // flags of the model, and both have to follow each click.
        QCOMPARE(window->main->grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!(window->main->contacts()->flags(window->main->contacts()->index(0, 1)) &
                  Qt::ItemIsEditable));

        QTest::mouseClick(statusPanel(1), Qt::LeftButton);
        QVERIFY(window->main->fieldsEnabled());
        QVERIFY(!field("lastname")->isReadOnly());
        QVERIFY(!field("definably10")->isReadOnly());
        QVERIFY(window->main->grid()->editTriggers() != QAbstractItemView::NoEditTriggers);
        QVERIFY(window->main->contacts()->flags(window->main->contacts()->index(0, 1)) &
                Qt::ItemIsEditable);
        QCOMPARE(window->main->statusMessage(), QStringLiteral("Eingabefelder aktiviert"));
        // The setting is written by the click itself, before the window is closed.
        QCOMPARE(pref("program", "edit"), QStringLiteral("1"));

        QTest::mouseClick(statusPanel(1), Qt::LeftButton);
        QVERIFY(!window->main->fieldsEnabled());
        QVERIFY(field("phone")->isReadOnly());
        QCOMPARE(window->main->statusMessage(), QStringLiteral("Eingabefelder deaktiviert"));
        QCOMPARE(pref("program", "edit"), QStringLiteral("0"));

        // The state survives a restart.
        QTest::mouseClick(statusPanel(1), Qt::LeftButton);
        // The third click has left the fields unlocked. As locked is the default, the next start
        // can only know this from the settings file.
        QVERIFY(close());
        start();
        QVERIFY(window->main->fieldsEnabled());
        QVERIFY(!field("lastname")->isReadOnly());
    }

    // A damaged settings file: the program says what is wrong, starts with what it can read
    // and keeps the rest of the file as it was.
    void damagedSettingsFile()
    {
        QFile f(window->root.prefIni());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\xEF\xBB\xBF[program]\r\nedit=1\r\nHier stand einmal "
                "etwas\r\napp.width=1000\r\nedit=0\r\n"
                "app.width=1200\r\n\r\n[variables]\r\nsearch.index=2\r\n");
        f.close();
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        const QStringList warnings = texts(Dialogs::Kind::Warning);
        QCOMPARE(warnings.size(), 2);
        QVERIFY2(warnings[0].contains(QStringLiteral("ungültige Zeilen (Zeile 3)")),
                 qPrintable(warnings[0]));
        QVERIFY2(warnings[1].contains(QStringLiteral("doppelte Schlüssel (Zeile 5, 6)")),
                 qPrintable(warnings[1]));
        QVERIFY(window->main->fieldsEnabled()); // the first "edit" counts
        QCOMPARE(window->main->width(), 1000);
        QCOMPARE(window->main->searchField()->currentIndex(), 2);
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        window->main->resize(1100, 700);
        QVERIFY(close());
        // The new width replaces the first entry in place, 1000 to 1100. The invalid line and the
        // second entries stay as they are, and the height, which had no key yet, is added at the
        // end of the section.
        const QByteArray expected(
            "\xEF\xBB\xBF[program]\r\nedit=1\r\nHier stand einmal etwas\r\napp.width=1100\r\n"
            "edit=0\r\napp.width=1200\r\napp.height=700\r\n");
        // Only the beginning and the end are compared. In between, closing may add further keys
        // such as the grid state, whose value is not fixed here.
        QCOMPARE(fileBytes(window->root.prefIni()).left(expected.size()), expected);
        QVERIFY(fileBytes(window->root.prefIni())
                    .endsWith("\r\n\r\n[variables]\r\nsearch.index=2\r\n"));
    }

    // Nothing in the data folder can be written: every problem is reported once, the program
    // runs on what it can read, and neither file changes.
    void dataFolderNotWritable()
    {
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        const QByteArray prefBefore = fileBytes(window->root.prefIni());
        const QByteArray dbBefore = fileBytes(window->root.database());
        ReadOnlyPath lock(window->root.root() + QStringLiteral("data"));
        // If the folder can still be written in spite of the lock, for instance because the user's
        // rights override it, the test would prove nothing and is skipped with the reason.
        if (!lock.isEffective())
            QSKIP(qPrintable(lock.why()));
        start();
        const QStringList warnings = texts(Dialogs::Kind::Warning);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(QStringLiteral("schreibgeschützt")), qPrintable(warnings[0]));
        // The upgrade needs to write and fails, yet the list is read from the database as it is
        // and shows its one contact.
        QVERIFY(texts(Dialogs::Kind::Error).first().startsWith(UpdateError));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        // Both the switched lock and the new size are values for the settings file. Together they
        // lead to a single message, so two errors are expected in all: the upgrade at the start
        // and the settings.
        QTest::mouseClick(statusPanel(1), Qt::LeftButton);
        window->main->resize(1050, 650);
        QVERIFY(close());
        const QStringList errors = texts(Dialogs::Kind::Error);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[1].contains(QStringLiteral("konnte nicht geschrieben werden")),
                 qPrintable(errors[1]));
        lock.release();
        QCOMPARE(fileBytes(window->root.prefIni()), prefBefore);
        QCOMPARE(fileBytes(window->root.database()), dbBefore);
        // The two files are the settings and the database. A log, a journal or a temporary file
        // left behind would raise the count.
        QCOMPARE(QDir(window->root.root() + QStringLiteral("data")).entryList(QDir::Files).size(),
                 2);
    }

    // Empty content means that no file is written at all, not that an empty one is.
    void databaseThatCannotBeOpened_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The text comes to 1900 bytes, 38 times 50, well beyond the 100-byte header at the start
        // of an SQLite file.
        QTest::newRow("not a database")
            << QByteArray("Adressen als Text statt als Datenbank\n").repeated(50);
        QTest::newRow("missing") << QByteArray();
    }
    void databaseThatCannotBeOpened()
    {
        QFETCH(QByteArray, content);
        QFile::remove(window->root.database());
        if (!content.isEmpty()) {
            // The file object lives only in this block, so its data is flushed and the file closed
            // before the program opens it.
            QFile f(window->root.database());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        start();
        QVERIFY(window->main->isVisible());
        QCOMPARE(texts(Dialogs::Kind::Error).size(), 1);
        QVERIFY(texts(Dialogs::Kind::Error).first().startsWith(ConnectionError));
        QCOMPARE(window->main->contacts()->rowCount(), 0);
        QVERIFY(close());
        // The program must not alter a file it cannot use. For the missing one both sides are
        // empty whether or not a file was created, so the existence check after it decides that
        // case.
        QCOMPARE(fileBytes(window->root.database()), content);
        QCOMPARE(QFile::exists(window->root.database()), !content.isEmpty());
    }

    // A version table the program cannot read: reported, no upgrade attempted, list shown.
    void unreadableSchemaVersion()
    {
        // The version table exists, but without the column dbversion that the error text names.
        // This is not the same as a database without the table, which is simply upgraded.
        window->root.execSql(QStringLiteral("CREATE TABLE crvp (version INTEGER);"));
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        const QStringList errors = texts(Dialogs::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Programmfehler Corvina pro:\n")),
                 qPrintable(errors[0]));
        QVERIFY(errors[0].contains(QStringLiteral("dbversion")));
        // No information message means no UpdateNotice, and the empty trigger list shows from the
        // database side that the schema was left alone.
        QVERIFY(texts(Dialogs::Kind::Information).isEmpty());
        QCOMPARE(
            db(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='trigger'")).toInt(),
            0);
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QVERIFY(
            fileBytes(window->root.root() + QStringLiteral("data/log.txt")).contains("dbversion"));
    }

    void missingGenderTable()
    {
        window->root.execSql(QStringLiteral("DROP TABLE gender;"));
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start();
        // The missing table costs one warning and not the start: the contacts are listed and the
        // focus reaches the search field as usual.
        const QStringList warnings = texts(Dialogs::Kind::Warning);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].startsWith(
                     QStringLiteral("Die Geschlechterliste konnte nicht geladen werden:\n")),
                 qPrintable(warnings[0]));
        QVERIFY(warnings[0].contains(QStringLiteral("gender")));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(window->main->focusWidget(), window->main->searchEdit());
    }

    void missingContactsTable()
    {
        // Renaming takes the table away under the name the program asks for and leaves the rest of
        // the schema in place.
        window->root.execSql(QStringLiteral("ALTER TABLE contacts RENAME TO leute;"));
        start();
        QVERIFY(window->main->isVisible());
        const QStringList errors = texts(Dialogs::Kind::Error);
        // The order matters: the upgrade runs first and fails with its own message, then loading
        // the list fails and is reported in the form of the central handler.
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].startsWith(UpdateError));
        QVERIFY2(errors[1].startsWith(QStringLiteral("Programmfehler Corvina pro:\n")),
                 qPrintable(errors[1]));
        QVERIFY(errors[1].contains(QStringLiteral("contacts")));
        // What follows the list still happens.
        QCOMPARE(window->main->findChild<QComboBox *>(QStringLiteral("DBLookupComboBox1"))->count(),
                 4);
        QCOMPARE(window->main->focusWidget(), window->main->searchEdit());
    }

    // Errors that reach the event loop: shown with their text, one line in log.txt, and the
    // program goes on.
    void centralErrorHandler()
    {
        // No window is started in this test, so the data root is installed by hand. The log is
        // expected in its data folder.
        window->root.install();
        // A fixed time makes the log lines comparable in full. Its single digits also show the
        // padding: 9:05:07 is written as 09:05:07.
        Clock::setNowFunction([] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7)); });
        Failing failing;
        failing.setObjectName(QStringLiteral("toolButtonSearch"));
        QEvent sent(QEvent::User); // sendEvent() leaves the event to its caller
        QCoreApplication::sendEvent(&failing, &sent);
        // Without a name the log falls back to the class name. Failing has no Q_OBJECT macro, so
        // its meta-object is that of the base class and the name is "QObject".
        Failing unnamed;
        // A posted event belongs to the queue, which deletes it after delivery, so it must come
        // from the heap. It is delivered by processEvents() and so takes the way through the event
        // loop, while sendEvent() calls the handler directly.
        QCoreApplication::postEvent(&unnamed, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        // Called without an exception and without a receiver, which leaves the last column of the
        // log empty.
        Application::reportError(QStringLiteral("zwei\nZeilen"),
                                 QStringLiteral("std::runtime_error"), nullptr);

        QCOMPARE(
            texts(Dialogs::Kind::Error),
            (QStringList{QStringLiteral("Programmfehler Corvina pro:\nno such table: kontakte"),
                         QStringLiteral("Programmfehler Corvina pro:\nno such table: kontakte"),
                         QStringLiteral("Programmfehler Corvina pro:\nzwei\nZeilen")}));
        // The dialog keeps the line break of "zwei\nZeilen", but the log turns it into a space, so
        // that each error stays on one line. The columns are separated by three spaces, which also
        // end the last line before its empty column.
        QCOMPARE(
            QString::fromUtf8(fileBytes(window->root.root() + QStringLiteral("data/log.txt"))),
            QStringLiteral(
                "14.03.2025   09:05:07   no such table: kontakte   DbError   toolButtonSearch\n"
                "14.03.2025   09:05:07   no such table: kontakte   DbError   QObject\n"
                "14.03.2025   09:05:07   zwei Zeilen   std::runtime_error   \n"));
    }
};

int main(int argc, char *argv[])
{
    // The program's own application object, whose notify() is the central error handler.
    Application app(argc, argv);
    // Fixes the font resolution at 96 dpi, so that sizes in pixels depend less on the machine. It
    // is set before the first window, which init() creates.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
