/*
 * Runs the import and export verbs against a scratch data root and checks exit status, messages on
 * the error stream, rows in the store and bytes of written files. A test writes its rows into the
 * root's file, calls place() to settle which store the run uses, then calls run() with that root
 * and reads back through value(), exec() or count(). The verbs run inside the test process, apart
 * from two tests that start the built program through QProcess. Rows added to the root after
 * place() would miss a server store, so seeding has to come first.
 */
#include "cli/commandLine.h"
#include "exchange/exchangeVerbs.h"
#include "providerStore.h"
#include "store/dataModul.h"
#include "store/sqlDialect.h"
#include "testDataRoot.h"

#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {
// Outcome of one in-process command line. The tests read 0 as success, 1 as a run that failed on
// its input or store and 2 as a refused option value; -1 stands until the verb has returned.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Builds a fresh CommandLine with just the two verbs, so no parser state passes from one call to
// the next. The arguments follow a program name, which is also the prefix the failure tests expect
// in "crvp: ...".
Run run(const QStringList &arguments)
{
    Run r;
    // Both streams write straight into the strings of r, so r has to be declared before them and
    // outlive them.
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    CommandLine commandLine({ExchangeVerbs::importVerb(), ExchangeVerbs::exportVerb()});
    r.status = commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, out, err, false);
    return r;
}

// A failed QVERIFY returns from this helper and marks the running test as failed, but the caller
// still goes on to its next statement.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as an empty array, the same as an empty file. Callers
// therefore compare content, such as a leading "BEGIN:VCARD", and a missing file fails there.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The data root of a case and the store its verbs open. A case writes its rows to the root's
// file and then calls place(): on the server run the file is upgraded and copied into a database
// of its own, which the root's settings then name. Every read and write after that goes through
// value() and exec(), on the store of the run.
struct VerbStore {
    // Members are destroyed in reverse order, so the provider goes away before the root it was
    // placed for. Keep this order when adding members.
    TestDataRoot root;
    ProviderStore provider;

