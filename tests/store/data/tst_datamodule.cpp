/*
 * Exercises Tdata on a database file: connecting, reading the version, upgrading from version 0 to
 * 1, rolling back a failed upgrade, working beside another process, small queries and error texts.
 * init() gives each test a fresh data root and an unconnected Tdata, so a test can shape the file
 * through root->execSql() before it calls connect(). db() and the helpers built on it read the
 * file by its path instead of asking the Tdata under test. Where a step must change nothing, a
 * test compares the file's bytes, or counts and names in its schema, from before and after.
 */
#include "readOnlyPath.h"
#include "testDataRoot.h"

#include "base/clock.h"
#include "store/dataModul.h"
#include "store/dbError.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

namespace {
// Computes the expected server key independently of the program, as 32 hexadecimal digits. The
// texts passed in are plain ASCII, so the Latin-1 conversion loses nothing.
QString md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QByteArray fileBytes(const QString &fileName)
{
    QFile f(fileName);
    // A file that is missing or cannot be opened gives empty bytes, so two missing files compare
    // equal. A test that cares about the difference has to ask for the file's existence as well.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another process that holds a lock on a database file until it is released.
class ForeignLock
{
public:
    // "IMMEDIATE" lets others read but not write; "EXCLUSIVE" lets nobody in.
    ForeignLock(const QString &databaseFile, const char *kind)
    {
        // Needs the sqlite3 command line program on the search path. If it does not start,
        // isLocked() stays false and the tests report that.
        m_sqlite.setProgram(QStringLiteral("sqlite3"));
        m_sqlite.setArguments({databaseFile});
        m_sqlite.start();
        if (!m_sqlite.waitForStarted(5000))
            return;
        // Statements run in order, so the printed word appears only after BEGIN has been dealt
        // with. The transaction then stays open because nothing ends it until release().
        m_sqlite.write(QByteArray("BEGIN ") + kind + ";\nSELECT 'locked';\n");
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The output may arrive in pieces and is collected until the word is complete. The loop
        // also ends after 5 seconds in total or at the first wait of 200 ms that brings nothing.
        while (!out.contains("locked") && t.elapsed() < 5000 && m_sqlite.waitForReadyRead(200))
            out += m_sqlite.readAllStandardOutput();
        m_locked = out.contains("locked");
    }
    ~ForeignLock() { release(); }
    bool isLocked() const { return m_locked; }
    void release()
    {
        // Makes a second call harmless: a test may release the lock itself, and the destructor
        // calls this again.
        if (m_sqlite.state() == QProcess::NotRunning)
            return;
        m_sqlite.write("ROLLBACK;\n.quit\n");
        // Closing the input gives the process an end of file, which ends it even if it did not act
        // on the quit command.
        m_sqlite.closeWriteChannel();
        if (!m_sqlite.waitForFinished(5000))
            m_sqlite.kill();
        // After a kill this waits until the process is really gone, and the lock with it. If it
        // has already finished, the call returns at once.
        m_sqlite.waitForFinished(1000);
    }

private:
    QProcess m_sqlite;
    bool m_locked = false;
};
} // namespace

class TestDataModule : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestDataRoot> root;
    // Declared after root, so it would be destroyed before it too, the same order that cleanup()
    // follows.
    std::unique_ptr<Tdata> data;

    // Opens the file by its path for each question, which is why it also works while data is
    // disconnected.
    QVariant db(const QString &sql) const { return queryValue(root->database(), sql); }
    int count(const QString &sql) const { return db(sql).toInt(); }
    bool hasTable(const QString &name) const
    {
        return count(QStringLiteral(
                         "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%1'")
                         .arg(name)) == 1;
    }
    int triggerCount() const
    {
        // Counts just the three triggers of the upgrade by name; a trigger that a test adds under
        // another name does not change the result.
        return count(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name IN "
                           "('InsertContact','UpdateContact','DeleteContact')"));
    }
    bool hasKeyColumn() const
    {
        return count(QStringLiteral(
                   "SELECT count(*) FROM pragma_table_info('contacts') WHERE name='server_key'")) ==
               1;
    }
    // Hides QObject::connect inside this class, so a signal connection in a test has to be written
    // with its full name.
    void connect() { QVERIFY2(data->ConnectToServer(), qPrintable(data->lastError())); }

