#include "providerStore.h"
#include "testDataRoot.h"

#include "base/settings.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/pickEntry.h"
#include "store/sqlDialect.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {
const bool onFile = ProviderStore::provider() == SqlDialect::Provider::SQLite;

// The names as a German reader looks them up: umlauts and accents with their base letter, "ß" as
// "ss" (and after it where that is all that differs), the small letter before the capital only
// where nothing else differs. Three names are stored twice (same first name and street), so
// that the duplicates list has something to order.
const QStringList germanOrder{"ab",     "Ab",      "Brückner", "Çelik",  "Éclair", "Éclair",
                              "Größer", "Gugl",    "Müller",   "Ober",   "Ölmann", "Ölmann",
                              "Oz",     "Strauss", "Strauß",   "Zander", "Zander"};
const QStringList twice{"Éclair", "Ölmann", "Zander"};
} // namespace

// Contacts in German name order wherever they are put in order: the list and its column sort,
// the data set of reports, labels and serial documents, the pick lists; on the file the list's
// order comes from an index of that order.
class TestNameOrder : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestDataRoot> root;
    ProviderStore store;
    std::unique_ptr<Tdata> data;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;

    QStringList listed(const QString &column = QStringLiteral("lastname")) const
    {
        QStringList out;
        for (int row = 0; row < list->count(); ++row)
            out << list->model()->value(row, column).toString();
        return out;
    }

    static QStringList reversed(QStringList names)
    {
        std::reverse(names.begin(), names.end());
        return names;
    }

    QString indexPlan()
    {
        // The statement the list runs for its unfiltered start-up order.
        QSqlQuery q(data->database());
        const QString sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM (SELECT * FROM "
                                           "contacts) AS contacts ") +
                            list->orderSql();
        if (!q.exec(sql))
            return q.lastError().text();
        QStringList plan;
        while (q.next())
            plan << q.value(3).toString();
        return plan.join(QLatin1String(" / "));
    }

