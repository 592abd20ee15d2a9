// The vCard import of files other programs write: every field a card holds arrives, every card of
// a file is imported, and the file is read card by card.
#include "cli/commandLine.h"
#include "exchange/contactExport.h"
#include "exchange/contactImport.h"
#include "exchange/exchangeVerbs.h"
#include "store/contact.h"
#include "store/dataModul.h"
#include "store/vCard.h"
#include "store/vCardWriter.h"
#include "testDataRoot.h"

#include <QBuffer>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/resource.h>

namespace {
// The macro is joined to the literal by the preprocessor's string concatenation, so it has to be a
// string literal itself.
QString fixture(const char *name)
{
    return QStringLiteral(CRVP_TEST_DATA "/exchange/vcard/") + QLatin1String(name);
}

// Runs `crvp import FILE` in this process; the exit status and what it wrote to stderr.
int importFile(const TestDataRoot &root, const QString &fileName, QString *err = nullptr)
{
    // Declared before the streams that write into them, so the strings outlive the streams.
    QString out, errors;
    QTextStream outStream(&out);
    QTextStream errStream(&errors);
    CommandLine commandLine({ExchangeVerbs::importVerb()});
    // The data root is passed as an option, so the import writes to the test's own database and
    // contacts() can read it there afterwards.
    const int status = commandLine.run({QStringLiteral("crvp"), QStringLiteral("import"), fileName,
                                        QStringLiteral("--data-root"), root.root()},
                                       outStream, errStream, false);
    if (err)
        *err = errors;
    return status;
}

// The columns of the contacts in the order they were imported.
QList<QMap<QString, QString>> contacts(const TestDataRoot &root)
{
    QList<QMap<QString, QString>> out;
    // A connection of its own name leaves the default connection, and any that the import uses
    // under another name, untouched.
    const QString connection = QStringLiteral("vcardimport");
    {
        // The inner block destroys the query and the database handle before removeDatabase(); Qt
        // warns of a connection still in use and its queries stop working otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(root.database());
        if (!db.open())
            return out;
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT * FROM contacts ORDER BY id"));
        while (q.next()) {
            QMap<QString, QString> row;
            const QSqlRecord record = q.record();
            // Values are keyed by column name, so tests do not depend on the order of columns.
            // NULL turns into an empty string here, so "birthday=" matches both.
            for (int i = 0; i < record.count(); ++i)
                row[record.fieldName(i)] = q.value(i).toString();
            out << row;
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return out;
}

// A failed check returns from this helper, not from the calling test, which runs on but is marked
// as failed. The file is closed on return, so the bytes can be read at once.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives an empty array, so a caller has to check for that before it
// compares anything.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a reading gave, to compare two readings of the same data.
QStringList digest(QIODevice &device, qsizetype chunkSize)
{
    QStringList out;
    // The chunk size sets how the data is cut into reads; the digest must not depend on it.
    TvCardReader reader(device, chunkSize);
    TvContact c;
    while (reader.next(&c)) {
        // Lists are flattened and the photo counts by its size alone, so one string per card is
        // enough to compare two readings.
        QStringList parts{c.LastName,
                          c.FirstName,
                          c.FullName,
                          c.Company,
                          c.Note.join(u'/'),
                          c.WebsiteURL,
                          QString::number(c.Photo.size())};
        for (const TvEmail &e : c.Emails)
            parts << e.EmailAddress;
        for (const TvPhone &p : c.PhoneNumbers)
            parts << p.PhoneNumber;
        for (const TvAddress &a : c.Addresses)
            parts << a.Street + a.City;
        out << parts.join(u'|');
    }
    return out;
}

// Serves its bytes up to `failAt`, then fails as a disk does.
class FailingDevice : public QIODevice
{
public:
    // A failAt equal to the size gives a device that reads to its end without failing.
    FailingDevice(const QByteArray &bytes, qint64 failAt) : m_bytes(bytes), m_failAt(failAt) {}
    // A sequential device has no size or position to rely on, so a reader has to go on until the
    // data ends or an error comes.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The end is tested before the failure: with failAt at the size, the last read gives 0, a
        // normal end, and not -1.
        if (m_pos >= m_bytes.size())
            return 0;
        if (m_pos >= m_failAt) {
            setErrorString(QStringLiteral("Eingabe-/Ausgabefehler"));
            return -1;
        }
        // A read stops short of the failure, so the bytes before it still arrive. With 10 bytes,
        // failAt 6 and reads of up to 4: the first gives 4, the second min(4, 6 - 4) = 2, the
        // third -1.
        const qint64 n = qMin(maxSize, qMin(m_failAt, qint64(m_bytes.size())) - m_pos);
        memcpy(data, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    // Pure virtual in QIODevice, so it has to exist; writing is refused.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_failAt;
    qint64 m_pos = 0;
};

// The number of a card is part of its name, mobile number and e-mail, so a single contact can be
// looked up and its fields told from its neighbours'. Counting starts at 0: of 3000 cards the last
// is Nummer2999.
QByteArray shortCards(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nummer" + QByteArray::number(i) +
               ";Eva;;;\r\nTEL;TYPE=CELL:0170 " + QByteArray::number(i) + "\r\nEMAIL:eva" +
               QByteArray::number(i) + "@example.org\r\nEND:VCARD\r\n";
    return out;
}
} // namespace

class TestVCardImport : public QObject
{
    Q_OBJECT
private slots:
    void fieldsOfOtherPrograms_data();
    void fieldsOfOtherPrograms();
    void everyCardOfJoinedAndUtf16Files();
    void readerHoldsAboutOneCard();
    void hostileCardsStayBounded();
    void failedReadUndoesTheImport();
    void importNeedsLittleMemory();
    void cardIdentityAndGroupsSurvive();
    void titleFromThePrefixAndKindOrg();
};

// A row names a file and, for each contact in it, the columns to compare. Columns not listed are
// not looked at, but the number of contacts has to match.
void TestVCardImport::fieldsOfOtherPrograms_data()
{
    QTest::addColumn<QString>("file");
    // Per contact, in file order: column=value pairs.
    QTest::addColumn<QList<QStringList>>("expected");
    QTest::newRow("job title without role")
        << fixture("webmail_title.vcf")
        << QList<QStringList>{{"lastname=Berger", "title=Projektleiterin Vertrieb",
                               "mail=julia.berger@example.com", "organisation=Muster AG"}};
    // Without N the names come from the full name: Krause becomes the last name and both given
    // names stay together in firstname.
    QTest::newRow("full name without N, N without parts")
        << fixture("phone_fullname.vcf")
        << QList<QStringList>{{"lastname=Krause", "firstname=Hans Peter", "mobil=+49 171 2223334"},
                              {"lastname=Lindner", "firstname=Eva", "phone=040 55566"}};
    // The name columns are listed as empty on purpose: an organisation's name must not turn up as
    // a person's as well.
    QTest::newRow("cards of organisations")
        << fixture("addressbook_company.vcf")
        << QList<QStringList>{
               {"lastname=", "firstname=", "organisation=Bäckerei Sonnenschein GmbH",
                "phone=030 7654321"},
               {"lastname=", "firstname=", "organisation=Stadtwerke Nord", "phone=+49-40-1000"}};
    // The quotes enclose nothing here: they stay in the value, and the semicolon after them does
    // not end it.
    QTest::newRow("quotes are text")
        << fixture("mailprogram_quotes.vcf")
        << QList<QStringList>{{"organisation=Gasthaus \"Zur Linde\"",
                               "memo=Sagt immer \"bis bald\"; kommt dienstags"}};
    // The backslash before a colon is dropped from the stored text.
    QTest::newRow("escaped colon") << fixture("addressbook_colon.vcf")
                                   << QList<QStringList>{{"memo=Sprechzeiten Mo 9:00-12:00",
                                                          "web=https://www.example.org/team"}};
    // A semicolon in these values is no separator; text after it would be lost if the value were
    // split into parts.
    QTest::newRow("raw semicolon in 2.1 note and url")
        << fixture("phone_semicolon.vcf")
        << QList<QStringList>{{"memo=Kundin seit 2019; ruft abends zurück",
                               "web=http://shop.example.com/kunde;jsessionid=42"}};
    QTest::newRow("preferred e-mail and number")
        << fixture("preferred.vcf")
        << QList<QStringList>{{"firstname=Drei", "mail=erste@example.com", "phone=030 111"},
                              {"firstname=Zwei", "mail=a@example.com", "mobil=0170 1"},
                              {"firstname=Vier", "mail=eins@example.com", "phone=+49-30-1"}};
    // The later pager number must not replace the phone number.
    QTest::newRow("pager after the phone")
        << fixture("mailprogram_pager.vcf") << QList<QStringList>{{"phone=089 100"}};
    // An empty entry must not take the column from the one that has a value.
    QTest::newRow("empty number and e-mail")
        << fixture("phone_empty.vcf")
        << QList<QStringList>{{"mobil=0160 111", "mail=lena@example.org"}};
    // Dates are stored as year-month-day. The third contact has to arrive all the same, with its
    // birthday left empty.
    QTest::newRow("birthday") << fixture("phone_birthday.vcf")
                              << QList<QStringList>{{"birthday=1985-07-14"},
                                                    {"birthday=1990-01-01"},
                                                    {"lastname=Roth", "birthday="}};
    QTest::newRow("street in the extended part")
        << fixture("addressbook_extended.vcf")
        << QList<QStringList>{
               {"street=Gartenweg 7", "city=Leipzig", "postcode=04109", "country=Deutschland"}};
}

void TestVCardImport::fieldsOfOtherPrograms()
{
    // The names and types have to match the addColumn() calls of the data function, as QFETCH
    // looks them up at run time.
    QFETCH(QString, file);
    QFETCH(QList<QStringList>, expected);
    // A new root for each row starts without contacts, so the rows read back come from this file
    // alone.
    TestDataRoot root;
    QString err;
    QCOMPARE(importFile(root, file, &err), 0);
    const QList<QMap<QString, QString>> rows = contacts(root);
    // Checked before the loop, which uses one index for both lists.
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        for (const QString &pair : expected[i]) {
            // Takes the text before the first equals sign. The web address ending in jsessionid=42
            // has a second one; the column is still "web", and the comparison below uses the whole
            // pair.
            const QString column = pair.section(u'=', 0, 0);
            // value() gives an empty string for an unknown column, so without this check a
            // mistyped name would pass wherever an empty value is expected.
            QVERIFY2(rows[i].contains(column), qPrintable(column));
            QCOMPARE(column + u'=' + rows[i].value(column), pair);
        }
    }
}

void TestVCardImport::everyCardOfJoinedAndUtf16Files()
{
    // Exports of several programs joined into one file, as it is and in UTF-16 both ways.
    const QByteArray bytes = readFile(fixture("joined_exports.vcf"));
    // readFile() gives nothing for a missing file, and the UTF-16 copies would then be empty too.
    QVERIFY(!bytes.isEmpty());
    const QString text = QString::fromUtf8(bytes);
    QTemporaryDir dir;
    const QString le = dir.filePath(QStringLiteral("le.vcf"));
    const QString be = dir.filePath(QStringLiteral("be.vcf"));
    // The little-endian copy starts with a byte order mark and the big-endian one has none, so
    // there the byte order must be recognised from the data itself.
    QStringEncoder toLe(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QStringEncoder toBe(QStringConverter::Utf16BE);
    writeFile(le, toLe(text));
    writeFile(be, toBe(text));

    // The three files hold the same text, so one set of expected rows serves them all.
    for (const QString &file : {fixture("joined_exports.vcf"), le, be}) {
        TestDataRoot root;
        QString err;
        QCOMPARE(importFile(root, file, &err), 0);
        QVERIFY2(err.contains(QStringLiteral("6 Kontakte wurden importiert")), qPrintable(err));
        const QList<QMap<QString, QString>> rows = contacts(root);
        QCOMPARE(rows.size(), 6);
        // Joins the named columns of one contact with bars, so a failure shows them together.
        auto row = [&rows](int i, const char *columns) {
            QStringList values;
            for (const QString &c : QString::fromLatin1(columns).split(u','))
                values << rows[i].value(c);
            return values.join(u'|');
        };
        QCOMPARE(row(0, "lastname,firstname,memo"), QStringLiteral("Müller|Jürgen|Grüße aus Köln"));
        QCOMPARE(row(1, "lastname,firstname,street,city,postcode"),
                 QStringLiteral("Weiß|Jörg|Straße 1|Nürnberg|90402"));
        // The note is folded over two lines in the file; the joined text must have neither a break
        // nor a lost space.
        QCOMPARE(row(2, "lastname,firstname,memo,mail"),
                 QStringLiteral("Çelik|Ayşe|Eine lange Notiz, die auf zwei Zeilen gefaltet wurde "
                                "und trotzdem eine Zeile bleibt|ayse@example.com"));
        QCOMPARE(row(3, "lastname,firstname,work_street,work_city"),
                 QStringLiteral("Nguyễn|Thị|Phố Huế 1|Hà Nội"));
        QCOMPARE(row(4, "lastname,firstname"), QStringLiteral("Ohne|Ende"));
        QCOMPARE(row(5, "lastname,firstname,phone"), QStringLiteral("Zweite|Datei|0221 42"));
        // Three traces of wrong decoding: U+FFFD stands for bytes that could not be decoded, "Ã"
        // appears when UTF-8 is read as a single-byte encoding (ü becomes "Ã¼"), and U+FEFF is a
        // byte order mark kept as text, as can happen where files were joined.
        for (const auto &r : rows)
            for (const QString &v : r)
                QVERIFY2(!v.contains(QChar(0xFFFD)) && !v.contains(u'Ã') && !v.contains(u'\uFEFF'),
                         qPrintable(v));
    }
}

void TestVCardImport::readerHoldsAboutOneCard()
{
    // Short cards, a few with a large photo, a long line outside any card and a card of many
    // short lines: several MB, while no card is larger than about 300 KB.
    QByteArray photo = "/9j/" + QByteArray(200 * 1024, 'A');
    QByteArray data;
    for (int i = 0; i < 40000; ++i) {
        data += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Karte" + QByteArray::number(i) +
                ";Anna;;;\r\nNOTE:Notiz\\nzweite Zeile\r\nEND:VCARD\r\n";
        // True for 0, 10000, 20000 and 30000, which gives four cards with a photo.
        if (i % 10000 == 0)
            data += "BEGIN:VCARD\r\nN:Foto;Frank\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + photo +
                    "\r\nEND:VCARD\r\n";
    }
    // A line of 3 MiB that belongs to no card: it may count neither as a card nor towards the
    // buffered bytes, or the limits below are exceeded.
    data += QByteArray(3 * 1024 * 1024, 'x') + "\r\n";
    data += "BEGIN:VCARD\r\nN:Zeilen;Viele\r\n";
    // Each line has 7 bytes, so this card comes to about 140,000 bytes, less than a photo card.
    for (int i = 0; i < 20000; ++i)
        data += "X-A:1\r\n";
    data += "END:VCARD\r\n";
    QVERIFY(data.size() > 5 * 1024 * 1024);

    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    TvCardReader reader(buffer);
    TvContact c;
    int cards = 0, photos = 0;
    while (reader.next(&c)) {
        ++cards;
        // Base64 holds 3 bytes in 4 characters, so the 204,804 characters of a photo decode to
        // 153,603 bytes, three above this limit. A photo cut short would not be counted.
        photos += c.Photo.size() > 150 * 1024;
    }
    QVERIFY(reader.error().isEmpty());
    QCOMPARE(cards, 40000 + 4 + 1);
    QCOMPARE(photos, 4);
    // The contact keeps the last card after next() has returned false, and that card is the one of
    // many lines.
    QCOMPARE(c.LastName, QStringLiteral("Zeilen"));
    // The lower limit shows that a photo card was measured, the upper one that the 3 MiB line was
    // not taken for part of a card.
    QVERIFY2(reader.largestCard() > 200 * 1024 && reader.largestCard() < 300 * 1024,
             qPrintable(QString::number(reader.largestCard())));
    // The bound depends on the largest card and the chunk size, not on the length of the data:
    // some 200 KB and two chunks, against more than 5 MB read.
    QVERIFY2(reader.peakBuffered() <= reader.largestCard() + 2 * TvCardReader::ChunkSize,
             qPrintable(QStringLiteral("%1 bytes held, largest card %2")
                            .arg(reader.peakBuffered())
                            .arg(reader.largestCard())));

    // Any way the data is cut into reads gives the same cards: line ends split between reads,
    // folded and quoted-printable lines, UTF-16 split inside a character.
    const QByteArray joined = readFile(fixture("joined_exports.vcf"));
    QStringEncoder toLe(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray utf16 = toLe(QString::fromUtf8(joined));
    QByteArray mixedEnds = joined;
    // Doubles the carriage return in each line end, which must neither add empty lines nor break
    // folded ones.
    mixedEnds.replace("\r\n", "\r\r\n");
    for (const QByteArray &bytes : {joined, utf16, mixedEnds, readFile(fixture("preferred.vcf"))}) {
        QBuffer whole;
        whole.setData(bytes);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QStringList expected = digest(whole, TvCardReader::ChunkSize);
        // Two empty digests would be equal too, so the reference reading must have found cards.
        QVERIFY(expected.size() >= 3);
        // Reads of one byte split each line end and each UTF-16 unit; odd sizes such as 3 and 7
        // shift the cut from read to read.
        for (qsizetype chunk : {1, 2, 3, 7}) {
            // A new buffer for each size, because the one before has been read to its end.
            QBuffer pieces;
            pieces.setData(bytes);
            QVERIFY(pieces.open(QIODevice::ReadOnly));
            QCOMPARE(digest(pieces, chunk), expected);
        }
    }
}

void TestVCardImport::hostileCardsStayBounded()
{
    // A card of 100,000 e-mails, a note of 100,000 lines and as many categories: the lists stay
    // bounded, and the note keeps all its text.
    QByteArray data = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Viel;Zuviel;;;\r\n";
    for (int i = 0; i < 100000; ++i)
        data += "EMAIL:a" + QByteArray::number(i) + "@example.org\r\n";
    QByteArray note = "NOTE:";
    QString noteText;
    for (int i = 0; i < 100000; ++i) {
        // The doubled backslash puts the two characters \n into the card, the vCard escape for a
        // line break, while the expected text gets a real one.
        note += QByteArray::number(i) + "\\n";
        noteText += QString::number(i) + u'\n';
    }
    noteText.chop(1); // a value is trimmed
    // 200,000 commas separate 200,001 empty categories.
    data += note + "\r\nCATEGORIES:" + QByteArray(200000, ',') + "\r\nEND:VCARD\r\n";
    TvCard card;
    card.insertFromBytes(data);
    QCOMPARE(card.vContacts.size(), 1);
    const TvContact &c = card.vContacts.first();
    // E-mails beyond the limit are dropped: exactly MaxItems are kept.
    QCOMPARE(c.Emails.size(), TvCardReader::MaxItems);
    QCOMPARE(c.Note.size(), TvCardReader::MaxItems);
    // The list has MaxItems entries and still joins to the full text, so surplus lines are kept
    // inside an entry together with their breaks. Note text is thus not cut off as the e-mails
    // are.
    QCOMPARE(c.Note.join(u'\n'), noteText);
    QVERIFY(c.Categories.size() <= TvCardReader::MaxItems + 1);
    // The limit on the list must not shorten the memo that goes into the database.
    QCOMPARE(ContactImport::recordFromVCard(c).memo, noteText);
}

void TestVCardImport::failedReadUndoesTheImport()
{
    TestStore store;
    QVERIFY(store.data->isConnected());
    const QByteArray cards = shortCards(3000);
    // A failed query gives -1, which no real count equals. The query object ends with the call, so
    // no open SELECT lingers on the connection during the next import.
    auto count = [&store] {
        QSqlQuery q(store.data->database());
        return q.exec(QStringLiteral("SELECT count(*) FROM contacts")) && q.next()
                   ? q.value(0).toInt()
                   : -1;
    };
    const int before = count();

    // The device fails after many cards were written: none of them is kept.
    FailingDevice failing(cards, cards.size() - 100);
    // The last card is 110 bytes long, so a failure 100 bytes before the end comes ten bytes into
    // it, after 2999 whole cards. Unbuffered makes reads go straight to readData(), without
    // QIODevice reading ahead.
    QVERIFY(failing.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ContactImport::Result r = ContactImport::importVCards(*store.data, failing);
    QVERIFY(!r.ok);
    // The device's own error text has to reach the result, so the user learns why the import
    // stopped.
    QVERIFY2(r.error.contains(QStringLiteral("Eingabe-/Ausgabefehler")), qPrintable(r.error));
    QCOMPARE(count(), before);

    // Data without any card is refused with a message.
    QBuffer empty;
    // A name line outside any BEGIN and END is not a contact, though it looks like part of one.
    empty.setData("N:Ohne;Karte\r\n");
    QVERIFY(empty.open(QIODevice::ReadOnly));
    r = ContactImport::importVCards(*store.data, empty);
    QVERIFY(!r.ok);
    QVERIFY2(r.error.contains(QStringLiteral("keinen Kontakt")), qPrintable(r.error));
    QCOMPARE(count(), before);

    // The whole data imports, every card with its fields.
    FailingDevice whole(cards, cards.size());
    // Here failAt equals the size, so the same device class reads to a normal end.
    QVERIFY(whole.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    r = ContactImport::importVCards(*store.data, whole);
    QVERIFY2(r.ok, qPrintable(r.error));
    // One id for each contact stored, which together with the count shows that none was skipped or
    // written twice.
    QCOMPARE(r.ids.size(), 3000);
    QCOMPARE(count(), before + 3000);
    QSqlQuery q(store.data->database());
    // Looks at the last card, the one the failing device broke off in.
    QVERIFY(q.exec(QStringLiteral("SELECT mobil||'|'||mail FROM contacts WHERE "
                                  "lastname='Nummer2999'")) &&
            q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("0170 2999|eva2999@example.org"));
}

// Cards written elsewhere carry UIDs of any form and their groups as CATEGORIES: imported twice
// they are still one contact each (the second time updates what a card holds), with the UID kept
// for the next export; categories join a group of that name or make one at the top.
void TestVCardImport::cardIdentityAndGroupsSurvive()
{
    TestDataRoot root;
    root.execSql(
        QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES (0,0,'Kunden');"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cards.vcf"));
    writeFile(file,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"
              "\r\nN:Lang;Anna;;;\r\nFN:Anna Lang\r\nTEL;TYPE=CELL:0170 1\r\n"
              "CATEGORIES:Kunden,Lieferanten\\, Nord\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kurz-2\r\nN:Kurz;Karl;;;\r\n"
              "FN:Karl Kurz\r\nEND:VCARD\r\n");
    QString err;
    QCOMPARE(importFile(root, file, &err), 0);
    QVERIFY2(err.contains(QStringLiteral("2 Kontakte wurden importiert.")), qPrintable(err));
    // The second time: Anna's number changed elsewhere, Karl's card is as before.
    writeFile(file,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"
              "\r\nN:Lang;Anna;;;\r\nFN:Anna Lang\r\nTEL;TYPE=CELL:0170 2\r\n"
              "CATEGORIES:Kunden\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kurz-2\r\nN:Kurz;Karl;;;\r\n"
              "FN:Karl Kurz\r\nEND:VCARD\r\n");
    QCOMPARE(importFile(root, file, &err), 0);
    QVERIFY2(err.contains(QStringLiteral("0 Kontakte wurden importiert. 2 Kontakte wurden "
                                         "aktualisiert.")),
             qPrintable(err));
    const QList<QMap<QString, QString>> rows = contacts(root);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value(QStringLiteral("mobil")), QStringLiteral("0170 2"));
    Tdata data;
    data.setDatabaseFile(root.database());
    QVERIFY(data.ConnectToServer());
    QCOMPARE(data.uidOfKey(rows[0].value(QStringLiteral("server_key"))),
             QStringLiteral("urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"));
    QCOMPARE(data.keyOfUid(QStringLiteral("kurz-2")), rows[1].value(QStringLiteral("server_key")));
    // One group "Kunden" (the one there before) and one made for "Lieferanten, Nord".
    QSqlQuery q(data.database());
    QVERIFY(q.exec(QStringLiteral("SELECT g.name, g.id FROM contact2group l JOIN groups g ON "
                                  "g.id=l.group_id JOIN contacts c ON c.id=l.contact_id WHERE "
                                  "c.lastname='Lang' ORDER BY g.name")));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("Kunden"), QStringLiteral("Lieferanten, Nord")}));
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM groups WHERE name='Kunden'")) && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    // Exported, each card goes out under the UID it came with.
    int count = 0;
    const QByteArray out =
        ContactExport::vCards(data, QString(), VCardWriter::Version::V40, {}, &count);
    QCOMPARE(count, 2);
    QVERIFY2(out.contains("\r\nUID;VALUE=text:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\n"),
             out.constData());
    QVERIFY2(out.contains("\r\nUID;VALUE=text:kurz-2\r\n"), out.constData());
}

// The title ("Dr.") of a card is its name's prefix where the card has no role; an organisation's
// 4.0 card says what it is.
void TestVCardImport::titleFromThePrefixAndKindOrg()
{
    TvCard in;
    in.insertFromBytes("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lang;Anna;;Dr.;\r\nFN:Dr. Anna Lang\r\n"
                       "TITLE:Geschäftsführerin\r\nEND:VCARD\r\n");
    QCOMPARE(in.vContacts.size(), 1);
    QCOMPARE(toContact(in.vContacts.first())[ContactField::title], QStringLiteral("Dr."));
    Contact org;
    org[ContactField::organisation] = QStringLiteral("Muster GmbH");
    const QByteArray card = VCardWriter::card(org, VCardWriter::Version::V40, {});
    QVERIFY2(card.contains("\r\nKIND:org\r\n"), card.constData());
    QVERIFY2(!VCardWriter::card(org, VCardWriter::Version::V30, {}).contains("KIND"),
             card.constData());
}

void TestVCardImport::importNeedsLittleMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: its peaks say nothing of the reader");
#endif
    // `crvp import` of a file of 12 MB (short cards, and one card of many short lines) in a
    // process of its own, against the same program importing one card: the difference of their
    // peak memory stays below the file's size plus the database's page cache (the reader read
    // whole files and took 16 times their size).
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.vcf"));
    const QString large = dir.filePath(QStringLiteral("large.vcf"));
    // A single card measures what the program itself needs, to be subtracted from the peak of the
    // large file.
    writeFile(small, shortCards(1));
    {
        QFile f(large);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(shortCards(30000));
        QByteArray lines = "BEGIN:VCARD\r\nN:Zeilen;Viele\r\n";
        for (int i = 0; i < 10000; ++i)
            lines += "X-A:1\r\n";
        // The first 29 bytes of the block are its BEGIN and N lines. They are written in the first
        // round and skipped afterwards, so the 70,000 bytes added per round extend one and the
        // same card until the file reaches 12 MiB.
        for (int i = 0; f.size() < 12 * 1024 * 1024; ++i)
            f.write(lines.sliced(i == 0 ? 0 : 29));
        // The card is closed once, after the last round; the end of the block then closes the file
        // before its size is taken.
        f.write("END:VCARD\r\n");
    }
    const qint64 fileSize = QFileInfo(large).size();

