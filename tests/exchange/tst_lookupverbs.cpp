/*
 * Runs the verbs list, show and query in process and checks their exit status, output and error
 * text. Contacts fills a data root and places it in the store under test; its args() ties a
 * command to that root, and run() executes the command with string streams in place of the
 * console. The tests that use Contacts check its error first, since nothing after a failed
 * placement would mean much. In the expected results status 0 is success, 1 means nothing was
 * found and 2 a wrong command line. The two text helpers behind query, queryLine() and
 * mailAddresses(), are tested directly without any data.
 */
#include "cli/commandLine.h"
#include "exchange/lookupVerbs.h"
#include "providerStore.h"
#include "testDataRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QtTest>

namespace {
struct Run {
    // Starts at a value that no test expects, so it cannot pass for a real exit status.
    int status = -1;
    QString out;
    QString err;
};

Run run(const QStringList &arguments)
{
    // Declared before the streams, which write into its strings through pointers, so that it
    // outlives them.
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    CommandLine commandLine(
        {LookupVerbs::listVerb(), LookupVerbs::showVerb(), LookupVerbs::queryVerb()});
    // The first element takes the place of the program name, as in argv; the verb and its options
    // follow.
    r.status = commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, out, err, false);
    return r;
}

// Names with commas, quotes and umlauts, values with tabs and line breaks, two addresses in one
// field, a contact without an address and one in a group.
// On the server run the prepared file moves into a database of its own there.
struct Contacts {
    // Members are destroyed in reverse order, so the provider goes while the data root still
    // exists.
    TestDataRoot root;
    ProviderStore provider;
    QString error; // why the store could not be placed
    int meier = 0;
    int oelmann = 0;
    Contacts()
    {
        // The third argument names the columns, the fourth gives one SQL expression for each.
        // char(9) puts a tab into the organisation, which the line-based outputs must not pass on.
        meier = root.addContact(QStringLiteral("Meier, Jr."), QStringLiteral("Hans \"Hansi\""),
                                QStringLiteral("mail,organisation"),
                                QStringLiteral("'hans@meier.example','Meier' || char(9) || "
                                               "'GmbH'"));
        // Three addresses with one repeated: query has to answer with two lines. The memo holds a
        // CR LF pair that the JSON output must keep.
        oelmann = root.addContact(QStringLiteral("Ölmann"), QStringLiteral("Jörg"),
                                  QStringLiteral("mail,memo"),
                                  QStringLiteral("'joerg@oel.example; <j2@oel.example>, "
                                                 "joerg@oel.example','Zeile 1' || char(13) || "
                                                 "char(10) || 'Zeile 2'"));
        // Matches a search for "meier" but has no address, so list counts this contact while query
        // leaves it out.
        root.addContact(QStringLiteral("Meierhof"), QString());
        root.addContact(QString(), QString(), QStringLiteral("mail,organisation,city"),
                        QStringLiteral("'info@meierei.example','Meierei' || char(10) || 'Nord',"
                                       "'Kiel'"));
        root.execSql(QStringLiteral("INSERT INTO groups (id, parent, treelevel, name) VALUES "
                                    "(1, 0, 0, 'Kunden');\n"
                                    "INSERT INTO contact2group (contact_id, group_id) VALUES "
                                    "(%1, 1);")
                         .arg(oelmann));
        // The first verb upgrades the file; then one contact gets a key of its own.
        run(args({QStringLiteral("list")}));
        // A known key lets show() look the contact up by key and find it again as the UID of the
        // vCard.
        root.execSql(
            QStringLiteral("UPDATE contacts SET server_key='key-meier' WHERE id=%1;").arg(meier));
        // Placing comes last because the SQL above works on the prepared file, which may move away
        // here. The result is kept in a field since a QVERIFY in a constructor would only leave
        // the constructor, not the test.
        error = provider.place(root);
    }
    QStringList args(const QStringList &verb) const
    {
        return verb + QStringList{QStringLiteral("--data-root"), root.root()};
    }
};

// Splits output into lines without counting the final line end: "a\nb\n" gives two entries, empty
// text none. Just one empty entry is dropped, so an extra blank line at the end still shows up in
// a size check.
QStringList lines(const QString &text)
{
    QStringList out = text.split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}
} // namespace

