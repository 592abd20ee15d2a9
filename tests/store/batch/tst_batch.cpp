#include "store/contactFilter.h"
#include "store/dataModul.h"
#include "testDataRoot.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {
QStringList rows(Tdata &data, const QString &sql)
{
    QSqlQuery q(data.database());
    QStringList out;
    if (!q.exec(sql))
        return {q.lastError().text()};
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < q.record().count(); ++i)
            fields << q.value(i).toString();
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

void exec(Tdata &data, const QString &sql)
{
    QSqlQuery q(data.database());
    if (!q.exec(sql))
        QFAIL(qPrintable(q.lastError().text()));
}

// Four contacts (ids 1-4) and groups A (1), B (2), C (3); contact 1 is in A and B, 2 in A,
// 3 in B, 4 in none.
struct Fixture {
    TestStore store;
    Tdata &data = *store.data;
    Fixture()
    {
        for (const char *name : {"Anton", "Berta", "Caesar", "Dora"})
            store.root.addContact(QString::fromLatin1(name) + QStringLiteral("mann"),
                                  QStringLiteral("X"));
        if (!data.ensureSearchIndex())
            qFatal("no search index");
        for (const char *name : {"A", "B", "C"})
            exec(data, QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                      "(0,0,'%1')")
                           .arg(QLatin1String(name)));
        exec(data, QStringLiteral("INSERT INTO contact2group VALUES (1,1),(1,2),(2,1),(3,2)"));
        exec(data, QStringLiteral("UPDATE contacts SET server_key='key'||id"));
    }
    QStringList links()
    {
        return rows(data, QStringLiteral("SELECT contact_id, group_id FROM contact2group "
                                         "ORDER BY 1,2"));
    }
    QStringList protocol()
    {
        return rows(data, QStringLiteral("SELECT operation, server_key FROM protocol "
                                         "ORDER BY order_id"));
    }
    // The rows the search index holds for text; a failed query fails the test.
    int found(const QString &text)
    {
        QSqlQuery q(data.database());
        q.prepare(
            QStringLiteral("SELECT rowid FROM contacts_search WHERE contacts_search MATCH ?"));
        q.addBindValue(ContactFilter::matchTrigrams(text));
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return -1;
        }
        int n = 0;
        while (q.next())
            ++n;
        return n;
    }
};
} // namespace

class TestBatch : public QObject
{
    Q_OBJECT
private slots:
    void assignReplacesMemberships();
    void assignIsAllOrNothing();
    void deleteRemovesLinksAndIndexAndIsLogged();
    void deleteIsAllOrNothing();
    void moveKeepsOneLinkPerContact();
    void categoriesByContact();
    void mergeAndUndoRestoreEveryByte();
};

void TestBatch::assignReplacesMemberships()
{
    Fixture f;
    QList<int> told;
    f.data.assignGroups({1, 4}, {QStringLiteral("3")}, [&told](int n) { told << n; });
    QCOMPARE(told, (QList<int>{1, 2}));
    QCOMPARE(f.links(), (QStringList{"1|3", "2|1", "3|2", "4|3"}));
    // No group checked: the chosen contacts lose every membership.
    f.data.assignGroups({1, 3}, {});
    QCOMPARE(f.links(), (QStringList{"2|1", "4|3"}));
}

void TestBatch::assignIsAllOrNothing()
{
    Fixture f;
    exec(f.data, QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON contact2group "
                                "WHEN NEW.contact_id=3 BEGIN SELECT RAISE(ABORT,'refused'); END"));
    const QStringList before = f.links();
    QVERIFY_THROWS_EXCEPTION(DbError, f.data.assignGroups({1, 2, 3}, {QStringLiteral("3")}));
    QCOMPARE(f.links(), before);
    // The connection is usable afterwards and not left inside a transaction.
    exec(f.data, QStringLiteral("DROP TRIGGER refuse"));
    f.data.assignGroups({3}, {QStringLiteral("1")});
    QCOMPARE(f.links(), (QStringList{"1|1", "1|2", "2|1", "3|1"}));
}

void TestBatch::deleteRemovesLinksAndIndexAndIsLogged()
{
    Fixture f;
    QCOMPARE(f.found(QStringLiteral("Antonmann")), 1);
    const int protocolBefore = f.protocol().size();
    f.data.deleteContacts({1, 3});
    QCOMPARE(rows(f.data, QStringLiteral("SELECT id FROM contacts ORDER BY id")),
             (QStringList{"2", "4"}));
    QCOMPARE(f.links(), (QStringList{"2|1"}));
    QCOMPARE(f.found(QStringLiteral("Antonmann")), 0);
    QCOMPARE(f.found(QStringLiteral("Bertamann")), 1);
    // One "d" row per contact, carrying its key.
    const QStringList log = f.protocol().mid(protocolBefore);
    QCOMPARE(log, (QStringList{"d|key1", "d|key3"}));
}

