/*
 * Checks the serial-document code from the contact selection down to the files and links it
 * produces. A fresh store with five contacts and a set of sender preferences is built before each
 * test function. The helper serial() then wraps the current contact list, so a test steers the
 * outcome by changing the list or the settings first. Results are checked on the written bytes, on
 * the entries inside the zip packages, and by reading the files back through the data source or a
 * text conversion. The last test repeats the path through the main window, with the desktop
 * opener, the dialogs and the clock replaced by test hooks.
 */
#include "documentTestSupport.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "documents/documentCommands.h"
#include "documents/letters.h"
#include "documents/serialDocuments.h"
#include "documents/serialdocForm.h"
#include "documents/xmlFillers.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

#include <zip.h>

namespace {
// The odd second matters: zip files cannot hold it, so 07:08:09 comes back as 07:08:08, while the
// folder name 20240506_070809 keeps the full value.
const QDateTime Now(QDate(2024, 5, 6), QTime(7, 8, 9));

// Five contacts, listed by last name: a duplicate address, one that is part of another, one
// with its address only in the fallback column, values with ";" and a line break.
// The modification times of a zip file's entries, as libzip reads them.
QList<QDateTime> entryTimes(const QString &file)
{
    // An empty list stands for a file that could not be opened as well as for one without usable
    // times. Callers therefore check that the list is not empty before looping, or the loop would
    // pass without comparing anything.
    QList<QDateTime> out;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        // The valid mask says which fields libzip has filled in; st.mtime may be read only when
        // its bit is set. Entries without a time are left out of the list.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
            out << QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
    }
    // The archive was only read, so it is released with zip_discard, which frees it without trying
    // to write anything back.
    zip_discard(za);
    return out;
}

// Zip files hold times to two seconds.
QDateTime zipTime(const QDateTime &t)
{
    // Rounds down to the even second and drops the milliseconds: for 07:08:09, 9 % 2 is 1, which
    // gives 07:08:08.
    return t.addSecs(-(t.time().second() % 2)).addMSecs(-t.time().msec());
}

// The values go into SQL as written, so text needs its own single quotes and expressions such as
// char(13,10) are evaluated by the database. Each string must list its values in the order of the
// columns in mailOrg.
void addContacts(const TestDataRoot &root)
{
    const QString mailOrg = QStringLiteral("mail,organisation,street,definably1");
    root.addContact(QStringLiteral("Arm"), QStringLiteral("Anna"), mailOrg,
                    QStringLiteral("'anna@example.org','Ärzte','Weg 1',''"));
    // Mail is empty and the address stands in definably1, so Bernd turns up among the recipients
    // only when failover points to that column.
    root.addContact(QStringLiteral("Berg"), QStringLiteral("Bernd"), mailOrg,
                    QStringLiteral("'','','','bernd@alt.example'"));
    root.addContact(QStringLiteral("Cron"), QStringLiteral("Cem"), mailOrg,
                    QStringLiteral("'anna@example.org','','',''"));
    root.addContact(QStringLiteral("Dorn"), QStringLiteral("Dora"), mailOrg,
                    QStringLiteral("'nna@example.org','','',''"));
    // The "&bcc=" inside the address would start a new header field in a mailto link if it were
    // not encoded. The street holds a real CR LF and the organisation a ";", the two characters
    // that also separate records and fields in the merge file.
    root.addContact(QStringLiteral("Ehm"), QStringLiteral("Eva"), mailOrg,
                    QStringLiteral("'eva+x&bcc=evil@example.org','A;B','Zeile1'||char(13,10)||"
                                   "'Zeile2',''"));
}
} // namespace

