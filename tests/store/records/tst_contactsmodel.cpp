/*
 * Checks the contacts model against a real store on whichever product the run is for: inserting,
 * editing, deleting, lazy and progressive reading, and edits that collide with those of others. A
 * test usually adds contacts to the root's file first and then calls open(), which places that
 * file in the store, connects the data object and loads the list. From there it edits through the
 * model, uses change() to act as another program, and reads the result with db() on a separate
 * connection, so it sees what is stored and not what the model remembers. The clock is fixed for
 * each test, so times can be compared exactly.
 */
#include "providerStore.h"
#include "testDataRoot.h"

#include "base/clock.h"
#include "store/contactFolder.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Anchored at both ends, so a key of 33 digits or one with a capital letter does not match.
const QRegularExpression KeyPattern(QStringLiteral("^[0-9a-f]{32}$"));
// The time at which each test starts. It is stored as "2026-03-05 09:15:00", the text that the
// expected values below repeat.
const QDateTime T0(QDate(2026, 3, 5), QTime(9, 15, 0));
// The product this run of the suite is on (see ProviderStore).
const SqlDialect::Provider P = ProviderStore::provider();

// A trigger named "refuse" that makes every `event` ("INSERT", "DELETE") on `table` fail.
QString refusingTrigger(const QString &event, const QString &table)
{
    // MariaDB has no RAISE. A trigger there fails by signalling an SQLSTATE, and as the body is a
    // single statement it needs no BEGIN and END.
    if (P == SqlDialect::Provider::MariaDB)
        return QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 FOR EACH ROW SIGNAL SQLSTATE "
                              "'45000' SET MESSAGE_TEXT='refused'")
            .arg(event, table);
    // ABORT undoes the refused statement but keeps a surrounding transaction open, so taking back
    // earlier steps remains the task of the code being tested.
    return QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT,"
                          "'refused'); END;")
        .arg(event, table);
}
} // namespace

// Qt Test calls init() and cleanup() around every test function and, for data-driven ones, around
// every data row. The members are therefore rebuilt each time and carry nothing from one case to
// the next.
class TestContactsModel : public QObject
{
    Q_OBJECT
private:
    // Holds the directory and the database file that the other members work on, so it is created
    // before them and released last.
    std::unique_ptr<TestDataRoot> root;
    // The store the cases run on once open() has placed the root's file there.
    std::unique_ptr<ProviderStore> store;
    // Stays empty until open() is called, so model() may not be used before that.
    std::unique_ptr<Tdata> data;
    // Checks every signal of the model against the rules of Qt's item models.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // The time the program sees. A test moves the clock by assigning to it.
    QDateTime now;

    // Asks data on every call instead of keeping a pointer, because a test may replace data
    // halfway through.
    ContactsModel *model() { return data->contactsQuery(); }
    // A value of the store, read on a connection of its own.
    QVariant db(const QString &sql) { return store->value(*root, sql); }
    // One statement on the store from outside the program's connection, as another program or
    // desktop makes it: on the file, or on the server database. False, with a warning, when it
    // fails.
    [[nodiscard]] bool change(const QString &sql)
    {
        // Without a server the store is the root's file, and execSql reports errors by throwing.
        // Turning that into false lets callers treat both products alike.
        if (!store->server()) {
            try {
                root->execSql(sql);
            } catch (const std::exception &e) {
                qWarning("%s", e.what());
                return false;
            }
            return true;
        }
        // The statement runs on the connection of the server helper, not on the one the model
        // uses, so the model learns nothing of the change.
        QSqlQuery q(QSqlDatabase::database(store->server()->connection));
        if (q.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    // count contacts in one transaction; %1 in values is the contact's number, four digits.
    void addContacts(int count, const QString &columns, const QString &values)
    {
        // One transaction around all the inserts spares the file a commit per row, which matters
        // with thousands of contacts.
        QString sql = QStringLiteral("BEGIN;\n");
        // Numbers start at 0 and are padded, so their text order is their numeric order: with
        // 'N%1', i = 7 gives 'N0007', which sorts before 'N0010'. replace() fills in every %1 in
        // values, so several columns can carry the number.
        for (int i = 0; i < count; ++i)
            sql += QStringLiteral("INSERT INTO contacts (%1,created,modified) VALUES (%2,"
                                  "'2024-01-01 00:00:00','2024-01-01 00:00:00');\n")
                       .arg(columns, QString(values).replace(
                                         QLatin1String("%1"),
                                         QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))));
        root->execSql(sql + QStringLiteral("COMMIT;\n"));
    }
    // The text of the error that storing the pending row raises; empty when it was stored.
    QString submitError()
    {
        // An error without text comes back as "?", because an empty result already means that the
        // row was stored.
        try {
            model()->submitPending();
        } catch (const DbError &e) {
            return e.text().isEmpty() ? QStringLiteral("?") : e.text();
        }
        return QString();
    }
    // The file is connected and upgraded first, and only then placed in the store under test and
    // connected there. place and connect return an error text, which is empty on success.
    void open()
    {
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        QVERIFY(data->DBUpgrade(0));
        QCOMPARE(store->place(*root), QString());
        QCOMPARE(store->connect(*data, *root), QString());
        // Attached before the first statement, so the signals of the initial load are checked too.
        tester = std::make_unique<QAbstractItemModelTester>(
            model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Tests that address contacts by row number rely on this order.
        model()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                              QStringLiteral("ORDER BY lastname,firstname"));
    }

private Q_SLOTS:
    void init()
    {
        now = T0;
        // The lambda reads the member at each call, so a later assignment to now takes effect at
        // the next store.
        Clock::setNowFunction([this] { return now; });
        root = std::make_unique<TestDataRoot>();
        store = std::make_unique<ProviderStore>();
    }
    void cleanup()
    {
        // Taken down from the user to the used: the tester watches the model, the model belongs to
        // data, and data works on the store and the root's files.
        tester.reset();
        data.reset();
        store.reset();
        root.reset();
        // Takes the lambda away again, since it refers to this object.
        Clock::setNowFunction({});
    }