    // Returns an empty string on success and the error text otherwise. Callers write
    // QCOMPARE(store.place(), QString()), which prints the reason when placing fails. On the file
    // run the file stays at its old version, so that the verb under test does the upgrade.
    QString place()
    {
        if (ProviderStore::onServer()) {
            // A server store is always made upgraded; the file is brought to the same version.
            Tdata data;
            data.setDatabaseFile(root.database());
            if (!data.ConnectToServer() || !data.DBUpgrade(0))
                return data.lastError();
            // The file's own connection is closed before provider.place() copies the file.
            data.DisconnectFromServer();
        }
        return provider.place(root);
    }
    // Takes the provider's route to the store of the run, so the same SQL has to be valid on the
    // file and on a server.
    QVariant value(const QString &sql) { return provider.value(root, sql); }
    // On the file run the statement goes to the root and the result is true without a check here.
    // On a server it goes through the provider's named connection, and an SQL error is logged
    // together with its statement before false is returned.
    [[nodiscard]] bool exec(const QString &sql)
    {
        if (!provider.server()) {
            root.execSql(sql);
            return true;
        }
        QSqlQuery q(QSqlDatabase::database(provider.server()->connection));
        if (q.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    // The argument is appended as it stands and must bring its own WHERE keyword, as in
    // count("WHERE lastname='Meier'"). Left out, it counts the whole table.
    int count(const QString &where = QString())
    {
        return value(QStringLiteral("SELECT count(*) FROM contacts ") + where).toInt();
    }
};
} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot of the same name, which then runs once per row and builds a new VerbStore
// each time, so rows of one case cannot reach another.
class TestExchangeCli : public QObject
{
    Q_OBJECT
private slots:
    void importCsvWithHeaderMapping();
    void importVCardsIntoGroups();
    void ownExportImportsAgain_data();
    void ownExportImportsAgain();
    void importStoresEveryCharacterAsRead();
    void importNamesTheColumnsItSkips();
    void eastAsianFileIsReadInItsCodePage();
    void exportCountsWhatTheEncodingCannotHold();
    void failuresLeaveTheDatabaseAsBefore_data();
    void failuresLeaveTheDatabaseAsBefore();
    void refusedWriteLeavesTheDatabaseAsBefore_data();
    void refusedWriteLeavesTheDatabaseAsBefore();
    void exportCsvAndVCard();
    void exportInGermanNameOrder_data();
    void exportInGermanNameOrder();
    void exportVCardVersionAndSplit();
    void exportUsageErrors_data();
    void exportUsageErrors();
    void programRunsHeadless();
    void twoImportsAtOnceKeepKeysApart();
};

void TestExchangeCli::importCsvWithHeaderMapping()
{
    VerbStore store;
    // A reference, not a copy: the seeding calls and the --data-root path must concern the same
    // root that place() works on.
    const TestDataRoot &root = store.root;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    // Windows-1252 without a mark, semicolons, English headers, an enclosed line break.
    writeFile(csv,
              QByteArray("Last Name;First Name;City;Notes\r\nM\xfcller;Hans;K\xf6ln;\"a\r\nb\"\r\n"
                         "Schulz;Eva;Bonn;\r\n"));
    // The store has to be placed before the verb runs, because on a server run it is this call
    // that makes the root's settings name the database.
    QCOMPARE(store.place(), QString());
    // Neither separator, encoding nor columns are given, so the verb has to find them from the
    // bytes and the header line. The byte FC must come out as ü for the lookup of 'Müller' below
    // to hit.
    const Run r = run({QStringLiteral("import"), csv, QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    // The verb upgrades a file of version 0; a server store is made upgraded.
    if (!ProviderStore::onServer())
        QVERIFY2(r.err.contains(QStringLiteral("Update der Datenbank war erfolgreich")),
                 qPrintable(r.err));
    // Tests the end of the text, not the whole of it, because upgrade messages may stand before
    // the summary line.
    QVERIFY2(r.err.endsWith(QStringLiteral("2 Kontakte wurden importiert.\n")), qPrintable(r.err));
    // The line break inside the quotes must survive as CR LF and must not split the record, which
    // would also change the count of 2 above.
    QCOMPARE(store
                 .value(QStringLiteral("SELECT firstname||city||memo FROM contacts WHERE "
                                       "lastname='Müller'"))
                 .toString(),
             QStringLiteral("HansKölna\r\nb"));

    // Explicit columns and the first line imported too.
    const Run explicitColumns = run(
        {QStringLiteral("import"), csv, QStringLiteral("--columns"), QStringLiteral("lastname,-,8"),
         QStringLiteral("--separator"), QStringLiteral(";"), QStringLiteral("--encoding"),
         QStringLiteral("ANSI"), QStringLiteral("--data-root"), root.root()});
    // The column list maps by position: the first column goes to lastname, "-" drops the second,
    // and field number 8 is the city.
    QCOMPARE(explicitColumns.status, 0);
    // With explicit columns the header line counts as data, so "Last Name;First Name;City;Notes"
    // becomes a contact named 'Last Name' in the city 'City'.
    QCOMPARE(store.count(QStringLiteral("WHERE lastname='Last Name' AND city='City'")), 1);

    // An enclosing character the fields alone do not give away is taken as an option.
    const QString piped = dir.filePath(QStringLiteral("piped.csv"));
    writeFile(piped, QByteArray("Name;Vorname\n|a;b|;Jo\nPlain;Eva\n"));
    const Run enclosed = run({QStringLiteral("import"), piped, QStringLiteral("--enclosing"),
                              QStringLiteral("|"), QStringLiteral("--data-root"), root.root()});
    QCOMPARE(enclosed.status, 0);
    // The semicolon between the pipes must stay part of the name. Split there, the line would give
    // lastname '|a' and no match.
    QCOMPARE(store.count(QStringLiteral("WHERE lastname='a;b' AND firstname='Jo'")), 1);
}

void TestExchangeCli::importVCardsIntoGroups()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    // The groups must exist before the import, since --group looks them up by name and an unknown
    // name is an error, as the failure table checks.
    root.execSql(QStringLiteral("INSERT INTO groups (id,parent,treelevel,name) VALUES "
                                "(1,0,0,'Kunden'),(2,0,0,'Freunde')"));
    QCOMPARE(store.place(), QString());
    const Run r =
        run({QStringLiteral("import"), QStringLiteral(CRVP_TEST_DATA "/exchange/iphone30.vcf"),
             QStringLiteral("--group"), QStringLiteral("Kunden"), QStringLiteral("--group"),
             QStringLiteral("Freunde"), QStringLiteral("--data-root"), root.root()});
    // --group may be repeated. One card and two groups make one contact and two rows in
    // contact2group, which the count further down confirms.
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("1 Kontakte wurden importiert. Die Kontakte wurden "
                                           "erfolgreich kategorisiert.")),
             qPrintable(r.err));
    // A NULL in any of the three columns would make the whole concatenation NULL, so this one
    // comparison also shows that each of them was filled.
    QCOMPARE(store
                 .value(QStringLiteral("SELECT mail||'|'||street||'|'||organisation FROM contacts "
                                       "WHERE lastname='Schmidt'"))
                 .toString(),
             QStringLiteral("anna@example.com|Hauptstr. 5, Hinterhaus|Beispiel GmbH"));
    QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM contact2group")).toInt(), 2);
    // Every card of a file with several.
    const Run mixed = run({QStringLiteral("import"),
                           QStringLiteral(CRVP_TEST_DATA "/exchange/mixed_line_ends.vcf"),
                           QStringLiteral("--data-root"), root.root()});
    QCOMPARE(mixed.status, 0);
    QVERIFY(mixed.err.contains(QStringLiteral("2 Kontakte")));
}

