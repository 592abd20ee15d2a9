/*
 * Runs the filter and search statements on a small set of contacts and compares who is found, then
 * checks the two pick lists. The first suite loads its data once and shares it between its tests,
 * so a test that adds a contact must remove it again; it runs on the SQL product that
 * ProviderStore names. Results are reduced to first names and mostly compared sorted, since the
 * order is not what these tests are about. The second suite starts each test with a new data root
 * and inserts its own rows before it opens the connection. main() runs both suites and joins their
 * results.
 */
#include "providerStore.h"
#include "testDataRoot.h"

#include "store/contactFilter.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

#include <ctime>

using namespace ContactFilter;

namespace {
// The product this run of the suite is on (see ProviderStore).
const SqlDialect::Provider P = ProviderStore::provider();
} // namespace

// The statements of every filter and of the search bar, run on a small database through the
// contact list, and the contact pick lists.
class TestFilters : public QObject
{
    Q_OBJECT
private:
    // Built in initTestCase() and kept for the whole suite. The connection in data works on files
    // below root, so data has to be released before root.
    std::unique_ptr<TestDataRoot> root;
    ProviderStore store;
    std::unique_ptr<Tdata> data;
    // The contact expected by birthdayToday() on whatever day the suite runs.
    QString todayLabel = QStringLiteral("Hedwig");
    // Read once in initTestCase() and used to work out which other contacts have their birthday on
    // the day of the run.
    QDate today;

    // Contacts are named by their first name (or organisation) in the results.
    static QString label(ContactsModel *model, int row)
    {
        // A NULL first name turns into an empty string, so a firm without a person is named by its
        // organisation.
        const QString first = model->value(row, QStringLiteral("firstname")).toString();
        return first.isEmpty() ? model->value(row, QStringLiteral("organisation")).toString()
                               : first;
    }

    QStringList listed(const QString &statement)
    {
        // Takes the path of the contact list itself: selectContacts() fills the model and returns
        // the number of rows. With 0 rows the result is an empty list; a statement that fails
        // throws DbError.
        const int n =
            data->selectContacts(statement, QStringLiteral("ORDER BY lastname,firstname"));
        ContactsModel *model = data->contactsQuery();
        QStringList out;
        for (int row = 0; row < n; ++row)
            out << label(model, row);
        return out;
    }

    // The contacts that "SELECT ... FROM contacts " + fragment finds, as another Part uses it.
    QStringList selectedByFragment(const QString &fragment)
    {
        // DISTINCT is needed because the group fragment joins the link table, where a contact with
        // two matching links would come out twice. QVERIFY cannot be used in a function that
        // returns a value, so a failed statement ends the run.
        QSqlQuery q(data->database());
        if (!q.exec(QStringLiteral("SELECT DISTINCT contacts.id, contacts.firstname, "
                                   "contacts.organisation FROM contacts ") +
                    fragment))
            qFatal("fragment failed: %s", qPrintable(fragment));
        QStringList out;
        // Names the rows by the same rule as label(), so both ways of selecting can be compared
        // with one expected list.
        while (q.next())
            out << (q.value(1).toString().isEmpty() ? q.value(2).toString()
                                                    : q.value(1).toString());
        return out;
    }

    // Works on its own copy. The sort is case-sensitive and puts "anna" after "Zoe", which does no
    // harm as long as both sides of a comparison pass through here.
    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    // Counts with a separate statement, not through the list, so that rows deleted by a search
    // text would be noticed.
    int contactCount()
    {
        return store.value(*root, QStringLiteral("SELECT count(*) FROM contacts")).toInt();
    }