    // A new contact has to get its key, both times and an entry in the protocol without the caller
    // setting any of them.
    void newContactsGetKeysAndTimes()
    {
        open();
        const int row = model()->insertNewRow(0);
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        QVERIFY(model()->setValue(row, QStringLiteral("lastname"), QStringLiteral("Muster")));
        model()->submitPending();
        const int id = model()->idAt(row);
        QVERIFY(id > 0);
        const QString key =
            db(QStringLiteral("SELECT server_key FROM contacts WHERE id=%1").arg(id)).toString();
        QVERIFY2(KeyPattern.match(key).hasMatch(), qPrintable(key));
        QCOMPARE(db(QStringLiteral("SELECT created FROM contacts")).toString(),
                 QStringLiteral("2026-03-05 09:15:00"));
        QCOMPARE(db(QStringLiteral("SELECT modified FROM contacts")).toString(),
                 QStringLiteral("2026-03-05 09:15:00"));
        // Joining operation and key checks in one comparison that the entry is an insert and that
        // it belongs to this contact.
        QCOMPARE(
            db(QStringLiteral("SELECT operation || ':' || server_key FROM protocol")).toString(),
            QStringLiteral("i:") + key);

        // Two more contacts within the same second still get keys of their own.
        QSet<QString> keys{key};
        // The clock stands still here, so a key made from the time alone would come out the same
        // each time. The set drops equal keys, and three entries therefore mean three different
        // ones.
        for (int i = 0; i < 2; ++i) {
            const int r = model()->insertNewRow(model()->rowCount());
            model()->setValue(r, QStringLiteral("lastname"), QStringLiteral("Same%1").arg(i));
            model()->submitPending();
            keys << db(QStringLiteral("SELECT server_key FROM contacts WHERE id=%1")
                           .arg(model()->idAt(r)))
                        .toString();
        }
        QCOMPARE(keys.size(), 3);
        for (const QString &k : keys)
            QVERIFY(KeyPattern.match(k).hasMatch());
    }

