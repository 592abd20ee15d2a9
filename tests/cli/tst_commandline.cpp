/*
 * Tests the command line at two levels. Some tests call CommandLine::run inside the test process
 * with two small verbs built here and catch both output streams in strings; others start the
 * program that CRVP_PROGRAM names as a child process, in an environment they choose. Both kinds
 * judge a run by its exit status and by what lands on stdout and stderr, often to the last
 * character. Where contacts are needed, a test fills its own TestDataRoot first, and some run a
 * verb beforehand so that the upgrade messages of a version-0 database do not mix with the lines
 * under test.
 */
#include "cli/commandLine.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "testDataRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {
// A verb that counts the contacts; its option only shows in its help.
Verb countVerb()
{
    Verb verb;
    verb.name = QStringLiteral("count");
    verb.summary = QStringLiteral("prints the number of contacts");
    // The value name makes --prefix an option that needs a value. The usage rows rely on that
    // twice: the help shows "--prefix <TEXT>", and "--prefix" with nothing after it is an error.
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addOption(QCommandLineOption(QStringLiteral("prefix"),
                                            QStringLiteral("last names starting with <TEXT>"),
                                            QStringLiteral("TEXT")));
    };
    verb.run = [](const QCommandLineParser &, VerbSession &session) {
        // The list may be used only once the database is open, so a failed open ends the verb with
        // the failure status.
        if (!session.openDatabase())
            return int(CommandLine::ExitFailed);
        // The list has to be loaded before count() is asked. message() writes to stderr, which is
        // where the tests look for the "contacts: 2" line.
        session.list().showAll();
        session.out().message(QStringLiteral("contacts: %1").arg(session.list().count()));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

// A verb that counts the contacts --search finds; --fail and a positional argument end it with
// the session's failure and usage lines.
Verb findVerb()
{
    Verb verb;
    verb.name = QStringLiteral("find");
    verb.summary = QStringLiteral("prints the number of contacts found");
    verb.addOptions = [](QCommandLineParser &parser) {
        // Adds --search. The verb reads it back through SearchOption::text() below, not by the
        // option's name.
        SearchOption().addTo(parser);
        parser.addOption(
            {QStringLiteral("field"), QStringLiteral("search field <N>"), QStringLiteral("N")});
        parser.addOption(
            {QStringLiteral("fail"), QStringLiteral("fails with <TEXT>"), QStringLiteral("TEXT")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        // This check and the one for --fail come before the database is opened. An open would
        // upgrade a version-0 file and put its messages on stderr, where usageAndFailureLines()
        // expects one exact text.
        if (!parser.positionalArguments().isEmpty())
            return session.usage(QStringLiteral("find takes no  arguments,\nonly options"));
        if (parser.isSet(QStringLiteral("fail")))
            return session.failed(parser.value(QStringLiteral("fail")));
        // The casts give the returns of this lambda the one type int, which usage() and failed()
        // return too; type deduction accepts no mix of int and enum.
        if (!session.openDatabase())
            return int(CommandLine::ExitFailed);
        // Without --field the value is an empty string and toInt() makes it 0, the field that
        // searches the last name. With "--field 1" the first name is searched.
        const QString statement = SearchOption::statement(
            session, SearchOption().text(parser), parser.value(QStringLiteral("field")).toInt());
        // An empty statement means there is nothing to search for, so all contacts are loaded.
        // Both calls return the number of contacts in the list.
        const int count =
            statement.isEmpty() ? session.list().showAll() : session.list().load(statement);
        // result() writes to stdout, unlike message(), so a script can read the bare number.
        session.out().result(QString::number(count));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

// What a run inside the test process leaves behind. The status starts at -1, which no test
// expects, so a value that was not set cannot pass for a result.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs one command line through the two verbs above without a child process. The streams write
// into the strings of r, so r is declared before them and outlives them.
Run run(const QStringList &arguments)
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    CommandLine commandLine({countVerb(), findVerb()});
    // The program name goes first, as in argv; the callers pass only what follows it.
    r.status = commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, out, err, false);
    return r;
}
} // namespace

// Qt Test calls the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void wantsVerb_data();
    void wantsVerb();
    void usage_data();
    void usage();
    void verbOpensAndUpgradesTheDataRoot();
    void searchOption_data();
    void searchOption();
    void usageAndFailureLines_data();
    void usageAndFailureLines();
    void programRunsWithoutDisplay();
    void initSetsUpADataRootOnce();
    void buildTreeProgramOpensAnotherDataRoot();
    void versionWithoutDisplay();
    void verbsSpeakTheLanguage_data();
    void verbsSpeakTheLanguage();
    void initLeavesARootReady();
    void cronRunPrintsOnlyTheResult();
    void progressLines();
};

void TestCommandLine::wantsVerb_data()
{
    // The column names and types must match the QFETCH lines of the test, or the fetch fails at
    // run time.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("verb");
    QTest::newRow("no arguments") << QStringList{QStringLiteral("crvp")} << false;
    // "xcb" has no dash but is the value of the option before it, so it must not be taken for a
    // verb.
    QTest::newRow("toolkit option")
        << QStringList{QStringLiteral("crvp"), QStringLiteral("-platform"), QStringLiteral("xcb")}
        << false;
    QTest::newRow("verb") << QStringList{QStringLiteral("crvp"), QStringLiteral("import")} << true;
    QTest::newRow("help") << QStringList{QStringLiteral("crvp"), QStringLiteral("--help")} << true;
    QTest::newRow("version") << QStringList{QStringLiteral("crvp"), QStringLiteral("--version")}
                             << true;
    // A single dash does not decide the matter: -platform leaves the start to the window, -v asks
    // for the command line.
    QTest::newRow("version, short")
        << QStringList{QStringLiteral("crvp"), QStringLiteral("-v")} << true;
}

void TestCommandLine::wantsVerb()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, verb);
    QCOMPARE(CommandLine::wantsVerb(arguments), verb);
}

