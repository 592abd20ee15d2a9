/*
 * Drives the SQL console window, its runner and the result file writers against real stores and
 * compares what ends up in the grid, the contact list, the dialogs and the files. Window tests
 * share a flow: text goes into the editor, a button is clicked, and the outcome arrives later
 * through a signal, so the event loop has to run before anything is checked. Dialogs are in test
 * mode: answers are queued before the click that uses them, and messages are recorded for later
 * checks. The server test and the umask test call the runner and the writers directly.
 */
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "providerStore.h"
#include "sqlmanager/sqlRunner.h"
#include "sqlmanager/sqlmanagerForm.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "testWindow.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <sys/stat.h>

namespace {
QByteArray readFile(const QString &path)
{
    // The marker text keeps a file that cannot be opened apart from an empty one when contents are
    // compared.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestSqlManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls init and cleanup around each test function, and around each data row too, so a
    // row never sees contacts changed by the row before it.
    void init();
    void cleanup();
    void run_data();
    void run();
    void changesShowInTheListOnClose();
    void germanCollationOnTheConsole();
    void longStatementCanBeCancelled();
    void serverStatementCanBeCancelled();
    void statementFiles();
    void exports();
    void exportsFollowTheUmask_data();
    void exportsFollowTheUmask();

private:
    bool runStatement(const QString &sql);
    std::unique_ptr<TestWindow> m_window;
    // Declared after m_window so that it is also destroyed first; it is built with pointers taken
    // from that window.
    std::unique_ptr<Tsqlmanager> m_manager;
};

void TestSqlManager::initTestCase()
{
    Dialogs::setTestMode(true);
}

void TestSqlManager::init()
{
    m_window = std::make_unique<TestWindow>();
    for (const char *name : {"Müller", "Schmidt", "Weber", "Fischer", "Meyer"})
        m_window->root.addContact(QString::fromUtf8(name), QStringLiteral("Anna"));
    QVERIFY(m_window->start());
    m_manager = std::make_unique<Tsqlmanager>(m_window->main->contactList(), m_window->main.get());
    m_manager->open();
    // Drops whatever was recorded during start-up, because run() compares the exact number of
    // messages.
    Dialogs::clearShown();
}

void TestSqlManager::cleanup()
{
    // The console goes before the window whose contact list and main form it was given.
    m_manager.reset();
    m_window.reset();
}

// Runs one statement through the window and returns the success flag carried by statementFinished.
// A false result means either a failed statement or no signal within ten seconds.
bool TestSqlManager::runStatement(const QString &sql)
{
    m_manager->editor()->setPlainText(sql);
    QSignalSpy spy(m_manager.get(), &Tsqlmanager::statementFinished);
    m_manager->findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
    // wait() counts only signals that arrive while it waits. The console must therefore report
    // from the event loop; a signal sent during click() itself would end in a timeout here.
    if (!spy.wait(10000))
        return false;
    return spy.first().first().toBool();
}

void TestSqlManager::run_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("status");
    // The status text is the bare row count; the cases without rows expect it to be empty.
    QTest::newRow("five rows") << QStringLiteral("SELECT lastname FROM contacts") << true << 5
                               << QStringLiteral("5");
    QTest::newRow("no rows") << QStringLiteral("SELECT * FROM contacts WHERE 0") << true << 0
                             << QString();
    // A successful statement without a result set has to look like an empty SELECT: no rows, no
    // status, no message.
    QTest::newRow("no result set")
        << QStringLiteral("UPDATE contacts SET city='Köln' WHERE lastname='Weber'") << true << 0
        << QString();
    QTest::newRow("syntax error") << QStringLiteral("SELEC * FROM contacts") << false << 0
                                  << QString();
    QTest::newRow("unknown table")
        << QStringLiteral("SELECT * FROM nowhere") << false << 0 << QString();
}