// The options go to the export alone. The import gets none of them and has to recognise the
// enclosing character, encoding and separator from the file itself.
void TestExchangeCli::ownExportImportsAgain_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("default") << QStringList();
    QTest::newRow("enclosed in '")
        << QStringList{QStringLiteral("--enclosing"), QStringLiteral("'")};
    QTest::newRow("enclosed in #, UTF-8, tab") << QStringList{
        QStringLiteral("--enclosing"), QStringLiteral("#"),           QStringLiteral("--encoding"),
        QStringLiteral("UTF-8"),       QStringLiteral("--separator"), QStringLiteral("tab")};
}

void TestExchangeCli::ownExportImportsAgain()
{
    // The default export: all 29 fields and an empty 30th slot, read back with every value.
    QFETCH(QStringList, options);
    VerbStore store;
    const TestDataRoot &root = store.root;
    // Clears the table first, so that the two contacts added below are the whole export and the
    // count of 2 holds.
    root.execSql(QStringLiteral("DELETE FROM contacts"));
    QStringList columns, values;
    // These 17 names, the ten definably columns and lastname with firstname make up the 29 fields.
    const QStringList all{"salutation", "title",   "birthday",     "street",      "postcode",
                          "city",       "country", "phone",        "fax",         "mobil",
                          "mail",       "web",     "organisation", "work_street", "work_postcode",
                          "work_city",  "memo"};
    for (const QString &c : all) {
        columns << c;
        // The value holds a semicolon and each of the three enclosing characters used by the rows:
        // ', # and ". For city it is stored as: city O'Neil; #x# "q". The doubled quote is SQL
        // escaping. The column name in front makes swapped columns show up as a difference.
        values << QStringLiteral("'%1 O''Neil; #x# \"q\"'").arg(c);
    }
    for (int n = 1; n <= 10; ++n) {
        columns << QStringLiteral("definably%1").arg(n);
        values << QStringLiteral("'d%1'").arg(n);
    }
    root.addContact(QStringLiteral("Meier"), QStringLiteral("Jo"), columns.join(QLatin1Char(',')),
                    values.join(QLatin1Char(',')));
    // A contact with nothing but its names, so that a line of empty fields goes through export and
    // import as well.
    root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"));
    QCOMPARE(store.place(), QString());
    QStringList select;
    // Without coalesce one NULL would turn the whole joined row into NULL. It also makes NULL and
    // the empty text equal, so the test does not tell those two apart.
    for (const QString &c : QStringList{"lastname", "firstname"} + columns)
        select << QStringLiteral("coalesce(%1,'')").arg(c);
    // The fixed order makes the read before the export and the read after the import pick the same
    // contact.
    const QString row = QStringLiteral("SELECT ") + select.join(QStringLiteral("||'|'||")) +
                        QStringLiteral(" FROM contacts ORDER BY lastname");
    const QString before = store.value(row).toString();
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("all.csv"));
    const Run exported =
        run(QStringList{QStringLiteral("export"), csv, QStringLiteral("--data-root"), root.root()} +
            options);
    QCOMPARE(exported.status, 0);
    // Goes through the store and not the root, because after place() the rows that the verbs see
    // may live on a server.
    QVERIFY(store.exec(QStringLiteral("DELETE FROM contacts")));
    const Run imported =
        run({QStringLiteral("import"), csv, QStringLiteral("--data-root"), root.root()});
    QCOMPARE(imported.status, 0);
    QVERIFY2(imported.err.endsWith(QStringLiteral("2 Kontakte wurden importiert.\n")),
             qPrintable(imported.err));
    // Every exported header must be recognised again, and the empty last slot must not be reported
    // as a skipped column.
    QVERIFY2(!imported.err.contains(QStringLiteral("nicht importiert")), qPrintable(imported.err));
    QCOMPARE(store.count(), 2);
    QCOMPARE(store.value(row).toString(), before);
}