    // All ten contacts of the fixture. Its size is also the expected count after each filter and
    // search, so a contact added to the fixture has to be added here too.
    QStringList everyone() const
    {
        return {QStringLiteral("Hans"),
                QStringLiteral("anna"),
                QStringLiteral("Bernd"),
                QStringLiteral("Udo"),
                QStringLiteral("Max"),
                QStringLiteral("Otto"),
                QStringLiteral("Zoe"),
                QStringLiteral("Olga"),
                QStringLiteral("Nur Firma GmbH"),
                todayLabel};
    }

private Q_SLOTS:
    void initTestCase()
    {
        root = std::make_unique<TestDataRoot>();
        today = QDate::currentDate();
        // The fixture has to be in the file before the connection is opened and the schema
        // upgraded. Only then does store take the data over.
        root->loadFixture(QStringLiteral("filter_contacts.sql"));
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        QVERIFY(data->DBUpgrade(0));
        // Both calls report a failure as text, so an empty string means success and anything else
        // appears in the test log. After connect(), data works on the store of this run.
        QCOMPARE(store.place(*root), QString());
        QCOMPARE(store.connect(*data, *root), QString());
    }

    // A statement on the store the suite runs on.
    void run(const QString &sql)
    {
        // Stands among the slots but is not run as a test: QtTest calls only slots without
        // parameters.
        QSqlQuery q(data->database());
        QVERIFY2(q.exec(sql), qPrintable(sql));
    }

    void cleanupTestCase()
    {
        // The connection goes first, while the files it uses still exist.
        data.reset();
        root.reset();
    }

    void filters_data()
    {
        // Each filter comes in two forms, a complete statement and a fragment to append to another
        // one. One expected list serves both.
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QStringList>("expected");
        auto row = [](const char *name, const Filter &f, const QStringList &expected) {
            QTest::newRow(name) << f.statement << f.activeFilter << expected;
        };
        const QString H = QStringLiteral("Hans"), a = QStringLiteral("anna"),
                      B = QStringLiteral("Bernd"), U = QStringLiteral("Udo"),
                      M = QStringLiteral("Max"), O = QStringLiteral("Otto"),
                      Z = QStringLiteral("Zoe"), Ol = QStringLiteral("Olga"),
                      F = QStringLiteral("Nur Firma GmbH");
        row("all", allContacts(), everyone());
        // LIKE ignores case for A to Z only: the umlaut and the nameless firm are in no range.
        row("A - B", letterRange(P, 0), {H, a, B});
        // The index counts pairs of letters from 0: index n covers letters 2n and 2n+1. So 1 is C
        // and D, 6 is M and N (letters 12 and 13), and 12 is Y and Z.
        row("C - D empty", letterRange(P, 1), {});
        row("M - N", letterRange(P, 6), {M});
        row("O - P", letterRange(P, 7), {O, Ol});
        row("Y - Z", letterRange(P, 12), {Z});
        row("postcode 8", postcodeRange(P, QStringLiteral("8")), {H, a, U});
        // The quote is doubled inside the literal, so the pattern becomes '8''1%' and finds the
        // one postcode that really contains a quote.
        row("postcode with quote", postcodeRange(P, QStringLiteral("8'1")), {U});
        // The underscore stays a LIKE wildcard for one character: any postcode with 0 in second
        // place matches.
        row("postcode wildcard kept", postcodeRange(P, QStringLiteral("_0")), {H, a});
        // With its quotes doubled the whole text is a single pattern, and no postcode starts with
        // it. If the quote ended the literal, the OR would list everyone.
        row("postcode injection", postcodeRange(P, QStringLiteral("8' OR '1'='1")), {});
        row("postcode statement end",
            postcodeRange(P, QStringLiteral("'; DELETE FROM contacts; --")), {});
        row("postcode comment", postcodeRange(P, QStringLiteral("8'/*")), {});
        // A contact in both groups is listed once.
        row("groups any", groupFilter(groupCondition({1, 2}, false)), {H, a, B});
        // anna's two links to group 2 do not make her a member of group 1.
        row("groups all", groupFilter(groupCondition({1, 2}, true)), {H});
        // Groups 1 and 3 have no common member, so asking for all of them gives nothing, although
        // each has members of its own.
        row("groups all none", groupFilter(groupCondition({1, 3}, true)), {});
        row("group single", groupFilter(groupCondition({3}, true)), {M});
        // The rest of the ten: Hans, anna, Bernd and Max are in groups 1 to 3, which leaves these
        // six.
        row("not grouped", notGrouped(), {U, O, Z, Ol, F, todayLabel});
        // Two ids, given in descending order, pick exactly two contacts.
        row("temporary", temporaryFilter(temporaryCondition({5, 1})), {H, M});
    }

