/*
 * Runs contact searches twice, once through the full-text index and once as a plain LIKE scan, and
 * compares the two id lists, order included. initTestCase fills a version-0 file and upgrades it;
 * most later slots go on with that same connection and its rows. Qt Test runs slots in the order
 * they are declared, so the counts expected by awkwardTexts hold only because generatedTable adds
 * its rows afterwards. After writes, checkIndex compares the index with the table before searches
 * are tried. The last two slots build stores of their own, because they take the index apart.
 */
#include "testDataRoot.h"

#include "store/contactFilter.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/searchIndex.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The trigram index behind the "@"/"#" search: the rows it finds are exactly those of the plain
// LIKE scan, it is made by the upgrade and at start, and it stays right for every writer.
class TestSearchIndex : public QObject
{
    Q_OBJECT
private:
    // Shared by the slots from initTestCase to cleanupTestCase. Declared before data, so that
    // data, whose connection is open on the file of root, is also destroyed first.
    std::unique_ptr<TestDataRoot> root;
    std::unique_ptr<Tdata> data;

    // One fixed time for both date columns, so the rows do not depend on when the test runs.
    static QString now() { return QStringLiteral("2024-01-01 10:00:00"); }

    // Inserts a contact with the given columns as bound values; returns its id.
    static int insert(const QSqlDatabase &db, const QVariantMap &values)
    {
        // The two date columns come first here and are bound first below. The rest follows the key
        // order of the map, which both loops walk alike, so each name meets its own value. An
        // empty map still gives a valid statement with two columns.
        QStringList cols{QStringLiteral("created"), QStringLiteral("modified")};
        QStringList marks{QStringLiteral("?"), QStringLiteral("?")};
        for (auto it = values.begin(); it != values.end(); ++it) {
            cols << it.key();
            marks << QStringLiteral("?");
        }
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO contacts (%1) VALUES (%2)")
                      .arg(cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        q.addBindValue(now());
        q.addBindValue(now());
        // Binding keeps quotes, control characters and wildcards as they are, and an invalid
        // QVariant is stored as NULL.
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("insert failed: %s", qPrintable(q.lastError().text()));
        return q.lastInsertId().toInt();
    }

    // An SQL error ends the whole test program through qFatal, not just the current slot, so no
    // later step works on a half-prepared table.
    static void exec(const QSqlDatabase &db, const QString &sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }

    // The ids the list shows for a statement, in list order.
    static QList<int> listed(Tdata &d, const QString &statement)
    {
        // The order names no id, so rows with equal names come in whatever order the statement
        // yields them. Comparing two such lists therefore also notices an index path that changes
        // the order among equals.
        const int n = d.selectContacts(statement, QStringLiteral("ORDER BY lastname,firstname"));
        QList<int> ids;
        for (int row = 0; row < n; ++row)
            ids << d.contactsQuery()->value(row, QStringLiteral("id")).toInt();
        return ids;
    }

    // The indexed search lists what the scan lists; the index is really asked when it can be.
    static QList<int> compareSearch(Tdata &d, const QString &text)
    {
        const QString indexed =
            ContactFilter::searchStatement(SqlDialect::Provider::SQLite, text, 0, true);
        const QString plain =
            ContactFilter::searchStatement(SqlDialect::Provider::SQLite, text, 0, false);
        // mid(1) drops the leading "@" or "#", as only the text behind it decides whether the
        // index can answer.
        const bool asksIndex = ContactFilter::indexCanAnswer(text.mid(1));
        if (indexed.contains(QLatin1String(" MATCH ")) != asksIndex)
            qWarning("index use wrong for %s", qPrintable(text));
        const QList<int> viaIndex = listed(d, indexed);
        const QList<int> viaScan = listed(d, plain);
        // A list holding just -1 stands for a mismatch, in the rows or in the use of MATCH. Its
        // size is 1 like that of a single hit, so only comparing with the list {-1} tells the two
        // apart.
        if (viaIndex != viaScan || indexed.contains(QLatin1String(" MATCH ")) != asksIndex)
            return {-1};
        return viaScan;
    }

    // Two levels of check: first the index against the contacts it was made from, then the
    // structure of the database file. A failing macro returns from this helper only; the running
    // slot is marked as failed but goes on after the call.
    static void checkIndex(const QSqlDatabase &db)
    {
        QCOMPARE(SearchIndex::integrityError(db), QString());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
    }

    // name, type and text of every object of the schema
    static QStringList schema(const QSqlDatabase &db)
    {
        QSqlQuery q(db);
        // SQLite keeps NULL as the text of indexes it makes by itself, and NULL joined to a string
        // is NULL, hence the ifnull. The fixed order lets two snapshots be compared as lists.
        q.exec(QStringLiteral("SELECT type||' '||name||' '||ifnull(sql,'') FROM sqlite_master "
                              "ORDER BY type,name"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    // A data root of a version-0 file with some contacts, connected.
    static void freshRoot(std::unique_ptr<TestDataRoot> &r, std::unique_ptr<Tdata> &d, int contacts)
    {
        r = std::make_unique<TestDataRoot>();
        d = std::make_unique<Tdata>();
        d->setDatabaseFile(r->database());
        QVERIFY(d->ConnectToServer());
        QSqlDatabase db = d->database();
        // One transaction for all rows, so SQLite does not have to commit to disk for every single
        // insert.
        db.transaction();
        for (int i = 0; i < contacts; ++i)
            insert(db, {{QStringLiteral("lastname"), QStringLiteral("Schmidt %1").arg(i)},
                        {QStringLiteral("memo"),
                         QStringLiteral("Notiz Nummer %1 ").arg(i).repeated(8)}});
        db.commit();
    }

    // Leaves the file without any trace of the index. The triggers must go too: they do not hang
    // on the index table, since SQLite allows none on a virtual table, so dropping the table would
    // leave them to fail on the next write.
    static void dropIndex(const QSqlDatabase &db)
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE "
                              "'contacts_search%'"));
        // The names are collected first, so that no trigger is dropped while the query is still
        // stepping through sqlite_master.
        QStringList triggers;
        while (q.next())
            triggers << q.value(0).toString();
        for (const QString &t : triggers)
            exec(db, QStringLiteral("DROP TRIGGER ") + t);
        exec(db, QStringLiteral("DROP TABLE contacts_search"));
    }

private Q_SLOTS:
    // Rows go in while there is no index yet, so what the index knows of them afterwards can only
    // come from the fill during the upgrade.
    void initTestCase()
    {
        // Awkward texts, written into the version-0 file before the upgrade makes the index.
        root = std::make_unique<TestDataRoot>();
        data = std::make_unique<Tdata>();
        data->setDatabaseFile(root->database());
        QVERIFY(data->ConnectToServer());
        const QSqlDatabase db = data->database();
        const auto L = [](const char *s) { return QString::fromUtf8(s); };
        // These rows and the counts in awkwardTexts_data belong together: a new row containing one
        // of the searched texts changes a count there. The row with a NULL lastname and no other
        // text checks that the fill copes with missing values.
        const QList<QVariantMap> rows{
            {{"lastname", L("Müller")}, {"firstname", L("Jürgen")}},
            {{"lastname", L("MÜLLER")}, {"firstname", L("Änne")}},
            {{"lastname", L("Straßmann")}, {"city", L("STRASSBURG")}},
            {{"lastname", L("O'Brien")}, {"memo", L("Er sagte \"Hallo\" und 'tschüss'")}},
            {{"lastname", L("Prozent")}, {"memo", L("100% sicher_ja")}, {"definably3", L("a_b%c")}},
            {{"lastname", L("Steuer")}, {"memo", L("Zeile1\tTab\nZeile2\x01\x1f Ende")}},
            {{"lastname", L("Emoji")}, {"firstname", L("Fan 😀👍 Fan")}},
            {{"lastname", L("Tom AND Jerry")},
             {"organisation", L("x OR NEAR(x y) * ^start")},
             {"title", L("Main")},
             {"salutation", L("Geheim")}},
            {{"lastname", L("lastname:x")}, {"memo", L("(Klammer) {a b} -minus +plus")}},
            {{"lastname", L("Frank")},
             {"work_city", L("Frankfurt am Main")},
             {"birthday", L("1980-02-29")},
             {"postcode", L("08150")}},
            {{"lastname", QVariant()}},
            {{"lastname", L("Ørsted")}, {"firstname", L("Åsa")}, {"definably10", L("éèê ÉÈÊ")}},
            {{"lastname", L("Leer   drei")}, {"mail", L("x@example.de")}},
        };
        for (const QVariantMap &r : rows)
            insert(db, r);
        QCOMPARE(data->DBVersion(), 0);
        QVERIFY(!data->hasSearchIndex());
        // The spy must exist before the upgrade starts, as it records only signals sent after it
        // was made.
        QSignalSpy progress(data.get(), &Tdata::progress);
        QVERIFY(data->DBUpgrade(0));
        QCOMPARE(data->DBVersion(), 1);
        QVERIFY(data->hasSearchIndex());
        bool reported = false;
        for (const QList<QVariant> &args : progress)
            reported =
                reported || args.at(0).toString().startsWith(QLatin1String("Erstelle Suchindex"));
        QVERIFY(reported);
        checkIndex(db);
        // The upgrade's key updates do not reach the index, and its protocol stays empty.
        QCOMPARE(
            queryValue(root->database(), QStringLiteral("SELECT count(*) FROM protocol")).toInt(),
            0);
    }

    void cleanupTestCase()
    {
        // data goes first so that its connection is closed before the data root beneath it is
        // removed.
        data.reset();
        root.reset();
    }

    // The counts follow SQLite's LIKE, which folds case for ASCII letters only. "mÜL" finds
    // "MÜLLER", because m and M are equal and Ü is the same letter, but not "Müller", because ü
    // and Ü differ.
    void awkwardTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count"); // -1: only the equality matters
        const auto row = [](const char *name, const char *text, int count) {
            QTest::newRow(name) << QString::fromUtf8(text) << count;
        };
        row("ascii case folded, umlaut not", "#mÜL", 1);
        row("umlaut case kept", "#Mül", 1);
        row("umlaut case kept upper", "#MÜL", 1);
        // A trigram index folds Ü and ü together and so offers "Jürgen" here, while LIKE refuses
        // it. The expected 0 shows that hits of the index must still pass the LIKE comparison.
        row("index folds, LIKE does not", "#jÜrgen", 0);
        row("sharp s", "#traß", 1);
        row("ss is not sharp s", "#STRASSM", 0);
        row("single quote", "#O'Bri", 1);
        row("double quotes", "#\"Hallo\"", 1);
        row("lone double quote", "#\"", -1);
        row("three double quotes", "#\"\"\"", 0);
        row("percent wildcard", "#100%", 1);
        row("percent alone", "#%", -1);
        row("underscore wildcard", "#a_b", -1);
        // A trigram needs three characters, so shorter texts have to be answered by the scan.
        row("two characters", "#Mü", 1);
        row("one character", "#ü", -1);
        // In a QString these two emoji take four UTF-16 units, yet they are two characters for
        // SQLite. A length test on QString::size() would send the text to the index, which finds
        // nothing for it, while the scan finds one row.
        row("two emoji are two characters", "#😀👍", 1);
        row("emoji in a longer text", "#😀👍 F", 1);
        row("control characters", "#1\tTab\nZ", 1);
        // From here on the texts are words and signs of the full-text query language. They must be
        // looked for literally, so each finds the row that contains it as plain text.
        row("fts AND", "#AND", 1);
        row("fts OR NEAR", "#OR NEAR(x", 1);
        row("fts star caret", "#* ^st", 1);
        row("column filter", "#lastname:x", 1);
        row("parentheses", "#(Klammer)", 1);
        row("braces and minus", "#{a b} -mi", 1);
        row("title and salutation are not searched", "#Geheim", 0);
        // One contact has "Main" as its title and another has it in work_city; only the second may
        // count.
        row("Main only in the work city", "#Main", 1);
        row("birthday", "#1980-02", 1);
        row("postcode", "#081", 1);
        row("three blanks", "#   ", 1);
        row("sql injection", "#' OR 1=1 --", 0);
        // The text tries to close the quoted phrase and add a column filter. Taken literally it
        // occurs in no row; taken as a query it would list the names beginning with M.
        row("fts injection", "#x\" OR lastname:M* OR \"y", 0);
        row("nul removed", "#Mü\0l", -1);
        row("at sign", "@Frankfurt", 1);
        row("nordic letters", "#ÅSA", 1);
        row("accents", "#éèê", 1);
    }