void TestExchangeCli::importStoresEveryCharacterAsRead()
{
    // Backslashes, tabs, line breaks, a text that looks like a NULL mark and empty fields come
    // out of the store as they went in, on the file and on a server.
    VerbStore store;
    const TestDataRoot &root = store.root;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    // C++ escapes are resolved first, so "\\N" is a backslash and an N in the file, while "\n" is
    // a real line feed. The second record ends in a backslash right before its line end, which
    // must not swallow that line end. The third holds nothing but two-character sequences that
    // look like escapes.
    writeFile(csv, QStringLiteral("Back\\slash;Tab\there;\\N;\"line\nbreak\r\nCR\r end\"\r\n"
                                  "Ünïcødé 🙂;;x\\0;end\\\r\n"
                                  "\\\\;\\t;\\n;\"\"\r\n")
                       .toUtf8());
    QCOMPARE(store.place(), QString());
    // Encoding, separator and columns are all named, so that nothing depends on detection and a
    // difference can come only from reading or storing.
    const Run r =
        run({QStringLiteral("import"), csv, QStringLiteral("--columns"),
             QStringLiteral("lastname,firstname,city,memo"), QStringLiteral("--separator"),
             QStringLiteral(";"), QStringLiteral("--encoding"), QStringLiteral("UTF-8"),
             QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    // Joins the fields with "|" and shows a NULL as <null>, so that an empty field and a missing
    // one look different. The last part is the length of the contact's key, expected to be 32. The
    // name goes through SqlDialect::literal() because it holds backslashes itself.
    const auto stored = [&](const QString &lastname) {
        return store
            .value(QStringLiteral("SELECT coalesce(firstname,'<null>')||'|'||"
                                  "coalesce(city,'<null>')||'|'||coalesce(memo,'<null>')||'|'||"
                                  "length(server_key) FROM contacts WHERE lastname=%1")
                       .arg(SqlDialect::literal(lastname)))
            .toString();
    };
    QCOMPARE(stored(QStringLiteral("Back\\slash")),
             QStringLiteral("Tab\there|\\N|line\nbreak\r\nCR\r end|32"));
    // The empty first name must be stored as an empty text; a NULL would give
    // "<null>|x\0|end\|32".
    QCOMPARE(stored(QStringLiteral("Ünïcødé 🙂")), QStringLiteral("|x\\0|end\\|32"));
    QCOMPARE(stored(QStringLiteral("\\\\")), QStringLiteral("\\t|\\n||32"));
}

void TestExchangeCli::importNamesTheColumnsItSkips()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    QCOMPARE(store.place(), QString());
    const Run r = run({QStringLiteral("import"),
                       QStringLiteral(CRVP_TEST_DATA "/exchange/mailprogram_en.csv"),
                       QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    // The message gives the number and the header of a column, in file order, so that a user can
    // find it again and name it with --columns.
    QVERIFY2(
        r.err.contains(QStringLiteral("nicht importiert: 3 \"Middle Name\", 7 \"Department\"")),
        qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("38 \"E-mail 2 Address\"")), qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("1 Kontakte wurden importiert.\n")), qPrintable(r.err));
    // The mail field keeps the first address, while the column "E-mail 2 Address" is among those
    // reported as skipped.
    QCOMPARE(store
                 .value(QStringLiteral("SELECT street||'|'||mobil||'|'||mail FROM "
                                       "contacts WHERE lastname='Müller'"))
                 .toString(),
             QStringLiteral("Gartenweg 2|0170 1|hans@example.com"));
}

void TestExchangeCli::eastAsianFileIsReadInItsCodePage()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("jp.csv"));
    // Shift_JIS: "Name;Vorname" and 山田 / ヤマダ たろう.
    writeFile(csv, QByteArray("Name;Vorname\r\n\x8E\x52\x93\x63;\x83\x84\x83\x7D\x83\x5F "
                              "\x82\xBD\x82\xEB\x82\xA4\r\n"));
    QCOMPARE(store.place(), QString());
    const Run r = run({QStringLiteral("import"), csv, QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    QCOMPARE(store.value(QStringLiteral("SELECT firstname FROM contacts WHERE lastname='山田'"))
                 .toString(),
             QStringLiteral("ヤマダ たろう"));
}

void TestExchangeCli::exportCountsWhatTheEncodingCannotHold()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    root.execSql(QStringLiteral("DELETE FROM contacts"));
    // ë exists in Windows-1252 but not in ASCII, and the five Greek letters exist in neither. That
    // gives 5 characters for ANSI and 5 + 1 = 6 for ASCII.
    root.addContact(QStringLiteral("Zoë"), QStringLiteral("Ωμέγα"));
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    const Run ansi = run({QStringLiteral("export"), csv, QStringLiteral("--fields"),
                          QStringLiteral("lastname,firstname"), QStringLiteral("--encoding"),
                          QStringLiteral("ANSI"), QStringLiteral("--data-root"), root.root()});
    // Characters that do not fit are reported but do not fail the export; the status stays 0.
    QCOMPARE(ansi.status, 0);
    QVERIFY2(ansi.err.contains(QStringLiteral("5 Zeichen kann der Zeichensatz ANSI nicht")),
             qPrintable(ansi.err));
    const Run ascii = run({QStringLiteral("export"), csv, QStringLiteral("--fields"),
                           QStringLiteral("lastname,firstname"), QStringLiteral("--encoding"),
                           QStringLiteral("ASCII"), QStringLiteral("--data-root"), root.root()});
    QVERIFY2(ascii.err.contains(QStringLiteral("6 Zeichen kann der Zeichensatz ASCII nicht")),
             qPrintable(ascii.err));
    const Run utf8 = run({QStringLiteral("export"), csv, QStringLiteral("--encoding"),
                          QStringLiteral("UTF-8"), QStringLiteral("--data-root"), root.root()});
    QVERIFY2(!utf8.err.contains(QStringLiteral("Zeichen kann")), qPrintable(utf8.err));
}

