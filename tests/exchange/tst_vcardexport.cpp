/*
 * Checks the vCard exports and the clipboard text end to end. The store cases write contacts to a
 * database, build cards from them and compare the result with the stored rows, with what the
 * program's own reader gives back, or with what the Python library vobject sees. The smaller cases
 * feed fixed values straight to the writers and compare exact text. Cases on a store must call
 * place() before they use its data module. Rows written through the root have to be there before
 * that call, because it copies them, while rows written through the module come after it.
 */
#include "base/dateFormat.h"
#include "exchange/contactExport.h"
#include "exchange/contactImport.h"
#include "exchange/fastExport.h"
#include "exchange/vCardExport.h"
#include "providerStore.h"
#include "store/contactFields.h"
#include "store/dataModul.h"
#include "store/vCard.h"
#include "store/vCardWriter.h"
#include "testDataRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {
// A data root with its data module on the store of the run. A case writes its rows to the root's
// file, then place() copies them to a database of its own on the server run and connects the
// module there; on the file run it connects the module to the file again.
struct Store {
    // Declared first because root and data below are references into it, and members are
    // initialised in the order of their declaration.
    TestStore file;
    ProviderStore provider;
    TestDataRoot &root = file.root;
    Tdata &data = *file.data;

    QString place()
    {
        // The module lets go of the file before the rows are copied and is connected again only
        // when that worked. The first error is passed on as text, and callers take an empty string
        // as success.
        data.DisconnectFromServer();
        const QString error = provider.place(root);
        return error.isEmpty() ? provider.connect(data, root) : error;
    }
};

