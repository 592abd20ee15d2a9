/*
 * Checks how letter templates are filled with the data of a contact and a sender, from the bare
 * substitution up to the menu command. initTestCase() fills one set of templates with the same
 * values, lets LibreOffice convert the office documents to plain text or CSV, and keeps output
 * paths and texts in two hashes keyed by template name. The format tests read those hashes, so
 * they depend on that set-up but not on each other. Tests of rules, errors and the command build
 * their own small input, and those that write files use another day or another root folder to stay
 * apart from the shared output.
 */
#include "documentTestSupport.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "documents/letters.h"
#include "documents/placeholders.h"
#include "documents/xmlFillers.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QAction>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using Placeholders::Values;

namespace {
// The time stamp names the output folder: 2024-01-02 03:04:05 becomes "20240102_030405". Tests
// that need a folder of their own add days to it, so changing this value means changing the folder
// names spelled out below.
const QDateTime Now(QDate(2024, 1, 2), QTime(3, 4, 5));

// An OpenDocument template made from letter.odt with another content.xml.
void writeOpenDocument(const QString &file, const QByteArray &body)
{
    // The other entries of the fixture, such as styles.xml, stay as they are, which keeps the
    // result a complete document. The body is inserted as raw XML, so callers have to write "&" as
    // "&amp;" themselves.
    ZipPackage zip = Letters::readPackage(DocumentTest::fixture(QStringLiteral("letter.odt")));
    zip.find("content.xml")->data =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\"><office:body>"
        "<office:text>" +
        body + "</office:text></office:body></office:document-content>\n";
    Letters::writePackage(zip, file, Now);
}

// The contact of the letters: a value with "&" and "<", one with both quotes, a sender
// placeholder inside a value, an empty field and a birthday the date field could not read.
QVariant contactColumn(const QString &column)
{
    // The keys are column names, which can differ from the placeholder names: "web" supplies
    // [internet].
    static const QHash<QString, QVariant> values{
        {QStringLiteral("lastname"), QStringLiteral("Müller")},
        {QStringLiteral("firstname"), QStringLiteral("Hans")},
        {QStringLiteral("organisation"), QStringLiteral("Schmidt & Söhne <GmbH>")},
        {QStringLiteral("web"), QStringLiteral("https://example.org")},
        {QStringLiteral("street"), QStringLiteral("[userCity]")},
        {QStringLiteral("city"), QStringLiteral("Köln")},
        {QStringLiteral("title"), QStringLiteral("Dr. \"Q\" O'Neil")},
        {QStringLiteral("birthday"), QDate(1899, 12, 30)},
    };
    // A column not listed, such as "fax" or "city2", yields an invalid QVariant, which the tests
    // expect to end up as empty text.
    return values.value(column);
}

} // namespace

// Letters from templates: the placeholder rules, each filler on small templates read back as zip
// and XML and by LibreOffice, broken templates, and the command in the main window.
class TestLetters : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Pairs of placeholder and value, the contact's first and the sender's after them. Set once in
    // initTestCase() and only read afterwards.
    Values values;
    // Filled document by fixture name, and LibreOffice's text of it.
    QHash<QString, QString> filled;
    // Templates that are not sent through LibreOffice (letter.txt, card.vcf) have an empty string
    // here; their tests read the output file itself.
    QHash<QString, QString> text;

    // The trailing slash is needed because the tests append the stamp folder to this string
    // directly.
    QString tmp() const { return dir.filePath(QStringLiteral("tmp/")); }