// Each row gives the file's bytes, extra options, the expected status and a part of the last
// message. Most files fail on their content with status 1; a malformed option value such as an
// unknown column gives 2.
void TestExchangeCli::failuresLeaveTheDatabaseAsBefore_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QString wide;
    for (int i = 0; i < 10000; ++i)
        wide += QStringLiteral("f%1,").arg(i);
    QTest::newRow("10,000 fields")
        << wide.toUtf8() << QStringList() << 1 << QStringLiteral("zu viele Spalten");
    // The length is given because the array holds zero bytes, at which the plain constructor would
    // stop: 8 + 4 + 4 = 16 bytes.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QStringList() << 1
                            << QStringLiteral("keine Textdatei");
    QTest::newRow("empty") << QByteArray() << QStringList() << 1
                           << QStringLiteral("keine Datensätze");
    // Neither "foo" nor "bar" matches a contact field, so there is no column left to import.
    QTest::newRow("nothing mapped") << QByteArray("foo,bar\n1,2\n") << QStringList() << 1
                                    << QStringLiteral("einem Kontaktfeld");
    QTest::newRow("unknown group")
        << QByteArray("Name\nA\n") << QStringList{QStringLiteral("--group"), QStringLiteral("X")}
        << 1 << QStringLiteral("Gruppe \"X\" gibt es nicht");
    QTest::newRow("unknown column")
        << QByteArray("A\n") << QStringList{QStringLiteral("--columns"), QStringLiteral("shoesize")}
        << 2 << QStringLiteral("unknown contact field 'shoesize'");
    // The import reports an unknown encoding with status 1, whereas the export refuses one with
    // status 2.
    QTest::newRow("unknown encoding")
        << QByteArray("A\n") << QStringList{QStringLiteral("--encoding"), QStringLiteral("klingon")}
        << 1 << QStringLiteral("klingon");
    QTest::newRow("UTF-8 named, other bytes")
        << QByteArray("Name\nM\xFC"
                      "ller\n")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("UTF-8")} << 1
        << QStringLiteral("Zeile 2");
    QTest::newRow("UTF-8 with one bad byte") << QByteArray("Name\nM\xC3\xBC"
                                                           "ller\nGie\xDF"
                                                           "en\nK\xC3\xB6ln\n")
                                             << QStringList() << 1 << QStringLiteral("Zeile 3");
    // Kanji in Shift_JIS that other code pages read as well.
    QTest::newRow("unclear double-byte code page")
        << QByteArray(
               "Name\n\x8E\x52\x93\x63\n\x97\xE9\x96\xD8\n\x93\x63\x92\x86\n\x88\xEA\x98\x59\n")
        << QStringList() << 1 << QStringLiteral("--encoding");
    QTest::newRow("long enclosing")
        << QByteArray("A\n") << QStringList{QStringLiteral("--enclosing"), QStringLiteral("''")}
        << 2 << QStringLiteral("one character");
    // A marker for the test function, not an option of the verb: it is removed there and the path
    // of a file that was never written is used.
    QTest::newRow("missing file") << QByteArray() << QStringList{QStringLiteral("--missing")} << 1
                                  << QStringLiteral("kann nicht gelesen werden");
}

void TestExchangeCli::failuresLeaveTheDatabaseAsBefore()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, message);
    VerbStore store;
    const TestDataRoot &root = store.root;
    // The one contact that must still be there after the failure. It makes the final count tell an
    // untouched table from an emptied one.
    root.addContact(QStringLiteral("Bestand"), QStringLiteral("Bleibt"));
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("in.csv"));
    if (options == QStringList{QStringLiteral("--missing")}) {
        options.clear();
        file = dir.filePath(QStringLiteral("gone.csv"));
    } else {
        writeFile(file, content);
    }
    const Run r = run(
        QStringList{QStringLiteral("import"), file, QStringLiteral("--data-root"), root.root()} +
        options);
    QCOMPARE(r.status, status);
    // The text ends in a line feed, so the last section is empty and section -2 is the last line:
    // "a\ncrvp: x\n" gives "crvp: x".
    const QString last = r.err.section(QLatin1Char('\n'), -2, -2);
    QVERIFY2(last.startsWith(QStringLiteral("crvp: ")) && last.contains(message),
             qPrintable(r.err));
    QCOMPARE(store.count(), 1);
}