private Q_SLOTS:
    void initTestCase()
    {
        root = std::make_unique<TestDataRoot>();
        root->install();
        // Stored in no order at all, the first name the same for everybody.
        for (const QString &name : reversed(germanOrder)) {
            const bool doubled = twice.contains(name);
            root->addContact(name, QStringLiteral("Eva"), QStringLiteral("city,street"),
                             QStringLiteral("'%1',%2").arg(name, doubled ? QStringLiteral("'Weg 1'")
                                                                         : QStringLiteral("NULL")));
        }
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        QVERIFY(data->DBUpgrade(0));
        QVERIFY2(data->ensureNameOrderIndex(), qPrintable(data->lastError()));
        QCOMPARE(store.place(*root), QString());
        QCOMPARE(store.connect(*data, *root), QString());
        settings = std::make_unique<Settings>(root->prefIni());
        list = std::make_unique<ContactList>(data.get(), settings.get());
    }

    void cleanupTestCase()
    {
        list.reset();
        data.reset();
        root.reset();
    }

    void listAndColumnSort_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("filtered");
        QTest::newRow("start-up order") << "" << false;
        QTest::newRow("last name column") << "lastname" << false;
        QTest::newRow("city column") << "city" << false;
        // A filtered list is sorted without the index.
        QTest::newRow("filtered, last name") << "lastname" << true;
        QTest::newRow("filtered, city") << "city" << true;
    }
    void listAndColumnSort()
    {
        QFETCH(QString, column);
        QFETCH(bool, filtered);
        QVERIFY(!list->loadFirstList());
        if (filtered)
            list->applyFilter({QStringLiteral("SELECT * FROM contacts WHERE id > 0"),
                               QStringLiteral("WHERE id > 0"), QStringLiteral("gefiltert")});
        if (!column.isEmpty())
            list->sortBy(column);
        QCOMPARE(listed(column.isEmpty() ? QStringLiteral("lastname") : column), germanOrder);
        // Equal names keep the order they were stored in, on both products.
        QList<int> ids;
        for (int row = 0; row < list->count(); ++row)
            if (list->model()->value(row, QStringLiteral("lastname")).toString() ==
                QStringLiteral("Zander"))
                ids << list->model()->idAt(row);
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids[0] < ids[1]);
    }

    // What reports, labels, serial documents and serial mails read.
    void reportDataSet()
    {
        QVERIFY(!list->loadFirstList());
        QSqlQuery q(data->database());
        QVERIFY2(q.exec(list->selectionStatement()), qPrintable(q.lastError().text()));
        QStringList names;
        while (q.next())
            names << q.value(QStringLiteral("lastname")).toString();
        QCOMPARE(names, germanOrder);
    }

    void pickLists()
    {
        QList<PickEntry> entries;
        data->getContactDoubles(entries);
        QStringList names;
        for (const PickEntry &e : entries)
            names << e.text.section(QLatin1Char(','), 0, 0);
        QCOMPARE(names, (QStringList{"Éclair", "Éclair", "Ölmann", "Ölmann", "Zander", "Zander"}));
        entries.clear();
        data->getContactList(entries);
        names.clear();
        for (const PickEntry &e : entries)
            names << e.text.section(QLatin1Char(','), 0, 0);
        QCOMPARE(names, germanOrder);
    }

    void startUpOrderReadsTheIndex()
    {
        QVERIFY(data->hasNameOrderIndex());
        if (!onFile) {
            // The unfiltered list orders the table by its indexed generated columns.
            QVERIFY(!list->loadFirstList());
            const QString order = data->contactsQuery()->order();
            QVERIFY2(order.contains(QLatin1String("lastname_order")), qPrintable(order));
            QSqlQuery q(data->database());
            QVERIFY(q.exec(QStringLiteral("EXPLAIN SELECT id FROM contacts ") + order));
            QVERIFY(q.next());
            QCOMPARE(q.value(QStringLiteral("key")).toString(),
                     QStringLiteral("contacts_name_order"));
            // Invisible to everything that reads or copies all columns.
            QVERIFY(q.exec(QStringLiteral("SELECT * FROM contacts LIMIT 1")));
            QCOMPARE(q.record().indexOf(QStringLiteral("lastname_order")), -1);
            QVERIFY(q.exec(SqlDialect::columnsQuery(SqlDialect::Provider::MariaDB)
                               .replace(QLatin1Char('?'), QStringLiteral("'contacts'"))));
            QStringList columns;
            while (q.next())
                columns << q.value(0).toString();
            QCOMPARE(columns.filter(QStringLiteral("_order")), QStringList());
            return;
        }
        const QString plan = indexPlan();
        QVERIFY2(plan.contains(SqlDialect::nameOrderIndexName()), qPrintable(plan));
        QVERIFY2(!plan.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan));
    }

    // A server store made before the name order columns sorts without them and gets them.
    void serverStoreFromBeforeGetsItsNameOrder()
    {
        if (onFile)
            QSKIP("a server store's columns");
        QVERIFY(
            store.server()
                ->exec(QStringLiteral("ALTER TABLE contacts DROP INDEX contacts_name_order, "
                                      "DROP COLUMN lastname_order, DROP COLUMN firstname_order"))
                .lastError()
                .text()
                .isEmpty());
        QCOMPARE(store.connect(*data, *root), QString());
        QVERIFY(!data->hasNameOrderIndex());
        QVERIFY(!list->loadFirstList());
        QCOMPARE(listed(), germanOrder);
        QVERIFY2(data->ensureNameOrderIndex(), qPrintable(data->lastError()));
        QCOMPARE(store.connect(*data, *root), QString());
        QVERIFY(data->hasNameOrderIndex());
        QVERIFY(!list->loadFirstList());
        QVERIFY(data->contactsQuery()->order().contains(QLatin1String("lastname_order")));
        QCOMPARE(listed(), germanOrder);
    }

    // A file indexed under another version of the collator (or not at all) is indexed again.
    void indexOfAnotherCollatorVersionIsRebuilt_data()
    {
        QTest::addColumn<QString>("stale");
        QTest::newRow("older version") << "contacts_name_german_1_0_0_0";
        QTest::newRow("missing") << "";
    }
    void indexOfAnotherCollatorVersionIsRebuilt()
    {
        if (!onFile)
            QSKIP("a file's index");
        QFETCH(QString, stale);
        QSqlQuery q(data->database());
        QVERIFY(q.exec(QStringLiteral("DROP INDEX ") + SqlDialect::nameOrderIndexName()));
        if (!stale.isEmpty())
            QVERIFY(q.exec(QStringLiteral("CREATE INDEX %1 ON contacts (lastname COLLATE german)")
                               .arg(stale)));
        QVERIFY(!data->hasNameOrderIndex());
        QVERIFY2(data->ensureNameOrderIndex(), qPrintable(data->lastError()));
        QVERIFY(data->hasNameOrderIndex());
        QVERIFY(q.exec(SqlDialect::nameOrderIndexes()));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        QCOMPARE(names, QStringList{SqlDialect::nameOrderIndexName()});
        QVERIFY(!list->loadFirstList());
        QCOMPARE(listed(), germanOrder);
        QVERIFY(indexPlan().contains(SqlDialect::nameOrderIndexName()));
    }

    // Rows written on a connection the program did not open itself still go into the index.
    void foreignConnectionWritesThroughTheIndex()
    {
        if (!onFile)
            QSKIP("a file's index");
        root->addContact(QStringLiteral("Äbel"), QStringLiteral("Eva"));
        QCOMPARE(queryValue(root->database(),
                            QStringLiteral("SELECT lastname FROM contacts ORDER BY lastname "
                                           "COLLATE german LIMIT 1 OFFSET 2"))
                     .toString(),
                 QStringLiteral("Äbel"));
        QCOMPARE(queryValue(root->database(), QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        QSqlQuery q(data->database());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM contacts WHERE lastname='Äbel'")));
    }
};

QTEST_GUILESS_MAIN(TestNameOrder)
#include "tst_nameorder.moc"