private Q_SLOTS:
    // Qt Test runs this once before the tests, and a failed check in it stops the whole class from
    // running. The slow LibreOffice conversion is therefore done here in two batches instead of
    // once per test.
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        QVERIFY(dir.isValid());
        QFile pref(dir.filePath(QStringLiteral("pref.ini")));
        QVERIFY(pref.open(QIODevice::WriteOnly));
        // Only two sender keys exist, so that [userTax] can stand for a missing one. The city
        // differs from the contact's Köln, which tells [userCity] and [city] apart in the output.
        pref.write("[user]\r\ncity=Berlin\r\nstreet=Hauptstr. 1\r\n");
        // Closing flushes the buffered text to disk; Settings opens the file by name and would
        // otherwise find it empty.
        pref.close();
        Settings settings(pref.fileName());
        values = Placeholders::contactValues(contactColumn) + Placeholders::senderValues(settings);

        // A hyperlink whose address holds placeholders, in an attribute.
        const QString link = dir.filePath(QStringLiteral("link.odt"));
        // [title] stands both in the attribute and in the link text, because its quotes matter in
        // the first place and not in the second. "&amp;" is the escaped form the attribute needs;
        // an XML reader gives it back as "&".
        writeOpenDocument(link, "<text:p>Link: <text:a xlink:type=\"simple\" "
                                "xlink:href=\"https://example.org/?t=[title]&amp;n=[lastname]\">"
                                "[title]</text:a></text:p>");

        // The same in a Word document, whose relationships hold its hyperlinks' addresses.
        const QString wordLink = dir.filePath(QStringLiteral("link.docx"));
        {
            // The block ends the lifetime of the references into the package together with the
            // package.
            ZipPackage zip =
                Letters::readPackage(DocumentTest::fixture(QStringLiteral("letter.docx")));
            // A reference, so that the replacement changes the entry in the package and not a copy
            // of it.
            QByteArray &rels = zip.find("word/_rels/document.xml.rels")->data;
            rels.replace("</Relationships>",
                         "<Relationship Id=\"rIdLink\" Type=\"http://schemas.openxmlformats.org/"
                         "officeDocument/2006/relationships/hyperlink\" Target=\"https://"
                         "example.org/?t=[title]&amp;n=[lastname]\" TargetMode=\"External\"/>"
                         "</Relationships>");
            // The new paragraph refers to the relationship added above by its id: r:id and Id must
            // stay the same text, or the link has no address.
            QByteArray &document = zip.find("word/document.xml")->data;
            document.replace("<w:body>", "<w:body><w:p><w:r><w:t xml:space=\"preserve\">Link: "
                                         "</w:t></w:r><w:hyperlink r:id=\"rIdLink\"><w:r><w:t>"
                                         "[title]</w:t></w:r></w:hyperlink></w:p>");
            Letters::writePackage(zip, wordLink, Now);
        }

        // Text documents and spreadsheets need different export filters, hence two lists.
        QStringList writer, calc;
        for (const char *name :
             {"letter.odt", "letter.ott", "table.ods", "table.ots", "letter.docx", "table.xlsx",
              "legacy.doc", "legacy.xls", "letter.txt", "card.vcf", "link.odt", "link.docx"}) {
            const QString f = QString::fromLatin1(name);
            const QString templ = f == QLatin1String("link.odt")    ? link
                                  : f == QLatin1String("link.docx") ? wordLink
                                                                    : DocumentTest::fixture(f);
            // The same time for each template puts the results into one stamp folder.
            const QString out = Letters::generate(templ, tmp(), values, Now);
            filled.insert(f, out);
            // Sorted by the suffix of the result, not of the template: legacy.doc comes out as
            // docx and goes to the writer list, legacy.xls comes out as xlsx and goes to the calc
            // list. Text and vCard files go to neither.
            const QString suffix = QFileInfo(out).suffix();
            if (suffix == QLatin1String("odt") || suffix == QLatin1String("ott") ||
                suffix == QLatin1String("docx"))
                writer << out;
            else if (suffix != QLatin1String("txt") && suffix != QLatin1String("vcf"))
                calc << out;
        }
        const QString conv = dir.filePath(QStringLiteral("converted"));
        QDir().mkpath(conv);
        auto t = DocumentTest::convertAll(writer, QStringLiteral("txt:Text (encoded):UTF8"), conv);
        t.insert(DocumentTest::convertAll(
            calc, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), conv));
        // The converted texts are keyed by output path. This loop turns them into texts by
        // template name, for example "legacy.doc" to its docx path to the text of that file.
        for (auto it = filled.cbegin(); it != filled.cend(); ++it)
            text.insert(it.key(), t.value(it.value()));
    }

    // Each row is one run of substitutionRules() with the shared values.
    void substitutionRules_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all occurrences") << "[lastname]/[lastname]"
                                         << "Müller/Müller";
        QTest::newRow("case matters") << "[Lastname] [LASTNAME]"
                                      << "[Lastname] [LASTNAME]";
        // A value is inserted as it is: a placeholder inside it is not expanded.
        QTest::newRow("placeholder in a value") << "[street]/[userCity]"
                                                << "[userCity]/Berlin";
        // [fax] is a known placeholder without a value, so it disappears. An unknown one such as
        // [Lastname] stays in the text; the angle brackets make the difference visible.
        QTest::newRow("empty value") << "<[fax]>"
                                     << "<>";
        // 1899-12-30 is a valid QDate, yet it has to give empty text and not "30.12.1899".
        QTest::newRow("unreadable birthday") << "<[birthday]>"
                                             << "<>";
        QTest::newRow("web address") << "[internet]"
                                     << "https://example.org";
        // [city2] has no value and [city] has one. The row would fail if the longer name were
        // taken for the shorter one or filled from its column.
        QTest::newRow("second address") << "[city2]|[city]"
                                        << "|Köln";
        QTest::newRow("missing sender key") << "<[userTax]>"
                                            << "<>";
        // A line break inside the brackets means there is no placeholder, so the text stays
        // unchanged.
        QTest::newRow("broken") << "[last\nname]"
                                << "[last\nname]";
    }
    void substitutionRules()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Placeholders::substitute(input, values), expected);
    }

    // One pass over the template: inserted values are never searched again, whichever
    // placeholder they hold and whichever filler inserts them.
    void noRescan()
    {
        // The values contain placeholders from the same list. Replacing one after the other would
        // turn "[a]|[b]" into "[a][b]|[b]" and then into "[a]B|B"; a single pass gives "[a][b]|B".
        const Values v{{QStringLiteral("[a]"), QStringLiteral("[a][b]")},
                       {QStringLiteral("[b]"), QStringLiteral("B")},
                       {QStringLiteral("[firstname]"), QStringLiteral("[userLastname]")},
                       {QStringLiteral("[userLastname]"), QStringLiteral("Sender")}};
        QCOMPARE(Placeholders::substitute(QStringLiteral("[a]|[b]"), v),
                 QStringLiteral("[a][b]|B"));
        // Repeated replacing would give "Sender Sender" here.
        QCOMPARE(Placeholders::substitute(QStringLiteral("[firstname] [userLastname]"), v),
                 QStringLiteral("[userLastname] Sender"));
        // The placeholder is split as "[first" and "name]". Its value goes into the first run, and
        // the second keeps what follows the bracket, " [b]", filled as " B". xml:space="preserve"
        // keeps that leading space from being dropped by Word.
        QCOMPARE(XmlFillers::fillOoxmlPart("<w:p><w:r><w:t>[first</w:t></w:r><w:r><w:t>name] "
                                           "[b]</w:t></w:r></w:p>",
                                           XmlFillers::OoxmlPart::Document, v),
                 QByteArray("<w:p><w:r><w:t xml:space=\"preserve\">[userLastname]</w:t></w:r><w:r>"
                            "<w:t xml:space=\"preserve\"> B</w:t></w:r></w:p>"));
        // The expected bytes also fix the frame of the output: a UTF-8 byte-order mark in front
        // and CR LF at the end, neither of which is in the input.
        QCOMPARE(XmlFillers::fillOpenDocumentContent("<text:p>[firstname]/[a]</text:p>", v),
                 QByteArray("\xEF\xBB\xBF<text:p>[userLastname]/[a][b]</text:p>\r\n"));
        // The control character 0x01 is not allowed in XML 1.0 and is removed, since escaping
        // could not make it valid. The tab is allowed and stays.
        QCOMPARE(Placeholders::xmlEscape(QStringLiteral("a&b<c>\x01\td")),
                 QStringLiteral("a&amp;b&lt;c&gt;\td"));
        // Asks for the fifth pair by its index, so the test also depends on the order of the list:
        // inserting a placeholder before [birthday] breaks it.
        QCOMPARE(Placeholders::contactValues([](const QString &c) {
                     return c == QLatin1String("birthday") ? QVariant(QDate(1970, 12, 24))
                                                           : QVariant();
                 })
                     .at(4)
                     .second,
                 QStringLiteral("24.12.1970"));
    }

    void vocabularies()
    {
        // One more than the 27 columns of the merge header below, which has no birthday.
        QCOMPARE(Placeholders::contactPlaceholders().size(), 28);
        QCOMPARE(Placeholders::mergeHeader(),
                 QStringLiteral("lastname;firstname;salutation;title;street;postcode;city;country;"
                                "phone;fax;mobil;email;internet;organisation;street2;postcode2;"
                                "city2;definably1;definably2;definably3;definably4;definably5;"
                                "definably6;definably7;definably8;definably9;definably10"));
        QCOMPARE(Placeholders::bookmarkNames().first(), QStringLiteral("userOrganisation"));
        QCOMPARE(Placeholders::bookmarkNames().size(), 20);
        // The field names are not simply the placeholder names: [email] becomes "mail", and
        // birthday is written without quotes.
        QCOMPARE(Placeholders::labelTemplate(
                     QStringLiteral("[firstname] [lastname] [email] [birthday]")),
                 QStringLiteral("[datasetLabels.\"firstname\"] [datasetLabels.\"lastname\"] "
                                "[datasetLabels.\"mail\"] [datasetLabels.birthday]"));
        // Here the name gets the prefix "contact" and a capital letter, street2 becoming
        // contactStreet2, while [birthday] is left as it is.
        QCOMPARE(
            Placeholders::singleLabelTemplate(QStringLiteral("[firstname] [street2] [birthday]")),
            QStringLiteral("[contactFirstname] [contactStreet2] [birthday]"));
    }

    // Text templates: read with their byte-order mark, written in Windows-1252 with CR LF.
    void textFiller()
    {
        QCOMPARE(filled.value(QStringLiteral("letter.txt")),
                 tmp() + QStringLiteral("20240102_030405/letter.txt"));
        // Compared as bytes, since the encoding is what matters: "ü" is the single byte FC in
        // Windows-1252, where UTF-8 would have two. The [userCity] in the expected text is the
        // contact's street, inserted without being expanded, and the placeholder broken over two
        // lines stays.
        const QByteArray out = DocumentTest::readFile(filled.value(QStringLiteral("letter.txt")));
        QCOMPARE(out, QByteArray("Sehr geehrte Frau M\xFCller,\r\n\xC4rger in K\xF6ln?\r\n"
                                 "[userCity] / Berlin\r\nGeburtstag: <>\r\ngeteilt: [last\r\n"
                                 "name]\r\nGross: [Lastname]\r\n"));
        QCOMPARE(DocumentTest::readFile(filled.value(QStringLiteral("card.vcf"))),
                 QByteArray("BEGIN:VCARD\r\nN:M\xFCller;Hans\r\nURL:https://example.org\r\n"
                            "END:VCARD\r\n"));
    }

    // The mimetypes of ott and ots keep their "-template" ending: filling a template does not turn
    // it into an ordinary document.
    void openDocument_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimetype");
        QTest::newRow("odt") << "letter.odt"
                             << "application/vnd.oasis.opendocument.text";
        QTest::newRow("ott") << "letter.ott"
                             << "application/vnd.oasis.opendocument.text-template";
        QTest::newRow("ods") << "table.ods"
                             << "application/vnd.oasis.opendocument.spreadsheet";
        QTest::newRow("ots") << "table.ots"
                             << "application/vnd.oasis.opendocument.spreadsheet-template";
    }
    // Only content.xml is filled, values escaped; the archive starts with the stored mimetype.
    void openDocument()
    {
        QFETCH(QString, name);
        QFETCH(QString, mimetype);
        const QString out = filled.value(name);
        QCOMPARE(QFileInfo(out).fileName(), name);
        const QByteArray raw = DocumentTest::readFile(out);
        // A local zip header has 30 bytes, followed by the entry's name. "mimetype" has 8
        // characters, so with no extra field the content starts at 38. OpenDocument wants this
        // entry first and uncompressed, so that programs can recognise the type at a fixed
        // position.
        QCOMPARE(raw.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(raw.at(8), '\0'); // compression method "stored"
        QCOMPARE(raw.mid(38, mimetype.size()), mimetype.toLatin1());
        const QByteArray content = DocumentTest::entry(out, "content.xml");
        QVERIFY(content.startsWith("\xEF\xBB\xBF<?xml"));
        QVERIFY(content.contains("Schmidt &amp; Söhne &lt;GmbH&gt;"));
        // Compares the unpacked content with the fixture to show that a part other than
        // content.xml passes through unchanged.
        QCOMPARE(DocumentTest::entry(out, "styles.xml"),
                 DocumentTest::entry(DocumentTest::fixture(name), "styles.xml"));
        const QString t = text.value(name);
        // The letter and table fixtures hold different texts, so the name decides which ones to
        // look for.
        if (name.startsWith(QLatin1String("letter"))) {
            QVERIFY2(t.contains(QStringLiteral("Firma: Schmidt & Söhne <GmbH>")), qPrintable(t));
            QVERIFY(t.contains(QStringLiteral("Name: Müller, Hans")));
            QVERIFY(t.contains(QStringLiteral("Web: https://example.org")));
            QVERIFY(t.contains(QStringLiteral("Geburtstag: <>")));
            QVERIFY(t.contains(QStringLiteral("Strasse: [userCity]")));
            // Split by markup or written in another case: left as it is.
            QVERIFY(t.contains(QStringLiteral("Geteilt: [lastname]")));
            QVERIFY(t.contains(QStringLiteral("Gross: [lastName]")));
            // Berlin is the sender's city from pref.ini; the contact's city is Köln.
            QVERIFY(t.contains(QStringLiteral("Ort: Berlin")));
        } else {
            QVERIFY2(t.contains(QStringLiteral("Müller")), qPrintable(t));
            QVERIFY(t.contains(QStringLiteral("\"Schmidt & Söhne <GmbH>\"")) ||
                    t.contains(QStringLiteral("Schmidt & Söhne <GmbH>")));
            QVERIFY(t.contains(QStringLiteral("Berlin")));
            QVERIFY(t.contains(QStringLiteral("[lastName]")));
        }
    }

    // A placeholder in an attribute (a hyperlink's address) gets its value escaped for the
    // attribute: both quotes survive and LibreOffice opens the file.
    void attributeValues()
    {
        // The title holds a double quote and an apostrophe, so whichever of them encloses the
        // attribute, an unescaped value would end it early.
        const QString out = filled.value(QStringLiteral("link.odt"));
        QXmlStreamReader xml(DocumentTest::entry(out, "content.xml"));
        QString href;
        // atEnd() also becomes true on a parse error, so the loop ends on broken XML, and
        // hasError() afterwards tells the two cases apart.
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                xml.name() == QLatin1String("a"))
                href = xml.attributes()
                           .value(QStringLiteral("http://www.w3.org/1999/xlink"),
                                  QStringLiteral("href"))
                           .toString();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The reader has undone the escaping, so this compares the value itself, whatever form of
        // entity was written. Spaces, quotes and "ü" also show that the value is not
        // percent-encoded for the address.
        QCOMPARE(href, QStringLiteral("https://example.org/?t=Dr. \"Q\" O'Neil&n=Müller"));
        const QString t = text.value(QStringLiteral("link.odt"));
        QVERIFY2(t.contains(QStringLiteral("Link: Dr. \"Q\" O'Neil")), qPrintable(t));

        const QString word = filled.value(QStringLiteral("link.docx"));
        // Word keeps the address in the relationships part and the visible text in document.xml,
        // so both parts have to be filled.
        QXmlStreamReader rels(DocumentTest::entry(word, "word/_rels/document.xml.rels"));
        QString target;
        // The fixture has other relationships too, so the one added in initTestCase() is picked by
        // its id.
        while (!rels.atEnd())
            if (rels.readNext() == QXmlStreamReader::StartElement &&
                rels.attributes().value(QStringLiteral("Id")) == QLatin1String("rIdLink"))
                target = rels.attributes().value(QStringLiteral("Target")).toString();
        QVERIFY2(!rels.hasError(), qPrintable(rels.errorString()));
        QCOMPARE(target, QStringLiteral("https://example.org/?t=Dr. \"Q\" O'Neil&n=Müller"));
        const QString wordText = text.value(QStringLiteral("link.docx"));
        QVERIFY2(wordText.contains(QStringLiteral("Link: Dr. \"Q\" O'Neil")), qPrintable(wordText));
    }

    // A filled part that is no XML any more (here a value with "--" inside a comment of the
    // template) is refused with the reason: nothing is written.
    void filledPartChecked()
    {
        const QString templ = dir.filePath(QStringLiteral("comment.odt"));
        // With the value "a--b" the comment reads "<!-- a--b -->", and XML forbids "--" there.
        // Escaping does not help, because it leaves hyphens alone; the error shows up only when
        // the filled part is parsed again.
        writeOpenDocument(templ, "<text:p>x<!-- [lastname] --></text:p>");
        // Two days later gives the folder 20240104_030405, which no other test writes to. Both
        // calls use it, so the missing file below is the result of the refusal.
        const QDateTime at = Now.addDays(2);
        try {
            Letters::generate(templ, tmp(),
                              {{QStringLiteral("[lastname]"), QStringLiteral("a--b")}}, at);
            // Reached only if generate() did not throw; QFAIL records the failure and leaves the
            // function.
            QFAIL("no error");
        } catch (const DocumentError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("\"content.xml\" ist nach dem Ausfüllen kein "
                                                      "gültiges XML")),
                     qPrintable(e.text()));
            QVERIFY(e.text().contains(templ));
        }
        QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("20240104_030405/comment.odt")));
        // The same template with a harmless value is written.
        QVERIFY(QFileInfo::exists(Letters::generate(
            templ, tmp(), {{QStringLiteral("[lastname]"), QStringLiteral("a-b")}}, at)));
    }

    // Word documents: a placeholder split over runs of one paragraph is replaced in its first
    // run; across paragraphs and in another case it stays; headers are filled too.
    void wordDocument_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("docx") << "letter.docx";
        QTest::newRow("doc converted") << "legacy.doc";
    }
    void wordDocument()
    {
        QFETCH(QString, name);
        const QString out = filled.value(name);
        QCOMPARE(QFileInfo(out).suffix(), QStringLiteral("docx"));
        const QString t = text.value(name);
        QVERIFY2(t.contains(QStringLiteral("Name: Müller, Hans")), qPrintable(t));
        // The split placeholder is filled, and the text after it is kept.
        QVERIFY(t.contains(QStringLiteral("Geteilt: Müller Ende")));
        QVERIFY(t.contains(QStringLiteral("Firma: Schmidt & Söhne <GmbH>")));
        QVERIFY(t.contains(QStringLiteral("Web: https://example.org")));
        QVERIFY(t.contains(QStringLiteral("Strasse: [userCity]")));
        // The first half of a placeholder that continues in the next paragraph; it is not joined
        // across the border.
        QVERIFY(t.contains(QStringLiteral("Absatz: [last")));
        QVERIFY(t.contains(QStringLiteral("Gross: [LASTNAME]")));
        // Does not contradict the line before: the placeholder left there is interrupted by a
        // paragraph break, so the text does not contain it in one piece.
        QVERIFY(!t.contains(QStringLiteral("[lastname]")));
        // Exact markup is compared for the docx fixture alone, since the runs of legacy.doc come
        // out of its conversion.
        if (name == QLatin1String("letter.docx")) {
            const QByteArray doc = DocumentTest::entry(out, "word/document.xml");
            // The first run receives the whole value and so decides its formatting. The bold
            // second run stays with an empty text, and the proofErr mark between them neither
            // prevents the match nor gets lost.
            QVERIFY(doc.contains("<w:t xml:space=\"preserve\">Geteilt: Müller</w:t></w:r>"
                                 "<w:proofErr w:type=\"spellStart\"/><w:r><w:rPr><w:b/></w:rPr>"
                                 "<w:t xml:space=\"preserve\"></w:t>"));
            QVERIFY(DocumentTest::entry(out, "word/header1.xml").contains("Kopf Müller"));
        }
    }

    void spreadsheet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("xlsx") << "table.xlsx";
        QTest::newRow("xls converted") << "legacy.xls";
    }
    // Shared strings (also rich text split into runs) and inline strings, with case.
    void spreadsheet()
    {
        QFETCH(QString, name);
        QCOMPARE(QFileInfo(filled.value(name)).suffix(), QStringLiteral("xlsx"));
        // Skipping empty parts drops the piece after the last line break, which would otherwise
        // count as a sixth row.
        const QStringList rows = text.value(name).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0).trimmed(), QStringLiteral("Müller"));
        // A CSV field would get quotes only for a separator, quote or line break, none of which
        // this value has.
        QCOMPARE(rows.at(1).trimmed(), QStringLiteral("Schmidt & Söhne <GmbH>"));
        QCOMPARE(rows.at(2).trimmed(), QStringLiteral("[LastName]"));
        QCOMPARE(rows.at(3).trimmed(), QStringLiteral("https://example.org"));
        QCOMPARE(rows.at(4).trimmed(), QStringLiteral("Berlin"));
    }

    // The suffix alone decides, in upper or lower case; these files do not exist. The enum travels
    // as int, which Qt Test can store and print without registering a type.
    void dispatch_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("filler");
        QTest::newRow("upper-case odt") << "A.ODT" << int(Letters::Filler::OpenDocument);
        QTest::newRow("ots") << "a.ots" << int(Letters::Filler::OpenDocument);
        QTest::newRow("doc") << "a.doc" << int(Letters::Filler::Word);
        QTest::newRow("xls") << "a.Xls" << int(Letters::Filler::Excel);
        QTest::newRow("csv") << "a.csv" << int(Letters::Filler::Text);
        QTest::newRow("vcf") << "a.vcf" << int(Letters::Filler::Text);
        QTest::newRow("pdf") << "a.pdf" << int(Letters::Filler::None);
        QTest::newRow("none") << "README" << int(Letters::Filler::None);
    }
    void dispatch()
    {
        QFETCH(QString, file);
        QFETCH(int, filler);
        QCOMPARE(int(Letters::fillerFor(file)), filler);
    }

    // Broken templates give a message that names the file; the output folder stays.
    void brokenTemplates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        ZipPackage noContent;
        noContent.add("mimetype", "application/vnd.oasis.opendocument.text");
        // Holds neither word/document.xml nor xl/workbook.xml, so it serves both the docx and the
        // xlsx row.
        ZipPackage noDocument;
        noDocument.add("word/other.xml", "<x/>");
        ZipPackage bomb;
        // One byte above the limit for a single entry.
        bomb.add("content.xml", QByteArray(ZipPackage::MaxEntrySize + 1, ' '));
        // Writes the package to a file and reads it back, because the rows need bytes. The file
        // name can be reused by each call, since the content has been copied out by then.
        auto bytes = [this](const ZipPackage &zip) {
            const QString f = dir.filePath(QStringLiteral("zip.tmp"));
            QString error;
            zip.write(f, Now, &error);
            return DocumentTest::readFile(f);
        };
        const QByteArray good =
            DocumentTest::readFile(DocumentTest::fixture(QStringLiteral("letter.odt")));
        QTest::newRow("not a zip") << "a.odt" << QByteArray("hello") << "kein lesbares Zip-Archiv";
        QTest::newRow("empty") << "a.docx" << QByteArray() << "kein lesbares Zip-Archiv";
        // The directory of a zip archive is at its end, so the first half begins like a proper
        // archive but has no directory.
        QTest::newRow("truncated")
            << "a.odt" << good.left(good.size() / 2) << "kein lesbares Zip-Archiv";
        QTest::newRow("no content.xml") << "a.ott" << bytes(noContent) << "\"content.xml\" fehlt";
        QTest::newRow("no document")
            << "a.docx" << bytes(noDocument) << "\"word/document.xml\" fehlt";
        QTest::newRow("no workbook")
            << "a.xlsx" << bytes(noDocument) << "\"xl/workbook.xml\" fehlt";
        QTest::newRow("too large") << "a.odt" << bytes(bomb) << "zu groß";
    }
    void brokenTemplates()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString templ = dir.filePath(name);
        QFile f(templ);
        // Several rows use the name a.odt; opening with WriteOnly empties the file, so nothing of
        // the previous row remains.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // One day later gives the folder 20240103_030405, used by these rows alone. That it exists
        // afterwards shows that generate() creates it even when the template is refused.
        const QDateTime at = Now.addDays(1);
        try {
            Letters::generate(templ, tmp(), values, at);
            QFAIL("no error");
        } catch (const DocumentError &e) {
            QVERIFY2(e.text().contains(message), qPrintable(e.text()));
            QVERIFY(e.text().contains(name));
        }
        QVERIFY(QFileInfo(tmp() + QStringLiteral("20240103_030405")).isDir());
        QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("20240103_030405/") + name));
    }

    // The XML filler on its own: split runs in several paragraphs, entities, nothing to do.
    void ooxmlRuns()
    {
        const Values v{{QStringLiteral("[a]"), QStringLiteral("x&y")},
                       {QStringLiteral("[bb]"), QString()}};
        // Fills the XML as the main document part, without any zip around it.
        const auto fill = [&](const char *xml) {
            return XmlFillers::fillOoxmlPart(xml, XmlFillers::OoxmlPart::Document, v);
        };
        // The bracket alone is in the first run. The value lands there, escaped, and the second
        // run remains as an empty element.
        QCOMPARE(fill("<w:p><w:r><w:t>[</w:t></w:r><w:r><w:t>a]</w:t></w:r></w:p>"),
                 QByteArray("<w:p><w:r><w:t xml:space=\"preserve\">x&amp;y</w:t></w:r><w:r>"
                            "<w:t xml:space=\"preserve\"></w:t></w:r></w:p>"));
        // The tab stands between the two halves, so they do not form a placeholder although they
        // are in one run. With nothing replaced, xml:space is not added either.
        QCOMPARE(fill("<w:p><w:r><w:t>[b</w:t><w:tab/><w:t>b]</w:t></w:r></w:p>"),
                 QByteArray("<w:p><w:r><w:t>[b</w:t><w:tab/><w:t>b]</w:t></w:r></w:p>"));
        // The entities around the placeholder must still be entities afterwards. An empty element
        // <w:t/> is kept in its short form.
        QCOMPARE(
            fill("<w:p><w:r><w:t>&lt;[bb]&gt;</w:t><w:t/></w:r></w:p>"),
            QByteArray("<w:p><w:r><w:t xml:space=\"preserve\">&lt;&gt;</w:t><w:t/></w:r></w:p>"));
        QCOMPARE(fill("<w:p><w:r><w:t>nothing</w:t></w:r></w:p>"),
                 QByteArray("<w:p><w:r><w:t>nothing</w:t></w:r></w:p>"));
    }

    // The command in the main window: the current contact with its unsaved edit, the stamp
    // folder, the result handed to the desktop; no application for it is reported and the file
    // stays; an unsupported type is refused.
    void command()
    {
        // Contact and settings are written before start(), so the window finds them when it opens.
        TestWindow w;
        w.root.addContact(QStringLiteral("Alt"), QStringLiteral("Anna"));
        w.root.setPref(QStringLiteral("program"), QStringLiteral("edit"), QStringLiteral("1"));
        // Another city than in pref.ini of the test folder, which shows that the command reads the
        // settings of its own root.
        w.root.setPref(QStringLiteral("user"), QStringLiteral("city"), QStringLiteral("Bonn"));
        QVERIFY(w.start());
        QAction *action = w.main->action(QStringLiteral("menuItemDocument"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F6));
        QVERIFY(action->isEnabled());
        QVERIFY(w.main->findChild<QToolButton *>(QStringLiteral("toolButtonGenerateDocument"))
                    ->isEnabled());
        // The selection makes the typed text replace "Alt". Nothing is saved before the command
        // runs, so "Neu" in the letter must come from the edit field.
        auto *lastname = w.main->findChild<QLineEdit *>(QStringLiteral("DBEditLastname"));
        lastname->setFocus();
        lastname->selectAll();
        QTest::keyClicks(lastname, QStringLiteral("Neu"));

        QList<QUrl> opened;
        bool answer = true;
        // The lambda takes "opened" and "answer" by reference: later changes of "answer" take
        // effect at the next call, and the opener has to be removed before these variables go out
        // of scope.
        Desktop::setOpener([&](const QUrl &u) {
            opened << u;
            return answer;
        });
        // Fixes the stamp folder of the command, whose path is checked below.
        Clock::setNowFunction([] { return Now; });
        const QString templ = dir.filePath(QStringLiteral("short.txt"));
        QFile f(templ);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[firstname] [lastname], [userCity]\n");
        f.close();
        Dialogs::clearShown();
        // Stands in for the user's choice in the file dialog, and is set again before each
        // trigger.
        Dialogs::setNextFileName(templ);
        action->trigger();
        const QString out = w.root.root() + QStringLiteral("tmp/20240102_030405/short.txt");
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(out)});
        QCOMPARE(DocumentTest::readFile(out), QByteArray("Anna Neu, Bonn\r\n"));
        QVERIFY(Dialogs::shown().isEmpty());

        answer = false;
        // The clock stands still, so the second run writes to the same path. Without removing the
        // first result, the check for the file at the end of this step would prove nothing.
        QFile::remove(out);
        Dialogs::setNextFileName(templ);
        action->trigger();
        // No clearShown() is needed before this run, because the list was just checked to be
        // empty.
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().at(0).kind, Dialogs::Kind::Error);
        QVERIFY(Dialogs::shown().at(0).text.contains(out));
        QVERIFY(QFileInfo::exists(out));

        // Both records start empty again, so the checks below see only the third run.
        Dialogs::clearShown();
        opened.clear();
        // The file is not created: the command refuses the type by its name, with a warning where
        // the failed opening gave an error.
        Dialogs::setNextFileName(dir.filePath(QStringLiteral("paper.pdf")));
        action->trigger();
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().at(0).kind, Dialogs::Kind::Warning);
        QCOMPARE(Dialogs::shown().at(0).text,
                 QStringLiteral("Der von Ihnen gewählte Dateityp wird nicht unterstützt!"));
        QVERIFY(opened.isEmpty());
        // Opener and clock are global hooks. They are reset while the variables the opener refers
        // to still exist, and before the window closes.
        Desktop::setOpener({});
        Clock::setNowFunction({});
        QVERIFY(w.close());
    }
};

// Creates the QApplication that the main window in command() needs. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLetters)
#include "tst_letters.moc"