// Serial documents on the contact list's selection: merge data, the word-processor copies,
// the data source, the recipients and the mail link, the dialog and the command.
class TestSerialDocuments : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestStore> store;
    // The list is built on plain pointers to the store's data and to these settings, so both must
    // outlive it. The members are declared in the order they are built, and cleanup() resets them
    // in reverse.
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;

    QString dataFolder() const { return store->root.root() + QStringLiteral("data/"); }
    QString tmpFolder() const { return store->root.root() + QStringLiteral("tmp/"); }
    // Builds a new object on every call over the shared list, so a load, a sort or a changed
    // setting just before the call takes effect. Both folder paths end in a slash because file
    // names are appended to them directly.
    SerialDocuments serial() const
    {
        return SerialDocuments(list.get(), dataFolder(), tmpFolder());
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    // Qt Test runs this before each test function and before each data row, so a test may reload
    // the list or change settings without affecting the next one. The contacts have to be in the
    // store before showAll() counts them.
    void init()
    {
        store = std::make_unique<TestStore>();
        addContacts(store->root);
        settings = std::make_unique<Settings>(store->root.prefIni());
        settings->setText(Keys::UserCity, QStringLiteral("Berlin"));
        settings->setText(Keys::UserStreet, QStringLiteral("Hauptstr. 1"));
        settings->setText(Keys::UserPhone, QStringLiteral("0301"));
        settings->setText(Keys::UserEmail, QStringLiteral("ich@example.org"));
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        QCOMPARE(list->showAll(), 5);
    }
    void cleanup()
    {
        list.reset();
        settings.reset();
        store.reset();
    }

    // One record per contact in list order, 27 quoted fields each; values are kept whole.
    void mergeData()
    {
        // Starts at -1 so that the 0 expected below proves that lines() has set the counter.
        int mended = -1;
        const QStringList lines = MergeData::lines(serial().selection(), &mended);
        // The header line plus five contacts. Contact n of the list is therefore at index n here,
        // with Arm at 1 and Ehm at 5.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(mended, 0);
        QCOMPARE(lines.at(0), Placeholders::mergeHeader());
        // Empty columns still give a quoted empty field, which keeps the positions fixed: the
        // street is field 5, the mail address field 12 and the organisation field 14 of 27.
        QCOMPARE(
            lines.at(1),
            QStringLiteral("\"Arm\";\"Anna\";\"\";\"\";\"Weg 1\";\"\";\"\";\"\";\"\";\"\";\"\";"
                           "\"anna@example.org\";\"\";\"Ärzte\";\"\";\"\";\"\";\"\";\"\";\"\";\"\";"
                           "\"\";\"\";\"\";\"\";\"\";\"\""));
        QVERIFY(lines.at(5).startsWith(
            QStringLiteral("\"Ehm\";\"Eva\";\"\";\"\";\"Zeile1\r\nZeile2\";")));
        QVERIFY(lines.at(5).contains(QStringLiteral(";\"A;B\";")));
        // Quotes are doubled; line breaks of any kind become the file's CR LF; characters
        // Windows-1252 lacks are counted.
        ContactRow odd{{QStringLiteral("lastname"), QStringLiteral("\"Q\" \"\"")},
                       {QStringLiteral("firstname"), QStringLiteral("a\rb\nc")},
                       {QStringLiteral("city"), QStringLiteral("Łódź")},
                       {QStringLiteral("mail"), QStringLiteral("€")}};
        // Ł and ź are both missing from Windows-1252 but stand in one value, and the count is 1,
        // not 2. The € sign exists in that code page and adds nothing. The line itself still holds
        // the original characters.
        const QStringList oddLines = MergeData::lines({odd}, &mended);
        QCOMPARE(mended, 1);
        QVERIFY2(oddLines.at(1).startsWith(QStringLiteral(
                     "\"\"\"Q\"\" \"\"\"\"\";\"a\r\nb\r\nc\";\"\";\"\";\"\";\"\";\"Łódź\";")),
                 qPrintable(oddLines.at(1)));
        const QString file = tmpFolder() + QStringLiteral("merge.txt");
        MergeData::write(file, lines.mid(0, 2));
        // The bytes show two things the strings cannot: the last record also ends in CR LF, and Ä
        // is the single byte C4, where UTF-8 would have two. The escape \xC4 ends before the "r"
        // because that is no hex digit.
        QCOMPARE(DocumentTest::readFile(file),
                 Placeholders::mergeHeader().toLatin1() +
                     "\r\n\"Arm\";\"Anna\";\"\";\"\";\"Weg 1\";\"\";\"\";\"\";\"\";\"\";\"\";"
                     "\"anna@example.org\";\"\";\"\xC4rzte\";\"\";\"\";\"\";\"\";\"\";\"\";\"\";"
                     "\"\";\"\";\"\";\"\";\"\";\"\"\r\n");
        // The filter's selection and order.
        list->load(QStringLiteral("SELECT * FROM contacts WHERE lastname > 'B'"));
        // The filter drops Arm, which sorts before 'B'. The selection must then follow the list as
        // it is loaded and sorted now, not the five contacts from init().
        list->sortBy(QStringLiteral("firstname"));
        QStringList names;
        for (const ContactRow &row : serial().selection())
            names << row.value(QStringLiteral("firstname"));
        QCOMPARE(names, (QStringList{QStringLiteral("Bernd"), QStringLiteral("Cem"),
                                     QStringLiteral("Dora"), QStringLiteral("Eva")}));
    }

    // 155 contacts with awkward values in every column read back whole through the data source
    // LibreOffice's mail merge uses: a value starting with '"' once swallowed the contacts behind
    // it, and unquoted digits and dates were read as numbers ("007" as 7).
    void mergeDataReadsBack()
    {
        const QStringList awkward{
            QStringLiteral("\"Anna"),
            QStringLiteral("Er sagte \"ja\""),
            QStringLiteral("\""),
            QStringLiteral("a;b"),
            QStringLiteral(";"),
            QStringLiteral("Tab\there"),
            QStringLiteral("Zeile1\r\nZeile2"),
            QStringLiteral("oben\nunten"),
            QStringLiteral("Ärzte Öl Übel ß €"),
            QString(),
            QStringLiteral("007"),
            QStringLiteral("24.12.1970"),
            QStringLiteral("1,5"),
            QStringLiteral("  Rand  "),
            QStringLiteral("'Apostroph'"),
            QStringLiteral("\"\""),
            QStringLiteral("endet mit \""),
            QStringLiteral(";\";\"\r\n;"),
            QStringLiteral("01067"),
            QStringLiteral("12:30"),
        };
        QList<ContactRow> rows;
        // Row i starts at value i and runs on through the columns, wrapping after the 20 values.
        // Row 0 begins with "\"Anna" and meets it again in column 21; row 1 begins one value
        // later. After 20 rows each value has stood in each column, and the remaining rows add
        // length, so that swallowed records show up.
        for (int i = 0; i < 155; ++i) {
            ContactRow row;
            int k = i;
            for (const auto &c : Placeholders::mergeColumns())
                row.insert(c.column, awkward.at(k++ % awkward.size()));
            rows << row;
        }
        const QString folder = tmpFolder() + QStringLiteral("source/");
        QVERIFY(QDir().mkpath(folder));
        MergeData::write(folder + QStringLiteral("oomerge.txt"), MergeData::lines(rows));
        // The data source and the text file share one folder. The table name used for reading,
        // "oomerge", is the text file's name without its extension.
        SerialDocuments::writeDataSource(folder + QStringLiteral("adresses.odb"), folder, Now);
        QString error;
        const QList<QStringList> read = DocumentTest::readDataSource(
            folder + QStringLiteral("adresses.odb"), QStringLiteral("oomerge"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One header row and 155 contacts. A quote or line break read wrongly would merge or split
        // records and change this number before any value is compared.
        QCOMPARE(read.size(), 156);
        QCOMPARE(read.at(0).join(QLatin1Char(';')), Placeholders::mergeHeader());
        for (int i = 0; i < 155; ++i) {
            QStringList expected;
            for (const auto &c : Placeholders::mergeColumns())
                // The driver ends every line of a value with a line feed; empty reads as null.
                expected << QString(rows[i].value(c.column))
                                .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            QStringList got = read.at(i + 1);
            for (QString &v : got)
                if (v.isNull())
                    v = QLatin1String("");
            QCOMPARE(got, expected);
        }
    }

    // In these rows receiver2 chooses the fallback column: with 19, Bernd's address is found in
    // definably1, and with 0 there is no such column, so failover changes nothing. Expected
    // addresses stand in list order, which puts Bernd between Anna and Eva. Cem's duplicate and
    // Dora's partial address are in none of the rows.
    void recipients_data()
    {
        QTest::addColumn<bool>("failover");
        QTest::addColumn<int>("receiver2");
        QTest::addColumn<QStringList>("expected");
        const QString anna = QStringLiteral("anna@example.org");
        const QString eva = QStringLiteral("eva+x&bcc=evil@example.org");
        QTest::newRow("no failover") << false << 19 << QStringList{anna, eva};
        QTest::newRow("failover") << true << 19
                                  << QStringList{anna, QStringLiteral("bernd@alt.example"), eva};
        QTest::newRow("failover without column") << true << 0 << QStringList{anna, eva};
    }
    // Contacts without an address are skipped; duplicates and parts of collected addresses too.
    void recipients()
    {
        QFETCH(bool, failover);
        QFETCH(int, receiver2);
        QFETCH(QStringList, expected);
        settings->setBoolean(Keys::EmailFailover, failover);
        settings->setInteger(Keys::EmailReceiver2, receiver2);
        QCOMPARE(Recipients::collect(serial().selection(), Recipients::columns(*settings)),
                 expected);
    }

    // Addresses are percent-encoded, so none adds a header field; what does not fit is counted.
    void mailLinks()
    {
        // For Bcc the sender's own address fills the "to" part and the contacts go into the header
        // field. In Eva's address "+", "&" and "=" become %2B, %26 and %3D, while "@" and the
        // commas between addresses stay as they are.
        const auto link = serial().mailLink(SerialDocuments::StandardBcc);
        QCOMPARE(link.url, QStringLiteral("mailto:ich@example.org?bcc=anna@example.org,"
                                          "eva%2Bx%26bcc%3Devil@example.org"));
        QCOMPARE(serial().mailLink(SerialDocuments::OutlookTo).url,
                 QStringLiteral("mailto:anna@example.org,eva%2Bx%26bcc%3Devil@example.org"));
        // Cuts at the first "=", which is the one behind the field name, since those inside
        // addresses are encoded. What remains shows the field alone.
        QCOMPARE(serial().mailLink(SerialDocuments::OutlookCc).url.section(QLatin1Char('='), 0, 0),
                 QStringLiteral("mailto:ich@example.org?cc"));
        const QStringList many{QStringLiteral("a@x.de"), QStringLiteral("bb@x.de"),
                               QStringLiteral("c@x.de")};
        // The limit of 23 covers the whole link. "mailto:" and the first address take 13
        // characters, the comma and the second bring it to 21, and the third would need 28. It is
        // left out whole rather than cut, giving two taken and one left.
        const auto cut = MailtoLink::build(QString(), MailtoLink::Field::To, many, 23);
        QCOMPARE(cut.url, QStringLiteral("mailto:a@x.de,bb@x.de"));
        QCOMPARE(cut.taken, 2);
        QCOMPARE(cut.left, 1);
        // With an empty selection the link is still built, with the sender and an empty field.
        list->load(QStringLiteral("SELECT * FROM contacts WHERE 0"));
        QCOMPARE(serial().mailLink(SerialDocuments::StandardCc).url,
                 QStringLiteral("mailto:ich@example.org?cc="));
    }

    // Both merges: the data file, the copy with the sender texts at the bookmarks, which
    // LibreOffice opens; the data source over oomerge.txt is written when it is missing.
    void merges()
    {
        const auto word =
            serial().wordMerge(DocumentTest::fixture(QStringLiteral("letter.docx")), Now);
        // The folder is named after the time passed in, not the time of the test run. The
        // LibreOffice merge below gets the same time and so writes its copy into the same folder.
        const QString folder = tmpFolder() + QStringLiteral("20240506_070809/");
        QCOMPARE(word.document, folder + QStringLiteral("letter.docx"));
        QCOMPARE(word.dataFile, folder + QStringLiteral("data.txt"));
        QCOMPARE(word.mended, 0);
        // Six records, one of them with a line break inside a value.
        QCOMPARE(DocumentTest::readFile(word.dataFile).count("\r\n"), 7);
        QVERIFY(DocumentTest::entry(word.document, "word/document.xml")
                    .contains("<w:bookmarkEnd w:id=\"0\"/><w:r><w:t xml:space=\"preserve\">Berlin"
                              "</w:t></w:r>"));
        // The copy names its data file as the mail merge's data source: the template had no
        // settings part, so the copy has one, declared and related to the document.
        const QByteArray settings = DocumentTest::entry(word.document, "word/settings.xml");
        QVERIFY2(settings.contains("<w:mailMerge><w:mainDocumentType w:val=\"formLetters\"/>"),
                 settings.constData());
        QVERIFY(settings.contains("<w:query w:val=\"SELECT * FROM " +
                                  QFile::encodeName(word.dataFile) + "\"/>"));
        QVERIFY(settings.contains("<w:dataSource r:id=\"rIdCrvp\"/>"));
        // The settings part refers to the data file only by the id rIdCrvp; this relationship
        // turns the id into a file URL. It is marked External because the data lies outside the
        // package.
        QVERIFY(
            DocumentTest::entry(word.document, "word/_rels/settings.xml.rels")
                .contains("<Relationship Id=\"rIdCrvp\" Type=\"http://schemas.openxmlformats.org/"
                          "officeDocument/2006/relationships/mailMergeSource\" Target=\"" +
                          QUrl::fromLocalFile(word.dataFile).toEncoded() +
                          "\" TargetMode=\"External\"/>"));
        // A part added to a Word package is found only through a relationship from the document
        // and needs its content type declared. This check and the next cover both for the new
        // settings part.
        QVERIFY(DocumentTest::entry(word.document, "word/_rels/document.xml.rels")
                    .contains("relationships/settings\" Target=\"settings.xml\"/>"));
        QVERIFY(DocumentTest::entry(word.document, "[Content_Types].xml")
                    .contains("<Override PartName=\"/word/settings.xml\""));

        const auto libre =
            serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.ott")), Now);
        // Unlike Word's data.txt, which lies beside its copy, this file has a fixed name in the
        // data folder, because the data source there refers to it. The content is the same byte
        // for byte.
        QCOMPARE(libre.dataFile, dataFolder() + QStringLiteral("oomerge.txt"));
        QCOMPARE(libre.document, folder + QStringLiteral("letter.ott"));
        QCOMPARE(DocumentTest::readFile(libre.dataFile), DocumentTest::readFile(word.dataFile));
        QVERIFY(DocumentTest::entry(libre.document, "styles.xml")
                    .contains("<text:bookmark text:name=\"userPhone\"/>0301"));

        const QString odb = dataFolder() + QStringLiteral("adresses.odb");
        const QByteArray raw = DocumentTest::readFile(odb);
        // A zip file's first local header has 30 fixed bytes, followed by the entry name. The 8
        // letters of "mimetype" thus end at 38, and the 39 characters of the type can follow there
        // only if the entry comes first, has no extra field and is stored uncompressed.
        QCOMPARE(raw.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(raw.mid(38, 39), QByteArray("application/vnd.oasis.opendocument.base"));
        const QByteArray content = DocumentTest::entry(odb, "content.xml");
        // The data source names the folder, not the text file. The extension "txt" then decides
        // which files in it appear as tables.
        QVERIFY(content.contains("xlink:href=\"" + QUrl::fromLocalFile(dataFolder()).toEncoded() +
                                 "\""));
        QVERIFY(content.contains("db:extension=\"txt\""));
        QVERIFY(content.contains("db:is-first-row-header-line=\"true\""));
        QVERIFY(content.contains("db:field=\";\""));
        // Every entry of every package carries the run's time, never the wall clock's, so the
        // same run gives the same bytes whenever it happens.
        for (const QString &package : {odb, word.document, libre.document}) {
            const QList<QDateTime> times = entryTimes(package);
            QVERIFY(!times.isEmpty());
            for (const QDateTime &t : times)
                QCOMPARE(t, zipTime(Now));
        }
        // Present: kept; missing: written again.
        QFile(odb).open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Only the existence of the data source counts: the file emptied above is left empty.
        // After it is removed, the same time and folder give exactly the earlier bytes again.
        serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.odt")), Now);
        QCOMPARE(DocumentTest::readFile(odb), QByteArray());
        QFile::remove(odb);
        serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.odt")), Now);
        QCOMPARE(DocumentTest::readFile(odb), raw);

        const QString conv = tmpFolder() + QStringLiteral("converted");
        QDir().mkpath(conv);
        const auto text = DocumentTest::convertAll({word.document, libre.document},
                                                   QStringLiteral("txt:Text (encoded):UTF8"), conv);
        const QString wordText = text.value(word.document);
        // The two formats treat bookmarks differently. In the Word copy the text is added behind
        // the bookmark, so "Ort" stays in front of "Berlin"; in the LibreOffice copy the range
        // behind "Bereich:" reads as the street alone.
        QVERIFY2(wordText.contains(QStringLiteral("Marke: OrtBerlin|")), qPrintable(wordText));
        // The template's placeholders are for letters, not for the merge.
        QVERIFY(wordText.contains(QStringLiteral("Name: [lastname], [firstname]")));
        const QString libreText = text.value(libre.document);
        QVERIFY2(libreText.contains(QStringLiteral("Marke: Berlin|")), qPrintable(libreText));
        QVERIFY(libreText.contains(QStringLiteral("Bereich: Hauptstr. 1|")));
    }

    // A Word template without its document is refused with the reason, and nothing is written
    // in its place.
    void wordMergeWithoutDocument()
    {
        // A valid zip package that just lacks word/document.xml, so the refusal must come from the
        // missing part and not from an unreadable file.
        ZipPackage zip;
        zip.add("word/other.xml", "<x/>");
        const QString templ = tmpFolder() + QStringLiteral("broken.docx");
        QString error;
        QVERIFY2(zip.write(templ, Now, &error), qPrintable(error));
        try {
            serial().wordMerge(templ, Now);
            // Reached only if wordMerge returns normally; without it the test would pass when no
            // error is thrown at all.
            QFAIL("no error");
        } catch (const DocumentError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("\"word/document.xml\" fehlt")),
                     qPrintable(e.text()));
            QVERIFY(e.text().contains(QStringLiteral("broken.docx")));
        }
        QVERIFY(!QFileInfo::exists(tmpFolder() + QStringLiteral("20240506_070809/broken.docx")));
    }

    // In OpenDocument a bookmark within one paragraph has its content replaced, inner markup
    // included. One that spans paragraphs, like "b", gets the text after its start mark and keeps
    // the rest, so the paragraph structure stays intact. Values are escaped: <1> becomes
    // &lt;1&gt;.
    void bookmarks()
    {
        const Placeholders::Values v{{QStringLiteral("a"), QStringLiteral("<1>")},
                                     {QStringLiteral("b"), QStringLiteral("2")},
                                     {QStringLiteral("missing"), QStringLiteral("3")}};
        int found = 0;
        QCOMPARE(XmlFillers::setOpenDocumentBookmarks(
                     "<text:p><text:bookmark-start text:name=\"a\"/>x<text:span>y</text:span>"
                     "<text:bookmark-end text:name=\"a\"/></text:p><text:p>"
                     "<text:bookmark-start text:name=\"b\"/>p</text:p><text:p>q"
                     "<text:bookmark-end text:name=\"b\"/></text:p>",
                     v, &found),
                 QByteArray("<text:p><text:bookmark-start text:name=\"a\"/>&lt;1&gt;"
                            "<text:bookmark-end text:name=\"a\"/></text:p><text:p>"
                            "<text:bookmark-start text:name=\"b\"/>2p</text:p><text:p>q"
                            "<text:bookmark-end text:name=\"b\"/></text:p>"));
        // Counts the values that found a bookmark; "missing" has none. The Word call below gets
        // the same variable and returns 1, so the counter is set anew and not added to.
        QCOMPARE(found, 2);
        // A bookmark ending between paragraphs gets its text at the end of the one before.
        QCOMPARE(XmlFillers::insertAfterWordBookmarks(
                     "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:r><w:t>x</w:t></w:r></w:p>"
                     "<w:bookmarkEnd w:id=\"7\"/><w:p/>",
                     v, &found),
                 QByteArray("<w:p><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:r><w:t>x</w:t></w:r>"
                            "<w:r><w:t xml:space=\"preserve\">2</w:t></w:r></w:p>"
                            "<w:bookmarkEnd w:id=\"7\"/><w:p/>"));
        QCOMPARE(found, 1);
    }

    // The mail merge goes where the settings schema orders it and replaces an older one; the
    // data file's relationship keeps the id of an older one.
    void wordMailMergeSettings()
    {
        // The old mail merge stands behind defaultTabStop and has the type "catalog". The new one
        // must appear before defaultTabStop, so replacing it in place would not be enough. The
        // byte order mark in front has to survive as the first bytes.
        const QByteArray settings(
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<w:settings "
            "xmlns:w=\"http://schemas.openxmlformats.org/"
            "wordprocessingml/2006/main\"><w:zoom w:percent=\"100\"/><w:proofState/>"
            "<w:defaultTabStop w:val=\"708\"/><w:mailMerge><w:mainDocumentType w:val=\"catalog\"/>"
            "</w:mailMerge></w:settings>");
        const QByteArray filled = XmlFillers::setWordMailMerge(
            settings, QStringLiteral("SELECT * FROM /tmp/a&b.txt"), QStringLiteral("rId9"));
        QVERIFY(filled.startsWith("\xEF\xBB\xBF<?xml"));
        QVERIFY2(XmlFillers::wellFormedError(filled).isEmpty(), filled.constData());
        // The root element gains the xmlns:r declaration, because the new data source element uses
        // r:id and the XML would not be well formed with an undeclared prefix.
        QVERIFY2(
            filled.contains(
                "<w:settings "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                "<w:zoom w:percent=\"100\"/><w:proofState/><w:mailMerge><w:mainDocumentType "
                "w:val=\"formLetters\"/>"),
            filled.constData());
        QVERIFY(filled.contains("<w:query w:val=\"SELECT * FROM /tmp/a&amp;b.txt\"/><w:dataSource "
                                "r:id=\"rId9\"/></w:mailMerge><w:defaultTabStop w:val=\"708\"/>"
                                "</w:settings>"));
        QCOMPARE(filled.count("<w:mailMerge>"), 1);
        // A self-closing root has to be opened up to take the element. This comparison also fixes
        // the complete order of the children within the mail merge.
        QCOMPARE(
            XmlFillers::setWordMailMerge("<w:settings xmlns:w=\"x\"/>", QStringLiteral("q"),
                                         QStringLiteral("i")),
            QByteArray("<w:settings xmlns:w=\"x\" xmlns:r=\"http://schemas.openxmlformats.org/"
                       "officeDocument/2006/relationships\"><w:mailMerge><w:mainDocumentType "
                       "w:val=\"formLetters\"/><w:linkToQuery/><w:dataType w:val=\"textFile\"/>"
                       "<w:connectString w:val=\"\"/><w:query w:val=\"q\"/><w:dataSource "
                       "r:id=\"i\"/></w:mailMerge></w:settings>"));

        const QString type = QStringLiteral(
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/mailMergeSource");
        QString id;
        // The id rIdCrvp is already taken by a relationship of another type, while the mail merge
        // one is rId4. The match goes by type, so only the target of rId4 changes and its id is
        // handed back.
        const QByteArray rels(
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rIdCrvp\" Type=\"t\" Target=\"a\"/><Relationship Id=\"rId4\" "
            "Type=\"" +
            type.toUtf8() +
            "\" Target=\"file:///old.txt\" TargetMode=\"External\"/></Relationships>");
        QCOMPARE(
            XmlFillers::setRelationship(rels, type, QStringLiteral("file:///new.txt"), true, &id),
            QByteArray(rels).replace("file:///old.txt", "file:///new.txt"));
        QCOMPARE(id, QStringLiteral("rId4"));
        // With the type renamed no relationship matches and a new one is added. Since rIdCrvp is
        // in use, the id gets a number and becomes rIdCrvp2; ids must be unique within the part.
        const QByteArray added = XmlFillers::setRelationship(
            QByteArray(rels).replace(type.toUtf8(), "other"), type, QStringLiteral("x"), true, &id);
        QCOMPARE(id, QStringLiteral("rIdCrvp2"));
        QVERIFY(added.endsWith("<Relationship Id=\"rIdCrvp2\" Type=\"" + type.toUtf8() +
                               "\" Target=\"x\" TargetMode=\"External\"/></Relationships>"));
        // Empty input stands for a package without this part: a complete relationships document is
        // created, and the plain id is free again.
        QVERIFY(XmlFillers::wellFormedError(
                    XmlFillers::setRelationship(QByteArray(), type, QStringLiteral("y"), true, &id))
                    .isEmpty());
        QCOMPARE(id, QStringLiteral("rIdCrvp"));
    }

    // The dialog: nine actions, serial e-mail and SMS offered only once registered, reVal set
    // by "Generieren".
    void dialog()
    {
        Tserialdoc d;
        auto *box = d.findChild<QComboBox *>(QStringLiteral("ComboBoxSelectAction"));
        QCOMPARE(box->count(), 9);
        QCOMPARE(box->itemText(7), QStringLiteral("Standard E-Mailprogramm BCC"));
        QVERIFY(!d.actionEnabled(SerialDocuments::SerialEmail));
        QVERIFY(!d.actionEnabled(SerialDocuments::Sms));
        QVERIFY(d.actionEnabled(SerialDocuments::OutlookBcc));
        d.setActionAvailable(SerialDocuments::Sms, true);
        QVERIFY(d.actionEnabled(SerialDocuments::Sms));
        QCOMPARE(d.windowTitle(), QStringLiteral("Seriendokument generieren"));
        // The index in the box is the number handed back in reVal, so the order of the entries
        // must agree with the action numbers.
        box->setCurrentIndex(6);
        d.findChild<QPushButton *>(QStringLiteral("buttonGenerate"))->click();
        QCOMPARE(d.reVal, 6);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // reVal still holds 6 from the accepted run. It is reset so that the check after the
        // cancel button shows that cancelling leaves it alone, and the chosen entry as well.
        d.reVal = -1;
        d.findChild<QPushButton *>(QStringLiteral("buttonCancel"))->click();
        QCOMPARE(d.reVal, -1);
        QCOMPARE(box->currentIndex(), 6);
    }

    // The command in the main window hands the link to the desktop and says what it could not.
    void command()
    {
        // The window works on a data folder of its own, not on the store from init(), so the
        // contacts and the sender address are set up again. Both must be in place before start().
        TestWindow w;
        addContacts(w.root);
        w.root.setPref(QStringLiteral("user"), QStringLiteral("email"), QStringLiteral("ich@x.de"));
        QVERIFY(w.start());
        QAction *action = w.main->action(QStringLiteral("menuItemSerialDocument"));
        QVERIFY(action->isEnabled());
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F7));
        auto *commands = w.main->findChild<DocumentCommands *>();
        QVERIFY(commands);
        QList<QUrl> opened;
        bool answer = true;
        // The opener records the link before it answers, so opened also holds links whose opening
        // is reported as failed. Setting answer to false later plays a desktop that cannot open
        // them.
        Desktop::setOpener([&](const QUrl &u) {
            opened << u;
            return answer;
        });
        Dialogs::clearShown();
        commands->runSerialAction(SerialDocuments::StandardCc);
        QCOMPARE(opened.size(), 1);
        // FullyEncoded keeps the percent codes in the text; a decoded form could hide whether "&"
        // and "=" were encoded.
        QCOMPARE(opened.at(0).toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:ich@x.de?cc=anna@example.org,"
                                "eva%2Bx%26bcc%3Devil@example.org"));
        QVERIFY(Dialogs::shown().isEmpty());
        // An action the program registers is offered by the dialog and runs its handler.
        int smsOpened = 0;
        // Registering a handler also enables the action in the dialog. An empty function takes
        // both away again, after which running the action does nothing and smsOpened stays at 1.
        commands->setSerialHandler(SerialDocuments::Sms, [&] { ++smsOpened; });
        QVERIFY(commands->serialDialog()->actionEnabled(SerialDocuments::Sms));
        commands->runSerialAction(SerialDocuments::Sms);
        QCOMPARE(smsOpened, 1);
        commands->setSerialHandler(SerialDocuments::Sms, {});
        QVERIFY(!commands->serialDialog()->actionEnabled(SerialDocuments::Sms));
        commands->runSerialAction(SerialDocuments::Sms);
        QCOMPARE(smsOpened, 1);
        // From here on the desktop refuses every link, and that has to be reported as an error.
        // The dialogs were cleared before the first action, so the count of 1 covers all runs
        // since then.
        answer = false;
        commands->runSerialAction(SerialDocuments::OutlookTo);
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().at(0).kind, Dialogs::Kind::Error);
        // Template choice cancelled: nothing is written.
        commands->runSerialAction(SerialDocuments::LibreOfficeMerge);
        QVERIFY(!QFileInfo::exists(w.root.root() + QStringLiteral("data/oomerge.txt")));
        // A clock that moves on at every reading, first across a two-second boundary: one run
        // reads it once, and all it writes carries that reading.
        QDateTime clock(QDate(2024, 5, 6), QTime(7, 8, 9));
        // The first reading is 07:08:09 and a second would be 07:08:10. As zip times these are
        // 07:08:08 and 07:08:10, so an extra reading could show in the packages as well as in the
        // clock.
        Clock::setNowFunction([&] {
            const QDateTime t = clock;
            clock = clock.addSecs(1);
            return t;
        });
        // Answers the template choice in advance, so the merge that was cancelled above now goes
        // through.
        Dialogs::setNextFileName(DocumentTest::fixture(QStringLiteral("letter.odt")));
        commands->runSerialAction(SerialDocuments::LibreOfficeMerge);
        // The real clock is put back before the checks, as the function refers to the local
        // variable. That variable has moved on by exactly one second, which means one reading.
        Clock::setNowFunction({});
        QCOMPARE(clock, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10)));
        const QString copy = w.root.root() + QStringLiteral("tmp/20240506_070809/letter.odt");
        // The finished copy is handed to the opener as a file URL. It is recorded although answer
        // is still false.
        QCOMPARE(opened.last(), QUrl::fromLocalFile(copy));
        for (const QString &package : {copy, w.root.root() + QStringLiteral("data/adresses.odb")}) {
            const QList<QDateTime> times = entryTimes(package);
            QVERIFY(!times.isEmpty());
            for (const QDateTime &t : times)
                QCOMPARE(t, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 8)));
        }
        // The opener refers to local variables of this test, so it is removed before they go out
        // of scope.
        Desktop::setOpener({});
        QVERIFY(w.close());
    }
};

// The dialog and the main window need a full widgets application, which QTEST_MAIN creates when Qt
// Widgets is in use. The moc output is included below because the class with Q_OBJECT is defined
// in a .cpp file.
QTEST_MAIN(TestSerialDocuments)
#include "tst_serialdocuments.moc"
