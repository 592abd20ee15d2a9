/*
 * Runs contact edits, deletions, merges, group links, command-line verbs and phone sync against
 * one freshly built store, often with a second connection open beside the first. init() creates
 * the schema in a database file, hands that data root to ProviderStore and connects data to the
 * result, so a test starts without contacts. Tests change records through a connection's
 * ContactsModel and check the outcome with plain SQL, using column() and value() while data is
 * connected and store->value() once it is not. desktop() gives a second connection with its own
 * contact list, read at the time of the call; conflicts arise because that list does not follow
 * later changes.
 */
#include "providerStore.h"
#include "testDataRoot.h"

#include "cli/commandLine.h"
#include "exchange/exchangeVerbs.h"
#include "store/contactFilter.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "sync/syncMerge.h"
#include "sync/wireFormat.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// The store as several desktops share it: records and their change log, two desktops editing
// the same contact, groups, merging, the import and export verbs and the phone sync, each on
// the product this run of the suite is on, with the same expectations on both.
class TestSharedStore : public QObject
{
    Q_OBJECT
private:
    // The settings and the database file lie under root, store is placed from it, and data
    // connects to store. cleanup() therefore releases them in the opposite order.
    std::unique_ptr<TestDataRoot> root;
    std::unique_ptr<ProviderStore> store;
    std::unique_ptr<Tdata> data;