void TestCommandLine::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // In this table out is a piece to be found in stdout and err the beginning of the error line.
    // An empty err means that stderr must stay empty.
    QTest::newRow("overview") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("count  prints the number of contacts")
                              << QString();
    QTest::newRow("verb help") << QStringList{QStringLiteral("count"), QStringLiteral("--help")}
                               << 0 << QStringLiteral("--prefix <TEXT>") << QString();
    QTest::newRow("unknown verb") << QStringList{QStringLiteral("frobnicate")} << 2 << QString()
                                  << QStringLiteral("crvp: unknown verb 'frobnicate'");
    // The wording of this row and the next comes from QCommandLineParser; the "crvp: " before it
    // is the program's own.
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("count"), QStringLiteral("--bogus")} << 2 << QString()
        << QStringLiteral("crvp: Unknown option 'bogus'.");
    QTest::newRow("option without value")
        << QStringList{QStringLiteral("count"), QStringLiteral("--prefix")} << 2 << QString()
        << QStringLiteral("crvp: Missing value after '--prefix'.");
    // A data root that is not there counts as a wrong call, status 2, not as a failure of the
    // verb, which would be 1.
    QTest::newRow("data root missing")
        << QStringList{QStringLiteral("count"), QStringLiteral("--data-root"),
                       QStringLiteral("/nonexistent/crvp-root")}
        << 2 << QString()
        << QStringLiteral("crvp: the data root /nonexistent/crvp-root is not a folder");
}

void TestCommandLine::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(arguments);
    QCOMPARE(r.status, status);
    // An empty string is contained in every string, so for the error rows this line asks nothing
    // of stdout.
    QVERIFY2(r.out.contains(out), qPrintable(r.out));
    if (err.isEmpty()) {
        QCOMPARE(r.err, QString());
    } else {
        // One line that says what is wrong.
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        // The message may go on after the expected part: the line on an unknown verb ends with a
        // hint at 'crvp --help'.
        QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
    }
}

