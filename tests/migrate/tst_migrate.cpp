/*
 * Tests the migrate verb by copying a store between SQLite files and a MySQL or MariaDB server and
 * comparing what arrives with what was there. Most tests make a fresh store, run the verb inside
 * the test process through migrate(), and check its exit status, its messages and the data it
 * left. Equality is judged by fileSha() for untouched files, by dump() for values with their
 * storage class, and by the checksum lines the verb prints. The interruption test starts the real
 * program instead, so that it can be killed halfway. The tests share the environment variable
 * CRVP_DB_PASSWORD, so a test that changes it must put it back for those that follow.
 */
#include "providerStore.h"
#include "testDataRoot.h"

#include "base/settings.h"
#include "base/settingsCipher.h"
#include "migrate/migrateVerbs.h"
#include "migrate/storeMigration.h"
#include "migrate/storeUrl.h"
#include "store/dataModul.h"
#include "store/searchIndex.h"
#include "store/sqlDialect.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {
// What one call of the verb left behind. The tests expect status 0 for a finished copy, 1 for a
// copy that was refused or failed, and 2 for an address that does not parse.
struct Run {
    int status = -1;
    QString out, err;
};

// crvp migrate on the data root, in this process.
Run migrate(const TestDataRoot &root, const QStringList &arguments)
{
    CommandLine commandLine({MigrateVerbs::migrateVerb()});
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    Run run;
    // The data root goes before the test's own arguments, so each call works on the temporary
    // store. Running in this process also means that a qputenv() in a test takes effect on the
    // next call.
    run.status = commandLine.run(QStringList{QStringLiteral("crvp"), QStringLiteral("migrate"),
                                             QStringLiteral("--data-root"), root.root()} +
                                     arguments,
                                 outStream, errStream, false);
    outStream.flush();
    errStream.flush();
    run.out = out;
    run.err = err;
    return run;
}

// Taken before and after a run to show that a file was not changed by a single byte. It gives an
// empty array when the file cannot be opened.
QByteArray fileSha(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// Every value of every store table, as "typeof:hex" in key order, and the next ids SQLite gives.
QStringList dump(const QString &file)
{
    QStringList lines;
    // A random connection name keeps this connection apart from the default one and from the
    // connections of other dumps.
    const QString name = QUuid::createUuid().toString();
    {
        // The handle and its queries live in this inner block so that they are gone before
        // removeDatabase(); Qt warns about a connection that is still in use at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Read-only, so looking at a file can neither change it nor create it when it is missing.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return {db.lastError().text()};
        for (const SqlDialect::Table &t : SqlDialect::storeTables()) {
            // The type goes in front because hex() alone hides it: the integer 5 gives
            // "integer:35" and the text '5' gives "text:35". NULL gives "null:" with nothing after
            // it, so it stays apart from an empty text, "text:", and does not turn the whole
            // joined row into NULL.
            QStringList cells;
            for (const QString &c : t.columnNames())
                cells.append(QStringLiteral("typeof(%1)||':'||hex(%1)").arg(c));
            QSqlQuery q(db);
            // The fixed row order makes two dumps comparable line by line. When the query fails,
            // the error text becomes the whole result, so it shows up in the failed comparison.
            if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                            .arg(cells.join(QStringLiteral("||' '||")), t.name,
                                 t.orderBy.join(QLatin1Char(',')))))
                return {q.lastError().text()};
            while (q.next())
                lines.append(t.name + QLatin1Char(' ') + q.value(0).toString());
        }
        // SQLite keeps the highest id given per AUTOINCREMENT table here. Comparing it catches a
        // copy with the right rows that would hand out an id of a deleted row again.
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT name, seq FROM sqlite_sequence ORDER BY name"));
        while (q.next())
            lines.append(
                QStringLiteral("sequence %1 %2").arg(q.value(0).toString(), q.value(1).toString()));
    }
    QSqlDatabase::removeDatabase(name);
    return lines;
}

// crvp migrate in a process of its own, to be killed.
std::unique_ptr<QProcess> startMigration(const TestDataRoot &root, const QString &to)
{
    // Returns without waiting, so the caller has to call waitForStarted() first. The child
    // inherits this process's environment, including CRVP_DB_PASSWORD, and its error output goes
    // straight to that of the test.
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(CRVP_PROGRAM),
             {QStringLiteral("migrate"), QStringLiteral("--data-root"), root.root(),
              QStringLiteral("--to"), to});
    return p;
}