void TestSqlManager::run()
{
    QFETCH(QString, sql);
    QFETCH(bool, ok);
    QFETCH(int, rows);
    QFETCH(QString, status);
    // A result already shown goes when the next statement runs.
    QVERIFY(runStatement(QStringLiteral("SELECT 1")));
    // The SELECT before this left one row in the grid, so an expected count of 0 shows that the
    // old result was removed, also when the statement fails.
    QCOMPARE(runStatement(sql), ok);
    QCOMPARE(m_manager->grid()->model()->rowCount(), rows);
    QCOMPARE(m_manager->statusText(), status);
    // Errors go through the central handler, with the driver's text.
    QCOMPARE(Dialogs::shown().size(), ok ? 0 : 1);
    if (!ok)
        QVERIFY2(Dialogs::lastText().contains(QStringLiteral("syntax error")) ||
                     Dialogs::lastText().contains(QStringLiteral("no such table")),
                 qPrintable(Dialogs::lastText()));
}

// The console's own connection writes through the list's name order index and sorts by the
// same collation.
void TestSqlManager::germanCollationOnTheConsole()
{
    // Without the index the INSERT below would not need the collation, and the test would pass
    // without showing that the console's connection knows it.
    QVERIFY(m_window->main->contactList()->data()->hasNameOrderIndex());
    QVERIFY(runStatement(QStringLiteral("INSERT INTO contacts (lastname, created, modified) "
                                        "VALUES ('Ölmann', datetime('now'), datetime('now'))")));
    QVERIFY(runStatement(
        QStringLiteral("SELECT lastname FROM contacts ORDER BY lastname COLLATE german")));
    const QAbstractItemModel *grid = m_manager->grid()->model();
    QStringList names;
    for (int row = 0; row < grid->rowCount(); ++row)
        names << grid->index(row, 0).data().toString();
    // Ölmann is the telling name: compared byte by byte, its first letter sorts after W and it
    // would come last, behind Weber.
    QCOMPARE(names, (QStringList{"Fischer", "Meyer", "Müller", "Ölmann", "Schmidt", "Weber"}));
}

void TestSqlManager::changesShowInTheListOnClose()
{
    QVERIFY(runStatement(QStringLiteral("DELETE FROM contacts WHERE lastname='Weber'")));
    // The row is already deleted in the database, but the list still counts five until closing the
    // console refreshes it.
    QCOMPARE(m_window->main->contactList()->count(), 5);
    m_manager->close();
    QCOMPARE(m_window->main->contactList()->count(), 4);
    // The change trigger fired as for any other change.
    QCOMPARE(queryValue(m_window->root.database(),
                        QStringLiteral("SELECT count(*) FROM protocol WHERE operation='d'"))
                 .toInt(),
             1);
}

void TestSqlManager::longStatementCanBeCancelled()
{
    // The recursion has no end condition and count(*) delivers nothing before the end, so only
    // Cancel can finish this statement. runStatement() is no use here, as it would wait for that
    // end.
    m_manager->editor()->setPlainText(
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                       "SELECT count(*) FROM c"));
    QSignalSpy spy(m_manager.get(), &Tsqlmanager::statementFinished);
    m_manager->findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
    // The window goes on handling events meanwhile.
    bool timerRan = false;
    // The timer fires only if click() has returned and events are being handled while the
    // statement runs.
    QTimer::singleShot(100, this, [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);
    QVERIFY(m_manager->isRunning());
    auto *cancel = m_manager->findChild<QToolButton *>(QStringLiteral("ToolButtonCancel"));
    QVERIFY(cancel->isEnabled());
    cancel->click();
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().first().toBool(), false);
    QCOMPARE(m_manager->grid()->model()->rowCount(), 0);
    QVERIFY2(Dialogs::lastText().contains(QStringLiteral("interrupt")),
             qPrintable(Dialogs::lastText()));
    // The next statement runs as usual.
    QVERIFY(runStatement(QStringLiteral("SELECT 2")));
}