// Each row names the table whose insert is refused and the condition for refusing it. The CSV name
// is a placeholder that the test function replaces with a written file; the vCard path is used as
// it is.
void TestExchangeCli::refusedWriteLeavesTheDatabaseAsBefore_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("condition");
    const QString csv = QStringLiteral("in.csv");
    const QString vcf = QStringLiteral(CRVP_TEST_DATA "/exchange/mixed_line_ends.vcf");
    const QStringList group{QStringLiteral("--group"), QStringLiteral("Kunden")};
    // The last row, after the others are written.
    QTest::newRow("contact") << csv << QStringList() << QStringLiteral("BEFORE INSERT ON contacts")
                             << QStringLiteral("NEW.lastname='Letzter'");
    // The first card is refused already, since the condition holds for any name other than the
    // contact put in beforehand.
    QTest::newRow("card") << vcf << QStringList() << QStringLiteral("BEFORE INSERT ON contacts")
                          << QStringLiteral("NEW.lastname<>'Bestand'");
    // The group links, after every contact is written.
    QTest::newRow("group link") << csv << group << QStringLiteral("BEFORE INSERT ON contact2group")
                                << QStringLiteral("1=1");
    QTest::newRow("card's group link")
        << vcf << group << QStringLiteral("BEFORE INSERT ON contact2group")
        << QStringLiteral("1=1");
}

// A row the store refuses part way through takes back every row the import wrote before it.
void TestExchangeCli::refusedWriteLeavesTheDatabaseAsBefore()
{
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(QString, event);
    QFETCH(QString, condition);
    VerbStore store;
    const TestDataRoot &root = store.root;
    root.addContact(QStringLiteral("Bestand"), QStringLiteral("Bleibt"));
    root.execSql(QStringLiteral("INSERT INTO groups (id,parent,treelevel,name) VALUES "
                                "(1,0,0,'Kunden')"));
    QCOMPARE(store.place(), QString());
    // The trigger goes in after place(), into the store the verb will write to, and after the
    // existing contact and group, which it must not block.
    QVERIFY(store.exec(
        refusingTrigger(QStringLiteral("refuse"), event, condition, QStringLiteral("abgelehnt"))));
    QTemporaryDir dir;
    if (file == QLatin1String("in.csv")) {
        file = dir.filePath(file);
        // "Letzter" stands last, so with the contact trigger two inserts have gone through before
        // the third is refused.
        writeFile(file, QByteArray("Name;Vorname\nErster;A\nZweiter;B\nLetzter;C\n"));
    }
    const Run r = run(
        QStringList{QStringLiteral("import"), file, QStringLiteral("--data-root"), root.root()} +
        options);
    QCOMPARE(r.status, 1);
    // The store's own message has to reach the user, not just a general failure text.
    QVERIFY2(r.err.contains(QStringLiteral("abgelehnt")), qPrintable(r.err));
    // The existing contact alone is left. A count of 3 would mean that Erster and Zweiter stayed
    // behind after the refused third row.
    QCOMPARE(store.count(), 1);
    QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM contact2group")).toInt(), 0);
}

void TestExchangeCli::exportCsvAndVCard()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    root.addContact(QStringLiteral("Meier"), QStringLiteral("Jo"), QStringLiteral("city,memo"),
                    QStringLiteral("'Bonn','a;b'"));
    root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"), QStringLiteral("city"),
                    QStringLiteral("'Köln'"));
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    // The filter must keep both contacts, as the count below shows. The search for "Zan" later in
    // this test narrows the export to one.
    const Run r = run({QStringLiteral("export"), csv, QStringLiteral("--fields"),
                       QStringLiteral("lastname,city,memo"), QStringLiteral("--encoding"),
                       QStringLiteral("UTF-8"), QStringLiteral("--filter"), QStringLiteral("@e"),
                       QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.endsWith(QStringLiteral("2 Kontakte wurden exportiert.\n")), qPrintable(r.err));
    const QByteArray bytes = readFile(csv);
    // The file opens with the UTF-8 mark, and each line ends in a separator after its last field.
    // The memo is enclosed because it holds the separator; the plain fields are not.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFName;Stadt;Bemerkung;\r\nMeier;Bonn;\"a;b\";"));
    QVERIFY(bytes.contains("\r\nZander;K\xC3\xB6ln;;"));
    // The search text narrows the export.
    QVERIFY(run({QStringLiteral("export"), csv, QStringLiteral("--fields"), QStringLiteral("1"),
                 QStringLiteral("--filter"), QStringLiteral("Zan"), QStringLiteral("--data-root"),
                 root.root()})
                .err.contains(QStringLiteral("1 Kontakte")));

    // The vCard export reads back with the vCard import.
    const QString vcf = dir.filePath(QStringLiteral("out.vcf"));
    QCOMPARE(
        run({QStringLiteral("export"), vcf, QStringLiteral("--data-root"), root.root()}).status, 0);
    QVERIFY(readFile(vcf).startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    // The N line has five parts, with the last three empty here. This also shows that lines end in
    // CR LF.
    QVERIFY(readFile(vcf).contains("\r\nN:Meier;Jo;;;\r\n"));
    // Imported again, each card's UID names its contact: updated, not doubled.
    const Run again =
        run({QStringLiteral("import"), vcf, QStringLiteral("--data-root"), root.root()});
    QCOMPARE(again.status, 0);
    QVERIFY2(again.err.contains(QStringLiteral("2 Kontakte wurden aktualisiert.")),
             qPrintable(again.err));
    // A count of 1 shows that the second import added no further Meier and that the semicolon in
    // the memo came through the vCard unchanged.
    QCOMPARE(store.count(QStringLiteral("WHERE lastname='Meier' AND memo='a;b' AND city='Bonn'")),
             1);
}

// linePrefix selects the lines that carry the name: "N:" in a vCard, and the empty text for CSV,
// where every line after the header counts.
void TestExchangeCli::exportInGermanNameOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("linePrefix");
    QTest::newRow("csv") << "out.csv"
                         << "";
    QTest::newRow("vcard") << "out.vcf"
                           << "N:";
}