// Waits for `reached` while the process runs; false when it ended first or took too long.
bool waitFor(QProcess &p, const std::function<bool()> &reached)
{
    // Each round looks at the condition first and then waits up to 5 ms for the process to end, so
    // that wait is also the pause between two looks. After 60 seconds it gives up.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (reached())
            return true;
        if (p.waitForFinished(5))
            return false;
    }
    return false;
}

// Closes and removes a named connection when it goes out of scope.
struct ClosedAtExit {
    // Keeps the name and not a QSqlDatabase, because a handle held here would itself keep the
    // connection in use when it is removed.
    explicit ClosedAtExit(const QString &name) : name(name) {}
    ~ClosedAtExit()
    {
        // The connection may never have been opened: copies to a file use neither of the two
        // names, and the locking one is added for a single server case.
        if (!QSqlDatabase::contains(name))
            return;
        // The false keeps Qt from opening the connection just to close it. The temporary handle
        // ends with this statement, before the connection is removed.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
};

// SIGKILL cannot be caught, so the process gets no chance to roll back or tidy up, which is the
// state the interruption test wants to look at.
void killHard(QProcess &p)
{
    // A process that has ended has no id any more, and kill(0) would hit this test's own group.
    const qint64 pid = p.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    // Waits for the end, so that the files and sessions are looked at after the process has
    // stopped writing.
    p.waitForFinished(10000);
}

// Per-table lines of the verb's standard output.
QStringList sumLines(const QString &out)
{
    // The part after the last newline is empty and is skipped, so the number of lines can be
    // compared with the number of store tables.
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

// Each test builds its own store, and server tests their own database, so the order of the tests
// matters in one point only: the password variable set by initTestCase().
class TestMigrate : public QObject
{
    Q_OBJECT

    // A working store holding the fixture rows (and what the change log wrote for them).
    static std::unique_ptr<TestStore> fixtureStore(const QStringList &fixtures)
    {
        // The store's own connection is closed before the fixtures are loaded and before a
        // migration opens the file. An empty list gives the store just as TestStore makes it.
        auto store = std::make_unique<TestStore>();
        store->data->DisconnectFromServer();
        for (const QString &f : fixtures)
            store->root.loadFixture(f);
        return store;
    }

private Q_SLOTS:
    // Runs once before the first test and hands the test server's password to the variable from
    // which the verb takes it, as no test passes a password on the command line.
    void initTestCase() { qputenv("CRVP_DB_PASSWORD", qgetenv("CRVP_TEST_MYSQL_PASSWORD")); }

    // Between files every value survives with its storage class, including what a server could
    // not hold; the new file is a working store with the program's indexes and triggers.
    void fileToFile()
    {
        const auto store = fixtureStore(
            {QStringLiteral("migrate_rows.sql"), QStringLiteral("migrate_sqlite_only.sql")});
        // Taken after the fixtures are in and before the copy, so the later comparison shows that
        // migrating did not write to its source.
        const QByteArray before = fileSha(store->root.database());
        const QString target = store->root.root() + QStringLiteral("copy.sqlite");
        const Run run =
            migrate(store->root, {QStringLiteral("--to"), QStringLiteral("sqlite:") + target});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(fileSha(store->root.database()), before);
        const QStringList source = dump(store->root.database());
        // Guards the next comparison: two dumps that both failed would be a single error line each
        // and could be equal.
        QVERIFY(source.size() > 20);
        QCOMPARE(dump(target), source);
        const QStringList sums = sumLines(run.out);
        // One line per store table, with contacts first.
        QCOMPARE(sums.size(), SqlDialect::storeTables().size());
        QVERIFY(sums.first().startsWith(QLatin1String("contacts 5 ")));

        // Opens the copy with the program's own data module, which shows that it works as a store
        // and not merely that its rows are right.
        Tdata copy;
        copy.setDatabaseFile(target);
        QVERIFY(copy.ConnectToServer());
        QCOMPARE(copy.DBVersion(), 1);
        QVERIFY(copy.hasSearchIndex());
        QVERIFY(copy.hasPhoneIndex());
        QCOMPARE(SearchIndex::integrityError(copy.database()), QString());
        // The change log goes on after the copied rows; ids go on after the highest ever given.
        QSqlQuery q(copy.database());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO contacts (lastname, created, modified) VALUES "
                                      "('Neu', '2024-01-01 00:00:00', '2024-01-01 00:00:00')")));
        // No id is given in the insert. SQLite goes on from the sequence that was copied, so 1002
        // means that 1001 was carried over as the highest id, whether or not that row still
        // exists.
        QCOMPARE(q.lastInsertId().toLongLong(), 1002);
        // The newest log row has to come from the insert above: 'i' is written by the copied
        // trigger, and an order_id above 50 lies behind the rows that were copied.
        QVERIFY(q.exec(QStringLiteral("SELECT operation, order_id FROM protocol ORDER BY order_id "
                                      "DESC LIMIT 1")) &&
                q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("i"));
        QVERIFY(q.value(1).toLongLong() > 50);
    }

    // To the server and back into a new file: every column of every row byte for byte, the
    // same checksums both ways, and a server store that logs changes and gives the next ids.
    void serverRoundTrip()
    {
        REQUIRE_SERVER();
        const auto store = fixtureStore({QStringLiteral("migrate_rows.sql")});
        const QByteArray before = fileSha(store->root.database());
        ServerDatabase server;
        const Run there = migrate(store->root, {QStringLiteral("--to"), server.url()});
        QVERIFY2(there.status == 0, qPrintable(there.err));
        // The way back goes into a new file, so the original stays available for the comparison.
        const QString back = store->root.root() + QStringLiteral("back.sqlite");
        const Run home =
            migrate(store->root, {QStringLiteral("--from"), server.url(), QStringLiteral("--to"),
                                  QStringLiteral("sqlite:") + back});
        QVERIFY2(home.status == 0, qPrintable(home.err));
        // The lines can only agree if the checksums do not depend on which kind of store was read.
        QCOMPARE(sumLines(home.out), sumLines(there.out));
        // Stricter than the checksum lines: storage classes and the next ids have to survive the
        // detour through typed server columns as well.
        QCOMPARE(dump(back), dump(store->root.database()));
        QCOMPARE(fileSha(store->root.database()), before);

        // The copy relies on transactions, which InnoDB offers; with an engine that lacks them,
        // half-written rows could not be rolled back.
        QCOMPARE(server
                     .value(QStringLiteral("SELECT ENGINE FROM information_schema.TABLES WHERE "
                                           "table_schema = DATABASE() AND table_name = 'contacts'"))
                     .toString(),
                 QStringLiteral("InnoDB"));
        // STATISTICS has one row per column of an index, not one per index, so the three names
        // together count 6.
        QCOMPARE(server
                     .value(QStringLiteral("SELECT count(*) FROM information_schema.STATISTICS "
                                           "WHERE table_schema = DATABASE() AND index_name IN "
                                           "('contacts_name','contact2group_contact',"
                                           "'contact2group_group')"))
                     .toInt(),
                 6);
        // This insert and the update and delete below each fire one server trigger, and their log
        // rows are compared in this order further down.
        server.exec(QStringLiteral("INSERT INTO contacts (lastname, created, modified, server_key) "
                                   "VALUES ('Neu', '2024-01-01 00:00:00', '2024-01-01 00:00:00', "
                                   "'kn')"));
        QCOMPARE(server.value(QStringLiteral("SELECT max(id) FROM contacts")).toLongLong(), 1002);
        server.exec(QStringLiteral("UPDATE contacts SET city = 'Bonn' WHERE id = 5"));
        // MySQL by default replaces an inserted id of 0 by the next free number. The row found
        // here, logged later as "k0 d", shows that the copy kept the 0.
        server.exec(QStringLiteral("DELETE FROM contacts WHERE id = 0"));
        // Rows up to order_id 50 came with the copy; those above it were written by the server's
        // triggers.
        QSqlQuery log = server.exec(QStringLiteral(
            "SELECT server_key, operation, protocol_datetime FROM protocol WHERE order_id > 50 "
            "ORDER BY order_id"));
        QStringList rows;
        while (log.next()) {
            // The server's triggers have to write the date as the same text the store uses, such
            // as 2024-01-01 00:00:00, without a T or fractions of a second.
            QVERIFY2(
                QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(log.value(2).toString())
                    .hasMatch(),
                qPrintable(log.value(2).toString()));
            rows.append(log.value(0).toString() + QLatin1Char(' ') + log.value(1).toString());
        }
        // Each entry is the server_key of the changed row and the kind of change: insert, update,
        // delete.
        QCOMPARE(rows, (QStringList{QStringLiteral("kn i"),
                                    QStringLiteral("a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5 u"),
                                    QStringLiteral("k0 d")}));
    }

    // What a server column cannot hold as it is is named, and nothing is left on the server.
    void serverRefusesOtherKinds()
    {
        REQUIRE_SERVER();
        const auto store = fixtureStore({QStringLiteral("migrate_sqlite_only.sql")});
        ServerDatabase server;
        const Run run = migrate(store->root, {QStringLiteral("--to"), server.url()});
        QCOMPARE(run.status, 1);
        // One run has to name all of these, from two tables, so the check goes on after the first
        // bad value. Each message gives the row, the column and the kind of value found.
        for (const char *expected :
             {"contacts row id=integer 20, column firstname: text of 3 bytes", "no valid UTF-8",
              "column birthday: integer 1999 in a text column",
              "column gender_id: real 1.5 in an integer column",
              "column memo: blob of 3 bytes in a text column",
              "groups row id=integer 2, column parent: text of 4 bytes 'oben' in an integer column",
              "nothing was copied"})
            QVERIFY2(run.err.contains(QString::fromUtf8(expected)), qPrintable(run.err));
        // Zero tables, not just zero rows: after a refusal the database is as empty as before.
        QCOMPARE(server
                     .value(QStringLiteral("SELECT count(*) FROM information_schema.TABLES WHERE "
                                           "table_schema = DATABASE()"))
                     .toInt(),
                 0);
    }

    void nonEmptyTargetsRefused()
    {
        const auto store = fixtureStore({});
        const QString file = store->root.root() + QStringLiteral("taken.sqlite");
        // This file serves twice: first as a target that is already taken, then as a source too
        // old to be copied.
        TestDataRoot::createDatabase(file);
        const QByteArray taken = fileSha(file);
        Run run = migrate(store->root, {QStringLiteral("--to"), QStringLiteral("sqlite:") + file});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QLatin1String("is not empty")), qPrintable(run.err));
        QCOMPARE(fileSha(file), taken);
        // An empty file is taken, and is empty again when the copy fails.
        const QString empty = store->root.root() + QStringLiteral("empty.sqlite");
        // Creates a file of zero bytes; the temporary QFile closes it at the end of the statement.
        QFile(empty).open(QIODevice::WriteOnly);
        run = migrate(store->root, {QStringLiteral("--from"), QStringLiteral("sqlite:") + file,
                                    QStringLiteral("--to"), QStringLiteral("sqlite:") + empty});
        QCOMPARE(run.status, 1); // a version-0 source
        QVERIFY2(run.err.contains(QLatin1String("lacks the tables crvp")), qPrintable(run.err));
        QCOMPARE(QFileInfo(empty).size(), 0);
        // The same file is used once more, this time with a good source, so the failed attempt
        // must have left it acceptable as a target.
        run = migrate(store->root, {QStringLiteral("--to"), QStringLiteral("sqlite:") + empty});
        QVERIFY2(run.status == 0, qPrintable(run.err));

        // Returns here rather than requiring the server at the top, so the file checks above count
        // even where no server is set up.
        if (qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty())
            return;
        ServerDatabase server;
        // One table with the name of a store table but other columns is enough for a refusal. The
        // name needs backticks because GROUPS is a reserved word in newer MySQL versions.
        server.exec(QStringLiteral("CREATE TABLE `groups` (id INT)"));
        server.exec(QStringLiteral("INSERT INTO `groups` VALUES (42)"));
        run = migrate(store->root, {QStringLiteral("--to"), server.url()});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QLatin1String("is not empty: it holds the tables groups")),
                 qPrintable(run.err));
        // Still one table, and below still the value 42: the refused copy added nothing and
        // replaced nothing.
        QCOMPARE(server
                     .value(QStringLiteral("SELECT count(*) FROM information_schema.TABLES WHERE "
                                           "table_schema = DATABASE()"))
                     .toInt(),
                 1);
        QCOMPARE(server.value(QStringLiteral("SELECT id FROM `groups`")).toInt(), 42);
    }

    // Each row pairs a bad address with a fragment of the message it must give. 99999 is a number
    // outside the port range and gets the range message, while "x" is no number at all and gets
    // the message about the general form.
    void badUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("scheme") << "postgres://u@h/db"
                                << "must start with mariadb:// or sqlite:";
        QTest::newRow("password") << "mariadb://u:secret@h:3306/db"
                                  << "never goes into the address";
        QTest::newRow("no user") << "mariadb://h:3306/db"
                                 << "the user is missing";
        QTest::newRow("no database") << "mariadb://u@h:3306"
                                     << "the database is missing";
        QTest::newRow("port") << "mariadb://u@h:99999/db"
                              << "between 1 and 65535";
        QTest::newRow("port text") << "mariadb://u@h:x/db"
                                   << "expected mariadb://";
        QTest::newRow("options") << "mariadb://u@h/db?ssl=1"
                                 << "options";
        QTest::newRow("db name") << "mariadb://u@h/my;db"
                                 << "a database name";
        QTest::newRow("sqlite slashes") << "sqlite://x.sqlite"
                                        << "write sqlite:FILE";
        QTest::newRow("sqlite empty") << "sqlite:"
                                      << "needs a file";
    }
    void badUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        const auto store = fixtureStore({});
        const Run run = migrate(store->root, {QStringLiteral("--to"), url});
        // Status 2 sets a wrong address apart from a copy that was tried and failed, which gives
        // 1.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Matters for the row with a password in its address: the message must not repeat it. In
        // the other rows the word does not occur.
        QVERIFY(!run.err.contains(QLatin1String("secret")));
    }

    void goodUrls()
    {
        QString error;
        // Covers two forms at once: %C3%BC is the UTF-8 escape of "ü", and the brackets around an
        // IPv6 address are needed to tell its colons from the one before the port, but are not
        // part of the host.
        auto url =
            StoreUrl::parse(QStringLiteral("mariadb://b%C3%BCro@[::1]:3307/crvp_office"), &error);
        QVERIFY2(url, qPrintable(error));
        QCOMPARE(url->user, QStringLiteral("büro"));
        QCOMPARE(url->host, QStringLiteral("::1"));
        QCOMPARE(url->port, 3307);
        QCOMPARE(url->database, QStringLiteral("crvp_office"));
        url = StoreUrl::parse(QStringLiteral("mariadb://office@db.example.org/crvp"), &error);
        QVERIFY(url);
        // Without a port the default 3306 is filled in, and text() writes it out, so the printed
        // address is longer than the one given.
        QCOMPARE(url->port, 3306);
        QCOMPARE(url->text(), QStringLiteral("mariadb://office@db.example.org:3306/crvp"));
    }

    // The environment wins; the stored password goes only to its own user and server; then the
    // prompt; else a clear error.
    void passwordSources()
    {
        const QTemporaryDir phrases;
        // Has to be set before setSecret() below, so that the test's pass phrase goes to the
        // temporary directory and not to the user's own file.
        SettingsCipher::setPassPhraseFile(phrases.path() + QStringLiteral("/phrases"));
        const auto store = fixtureStore({});
        Settings settings(store->root.prefIni());
        settings.setText(Keys::DbUser, QStringLiteral("office"));
        // The capitals differ from the address parsed below on purpose: the stored password must
        // still be found, so host names are compared without regard to case.
        settings.setText(Keys::DbServer, QStringLiteral("DB.example.org"));
        QVERIFY(settings.setSecret(Keys::DbPassword, QStringLiteral("gespeichert€")));
        QString error;
        const auto stored =
            *StoreUrl::parse(QStringLiteral("mariadb://office@db.example.org/c"), &error);
        // Same user, other server: the stored password must not be sent there.
        const auto other =
            *StoreUrl::parse(QStringLiteral("mariadb://office@evil.example/c"), &error);
        // Records the prompts, so the test can tell that the user was not asked when another
        // source had the answer.
        QStringList asked;
        PasswordSources sources;
        sources.settings = &settings;
        sources.prompt = [&asked](const QString &prompt) -> std::optional<QString> {
            asked.append(prompt);
            return QStringLiteral("getippt");
        };
        // At this point all three sources could answer, so the result shows which one comes first.
        // Each step below takes one away.
        qputenv("CRVP_DB_PASSWORD", "aus-env");
        QCOMPARE(resolvePassword(stored, sources, &error).value_or(QString()),
                 QStringLiteral("aus-env"));
        qunsetenv("CRVP_DB_PASSWORD");
        QCOMPARE(resolvePassword(stored, sources, &error).value_or(QString()),
                 QStringLiteral("gespeichert€"));
        QCOMPARE(resolvePassword(other, sources, &error).value_or(QString()),
                 QStringLiteral("getippt"));
        // After three lookups there is exactly one prompt, from the last of them, and it names the
        // user and the server the password is for.
        QCOMPARE(asked, QStringList{QStringLiteral("Password of office@evil.example: ")});
        // A prompt without an answer, as when nobody can be asked. The lookup then fails, and its
        // error names the variable that could be set instead.
        sources.prompt = [](const QString &) { return std::optional<QString>(); };
        QVERIFY(!resolvePassword(other, sources, &error));
        QVERIFY2(error.contains(QLatin1String("CRVP_DB_PASSWORD")), qPrintable(error));
        // Back to the server's password, which the server tests after this one need.
        qputenv("CRVP_DB_PASSWORD", qgetenv("CRVP_TEST_MYSQL_PASSWORD"));
    }

    void wrongPassword()
    {
        REQUIRE_SERVER();
        const auto store = fixtureStore({});
        ServerDatabase server;
        qputenv("CRVP_DB_PASSWORD", "falsch-9876");
        const Run run = migrate(store->root, {QStringLiteral("--to"), server.url()});
        // Put back before the checks, because a failed QCOMPARE leaves the function at once and
        // later tests would run with the wrong password.
        qputenv("CRVP_DB_PASSWORD", qgetenv("CRVP_TEST_MYSQL_PASSWORD"));
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QLatin1String("cannot connect to mariadb://")) &&
                     run.err.contains(QLatin1String("Access denied")),
                 qPrintable(run.err));
        // Neither output may show the password that was tried, even though the server's own error
        // is passed on.
        QVERIFY(!run.err.contains(QLatin1String("falsch-9876")) &&
                !run.out.contains(QLatin1String("falsch-9876")));
    }

    // A copy killed at any moment leaves no store that the program or a verb takes: on the server
    // the version row comes last, a file only gets its name when it is whole. The next copy
    // replaces what the killed one left.
    void killedCopyIsRefusedAndReplaced_data()
    {
        // The first three moments need a server. The text before the comma is for the reader; the
        // value decides the target, as those starting with "file" copy to a file.
        QTest::addColumn<QString>("moment");
        QTest::newRow("server, tables made") << QStringLiteral("tables");
        QTest::newRow("server, rows copied") << QStringLiteral("rows");
        QTest::newRow("server, before the version row") << QStringLiteral("version");
        QTest::newRow("file, being made") << QStringLiteral("file made");
        QTest::newRow("file, rows copied") << QStringLiteral("file");
    }
    // Starts a copy, waits for the chosen moment and kills it. Then the remains must be refused by
    // the program and as a source, and a second copy must replace them and match the source.
    void killedCopyIsRefusedAndReplaced()
    {
        QFETCH(QString, moment);
        const bool toServer = !moment.startsWith(QLatin1String("file"));
        if (toServer)
            REQUIRE_SERVER();
        const auto store = fixtureStore({});
        // Enough rows to keep the copy busy while it is being watched. The memo is 120 characters
        // and the key 32, so 30000 rows hold at least 4.5 million characters, which takes the file
        // past the 4000000 bytes awaited below.
        store->root.execSql(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
            "INSERT INTO contacts (lastname, firstname, city, memo, server_key, created, modified) "
            "SELECT 'Name' || i, 'Vor' || i, 'Stadt', hex(randomblob(60)), "
            "lower(hex(randomblob(16))), "
            "'2024-01-01 00:00:00', '2024-01-01 00:00:00' FROM n"));
        const QString file = store->root.root() + QStringLiteral("copy.sqlite");
        std::unique_ptr<ServerDatabase> server;
        if (toServer)
            server = std::make_unique<ServerDatabase>();
        const QString to = toServer ? server->url() : QStringLiteral("sqlite:") + file;

        // A second session that sees the copy's rows before they are committed, and a third
        // that can hold the version table.
        const QString watcher = QUuid::createUuid().toString();
        // Closed whichever way the block is left: a session holding the lock would keep the
        // database from being dropped.
        const ClosedAtExit watching(watcher), locking(watcher + QLatin1Char('l'));
        {
            // The handles inside this block end before the two guards declared above it, also when
            // a failed check returns early, so the guards can remove the connections.
            std::unique_ptr<QProcess> p = startMigration(store->root, to);
            QVERIFY(p->waitForStarted());
            if (toServer) {
                QSqlDatabase w = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), watcher);
                w.setHostName(qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
                w.setPort(qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT"));
                w.setUserName(qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
                w.setPassword(qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"));
                w.setDatabaseName(server->name);
                QVERIFY2(w.open(), qPrintable(w.lastError().text()));
                QSqlQuery q(w);
                // The copy's rows are not committed yet, so a session at the usual isolation level
                // would count none of them.
                QVERIFY(q.exec(
                    QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED")));
                // Gives -1 when the query fails or has no row. That is below all the thresholds
                // used here, so an error is never taken for the awaited moment.
                const auto scalar = [&q](const QString &sql) {
                    return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
                };
                const auto hasTable = [&scalar](const char *name) {
                    return scalar(QStringLiteral("SELECT count(*) FROM information_schema.TABLES "
                                                 "WHERE table_schema = DATABASE() AND "
                                                 "table_name = '%1'")
                                      .arg(QLatin1String(name))) == 1;
                };
                if (moment == QLatin1String("tables")) {
                    QVERIFY(waitFor(*p, [&] { return hasTable("contacts"); }));
                } else if (moment == QLatin1String("rows")) {
                    // The table is looked up first, so the count is not run before contacts
                    // exists. 5000 of more than 30000 rows is well inside the copying.
                    QVERIFY(waitFor(*p, [&] {
                        return hasTable("contacts") &&
                               scalar(QStringLiteral("SELECT count(*) FROM contacts")) >= 5000;
                    }));
                } else {
                    QVERIFY(waitFor(*p, [&] { return hasTable("crvp"); }));
                    // A session of its own with the watcher's settings; cloneDatabase() copies
                    // those but does not open the connection.
                    QSqlDatabase l = QSqlDatabase::cloneDatabase(w, watcher + QLatin1Char('l'));
                    QVERIFY(l.open());
                    QSqlQuery lock(l);
                    // Has to be in place before the copy writes its version row. If it came too
                    // late, the copy would finish and the wait below would return false.
                    QVERIFY(lock.exec(QStringLiteral("LOCK TABLES crvp WRITE")));
                    // The version row waits for the lock: everything else is in by then.
                    const QString waiting = QStringLiteral(
                        "SELECT id FROM information_schema.PROCESSLIST WHERE db = DATABASE() "
                        "AND info LIKE 'INSERT INTO%crvp%'");
                    // The watcher's own query contains the same words but starts with SELECT, so
                    // it does not match its own pattern. The result is the id of the waiting
                    // session, hence above 0.
                    QVERIFY(waitFor(*p, [&] { return scalar(waiting) > 0; }));
                    // All three triggers exist while the version row is still waiting, which shows
                    // that the row is written after them.
                    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM "
                                                   "information_schema.TRIGGERS WHERE "
                                                   "trigger_schema = DATABASE()")),
                             3);
                    // Read before the kill, while the waiting statement is sure to be listed; the
                    // id is needed to end the session on the server.
                    const qint64 thread = scalar(waiting);
                    killHard(*p);
                    // The server would still run the statement it was sent; killed before it
                    // was sent, the copy never wrote it.
                    QVERIFY(lock.exec(QStringLiteral("KILL %1").arg(thread)));
                    // Must come after the KILL: released earlier, the lock would let the waiting
                    // insert run and the copy would be complete after all.
                    QVERIFY(lock.exec(QStringLiteral("UNLOCK TABLES")));
                    l.close();
                }
                // Lets go of the query's result before its connection is closed.
                q = QSqlQuery();
                w.close();
            } else {
                // A missing file has size 0, so "> 0" waits until the unfinished file exists and
                // has content. The other case waits until it holds a good part of the rows.
                QVERIFY(waitFor(*p, [&] {
                    return QFileInfo(file + QStringLiteral("-unfinished")).size() >
                           (moment == QLatin1String("file") ? 4000000 : 0);
                }));
            }
            // In the version case the process is dead already; its id is then 0 and no second
            // signal is sent.
            killHard(*p);
        }

        // Neither the program's data module nor a verb works on what the killed copy left.
        if (toServer) {
            // Points the data root at the server's half-made database, for the data module here as
            // well as for the export started below.
            store->root.setPref(QStringLiteral("database"), QStringLiteral("server"),
                                qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
            store->root.setPref(QStringLiteral("database"), QStringLiteral("port"),
                                qEnvironmentVariable("CRVP_TEST_MYSQL_PORT"));
            store->root.setPref(QStringLiteral("database"), QStringLiteral("user"),
                                qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
            store->root.setPref(QStringLiteral("database"), QStringLiteral("database"),
                                server->name);
            store->root.setPref(QStringLiteral("database"), QStringLiteral("useserver"),
                                QStringLiteral("1"));
            const Settings settings(store->root.prefIni());
            Tdata data;
            data.setStoreSettings(&settings);
            QVERIFY(!data.ConnectToServer());
            // The error has to tell the user the way out, which is to run the copy again.
            QVERIFY2(data.lastError().contains(QLatin1String("crvp migrate --to mariadb://")),
                     qPrintable(data.lastError()));
            QProcess verb;
            verb.start(QStringLiteral(CRVP_PROGRAM),
                       {QStringLiteral("export"), store->root.root() + QStringLiteral("out.csv"),
                        QStringLiteral("--data-root"), store->root.root()});
            QVERIFY(verb.waitForFinished(30000));
            QVERIFY(verb.exitCode() != 0);
            const QString err = QString::fromLocal8Bit(verb.readAllStandardError());
            QVERIFY2(err.contains(QLatin1String("crvp migrate --to mariadb://")), qPrintable(err));
            // Nor does a copy take it as its source.
            const Run from =
                migrate(store->root, {QStringLiteral("--from"), to, QStringLiteral("--to"),
                                      QStringLiteral("sqlite:") + file});
            QCOMPARE(from.status, 1);
            QVERIFY2(from.err.contains(QLatin1String("unfinished copy")), qPrintable(from.err));
            QVERIFY(!QFileInfo::exists(file));
        } else {
            // The copy was written under the name with "-unfinished", so the final name must not
            // open as a store.
            Tdata data;
            data.setDatabaseFile(file);
            QVERIFY(!data.ConnectToServer());
        }

        // The same target again, with no option to force it: what an interrupted copy left does
        // not count as a taken target, and the message says that it was replaced.
        const Run again = migrate(store->root, {QStringLiteral("--to"), to});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QVERIFY2(again.err.contains(QLatin1String("unfinished copy; it was replaced")),
                 qPrintable(again.out + again.err));
        QString error;
        // A file needs no password, hence the empty one; the copy below may be on the server and
        // gets the test password.
        const auto source = StoreMigration::checksums(
            *StoreUrl::parse(QStringLiteral("sqlite:") + store->root.database(), &error), {},
            &error);
        const auto copy = StoreMigration::checksums(
            *StoreUrl::parse(to, &error), qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"), &error);
        QVERIFY2(!copy.isEmpty(), qPrintable(error));
        for (qsizetype i = 0; i < source.size(); ++i)
            QCOMPARE(copy[i].line(), source[i].line());
        // The second copy has to leave no working file behind; for a server target there was none.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-unfinished")));
        if (toServer) {
            // Exactly 3, so the triggers of the killed copy were replaced and not left beside new
            // ones.
            QCOMPARE(server
                         ->value(QStringLiteral("SELECT count(*) FROM information_schema.TRIGGERS "
                                                "WHERE trigger_schema = DATABASE()"))
                         .toInt(),
                     3);
            // The version row is there now, which is what makes the copy a store the program
            // accepts.
            QCOMPARE(server->value(QStringLiteral("SELECT dbversion FROM crvp")).toInt(), 1);
        }
    }

    // The dialect's SQLite change-log triggers are the ones the upgrade makes.
    void dialectTriggersMatchUpgrade()
    {
        const auto store = fixtureStore({});
        // This list and the list of names run in parallel: made[i] has to be the statement that
        // creates names[i].
        const QStringList made = SqlDialect::changeLogTriggers(SqlDialect::Provider::SQLite);
        const QStringList names = SqlDialect::changeLogTriggerNames();
        for (int i = 0; i < names.size(); ++i) {
            QString stored =
                queryValue(
                    store->root.database(),
                    QStringLiteral("SELECT sql FROM sqlite_master WHERE name='%1'").arg(names[i]))
                    .toString();
            // SQLite keeps the text of the CREATE statement without its closing semicolon, so it
            // is added here. The comparison is literal: a difference in spacing alone fails it.
            QCOMPARE(stored + QLatin1Char(';'), made[i]);
        }
    }
};

// Runs without a GUI application object, so the tests need no display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMigrate)
#include "tst_migrate.moc"