    // A second desktop on the same store.
    std::unique_ptr<Tdata> desktop()
    {
        // A helper that returns a value cannot use QVERIFY, which returns without one, so a failed
        // open ends the whole run through qFatal.
        QString error;
        std::unique_ptr<Tdata> d = store->open(*root, &error);
        if (!d)
            qFatal("second desktop: %s", qPrintable(error));
        // Loads the list now, so that rowOfId() finds the contacts already stored. What the first
        // desktop writes later stays unknown to this model until it reads again.
        d->contactsQuery()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                         QStringLiteral("ORDER BY id"));
        return d;
    }
    // Returns the first column of the result as text, one entry per row, in the order of the
    // statement. It needs data to be connected; failing SQL aborts the run instead of looking like
    // an empty result. An SQL NULL comes out as an empty string.
    QStringList column(const QString &sql)
    {
        QSqlQuery q(data->database());
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // First row only. A result without rows gives an empty string as well, so this cannot tell "no
    // row" from "empty field"; tests that care use count(*).
    QString value(const QString &sql) { return column(sql).value(0); }
    // Stores a new contact through the model and returns its id. The id is read after
    // submitPending(), when the row has been written. A DbError is not caught here and fails the
    // test.
    int add(ContactsModel *m, const QString &lastname, const QString &city = QString())
    {
        const int row = m->insertNewRow(m->rowCount());
        m->setValue(row, QStringLiteral("lastname"), lastname);
        // Tests for null, not for empty: without the argument the city is never set, while an
        // empty but non-null string would be written as a value.
        if (!city.isNull())
            m->setValue(row, QStringLiteral("city"), city);
        m->submitPending();
        return m->idAt(row);
    }
    // An empty result means the submit went through. The error is turned into text so that a test
    // can go on and look at the store and the pending edit after a refusal.
    static QString submitError(ContactsModel *m)
    {
        try {
            m->submitPending();
        } catch (const DbError &e) {
            return e.text();
        }
        return QString();
    }
    // What a verb left behind: its exit status and what it wrote to the two streams. The status
    // starts at -1, so a run that never set it is not taken for success, which is 0.
    struct Run {
        int status = -1;
        QString out, err;
    };
    // Runs a verb inside the test process as if typed in a shell: the program name goes first,
    // then the arguments, then --data-root with this test's directory so that the verb finds this
    // store and not the user's.
    Run verb(const QStringList &arguments)
    {
        Run r;
        QTextStream out(&r.out);
        QTextStream err(&r.err);
        CommandLine commandLine({ExchangeVerbs::importVerb(), ExchangeVerbs::exportVerb()});
        r.status = commandLine.run(QStringList{QStringLiteral("crvp")} + arguments +
                                       QStringList{QStringLiteral("--data-root"), root->root()},
                                   out, err, false);
        return r;
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<TestDataRoot>();
        store = std::make_unique<ProviderStore>();
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        // The schema has to exist before place() is given the data root, and the connection is
        // closed again first so that nothing holds the database file meanwhile.
        QVERIFY(data->DBUpgrade(0));
        data->DisconnectFromServer();
        QCOMPARE(store->place(*root), QString());
        QCOMPARE(store->connect(*data, *root), QString());
        // Guards the whole suite: if the connection ended up on a different product than the run
        // asked for, the tests could pass without having tried the right one.
        QCOMPARE(data->dialect(), ProviderStore::provider());
        data->contactsQuery()->setStatement(QStringLiteral("SELECT * FROM contacts"),
                                            QStringLiteral("ORDER BY id"));
    }
    void cleanup()
    {
        data.reset();
        store.reset();
        root.reset();
    }

    void recordsAndTheirChangeLog()
    {
        ContactsModel *m = data->contactsQuery();
        const int id = add(m, QStringLiteral("Müller"), QStringLiteral("Köln"));
        QVERIFY(id > 0);
        // The row is looked up by id because a row number is only a position in the current list.
        QVERIFY(m->setValue(m->rowOfId(id), QStringLiteral("city"), QStringLiteral("Bonn")));
        m->submitPending();
        QCOMPARE(value(QStringLiteral("SELECT lastname || '/' || city FROM contacts")),
                 QStringLiteral("Müller/Bonn"));
        // The test never sets a key, so the 32 characters come from storing the contact. It is
        // read before the deletion, since afterwards the contacts table no longer has it.
        const QString key = value(QStringLiteral("SELECT server_key FROM contacts"));
        QCOMPARE(key.size(), 32);
        QVERIFY(data->deleteContact(id));
        // Compares the complete log, so an extra or missing row fails too. Insert, update and
        // delete must carry the same key: for a key K the list is "iK", "uK", "dK".
        QCOMPARE(column(QStringLiteral("SELECT operation || server_key FROM protocol ORDER BY "
                                       "order_id")),
                 (QStringList{QStringLiteral("i") + key, QStringLiteral("u") + key,
                              QStringLiteral("d") + key}));
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts")), QStringLiteral("0"));
    }

    void twoDesktopsCannotOverwriteEachOther()
    {
        ContactsModel *a = data->contactsQuery();
        const int id = add(a, QStringLiteral("Alt"), QStringLiteral("Ort"));
        // Opened after the contact is stored, so both lists start from "Alt" and "Ort".
        const std::unique_ptr<Tdata> other = desktop();
        ContactsModel *b = other->contactsQuery();
        QCOMPARE(b->value(b->rowOfId(id), QStringLiteral("lastname")).toString(),
                 QStringLiteral("Alt"));

        QVERIFY(a->setValue(a->rowOfId(id), QStringLiteral("lastname"), QStringLiteral("A")));
        a->submitPending();
        // b still believes the last name is "Alt" while the store already holds "A". The edit
        // itself is accepted; the difference only comes up when it is submitted.
        QVERIFY(b->setValue(b->rowOfId(id), QStringLiteral("lastname"), QStringLiteral("B")));
        const QString told = submitError(b);
        QVERIFY2(told.contains(QStringLiteral("an anderer Stelle geändert (Nachname)")),
                 qPrintable(told));
        // The refusal must leave both sides as they were: "A" in the store and b's "B" still
        // pending, so the user can decide.
        QCOMPARE(value(QStringLiteral("SELECT lastname FROM contacts")), QStringLiteral("A"));
        QVERIFY(b->hasPending());
        // The user reloads: the other desktop's change is shown, nothing is lost.
        b->setConflictHandler([](const QStringList &) { return ContactsModel::Conflict::Reload; });
        // With a handler that answers Reload the same submit no longer throws. The pending "B" is
        // given up and the row shows the stored "A".
        b->submitPending();
        QCOMPARE(b->value(b->rowOfId(id), QStringLiteral("lastname")).toString(),
                 QStringLiteral("A"));
        // Another field beside theirs goes through.
        QVERIFY(b->setValue(b->rowOfId(id), QStringLiteral("city"), QStringLiteral("Stadt")));
        b->submitPending();
        QCOMPARE(value(QStringLiteral("SELECT lastname || '/' || city FROM contacts")),
                 QStringLiteral("A/Stadt"));

        // Deleted on one desktop, edited on the other: reported, not brought back.
        QVERIFY(data->deleteContact(id));
        // b has not read again since the deletion, so the row is still in its list and can be
        // edited. The Reload handler is still set, yet the submit must end in an error, because
        // there is no stored row left to show.
        QVERIFY(b->setValue(b->rowOfId(id), QStringLiteral("city"), QStringLiteral("Dorf")));
        const QString gone = submitError(b);
        QVERIFY2(gone.contains(QStringLiteral("gelöscht")), qPrintable(gone));
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts")), QStringLiteral("0"));

        // A contact made on one desktop is in the other's list after a reload.
        const int made = add(a, QStringLiteral("Neu"));
        // rowOfId() answers -1 for an id that is not in the list. Setting the statement again
        // reads the contacts anew, and only then does the row appear.
        QCOMPARE(b->rowOfId(made), -1);
        b->setStatement(QStringLiteral("SELECT * FROM contacts"), QStringLiteral("ORDER BY id"));
        QVERIFY(b->rowOfId(made) >= 0);
    }

    // A contact the other desktop changed since this one read it is deleted only when the user
    // says so; "no" keeps it and shows it as stored now. An unchanged one goes without a question.
    void deletingAContactChangedElsewhereAsks()
    {
        ContactsModel *a = data->contactsQuery();
        const int changed = add(a, QStringLiteral("Alt"), QStringLiteral("Ort"));
        const int untouched = add(a, QStringLiteral("Still"));
        const std::unique_ptr<Tdata> other = desktop();
        ContactsModel *b = other->contactsQuery();
        // Changes one of the two contacts behind a's back; a's list still has the city as "Ort".
        QVERIFY(b->setValue(b->rowOfId(changed), QStringLiteral("city"), QStringLiteral("Bonn")));
        b->submitPending();

        QStringList asked;
        bool answer = false;
        // Both locals are captured by reference: the handler reports the fields through asked and
        // takes its reply from answer at the time of the call. It may therefore only be called
        // while this function runs.
        a->setDeleteConflictHandler([&](const QStringList &fields) {
            asked = fields;
            return answer;
        });
        QVERIFY(!a->deleteRow(a->rowOfId(changed)));
        // The handler gets the field names as the user sees them, so the column city arrives as
        // "Stadt".
        QCOMPARE(asked, QStringList{QStringLiteral("Stadt")});
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts WHERE id = %1").arg(changed)),
                 QStringLiteral("1"));
        QCOMPARE(a->value(a->rowOfId(changed), QStringLiteral("city")).toString(),
                 QStringLiteral("Bonn"));
        // Now read as it is: deleted without a question.
        asked.clear();
        // answer is still false, so a question here would stop the deletion as well as fill asked.
        // Both checks together show that the refused attempt refreshed what a knows of the
        // contact.
        QVERIFY(a->deleteRow(a->rowOfId(changed)));
        QCOMPARE(asked, QStringList());
        QCOMPARE(a->rowOfId(changed), -1);

        // Without anybody to ask it stays, and the error names the field.
        QVERIFY(
            b->setValue(b->rowOfId(untouched), QStringLiteral("lastname"), QStringLiteral("Neu")));
        b->submitPending();
        // An empty handler stands for a caller with nobody to ask. deleteRow() then throws instead
        // of returning false, and QFAIL catches the case where it returns at all.
        a->setDeleteConflictHandler({});
        try {
            a->deleteRow(a->rowOfId(untouched));
            QFAIL("deleted unasked");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("(Nachname)")), qPrintable(e.text()));
        }
        QVERIFY(a->rowOfId(untouched) >= 0);
        // The user says yes: gone, with its change-log row.
        QVERIFY(b->setValue(b->rowOfId(untouched), QStringLiteral("city"), QStringLiteral("Jena")));
        b->submitPending();
        answer = true;
        a->setDeleteConflictHandler([&](const QStringList &) { return answer; });
        QVERIFY(a->deleteRow(a->rowOfId(untouched)));
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts")), QStringLiteral("0"));
        // Newest entry first, and value() takes the first row, so this is the log entry of the
        // last deletion.
        QCOMPARE(value(QStringLiteral("SELECT operation FROM protocol ORDER BY order_id DESC")),
                 QStringLiteral("d"));
    }

    void groupsAndTheGroupFilter()
    {
        ContactsModel *m = data->contactsQuery();
        const int anna = add(m, QStringLiteral("Anna"));
        const int bert = add(m, QStringLiteral("Bert"));
        // Cleo gets no group: she must be missing from the group filter and be the single hit of
        // notGrouped().
        add(m, QStringLiteral("Cleo"));
        data->insertGroupTree(0, 0, QStringLiteral("Kunden"));
        const QList<GroupTreeNode> tree = data->FillGroupTree(false);
        QCOMPARE(tree.size(), 1);
        const int group = tree[0].id;
        QVERIFY(data->saveContacts2Tree(QList<qlonglong>{anna, bert},
                                        QStringList{QString::number(group)}));
        const QString statement =
            ContactFilter::groupFilter(ContactFilter::groupCondition({group}, false)).statement;
        // selectContacts() returns the number of rows found and fills the same model that m points
        // to, so the rows can be read from m right after. Sorting by last name fixes Anna at row 0
        // and Bert at row 1.
        QCOMPARE(data->selectContacts(statement, QStringLiteral("ORDER BY lastname")), 2);
        QCOMPARE(m->value(0, QStringLiteral("lastname")).toString(), QStringLiteral("Anna"));
        QCOMPARE(m->value(1, QStringLiteral("lastname")).toString(), QStringLiteral("Bert"));
        QCOMPARE(data->selectContacts(ContactFilter::notGrouped().statement,
                                      QStringLiteral("ORDER BY lastname")),
                 1);
    }

    void mergeAndItsUndo()
    {
        ContactsModel *m = data->contactsQuery();
        const int keep = add(m, QStringLiteral("Schulz"), QStringLiteral("Bonn"));
        const int other = add(m, QStringLiteral("Schultz"), QStringLiteral("Köln"));
        data->insertGroupTree(0, 0, QStringLiteral("Freunde"));
        const int group = data->FillGroupTree(false).value(0).id;
        // Only the contact that will be merged away is in the group, so the link found on keep
        // later can only come from the merge.
        QVERIFY(
            data->saveContacts2Tree(QList<qlonglong>{other}, QStringList{QString::number(group)}));
        // A fingerprint of both contacts, including the modification time, to show that the undo
        // restores that too. Both were given a city because joining with a NULL by "||" yields
        // NULL and would blank the whole entry.
        const QString before =
            column(QStringLiteral("SELECT id || lastname || city || modified FROM contacts "
                                  "ORDER BY id"))
                .join(u'|');
        const int merge = data->mergeContacts(keep, {other}, {{QStringLiteral("city"), "Köln"}},
                                              QStringLiteral("2027-01-01 10:00:00"));
        // The merge leaves one contact with the chosen city, and the group link now names keep.
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts")), QStringLiteral("1"));
        QCOMPARE(value(QStringLiteral("SELECT city FROM contacts")), QStringLiteral("Köln"));
        QCOMPARE(column(QStringLiteral("SELECT contact_id FROM contact2group")),
                 QStringList{QString::number(keep)});
        // A merge can be undone once: afterwards canUndoMerge() must say no, the fingerprint must
        // match, and the link must be back on the other contact.
        QVERIFY(data->canUndoMerge(merge));
        data->undoMerge(merge);
        QVERIFY(!data->canUndoMerge(merge));
        QCOMPARE(column(QStringLiteral("SELECT id || lastname || city || modified FROM contacts "
                                       "ORDER BY id"))
                     .join(u'|'),
                 before);
        QCOMPARE(column(QStringLiteral("SELECT contact_id FROM contact2group")),
                 QStringList{QString::number(other)});
    }

    // The verbs open the store the data root's settings name.
    void importAndExportVerbs()
    {
        // The group is made while data is still connected. After the disconnect value() and
        // column() have no connection to use, so the checks below go through store->value().
        data->insertGroupTree(0, 0, QStringLiteral("Messe"));
        data->DisconnectFromServer();
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The umlauts are single Latin-1 bytes, not UTF-8, so the import has to recognise the
        // encoding; the check for "Müller" and "Köln" further down depends on it. A hex escape
        // takes in every hex digit that follows, so these only work because the next letter is an
        // "l".
        f.write("Last Name;First Name;City\r\nM\xfcller;Hans;K\xf6ln\r\nSchulz;Eva;Bonn\r\n");
        f.close();
        const Run imported = verb({QStringLiteral("import"), csv});
        QVERIFY2(imported.status == 0, qPrintable(imported.err));
        QCOMPARE(store->value(*root, QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 2);
        // Many rows at once, into a group: every new contact is linked, none of the others.
        QString many = QStringLiteral("Last Name;First Name\r\n");
        // First name "G" marks these 700 rows, which sets them apart from Hans and Eva of the
        // first import. The total becomes 2 + 700 = 702.
        for (int i = 0; i < 700; ++i)
            many += QStringLiteral("Gruppe%1;G\r\n").arg(i);
        const QString bulk = dir.filePath(QStringLiteral("many.csv"));
        QFile m(bulk);
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write(many.toUtf8());
        m.close();
        const Run grouped = verb(
            {QStringLiteral("import"), bulk, QStringLiteral("--group"), QStringLiteral("Messe")});
        QVERIFY2(grouped.status == 0, qPrintable(grouped.err));
        QCOMPARE(store->value(*root, QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 702);
        QCOMPARE(store
                     ->value(*root, QStringLiteral("SELECT count(*) FROM contact2group l JOIN "
                                                   "contacts c ON c.id=l.contact_id WHERE "
                                                   "c.firstname='G'"))
                     .toInt(),
                 700);
        // The join above counts 700 links to "G" contacts; the same 700 without the join shows
        // that there is no link to anyone else.
        QCOMPARE(store->value(*root, QStringLiteral("SELECT count(*) FROM contact2group")).toInt(),
                 700);
        QCOMPARE(store
                     ->value(*root, QStringLiteral("SELECT city FROM contacts WHERE "
                                                   "lastname='Müller'"))
                     .toString(),
                 QStringLiteral("Köln"));

        const QString card = dir.filePath(QStringLiteral("all.vcf"));
        const Run exported = verb({QStringLiteral("export"), card});
        QVERIFY2(exported.status == 0, qPrintable(exported.err));
        QFile out(card);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray cards = out.readAll();
        // One card per contact, from both imports. The names are compared as bytes, so the "ü"
        // must be written in the same encoding as in this source.
        QCOMPARE(cards.count("BEGIN:VCARD"), 702);
        QVERIFY(cards.contains("FN:Hans Müller"));
        QVERIFY(cards.contains("FN:Eva Schulz"));
    }

    // A phone paired with one desktop gets the changes made on another.
    void syncReadsTheSharedChangeLog()
    {
        SyncMerge sync(data->database());
        sync.ensureKeyIndex();
        // Marks phone1 as up to date while the store is still empty. The contact added next is
        // thus the one change it has to be told of; the add goes through the other connection, so
        // the log is read from the shared store.
        sync.firstClientDone(QStringLiteral("phone1"));
        const std::unique_ptr<Tdata> other = desktop();
        add(other->contactsQuery(), QStringLiteral("Vom Nachbarplatz"));
        const Wire::ChangeSet changes = sync.getServerSyncData(QStringLiteral("phone1"));
        QCOMPARE(changes.status, QStringLiteral("ok"));
        QCOMPARE(changes.contacts.size(), 1);
        QCOMPARE(changes.contacts[0].operation, QStringLiteral("i"));
        QCOMPARE(changes.contacts[0].fields[0], QStringLiteral("Vom Nachbarplatz"));
        Wire::Envelope all;
        // The full transfer for a phone that starts from nothing; it must hold the same single
        // contact.
        sync.firstClientGetData(all);
        QCOMPARE(all.contactCount(), 1);
    }

    // A store from before the unique key: contacts that share a key (or have an empty one) get
    // keys of their own, the first of each key keeps it, the phones are told of the new ones, and
    // from then on no writer can store a key twice.
    void sharedKeysAreMadeUnique()
    {
        // Plain SQL instead of the model, so that the test can choose the keys, including doubled
        // and empty ones. The replace() adds the two time values to each tuple: ('Allein','solo')
        // becomes ('Allein','solo','2024-01-01 10:00:00','2024-01-01 10:00:00').
        QSqlQuery q(data->database());
        for (const char *row : {"('Erste','dup')", "('Zweite','dup')", "('Dritte','dup')",
                                "('Leer','')", "('Allein','solo')"})
            QVERIFY2(q.exec(QStringLiteral("INSERT INTO contacts (lastname,server_key,created,"
                                           "modified) VALUES %1")
                                .arg(QLatin1String(row))
                                .replace(QStringLiteral("')"),
                                         QStringLiteral("','2024-01-01 10:00:00',"
                                                        "'2024-01-01 10:00:00')"))),
                     qPrintable(q.lastError().text()));
        // Taken after the inserts, so the later difference counts only what ensureUniqueKeys()
        // logs.
        const int logged = value(QStringLiteral("SELECT count(*) FROM protocol")).toInt();
        QVERIFY2(data->ensureUniqueKeys(), qPrintable(data->lastError()));
        // Five rows and five different keys: "Erste" and "Allein" keep theirs, while "Zweite",
        // "Dritte" and "Leer" get new ones.
        QCOMPARE(value(QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts")), "5");
        QCOMPARE(value(QStringLiteral("SELECT lastname FROM contacts WHERE server_key='dup'")),
                 "Erste");
        QCOMPARE(value(QStringLiteral("SELECT lastname FROM contacts WHERE server_key='solo'")),
                 "Allein");
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM contacts WHERE server_key=''")), "0");
        // Three new keys, each logged as changed under its old key and as new under its own.
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), logged + 6);
        // The join on the current key finds an "i" entry only if it was logged under the new key,
        // which must hold for the three contacts that got one.
        QCOMPARE(column(QStringLiteral("SELECT p.server_key FROM protocol p JOIN contacts c ON "
                                       "c.server_key=p.server_key WHERE p.operation='i' AND "
                                       "c.lastname IN ('Zweite','Dritte','Leer')"))
                     .size(),
                 3);
        // A second call finds nothing left to change: it succeeds and the log does not grow, so
        // phones are not told again.
        QVERIFY(data->ensureUniqueKeys());
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM protocol")).toInt(), logged + 6);
        const std::unique_ptr<Tdata> other = desktop();
        QSqlQuery again(other->database());
        // Sent as plain SQL over another connection, so no check in the model can be what stops
        // it; the database itself must refuse the key.
        QVERIFY(!again.exec(QStringLiteral("INSERT INTO contacts (lastname,server_key) VALUES "
                                           "('Doppelt','dup')")));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSharedStore)
#include "tst_sharedstore.moc"