class TestLookupVerbs : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a function ending in _data first and then the function of the same name once
    // for each row it added.
    void queryLine_data();
    void queryLine();
    void mailAddresses_data();
    void mailAddresses();
    void queryAnswersInTheMailProgramsForm();
    void queryFindsNothing();
    void listFormats_data();
    void listFormats();
    void listFilters_data();
    void listFilters();
    void listJson();
    void show_data();
    void show();
};

void TestLookupVerbs::queryLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << QStringLiteral("Jörg Ölmann") << QStringLiteral("Kiel")
                           << QStringLiteral("a@b.example\tJörg Ölmann\tKiel");
    // The tab is the separator, so commas and quotes need no escaping. An empty note still keeps
    // its tab, which leaves three columns in the line.
    QTest::newRow("comma and quotes stay")
        << QStringLiteral("Hans \"Hansi\" Meier, Jr.") << QString()
        << QStringLiteral("a@b.example\tHans \"Hansi\" Meier, Jr.\t");
    QTest::newRow("tab inside") << QStringLiteral("A\tB") << QStringLiteral("C\t\tD")
                                << QStringLiteral("a@b.example\tA B\tC D");
    // A run of tabs or line breaks shrinks to one space: \r\n gives a single blank, and the
    // Unicode line separator U+2028 counts as a break as well.
    QTest::newRow("line breaks inside") << QStringLiteral("A\r\nB") << QStringLiteral("C\nD\u2028E")
                                        << QStringLiteral("a@b.example\tA B\tC D E");
}

void TestLookupVerbs::queryLine()
{
    QFETCH(QString, name);
    QFETCH(QString, note);
    QFETCH(QString, line);
    QCOMPARE(LookupVerbs::queryLine(QStringLiteral("a@b.example"), name, note), line);
}

void TestLookupVerbs::mailAddresses_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("no address") << QStringLiteral("keine") << QStringList();
    QTest::newRow("one") << QStringLiteral(" a@b.example ") << QStringList{"a@b.example"};
    QTest::newRow("separators, brackets, twice")
        << QStringLiteral("a@b.example; <c@d.example>,a@b.example e@f.example")
        << QStringList{"a@b.example", "c@d.example", "e@f.example"};
}

void TestLookupVerbs::mailAddresses()
{
    QFETCH(QString, field);
    QFETCH(QStringList, addresses);
    QCOMPARE(LookupVerbs::mailAddresses(field), addresses);
}

void TestLookupVerbs::queryAnswersInTheMailProgramsForm()
{
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    const Run r = run(c.args({QStringLiteral("query"), QStringLiteral("meier")}));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    const QStringList out = lines(r.out);
    // Makes sure there is a first line and at least one entry before first() and mid(1) are used.
    QVERIFY2(out.size() >= 2, qPrintable(r.out));
    // A first line the mail program shows as it is, then one entry per line.
    QVERIFY(!out.first().contains(QLatin1Char('\t')));
    QVERIFY(!r.out.contains(QLatin1Char('\r')));
    // The name is built as first name, then last name. Where a name exists the organisation serves
    // as the note, with its tab turned into a blank: "Meier GmbH".
    QCOMPARE(out.mid(1),
             (QStringList{
                 // no name: the organisation, the city as the note
                 QStringLiteral("info@meierei.example\tMeierei Nord\tKiel"),
                 QStringLiteral("hans@meier.example\tHans \"Hansi\" Meier, Jr.\tMeier GmbH"),
             }));
    for (const QString &line : out.mid(1))
        QCOMPARE(line.count(QLatin1Char('\t')), 2);

    // Umlauts, an address per line, found through another field.
    const Run oel = run(c.args({QStringLiteral("query"), QStringLiteral("oel.example")}));
    QCOMPARE(oel.status, 0);
    // "oel.example" occurs only in the mail field. The note stays empty because this contact has
    // neither organisation nor city; the memo is not used for it.
    QCOMPARE(lines(oel.out).mid(1), (QStringList{QStringLiteral("joerg@oel.example\tJörg Ölmann\t"),
                                                 QStringLiteral("j2@oel.example\tJörg Ölmann\t")}));

    // aerc reads every line as an entry.
    const Run aerc = run(c.args(
        {QStringLiteral("query"), QStringLiteral("--no-first-line"), QStringLiteral("Ölmann")}));
    QCOMPARE(aerc.status, 0);
    // Compared without mid(1): the option has to remove the first line altogether.
    QCOMPARE(lines(aerc.out), (QStringList{QStringLiteral("joerg@oel.example\tJörg Ölmann\t"),
                                           QStringLiteral("j2@oel.example\tJörg Ölmann\t")}));
}

