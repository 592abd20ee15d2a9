/*
 * Checks that a caller's number leads to the right contact however the stored number is written.
 * Each test starts from a fresh data root; open() upgrades a database file there, lets the test
 * add contacts, then places the file on the product under test and connects to it. One test
 * compares the digits computed by the program with those computed by the SQL expression, another
 * looks callers up by name, and the last replaces an outdated phone index. Because open() does its
 * own checks, a test must look at currentTestFailed() after calling it.
 */
#include "providerStore.h"
#include "testDataRoot.h"

#include "store/dataModul.h"
#include "store/sqlDialect.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The caller lookup on the product this run is on (see ProviderStore): numbers as offices write
// them, the same digits in SQL and in the program, and the phone index of a file made by an
// earlier version.
class TestCallerLookup : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDataRoot> root;
    std::unique_ptr<ProviderStore> store;
    std::unique_ptr<Tdata> data;

    // An upgraded file with the contacts added by `fill`, placed on this run's product.
    void open(const std::function<void(TestDataRoot &)> &fill = {})
    {
        // A failed check in here returns from open() only, not from the test that called it.
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        QVERIFY(data->DBUpgrade(0));
        // The contacts go in after the upgrade, which brings the tables to the current schema, and
        // before the file is placed, so that they are part of what the product receives.
        if (fill)
            fill(*root);
        // Both calls report an error as text, so an empty string means success, and a failure
        // shows its message in the test output.
        QCOMPARE(store->place(*root), QString());
        QCOMPARE(store->connect(*data, *root), QString());
    }
    // The first name is the same for every contact, so a lookup that finds "Zero" must give "Kim
    // Zero".
    void add(const QString &last, const QString &phone, const QString &mobil = QString())
    {
        root->addContact(
            last, QStringLiteral("Kim"), QStringLiteral("phone,mobil"),
            QStringLiteral("%1,%2").arg(SqlDialect::literal(phone), SqlDialect::literal(mobil)));
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees another's
    // contacts.
    void init()
    {
        root = std::make_unique<TestDataRoot>();
        root->install();
        store = std::make_unique<ProviderStore>();
    }
    void cleanup()
    {
        // The connection goes first, while the store and the directory it works on still exist.
        data.reset();
        store.reset();
        root.reset();
    }

    // The digits of a stored number, once by the program and once by the database's expression:
    // both must give the same, or a stored number is never found.
    void digitsInSqlAndProgram_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("digits");
        // The plus becomes 00, and the bracketed zero is dropped because a country code stands
        // before it: 0049, then 30, then 4455.
        QTest::newRow("trunk zero after country code") << "+49 (0)30 4455"
                                                       << "0049304455";
        QTest::newRow("00 and trunk zero with blanks") << "0049 (0) 30 4455"
                                                       << "0049304455";
        QTest::newRow("text after") << "030 6677 (privat)"
                                    << "0306677";
        QTest::newRow("text before") << "Tel. 040 8899"
                                     << "0408899";
        // The comma and the letters after the first number end it, so the fax digits are not
        // appended.
        QTest::newRow("two numbers: the first") << "Tel. 040 8899, Fax 040 8898"
                                                << "0408899";
        QTest::newRow("label with colon") << "Mobil:0171/123 45-67"
                                          << "01711234567";
        // With no country code in front, the bracketed zero belongs to the number and stays.
        QTest::newRow("national trunk zero kept") << "(0)30 1234"
                                                  << "0301234";
        QTest::newRow("bracketed area code") << "(030) 1234"
                                             << "0301234";
        QTest::newRow("bracketed country code") << "(+49) 30 1234"
                                                << "0049301234";
        QTest::newRow("umlaut in the label") << "Büro: 030 12"
                                             << "03012";
        QTest::newRow("line break ends it") << "030 12\n040 34"
                                            << "03012";
        QTest::newRow("symbol ends it") << "030 12 \u260E 99"
                                        << "03012";
        QTest::newRow("symbol in front") << "\u260E030 12"
                                         << "03012";
        // Before the first digit a tilde is skipped; after it, it ends the number, so the 12 is
        // lost.
        QTest::newRow("tilde in front") << "~030~12"
                                        << "030";
        QTest::newRow("plain") << "0301234"
                               << "0301234";
        QTest::newRow("no digits") << "privat"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void digitsInSqlAndProgram()
    {
        QFETCH(QString, stored);
        QFETCH(QString, digits);
        // The program's half is checked first, since it needs no database.
        QCOMPARE(Tdata::phoneDigits(stored), digits);
        open();
        if (QTest::currentTestFailed())
            return;
        QSqlQuery q(data->database());
        // The subselect gives the bound value the column name phone, so the expression that
        // normally reads a table column can be run on any text.
        QVERIFY(q.prepare(
            QStringLiteral("SELECT %1 FROM (SELECT ? AS phone) AS t")
                .arg(SqlDialect::phoneDigits(ProviderStore::provider(), QStringLiteral("phone")))));
        q.addBindValue(stored);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), digits);
    }

    // Numbers written with a trunk zero in brackets or with text around them are found, in the
    // phone and in the mobile column, nationally and internationally; the lookup compares whole
    // numbers.
    void officeNumbersAreFound()
    {
        open([this](TestDataRoot &) {
            add(QStringLiteral("Zero"), QStringLiteral("+49 (0)30 4455"));
            add(QStringLiteral("Private"), QStringLiteral("030 6677 (privat)"));
            add(QStringLiteral("Label"), QStringLiteral("Tel. 040 8899"));
            add(QStringLiteral("Mobile"), QString(),
                QStringLiteral("Handy: 0171 22 33 (geschäftl.)"));
            add(QStringLiteral("Plain"), QStringLiteral("0221 333"));
        });
        if (QTest::currentTestFailed())
            return;
        // Run before the lookups; on failure the database's message is printed.
        QVERIFY2(data->ensurePhoneIndex(), qPrintable(data->lastError()));
        const QString cc = QStringLiteral("49");
        // Caller number and expected name; an empty name means no match. 00490304455 must miss
        // because the stored form drops the trunk zero and gives 0049304455. 040889 and 0171 are
        // only the beginnings of stored numbers.
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("0304455"), QStringLiteral("Kim Zero")},
            {QStringLiteral("0049304455"), QStringLiteral("Kim Zero")},
            {QStringLiteral("0306677"), QStringLiteral("Kim Private")},
            {QStringLiteral("0049306677"), QStringLiteral("Kim Private")},
            {QStringLiteral("0408899"), QStringLiteral("Kim Label")},
            {QStringLiteral("01712233"), QStringLiteral("Kim Mobile")},
            {QStringLiteral("0221333"), QStringLiteral("Kim Plain")},
            {QStringLiteral("00490304455"), QString()},
            {QStringLiteral("040889"), QString()},
            {QStringLiteral("0171"), QString()}};
        // QVERIFY2 prints the number that failed, which a plain comparison of names in a loop
        // would not show.
        for (const auto &[number, name] : cases)
            QVERIFY2(data->getCallingName(number, cc) == name, qPrintable(number));
    }

    // A file whose phone index has an earlier expression gets it made again: the lookup's
    // condition then reads the index and finds the office forms.
    void earlierIndexIsMadeAgain()
    {
        if (ProviderStore::onServer())
            QSKIP("the server keeps no phone index");
        open([this](TestDataRoot &r) {
            add(QStringLiteral("Zero"), QStringLiteral("+49 (0)30 4455"));
            add(QStringLiteral("Label"), QString(), QStringLiteral("Tel. 040 8899"));
            // This expression only strips blanks, slashes, hyphens, dots and brackets and turns
            // the plus into 00. "+49 (0)30 4455" becomes 00490304455 and "Tel. 040 8899" becomes
            // Tel0408899, so neither matches the digits of a caller.
            for (const char *column : {"phone", "mobil"})
                r.execSql(
                    QStringLiteral("CREATE INDEX contacts_%1_digits ON contacts(replace(replace("
                                   "replace(replace(replace(replace(replace(%1,' ',''),'/',''),'-',"
                                   "''),'.',''),'(',''),')',''),'+','00'));")
                        .arg(QLatin1String(column)));
        });
        if (QTest::currentTestFailed())
            return;
        // Both index names exist at this point, so the answer has to depend on the expression and
        // not on the name.
        QVERIFY(!data->hasPhoneIndex());
        QVERIFY2(data->ensurePhoneIndex(), qPrintable(data->lastError()));
        QVERIFY(data->hasPhoneIndex());
        QCOMPARE(data->getCallingName(QStringLiteral("0304455"), QStringLiteral("49")),
                 QStringLiteral("Kim Zero"));
        // Without a country code the national form alone must be enough, here against the mobile
        // column.
        QCOMPARE(data->getCallingName(QStringLiteral("0408899")), QStringLiteral("Kim Label"));
        QSqlQuery q(data->database());
        for (const char *column : {"phone", "mobil"}) {
            // SQLite uses an index on an expression only when the query contains the same
            // expression, so the plan shows whether the rebuilt index fits the lookup's condition.
            QVERIFY(q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM contacts WHERE %1 "
                                          "IN ('1','2')")
                               .arg(SqlDialect::phoneDigits(SqlDialect::Provider::SQLite,
                                                            QLatin1String(column)))));
            QString plan;
            // Column 3 of the plan is its readable detail, which names the index used; a plan can
            // have several rows, so they are joined.
            while (q.next())
                plan += q.value(3).toString();
            QVERIFY2(plan.contains(QStringLiteral("contacts_%1_digits").arg(QLatin1String(column))),
                     qPrintable(plan));
        }
        // Still two indexes, and asked again nothing changes.
        QCOMPARE(store
                     ->value(*root, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                   "type='index' AND name LIKE '%digits'"))
                     .toInt(),
                 2);
        QVERIFY(data->ensurePhoneIndex());
    }
};

// Supplies main(). The moc output is included below it because the Q_OBJECT class is defined in a
// source file, not in a header.
QTEST_MAIN(TestCallerLookup)
#include "tst_callerlookup.moc"