// On a server store the statements run in a session of the runner's own, and Cancel ends the
// running one from a second session.
void TestSqlManager::serverStatementCanBeCancelled()
{
    REQUIRE_SERVER();
    ServerDatabase server;
    SqlRunner runner{QString()};
    {
        // The working connection's values, as the window hands them over.
        QSqlDatabase working = QSqlDatabase::cloneDatabase(server.connection, server.name);
        working.setDatabaseName(server.name);
        runner.useServerOf(working);
    }
    // The connection is gone before the first start(), so the runner has to work from values it
    // took over in useServerOf().
    QSqlDatabase::removeDatabase(server.name);
    QSignalSpy spy(&runner, &SqlRunner::finished);
    QVERIFY(runner.start(QStringLiteral("SELECT 'ä' || 'b'")));
    QVERIFY(spy.wait(5000));
    // The spy collects both runs, hence last(): the first argument is the success flag, the last
    // one the error text.
    QVERIFY2(spy.last().first().toBool(), qPrintable(spy.last().last().toString()));
    // Checks the umlaut on its way to the server and back, and that || joins strings; in MariaDB's
    // default mode it is a logical OR and would give a number.
    QCOMPARE(runner.result().rows.value(0).value(0).toString(), QStringLiteral("äb"));

    // The join has 10^8 times 10^8 combinations, far too many to finish within the waits below.
    QVERIFY(runner.start(QStringLiteral("SELECT count(*) FROM seq_1_to_100000000 a, "
                                        "seq_1_to_100000000 b")));
    // Gives the statement time to be under way on the server, so that Cancel meets a running one.
    QTest::qWait(300);
    QVERIFY(runner.isRunning());
    runner.cancel();
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.last().first().toBool(), false);
    QVERIFY2(spy.last().last().toString().contains(QStringLiteral("interrupt")),
             qPrintable(spy.last().last().toString()));
}

void TestSqlManager::statementFiles()
{
    QTemporaryDir dir;
    m_manager->editor()->setPlainText(QStringLiteral("SELECT 'ä' FROM contacts"));
    // With the text filter, abfrage.sql becomes abfrage.txt.
    Dialogs::setNextSelectedFilter(QStringLiteral("Textdateien (*.txt)"));
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("abfrage.sql")));
    m_manager->ToolButton4Click();
    QCOMPARE(readFile(dir.filePath(QStringLiteral("abfrage.txt"))),
             QByteArray("SELECT 'ä' FROM contacts"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("abfrage.sql"))));
    Dialogs::setNextSelectedFilter(QStringLiteral("SQL-Abfragen (*.sql)"));
    // A name without a suffix gets the one of the chosen filter: zweite becomes zweite.sql.
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("zweite")));
    m_manager->ToolButton4Click();
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("zweite.sql"))));

    // Puts a row into the grid, so that the empty grid at the end shows that loading a file clears
    // the old result.
    QVERIFY(runStatement(QStringLiteral("SELECT 1")));
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("abfrage.txt")));
    m_manager->ToolButton3Click();
    QCOMPARE(m_manager->editor()->toPlainText(), QStringLiteral("SELECT 'ä' FROM contacts"));
    QCOMPARE(m_manager->grid()->model()->rowCount(), 0);
}