void TestExchangeCli::exportInGermanNameOrder()
{
    QFETCH(QString, file);
    QFETCH(QString, linePrefix);
    // The expected order sorts accented letters with their base letter, ab before Ab and Strauss
    // before Strauß. By code point, Çelik, Éclair and Ölmann would come after Zander.
    const QStringList german{"ab",   "Ab",     "Brückner", "Çelik",   "Éclair", "Größer",
                             "Gugl", "Müller", "Ölmann",   "Strauss", "Strauß", "Zander"};
    VerbStore store;
    // Added in reverse, so that an export in insertion order cannot pass by chance.
    for (auto it = german.crbegin(); it != german.crend(); ++it)
        store.root.addContact(*it, QStringLiteral("Eva"));
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    const QString out = dir.filePath(file);
    QCOMPARE(run({QStringLiteral("export"), out, QStringLiteral("--fields"),
                  QStringLiteral("lastname"), QStringLiteral("--encoding"), QStringLiteral("UTF-8"),
                  QStringLiteral("--data-root"), store.root.root()})
                 .status,
             0);
    QStringList names;
    const QStringList lines = QString::fromUtf8(readFile(out)).split(QStringLiteral("\r\n"));
    // Skips the CSV header, which would otherwise count as a name. In the vCard, "FN:" lines drop
    // out because they do not start with "N:". The first section then gives the family name:
    // "N:Zander;Eva;;;" yields "Zander".
    for (const QString &line : lines.mid(linePrefix.isEmpty() ? 1 : 0))
        if (!line.isEmpty() && line.startsWith(linePrefix))
            names << line.mid(linePrefix.size()).section(QLatin1Char(';'), 0, 0);
    QCOMPARE(names, german);
}

void TestExchangeCli::exportVCardVersionAndSplit()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    root.addContact(QStringLiteral("Meier"), QStringLiteral("Jo"));
    root.addContact(QStringLiteral("Meier"), QStringLiteral("Jo"));
    // The slash cannot stand in a file name and the first name is empty, so this contact tests
    // both the replacement and a name without a trailing blank.
    root.addContact(QStringLiteral("A/B"), QString());
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    const QString vcf = dir.filePath(QStringLiteral("all.vcf"));
    Run r = run({QStringLiteral("export"), vcf, QStringLiteral("--vcard-version"),
                 QStringLiteral("4.0"), QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    QCOMPARE(readFile(vcf).count("BEGIN:VCARD\r\nVERSION:4.0\r\n"), 3);
    // Each of the three cards carries its own UID line in the form expected for version 4.0.
    QCOMPARE(readFile(vcf).count("\r\nUID;VALUE=text:"), 3);

    // One card per file; equal names do not overwrite each other.
    const QString folder = dir.filePath(QStringLiteral("cards/sub"));
    r = run({QStringLiteral("export"), QStringLiteral("--split"), folder,
             QStringLiteral("--data-root"), root.root()});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("3 Kontakte")), qPrintable(r.err));
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // The second Meier gets " (2)" and still sorts first, because the blank after "Jo" comes
    // before the dot.
    QCOMPARE(files, (QStringList{QStringLiteral("A_B.vcf"), QStringLiteral("Meier Jo (2).vcf"),
                                 QStringLiteral("Meier Jo.vcf")}));
    for (const QString &f : files) {
        const QByteArray bytes = readFile(QDir(folder).filePath(f));
        // Together with the three file names this shows that the cards were divided up and not
        // written whole into every file.
        QCOMPARE(bytes.count("BEGIN:VCARD"), 1);
        QVERIFY(bytes.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    }
    // Wrong options.
    QCOMPARE(run({QStringLiteral("export"), vcf, QStringLiteral("--vcard-version"),
                  QStringLiteral("2.1"), QStringLiteral("--data-root"), root.root()})
                 .status,
             2);
    // A target file and --split with a folder exclude each other, so giving both is a usage error.
    QCOMPARE(run({QStringLiteral("export"), vcf, QStringLiteral("--split"), folder,
                  QStringLiteral("--data-root"), root.root()})
                 .status,
             2);
}