void TestCommandLine::verbOpensAndUpgradesTheDataRoot()
{
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    root.addContact(QStringLiteral("Weber"), QStringLiteral("Jens"));
    const Run r = run({QStringLiteral("count"), QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    // The version-0 file is upgraded first, with the program's messages.
    QVERIFY2(r.err.contains(QStringLiteral("Update der Datenbank war erfolgreich")),
             qPrintable(r.err));
    // Only the end is compared, because the upgrade messages come before the verb's own line.
    QVERIFY2(r.err.endsWith(QStringLiteral("contacts: 2\n")), qPrintable(r.err));
    // Reads the version straight from the file, so the check does not depend on what the program
    // says about it.
    QCOMPARE(queryValue(root.database(), QStringLiteral("SELECT dbversion FROM crvp")).toString(),
             QStringLiteral("1"));
    // Once upgraded, a second run says nothing about updates.
    const Run again = run({QStringLiteral("count"), QStringLiteral("--data-root"), root.root()});
    QCOMPARE(again.status, 0);
    QCOMPARE(again.err, QStringLiteral("contacts: 2\n"));
}

void TestCommandLine::searchOption_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("count");
    // The counts refer to the four contacts searchOption() adds: Anna Schmidt, Jens Schmitz, Anna
    // Weber and Liam O'Brien.
    QTest::newRow("none: all") << QStringList() << QStringLiteral("4");
    QTest::newRow("empty: all") << QStringList{QStringLiteral("--search=")} << QStringLiteral("4");
    // "chmi" stands inside both Schmidt and Schmitz, so a plain text matches anywhere in the last
    // name.
    QTest::newRow("part of the last name")
        << QStringList{QStringLiteral("--search"), QStringLiteral("chmi")} << QStringLiteral("2");
    // A leading $ ties the text to the start of the name. "$We" finds Weber, while "$eber" in the
    // next row finds nothing although Weber contains it.
    QTest::newRow("start of the last name")
        << QStringList{QStringLiteral("--search"), QStringLiteral("$We")} << QStringLiteral("1");
    QTest::newRow("not the start")
        << QStringList{QStringLiteral("--search"), QStringLiteral("$eber")} << QStringLiteral("0");
    // Jens is a first name, so the plain last-name search would not find it; the leading @ widens
    // the search to the other fields.
    QTest::newRow("every field, through the index")
        << QStringList{QStringLiteral("--search"), QStringLiteral("@Jens")} << QStringLiteral("1");
    // An unescaped quote would end the string in the SQL statement. The one match, O'Brien, shows
    // that it reaches the database as part of the text.
    QTest::newRow("a quote is text")
        << QStringList{QStringLiteral("--search"), QStringLiteral("O'Br")} << QStringLiteral("1");
    // Anna is the first name of two contacts and in no last name, so the 2 proves that --field was
    // obeyed.
    QTest::newRow("another field")
        << QStringList{QStringLiteral("--search"), QStringLiteral("Anna"),
                       QStringLiteral("--field"), QStringLiteral("1")}
        << QStringLiteral("2");
}

void TestCommandLine::searchOption()
{
    QFETCH(QStringList, options);
    QFETCH(QString, count);
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    root.addContact(QStringLiteral("Schmitz"), QStringLiteral("Jens"));
    root.addContact(QStringLiteral("Weber"), QStringLiteral("Anna"));
    root.addContact(QStringLiteral("O'Brien"), QStringLiteral("Liam"));
    const Run r = run(
        QStringList{QStringLiteral("find"), QStringLiteral("--data-root"), root.root()} + options);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, count + QLatin1Char('\n'));
}

void TestCommandLine::usageAndFailureLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    // A usage line is the verb's own and stays as written.
    QTest::newRow("usage") << QStringList{QStringLiteral("find"), QStringLiteral("x")} << 2
                           << QStringLiteral("crvp: find takes no  arguments,\nonly options\n");
    // A failure may come from a driver or a language file: one line, blanks run together.
    QTest::newRow("failure") << QStringList{QStringLiteral("find"), QStringLiteral("--fail"),
                                            QStringLiteral("  no\nserver   there \r\n")}
                             << 1 << QStringLiteral("crvp: no server there\n");
}

void TestCommandLine::usageAndFailureLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, err);
    TestDataRoot root;
    const Run r = run(arguments + QStringList{QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, status);
    QCOMPARE(r.err, err);
    // Errors belong on stderr alone, so that a script reading stdout never takes one for a result.
    QCOMPARE(r.out, QString());
}

void TestCommandLine::programRunsWithoutDisplay()
{
    // The platform variable goes as well as the two display variables. If the test run itself sets
    // it to offscreen, the child would inherit it and could start even where it wrongly needs a
    // display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    const auto program = [&](const QStringList &arguments, QString *out, QString *err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CRVP_PROGRAM), arguments);
        // False when the time runs out or the program could not be started. The -1 equals no exit
        // code expected here.
        if (!p.waitForFinished(30000))
            return -1;
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        // After a crash exitCode() means nothing, so it is read only for a normal exit.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString out, err;
    QCOMPARE(program({QStringLiteral("--help")}, &out, &err), 0);
    QVERIFY2(out.startsWith(QStringLiteral("Usage: crvp")), qPrintable(out + err));
    QCOMPARE(program({QStringLiteral("frobnicate")}, &out, &err), 2);
    // Compares the whole line, hint and line break included, where usage() looks only at its
    // beginning.
    QCOMPARE(err,
             QStringLiteral("crvp: unknown verb 'frobnicate'; 'crvp --help' lists the verbs\n"));
}