QVariant value(Tdata &data, const QString &sql)
{
    QSqlQuery q(data.database());
    // A failed statement and a result without rows both give an invalid QVariant, whose toString()
    // is empty. A comparison with a known value then fails instead of stopping the run here.
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// Every value the store holds for a contact, with awkward characters: separators of vCard text,
// a backslash, line breaks, umlauts, and a free field far longer than a line.
QHash<QString, QString> awkwardValues()
{
    QHash<QString, QString> v;
    v[QStringLiteral("lastname")] = QStringLiteral("Groß; Klein");
    v[QStringLiteral("firstname")] = QStringLiteral("Anna, Maria");
    v[QStringLiteral("salutation")] = QStringLiteral("Frau");
    v[QStringLiteral("title")] = QStringLiteral("Dr. \\ med.");
    v[QStringLiteral("birthday")] = QStringLiteral("1970-01-02");
    v[QStringLiteral("street")] = QStringLiteral("Hauptstr. 1; Hinterhaus");
    v[QStringLiteral("postcode")] = QStringLiteral("10115");
    v[QStringLiteral("city")] = QStringLiteral("Berlin, Mitte");
    v[QStringLiteral("country")] = QStringLiteral("Deutschland");
    v[QStringLiteral("phone")] = QStringLiteral("+49 30 123");
    v[QStringLiteral("fax")] = QStringLiteral("+49 30 124");
    v[QStringLiteral("mobil")] = QStringLiteral("0170 1");
    v[QStringLiteral("mail")] = QStringLiteral("anna@example.org");
    v[QStringLiteral("web")] = QStringLiteral("https://example.org/a?b=c");
    v[QStringLiteral("organisation")] = QStringLiteral("Firma, GmbH & Co");
    v[QStringLiteral("work_street")] = QStringLiteral("Weg 2");
    v[QStringLiteral("work_postcode")] = QStringLiteral("20095");
    v[QStringLiteral("work_city")] = QStringLiteral("Hamburg");
    // In UTF-8 this is 40 times 2 octets, then 3 and 4, then 30 times 1: 117 octets, so the line
    // must be folded whatever stands before the value, and the fold has characters of several
    // octets around it.
    v[QStringLiteral("definably1")] =
        QString(40, QChar(0x00C4)) + QStringLiteral("€𝄞") + QString(30, QLatin1Char('x'));
    v[QStringLiteral("definably2")] = QStringLiteral("a:b;c,d\\e");
    // Each of the remaining free fields gets its own text, "frei 3" to "frei 10", so two fields
    // swapped on the way would show. The loop over the same numbers at the end of
    // everyFieldRoundTrips() relies on this pattern.
    for (int n = 3; n <= 10; ++n)
        v[QStringLiteral("definably%1").arg(n)] = QStringLiteral("frei %1").arg(n);
    v[QStringLiteral("memo")] = QStringLiteral("Zeile eins\nZeile zwei, mit; Zeichen \\");
    return v;
}

// Names go to the free fields by position: the first to definably1, the second to definably2, and
// definably3 to definably10 have none. The first name holds a semicolon and quotes, which a vCard
// parameter cannot carry as they are.
const QStringList FreeNames{QStringLiteral("Hobby; \"Sport\""), QStringLiteral("Kunden-Nr.")};

// Inserts the awkward contact with its groups, the birthday given when it is not empty; its id.
int insertAwkward(Tdata &data, const QString &birthday = QString())
{
    // Writes through the module's own connection, so the contact lands in whichever database the
    // module is connected to: place() has to come first.
    QHash<QString, QString> v = awkwardValues();
    if (!birthday.isEmpty())
        v[QStringLiteral("birthday")] = birthday;
    // One list gives the column names, the number of marks and, further down, the order of the
    // bound values, so the three cannot drift apart.
    QStringList columns = ContactFields::fieldColumns();
    QSqlQuery q(data.database());
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // The key and the time of change are fixed because everyFieldRoundTrips() looks for them
    // again, as the card's UID and as the time the reader reports.
    q.prepare(QStringLiteral("INSERT INTO contacts (") + columns.join(QLatin1Char(',')) +
              QStringLiteral(",gender_id,server_key,created,modified) VALUES (") +
              marks.join(QLatin1Char(',')) +
              QStringLiteral(",2,'0123456789abcdef0123456789abcdef','2020-01-01 10:00:00',"
                             "'2024-05-06 07:08:09')"));
    for (const QString &c : columns)
        q.addBindValue(v.value(c));
    // The function returns an id, so QVERIFY, which leaves with a plain return, does not fit here.
    // A failed insert ends the whole run with the database's message.
    if (!q.exec())
        qFatal("%s", qPrintable(q.lastError().text()));
    // Read before the query is used again: the inserts below would replace it with the id of a
    // group.
    const int id = q.lastInsertId().toInt();
    // Inserted out of alphabetical order, while the test expects Freunde Berlin, Kunden, Verein:
    // the order of the links must not show in the card. The comma in the last name must not split
    // it into two categories.
    for (const char *name : {"Verein", "Freunde Berlin", "Kunden, alt"}) {
        q.prepare(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES (0,0,?)"));
        q.addBindValue(QString::fromUtf8(name));
        q.exec();
        const int group = q.lastInsertId().toInt();
        // The values go by position: the contact first, then the group.
        q.exec(QStringLiteral("INSERT INTO contact2group VALUES (%1,%2)").arg(id).arg(group));
    }
    return id;
}

// The contact's 29 fields and gender as SQL literals: type and bytes on the file, where any
// column takes any type; the bytes on the server, whose columns have one type each.
QStringList storedRow(Tdata &data, int id)
{
    // One "column=literal" entry per field, in a fixed order, so two readings compare as lists. On
    // the file, quote() keeps apart what toString() would merge: a missing value reads NULL, an
    // empty text ''. The contact's id is left out, so a contact imported again under a new id can
    // still equal the old one.
    QStringList out;
    QStringList columns = ContactFields::fieldColumns();
    columns << QStringLiteral("gender_id");
    for (const QString &c : columns)
        out << c + QLatin1Char('=') +
                   value(
                       data,
                       QStringLiteral("SELECT quote(%1) FROM contacts WHERE id=%2").arg(c).arg(id))
                       .toString();
    return out;
}

QJsonArray readWithVobject(const QByteArray &bytes)
{
    // The directory and the card file in it go away when the function returns, so the script has
    // to be finished by then. A file that cannot be opened, a script that fails or one that runs
    // longer than 60 seconds gives an empty array, which the caller's check for one card catches.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cards.vcf"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    // Closing flushes the bytes, so the other process reads the complete file.
    f.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(CRVP_TEST_SOURCE "/vobject_read.py"), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// The values of a property as vobject gives them.
QJsonArray propertyValues(const QJsonObject &card, const char *name)
{
    // The script gives a card as an object from property name to a list of entries, each with a
    // "value" and its "params". A property the card lacks gives an empty array, since toArray() of
    // an undefined value is empty.
    QJsonArray out;
    for (const QJsonValue &v : card.value(QLatin1String(name)).toArray())
        out << v.toObject().value(QStringLiteral("value"));
    return out;
}
} // namespace

// Qt Test runs each private slot as a case, and a slot named like a case with _data appended fills
// its table first: the case then runs once per row. Cases that need a store make their own, so no
// contact passes from one to another.
class TestVCardExport : public QObject
{
    Q_OBJECT
private slots:
    void everyFieldRoundTrips_data();
    void everyFieldRoundTrips();
    void foldingKeepsCharactersWhole();
    void parameterValuesAreQuoted();
    void splitFileNames();
    void categoriesAsTheStoreNamesThem();
    void datesAsTheLocalTimeHasThem_data();
    void datesAsTheLocalTimeHasThem();
    void streamedFileMatchesInMemoryOrFailsWhole();
    void fastVCard21();
    void vcfExtension_data();
    void vcfExtension();
    void fastVCard21ImportsAgain();
    void clipboardLines();
    void clipboardTemplate_data();
    void clipboardTemplate();
};

void TestVCardExport::everyFieldRoundTrips_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("birthday");
    const QString date = QStringLiteral("1970-01-02");
    // A birthday that is no date is kept as the text it is.
    const QString text = QStringLiteral("um 1970; 31.2.");
    QTest::newRow("3.0") << int(VCardWriter::Version::V30) << date;
    QTest::newRow("4.0") << int(VCardWriter::Version::V40) << date;
    QTest::newRow("3.0 birthday text") << int(VCardWriter::Version::V30) << text;
    QTest::newRow("4.0 birthday text") << int(VCardWriter::Version::V40) << text;
}

void TestVCardExport::everyFieldRoundTrips()
{
    QFETCH(int, version);
    QFETCH(QString, birthday);
    const auto v = VCardWriter::Version(version);
    // Decides which property is expected for the birthday. A date gives BDAY in both versions; the
    // text gives X-CRVP-BIRTHDAY in 3.0 and a BDAY of type text in 4.0.
    const bool isDate = DateFormat::fromDbDate(birthday).isValid();
    Store store;
    QCOMPARE(store.place(), QString());
    Tdata &data = store.data;
    const int id = insertAwkward(data, birthday);
    int count = 0;
    // The condition is SQL text that picks the one contact just inserted, so the count must be 1
    // whatever else the store holds.
    const QByteArray bytes = ContactExport::vCards(
        data, QStringLiteral("WHERE contacts.id=%1").arg(id), v, FreeNames, &count);
    QCOMPARE(count, 1);
    QVERIFY(bytes.startsWith(v == VCardWriter::Version::V40 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n"
                                                            : "BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    // Lines of at most 75 octets, each whole UTF-8.
    for (const QByteArray &line : bytes.split('\n')) {
        // Splitting at the line feed leaves the carriage return on the line: 75 octets and one
        // more make 76.
        QVERIFY2(line.size() <= 76, line.constData()); // with its CR
        // A fold inside a character would leave octets that are not valid UTF-8. They decode to
        // replacement characters, and encoding those again gives other bytes than the line had.
        QCOMPARE(QString::fromUtf8(line).toUtf8(), line);
    }

    // Our reader: key, time, groups and the free fields with their names.
    TvCard card;
    card.insertFromBytes(bytes);
    QCOMPARE(card.vContacts.size(), 1);
    const TvContact &c = card.vContacts.first();
    QCOMPARE(c.ID, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(c.Updated, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    QCOMPARE(c.Categories, (QStringList{QStringLiteral("Freunde Berlin"),
                                        QStringLiteral("Kunden, alt"), QStringLiteral("Verein")}));
    // Salutation, ten free fields, gender, and, in 3.0, the birthday when it is no date: 4.0
    // writes that as a BDAY of type text.
    const bool v4 = v == VCardWriter::Version::V40;
    QCOMPARE(c.Extensions.size(), isDate || v4 ? 12 : 13);
    if (!isDate && v4)
        QVERIFY2(bytes.contains("\r\nBDAY;VALUE=text:"), bytes.constData());
    // The title is the name's prefix alone: a ROLE would show as the person's job elsewhere.
    QVERIFY2(!bytes.contains("\r\nROLE"), bytes.constData());
    // The label is what the card carries as the X-NAME parameter. Whole names are compared, so
    // X-CRVP-DEFINABLY10 does not pass for the first field but falls to the last branch, as do the
    // salutation and the gender, and needs an empty label.
    for (const TvExtension &e : c.Extensions)
        if (e.Name == QLatin1String("X-CRVP-DEFINABLY1"))
            QCOMPARE(e.Label, FreeNames[0]);
        else if (e.Name == QLatin1String("X-CRVP-DEFINABLY2"))
            QCOMPARE(e.Label, FreeNames[1]);
        else
            QCOMPARE(e.Label, QString());

    // Imported again, the card's UID names the contact: it is not doubled, and nothing changes.
    const QStringList before = storedRow(data, id);
    // Importing a card that changes nothing must not add a row to the protocol table either, so
    // its count is compared as well.
    const QString logged = value(data, QStringLiteral("SELECT count(*) FROM protocol")).toString();
    const ContactImport::Result again = ContactImport::importVCards(data, card.vContacts);
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(again.count, 0);
    QCOMPARE(again.updated, 1);
    QCOMPARE(storedRow(data, id), before);
    QCOMPARE(value(data, QStringLiteral("SELECT count(*) FROM protocol")).toString(), logged);
    // Into a store that no longer has it, the new contact holds every value as stored, type and
    // bytes, under its key.
    QVERIFY(data.deleteContact(id));
    const ContactImport::Result result = ContactImport::importVCards(data, card.vContacts);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.count, 1);
    QCOMPARE(storedRow(data, result.ids.first().toInt()), before);
    QCOMPARE(
        value(data,
              QStringLiteral("SELECT server_key FROM contacts WHERE id=%1").arg(result.ids.first()))
            .toString(),
        QStringLiteral("0123456789abcdef0123456789abcdef"));

    // Another program's reader sees every field.
    const QJsonArray cards = readWithVobject(bytes);
    QCOMPARE(cards.size(), 1);
    const QJsonObject o = cards.first().toObject();
    const QHash<QString, QString> values = awkwardValues();
    // Expected values come from awkwardValues(), not from the database, so an error on the way
    // into the store would show too. The birthday can differ there from the one this row inserted,
    // and is compared with the row's own text further down.
    auto text = [&values](const char *column) { return QJsonValue(values.value(column)); };
    QCOMPARE(propertyValues(o, "UID").first(), QJsonValue("0123456789abcdef0123456789abcdef"));
    // The parts of N are family name, given name, additional names, prefix and suffix, hence the
    // title at index 3. The semicolon in "Groß; Klein" must arrive inside the first part and not
    // start the next.
    const QJsonArray n = propertyValues(o, "N").first().toArray();
    QCOMPARE(n[0], text("lastname"));
    QCOMPARE(n[1], text("firstname"));
    QCOMPARE(n[3], text("title"));
    // The formatted name is first name, space, last name, without the title.
    QCOMPARE(propertyValues(o, "FN").first(),
             QJsonValue(QStringLiteral("Anna, Maria Groß; Klein")));
    // The home address comes first, the work address second. The seven parts of ADR are post box,
    // extended address, street, city, region, postcode and country, so the fields stand at 2, 3, 5
    // and 6.
    const QJsonArray adr = propertyValues(o, "ADR");
    QCOMPARE(adr.size(), 2);
    QCOMPARE(adr[0].toArray()[2], text("street"));
    QCOMPARE(adr[0].toArray()[3], text("city"));
    QCOMPARE(adr[0].toArray()[5], text("postcode"));
    QCOMPARE(adr[0].toArray()[6], text("country"));
    QCOMPARE(adr[1].toArray()[2], text("work_street"));
    QCOMPARE(adr[1].toArray()[3], text("work_city"));
    QCOMPARE(adr[1].toArray()[5], text("work_postcode"));
    // The order is part of the check: phone, fax, mobile number.
    QCOMPARE(propertyValues(o, "TEL"), (QJsonArray{text("phone"), text("fax"), text("mobil")}));
    QCOMPARE(propertyValues(o, "EMAIL").first(), text("mail"));
    QCOMPARE(propertyValues(o, "URL").first(), text("web"));
    QCOMPARE(propertyValues(o, "NOTE").first(), text("memo"));
    QCOMPARE(propertyValues(o, "X-CRVP-SALUTATION").first(), text("salutation"));
    QCOMPARE(propertyValues(o, "X-CRVP-DEFINABLY1").first(), text("definably1"));
    QCOMPARE(o.value(QStringLiteral("X-CRVP-DEFINABLY2"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("params"))
                 .toObject()
                 .value(QStringLiteral("X-NAME")),
             QJsonValue(QJsonArray{QStringLiteral("Kunden-Nr.")}));
    for (int k = 3; k <= 10; ++k)
        QCOMPARE(o.value(QStringLiteral("X-CRVP-DEFINABLY%1").arg(k))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("value")),
                 QJsonValue(QStringLiteral("frei %1").arg(k)));
    QCOMPARE(propertyValues(o, "CATEGORIES").first(),
             QJsonValue(QJsonArray{QStringLiteral("Freunde Berlin"), QStringLiteral("Kunden, alt"),
                                   QStringLiteral("Verein")}));
    // For a real date it is enough here that BDAY is there: its exact form is checked in
    // datesAsTheLocalTimeHasThem().
    if (isDate)
        QVERIFY(!propertyValues(o, "BDAY").isEmpty());
    else if (v4)
        QCOMPARE(propertyValues(o, "BDAY"), QJsonArray{QJsonValue(birthday)});
    else
        QCOMPARE(propertyValues(o, "X-CRVP-BIRTHDAY"), QJsonArray{QJsonValue(birthday)});
    QVERIFY(!propertyValues(o, "REV").isEmpty());
}

void TestVCardExport::foldingKeepsCharactersWhole()
{
    // Every length around the fold, with characters of one to four octets.
    for (const QString &piece :
         {QStringLiteral("a"), QStringLiteral("ä"), QStringLiteral("€"), QStringLiteral("𝄞")}) {
        // "NOTE:" adds 5 octets. With "a", length 70 gives a line of exactly 75 that may stay
        // whole, and 71 gives 76, which must be folded. The upper lengths need more than one fold.
        for (int len = 60; len < 200; ++len) {
            QString text;
            // Whole characters are added until the length is reached, so the text can be a little
            // longer than asked: with the four-octet character, 61 gives 64 octets.
            while (text.toUtf8().size() < len)
                text += piece;
            const QString line = QStringLiteral("NOTE:") + text;
            QByteArray out;
            VCardWriter::appendLine(out, line);
            QVERIFY(out.endsWith("\r\n"));
            QByteArray unfolded;
            // The closing line end is taken off first, or the split would give an empty last line.
            // The inner lines still end in a carriage return, which is removed before measuring.
            for (const QByteArray &physical : out.chopped(2).split('\n')) {
                const QByteArray l = physical.endsWith('\r') ? physical.chopped(1) : physical;
                QVERIFY(l.size() <= 75);
                QCOMPARE(QString::fromUtf8(l).toUtf8(), l);
                // The first line counts whole. Each further one loses the space that marks it as a
                // continuation; that space is part of the 75 octets measured above.
                unfolded += unfolded.isEmpty() ? l : l.mid(1);
            }
            QCOMPARE(QString::fromUtf8(unfolded), line);
        }
    }
}

void TestVCardExport::parameterValuesAreQuoted()
{
    QCOMPARE(VCardWriter::parameterValue(QStringLiteral("Hobby")), QStringLiteral("Hobby"));
    QCOMPARE(VCardWriter::parameterValue(QStringLiteral("a;b")), QStringLiteral("\"a;b\""));
    // A quote becomes ^', a caret ^^ and a line break ^n, so the result reads ^' x ^' ^^ ^n y.
    // Nothing is left that needs quotes around it, unlike the semicolon above.
    QCOMPARE(VCardWriter::parameterValue(QStringLiteral("\"x\"^\ny")),
             QStringLiteral("^'x^'^^^ny"));
    // The three kinds of line end each become a single \n: the carriage return and line feed
    // between d and e count as one break, not two.
    QCOMPARE(VCardWriter::escapeText(QStringLiteral("a,b;c\\d\r\ne\rf\ng")),
             QStringLiteral("a\\,b\\;c\\\\d\\ne\\nf\\ng"));
}

void TestVCardExport::splitFileNames()
{
    VCardWriter::Card c;
    // The slashes and the colon become underscores and the leading dots go, so "../Mü/ller" gives
    // "_Mü_ller" and the name has no path in it. Last name and first name are joined by a space.
    c.values[QStringLiteral("lastname")] = QStringLiteral("../Mü/ller");
    c.values[QStringLiteral("firstname")] = QStringLiteral("Jo:");
    QCOMPARE(VCardWriter::fileNameFor(c), QStringLiteral("_Mü_ller Jo_.vcf"));
    // Without a person's name the organisation is used, and without that the key. The organisation
    // is added while the key is still set, which shows that it goes first.
    c.values.clear();
    c.key = QStringLiteral("abc");
    QCOMPARE(VCardWriter::fileNameFor(c), QStringLiteral("abc.vcf"));
    c.values[QStringLiteral("organisation")] = QStringLiteral("Firma");
    QCOMPARE(VCardWriter::fileNameFor(c), QStringLiteral("Firma.vcf"));
}

// The categories of each card are the names the store gives the contact's groups: each once, in
// the database's order, without empty or missing groups, whatever the order of the links.
void TestVCardExport::categoriesAsTheStoreNamesThem()
{
    Store store;
    Tdata &data = store.data;
    // Removes whatever contacts the store begins with: the test counts exactly five cards.
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    store.root.execSql(QStringLiteral(
        "INSERT INTO groups (id, parent, treelevel, name) VALUES (71,0,0,'Zeta'), "
        "(72,0,0,'alpha'), (73,0,0,'Zeta'), (74,0,0,''), (75,0,0,NULL), (76,0,0,'Ä, b;c'), "
        "(77,0,0,'😀'), (78,0,0,'Alpha')"));
    for (int i = 1; i <= 5; ++i)
        store.root.execSql(QStringLiteral("INSERT INTO contacts (id, lastname, server_key, "
                                          "created, modified) VALUES (%1, 'N', 'k%1', "
                                          "'2024-01-01', '2024-01-01')")
                               .arg(i));
    // Duplicate names and links, empty, NULL and unknown groups; contact 5 has none.
    store.root.execSql(QStringLiteral(
        "INSERT INTO contact2group (contact_id, group_id) VALUES (1,77), (1,71), (1,72), (1,73), "
        "(1,71), (1,74), (1,75), (1,76), (1,78), (1,999), (2,74), (3,73), (3,999), (4,75), "
        "(4,72), (NULL,71)"));
    QCOMPARE(store.place(), QString());
    // What the store itself answers is the reference, because the sort order of names such as
    // "alpha", "Alpha" and "Ä, b;c" depends on the database. Contacts without a usable group need
    // no entry: value() gives an empty list for them.
    const QHash<int, QStringList> expected = data.contactCategories();
    // Contact 1 has ten links. Without the second and third Zeta, the empty, the NULL and the
    // unknown group, five names remain: Zeta, alpha, Alpha, "Ä, b;c" and the emoji.
    QCOMPARE(expected.value(1).size(), 5);
    int cards = 0;
    VCardExport::forEachCard(data, QStringLiteral("ORDER BY id"), [&](const VCardWriter::Card &c) {
        ++cards;
        // The keys were inserted as k1 to k5, so dropping the first character gives the contact's
        // id.
        const int id = c.key.mid(1).toInt();
        if (c.categories != expected.value(id))
            qWarning() << id << c.categories << expected.value(id);
        return c.categories == expected.value(id);
    });
    QCOMPARE(cards, 5);
}

void TestVCardExport::datesAsTheLocalTimeHasThem_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    // In Berlin, 02:30 on 2015-03-29 does not exist and 02:30 on 2015-10-25 comes twice. In UTC,
    // 1969-12-31 23:59:59 is -1 in seconds, the value with which mktime() also reports an error,
    // and 2038-01-19 03:14:08 is the first second beyond 32 bits with a sign. The rest are days or
    // hours that do not exist and other spellings. With three zones, the 19 texts make 57 rows.
    const QStringList texts{QStringLiteral("2024-05-06 07:08:09"),
                            QStringLiteral("2015-03-29 02:30:00"),
                            QStringLiteral("2015-10-25 02:30:00"),
                            QStringLiteral("2015-03-29 01:59:59"),
                            QStringLiteral("2015-03-28 02:30:00"),
                            QStringLiteral("2015-04-05 02:15:00"),
                            QStringLiteral("2015-10-04 01:45:00"),
                            QStringLiteral("1969-12-31 23:59:59"),
                            QStringLiteral("2038-01-19 03:14:08"),
                            QStringLiteral("2024-01-01T10:00:00"),
                            QStringLiteral(" 2024-01-01 10:00:00"),
                            QStringLiteral("2024-1-1 1:2:3"),
                            QStringLiteral("2024-01-01 24:00:00"),
                            QStringLiteral("2024-02-30 00:00:00"),
                            QStringLiteral("2024-01-01"),
                            QStringLiteral("0999-01-01 00:00:00"),
                            QStringLiteral("1980-05-04xyz"),
                            QStringLiteral("20240101"),
                            QString()};
    // UTC, a zone that skips and repeats an hour, and one that moves by half an hour.
    for (const char *zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe"})
        for (const QString &t : texts)
            QTest::newRow(QByteArray(zone) + ' ' + t.toUtf8()) << QByteArray(zone) << t;
}

// REV and BDAY hold what the database's text means in the local time zone: a time that the
// zone skips has no REV, and every other one is written as the date functions read it.
void TestVCardExport::datesAsTheLocalTimeHasThem()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    // The C library takes over a changed TZ when tzset() is called, so each change of the variable
    // is followed by it.
    tzset();
    // The guard also runs when a failed comparison leaves the function early, so the zone of this
    // row does not stay for the next ones.
    const auto restore = qScopeGuard([&] {
        qputenv("TZ", before);
        tzset();
    });
    VCardWriter::Card c;
    c.modified = text;
    // The first ten characters, as a date column would hold them. A text with a leading space is
    // cut to " 2024-01-0", while "1980-05-04xyz" becomes a proper date.
    c.values[QStringLiteral("birthday")] = text.left(10);
    for (const auto version : {VCardWriter::Version::V30, VCardWriter::Version::V40}) {
        const bool v4 = version == VCardWriter::Version::V40;
        QByteArray expected;
        const QDateTime modified = DateFormat::fromDbDateTime(text);
        // An invalid time adds nothing, so the card must then have no REV line at all. The time is
        // written without a zone: 2024-05-06 07:08:09 becomes 2024-05-06T07:08:09 in 3.0 and
        // 20240506T070809 in 4.0.
        if (modified.isValid())
            expected += "REV:" + modified
                                     .toString(v4 ? QStringLiteral("yyyyMMddTHHmmss")
                                                  : QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                     .toLatin1();
        const QDate birthday = DateFormat::fromDbDate(text.left(10));
        if (birthday.isValid())
            expected +=
                "BDAY:" +
                birthday.toString(v4 ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyy-MM-dd"))
                    .toLatin1();
        // One writer for two cards: the second is written from what the first taught it.
        VCardWriter::Writer writer(version, {});
        QByteArray first, second;
        writer.append(first, c);
        writer.append(second, c);
        QCOMPARE(second, first);
        QByteArray got;
        // Each line found is put in front of the earlier ones, so the later line comes first: the
        // expected text, REV before BDAY, stands for a card with BDAY before REV. A birthday
        // written as text begins "BDAY;VALUE=text:" and is not collected.
        for (const QByteArray &line : first.split('\n'))
            if (line.startsWith("REV:") || line.startsWith("BDAY:"))
                got.prepend(line.trimmed());
        QCOMPARE(got, expected);
    }
}

// The file written as it is read holds the bytes of the cards built in memory, across pieces; a
// statement that fails, after several pieces or before the first, leaves the old file and no
// temporary file.
void TestVCardExport::streamedFileMatchesInMemoryOrFailsWhole()
{
    Store store;
    Tdata &data = store.data;
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    // 3000 contacts with a memo of 900 letters and more, which ends in characters of three and
    // four octets, so that the pieces of the file can also end near such characters.
    store.root.execSql(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO contacts (id, lastname, firstname, memo, created, modified) SELECT i, "
        "'Row ' || i, 'Ä;' || i, printf('%.*c', 900, 'm') || ' ☃ 😀', '2024-01-01', "
        "'2024-01-01 10:00:00' FROM n"));
    store.root.execSql(QStringLiteral("INSERT INTO groups (id, parent, treelevel, name) VALUES "
                                      "(1,0,0,'Eins'), (2,0,0,'Zwei')"));
    // Contact 1 gets group 2, contact 2 gets group 1, contact 3 none, and so on: cards with and
    // without categories alternate.
    store.root.execSql(QStringLiteral("INSERT INTO contact2group (contact_id, group_id) SELECT "
                                      "id, 1 + id % 2 FROM contacts WHERE id % 3 > 0"));
    QCOMPARE(store.place(), QString());
    // Each last name occurs once, so the order is fixed and the two exports can be compared byte
    // by byte.
    const QString filter = QStringLiteral("ORDER BY lastname, firstname");
    int inMemoryCount = 0;
    const QByteArray expected =
        ContactExport::vCards(data, filter, VCardWriter::Version::V40, FreeNames, &inMemoryCount);
    // 3 MiB are about 1,049 octets for each of the 3000 cards. The size makes sure that the file
    // is written in several pieces.
    QVERIFY(expected.size() > 3 * 1024 * 1024);

    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("cards.vcf"));
    int count = 0;
    QString error;
    QVERIFY2(VCardExport::writeFile(data, fileName, filter, VCardWriter::Version::V40, FreeNames,
                                    &count, &error),
             qPrintable(error));
    QCOMPARE(count, 3000);
    QCOMPARE(inMemoryCount, 3000);
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    f.close();
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);

    // abs() of the smallest integer fails: on the file at row 2500, some MiB into the file; the
    // server answers with the error before the first row.
    QVERIFY_THROWS_EXCEPTION(
        DbError, VCardExport::writeFile(data, fileName,
                                        QStringLiteral("WHERE CASE WHEN contacts.id >= 2500 THEN "
                                                       "abs(-9223372036854775807 - 1) ELSE 1 END "
                                                       "ORDER BY contacts.id"),
                                        VCardWriter::Version::V30, {}, &count, &error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The failed export was for version 3.0 and the file holds 4.0, so any byte it had put into
    // the file would show here.
    QVERIFY(f.readAll() == expected);
    // Hidden files are listed too, since a temporary file may have a name that begins with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("cards.vcf")});
}

void TestVCardExport::fastVCard21()
{
    FastExport::Values v;
    v[QStringLiteral("lastname")] = QStringLiteral("Müller");
    v[QStringLiteral("firstname")] = QStringLiteral("Jo");
    v[QStringLiteral("city")] = QStringLiteral("Köln");
    // Every line is there, empty values too; the work address of nobody has six semicolons.
    QCOMPARE(FastExport::vCard21Text(v),
             QStringLiteral("Begin:VCARD\r\nVERSION:2.1\r\nN:Müller;Jo;\r\nFN:Jo Müller\r\n"
                            "ORG:\r\nTEL;HOME;VOICE:\r\nTEL;HOME;FAX:\r\nTEL;CELL;VOICE:\r\n"
                            "ADR;HOME:;;;Köln;;;\r\nADR;WORK:;;;;;;\r\nEMAIL;PREF;INTERNET:\r\n"
                            "URL;HOME:\r\nEND:VCARD\r\n"));
    // In the ANSI code page.
    QVERIFY(FastExport::vCard21(v).contains("N:M\xFCller;Jo;\r\n"));
    // The first name comes first here, the other way round than in VCardWriter::fileNameFor().
    QCOMPARE(FastExport::proposedFileName(v), QStringLiteral("Jo Müller"));
}

void TestVCardExport::vcfExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "/t/a"
                          << "/t/a.vcf";
    QTest::newRow("vcf") << "/t/a.vcf"
                         << "/t/a.vcf";
    // An extension that is there already is recognised in either case and left as it was typed.
    QTest::newRow("VCF") << "/t/a.VCF"
                         << "/t/a.VCF";
    QTest::newRow("initial") << "/t/J. Müller"
                             << "/t/J. Müller.vcf";
    QTest::newRow("dot inside") << "/t/Anna St. Clair"
                                << "/t/Anna St. Clair.vcf";
    // A dot in the folder's name does not count as the start of an extension.
    QTest::newRow("dot in folder") << "/t.d/Anna"
                                   << "/t.d/Anna.vcf";
    QTest::newRow("other extension replaced") << "/t/a.txt"
                                              << "/t/a.vcf";
    // Unlike ".txt" in the row above, what follows this dot is part of the name and has to stay.
    QTest::newRow("name after a dot") << "/t/Dr.Meier"
                                      << "/t/Dr.Meier.vcf";
    // The dot at the end serves as the one before the extension, so there are not two.
    QTest::newRow("trailing dot") << "/t/Meier."
                                  << "/t/Meier.vcf";
}

void TestVCardExport::vcfExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(FastExport::withVcfExtension(name), expected);
}

void TestVCardExport::fastVCard21ImportsAgain()
{
    QHash<QString, QString> v = awkwardValues();
    // The five values with a comma or semicolon that go into the name, organisation and address
    // lines are replaced by plain ones. The title keeps its awkward text and must be missing from
    // the result.
    v[QStringLiteral("lastname")] = QStringLiteral("Müller");
    v[QStringLiteral("firstname")] = QStringLiteral("Jo");
    v[QStringLiteral("organisation")] = QStringLiteral("Firma");
    v[QStringLiteral("street")] = QStringLiteral("Hauptstr. 1");
    v[QStringLiteral("city")] = QStringLiteral("Berlin");
    Store store;
    QCOMPARE(store.place(), QString());
    TvCard card;
    card.insertFromBytes(FastExport::vCard21(v));
    QCOMPARE(card.vContacts.size(), 1);
    const ContactImport::Result result = ContactImport::importVCards(store.data, card.vContacts);
    QVERIFY2(result.ok, qPrintable(result.error));
    // Joining with || gives NULL as soon as one part is NULL, so a single missing field would
    // empty the whole row and fail the comparison. The title is expected to be missing and is
    // therefore turned into "-".
    const QString row =
        value(store.data,
              QStringLiteral("SELECT lastname||'|'||firstname||'|'||organisation||'|'||mobil||'|'||"
                             "street||'|'||city||'|'||postcode||'|'||country||'|'||work_street||"
                             "'|'||work_city||'|'||work_postcode||'|'||phone||'|'||fax||'|'||"
                             "mail||'|'||web||'|'||coalesce(title,'-') FROM contacts WHERE id=") +
                  result.ids.first())
            .toString();
    // Names, organisation, numbers by their types, both addresses, mail and web come back; the
    // title, written as the third name part, does not.
    QCOMPARE(row, QStringLiteral("Müller|Jo|Firma|0170 1|Hauptstr. 1|Berlin|10115|Deutschland|"
                                 "Weg 2|Hamburg|20095|+49 30 123|+49 30 124|anna@example.org|"
                                 "https://example.org/a?b=c|-"));
}

void TestVCardExport::clipboardLines()
{
    FastExport::Values v;
    v[QStringLiteral("lastname")] = QStringLiteral("Muster");
    v[QStringLiteral("city")] = QStringLiteral("Berlin");
    // A field of nothing but spaces gives no line, just like one that is not set.
    v[QStringLiteral("street")] = QStringLiteral("  ");
    v[QStringLiteral("memo")] = QStringLiteral("not on the clipboard");
    QCOMPARE(FastExport::clipboardText(v, nullptr), QStringLiteral("Muster\r\nBerlin\r\n"));
    // The birthday goes between the name and the city and is written in the short date format, not
    // as it is stored.
    v[QStringLiteral("birthday")] = QStringLiteral("1970-01-02");
    QCOMPARE(FastExport::clipboardText(v, nullptr), QStringLiteral("Muster\r\n") +
                                                        DateFormat::shortDate(QDate(1970, 1, 2)) +
                                                        QStringLiteral("\r\nBerlin\r\n"));
}

void TestVCardExport::clipboardTemplate_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("expected");
    // A placeholder whose field has no value is replaced by nothing, and the text around it stays.
    QTest::newRow("no birthday") << "Geb.: [birthday]!"
                                 << "Geb.: !\r\n";
    // Each occurrence is replaced. The template ends in a line break of its own, and no second one
    // is added.
    QTest::newRow("twice") << "[internet] [internet]\n"
                           << "http://x.de http://x.de\r\n";
    // All three kinds of line end become a carriage return with a line feed, and a last line
    // without one gets it.
    QTest::newRow("no placeholders") << "a\nb\r\nc\rd"
                                     << "a\r\nb\r\nc\r\nd\r\n";
    // Placeholders need not be named like the columns: [email] stands for mail, [street2] for
    // work_street and, above, [internet] for web. [definably10] must not be taken for [definably1]
    // followed by a 0.
    QTest::newRow("free fields") << "[definably1]/[definably10]/[email]/[street2]"
                                 << "eins/zehn/m@x.de/Weg 2\r\n";
}

void TestVCardExport::clipboardTemplate()
{
    QFETCH(QString, templ);
    QFETCH(QString, expected);
    FastExport::Values v;
    v[QStringLiteral("web")] = QStringLiteral("http://x.de");
    v[QStringLiteral("definably1")] = QStringLiteral("eins");
    v[QStringLiteral("definably10")] = QStringLiteral("zehn");
    v[QStringLiteral("mail")] = QStringLiteral("m@x.de");
    v[QStringLiteral("work_street")] = QStringLiteral("Weg 2");
    // The template is passed by its address; with nullptr, as in clipboardLines(), the text is
    // made of the built-in lines.
    QCOMPARE(FastExport::clipboardText(v, &templ), expected);
}

// Runs the cases with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVCardExport)
#include "tst_vcardexport.moc"