void TestLookupVerbs::queryFindsNothing()
{
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    // Meierhof has no address: nothing to offer is nothing found.
    for (const QString &text : {QStringLiteral("niemand"), QStringLiteral("Meierhof")}) {
        // The first line is printed even when there are no entries, so the output is one line
        // without a tab and the status alone is 1.
        const Run r = run(c.args({QStringLiteral("query"), text}));
        QCOMPARE(r.status, 1);
        QCOMPARE(lines(r.out).size(), 1);
        QVERIFY(!r.out.contains(QLatin1Char('\t')));
    }
    // A query without a search text is a usage error. It prints nothing to the output, not even
    // the first line.
    const Run none = run(c.args({QStringLiteral("query")}));
    QCOMPARE(none.status, 2);
    QCOMPARE(none.out, QString());
}

void TestLookupVerbs::listFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("contains");
    // Five lines are the header and the four contacts. The other formats use -1, which skips the
    // count, since there a contact can take several lines.
    QTest::newRow("table") << QStringLiteral("table") << 5 << QStringLiteral("Ölmann");
    // A line break inside a value is enclosed, as CSV readers expect it.
    QTest::newRow("csv") << QStringLiteral("csv") << -1
                         << QStringLiteral(
                                "\n;;;;;;;Kiel;;;;;info@meierei.example;;\"Meierei\nNord\";");
    // A bare comma would separate list values in a vCard, so the one in the name is escaped.
    QTest::newRow("vcard") << QStringLiteral("vcard") << -1 << QStringLiteral("N:Meier\\, Jr.;");
}

void TestLookupVerbs::listFormats()
{
    QFETCH(QString, format);
    // This local hides the helper of the same name, which is why the call below is written
    // ::lines().
    QFETCH(int, lines);
    QFETCH(QString, contains);
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    const Run r = run(c.args({QStringLiteral("list"), QStringLiteral("--format"), format}));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.contains(contains), qPrintable(r.out));
    // A header line and one line per contact, whatever the values hold.
    if (lines >= 0)
        QCOMPARE(::lines(r.out).size(), lines);
    // Four cards, so contacts without a name or without an address are exported as well.
    if (format == QLatin1String("vcard"))
        QCOMPARE(r.out.count(QStringLiteral("BEGIN:VCARD")), 4);
    if (format == QLatin1String("table")) {
        QVERIFY(!r.out.contains(QLatin1Char('\t')));
        // The expected row spells out the padding and so depends on the data: both names are the
        // longest in their columns, and two blanks follow each. A contact with a longer name would
        // change this text.
        QVERIFY2(
            r.out.contains(QStringLiteral("\n%1   Meier, Jr.  Hans \"Hansi\"  hans@meier.example")
                               .arg(c.meier)),
            qPrintable(r.out));
    }
    // The quotes inside the first name are doubled and the value is enclosed. The comma in the
    // last name needs neither, because the separator is a semicolon.
    if (format == QLatin1String("csv"))
        QVERIFY(r.out.contains(QStringLiteral("\nMeier, Jr.;\"Hans \"\"Hansi\"\"\";")));
}

void TestLookupVerbs::listFilters_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("contacts");
    QTest::newRow("all") << QStringList() << 0 << 4;
    // Two are expected although three contacts hold "Meier" in some field. The search of list is
    // thus narrower than that of query, which also answers with the nameless contact.
    QTest::newRow("search") << QStringList{QStringLiteral("--search"), QStringLiteral("Meier")} << 0
                            << 2;
    QTest::newRow("group") << QStringList{QStringLiteral("--group"), QStringLiteral("Kunden")} << 0
                           << 1;
    // The group holds only the contact Ölmann, so the two filters together leave nothing. An empty
    // result is still status 0, unlike the unknown group below.
    QTest::newRow("search and group")
        << QStringList{QStringLiteral("--search"), QStringLiteral("Meier"),
                       QStringLiteral("--group"), QStringLiteral("Kunden")}
        << 0 << 0;
    QTest::newRow("unknown group")
        << QStringList{QStringLiteral("--group"), QStringLiteral("Lieferanten")} << 1 << -1;
    // A count of -1 marks a row that must fail. An unknown format is a usage error with status 2,
    // whereas a group that does not exist gives 1.
    QTest::newRow("unknown format")
        << QStringList{QStringLiteral("--format"), QStringLiteral("xml")} << 2 << -1;
}