namespace {
// The program of the build folder, run as a user runs it; the exit code, or -1 when it hung or
// crashed.
int runProgram(const QStringList &arguments, QString *err,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    // Hands back only stderr; runWith() below also gives stdout. On a timeout err keeps its old
    // value, and the destructor of p kills the child.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM), arguments);
    if (!p.waitForFinished(60000))
        return -1;
    *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

void TestCommandLine::initSetsUpADataRootOnce()
{
    QTemporaryDir dir;
    // Neither "new" nor "root" exists yet, so init has to create the parent folder too.
    const QString root = dir.filePath(QStringLiteral("new/root"));
    QString err;
    QCOMPARE(runProgram({QStringLiteral("init"), QStringLiteral("--data-root"), root}, &err), 0);
    QVERIFY2(err.startsWith(QStringLiteral("New data root set up in")), qPrintable(err));
    for (const char *sub :
         {"data/pref.ini", "data/crvp.sqlite", "tmp", "reports", "contactfiles", "templates"})
        QVERIFY2(QFileInfo::exists(root + QLatin1Char('/') + QLatin1String(sub)), sub);
    // The schema is there: the file opens as a contact database.
    QCOMPARE(queryValue(root + QStringLiteral("/data/crvp.sqlite"),
                        QStringLiteral("SELECT count(*) FROM contacts"))
                 .toInt(),
             0);

    // A second run leaves what is there, hand edits included.
    QFile pref(root + QStringLiteral("/data/pref.ini"));
    // Append keeps what init wrote and puts the edit at the end, where endsWith() looks for it
    // after the second run.
    QVERIFY(pref.open(QIODevice::Append));
    pref.write("[program]\nedit=1\n");
    pref.close();
    // An empty file stands in for changed data: if the second init wrote the schema again, the
    // size would no longer be 0.
    QFile::resize(root + QStringLiteral("/data/crvp.sqlite"), 0);
    // Finding the root already set up is no error, so the status is 0 again.
    QCOMPARE(runProgram({QStringLiteral("init"), QStringLiteral("--data-root"), root}, &err), 0);
    QVERIFY2(err.contains(QStringLiteral("already set up")), qPrintable(err));
    QVERIFY(pref.open(QIODevice::ReadOnly));
    QVERIFY(pref.readAll().endsWith("[program]\nedit=1\n"));
    QCOMPARE(QFileInfo(root + QStringLiteral("/data/crvp.sqlite")).size(), 0);
}

void TestCommandLine::buildTreeProgramOpensAnotherDataRoot()
{
    // The program in the build folder finds the language files and the schema as a staged one
    // does, and its window opens on the data root --data-root names.
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    // Names the language whose file the last check of this test is about.
    root.setPref(QStringLiteral("program"), QStringLiteral("language"), QStringLiteral("english"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The window must close by itself, or runProgram() would reach its 60 second limit and return
    // -1.
    env.insert(QStringLiteral("CRVP_QUIT_AFTER_START"), QStringLiteral("1"));
    // Qt's offscreen platform lets the window open on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QString err;
    QCOMPARE(runProgram({QStringLiteral("--data-root"), root.root()}, &err, env), 0);
    // The expected path goes through cleanPath(), which drops a slash at the end, and gets the
    // platform's separators, so that it has the form the program prints.
    QVERIFY2(err.contains(QStringLiteral("data root: ") +
                          QDir::toNativeSeparators(QDir::cleanPath(root.root()))),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("list open: yes, 1 contacts")), qPrintable(err));
    // A language file that cannot be found is named in a message.
    QVERIFY2(!err.contains(QStringLiteral("english.lng")), qPrintable(err));
}

namespace {
// The result of a child process with both streams, for tests that compare stdout as well.
struct ProgramRun {
    int status = -1; // -1: hung or crashed
    QString out;
    QString err;
};

// The environment cron gives a job: a home and a path, no display, no session.
QProcessEnvironment cronEnvironment(const QString &home)
{
    // Starts empty, not as a copy of the system environment, so no display, locale or runtime
    // folder of the tester's session reaches the program.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    return env;
}

// Like runProgram(), but the environment must be given. After a timeout both texts are empty and
// the status is still -1.
ProgramRun runWith(const QStringList &arguments, const QProcessEnvironment &env)
{
    ProgramRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM), arguments);
    if (!p.waitForFinished(60000)) {
        // Waiting after the kill lets the child end before p is destroyed.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// A CSV file of n contacts with a header line.
QString writeCsv(const QString &fileName, int n)
{
    // For n = 2 the file holds the header, "Müller0;Hans" and "Müller1;Hans", in UTF-8. The file
    // name is returned for use in the arguments, or an empty string when the file cannot be
    // written.
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("Name;Vorname\n");
    for (int i = 0; i < n; ++i)
        f.write(QStringLiteral("Müller%1;Hans\n").arg(i).toUtf8());
    return fileName;
}
} // namespace

void TestCommandLine::versionWithoutDisplay()
{
    // No data root is named and the home is empty: the version must be printed without either.
    QTemporaryDir home;
    for (const char *option : {"--version", "-v"}) {
        const ProgramRun r = runWith({QLatin1String(option)}, cronEnvironment(home.path()));
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, CommandLine::versionLine() + QLatin1Char('\n'));
        // The line above compares the program with its own versionLine(); this one fixes the text,
        // so that an empty or wrong line cannot pass on both sides.
        QVERIFY(r.out.startsWith(QStringLiteral("crvp 1.")));
        QCOMPARE(r.err, QString());
    }
}

void TestCommandLine::verbsSpeakTheLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    // A placeholder: the path of the CSV file is known only when the test has made its data root.
    const QString file = QStringLiteral("FILE");
    QTest::newRow("stored english") << QStringLiteral("english") << QStringList{file} << 0
                                    << QStringLiteral("2 contacts were imported.\n");
    QTest::newRow("stored german") << QStringLiteral("german") << QStringList{file} << 0
                                   << QStringLiteral("2 Kontakte wurden importiert.\n");
    // The option wins over the stored language for this run. The next row checks the spelling with
    // "=" the same way.
    QTest::newRow("option over the stored one")
        << QStringLiteral("german")
        << QStringList{file, QStringLiteral("--language"), QStringLiteral("english")} << 0
        << QStringLiteral("2 contacts were imported.\n");
    QTest::newRow("option written with =")
        << QStringLiteral("english") << QStringList{file, QStringLiteral("--language=spanish")} << 0
        << QStringLiteral("Se han importado 2 contactos.\n");
    // No verb runs here, yet the message is German, so the language setting must be read before
    // the verb is refused.
    QTest::newRow("unknown verb, stored german")
        << QStringLiteral("german") << QStringList{QStringLiteral("frobnicate")} << 2
        << QStringLiteral("crvp: unbekanntes Verb 'frobnicate'; 'crvp --help' nennt die Verben\n");
    QTest::newRow("unknown option, stored french")
        << QStringLiteral("french") << QStringList{file, QStringLiteral("--bogus")} << 2
        << QStringLiteral("crvp: Option inconnue \"bogus\".\n");
    QTest::newRow("a verb's usage line, stored german")
        << QStringLiteral("german") << QStringList{QStringLiteral("import")} << 2
        << QStringLiteral("crvp: import braucht genau eine DATEI\n");
    // The language asked for cannot be used, so the complaint comes in the stored one.
    QTest::newRow("unknown language")
        << QStringLiteral("english") << QStringList{file, QStringLiteral("--language=klingon")} << 2
        << QStringLiteral("crvp: unknown language 'klingon'; one of: german, english, spanish, "
                          "french, portuguese, italian\n");
}

void TestCommandLine::verbsSpeakTheLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, err);
    TestDataRoot root;
    root.setPref(QStringLiteral("program"), QStringLiteral("language"), stored);
    // Upgraded first, so that only the verb's own lines are on stderr.
    QString ignored;
    // Any verb that opens the database would do the upgrade; the exported file is not looked at.
    QCOMPARE(runProgram({QStringLiteral("export"), root.root() + QStringLiteral("x.csv"),
                         QStringLiteral("--data-root"), root.root()},
                        &ignored),
             0);
    const QString csv = writeCsv(root.root() + QStringLiteral("two.csv"), 2);
    // QFETCH made a local copy, so the row itself stays as it is. Rows without the placeholder
    // pass through unchanged.
    arguments.replaceInStrings(QStringLiteral("FILE"), csv);
    // Rows that begin with the file are meant for import, which is put in front here. The others
    // bring their own first word, "frobnicate" or a bare "import".
    const QStringList verb =
        arguments.first() == csv ? QStringList{QStringLiteral("import")} : QStringList();
    const ProgramRun r =
        runWith(verb + arguments + QStringList{QStringLiteral("--data-root"), root.root()},
                cronEnvironment(root.root()));
    QCOMPARE(r.status, status);
    QCOMPARE(r.err, err);
}