void TestBatch::deleteIsAllOrNothing()
{
    Fixture f;
    exec(f.data, QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON contacts "
                                "WHEN OLD.id=3 BEGIN SELECT RAISE(ABORT,'refused'); END"));
    const QStringList protocol = f.protocol();
    QVERIFY_THROWS_EXCEPTION(DbError, f.data.deleteContacts({1, 2, 3}));
    QCOMPARE(rows(f.data, QStringLiteral("SELECT count(*) FROM contacts")), QStringList{"4"});
    QCOMPARE(f.links().size(), 4);
    QCOMPARE(f.protocol(), protocol);
    QCOMPARE(f.found(QStringLiteral("Antonmann")), 1);
}

void TestBatch::moveKeepsOneLinkPerContact()
{
    Fixture f;
    // Contact 1 is in A and in B: it keeps its one link to B, and nobody is lost.
    QVERIFY(f.data.newCategory(1, 2));
    QCOMPARE(f.links(), (QStringList{"1|2", "2|2", "3|2"}));
    // Same group: nothing changes.
    QVERIFY(f.data.newCategory(2, 2));
    QCOMPARE(f.links(), (QStringList{"1|2", "2|2", "3|2"}));
    // A failing move changes nothing and says so.
    exec(f.data, QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON contact2group "
                                "BEGIN SELECT RAISE(ABORT,'refused'); END"));
    QVERIFY(!f.data.newCategory(2, 3));
    QVERIFY(f.data.lastError().contains(QStringLiteral("refused")));
    QCOMPARE(f.links(), (QStringList{"1|2", "2|2", "3|2"}));
}

void TestBatch::categoriesByContact()
{
    Fixture f;
    exec(f.data, QStringLiteral("INSERT INTO contact2group VALUES (1,1)")); // a repeated link
    const QHash<int, QStringList> c = f.data.contactCategories();
    QCOMPARE(c.value(1), (QStringList{"A", "B"}));
    QCOMPARE(c.value(3), QStringList{"B"});
    QVERIFY(!c.contains(4));
}

// Every stored value of the contacts and links: type and bytes, with the row ids.
QStringList dump(Tdata &data)
{
    QSqlQuery q(data.database());
    q.exec(QStringLiteral("PRAGMA table_info(contacts)"));
    QStringList parts;
    while (q.next())
        parts << QStringLiteral("typeof(%1)||':'||hex(%1)").arg(q.value(1).toString());
    return rows(data, QStringLiteral("SELECT rowid||'|'||") +
                          parts.join(QStringLiteral("||'|'||")) +
                          QStringLiteral(" FROM contacts ORDER BY rowid")) +
           rows(data, QStringLiteral("SELECT rowid, typeof(contact_id)||hex(contact_id), "
                                     "typeof(group_id)||hex(group_id) FROM contact2group "
                                     "ORDER BY rowid"));
}

void TestBatch::mergeAndUndoRestoreEveryByte()
{
    Fixture f;
    // Awkward stored values: a birthday stored as a number, a blob, a real, NULL and empty texts.
    exec(f.data, QStringLiteral("UPDATE contacts SET birthday=19700102, memo=x'00ff41', "
                                "definably1=1.5, definably2=NULL, street='' WHERE id=2"));
    exec(f.data, QStringLiteral("UPDATE contacts SET memo='lang\r\nzwei', phone='030' WHERE id=1"));
    const QStringList before = dump(f.data);
    const int protocolBefore = f.protocol().size();

    QVariantHash values;
    values.insert(QStringLiteral("memo"), QStringLiteral("joined"));
    values.insert(QStringLiteral("firstname"), QStringLiteral("Y"));
    const int merge =
        f.data.mergeContacts(1, {2, 3}, values, QStringLiteral("2025-01-01 00:00:00"));
    // The chosen values and the time; the kept contact's other values stay.
    QCOMPARE(rows(f.data, QStringLiteral("SELECT id, firstname, memo, phone, modified FROM "
                                         "contacts WHERE id IN (1,2,3)")),
             QStringList{"1|Y|joined|030|2025-01-01 00:00:00"});
    QCOMPARE(rows(f.data, QStringLiteral("SELECT count(*) FROM contacts")), QStringList{"2"});
    // The union of the groups, each once; the others' links are gone.
    QCOMPARE(f.links(), (QStringList{"1|1", "1|2"}));
    // The change log tells the phone: one update, two deletes.
    const QStringList log = f.protocol().mid(protocolBefore);
    QCOMPARE(log, (QStringList{"u|key1", "d|key2", "d|key3"}));
    QCOMPARE(f.found(QStringLiteral("Bertamann")), 0);
    QCOMPARE(f.found(QStringLiteral("joined")), 1);

    f.data.undoMerge(merge);
    QCOMPARE(dump(f.data), before);
    QCOMPARE(f.found(QStringLiteral("Bertamann")), 1);
    QCOMPARE(f.found(QStringLiteral("joined")), 0);
    // The phone learns the way back too: an update and the two contacts again.
    const QStringList undoLog = f.protocol().mid(protocolBefore + 3);
    QCOMPARE(undoLog, (QStringList{"u|key1", "i|key2", "i|key3"}));
    // Once only.
    QVERIFY_THROWS_EXCEPTION(DbError, f.data.undoMerge(merge));
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