private Q_SLOTS:
    void init()
    {
        // Tdata is given no path here: it finds the database through the installed root, so
        // install() has to come before any connect().
        root = std::make_unique<TestDataRoot>();
        root->install();
        data = std::make_unique<Tdata>();
    }
    void cleanup()
    {
        // The Tdata goes first so that its connection is closed before the data root it works on
        // disappears.
        data.reset();
        root.reset();
    }

    void upgradeFromVersionZero()
    {
        QList<int> ids;
        for (const char *name : {"Muster", "Adler", "Zander"})
            ids << root->addContact(QString::fromLatin1(name), QStringLiteral("Erika"));
        connect();
        QCOMPARE(data->DBVersion(), 0);
        QStringList progress;
        QObject::connect(data.get(), &Tdata::progress, this,
                         [&](const QString &t) { progress << t; });
        QVERIFY2(data->DBUpgrade(0), qPrintable(data->lastError()));
        QCOMPARE(progress.first(), QStringLiteral("Erstelle neue Tabellen ..."));
        // There are three contacts, so the progress of giving keys has to mention 3.
        QVERIFY(progress.contains(QStringLiteral("Indexiere 3")));
        QCOMPARE(data->DBVersion(), 1);
        // The connection is closed before the file is examined from outside.
        data->DisconnectFromServer();

        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM crvp")), 1);
        QCOMPARE(count(QStringLiteral("SELECT dbversion FROM crvp")), 1);
        QVERIFY(hasTable(QStringLiteral("synchronization")));
        QCOMPARE(triggerCount(), 3);
        for (int id : ids)
            QCOMPARE(db(QStringLiteral("SELECT server_key FROM contacts WHERE id=%1").arg(id))
                         .toString(),
                     md5(QStringLiteral("crvp%1").arg(id)));
        // Giving the keys updates each contact, but these updates must not be logged as changes
        // that a device would have to fetch.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM protocol")), 0);

        // A second start finds version 1; asking for an upgrade from it changes nothing.
        const QByteArray before = fileBytes(root->database());
        connect();
        QCOMPARE(data->DBVersion(), 1);
        QVERIFY(data->DBUpgrade(1));
        data->DisconnectFromServer();
        QCOMPARE(fileBytes(root->database()), before);
    }

    void upgradeOfEmptyDatabase()
    {
        connect();
        // With no contacts there is no key to give, and the upgrade still has to reach version 1.
        QVERIFY2(data->DBUpgrade(0), qPrintable(data->lastError()));
        QCOMPARE(data->DBVersion(), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM protocol")), 0);
    }

    void dbVersion_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("version");
        // The empty string means that no statement is run, which leaves the file as init() made
        // it.
        QTest::newRow("no crvp table") << QString() << 0;
        QTest::newRow("crvp without rows counts as 1")
            << QStringLiteral("CREATE TABLE crvp (dbversion INTEGER);") << 1;
        // The rows hold 7 and then 2, and 7 is expected: neither the smallest nor the latest row
        // decides.
        QTest::newRow("first row counts")
            << QStringLiteral("CREATE TABLE crvp (dbversion INTEGER);\n"
                              "INSERT INTO crvp VALUES (7);\nINSERT INTO crvp VALUES (2);")
            << 7;
        QTest::newRow("name compared with case")
            << QStringLiteral("CREATE TABLE CRVP_old (dbversion INTEGER);") << 0;
    }
    void dbVersion()
    {
        QFETCH(QString, sql);
        QFETCH(int, version);
        if (!sql.isEmpty())
            root->execSql(sql);
        connect();
        QCOMPARE(data->DBVersion(), version);
        // The work query is free again afterwards.
        QCOMPARE(data->getValue(QStringLiteral("gender"), QStringLiteral("name"), 2),
                 QStringLiteral("weiblich"));
    }

    // A version table whose version got lost: the upgrade makes what is missing, keeps what is
    // there (keys, changes not yet fetched by a device) and leaves version 1.
    void lostVersionIsRepaired_data()
    {
        // The version is an SQL literal placed into the statement, so text brings its own quotes.
        // SQLite keeps such text even in an INTEGER column, and it must read as version 0.
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("upgradedBefore");
        QTest::newRow("0, only the version table") << QStringLiteral("0") << false;
        QTest::newRow("text, upgraded before") << QStringLiteral("'eins'") << true;
        QTest::newRow("0, upgraded before") << QStringLiteral("0") << true;
        QTest::newRow("empty text, upgraded before") << QStringLiteral("''") << true;
    }
    void lostVersionIsRepaired()
    {
        QFETCH(QString, version);
        QFETCH(bool, upgradedBefore);
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        if (upgradedBefore) {
            connect();
            QVERIFY(data->DBUpgrade(0));
            data->DisconnectFromServer();
            // The triggers of the first upgrade are in place by now, so this change leaves one
            // protocol row. It plays the change that a device has not fetched yet.
            root->execSql(QStringLiteral("UPDATE contacts SET city='Bonn' WHERE id=%1;").arg(id));
        } else {
            root->execSql(QStringLiteral("CREATE TABLE crvp (dbversion INTEGER);"));
        }
        // Replaces the version row and nothing else; tables, triggers and keys from an earlier
        // upgrade stay.
        root->execSql(
            QStringLiteral("DELETE FROM crvp;\nINSERT INTO crvp VALUES (%1);").arg(version));
        // One logged change if the file was upgraded before, otherwise none. The same number must
        // be there after the repair.
        const int pending = upgradedBefore ? 1 : 0;
        if (upgradedBefore)
            QCOMPARE(count(QStringLiteral("SELECT count(*) FROM protocol")), pending);
        connect();
        QCOMPARE(data->DBVersion(), 0);
        QVERIFY2(data->DBUpgrade(0), qPrintable(data->lastError()));
        QCOMPARE(data->DBVersion(), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM crvp")), 1);
        QCOMPARE(triggerCount(), 3);
        // The same key is expected in all rows: it derives from the id, so it does not matter
        // whether it was given by an earlier upgrade or by this one.
        QCOMPARE(db(QStringLiteral("SELECT server_key FROM contacts")).toString(),
                 md5(QStringLiteral("crvp%1").arg(id)));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM protocol")), pending);
    }

    // Two instances start on a version-0 file at once: the second one waits for the first one's
    // upgrade, finds it done and reports success, changing nothing more.
    void secondInstanceFindsTheUpgradeDone()
    {
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        connect();
        // A second Tdata on the same file stands in for the second instance and is told the path
        // directly.
        Tdata other;
        other.setDatabaseFile(root->database());
        QVERIFY(other.ConnectToServer());
        // Both read version 0 before either upgrades. The 0 that other passes later is therefore
        // out of date, and DBUpgrade() has to look at the file again instead of relying on its
        // argument.
        QCOMPARE(data->DBVersion(), 0);
        QCOMPARE(other.DBVersion(), 0);
        QVERIFY2(data->DBUpgrade(0), qPrintable(data->lastError()));
        // Remembered to show that the second call does not give the contact a new key.
        const QVariant key = db(QStringLiteral("SELECT server_key FROM contacts"));
        QVERIFY2(other.DBUpgrade(0), qPrintable(other.lastError()));
        QCOMPARE(other.DBVersion(), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM crvp")), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM protocol")), 0);
        QCOMPARE(db(QStringLiteral("SELECT server_key FROM contacts")), key);
    }

    // Each change to a contact leaves exactly one protocol row with the key the contact had
    // before the change.
    void triggersWriteOneRowPerChange()
    {
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        connect();
        QVERIFY(data->DBUpgrade(0));
        data->DisconnectFromServer();
        // Taken from the id, because the update below replaces the stored key and the log has to
        // show the old one.
        const QString oldKey = md5(QStringLiteral("crvp%1").arg(id));
        root->execSql(
            QStringLiteral("INSERT INTO contacts (lastname,server_key,created,modified) VALUES "
                           "('Neu','k-new','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"
                           "UPDATE contacts SET server_key='k-changed', city='Köln' WHERE id=%1;\n"
                           "DELETE FROM contacts WHERE server_key='k-new';")
                .arg(id));
        // The subquery puts the rows in the order they were logged, and they are joined into one
        // text. An insert has no earlier key and shows the new one; the update shows the MD5 key
        // and not k-changed.
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation || ':' || server_key, ' ') FROM "
                                   "(SELECT * FROM protocol ORDER BY order_id)"))
                     .toString(),
                 QStringLiteral("i:k-new u:%1 d:k-new").arg(oldKey));
        // The logged time has to lie within 60 seconds of SQLite's own UTC clock. NULL is asked
        // for separately, because a comparison with NULL is never true and such a row would go
        // uncounted.
        QCOMPARE(count(QStringLiteral(
                     "SELECT count(*) FROM protocol WHERE protocol_datetime IS NULL "
                     "OR abs(strftime('%s','now') - strftime('%s',protocol_datetime)) > 60")),
                 0);
    }

    // A step that fails takes every earlier step with it: the file stays at version 0 with none
    // of the new tables, triggers or columns, and the next start tries again.
    void failedUpgradeIsRolledBack_data()
    {
        // Each row puts a different obstacle in the way, so the upgrade breaks off at a different
        // step. The second column is a part of the error text that proves it failed for that
        // reason.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("protocol table exists")
            << QStringLiteral("CREATE TABLE protocol (x);") << QStringLiteral("protocol");
        QTest::newRow("key column exists")
            << QStringLiteral("ALTER TABLE contacts ADD COLUMN server_key VARCHAR(32);")
            << QStringLiteral("server_key");
        QTest::newRow("trigger name taken")
            << QStringLiteral(
                   "CREATE TRIGGER DeleteContact AFTER DELETE ON contacts BEGIN SELECT 1; END;")
            << QStringLiteral("DeleteContact");
        // The upgrade stores the keys with an UPDATE on contacts, which this trigger refuses.
        QTest::newRow("giving keys fails")
            << QStringLiteral("CREATE TRIGGER nokeys BEFORE UPDATE ON contacts BEGIN SELECT "
                              "RAISE(ABORT,'keine Schlüssel'); END;")
            << QStringLiteral("keine Schlüssel");
    }
    void failedUpgradeIsRolledBack()
    {
        QFETCH(QString, sql);
        QFETCH(QString, errorPart);
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        root->execSql(sql);
        // The obstacle itself may be a protocol table, a key column or a trigger, so the state
        // before the upgrade is recorded and compared instead of expecting nothing to exist.
        const bool keyColumnBefore = hasKeyColumn();
        const bool protocolBefore = hasTable(QStringLiteral("protocol"));
        const int triggersBefore = triggerCount();
        connect();
        QVERIFY(!data->DBUpgrade(0));
        QVERIFY2(data->lastError().contains(errorPart), qPrintable(data->lastError()));
        QCOMPARE(data->DBVersion(), 0);
        data->DisconnectFromServer();
        // No data row creates these two tables, so they must be absent whichever step failed.
        QVERIFY(!hasTable(QStringLiteral("crvp")));
        QVERIFY(!hasTable(QStringLiteral("synchronization")));
        QCOMPARE(hasTable(QStringLiteral("protocol")), protocolBefore);
        QCOMPARE(triggerCount(), triggersBefore);
        QCOMPARE(hasKeyColumn(), keyColumnBefore);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM contacts")), 1);
        // The connection is usable after the failure.
        connect();
        QCOMPARE(data->getValue(QStringLiteral("contacts"), QStringLiteral("lastname"), 1),
                 QStringLiteral("Muster"));
    }

    // Another program writing the file at the same time: the upgrade gives up after a short
    // wait, leaves everything as it was, and succeeds once the other program is done.
    void upgradeWhileAnotherProcessWrites()
    {
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        connect();
        // Taken after connecting. An immediate transaction blocks other writers but not readers,
        // which is why DBVersion() can still answer below.
        ForeignLock lock(root->database(), "IMMEDIATE");
        QVERIFY2(lock.isLocked(), "sqlite3 did not take the lock");
        QVERIFY(!data->DBUpgrade(0));
        // SQLite's own message for a busy file contains this word, so the upgrade failed because
        // of the lock and not for another reason.
        QVERIFY2(data->lastError().contains(QStringLiteral("locked")),
                 qPrintable(data->lastError()));
        QCOMPARE(data->DBVersion(), 0);
        lock.release();
        // The same Tdata tries again without reconnecting, so the failed attempt must not have
        // left a transaction open.
        QVERIFY2(data->DBUpgrade(0), qPrintable(data->lastError()));
        QCOMPARE(data->DBVersion(), 1);
    }

    void connectionFailures_data()
    {
        // There are three cases: "-" leaves no file, empty content stands for a valid new
        // database, and anything else is written to the file as it is.
        QTest::addColumn<QByteArray>("content"); // the database file's bytes; "-" none
        QTest::addColumn<QByteArray>("lock");
        QTest::newRow("missing file") << QByteArray("-") << QByteArray();
        QTest::newRow("not a database")
            << QByteArray("Das ist keine Datenbank, nur Text.\n").repeated(200) << QByteArray();
        QTest::newRow("empty header") << QByteArray(4096, '\0') << QByteArray();
        // The only row with a valid database: here the exclusive lock alone has to make the
        // connection fail.
        QTest::newRow("locked by another process") << QByteArray() << QByteArray("EXCLUSIVE");
    }
    void connectionFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, lock);
        const QString file = root->database();
        // init() has already made a database; it is removed so that each row starts from its own
        // content.
        QFile::remove(file);
        if (content == "-") {
            // nothing
        } else if (content.isEmpty()) {
            TestDataRoot::createDatabase(file);
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QByteArray before = fileBytes(file);
        // Stays empty in the rows without a lock, so no sqlite3 process is started for them.
        std::unique_ptr<ForeignLock> foreign;
        if (!lock.isEmpty()) {
            foreign = std::make_unique<ForeignLock>(file, lock.constData());
            QVERIFY2(foreign->isLocked(), "sqlite3 did not take the lock");
        }
        QVERIFY(!data->ConnectToServer());
        QVERIFY(!data->lastError().isEmpty());
        QVERIFY(!data->isConnected());
        // SQLite creates a missing file on opening unless told otherwise. The byte comparison at
        // the end would not tell an empty new file from a missing one, so existence is checked
        // here.
        if (content == "-")
            QVERIFY2(!QFile::exists(file), "the program must never create the database file");
        // Ends the other process, if there is one, before the file's bytes are read again.
        foreign.reset();
        QCOMPARE(fileBytes(file), before);
    }

    // A file that cannot be written opens for reading; the upgrade fails and changes nothing.
    void readOnlyDatabase()
    {
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        const QByteArray before = fileBytes(root->database());
        ReadOnlyPath lock(root->database());
        // Where the file cannot be made unwritable, the upgrade could succeed and the checks would
        // mean nothing, so the test is skipped with the reason.
        if (!lock.isEffective())
            QSKIP(qPrintable(lock.why()));
        connect();
        QVERIFY(data->isReadOnly());
        QCOMPARE(data->DBVersion(), 0);
        QVERIFY(!data->DBUpgrade(0));
        // SQLite's message for a refused write names the database as readonly.
        QVERIFY2(data->lastError().contains(QStringLiteral("readonly")),
                 qPrintable(data->lastError()));
        // Reading goes on working after the refused upgrade: the one contact is found.
        QCOMPARE(data->selectContacts(QStringLiteral("SELECT * FROM contacts"),
                                      QStringLiteral("ORDER BY lastname")),
                 1);
        data->DisconnectFromServer();
        lock.release();
        QCOMPARE(fileBytes(root->database()), before);
    }

    void writableDatabaseIsNotReadOnly()
    {
        connect();
        // The counterpart of the test above: a flag that was set for every file would pass there
        // and fail here.
        QVERIFY(!data->isReadOnly());
    }

    void countBirthdayToday()
    {
        // "Today" is SQLite's UTC date, the one the statement itself uses.
        const QString today = db(QStringLiteral("SELECT date('now')")).toString();
        // The birthdays are computed from the database's date and not from the local one, as the
        // two differ for some hours of the day outside UTC.
        const QDate d = QDate::fromString(today, Qt::ISODate);
        root->addContact(QStringLiteral("Heute"), QStringLiteral("A"), QStringLiteral("birthday"),
                         QStringLiteral("'%1'").arg(d.addYears(-30).toString(Qt::ISODate)));
        root->addContact(QStringLiteral("Heute"), QStringLiteral("B"), QStringLiteral("birthday"),
                         QStringLiteral("'%1'").arg(today));
        root->addContact(
            QStringLiteral("Morgen"), QStringLiteral("C"), QStringLiteral("birthday"),
            QStringLiteral("'%1'").arg(d.addDays(1).addYears(-20).toString(Qt::ISODate)));
        root->addContact(QStringLiteral("Ohne"), QStringLiteral("D"), QStringLiteral("birthday"),
                         QStringLiteral("''"));
        root->addContact(QStringLiteral("Null"), QStringLiteral("E"));
        connect();
        // Two of the five count: the one born 30 years ago today and the one born today.
        // Tomorrow's birthday, the empty text and the NULL do not.
        QCOMPARE(data->countBirthdayToday(), 2);
        // Any error counts as none.
        root->execSql(QStringLiteral("ALTER TABLE contacts RENAME TO people;"));
        QCOMPARE(data->countBirthdayToday(), 0);
    }

    void genderList()
    {
        connect();
        data->selectGender();
        const auto list = data->genderList();
        // The ids run from 0 to 3, and the list starts and ends with the outermost ones.
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.first(), (QPair<int, QString>(0, QStringLiteral("unbekannt"))));
        QCOMPARE(list.last(), (QPair<int, QString>(3, QStringLiteral("divers"))));
        data->DisconnectFromServer();
        root->execSql(QStringLiteral("DROP TABLE gender;"));
        connect();
        QVERIFY_THROWS_EXCEPTION(DbError, data->selectGender());
        // It is the same Tdata that listed four genders before, so a failed read must not leave
        // the old list standing.
        QVERIFY(data->genderList().isEmpty());
    }

    void getValueAndDoSql()
    {
        // The apostrophe would end an SQL text early if it were not escaped; the accented letter
        // goes beyond ASCII.
        const int id = root->addContact(QStringLiteral("O'Brien"), QStringLiteral("Seán"));
        connect();
        QCOMPARE(data->getValue(QStringLiteral("contacts"), QStringLiteral("lastname"), id),
                 QStringLiteral("O'Brien"));
        // A missing row gives an empty string and no exception, unlike the failing statement after
        // it, which throws.
        QCOMPARE(data->getValue(QStringLiteral("contacts"), QStringLiteral("firstname"), id + 1),
                 QString());
        QVERIFY_THROWS_EXCEPTION(
            DbError, data->getValue(QStringLiteral("nosuchtable"), QStringLiteral("x"), 1));
        // doSQL() leaves its result in workQuery(), where the caller has to step to the first row
        // before reading a value.
        data->doSQL(QStringLiteral("SELECT count(*) FROM gender"));
        QVERIFY(data->workQuery().next());
        QCOMPARE(data->workQuery().value(0).toInt(), 4);
        QVERIFY_THROWS_EXCEPTION(DbError, data->doSQL(QStringLiteral("SELEKT")));
    }

    // Against the MariaDB server that the test command starts. Without it (ctest run by hand)
    // the test is skipped; when the test command could not start it, the test fails with why.
    void connectionTestWithMariaDB()
    {
        const QString host = qEnvironmentVariable("CRVP_TEST_MYSQL_HOST");
        // Without a host the test is skipped, but a start error reported by the test command makes
        // it fail, so a broken server setup does not pass unnoticed.
        if (host.isEmpty())
            QSKIP("CRVP_TEST_MYSQL_HOST is not set: run the tests through scripts/test.sh, which "
                  "starts a MariaDB server for this test");
        const QString startError = qEnvironmentVariable("CRVP_TEST_MYSQL_ERROR");
        QVERIFY2(startError.isEmpty(),
                 qPrintable(QStringLiteral("test MariaDB server: ") + startError));
        const int port = qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT");
        const QString user = qEnvironmentVariable("CRVP_TEST_MYSQL_USER");
        const QString password = qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD");
        const QString database = qEnvironmentVariable("CRVP_TEST_MYSQL_DATABASE");
        connect();

        // ConnectionTest() reports by text: empty means that the connection worked, anything else
        // is the error.
        QString error =
            data->ConnectionTest(QStringLiteral("MySQL"), host, database, user, password, port);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        error = data->ConnectionTest(QStringLiteral("MySQL"), host, database, user,
                                     QStringLiteral("falsch-Ö1"), port);
        QVERIFY(!error.isEmpty());
        // The error is meant to be shown, so it must not repeat the password that was tried.
        QVERIFY(!error.contains(QStringLiteral("falsch-Ö1")));
        QVERIFY2(error.contains(QStringLiteral("denied")), qPrintable(error));

        // A port where nobody listens: the driver's text, quickly.
        QElapsedTimer t;
        t.start();
        error = data->ConnectionTest(QStringLiteral("MySQL"), host, database, user, password, 1);
        QVERIFY(!error.isEmpty());
        QVERIFY2(t.elapsed() < 10000, "a refused connection must not hang");

        // An unknown kind of database has to be refused with an error that names it.
        error =
            data->ConnectionTest(QStringLiteral("Oracle"), host, database, user, password, port);
        QVERIFY2(error.contains(QStringLiteral("Oracle")), qPrintable(error));

        // The working connection is untouched by the tests.
        QVERIFY(data->isConnected());
        QCOMPARE(data->getValue(QStringLiteral("gender"), QStringLiteral("name"), 1),
                 QStringLiteral("männlich"));
    }

    // The MariaDB driver's Latin-1 reading of a prepared statement's message is undone; every
    // other text keeps its characters.
    void statementErrorText_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QString stmt = QStringLiteral("QMYSQL: Unable to execute statement");
        const QString umlauts = QStringLiteral("Verknüpfung für Gruppe „A“");
        // Each byte of the UTF-8 text is taken for one letter, so "ü" arrives as the two letters
        // "Ã¼". The expected text has the single letter again.
        QTest::newRow("server message read as Latin-1")
            << stmt << QString::fromLatin1(umlauts.toUtf8()) << umlauts;
        // The quotation marks do not exist in Latin-1, so this text cannot be a misread one and
        // has to stay as it is.
        QTest::newRow("server message read right") << stmt << umlauts << umlauts;
        // As Latin-1 the "ü" is a single byte that is not valid UTF-8 in this place. Converting it
        // would destroy the letter, so the text is kept.
        QTest::newRow("Latin-1 letters that are no UTF-8")
            << stmt << QStringLiteral("Müller") << QStringLiteral("Müller");
        QTest::newRow("ascii") << stmt << QStringLiteral("Duplicate entry")
                               << QStringLiteral("Duplicate entry");
        // The driver text does not name QMYSQL, so even a message that looks misread is passed on
        // unchanged.
        QTest::newRow("the file's driver is left alone")
            << QStringLiteral("Unable to fetch row") << QString::fromLatin1(umlauts.toUtf8())
            << QString::fromLatin1(umlauts.toUtf8());
    }
    void statementErrorText()
    {
        QFETCH(QString, driver);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const DbError error(QSqlError(driver, message, QSqlError::StatementError));
        // The message comes first and the driver's text follows after a space: "Duplicate entry
        // QMYSQL: Unable to execute statement".
        QCOMPARE(error.text(), expected + QLatin1Char(' ') + driver);
    }
};

QTEST_GUILESS_MAIN(TestDataModule)
#include "tst_datamodule.moc"