void TestCommandLine::initLeavesARootReady()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const ProgramRun init = runWith({QStringLiteral("init"), QStringLiteral("--data-root"), root},
                                    cronEnvironment(dir.path()));
    QCOMPARE(init.status, 0);
    // The new database must be created at version 1 at once, not at version 0 and then upgraded
    // with messages.
    QVERIFY2(!init.err.contains(QStringLiteral("Update")), qPrintable(init.err));
    QCOMPARE(queryValue(root + QStringLiteral("/data/crvp.sqlite"),
                        QStringLiteral("SELECT dbversion FROM crvp"))
                 .toString(),
             QStringLiteral("1"));
    // The first verb finds nothing left to do: its result is all it says.
    const QString csv = writeCsv(dir.filePath(QStringLiteral("two.csv")), 2);
    const ProgramRun import =
        runWith({QStringLiteral("import"), csv, QStringLiteral("--data-root"), root},
                cronEnvironment(dir.path()));
    QCOMPARE(import.status, 0);
    // Neither an option nor the test sets a language, so this also fixes German as the language of
    // a new data root.
    QCOMPARE(import.err, QStringLiteral("2 Kontakte wurden importiert.\n"));
}

void TestCommandLine::cronRunPrintsOnlyTheResult()
{
    // The report verb starts Qt's painting, which wants a runtime folder cron does not give.
    TestDataRoot root;
    QString ignored;
    // Takes the upgrade and its messages out of the way, since the report run must leave stderr
    // empty.
    QCOMPARE(runProgram({QStringLiteral("export"), root.root() + QStringLiteral("x.csv"),
                         QStringLiteral("--data-root"), root.root()},
                        &ignored),
             0);
    const ProgramRun r = runWith({QStringLiteral("report"), QStringLiteral("--list"),
                                  QStringLiteral("--data-root"), root.root()},
                                 cronEnvironment(root.root()));
    QCOMPARE(r.status, 0);
    // Cron mails what a job prints, so even a warning from Qt about the missing XDG_RUNTIME_DIR
    // would be noise on each run.
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.contains(QStringLiteral("Adressenliste")), qPrintable(r.out));
}