void TestExchangeCli::exportUsageErrors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // "-" leaves a column empty, so "-,-" is a well-formed list without a single field. It is
    // refused with status 1, unlike the malformed values below with 2.
    QTest::newRow("no field") << QStringList{QStringLiteral("--fields"), QStringLiteral("-,-")} << 1
                              << QStringLiteral("mindestens ein Datenfeld");
    QTest::newRow("bad encoding") << QStringList{QStringLiteral("--encoding"),
                                                 QStringLiteral("EBCDIC")}
                                  << 2 << QStringLiteral("unknown encoding 'EBCDIC'");
    QTest::newRow("bad format") << QStringList{QStringLiteral("--format"), QStringLiteral("xls")}
                                << 2 << QStringLiteral("csv or vcard");
    QTest::newRow("long separator")
        << QStringList{QStringLiteral("--separator"), QStringLiteral(";;")} << 2
        << QStringLiteral("one character");
}

void TestExchangeCli::exportUsageErrors()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, message);
    VerbStore store;
    const TestDataRoot &root = store.root;
    QCOMPARE(store.place(), QString());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.csv"));
    const Run r = run(
        QStringList{QStringLiteral("export"), file, QStringLiteral("--data-root"), root.root()} +
        options);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.section(QLatin1Char('\n'), -2, -2).contains(message), qPrintable(r.err));
    // A refused export must not leave an empty or half-written target behind.
    QVERIFY(!QFile::exists(file));
}

void TestExchangeCli::programRunsHeadless()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    writeFile(csv, QByteArray("Name,Vorname\nOhne,Bildschirm\n"));
    QCOMPARE(store.place(), QString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM is removed as well, so that a setting such as "offscreen" in the test's own
    // environment cannot hide a program that needs a display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM),
            {QStringLiteral("import"), csv, QStringLiteral("--data-root"), root.root()});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // The exit code alone would not show that the child process wrote to this root's store, so the
    // row is looked up from the test process.
    QCOMPARE(store.count(QStringLiteral("WHERE firstname='Bildschirm'")), 1);
    // The same QProcess is started again once the first run has finished; it keeps the environment
    // without a display.
    p.start(QStringLiteral(CRVP_PROGRAM), {QStringLiteral("export"), QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(30000));
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char *option : {"--format", "--encoding", "--separator", "--fields", "--filter"})
        QVERIFY2(help.contains(QLatin1String(option)), qPrintable(help));
}

// Two desktops importing into one store at the same moment, as two processes: both succeed and
// every contact has a key of its own (the phones update and delete by key). The clock of both
// reads the same second, so the key inputs are the same too.
void TestExchangeCli::twoImportsAtOnceKeepKeysApart()
{
    VerbStore store;
    const TestDataRoot &root = store.root;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    QByteArray rows("Name,Vorname\n");
    // Large enough to make the two imports likely to overlap. The checks below derive their totals
    // from it: 2 * 20000 = 40000.
    constexpr int Rows = 20000;
    for (int i = 0; i < Rows; ++i)
        rows += "Zeile" + QByteArray::number(i) + ",Gleich\n";
    writeFile(csv, rows);
    {
        // Upgraded first, as a store two desktops share is.
        Tdata data;
        data.setDatabaseFile(root.database());
        QVERIFY(data.ConnectToServer() && data.DBUpgrade(0));
    }
    QCOMPARE(store.place(), QString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first, second;
    // Both are started before either is waited for. Waiting inside this loop would run the imports
    // one after the other and the test would lose its point.
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(CRVP_PROGRAM),
                 {QStringLiteral("import"), csv, QStringLiteral("--data-root"), root.root()});
    }
    for (QProcess *p : {&first, &second}) {
        QVERIFY(p->waitForFinished(120000));
        // The error output of the child is the message, since a bare exit code would not tell
        // which step failed.
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    // No row may be lost to the other process or merged with its twin.
    QCOMPARE(store.count(), 2 * Rows);
    // Any key used twice would push the distinct count below 40000.
    QCOMPARE(store.value(QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts")).toInt(),
             2 * Rows);
    // Every inserted contact needs its own 'i' entry in the protocol table, also when two
    // processes write to it at once.
    QCOMPARE(
        store.value(QStringLiteral("SELECT count(*) FROM protocol WHERE operation='i'")).toInt(),
        2 * Rows);
}

// Supplies main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(TestExchangeCli)
#include "tst_exchangecli.moc"