    // The database's own page cache grows with the file it writes (up to its configured size):
    // that much is allowed on top, as the reader's share must stay small.
    qint64 databaseSize = 0;
    // Gives -1 if the program fails or takes longer than two minutes, which the checks for a
    // positive peak catch. It also leaves the database size of the latest run in the captured
    // variable.
    auto peakOfRun = [&](const QString &file) -> qint64 {
        TestDataRoot root;
        QProcess p;
        p.start(QStringLiteral(CRVP_PROGRAM),
                {QStringLiteral("import"), file, QStringLiteral("--data-root"), root.root()});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            qWarning() << p.readAllStandardError();
            return -1;
        }
        // Taken while the data root still exists, as it goes out of scope with this call.
        databaseSize = QFileInfo(root.database()).size();
        // The largest peak of the children waited for so far, in KiB.
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return qint64(usage.ru_maxrss) * 1024;
    };
    // The small file has to run first: the system reports the highest peak among the finished
    // children, so after the large run the small one could no longer be told apart, and the
    // difference would be zero.
    const qint64 base = peakOfRun(small);
    QVERIFY(base > 0);
    const qint64 peak = peakOfRun(large);
    QVERIFY(peak > 0);
    qInfo("file %lld bytes, peak %lld bytes against %lld for one card, database %lld bytes",
          fileSize, peak, base, databaseSize);
    // The database size is that of the second run, since peakOfRun() overwrote the first. The
    // limit is thus the large file plus the database made from it.
    QVERIFY2(peak - base < databaseSize + fileSize,
             qPrintable(QStringLiteral("importing %1 bytes took %2 bytes more than one card")
                            .arg(fileSize)
                            .arg(peak - base)));
}

QTEST_MAIN(TestVCardImport)
#include "tst_vcardimport.moc"