void TestCommandLine::progressLines()
{
    TestDataRoot root;
    // The import tells its progress every 256 records.
    const QString csv = writeCsv(root.root() + QStringLiteral("many.csv"), 2560);
    const QStringList import{QStringLiteral("import"),      csv,
                             QStringLiteral("--data-root"), root.root(),
                             QStringLiteral("--language"),  QStringLiteral("english")};
    // Not on a terminal: no progress without the option.
    ProgramRun r = runWith(import, cronEnvironment(root.root()));
    QCOMPARE(r.status, 0);
    // Looks only for the percent sign, because this first run also upgrades the data root and may
    // say so on stderr.
    QVERIFY2(!r.err.contains(QLatin1Char('%')), qPrintable(r.err));
    // Imports the same file a second time; the count at the end is still 2560, so contacts already
    // there are not skipped.
    r = runWith(import + QStringList{QStringLiteral("--progress")}, cronEnvironment(root.root()));
    QCOMPARE(r.status, 0);
    // Other lines share stderr with the progress, so only those ending in "%)" are kept, cut down
    // to what follows the last bracket: "(10%)" gives "10%)".
    QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList progress;
    for (const QString &line : lines)
        if (line.endsWith(QStringLiteral("%)")))
            progress << line.section(QLatin1Char('('), -1);
    // 2560 records are ten steps of 256: the first is 256 of 2560, or 10%, and the last 100%.
    // Another record count or step size changes this list.
    QCOMPARE(progress, (QStringList{"10%)", "20%)", "30%)", "40%)", "50%)", "60%)", "70%)", "80%)",
                                    "90%)", "100%)"}));
    QVERIFY2(r.err.endsWith(QStringLiteral("2560 contacts were imported.\n")), qPrintable(r.err));
    // A carriage return would overwrite the line on a terminal; in a log each step has to be a
    // line of its own.
    QVERIFY(!r.err.contains(QLatin1Char('\r')));
}

// Makes the main function that runs the slots. The moc file is included below because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