    void filters()
    {
        QFETCH(QString, statement);
        QFETCH(QString, fragment);
        QFETCH(QStringList, expected);
        const QStringList shown = listed(statement);
        QCOMPARE(sorted(shown), sorted(expected));
        // activeFilter restricts another statement to the same contacts.
        QCOMPARE(sorted(selectedByFragment(fragment)), sorted(expected));
        // Checked after every row, so a filter text that managed to delete something fails in its
        // own row.
        QCOMPARE(contactCount(), everyone().size());
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("field");
        QTest::addColumn<QStringList>("expected");
        const QString H = QStringLiteral("Hans"), a = QStringLiteral("anna"),
                      B = QStringLiteral("Bernd"), U = QStringLiteral("Udo"),
                      M = QStringLiteral("Max"), O = QStringLiteral("Otto"),
                      Ol = QStringLiteral("Olga");
        // Column numbers as searchStatement() takes them: 0 searches the last name, 6 the
        // postcode.
        const int name = 0, postcode = 6;
        // The work city holds Main; a title alone does not count.
        QTest::newRow("@ all columns") << QStringLiteral("@Main") << name << QStringList{M};
        // Lower case finds "Main" too, and the postcode column given here does not narrow a search
        // that starts with "#".
        QTest::newRow("# all columns") << QStringLiteral("#main") << postcode << QStringList{M};
        QTest::newRow("# birthday column")
            << QStringLiteral("#1996-02") << name << QStringList{H, B};
        // "$" ties the text to the start of the column. Without it the text may stand anywhere,
        // which adds Otto in the next row.
        QTest::newRow("$ starts with") << QStringLiteral("$Mü") << name << QStringList{M};
        QTest::newRow("contains") << QStringLiteral("Mü") << name << QStringList{M, O};
        QTest::newRow("$ no umlaut folding") << QStringLiteral("$A") << name << QStringList{H, a};
        // Bernd's postcode starts with 0 and has an 8 further on, so he is found here but not by
        // the filter for postcode 8.
        QTest::newRow("contains postcode")
            << QStringLiteral("8") << postcode << QStringList{H, a, B, U};
        QTest::newRow("$ postcode") << QStringLiteral("$0") << postcode << QStringList{B};
        // A column number outside the list falls back to the last name, so "$Ad" finds the two
        // Adlers.
        QTest::newRow("field out of range") << QStringLiteral("$Ad") << 99 << QStringList{H, a};
        // The underscore stands for any one character here as well: a last name with "d" in second
        // place matches.
        QTest::newRow("wildcard kept") << QStringLiteral("$_d") << name << QStringList{H, a};
        // In the last name only Olga has a quote. The next row searches all columns and so also
        // finds Udo, whose postcode contains one.
        QTest::newRow("quote") << QStringLiteral("'") << name << QStringList{Ol};
        QTest::newRow("@ quote") << QStringLiteral("@'") << name << QStringList{U, Ol};
        // Olga's last name really contains this text. She has to be found, which shows that the
        // quote and the dashes are searched for as plain characters.
        QTest::newRow("quote semicolon comment")
            << QStringLiteral("O'Brien; --") << name << QStringList{Ol};
        QTest::newRow("statement end")
            << QStringLiteral("'; DELETE FROM contacts; --") << name << QStringList{};
        // Would list all ten contacts if the quote closed the literal; as plain text it matches
        // nobody.
        QTest::newRow("always true") << QStringLiteral("x' OR '1'='1") << name << QStringList{};
        QTest::newRow("$ always true") << QStringLiteral("$' OR 1=1 --") << name << QStringList{};
        QTest::newRow("block comment") << QStringLiteral("@/* c */") << name << QStringList{Ol};
        QTest::newRow("open block comment") << QStringLiteral("@'/*") << name << QStringList{};
        // In C++ this is the text @\b. MySQL and MariaDB by default read a backslash in a literal
        // as an escape, SQLite does not, yet the same contact must be found on each product.
        QTest::newRow("backslash") << QStringLiteral("@\\b") << name << QStringList{Ol};
        // A backslash followed by a quote: where the backslash escapes, doubling the quote alone
        // would not keep the literal closed.
        QTest::newRow("backslash quote") << QStringLiteral("\\'") << name << QStringList{};
        // The NUL character is taken out and the parts close up, so "Ad", NUL, "ler" searches for
        // "Adler".
        QTest::newRow("NUL dropped") << QStringLiteral("Ad") + QChar(u'\0') + QStringLiteral("ler")
                                     << name << QStringList{H, a};
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(int, field);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(listed(searchStatement(P, text, field))), sorted(expected));
        QCOMPARE(contactCount(), everyone().size());
        // A second table is counted too, so damage outside the contacts would also show.
        QCOMPARE(store.value(*root, QStringLiteral("SELECT count(*) FROM groups")).toInt(), 3);
    }

    void searchEdgeTexts()
    {
        // An empty text gives no statement at all, not one that lists everyone.
        QVERIFY(searchStatement(P, QString(), 0).isEmpty());
        // "#" alone has nothing to search for yet; one character after it is enough. A text with
        // "@" does not start the search while typing, even with two letters.
        QVERIFY(!startsLiveSearch(QStringLiteral("#")));
        QVERIFY(startsLiveSearch(QStringLiteral("#a")));
        QVERIFY(!startsLiveSearch(QStringLiteral("@ab")));
        QVERIFY(!startsLiveSearch(QString()));
    }

    // The texts other statements are built from, as other parts of the program expect them.
    void statementTexts()
    {
        // Names SQLite outright instead of P, because the expected texts are those of one product.
        // Nothing is sent to a database here.
        const Filter ab = letterRange(SqlDialect::Provider::SQLite, 0);
        QCOMPARE(ab.statement, QStringLiteral("SELECT * FROM contacts WHERE lastname LIKE 'A%' OR "
                                              " lastname LIKE 'B%'"));
        // The fragment is the statement without its "SELECT * FROM contacts " part. The double
        // space after OR belongs to the text.
        QCOMPARE(ab.activeFilter,
                 QStringLiteral("WHERE lastname LIKE 'A%' OR  lastname LIKE 'B%'"));
        QCOMPARE(ab.hint, QStringLiteral("Alphabetisch A - B"));
        QCOMPARE(letterRange(SqlDialect::Provider::SQLite, 12).hint,
                 QStringLiteral("Alphabetisch Y - Z"));
        // The quote is doubled in the SQL.
        QCOMPARE(postcodeRange(SqlDialect::Provider::SQLite, QStringLiteral("8'1")).activeFilter,
                 QStringLiteral("WHERE postcode LIKE '8''1%'"));
        QCOMPARE(postcodeRange(SqlDialect::Provider::SQLite, QStringLiteral("8")).hint,
                 QStringLiteral("Postleitzahlbereich 8%"));
        QCOMPARE(groupCondition({}, false), QString());
        // Spacing counts in these comparisons: one group gives a leading space only, several give
        // a trailing one as well.
        QCOMPARE(groupCondition({7}, false), QStringLiteral(" contact2group.group_id=7"));
        QCOMPARE(groupCondition({7, 9}, false),
                 QStringLiteral(" contact2group.group_id=7 OR contact2group.group_id=9 "));
        // The leading space of the condition is the second space after "where".
        QCOMPARE(groupFilter(groupCondition({7}, false)).activeFilter,
                 QStringLiteral(" LEFT JOIN contact2group on contacts.id=contact2group.contact_id "
                                "where  contact2group.group_id=7"));
        // Ids keep the order they are given in. They form one IN list, not a chain of ORs, which
        // is what lets the test with fifty thousand ids pass.
        QCOMPARE(temporaryCondition({4, 2}), QStringLiteral(" id IN (4,2)"));
        QCOMPARE(temporaryCondition({}), QString());
        QCOMPARE(temporaryFilter(QStringLiteral(" id=4 ")).activeFilter,
                 QStringLiteral(" WHERE  id=4 "));
        // Without a restriction the fragment is empty, so appending it leaves the other statement
        // as it was.
        QCOMPARE(allContacts().activeFilter, QString());
        QCOMPARE(allContacts().hint, QStringLiteral("Alle Datensätze"));
    }

    void birthdayToday()
    {
        // The namespace has to be written out: inside the class the plain name finds this test
        // method, not the filter function.
        const Filter f = ContactFilter::birthdayToday(P);
        if (P == SqlDialect::Provider::SQLite)
            QCOMPARE(f.activeFilter, QStringLiteral("WHERE strftime('%d%m','now','localtime') = "
                                                    "strftime('%d%m',birthday)"));
        // The result depends on the day of the run. Normally it is one contact, but on 1 March,
        // for example, anna is expected as well.
        QStringList expected{todayLabel};
        const QList<QPair<QString, QDate>> born{{QStringLiteral("Hans"), QDate(1996, 2, 29)},
                                                {QStringLiteral("anna"), QDate(1997, 3, 1)},
                                                {QStringLiteral("Bernd"), QDate(1996, 2, 28)}};
        for (const auto &b : born)
            if (b.second.month() == today.month() && b.second.day() == today.day())
                expected << b.first;
        QCOMPARE(sorted(listed(f.statement)), sorted(expected));
    }

    void birthdayOnFixedDays_data()
    {
        QTest::addColumn<QString>("day");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("29 February") << "2024-02-29" << QStringList{QStringLiteral("Hans")};
        // Hans, born on 29 February, does not move to 1 March in a year without that day.
        QTest::newRow("1 March, no leap year")
            << "2023-03-01" << QStringList{QStringLiteral("anna")};
        QTest::newRow("28 February") << "2024-02-28" << QStringList{QStringLiteral("Bernd")};
    }

    // The database's clock cannot be set, so the day is put in place of 'now'.
    void birthdayOnFixedDays()
    {
        QFETCH(QString, day);
        QFETCH(QStringList, expected);
        QString statement = ContactFilter::birthdayToday(P).statement;
        // For SQLite 'now' and 'localtime' are replaced together; a remaining 'localtime' would
        // shift the fixed midnight and could change the day. The other products carry the local
        // offset as a number of minutes, which may be negative.
        const QRegularExpression now(
            P == SqlDialect::Provider::SQLite
                ? QStringLiteral("'now','localtime'")
                : QStringLiteral("UTC_TIMESTAMP\\(\\) \\+ INTERVAL -?\\d+ MINUTE"));
        // Without a match the replacement would do nothing and the test would quietly use the real
        // clock.
        QVERIFY(statement.contains(now));
        statement.replace(now, QLatin1Char('\'') + day + QLatin1Char('\''));
        QStringList shown = listed(statement);
        // This contact's birthday follows the real date and could fall on one of the fixed days,
        // so it is left out of the comparison.
        shown.removeAll(todayLabel);
        QCOMPARE(shown, expected);
    }

    // "Today" is the user's date. Far east of Greenwich it changes ten hours before UTC's, far
    // west twelve hours after: at any moment one of the two differs from the UTC date.
    void birthdayTodayIsTheLocalDate_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // POSIX zone texts count the other way round: minus 14 means fourteen hours ahead of UTC.
        QTest::newRow("UTC+14") << QByteArray("EAST-14");
        QTest::newRow("UTC-12") << QByteArray("WEST+12");
    }
    void birthdayTodayIsTheLocalDate()
    {
        QFETCH(QByteArray, zone);
        // The zone belongs to the whole process, so it has to be put back for the tests that
        // follow.
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        // localtime_r() is not required to look at TZ itself, so the new zone is made known first.
        tzset();
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        // tm counts years from 1900 and months from 0.
        const QDate localToday(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        // The year is moved back by thirty, as the filter compares day and month only.
        run(QStringLiteral("INSERT INTO contacts (lastname,firstname,birthday,created,modified) "
                           "VALUES ('Zeitzone','Lokal','%1','2020-01-01','2020-01-01')")
                .arg(localToday.addYears(-30).toString(Qt::ISODate)));
        const QStringList shown = listed(ContactFilter::birthdayToday(P).statement);
        const int counted = data->countBirthdayToday();
        // The contact is removed and the zone restored before anything is checked. A failing
        // QVERIFY leaves the method at once, and the extra contact would then spoil the counts of
        // the shared data.
        run(QStringLiteral("DELETE FROM contacts WHERE lastname='Zeitzone'"));
        qputenv("TZ", oldZone);
        tzset();
        QVERIFY2(shown.contains(QStringLiteral("Lokal")), qPrintable(shown.join(u',')));
        // At least one, since contacts of the fixture may have their birthday on the same day.
        QVERIFY(counted >= 1);
    }

    // Far more ticked contacts than SQLite allows terms in one expression.
    void temporaryFilterOfFiftyThousandIds()
    {
        // Runs down from 50000 to 1, so it covers the ten existing contacts along with many ids
        // that belong to nobody and simply match nothing.
        QList<int> ids;
        for (int id = 50000; id >= 1; --id)
            ids << id;
        const Filter f = temporaryFilter(temporaryCondition(ids));
        QCOMPARE(sorted(listed(f.statement)), sorted(everyone()));
        QCOMPARE(sorted(selectedByFragment(f.activeFilter)), sorted(everyone()));
        QCOMPARE(f.hint, QStringLiteral("Temporär"));
    }

    void badStatementThrows()
    {
        // The error passes through listed() to the caller, and the list is left closed instead of
        // showing the previous result.
        QVERIFY_THROWS_EXCEPTION(DbError, listed(QStringLiteral("SELECT * FROM nosuchtable")));
        QVERIFY(!data->contactsQuery()->isOpen());
    }
};