    // Equality of both ways is checked first, so a wrong count afterwards means that the scan and
    // the index agree on an unexpected result.
    void awkwardTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        const QList<int> ids = compareSearch(*data, text);
        QVERIFY2(ids != QList<int>{-1}, qPrintable(text));
        if (count >= 0)
            QCOMPARE(ids.size(), count);
    }

    // For these four texts the index flag must not change the statement at all: two lack the "#"
    // or "@", one is too short for a trigram and one contains a LIKE wildcard.
    void otherSearchesUnchanged()
    {
        for (const char *text : {"Mül", "$Mül", "#Mü", "#100%"})
            QCOMPARE(ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QString::fromUtf8(text), 0, true),
                     ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                    QString::fromUtf8(text), 0, false));
        // The statement is copied into others as text: it must stand on its own as a subquery.
        const QString s = ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                         QStringLiteral("#Müll'er\""), 0, true);
        QVERIFY(s.startsWith(QLatin1String("SELECT * FROM contacts WHERE ")));
        // The text holds both kinds of quote, so a wrongly escaped one would already fail as a
        // syntax error here.
        QSqlQuery q(data->database());
        QVERIFY2(q.exec(QStringLiteral("SELECT count(*) FROM (") + s + QStringLiteral(")")),
                 qPrintable(q.lastError().text()));
    }

    // A few thousand rows of texts made to collide: umlauts in both cases, ß and ss, quotes,
    // wildcards, blanks; many equal names, so the order among equals is compared too.
    void generatedTable()
    {
        QSqlDatabase db = data->database();
        const QStringList pieces =
            QString::fromUtf8(
                "Mü|mü|MÜ|ll|LL|er|sch|SCH|ß|ss|an|ö|Ö|ä|Ä|de| |-|'|\"|ab|c|%|_|Main|straße|😀")
                .split(QLatin1Char('|'));
        const QStringList columns = {QStringLiteral("lastname"),   QStringLiteral("firstname"),
                                     QStringLiteral("street"),     QStringLiteral("city"),
                                     QStringLiteral("mail"),       QStringLiteral("organisation"),
                                     QStringLiteral("definably1"), QStringLiteral("definably10"),
                                     QStringLiteral("memo"),       QStringLiteral("title")};
        // The fixed seed gives the same rows and searches on every run, so a failure can be
        // repeated. Adding or removing a call of r shifts everything drawn after it.
        QRandomGenerator r(42);
        const auto word = [&] {
            QString w;
            // Joins one to six pieces; n is drawn once, before the loop starts.
            for (int i = 0, n = 1 + r.bounded(6); i < n; ++i)
                w += pieces.at(r.bounded(int(pieces.size())));
            return w;
        };
        QList<QString> texts;
        db.transaction();
        for (int i = 0; i < 3000; ++i) {
            QVariantMap values;
            for (const QString &c : columns)
                if (r.bounded(3) == 0)
                    values.insert(c, word());
            // Replaces any generated lastname by one of the first four pieces, so about 3000 rows
            // share four names.
            values.insert(QStringLiteral("lastname"), pieces.at(r.bounded(4)));
            // The map is sorted by key, so this is the first filled one of city, definably1,
            // definably10, firstname and lastname. As lastname is always set, the unsearched title
            // never becomes a source.
            texts += values.values().first().toString();
            insert(db, values);
        }
        QVERIFY(data->database().commit());
        checkIndex(db);
        int found = 0;
        for (int i = 0; i < 300; ++i) {
            QString text;
            if (i % 3 == 0) {
                text = word();
            } else {
                // a piece of a stored text with some letters' case changed
                const QString source = texts.at(r.bounded(int(texts.size())));
                // Leaves at least three units behind the start when the source has that many: with
                // size 8, from is 0 to 5. For sources of one or two units qMax keeps the bound at
                // 1, so from is 0 and the piece is simply shorter.
                const int from = r.bounded(qMax(1, int(source.size()) - 2));
                text = source.mid(from, 3 + r.bounded(4));
                // Umlauts change case too, which produces texts that the index folds but LIKE
                // tells apart.
                for (QChar &c : text)
                    if (r.bounded(3) == 0)
                        c = c.isUpper() ? c.toLower() : c.toUpper();
            }
            const QList<int> ids = compareSearch(*data, QLatin1Char('#') + text);
            QVERIFY2(ids != QList<int>{-1}, qPrintable(text));
            found += ids.isEmpty() ? 0 : 1;
        }
        // Guards against an empty success: two lists without rows are equal as well, so enough
        // searches must really find something.
        QVERIFY(found > 100);
    }

    // Every kind of plain SQL writer keeps the index equal to the table.
    void writersKeepIndexRight_data()
    {
        // The rows build on each other: 9001 is inserted, changed, renumbered to 9002, replaced
        // and at last deleted. Run alone or in another order, they meet a different table.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("search");
        QTest::newRow("insert") << "INSERT INTO contacts (id,lastname,memo,created,modified) "
                                   "VALUES (9001,'Zebulon','Wiesenweg','x','x')"
                                << false << "#ebulo";
        QTest::newRow("update a searched column") << "UPDATE contacts SET lastname='Zacharias' "
                                                     "WHERE id=9001"
                                                  << false << "#achari";
        QTest::newRow("update another column") << "UPDATE contacts SET server_key='k', "
                                                  "title='Zacharias' WHERE id=9001"
                                               << false << "#achari";
        QTest::newRow("same text again")
            << "UPDATE contacts SET lastname=lastname WHERE id=9001" << false << "#achari";
        QTest::newRow("new id") << "UPDATE contacts SET id=9002 WHERE id=9001" << false
                                << "#achari";
        QTest::newRow("many rows") << "UPDATE contacts SET memo=ifnull(memo,'')||' Zusatz' WHERE "
                                      "id % 7 = 0"
                                   << false << "#Zusatz";
        // SQLite runs delete triggers for a row removed by REPLACE only when recursive triggers
        // are on. The old text "Zacharias" must leave the index all the same.
        QTest::newRow("insert or replace") << "INSERT OR REPLACE INTO contacts (id,lastname,"
                                              "created,modified) VALUES (9002,'Ypsilon','x','x')"
                                           << false << "#achari";
        // The failed insert must leave no trace: "Ypsilon" keeps id 9002 and is still found.
        QTest::newRow("insert on a taken id fails") << "INSERT INTO contacts (id,lastname,created,"
                                                       "modified) VALUES (9002,'Xaver','x','x')"
                                                    << true << "#psilo";
        QTest::newRow("delete") << "DELETE FROM contacts WHERE id=9002 OR id % 11 = 0" << false
                                << "#psilo";
    }

    // Each statement runs outside a transaction, so it is committed by itself before the index is
    // checked.
    void writersKeepIndexRight()
    {
        QFETCH(QString, sql);
        QFETCH(bool, fails);
        QFETCH(QString, search);
        const QSqlDatabase db = data->database();
        const int protocol =
            queryValue(root->database(), QStringLiteral("SELECT count(*) FROM protocol")).toInt();
        QSqlQuery q(db);
        QCOMPARE(!q.exec(sql), fails);
        // Ends the statement, also after a failed exec, so that it does not stay active during the
        // checks.
        q.finish();
        checkIndex(db);
        QVERIFY(compareSearch(*data, search) != QList<int>{-1});
        // The protocol triggers go on as before beside the index's own.
        if (!fails)
            QVERIFY(queryValue(root->database(), QStringLiteral("SELECT count(*) FROM protocol"))
                        .toInt() > protocol);
    }

    // Many writes in one transaction under the bulk scope: the same index as row by row.
    void bulkWrite_data()
    {
        // The two sizes lie on either side of the point where BulkWrite stops updating single rows
        // and fills the index anew.
        QTest::addColumn<int>("inserts");
        QTest::addColumn<bool>("refilled");
        QTest::newRow("few rows: updated row by row") << 20 << false;
        QTest::newRow("many rows: index refilled") << 2000 << true;
    }

    void bulkWrite()
    {
        QFETCH(int, inserts);
        QFETCH(bool, refilled);
        QSqlDatabase db = data->database();
        // Both ids are read before the inserts, so they name rows that the index already knows
        // when the bulk scope begins.
        const int oldId =
            queryValue(root->database(), QStringLiteral("SELECT min(id) FROM contacts")).toInt();
        const int otherId =
            queryValue(root->database(), QStringLiteral("SELECT max(id) FROM contacts")).toInt();
        QVERIFY(db.transaction());
        {
            SearchIndex::BulkWrite bulk(db);
            // While the index is behind, the search must not use it.
            QVERIFY(!data->hasSearchIndex());
            // 0 means that no id has been kept yet. The steps below also use first + 1 to first +
            // 3, so there must be at least four inserts with consecutive ids.
            int first = 0;
            for (int i = 0; i < inserts; ++i) {
                const int id =
                    insert(db, {{QStringLiteral("lastname"), QStringLiteral("Quax %1").arg(i)}});
                first = first ? first : id;
            }
            // Two changes to a row made inside the scope, then two to a row older than it: in both
            // cases only the last text may end up in the index.
            exec(db,
                 QStringLiteral("UPDATE contacts SET lastname='Quirin' WHERE id=%1").arg(first));
            exec(db,
                 QStringLiteral("UPDATE contacts SET lastname='Quendel' WHERE id=%1").arg(first));
            exec(db, QStringLiteral("UPDATE contacts SET memo='Qualle' WHERE id=%1").arg(oldId));
            exec(db, QStringLiteral("UPDATE contacts SET memo='Quappe' WHERE id=%1").arg(oldId));
            exec(db, QStringLiteral("UPDATE contacts SET id=%1 WHERE id=%2")
                         .arg(otherId + 5000)
                         .arg(first + 1));
            exec(db, QStringLiteral("DELETE FROM contacts WHERE id=%1").arg(first + 2));
            // deleted, then its id used again with other texts
            exec(db, QStringLiteral("DELETE FROM contacts WHERE id=%1").arg(otherId));
            exec(db, QStringLiteral("INSERT INTO contacts (id,lastname,created,modified) VALUES "
                                    "(%1,'Quentin','x','x')")
                         .arg(otherId));
            exec(db,
                 QStringLiteral("INSERT OR REPLACE INTO contacts (id,lastname,created,modified) "
                                "VALUES (%1,'Quasimodo','x','x')")
                     .arg(first + 3));
            // Brings the index up to date while the transaction is still open, so the rows and
            // their index entries are committed together. refilled() is asked only after this.
            bulk.finish();
            QCOMPARE(bulk.refilled(), refilled);
        }
        QVERIFY(db.commit());
        QVERIFY(data->hasSearchIndex());
        checkIndex(db);
        for (const char *text : {"#Qua", "#Quendel", "#Quirin", "#Quappe", "#Qualle", "#Quentin"})
            QVERIFY(compareSearch(*data, QString::fromLatin1(text)) != QList<int>{-1});
        QCOMPARE(compareSearch(*data, QStringLiteral("#Quappe")).size(), 1);
        QCOMPARE(compareSearch(*data, QStringLiteral("#Qualle")).size(), 0);
    }

    // The scope ends without finish(), as when a writer gives up midway, and the rollback comes
    // after it.
    void bulkWriteAbandoned()
    {
        QSqlDatabase db = data->database();
        const QStringList before = schema(db);
        QVERIFY(db.transaction());
        {
            SearchIndex::BulkWrite bulk(db);
            insert(db, {{QStringLiteral("lastname"), QStringLiteral("Verworfen")}});
        }
        QVERIFY(db.rollback());
        QCOMPARE(schema(db), before);
        QVERIFY(data->hasSearchIndex());
        checkIndex(db);
        QSqlQuery q(db);
        // Temporary objects are listed in sqlite_temp_master and not in sqlite_master, so the
        // schema comparison above cannot see a leftover one.
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_temp_master")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    // A version-1 file of an older program gains the index at start; a table that lost its
    // triggers is made again.
    void ensureOnVersion1()
    {
        std::unique_ptr<TestDataRoot> r;
        std::unique_ptr<Tdata> d;
        freshRoot(r, d, 50);
        QVERIFY(d->DBUpgrade(0));
        const QSqlDatabase db = d->database();
        // An upgraded file without its index stands in for the older version-1 file.
        dropIndex(db);
        QVERIFY(!d->hasSearchIndex());
        QVERIFY(!ContactFilter::searchStatement(SqlDialect::Provider::SQLite,
                                                QStringLiteral("#Schmidt"), 0, d->hasSearchIndex())
                     .contains(QLatin1String("MATCH")));
        QSignalSpy progress(d.get(), &Tdata::progress);
        QVERIFY2(d->ensureSearchIndex(), qPrintable(d->lastError()));
        QVERIFY(d->hasSearchIndex());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(d->DBVersion(), 1);
        checkIndex(db);
        // Of "Schmidt 0" to "Schmidt 49", the text fits 4 and 40 to 49, which makes 11.
        QCOMPARE(compareSearch(*d, QStringLiteral("#Schmidt 4")).size(), 11);

        exec(db, QStringLiteral("DROP TRIGGER contacts_search_insert"));
        QVERIFY(!d->hasSearchIndex());
        // Written while the insert trigger is missing, so the index does not learn of this row.
        // Making the trigger again would not be enough; the index has to be filled from the table.
        insert(db, {{QStringLiteral("lastname"), QStringLiteral("Nachzügler")}});
        QVERIFY(d->ensureSearchIndex());
        QVERIFY(d->hasSearchIndex());
        checkIndex(db);
        QCOMPARE(compareSearch(*d, QStringLiteral("#Nachzügler")).size(), 1);
    }

    // A full disk while the index is made: false with the reason, and the file as it was, a
    // stale index table included.
    void failedEnsureChangesNothing()
    {
        std::unique_ptr<TestDataRoot> r;
        std::unique_ptr<Tdata> d;
        freshRoot(r, d, 400);
        QVERIFY(d->DBUpgrade(0));
        QSqlDatabase db = d->database();
        // an emptied index that lost a trigger: it must be made again, and there is no room
        exec(db,
             QStringLiteral("INSERT INTO contacts_search(contacts_search) VALUES('delete-all')"));
        exec(db, QStringLiteral("DROP TRIGGER contacts_search_update"));
        // Gives free pages back to the system. Otherwise the new index could be built in pages
        // already in the file, and the limit below would never be reached.
        exec(db, QStringLiteral("VACUUM"));
        const QStringList before = schema(db);
        const int pages = queryValue(r->database(), QStringLiteral("PRAGMA page_count")).toInt();
        // The limit applies to this connection only, so it must be set on the one that makes the
        // index. It leaves room for four more pages, too few for an index over 400 contacts with
        // long memos.
        exec(db, QStringLiteral("PRAGMA max_page_count=%1").arg(pages + 4));
        QVERIFY(!d->ensureSearchIndex());
        QVERIFY(!d->lastError().isEmpty());
        QCOMPARE(schema(db), before);
        QVERIFY(!d->hasSearchIndex());
        QVERIFY(compareSearch(*d, QStringLiteral("#Notiz Nummer 12 ")).size() == 1);
        // With the limit lifted, the same call succeeds, so the failed attempt has left nothing
        // behind that blocks a later one.
        exec(db, QStringLiteral("PRAGMA max_page_count=1073741823"));
        QVERIFY2(d->ensureSearchIndex(), qPrintable(d->lastError()));
        checkIndex(db);
    }
};

// Makes a main() with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