    // Storing an edit has to move the modification time and leave the creation time and the key
    // alone.
    void editingTouchesModifiedOnly()
    {
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        open();
        const QString key = db(QStringLiteral("SELECT server_key FROM contacts")).toString();
        // Someone else changed the key meanwhile: the update statement must not write it back.
        QVERIFY(change(QStringLiteral("UPDATE contacts SET server_key='%1'")
                           .arg(QString(32, QLatin1Char('e')))));
        // Clears whatever the setup left behind, so the one 'u' entry counted below comes from the
        // model's own update.
        QVERIFY(change(QStringLiteral("DELETE FROM protocol")));
        // One hour on, so 09:15 becomes 10:15 and the new modification time can be told from the
        // start of the test.
        now = T0.addSecs(3600);
        const int row = model()->rowOfId(id);
        QVERIFY(model()->setValue(row, QStringLiteral("city"), QStringLiteral("Köln")));
        QCOMPARE(model()->state(), ContactsModel::Editing);
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT city FROM contacts")).toString(),
                 QStringLiteral("Köln"));
        QCOMPARE(db(QStringLiteral("SELECT created FROM contacts")).toString(),
                 QStringLiteral("2024-01-01 10:00:00"));
        QCOMPARE(db(QStringLiteral("SELECT modified FROM contacts")).toString(),
                 QStringLiteral("2026-03-05 10:15:00"));
        QCOMPARE(db(QStringLiteral("SELECT server_key FROM contacts")).toString(),
                 QString(32, QLatin1Char('e')));
        // Had the original key been the same text, the comparison above would hold even if the
        // model had written it back.
        QVERIFY(key != QString(32, QLatin1Char('e')));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol WHERE operation='u'")).toInt(),
                 1);
        QCOMPARE(model()->value(row, QStringLiteral("city")).toString(), QStringLiteral("Köln"));
    }

    // Each step sets one column; after the last one the row must be as stored: no edit pending,
    // nothing written.
    void unchangedValueIsNoEdit_data()
    {
        QTest::addColumn<QStringList>(
            "steps"); // column=value, "column=" for empty, "column" for NULL
        QTest::newRow("same text") << QStringList{"lastname=Muster"};
        // An empty input field and a NULL column mean the same to the user, so neither turning
        // into the other counts as a change.
        QTest::newRow("empty on NULL") << QStringList{"city="};
        QTest::newRow("NULL on NULL") << QStringList{"city"};
        QTest::newRow("typed and taken back")
            << QStringList{"lastname=Mustermann", "lastname=Muster"};
        QTest::newRow("typed into NULL and deleted") << QStringList{"city=B", "city="};
        // The two columns go back in different ways, city to NULL and title to empty text, and
        // both have to count as unchanged.
        QTest::newRow("two columns taken back")
            << QStringList{"city=Bonn", "title=Dr.", "city", "title="};
        // The value arrives as text, as typed, and must be recognised as equal to the stored
        // postcode.
        QTest::newRow("same number") << QStringList{"postcode=80331"};
        QTest::newRow("same date") << QStringList{"birthday=1990-01-05"};
    }
    void unchangedValueIsNoEdit()
    {
        QFETCH(QStringList, steps);
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"),
                         QStringLiteral("postcode,birthday"), QStringLiteral("80331,'1990-01-05'"));
        open();
        const QVariant before = db(QStringLiteral("SELECT modified FROM contacts"));
        for (const QString &step : steps) {
            // "city=B" gives the text "B", "city=" an empty text, and "city" alone leaves the
            // variant invalid, which stands for NULL.
            const QString column = step.section(QLatin1Char('='), 0, 0);
            QVariant value;
            if (step.contains(QLatin1Char('=')))
                value = step.section(QLatin1Char('='), 1);
            // The birthday is handed over as a date, not as text, so the comparison with the
            // stored value has to work across types.
            if (column == QLatin1String("birthday"))
                value = QDate::fromString(value.toString(), Qt::ISODate);
            QVERIFY(model()->setValue(0, column, value));
        }
        // The state must be back to Browse before anything is submitted, so submitPending() has
        // nothing to store and neither the protocol nor the modification time moves.
        QCOMPARE(model()->state(), ContactsModel::Browse);
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), 0);
        QCOMPARE(db(QStringLiteral("SELECT modified FROM contacts")), before);
        QCOMPARE(db(QStringLiteral("SELECT postcode FROM contacts")).toString(),
                 QStringLiteral("80331"));
        QVERIFY(db(QStringLiteral("SELECT city FROM contacts")).isNull());
        // SQLite keeps a value's storage class: the number stays the text it was stored as.
        if (P == SqlDialect::Provider::SQLite)
            QCOMPARE(db(QStringLiteral("SELECT typeof(postcode) FROM contacts")).toString(),
                     QStringLiteral("text"));
    }

    // Two windows on one store: each writes only the columns it changed, so neither loses the
    // other's change.
    void updateWritesOnlyChangedColumns()
    {
        // The birthday is deliberately not in ISO form. An update that wrote every column could
        // convert or lose it, so finding the same text afterwards shows that it was not touched.
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"),
                                        QStringLiteral("city,birthday"),
                                        QStringLiteral("'Bonn','05.01.1990'"));
        open();
        const int row = model()->rowOfId(id);
        // Reading a value makes the model fetch the row while the city is still "Bonn". Only then
        // can the outside change below make its copy outdated.
        QCOMPARE(model()->value(row, QStringLiteral("lastname")).toString(),
                 QStringLiteral("Muster"));
        QVERIFY(change(QStringLiteral("UPDATE contacts SET phone='0228 1', city='Köln'")));
        QVERIFY(model()->setValue(row, QStringLiteral("firstname"), QStringLiteral("Erik")));
        model()->submitPending();
        QCOMPARE(db(QStringLiteral(
                        "SELECT firstname||','||phone||','||city||','||birthday FROM contacts"))
                     .toString(),
                 QStringLiteral("Erik,0228 1,Köln,05.01.1990"));
        QCOMPARE(db(QStringLiteral("SELECT modified FROM contacts")).toString(),
                 QStringLiteral("2026-03-05 09:15:00"));
        // The list shows the row as it is now, the other window's change included.
        QCOMPARE(model()->value(row, QStringLiteral("city")).toString(), QStringLiteral("Köln"));
    }

    // Storing or deleting a contact that somebody else has removed must raise an error and must
    // not look like success.
    void vanishedContactIsAnError()
    {
        const int a = root->addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        const int b = root->addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        open();
        const int row = model()->rowOfId(a);
        QCOMPARE(model()->value(row, QStringLiteral("lastname")).toString(),
                 QStringLiteral("Adler"));
        // Removes both contacts behind the model's back: one for the failed edit, the other for
        // the failed delete further down.
        QVERIFY(change(QStringLiteral("DELETE FROM contacts")));
        QVERIFY(model()->setValue(row, QStringLiteral("city"), QStringLiteral("Bonn")));
        const QString error = submitError();
        QVERIFY2(error.contains(QStringLiteral("gelöscht")), qPrintable(error));
        // The typed value stays pending after the error, so the user's input is not lost along
        // with the contact.
        QCOMPARE(model()->state(), ContactsModel::Editing);
        QCOMPARE(model()->value(row, QStringLiteral("city")).toString(), QStringLiteral("Bonn"));
        QVERIFY_THROWS_EXCEPTION(DbError, model()->deleteRow(model()->rowOfId(b)));
        // The failed delete leaves the row in the list: Becker is still in row 1, after Adler in
        // row 0.
        QCOMPARE(model()->rowOfId(b), 1);
        // Still zero, so the failed store did not bring the contact back as a new one.
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 0);
    }

    // A statement that cannot even be prepared says why, keeps what was typed, and works once
    // the cause is gone.
    void failedPrepareReportsTheReason()
    {
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        open();
        // The update names the column city, which no longer exists, so the statement already fails
        // when it is prepared.
        QVERIFY(change(QStringLiteral("ALTER TABLE contacts RENAME COLUMN city TO town")));
        const int row = model()->rowOfId(id);
        QVERIFY(model()->setValue(row, QStringLiteral("city"), QStringLiteral("Bonn")));
        QString error = submitError();
        QVERIFY2(error.contains(QStringLiteral("city")), qPrintable(error));
        QCOMPARE(model()->state(), ContactsModel::Editing);
        QVERIFY(change(QStringLiteral("ALTER TABLE contacts RENAME COLUMN town TO city")));
        // The edit is still pending from the first attempt and is stored without being set again.
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT city FROM contacts")).toString(),
                 QStringLiteral("Bonn"));

        // The same for an insert. Only lastname is set, yet the error names mail, so the insert
        // statement lists that column even when it was left empty.
        QVERIFY(change(QStringLiteral("ALTER TABLE contacts RENAME COLUMN mail TO email")));
        const int newRow = model()->insertNewRow(0);
        model()->setValue(newRow, QStringLiteral("lastname"), QStringLiteral("Neu"));
        error = submitError();
        QVERIFY2(error.contains(QStringLiteral("mail")), qPrintable(error));
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        QVERIFY(change(QStringLiteral("ALTER TABLE contacts RENAME COLUMN email TO mail")));
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts WHERE lastname='Neu'")).toInt(),
                 1);
    }

    // Deleting a contact and its group links is one change: all of it or nothing.
    void deleteContactIsAtomic_data()
    {
        // A statement run from outside just before the delete, to make it fail; empty for the case
        // that succeeds.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("both run") << QString() << true;
        QTest::newRow("links refused")
            << refusingTrigger(QStringLiteral("DELETE"), QStringLiteral("contact2group")) << false;
        // Here the contact vanishes first while its group link stays. The delete has to report
        // failure and leave that link in place.
        QTest::newRow("contact gone") << "DELETE FROM contacts" << false;
    }
    void deleteContactIsAtomic()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, deleted);
        const int id = root->addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        root->execSql(QStringLiteral("INSERT INTO contact2group VALUES (%1,1);").arg(id));
        open();
        if (!obstacle.isEmpty())
            QVERIFY(change(obstacle));
        // Counted after the obstacle has run: 1 when the links are refused, but 0 when the
        // obstacle itself removed the contact. A failed delete must leave this number as it is.
        const int contactsBefore = db(QStringLiteral("SELECT count(*) FROM contacts")).toInt();
        QCOMPARE(data->deleteContact(id), deleted);
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(),
                 deleted ? 0 : contactsBefore);
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contact2group")).toInt(), deleted ? 0 : 1);
        // Deleting from outside is recorded as well, so "contact gone" expects one entry although
        // deleteContact() failed. "links refused" expects none, because the entry must vanish with
        // the rollback.
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM protocol WHERE operation='d'")).toInt(),
                 deleted || obstacle.startsWith(QLatin1String("DELETE")) ? 1 : 0);
        // No transaction is left open and no lock held.
        QVERIFY(data->database().transaction());
        QVERIFY(data->database().rollback());
        QVERIFY(
            change(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'G')")));
    }

    // A damaged page of the file blanks only the rows on it; the others are read, and the user
    // is told once.
    void damagedPageIsReportedOnce()
    {
        if (ProviderStore::onServer())
            QSKIP("a damaged page is a fault of the local file; the server keeps its own pages");
        root->install();
        // The memo is 600 characters long (300 zero bytes as hex), which spreads the contacts over
        // many pages. On a page of 4096 bytes about six of them fit, so one damaged page affects
        // few rows.
        addContacts(400, QStringLiteral("lastname,city,memo"),
                    QStringLiteral("'N%1','C%1',hex(zeroblob(300))"));
        open();
        // The connection has to be gone before the file is altered, otherwise pages held in its
        // cache could hide the damage.
        data.reset();
        // Overwrite the table page that holds contact C0200 (the name index lies elsewhere).
        QFile file(root->database());
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("C0200");
        QVERIFY(at > 0);
        // An SQLite file keeps its page size in bytes 16 and 17 of the header, high byte first:
        // 0x10 0x00 is 4096.
        const int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
        // The integer division rounds down to the start of the page. With 4096-byte pages,
        // position 10000 becomes 2 * 4096 = 8192.
        file.seek(at / pageSize * pageSize);
        file.write(QByteArray(pageSize, '\xff'));
        file.close();

        // Connected by hand and not through open(), which would load the list before the spy below
        // is listening.
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        QSignalSpy spy(model(), &ContactsModel::readFailed);
        // The damaged rows still count: all 400 contacts are listed, and those that cannot be read
        // appear blank.
        QCOMPARE(model()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                       QStringLiteral("ORDER BY lastname")),
                 400);
        const int city = ContactsModel::columnOf(QStringLiteral("city"));
        int blank = 0;
        for (int r = 0; r < 400; ++r)
            if (model()->data(model()->index(r, city)).toString().isEmpty())
                ++blank;
        QCOMPARE(model()->data(model()->index(0, city)).toString(), QStringLiteral("C0000"));
        QCOMPARE(model()->data(model()->index(399, city)).toString(), QStringLiteral("C0399"));
        QVERIFY(model()->data(model()->index(200, city)).toString().isEmpty());
        // The upper bound shows that the loss stays with the rows near the damage and does not
        // take in a whole block of the list.
        QVERIFY2(blank > 0 && blank < 40, qPrintable(QString::number(blank)));
        // Several rows are blank and every row was asked for, yet the signal came a single time.
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.first().first().toString().contains(QStringLiteral("nicht gelesen")));
        QFile log(root->root() + QStringLiteral("data/log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("contactsQuery"));
    }

    // Both contacts are in the same group, so a delete that removed links by group and not by
    // contact would show up in the last count.
    void deleteRemovesGroupLinks()
    {
        const int a = root->addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        const int b = root->addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        root->execSql(
            QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Kunden');"
                           "\nINSERT INTO contact2group VALUES (%1,1);\nINSERT INTO contact2group "
                           "VALUES (%2,1);")
                .arg(a)
                .arg(b));
        open();
        model()->deleteRow(model()->rowOfId(a));
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts WHERE id=%1").arg(a)).toInt(), 0);
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contact2group WHERE contact_id=%1").arg(a))
                     .toInt(),
                 0);
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contact2group")).toInt(), 1);
        QCOMPARE(db(QStringLiteral("SELECT operation FROM protocol")).toString(),
                 QStringLiteral("d"));
    }

    // A refused insert must leave the new row and its text in the list, ready to be stored once
    // the obstacle is gone.
    void failedStoreKeepsRowPending()
    {
        open();
        QVERIFY(change(refusingTrigger(QStringLiteral("INSERT"), QStringLiteral("contacts"))));
        const int row = model()->insertNewRow(0);
        model()->setValue(row, QStringLiteral("lastname"), QStringLiteral("Keep"));
        QVERIFY_THROWS_EXCEPTION(DbError, model()->submitPending());
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        QCOMPARE(model()->value(row, QStringLiteral("lastname")).toString(),
                 QStringLiteral("Keep"));
        QVERIFY(change(QStringLiteral("DROP TRIGGER refuse")));
        // No value is set again: the pending row from the failed attempt is what gets stored.
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT lastname FROM contacts")).toString(),
                 QStringLiteral("Keep"));
    }

    // The model exchanges birthdays as dates while the store holds ISO text. 29 February 1988 must
    // survive the way there, and clearing the field must leave NULL and not an empty text.
    void birthdayStaysIsoTextOrEmpty()
    {
        const int id = root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"),
                                        QStringLiteral("birthday"), QStringLiteral("'1990-01-05'"));
        open();
        const int row = model()->rowOfId(id);
        QCOMPARE(model()->value(row, QStringLiteral("birthday")).toDate(), QDate(1990, 1, 5));
        model()->setValue(row, QStringLiteral("birthday"), QDate(1988, 2, 29));
        model()->submitPending();
        QCOMPARE(db(QStringLiteral("SELECT birthday FROM contacts")).toString(),
                 QStringLiteral("1988-02-29"));
        model()->setValue(row, QStringLiteral("birthday"), QVariant());
        model()->submitPending();
        QVERIFY(db(QStringLiteral("SELECT birthday FROM contacts")).isNull());
    }

    // The last row is asked for before row 7, so rows have to be available in any order and not
    // just from the top down. Names are numbered in sort order, which makes row 7 hold N0007.
    void largeListFetchesLazily()
    {
        addContacts(2000, QStringLiteral("lastname,firstname"), QStringLiteral("'N%1','F'"));
        open();
        QCOMPARE(model()->rowCount(), 2000);
        QCOMPARE(
            model()
                ->data(model()->index(1999, ContactsModel::columnOf(QStringLiteral("lastname"))))
                .toString(),
            QStringLiteral("N1999"));
        QCOMPARE(model()
                     ->data(model()->index(7, ContactsModel::columnOf(QStringLiteral("lastname"))))
                     .toString(),
                 QStringLiteral("N0007"));
    }

    // A progressive list shows its first block at once and reads the rest from the event loop;
    // whatever else uses the connection has it read to the end first, so a write never meets the
    // open statement (a DROP would fail with "table is locked", an edit that moves a row in the
    // name order would list it twice).
    void progressiveListReadsTheRestInSlices()
    {
        if (ProviderStore::onServer())
            QSKIP("the progressive loader steps a statement of the local file; a server's list "
                  "comes whole");
        addContacts(3000, QStringLiteral("lastname,firstname"), QStringLiteral("'N%1','F'"));
        open();
        // The ids in order from a complete load, kept as the reference for the progressive one.
        QVector<int> all;
        for (int r = 0; r < model()->rowCount(); ++r)
            all << model()->idAt(r);
        QCOMPARE(all.size(), 3000);
        // The block size is set on the class and not on this one model, so it is set again at the
        // end of the test.
        ContactsModel::setFirstBlock(100);
        model()->setProgressive(true);
        // Returns the number of rows known so far: 100 while the rest is still being read, 3000
        // when everything was read at once.
        const auto load = [this] {
            return model()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                         QStringLiteral("ORDER BY lastname,firstname"));
        };

        QSignalSpy finished(model(), &ContactsModel::loadFinished);
        QCOMPARE(load(), 100);
        QVERIFY(model()->isLoading());
        // Waiting runs the event loop, and the remaining slices are read from there.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.takeFirst().at(0).toInt(), 3000);
        QVERIFY(!model()->isLoading());
        QVector<int> read;
        for (int r = 0; r < model()->rowCount(); ++r)
            read << model()->idAt(r);
        // Reading in slices has to yield the same ids in the same order, with none missing or
        // doubled where two slices meet.
        QCOMPARE(read, all);

        // An edit that moves the first row to the end of the name order, stored while loading.
        QCOMPARE(load(), 100);
        QVERIFY(model()->setValue(0, QStringLiteral("lastname"), QStringLiteral("Zzz")));
        model()->submitPending();
        QVERIFY(!model()->isLoading());
        // Nothing has run the event loop since the load began, so the signal came from
        // submitPending(), which finished the reading before it wrote.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.takeFirst().at(0).toInt(), 3000);
        QCOMPARE(model()->rowCount(), 3000);
        read.clear();
        for (int r = 0; r < model()->rowCount(); ++r)
            read << model()->idAt(r);
        // The set drops repeated ids. A row read once at the top and again at its new place would
        // leave fewer than 3000.
        QCOMPARE(QSet<int>(read.begin(), read.end()).size(), 3000);

        // Statements of others: the list is read first.
        QCOMPARE(load(), 100);
        QSqlQuery q(data->database());
        // Asking for the database was enough to finish the load, before the query has executed
        // anything.
        QVERIFY(!model()->isLoading());
        QCOMPARE(model()->rowCount(), 3000);
        QVERIFY2(q.exec(QStringLiteral("CREATE TABLE scratch (x)")),
                 qPrintable(q.lastError().text()));
        QCOMPARE(load(), 100);
        QVERIFY2(QSqlQuery(data->database()).exec(QStringLiteral("DROP TABLE scratch")),
                 "a DROP beside the list's statement");
        // Finding a contact needs the whole list: the one renamed "Zzz" above is now the last.
        QCOMPARE(load(), 100);
        // This contact was row 0 before it was renamed. Row 2999 lies far beyond the first 100, so
        // the search cannot stop at what has been read so far.
        QCOMPARE(model()->rowOfId(all.first()), 2999);

        // Inside a transaction the caller's next statement may be anything: all ids at once.
        QVERIFY(data->database().transaction());
        QCOMPARE(load(), 3000);
        QVERIFY(!model()->isLoading());
        QVERIFY(data->database().rollback());
        ContactsModel::setFirstBlock(4096);
    }

    // Two desktops on one store: a field both changed is never written over unasked, the user
    // chooses, and fields only one of them changed are both kept.
    void twoDesktopsEditingTheSameContact()
    {
        addContacts(1, QStringLiteral("lastname,firstname,city"),
                    QStringLiteral("'Alt','F','Ort'"));
        open();
        QString error;
        // A second data object on the same store, with a model of its own, plays the other
        // desktop.
        const std::unique_ptr<Tdata> other = store->open(*root, &error);
        QVERIFY2(other, qPrintable(error));
        ContactsModel *b = other->contactsQuery();
        b->setStatement(QStringLiteral("SELECT * FROM contacts"), QStringLiteral("ORDER BY id"));
        // Both show the contact before either changes it.
        QCOMPARE(b->value(0, QStringLiteral("lastname")).toString(), QStringLiteral("Alt"));
        QCOMPARE(model()->value(0, QStringLiteral("lastname")).toString(), QStringLiteral("Alt"));
        const auto stored = [this](const char *column) {
            return db(QStringLiteral("SELECT %1 FROM contacts").arg(QLatin1String(column)))
                .toString();
        };
        const QString lastname = QStringLiteral("lastname");

        QVERIFY(model()->setValue(0, lastname, QStringLiteral("A")));
        model()->submitPending();
        // The second desktop began from "Alt": told, nothing written, its edit still there.
        QVERIFY(b->setValue(0, lastname, QStringLiteral("B")));
        // The text of the error is checked as well: it has to name the field as the user knows it,
        // "Nachname", and not by its column name.
        try {
            b->submitPending();
            QFAIL("a change made elsewhere was written over");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("an anderer Stelle geändert (Nachname)")),
                     qPrintable(e.text()));
        }
        QCOMPARE(stored("lastname"), QStringLiteral("A"));
        QVERIFY(b->hasPending());
        QCOMPARE(b->value(0, lastname).toString(), QStringLiteral("B"));

        // "Reload": the edit goes and the row shows what is stored.
        QStringList asked;
        // The handler is given the fields in conflict, and its answer decides what submitPending()
        // does. Without a handler the conflict is raised as an error, as above.
        b->setConflictHandler([&asked](const QStringList &fields) {
            asked = fields;
            return ContactsModel::Conflict::Reload;
        });
        b->submitPending();
        QCOMPARE(asked, QStringList{QStringLiteral("Nachname")});
        QVERIFY(!b->hasPending());
        QCOMPARE(b->value(0, lastname).toString(), QStringLiteral("A"));
        QCOMPARE(stored("lastname"), QStringLiteral("A"));

        // An edit of another field goes through beside theirs.
        QVERIFY(b->setValue(0, QStringLiteral("city"), QStringLiteral("Stadt")));
        b->submitPending();
        QCOMPARE(stored("lastname"), QStringLiteral("A"));
        QCOMPARE(stored("city"), QStringLiteral("Stadt"));

        // "Overwrite": the first desktop began from "A" while the store has "B" now.
        QVERIFY(b->setValue(0, lastname, QStringLiteral("B")));
        b->submitPending();
        model()->setConflictHandler(
            [](const QStringList &) { return ContactsModel::Conflict::Overwrite; });
        // This model still holds "A" from its own store while "B" is in the database. The handler
        // answers Overwrite, so "C" is written without an error.
        QVERIFY(model()->setValue(0, lastname, QStringLiteral("C")));
        model()->submitPending();
        QVERIFY(!model()->hasPending());
        QCOMPARE(stored("lastname"), QStringLiteral("C"));
        // Overwriting applies to the field that was edited. The other desktop's city stays stored,
        // and this model shows it after its own store.
        QCOMPARE(stored("city"), QStringLiteral("Stadt"));
        QCOMPARE(model()->value(0, QStringLiteral("city")).toString(), QStringLiteral("Stadt"));
        // A NULL field both filled in counts as changed on both sides too.
        QVERIFY(model()->setValue(0, QStringLiteral("title"), QStringLiteral("Dr.")));
        model()->submitPending();
        // Without a handler, a conflict is an error again. The second model began from NULL while
        // "Dr." is stored by now, so its "Prof." must be refused.
        b->setConflictHandler({});
        QVERIFY(b->setValue(0, QStringLiteral("title"), QStringLiteral("Prof.")));
        QVERIFY_THROWS_EXCEPTION(DbError, b->submitPending());
        QCOMPARE(stored("title"), QStringLiteral("Dr."));
    }

    // Expected rewrites of an ORDER BY. In SQLite a unary plus leaves the value as it is but turns
    // the term into an expression, so an index on the column is not used for sorting.
    void orderTermsKeepTheirMeaning_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("expected");
        QTest::newRow("names") << "ORDER BY lastname,firstname"
                               << "ORDER BY +lastname,+firstname";
        QTest::newRow("birthday by day")
            << "ORDER BY strftime('%m',birthday), strftime('%d',birthday)"
            << "ORDER BY +strftime('%m',birthday),+strftime('%d',birthday)";
        // The commas inside the quotes and the parentheses must not split the term. Only the last
        // one separates two terms, and DESC has to stay with id.
        QTest::newRow("comma in a literal") << "order by replace(city,',',''), id DESC"
                                            << "ORDER BY +replace(city,',',''),+id DESC";
        QTest::newRow("no order") << ""
                                  << "";
    }
    void orderTermsKeepTheirMeaning()
    {
        QFETCH(QString, order);
        QFETCH(QString, expected);
        QCOMPARE(ContactsModel::unindexedOrder(order), expected);
    }

    // Four of the five contacts match the filter. Names are compared by character code, which puts
    // "adler" after "Zander", since small letters come after capitals.
    void filteredListKeepsItsOrder()
    {
        for (const char *name : {"Zander", "Adler", "Meier", "adler"})
            root->addContact(QString::fromLatin1(name), QString(), QStringLiteral("postcode"),
                             QStringLiteral("'80331'"));
        root->addContact(QStringLiteral("Becker"), QString(), QStringLiteral("postcode"),
                         QStringLiteral("'10115'"));
        open();
        QCOMPARE(
            model()->setStatement(QStringLiteral("SELECT * FROM contacts WHERE postcode LIKE '8%'"),
                                  QStringLiteral("ORDER BY lastname,firstname")),
            4);
        QStringList names;
        for (int r = 0; r < model()->rowCount(); ++r)
            names << model()->value(r, QStringLiteral("lastname")).toString();
        QCOMPARE(names, QStringList({"Adler", "Meier", "Zander", "adler"}));
    }

    // Names are free text but become part of a path, so characters that could lead out of the base
    // folder have to be replaced.
    void contactFolderStaysInside_data()
    {
        QTest::addColumn<QString>("lastname");
        QTest::addColumn<QString>("firstname");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "Muster"
                               << "Erika"
                               << "MusterErika";
        QTest::newRow("dotdot") << ".."
                                << ""
                                << "__";
        // Each part is harmless by itself, and together they make "..". The check therefore has to
        // look at the joined name.
        QTest::newRow("dots split") << "."
                                    << "."
                                    << "__";
        // Replacing the separators is enough here: the dots that remain are part of a longer name
        // and no longer mean the parent folder.
        QTest::newRow("separators") << "../../etc"
                                    << "/passwd"
                                    << ".._.._etc_passwd";
        QTest::newRow("backslash") << "a\\b"
                                   << ""
                                   << "a_b";
        QTest::newRow("control") << QStringLiteral("a\nb\x01") << ""
                                 << "a_b_";
        // An empty name would make the path the base folder itself, shared by all contacts without
        // a name, so an underscore stands in.
        QTest::newRow("no name") << ""
                                 << ""
                                 << "_";
        QTest::newRow("umlaut") << "Müller"
                                << "Jürgen"
                                << "MüllerJürgen";
    }
    void contactFolderStaysInside()
    {
        QFETCH(QString, lastname);
        QFETCH(QString, firstname);
        QFETCH(QString, folder);
        QCOMPARE(ContactFolder::folderName(lastname, firstname), folder);
        const QString base = root->root() + QStringLiteral("contactfiles/");
        // cleanPath resolves any "..", so a path that climbs out no longer starts with the base.
        // The slash added below also rules out the base itself and neighbours whose names merely
        // begin the same way.
        const QString path = QDir::cleanPath(ContactFolder::path(base, lastname, firstname));
        QVERIFY2(path.startsWith(QDir::cleanPath(base) + QLatin1Char('/')), qPrintable(path));
    }

    // A folder that does not exist counts as empty, and so does one that holds nothing but a
    // subfolder. With no files there is no link text, and one file takes the singular "Datei".
    void filesLinkCounts()
    {
        const QString folder = root->root() + QStringLiteral("contactfiles/MusterErika");
        QCOMPARE(ContactFolder::fileCount(folder), 0);
        QCOMPARE(ContactFolder::filesLink(0), QString());
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QCOMPARE(ContactFolder::fileCount(folder), 0);
        QFile f(folder + QStringLiteral("/a.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(ContactFolder::fileCount(folder), 1);
        QCOMPARE(ContactFolder::filesLink(1),
                 QStringLiteral("<a href=\"#\"> 1 Datei vorhanden</a>"));
        QCOMPARE(ContactFolder::filesLink(2),
                 QStringLiteral("<a href=\"#\"> 2 Dateien vorhanden</a>"));
    }
};

// Supplies main() with an application object, which the progressive list needs for its event loop.
QTEST_MAIN(TestContactsModel)
#include "tst_contactsmodel.moc"