// The pick lists of all contacts and of probable duplicates.
class TestPickLists : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDataRoot> root;
    std::unique_ptr<Tdata> data;

    // Takes the SQL values for last name, first name, street, organisation and change date, in
    // that order and already quoted, so NULL can be passed too. The new row has the highest id,
    // which is how its id is found.
    int add(const QString &values)
    {
        root->execSql(QStringLiteral("INSERT INTO contacts (lastname,firstname,street,"
                                     "organisation,modified,created) VALUES (%1,"
                                     "'2020-01-01 00:00:00');")
                          .arg(values));
        return queryValue(root->database(), QStringLiteral("SELECT max(id) FROM contacts")).toInt();
    }
    // Called after the rows have been added, since add() writes to the file without using this
    // connection.
    void open()
    {
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
    }
    static QStringList texts(const QList<PickEntry> &list)
    {
        QStringList out;
        for (const PickEntry &e : list)
            out << e.text;
        return out;
    }
    static QList<int> ids(const QList<PickEntry> &list)
    {
        QList<int> out;
        for (const PickEntry &e : list)
            out << e.id;
        return out;
    }

private Q_SLOTS:
    // Each test gets a new root, so ids and duplicates from one test cannot reach another.
    void init() { root = std::make_unique<TestDataRoot>(); }
    void cleanup()
    {
        data.reset();
        root.reset();
    }

    void emptyDatabaseGivesEmptyLists()
    {
        open();
        QList<PickEntry> list;
        // Both calls get the same list, so neither may add an entry for an empty table.
        data->getContactList(list);
        data->getContactDoubles(list);
        QVERIFY(list.isEmpty());
    }

    void contactListTextsAndOrder()
    {
        // The five rows cover the forms of the text: a full name, a firm without a last name,
        // nothing at all, a last name alone, and a change date that is not a date.
        const int zeta = add(QStringLiteral("'Zeta','Anna','x',NULL,'2024-03-05 14:07:09'"));
        const int firm = add(QStringLiteral("NULL,'Egal','x','Firma GmbH','2024-03-05 00:00:00'"));
        const int bare = add(QStringLiteral("'',NULL,NULL,NULL,'2023-12-31 23:59:59'"));
        const int alpha = add(QStringLiteral("'Alpha',NULL,'x','Org','2024-01-02 08:00:01'"));
        const int odd = add(QStringLiteral("'Beta','Bob','x',NULL,'gestern'"));
        open();
        // An entry is already in the list, which shows that the call appends and does not clear.
        QList<PickEntry> list{{QStringLiteral("vorher"), 99}};
        data->getContactList(list);
        // NULL before '' before names; the entry already there stays first.
        QCOMPARE(texts(list),
                 (QStringList{QStringLiteral("vorher"), QStringLiteral("Firma GmbH | 05.03.2024"),
                              QStringLiteral(" | 31.12.2023 23:59:59"),
                              QStringLiteral("Alpha,  | 02.01.2024 08:00:01"),
                              QStringLiteral("Beta, Bob | gestern"),
                              QStringLiteral("Zeta, Anna | 05.03.2024 14:07:09")}));
        // Compared in the same order as the texts, so each text is known to carry the id of its
        // own contact.
        QCOMPARE(ids(list), (QList<int>{99, firm, bare, alpha, odd, zeta}));
        // The shared work query must be finished after use, so no half-read result stays open on
        // the connection.
        QVERIFY(!data->workQuery().isActive());
    }

    void duplicates()
    {
        // Last name, first name and street decide what a duplicate is. These two agree in all
        // three and differ only in the change date.
        const int older =
            add(QStringLiteral("'Schmidt','Peter','Hauptstr. 1',NULL,'2024-03-01 10:00:00'"));
        const int newer =
            add(QStringLiteral("'Schmidt','Peter','Hauptstr. 1',NULL,'2024-05-01 00:00:00'"));
        // Three near misses that must stay out: another street, a small first letter and a
        // trailing space. The comparison is exact.
        add(QStringLiteral("'Schmidt','Peter','Nebenstr. 2',NULL,'2024-03-01 10:00:00'"));
        add(QStringLiteral("'schmidt','Peter','Hauptstr. 1',NULL,'2024-03-01 10:00:00'"));
        add(QStringLiteral("'Schmidt ','Peter','Hauptstr. 1',NULL,'2024-03-01 10:00:00'"));
        // Empty strings do equal each other, so these two count as duplicates, although only one
        // of them has an organisation.
        const int empty1 = add(QStringLiteral("'','','',NULL,'2024-01-01 08:00:00'"));
        const int empty2 = add(QStringLiteral("'','','','Firma','2024-01-02 08:00:00'"));
        // NULL never equals NULL in the join, although the grouping counts these together.
        add(QStringLiteral("NULL,'Paul',NULL,NULL,'2024-01-01 08:00:00'"));
        add(QStringLiteral("NULL,'Paul',NULL,NULL,'2024-01-01 08:00:00'"));
        // One NULL is enough: the names are equal, but the streets are NULL and the pair is not
        // listed.
        add(QStringLiteral("'Kurz','Karl',NULL,NULL,'2024-01-01 08:00:00'"));
        add(QStringLiteral("'Kurz','Karl',NULL,NULL,'2024-01-01 08:00:00'"));
        open();
        QList<PickEntry> list;
        data->getContactDoubles(list);
        // Empty names come before "Schmidt", and within a pair the later change comes first. The
        // organisation is not shown here, so both empty contacts read the same apart from the
        // date.
        QCOMPARE(texts(list),
                 (QStringList{QStringLiteral(",  | 02.01.2024 08:00:00"),
                              QStringLiteral(",  | 01.01.2024 08:00:00"),
                              QStringLiteral("Schmidt, Peter | 01.05.2024"),
                              QStringLiteral("Schmidt, Peter | 01.03.2024 10:00:00")}));
        QCOMPARE(ids(list), (QList<int>{empty2, empty1, newer, older}));
        QVERIFY(!data->workQuery().isActive());
    }

    void errorsReachTheCaller()
    {
        open();
        // Without a connection both calls must throw rather than return an empty list, which would
        // look like a database without contacts.
        data->DisconnectFromServer();
        QList<PickEntry> list;
        QVERIFY_THROWS_EXCEPTION(DbError, data->getContactList(list));
        QVERIFY_THROWS_EXCEPTION(DbError, data->getContactDoubles(list));
        QVERIFY(list.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // No widgets are used here, so the application object without a GUI is enough.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // The block destroys the first suite's object before the second one is built.
        TestFilters t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestPickLists t;
        // The results are joined by OR: the second suite runs even if the first failed, and the
        // exit code is 0 only when both passed.
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_filters.moc"