void TestLookupVerbs::listFilters()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(int, contacts);
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    // The row's options come after "--format json", so the row with the unknown format passes
    // --format twice.
    const Run r = run(c.args(
        QStringList{QStringLiteral("list"), QStringLiteral("--format"), QStringLiteral("json")} +
        options));
    QCOMPARE(r.status, status);
    // On failure the output stays empty, so a reader of the JSON gets no partial data, and the
    // error text is exactly one line.
    if (contacts < 0) {
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        return;
    }
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), contacts);
}

void TestLookupVerbs::listJson()
{
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    // Uses the joined form "--format=json"; the other tests pass the option and its value as two
    // arguments.
    const Run r = run(c.args({QStringLiteral("list"), QStringLiteral("--format=json"),
                              QStringLiteral("--search"), QStringLiteral("Ölmann")}));
    QCOMPARE(r.status, 0);
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(r.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(array.size(), 1);
    const QJsonObject o = array.first().toObject();
    QCOMPARE(o.value(QStringLiteral("id")).toInt(), c.oelmann);
    QCOMPARE(o.value(QStringLiteral("lastname")).toString(), QStringLiteral("Ölmann"));
    // JSON can escape line breaks, so the memo keeps its CR LF, whereas query flattens such
    // values. Groups are given by name, not by id.
    QCOMPARE(o.value(QStringLiteral("memo")).toString(), QStringLiteral("Zeile 1\r\nZeile 2"));
    QCOMPARE(o.value(QStringLiteral("groups")).toArray(), QJsonArray{QStringLiteral("Kunden")});
}

void TestLookupVerbs::show_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contains");
    // "ID" is a placeholder that show() replaces, because the real id is known only once Contacts
    // exists. The label is padded to 14 characters, the width of "Organisation: ".
    QTest::newRow("by id") << QStringLiteral("ID") << QString() << 0
                           << QStringLiteral("Name:         Meier, Jr.\n");
    QTest::newRow("by key") << QStringLiteral("key-meier") << QString() << 0
                            << QStringLiteral("Organisation: Meier GmbH\n");
    QTest::newRow("as vCard") << QStringLiteral("key-meier") << QStringLiteral("vcard") << 0
                              << QStringLiteral("UID:key-meier\r\n");
    QTest::newRow("as JSON") << QStringLiteral("ID") << QStringLiteral("json") << 0
                             << QStringLiteral("\"lastname\": \"Meier, Jr.\"");
    // The text has to be treated as a plain value and match no key. Pasted into a condition, its
    // OR part would be true for every contact and the status would be 0.
    QTest::newRow("a key that looks like SQL")
        << QStringLiteral("x' OR '1'='1") << QString() << 1 << QString();
    QTest::newRow("no such id") << QStringLiteral("999") << QString() << 1 << QString();
}

void TestLookupVerbs::show()
{
    QFETCH(QString, contact);
    QFETCH(QString, format);
    QFETCH(int, status);
    QFETCH(QString, contains);
    Contacts c;
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    if (contact == QLatin1String("ID"))
        contact = QString::number(c.meier);
    QStringList arguments{QStringLiteral("show"), contact};
    // Without a format the option is left out, so these rows check the default text output.
    if (!format.isEmpty())
        arguments << QStringLiteral("--format") << format;
    const Run r = run(c.args(arguments));
    QCOMPARE(r.status, status);
    // A contact that is not found gives one line of error text and no output, whatever was asked
    // for.
    if (status != 0) {
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        return;
    }
    QVERIFY2(r.out.contains(contains), qPrintable(r.out));
}

QTEST_MAIN(TestLookupVerbs)
#include "tst_lookupverbs.moc"