void TestSqlManager::exports()
{
    QTemporaryDir dir;
    // Nothing to export: no dialog, no file.
    QVERIFY(runStatement(QStringLiteral("SELECT * FROM contacts WHERE 0")));
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("leer.csv")));
    m_manager->ToolButton6Click();
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("leer.csv"))));
    // The export asked nothing: the answer is left for the next dialog.
    m_manager->ToolButton4Click();
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("leer.sql"))));

    // Covers the values the formats treat differently: text, whole and decimal numbers, an empty
    // string, NULL, and text with a quote and markup characters.
    QVERIFY(runStatement(QStringLiteral(
        "SELECT 'Müller' AS name, 42 AS n, '' AS empty, NULL AS nichts, 'a\"b<c>&' AS odd "
        "UNION ALL SELECT 'Weber', 2.5, 'x', 'y', 'z'")));
    struct Case {
        const char *filter;
        const char *file;
    };
    // In three of the cases the name lacks the filter's suffix: out.csv becomes out.txt, out
    // becomes out.htm and out.xls becomes out.xlsx. The second case must leave the out.csv of the
    // first alone.
    for (const Case &c :
         {Case{"Csv-Dateien (*.csv)", "out.csv"}, Case{"Textdateien (*.txt)", "out.csv"},
          Case{"Html-Dateien (*.htm)", "out"}, Case{"Excel-Dateien (*.xlsx)", "out.xls"}}) {
        Dialogs::setNextSelectedFilter(QString::fromUtf8(c.filter));
        Dialogs::setNextFileName(dir.filePath(QString::fromLatin1(c.file)));
        m_manager->ToolButton6Click();
    }
    // There is no header line, and lines end in CR LF. Numbers are quoted like text, a quote
    // inside a value is doubled, and both the empty string and NULL leave nothing between the
    // commas.
    const QByteArray csv =
        "\"Müller\",\"42\",,,\"a\"\"b<c>&\"\r\n\"Weber\",\"2.5\",\"x\",\"y\",\"z\"\r\n";
    QCOMPARE(readFile(dir.filePath(QStringLiteral("out.csv"))), csv);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("out.txt"))), csv);
    const QByteArray html = readFile(dir.filePath(QStringLiteral("out.htm")));
    QVERIFY(html.contains("<th>name</th><th>n</th>"));
    QVERIFY(html.contains("<td>a&quot;b&lt;c&gt;&amp;</td>"));
    QVERIFY(!html.contains("<c>"));

    // The workbook as a spreadsheet reader sees it.
    QProcess python;
    // Needs Python with openpyxl on the machine: the wait fails if the interpreter cannot be
    // started, the exit code if the import fails.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import openpyxl,sys\n"
                                 "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                 "for row in ws.iter_rows(values_only=True): print(repr(row))"),
                  dir.filePath(QStringLiteral("out.xlsx"))});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    // Unlike the CSV, the workbook starts with the column names and keeps 42 and 2.5 as numbers.
    // The empty string and NULL both read back as None.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()),
             QStringLiteral("('name', 'n', 'empty', 'nichts', 'odd')\n"
                            "('Müller', 42, None, None, 'a\"b<c>&')\n"
                            "('Weber', 2.5, 'x', 'y', 'z')\n"));
}

// Every export is created as any new file of the user's is: read and write as the umask allows;
// a file written over keeps the permissions it had.
void TestSqlManager::exportsFollowTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("022") << 022;
    QTest::newRow("002") << 002;
}

void TestSqlManager::exportsFollowTheUmask()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    SqlResult result;
    result.columns = {QStringLiteral("name")};
    result.rows = {{QStringLiteral("Müller")}};
    // The umask belongs to the whole process, so it is put back right after writing and before the
    // first check, since a failing check leaves the function.
    const mode_t before = ::umask(mode_t(mask));
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    const bool written =
        SqlFiles::writeXlsx(result, xlsx, &error) && SqlFiles::writeCsv(result, csv, &error);
    ::umask(before);
    QVERIFY2(written, qPrintable(error));
    // Returns the permission bits without the file type, or -1 if stat fails, which matches no
    // expected mode.
    auto mode = [](const QString &path) {
        struct stat st {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Mask 022 gives 0644 and mask 002 gives 0664.
    QCOMPARE(mode(xlsx), 0666 & ~mask);
    QCOMPARE(mode(xlsx), mode(csv));
    // Hidden files are listed as well, so a temporary file left behind by a writer would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("out.csv"), QStringLiteral("out.xlsx")}));

    // Written over, a file keeps what its owner set.
    QVERIFY(::chmod(QFile::encodeName(xlsx).constData(), 0640) == 0);
    QVERIFY2(SqlFiles::writeXlsx(result, xlsx, &error), qPrintable(error));
    // 0640 differs from both 0644 and 0664, so a file created anew under either tested mask would
    // not pass for one that kept its mode.
    QCOMPARE(mode(xlsx), 0640);
}

// The moc include after this is needed because the Q_OBJECT class is defined in a source file, not
// in a header.
QTEST_MAIN(TestSqlManager)
#include "tst_sqlmanager.moc"
