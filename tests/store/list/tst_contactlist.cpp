#include "testDataRoot.h"

#include "base/settings.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// The contact list without a window: what every later window takes to see "the current
// selection".
class TestContactList : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;
    std::unique_ptr<QAbstractItemModelTester> tester;

    QStringList shown() const
    {
        QStringList out;
        for (int row = 0; row < list->count(); ++row)
            out << list->model()->value(row, QStringLiteral("firstname")).toString();
        return out;
    }

private Q_SLOTS:
    void init()
    {
        store = std::make_unique<TestStore>();
        store->root.loadFixture(QStringLiteral("filter_contacts.sql"));
        settings = std::make_unique<Settings>(store->root.prefIni());
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        tester = std::make_unique<QAbstractItemModelTester>(
            list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    void cleanup()
    {
        tester.reset();
        list.reset();
        settings.reset();
        store.reset();
    }

    // A filter and a search change what is listed; activeFilter and the hint follow the filter,
    // and the signals say so.
    void filtersAndSignals()
    {
        QSignalSpy loaded(list.get(), &ContactList::loaded);
        QSignalSpy filter(list.get(), &ContactList::filterChanged);
        QCOMPARE(list->showAll(), 10);
        QCOMPARE(loaded.takeLast().at(0).toInt(), 10);
        QCOMPARE(filter.takeLast(), (QVariantList{false, QStringLiteral("Alle Datensätze")}));
        QCOMPARE(list->applyFilter(ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0)), 3);
        // German name order: "adler" and "Adler" side by side, the small letter first.
        QCOMPARE(shown(), (QStringList{QStringLiteral("anna"), QStringLiteral("Hans"),
                                       QStringLiteral("Bernd")}));
        QCOMPARE(list->activeFilter(),
                 ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0).activeFilter);
        QCOMPARE(filter.takeLast(), (QVariantList{true, QStringLiteral("Alphabetisch A - B")}));
        // A search replaces the statement only.
        QCOMPARE(list->load(ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                           QStringLiteral("Main"), 5)),
                 0);
        QCOMPARE(list->activeFilter(),
                 ContactFilter::letterRange(SqlDialect::Provider::SQLite, 0).activeFilter);
        QCOMPARE(loaded.takeLast().at(0).toInt(), 0);
    }

    // Sorting by the birthday ignores the year when "datesort" is on.
    void sortByBirthday()
    {
        list->showAll();
        settings->setBoolean(Keys::DateSort, true);
        list->sortBy(QStringLiteral("birthday"));
        QCOMPARE(list->activeOrder(),
                 QStringLiteral("ORDER BY strftime('%m',birthday), strftime('%d',birthday)"));
        // Hedwig's birthday is today, so her place depends on the date the test runs.
        QStringList born;
        for (int row = 0; row < list->count(); ++row)
            if (list->model()->value(row, QStringLiteral("birthday")).toDate().isValid() &&
                list->model()->value(row, QStringLiteral("firstname")) != QStringLiteral("Hedwig"))
                born << list->model()->value(row, QStringLiteral("firstname")).toString();
        QCOMPARE(born.mid(0, 3), (QStringList{QStringLiteral("Bernd"), QStringLiteral("Hans"),
                                              QStringLiteral("anna")}));
        // A column that is not one of the list's own never reaches the statement.
        list->sortBy(QStringLiteral("birthday; DROP TABLE contacts"));
        QCOMPARE(list->activeOrder(),
                 QStringLiteral("ORDER BY strftime('%m',birthday), strftime('%d',birthday)"));
    }

    // A statement that fails closes the list and the count says so; without a connection the
    // error names the missing database.
    void failuresCloseTheList()
    {
        list->showAll();
        QSignalSpy loaded(list.get(), &ContactList::loaded);
        QVERIFY_THROWS_EXCEPTION(DbError, list->load(QStringLiteral("SELECT * FROM nirgends")));
        QCOMPARE(loaded.takeLast().at(0).toInt(), 0);
        QVERIFY(!list->isOpen());
        store->data->DisconnectFromServer();
        try {
            list->showAll();
            QFAIL("no error without a database");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("keine Verbindung zur Datenbank")),
                     qPrintable(e.text()));
        }
        QCOMPARE(loaded.takeLast().at(0).toInt(), 0);
    }

    // After the connection changed the list shows everyone by last name, and no filter of the
    // old list survives.
    void reconnectForgetsTheFilter()
    {
        list->applyFilter(ContactFilter::notGrouped());
        QVERIFY(list->filterActive());
        QSignalSpy filter(list.get(), &ContactList::filterChanged);
        QSignalSpy reconnected(list.get(), &ContactList::reconnected);
        QVERIFY(list->reconnect());
        QCOMPARE(list->activeQuery(), QStringLiteral("SELECT * FROM contacts"));
        QCOMPARE(list->activeOrder(), QStringLiteral("ORDER BY lastname"));
        QCOMPARE(list->activeFilter(), QString());
        QVERIFY(!list->filterActive());
        QCOMPARE(filter.takeLast(), (QVariantList{false, QStringLiteral("Alle Datensätze")}));
        QCOMPARE(reconnected.size(), 1);
        QCOMPARE(list->count(), 10);
    }

    // The current contact follows rows inserted and removed before it; leaving a contact that
    // cannot be stored keeps it current.
    void currentContact()
    {
        list->showAll();
        list->setCurrentRow(2);
        const int id = list->currentRecord();
        QVERIFY(id > 0);
        const int row = list->model()->insertNewRow(0);
        QCOMPARE(row, 0);
        QCOMPARE(list->currentRow(), 3);
        list->model()->setValue(0, QStringLiteral("lastname"), QStringLiteral("Neu"));
        store->root.execSql(QStringLiteral("CREATE TRIGGER nein BEFORE INSERT ON contacts BEGIN "
                                           "SELECT RAISE(ABORT,'gesperrt'); END;"));
        list->setCurrentRow(0);
        QVERIFY_THROWS_EXCEPTION(DbError, list->setCurrentRow(3));
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(list->model()->hasPending());
        store->root.execSql(QStringLiteral("DROP TRIGGER nein;"));
        list->setCurrentRow(3);
        QVERIFY(!list->model()->hasPending());
        QCOMPARE(list->currentRecord(), id);
        list->model()->deleteRow(0);
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(list->currentRecord(), id);
    }
};

QTEST_MAIN(TestContactList)
#include "tst_contactlist.moc"
