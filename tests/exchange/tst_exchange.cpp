/*
 * Checks how contacts get in and out of the store: raw text is cut into records and fields,
 * decoded from its code page, mapped to contact fields and imported, vCards are parsed into
 * contacts, and stored contacts are written out as delimited text. Tests that need a database
 * build their own TestStore and compare what SQL reads back afterwards, so they do not depend on
 * each other's rows. Fields and columns are numbered from 1 throughout, and slot 0 of a split
 * record is an empty placeholder. Tables of awkward input sit in the _data functions. The larger
 * tests play one path against another: export against import, a file read in pieces against the
 * same file read whole, and a streamed export against one built in memory.
 */
#include "base/clock.h"
#include "base/codePage.h"
#include "base/textEncoding.h"
#include "exchange/contactExport.h"
#include "exchange/contactImport.h"
#include "exchange/csvExport.h"
#include "exchange/delimitedText.h"
#include "store/dataModul.h"
#include "store/searchIndex.h"
#include "store/vCard.h"
#include "testDataRoot.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The folder is a string macro set by the build and joined to the literal at compile time, so the
// tests find their files whatever the working directory is. The name must be Latin-1.
QString fixture(const char *name)
{
    return QStringLiteral(CRVP_TEST_DATA "/exchange/") + QLatin1String(name);
}

// Gives the first column of the first row. A statement that fails and one that finds no row both
// give an invalid QVariant, so a broken query shows up as a failed comparison in the caller and
// not as an error of its own.
QVariant value(Tdata &data, const QString &sql)
{
    QSqlQuery q(data.database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// A failed query reads as 0 here, because toInt() of an invalid QVariant is 0.
int contactCount(Tdata &data)
{
    return value(data, QStringLiteral("SELECT count(*) FROM contacts")).toInt();
}

// The fields 1 .. N joined by "|".
QString joined(const QStringList &fields)
{
    return fields.isEmpty() ? QStringLiteral("<none>") : fields.mid(1).join(QLatin1Char('|'));
}

// The contact's values of the fields an import fills, joined by "|".
QString importedRow(Tdata &data, const QString &id)
{
    // The order of this list is the order of the values in the expected strings of the test rows.
    // Both must change together.
    const QStringList columns{"lastname",      "firstname", "salutation",   "title",
                              "birthday",      "street",    "postcode",     "city",
                              "country",       "phone",     "fax",          "mobil",
                              "mail",          "web",       "organisation", "work_street",
                              "work_postcode", "work_city", "memo"};
    // In SQLite a NULL operand makes the whole || expression NULL, so each column goes through
    // coalesce. Two bars side by side in a result therefore mean a column that is NULL or empty.
    QStringList parts;
    for (const QString &c : columns)
        parts << QStringLiteral("coalesce(%1,'')").arg(c);
    // The parts are joined with a quoted bar, giving
    // coalesce(lastname,'')||'|'||coalesce(firstname,'') and so on, which the database returns as
    // one text.
    return value(data, QStringLiteral("SELECT ") + parts.join(QStringLiteral("||'|'||")) +
                           QStringLiteral(" FROM contacts WHERE id=") + id)
        .toString();
}

// Builds a field list of 30 entries. Entry i belongs to column i + 1 and holds the number of the
// contact field, with 0 for none: entries({1, 5}) sends column 1 to field 1, column 2 to field 5
// and ignores the rest. Imports use it as the mapping, exports as the choice of fields.
QList<int> entries(std::initializer_list<int> first)
{
    QList<int> out(first);
    out.resize(30, 0);
    return out;
}
} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot once for each
// row of the function named like it with _data added. A renamed test must take its _data function
// along, or its QFETCH calls find no data.
class TestExchange : public QObject
{
    Q_OBJECT
private slots:
    // The first group cuts text into records and fields and maps columns to contact fields.
    void splitLine_data();
    void splitLine();
    void records_data();
    void records();
    void proposeMapping();
    void exportsOfOtherProgramsImportWhole_data();
    void exportsOfOtherProgramsImportWhole();
    void manyColumnsAndRepeatedFields();
    void typedNumbersGoWhereTheirTypeSays();
    void birthdayOfThreeFieldsIsOneDate();
    void birthdayTextIsStoredAsDate();
    void enclosingCharacterIsDetected();
    void storedMappingIsNeverAnIndexOutOfRange();

    // The second group covers code pages and the reader that takes a file in pieces.
    void encodings_data();
    void encodings();
    void decodingPrefersTheMark();
    void encodingIsDecidedOnlyByClearBytes_data();
    void encodingIsDecidedOnlyByClearBytes();
    void encodeCountsReplacedCharacters();
    void readerInPiecesMatchesWholeFile_data();
    void readerInPiecesMatchesWholeFile();

    // The third group covers vCards, from single lines to whole files and broken input.
    void vCardLines_data();
    void vCardLines();
    void vCardFiles();
    void vCardUtf16();
    void vCardBrokenInput();
    void vCardRecord();

    // The fourth group covers what an import leaves in the database, above all after an error or a
    // cancel.
    void textImportWritesMappedColumnsAndGroups();
    void importRollsBackOnError();
    void importCancelRollsBack();
    void importKeysDifferAcrossImports();
    void importContactInsertsOneRecord();
    void loadRefusesBinaryAndUnreadable();

    // The last group covers the export, in memory and streamed.
    void exportFormat();
    void exportRoundTrip_data();
    void exportRoundTrip();
    void exportLeavesNoHalfWrittenFile();
    void streamedExportMatchesInMemory_data();
    void streamedExportMatchesInMemory();
    void streamedExportFailureKeepsFile();
};

// The expected column holds the fields as joined() prints them, so each row can be read as input
// beside output.
void TestExchange::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<QString>("fields");
    // A separator at the end closes the last field and does not open another empty one: "a;b;" has
    // two fields, not three.
    QTest::newRow("trailing separator") << "a;b;"
                                        << ";" << false << "a|b";
    QTest::newRow("empty middle field") << "a;;b"
                                        << ";" << false << "a||b";
    QTest::newRow("empty line") << ""
                                << ";" << false << "<none>";
    // Here the list is not empty, but its joined text is. That sets this line apart from the empty
    // one above.
    QTest::newRow("only a separator") << ";"
                                      << ";" << false << "";
    // Without the option the quote is an ordinary character, so the comma between the quotes
    // splits and both quotes stay in the fields.
    QTest::newRow("quotes play no part without the option") << "\"a,b\",c"
                                                            << "," << false << "\"a|b\"|c";
    // With the option on, the comma inside the quotes belongs to the field and the enclosing
    // quotes are removed.
    QTest::newRow("enclosed separator kept") << "\"a, b\",c"
                                             << "," << true << "a, b|c";
    // Inside an enclosed field two quotes stand for one.
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",x"
                                   << "," << true << "say \"hi\"|x";
    // Two quotes on each side of the name are taken off whole, where reading them as an empty
    // field followed by text would leave remains.
    QTest::newRow("doubly enclosed name stripped") << "\"\"Meier\"\";x"
                                                   << ";" << true << "Meier|x";
    // Quotes in the middle that are not doubled do not end the field. The outer pair goes, the
    // inner ones stay, and the comma after the last quote separates.
    QTest::newRow("malformed quote read bare") << "\"a \"b\" c\",d"
                                               << "," << true << "a \"b\" c|d";
    // A quote that is never closed must not swallow the rest of the line: it is dropped and the
    // comma separates again.
    QTest::newRow("unclosed quote") << "\"abc,d"
                                    << "," << true << "abc|d";
    // Two enclosed empty fields join to a single bar.
    QTest::newRow("enclosed empty") << "\"\",\"\""
                                    << "," << true << "|";
    QTest::newRow("tab") << "a\tb"
                         << "\t" << false << "a|b";
}

void TestExchange::splitLine()
{
    QFETCH(QString, line);
    QFETCH(QString, separator);
    QFETCH(bool, quoted);
    QFETCH(QString, fields);
    // The separator is a string in the table but a single character for the splitter, so each row
    // has to give one that is not empty.
    const QStringList out = DelimitedText::splitLine(line, separator.at(0), quoted);
    // Slot 0 has to be empty in every list that is not empty itself, since field numbers start at
    // 1 and are used as indexes directly.
    if (!out.isEmpty())
        QCOMPARE(out.first(), QString());
    QCOMPARE(joined(out), fields);
}

// Records are pieces of the original text, so the expected values still hold their enclosing
// quotes. Taking those off is the work of splitLine.
void TestExchange::records_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<QStringList>("records");
    // CR, LF and CR LF each end one record, even when mixed in one text.
    QTest::newRow("line ends") << "a\rb\nc\r\nd" << false << QStringList{"a", "b", "c", "d"};
    // A break at the end of the text ends the last record and does not begin an empty one.
    QTest::newRow("final break") << "a\nb\n" << false << QStringList{"a", "b"};
    // An empty line in the middle is a record of its own. Leaving it out is left to the import, so
    // that record numbers still match the text.
    QTest::newRow("empty line kept") << "a\n\nb" << false << QStringList{"a", "", "b"};
    // CR CR LF counts as one line end. Read as two it would put an empty record after each line.
    QTest::newRow("cr cr lf is one end") << "a\r\r\nb\r\r\n" << false << QStringList{"a", "b"};
    QTest::newRow("break inside enclosed field")
        << "\"x\ny\",z\nw" << true << QStringList{"\"x\ny\",z", "w"};
    QTest::newRow("break splits without option")
        << "\"x\ny\",z" << false << QStringList{"\"x", "y\",z"};
    // No text means no records, not one empty record.
    QTest::newRow("empty") << "" << false << QStringList{};
}

void TestExchange::records()
{
    QFETCH(QString, text);
    QFETCH(bool, quoted);
    QFETCH(QStringList, records);
    QStringList out;
    // A span is a start and a length within text, without characters of its own, so the text has
    // to outlive the spans.
    for (const DelimitedText::Span &s : DelimitedText::records(text, QLatin1Char(','), quoted))
        out << text.mid(s.start, s.length);
    QCOMPARE(out, records);
}

// Proposes a field for each column from its caption alone, without a database.
void TestExchange::proposeMapping()
{
    // German, English and this program's own captions; the business street caption is not the
    // street; a field is proposed once.
    const QStringList header{QString(),
                             QStringLiteral("Nachname"),
                             QStringLiteral("First Name"),
                             QStringLiteral("E-mail 1 - Value"),
                             QStringLiteral("- Straße"),
                             QStringLiteral("Straße"),
                             QStringLiteral("Surname"),
                             QStringLiteral("Bemerkung"),
                             QStringLiteral("Unbekannt"),
                             QStringLiteral("Definierbar 3")};
    // Entry k of the result belongs to header[k + 1]. "Nachname" gives 1, "First Name" 2, the mail
    // caption 13, "- Straße" 16 and "Straße" 6. "Surname" would be field 1 again and gets 0,
    // "Bemerkung" is 29, the unknown caption 0 and "Definierbar 3" 21.
    const QList<int> m = DelimitedText::proposeMapping(header, nullptr);
    QCOMPARE(m.mid(0, 9), (QList<int>{1, 2, 13, 16, 6, 0, 29, 0, 21}));
    // The list has at least 30 entries even if the header is shorter, here 9 columns.
    QCOMPARE(m.size(), 30);
}

void TestExchange::exportsOfOtherProgramsImportWhole_data()
{
    // The expected text holds 19 values in the column order of importedRow, and the skipped text
    // is what describeColumns makes of the columns that found no place. Birthdays written with
    // slashes, as in the first row, stay the text they were.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("skipped");
    // Each file: every field with a place in a contact arrives; the unmapped fields that hold a
    // value are named.
    QTest::newRow("mail program, 41 columns, Windows-1252")
        << "mailprogram_en.csv"
        << "Müller|Hans|Dr.|Einkaufsleiter|5/1/1970|Gartenweg 2|53111|Bonn|Deutschland|0228 1|"
           "0228 99|0170 1|hans@example.com|www.example.com|Beispiel AG|Werkstr. 1|50667|Köln|"
           "Zeile 1\r\nZeile 2"
        << "3 \"Middle Name\", 7 \"Department\", 13 \"Business State\", 15 \"Business "
           "Country/Region\", 26 \"Business Fax\", 27 \"Business Phone\", 36 \"E-mail Type\", "
           "37 \"E-mail Display Name\", 38 \"E-mail 2 Address\", 39 \"E-mail 2 Type\"";
    // The birthday "24.12.1965" of the file is stored as the date it is.
    QTest::newRow("German mail program, 40 columns")
        << "mailprogram_de.csv"
        << "Weiß|Jörg|Herr|Leiter|1965-12-24|Lindenallee 3|86150|Augsburg|Deutschland|0821 1|"
           "0821 9|0171 2|joerg@example.de|www.muster.example|Muster KG|Industriestr. 9|80331|"
           "München|Kunde seit 2001"
        << "7 \"Abteilung\", 21 \"Fax geschäftlich\", 22 \"Telefon geschäftlich\", 31 "
           "\"E-Mail-Typ\", 33 \"E-Mail 2: Adresse\", 38 \"Priorität\", 39 \"Privat\", 40 "
           "\"Vertraulichkeit\"";
    // "Name" is the whole name here: the family name has its own field.
    QTest::newRow("webmail, 56 columns, typed numbers")
        << "webmail.csv"
        << "Schmidt|Anna|Frau|CEO|1980-03-04|Hauptstr. 5|12345|Berlin|Germany|+49 30 1||+49 170 2|"
           "anna@example.com|https://example.com/anna|Beispiel GmbH||||VIP"
        << "1 \"Name\", 29 \"Group Membership\", 30 \"E-mail 1 - Type\", 32 \"E-mail 2 - "
           "Type\", 33 \"E-mail 2 - Value\", 38 \"Address 1 - Type\", 39 \"Address 1 - "
           "Formatted\", 55 \"Website 1 - Type\"";
    // The year, month and day columns end up as one ISO date, and none of the three is listed
    // among the skipped columns.
    QTest::newRow("second mail program, birthday in three fields")
        << "mailprogram2_en.csv"
        << "Berg|Lena||Lotsin|1985-07-14|Elbchaussee 7|22763|Hamburg|Deutschland|040 1|040 9|"
           "0152 4|"
           "lena@example.org|lena.example.org|Hafen GmbH|Hafenstr. 1|20359|Hamburg|Segelt"
        << "3 \"Display Name\", 4 \"Nickname\", 6 \"Secondary Email\", 8 \"Work Phone\"";
    // "Name" is the last name where no field names the family name.
    QTest::newRow("German office suite list")
        << "office_de.csv"
        << "Krüger|Eva|Frau|Prof.|1975-07-14|Am Markt 1|04109|Leipzig|Deutschland|0341 1|0341 9|"
           "0160 3|eva@example.de|eva.example.de|Uni||||Gutachterin; Physik"
        << "";
}

// Takes each file the way a user without any settings would: the encoding, separator, enclosing
// character and mapping all come from the file itself, and a single wrong guess changes the
// imported row or the list of skipped columns.
void TestExchange::exportsOfOtherProgramsImportWhole()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(QString, skipped);
    TestStore store;
    Tdata &data = *store.data;
    DelimitedFile text;
    QString error;
    QVERIFY2(text.load(fixture(file.toLatin1().constData()), QStringLiteral("auto"), &error),
             qPrintable(error));
    // The separator has to be known first, because the enclosing character is looked for at the
    // edges of the fields it makes.
    const QChar separator = text.detectedSeparator();
    text.setDialect(separator, true, text.detectedEnclosing(separator));
    const QStringList header = text.fields(0);
    const QList<int> mapping = DelimitedText::proposeMapping(header, nullptr);
    // Each header column has an entry even beyond the thirtieth: a header of 56 columns gives 56
    // entries, one of 20 would give 30.
    QCOMPARE(mapping.size(), qMax<qsizetype>(30, header.size() - 1));
    // The last argument says that record 0 is the header, so it is not imported as a contact.
    const ContactImport::Result r = ContactImport::importText(data, text, mapping, true);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.ids.size(), 1);
    QCOMPARE(importedRow(data, r.ids.first()), expected);
    QCOMPARE(DelimitedText::describeColumns(r.skippedColumns, header), skipped);
}

// Covers columns past the usual 30, two columns for one field, blank lines and the limit on the
// number of columns.
void TestExchange::manyColumnsAndRepeatedFields()
{
    TestStore store;
    Tdata &data = *store.data;
    // Fields far beyond the thirtieth are mapped; a field chosen twice takes the first value
    // there is; a blank line is no contact; a column beyond the header is reported by number.
    QStringList header{QString()}, row{QString()};
    // Builds 99 captions c1 to c99 and the values v2 to v99. The first value stays empty, so that
    // the second column mapped to the same field has to supply it.
    for (int k = 1; k <= 99; ++k) {
        header << QStringLiteral("c%1").arg(k);
        row << (k == 1 ? QString() : QStringLiteral("v%1").arg(k));
    }
    DelimitedFile file;
    file.setDialect(QLatin1Char(','), true);
    // The blank record and the one of two spaces must both be passed over. The data line ends in
    // one value more than the header has captions.
    file.setText(header.mid(1).join(QLatin1Char(',')) + QStringLiteral("\r\n\r\n  \r\n") +
                 row.mid(1).join(QLatin1Char(',')) + QStringLiteral(",extra\r\n"));
    // The count is that of the widest record: 99 columns in the header, 100 in the data line.
    QCOMPARE(file.columnCount(), 100);
    // Entry 97 is column 98 and entry 98 is column 99. Both column 1 and column 98 are meant for
    // field 1.
    QList<int> mapping(99, 0);
    mapping[0] = 1;  // empty here
    mapping[97] = 1; // v98
    mapping[98] = 8; // v99
    const ContactImport::Result r = ContactImport::importText(data, file, mapping, true);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.ids.size(), 1);
    QCOMPARE(value(data, QStringLiteral("SELECT lastname||'/'||city FROM contacts WHERE id=") +
                             r.ids.first()),
             QVariant(QStringLiteral("v98/v99")));
    // Skipped are columns 2 to 97, which are 96, and the extra column 100, 97 in all. Column 1 is
    // mapped and empty, so it is not among them.
    QCOMPARE(r.skippedColumns.size(), 97);
    QCOMPARE(r.skippedColumns.first(), 2);
    QCOMPARE(r.skippedColumns.last(), 100);
    // A column with a caption is described by number and caption, column 100 by its number alone
    // because the header does not reach that far.
    QVERIFY(DelimitedText::describeColumns(r.skippedColumns, file.fields(0))
                .endsWith(QStringLiteral("97 \"c97\", 100")));
    // A mapping of more than 30 fields is stored and read back whole.
    QCOMPARE(DelimitedText::parseMapping(DelimitedText::storeMapping(mapping)), mapping);
    // A hostile line of more fields than the limit is refused before it costs memory.
    DelimitedFile wide;
    // MaxColumns separators with a character after them make MaxColumns + 1 fields, one more than
    // allowed. No dialect is set here, so the default separator has to be the comma.
    wide.setText(QString(DelimitedText::MaxColumns, QLatin1Char(',')) + QStringLiteral("x\n"));
    // A count of -1 is the refusal, so callers have to test for it before they use the number as a
    // size.
    QCOMPARE(wide.columnCount(), -1);
    DelimitedFile widest;
    // A line a hundred times the limit gets the same answer as one just over it.
    widest.setText(QString(100 * DelimitedText::MaxColumns, QLatin1Char(',')));
    QCOMPARE(widest.columnCount(), -1);
}

// A caption such as "Phone 1 - Value" does not tell which kind of number it holds. That stands in
// the type column beside it and can differ from row to row.
void TestExchange::typedNumbersGoWhereTheirTypeSays()
{
    TestStore store;
    Tdata &data = *store.data;
    DelimitedFile file;
    file.setDialect(QLatin1Char(','), true);
    file.setText(QStringLiteral("Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - "
                                "Value,Phone 3 - Type,Phone 3 - Value\n"
                                "A,Mobile,m1,Work Fax,f1,Mobile,m2\n"
                                "B,,p1,,,,\n"));
    // The mapping sends each value column to the telephone, field 10, and leaves the type columns
    // at 0. The types come into play during the import, row by row.
    const QList<int> mapping = DelimitedText::proposeMapping(file.fields(0), nullptr);
    QCOMPARE(mapping.mid(0, 7), (QList<int>{1, 0, 10, 0, 10, 0, 10}));
    const ContactImport::Result r = ContactImport::importText(data, file, mapping, true);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.ids.size(), 2);
    // The dash stands for NULL, so the test also sees that a number which is not there is stored
    // as NULL and not as an empty string.
    const QString sql = QStringLiteral("SELECT coalesce(phone,'-')||'|'||coalesce(fax,'-')||'|'||"
                                       "coalesce(mobil,'-') FROM contacts WHERE id=");
    // In the first row m1 goes to the mobile number and f1 to the fax although both columns are
    // mapped to the telephone, which stays NULL.
    QCOMPARE(value(data, sql + r.ids[0]), QVariant(QStringLiteral("-|f1|m1")));
    // Without a type the number goes where the mapping says.
    QCOMPARE(value(data, sql + r.ids[1]), QVariant(QStringLiteral("p1|-|-")));
    // The second mobile number has no place left and is named.
    QCOMPARE(r.skippedColumns, QList<int>{7});
}

// A birthday spread over year, month and day columns is put together for each row, and is stored
// if it is a real date.
void TestExchange::birthdayOfThreeFieldsIsOneDate()
{
    TestStore store;
    Tdata &data = *store.data;
    DelimitedFile file;
    file.setDialect(QLatin1Char(','), true);
    file.setText(QStringLiteral("Last Name,Birth Year,Birth Month,Birth Day\n"
                                "A,1985,7,14\nB,,7,14\nC,1985,2,30\nD,,,\n"));
    const QList<int> mapping = DelimitedText::proposeMapping(file.fields(0), nullptr);
    // The day column alone carries field 5. Year and month stay at 0 in the mapping and are used
    // all the same.
    QCOMPARE(mapping.mid(0, 4), (QList<int>{1, 0, 0, 5}));
    // Row A gives 1985-07-14. B has no year, C asks for 30 February and D is empty, and these
    // three get a NULL birthday instead of a part of a date.
    const ContactImport::Result r = ContactImport::importText(data, file, mapping, true);
    QVERIFY2(r.ok, qPrintable(r.error));
    QStringList dates;
    for (const QString &id : r.ids)
        dates << value(data,
                       QStringLiteral("SELECT coalesce(birthday,'-') FROM contacts WHERE id=") + id)
                     .toString();
    // A day and month without a year, or no date at all, is no birthday and is named.
    QCOMPARE(dates, (QStringList{"1985-07-14", "-", "-", "-"}));
    // The day column stands for the whole date in the report, so the year and month columns are
    // not listed beside it.
    QCOMPARE(r.skippedColumns, QList<int>{4});
}

// Birthdays as their users write them become dates (the birthday filter and the reports read
// them); a two-digit year after the current one is of the last century. No date stays text.
void TestExchange::birthdayTextIsStoredAsDate()
{
    // The clock is fixed because two-digit years are judged by the current one: with 2026 as the
    // year, "3.4.26" is 2026 and "3.4.27" is 1927.
    Clock::setNowFunction([] { return QDateTime(QDate(2026, 6, 1), QTime(12, 0)); });
    TestStore store;
    Tdata &data = *store.data;
    // Each pair is the text in the file and the text expected in the store. Blanks around a date
    // are dropped and single digits are padded, while a day that does not exist, a year of five
    // digits and free text are kept letter for letter.
    const QList<QPair<QString, QString>> cases{{"15.03.1970", "1970-03-15"},
                                               {" 1.2.05 ", "2005-02-01"},
                                               {"3.4.26", "2026-04-03"},
                                               {"3.4.27", "1927-04-03"},
                                               {"1970-03-15", "1970-03-15"},
                                               {"1970-3-5", "1970-03-05"},
                                               {"29.02.2000", "2000-02-29"},
                                               {"31.02.1970", "31.02.1970"},
                                               {"um 1970", "um 1970"},
                                               {"15.03.19700", "15.03.19700"},
                                               {"", ""}};
    QString text = QStringLiteral("Name;Geburtstag\n");
    // Each line gets a name of its own, so the case with the empty birthday is a contact too and
    // r.ids stays parallel to cases.
    for (int i = 0; i < cases.size(); ++i)
        text += QStringLiteral("N%1;%2\n").arg(i).arg(cases[i].first);
    DelimitedFile file;
    file.setDialect(QLatin1Char(';'), false);
    file.setText(text);
    const ContactImport::Result r = ContactImport::importText(data, file, entries({1, 5}), true);
    // Reset before the checks, because a failing QVERIFY leaves the function at once and the tests
    // after it would run with the fixed time.
    Clock::setNowFunction({});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.ids.size(), cases.size());
    // The ids come back in the order of the lines, so index i serves both lists.
    for (int i = 0; i < cases.size(); ++i)
        QCOMPARE(
            value(data,
                  QStringLiteral("SELECT coalesce(birthday,'') FROM contacts WHERE id=") + r.ids[i])
                .toString(),
            cases[i].second);
    // The birthday filter's day and month.
    QCOMPARE(
        value(data,
              QStringLiteral("SELECT strftime('%d%m',birthday) FROM contacts WHERE id=") + r.ids[0])
            .toString(),
        QStringLiteral("1503"));
}

// The enclosing character is found from the fields themselves: it is the one that stands at both
// of their ends.
void TestExchange::enclosingCharacterIsDetected()
{
    // The empty enclosed field and the separator at the end of each line must not hide the single
    // quote.
    QCOMPARE(DelimitedText::detectEnclosing(u"'Name';'Stadt';\r\n'Meier';'';'Bonn';", u';'),
             QLatin1Char('\''));
    // The bar between the hashes is the separator and also stands inside an enclosed field, and
    // the last field is enclosed and empty.
    QCOMPARE(DelimitedText::detectEnclosing(u"#a#|#b|c#\n#d#|##", u'|'), QLatin1Char('#'));
    // One enclosed field is enough when it is the double quote.
    QCOMPARE(DelimitedText::detectEnclosing(u"Name,Stadt\nMeier,\"Bonn, Beuel\"", u','),
             QLatin1Char('"'));
    // Brackets differ at the two ends and the dashes enclose just one field, so neither is taken
    // and the answer is the usual double quote.
    QCOMPARE(DelimitedText::detectEnclosing(u"(a);(b)\n-x-;1", u';'), QLatin1Char('"'));
    DelimitedFile file;
    file.setText(QStringLiteral("'Name';'Vorname';'Stadt'\n'Meier';'';'Bonn'\n"
                                "'O''Neil';'a;b';'two\nlines';'say \"hi\"'\n'next'\n"));
    // Text and dialect can be set in either order. Here the text has to come first, since the
    // enclosing character is read from it.
    file.setDialect(QLatin1Char(';'), true, file.detectedEnclosing(QLatin1Char(';')));
    // The records are the header, Meier, O'Neil with a line break inside a field, and the short
    // line 'next'. Split at each line break there would be five.
    QCOMPARE(file.count(), 4);
    QCOMPARE(joined(file.fields(1)), QStringLiteral("Meier||Bonn"));
    // The doubling rule follows the chosen character: two single quotes become one, and the double
    // quotes in the last field are plain text.
    QCOMPARE(joined(file.fields(2)), QStringLiteral("O'Neil|a;b|two\nlines|say \"hi\""));
}

// A mapping is stored as text that may hold anything by the time it is read back, and its numbers
// are used as indexes later.
void TestExchange::storedMappingIsNeverAnIndexOutOfRange()
{
    // The first number belongs to the placeholder slot and is dropped. Of the others 3 and 29 are
    // kept, while 99, -1 and "x" become 0. The list is filled up with zeros behind them.
    QCOMPARE(DelimitedText::parseMapping(QStringLiteral("0,3,99,-1,x,29")).mid(0, 6),
             (QList<int>{3, 0, 0, 0, 29, 0}));
    // The usual list of 30 entries survives storing and parsing unchanged.
    const QList<int> m = entries({1, 13});
    QCOMPARE(DelimitedText::parseMapping(DelimitedText::storeMapping(m)), m);
}

// The expected bytes begin with the byte-order mark where the encoding writes one, so mark and
// text are checked together.
void TestExchange::encodings_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Holds a letter of Latin-1, the euro sign, a plus, which is special in UTF-7, and a character
    // that takes two UTF-16 units.
    const QString text = QStringLiteral("Aä€+\U0001F600");
    // The euro sign is the single byte 0x80, so ANSI means Windows-1252 here and not Latin-1.
    QTest::newRow("ANSI") << int(TextEncoding::Ansi) << QStringLiteral("Aä€")
                          << QByteArray("A\xE4\x80");
    // The character outside the 16-bit range gives one question mark, not one for each of its two
    // units.
    QTest::newRow("ASCII") << int(TextEncoding::Ascii) << text << QByteArray("A??+?");
    // The length is given because the bytes hold zeros, which would end a plain literal. The
    // literal is in two parts because a hex escape takes in all hex digits that follow, and the
    // letter A is one.
    QTest::newRow("UTF-16LE") << int(TextEncoding::Utf16LE) << QStringLiteral("Aä")
                              << QByteArray("\xFF\xFE"
                                            "A\0\xE4\0",
                                            6);
    // The same two letters with the high byte first, behind the mark FE FF.
    QTest::newRow("UTF-16BE") << int(TextEncoding::Utf16BE) << QStringLiteral("Aä")
                              << QByteArray("\xFE\xFF\0A\0\xE4", 6);
    QTest::newRow("UTF-8") << int(TextEncoding::Utf8) << QStringLiteral("Aä")
                           << QByteArray("\xEF\xBB\xBF"
                                         "A\xC3\xA4");
    // RFC 2152's examples: "Hi Mom -☺-!" and "A≢Α." ("!" goes into a run here).
    QTest::newRow("UTF-7 smiley") << int(TextEncoding::Utf7) << QStringLiteral("Hi Mom -☺-")
                                  << QByteArray("Hi Mom -+Jjo--");
    // Neighbouring characters outside ASCII share one run, which starts with a plus and is closed
    // with a minus although the full stop could end it as well.
    QTest::newRow("UTF-7 math") << int(TextEncoding::Utf7) << QStringLiteral("A≢Α.")
                                << QByteArray("A+ImIDkQ-.");
    // A plus in the text is written as "+-", since a plus alone would start a run.
    QTest::newRow("UTF-7 plus") << int(TextEncoding::Utf7) << QStringLiteral("1+1")
                                << QByteArray("1+-1");
}

// Encodes and compares the bytes, then decodes them again under the name the export offers for
// that encoding.
void TestExchange::encodings()
{
    QFETCH(int, encoding);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const QByteArray written =
        TextEncoding::byteOrderMark(encoding) + TextEncoding::encode(text, encoding);
    QCOMPARE(written, bytes);
    // ASCII ends here, because the characters that became question marks cannot be read back.
    if (encoding == TextEncoding::Ascii)
        return;
    QString back;
    // exportNames() is indexed with the encoding's number, so its order has to follow the
    // constants. The mark must not turn up in the decoded text, or the comparison below fails.
    QVERIFY(TextEncoding::decode(written, TextEncoding::exportNames()[encoding], &back));
    QCOMPARE(back, text);
}

// Covers what decides when the bytes and the named encoding disagree, and what is detected without
// a mark.
void TestExchange::decodingPrefersTheMark()
{
    QString text, used;
    // The caller names ANSI, but the UTF-8 mark at the start wins. Read as ANSI the last two bytes
    // would be two characters.
    QVERIFY(TextEncoding::decode(QByteArray("\xEF\xBB\xBF\xC3\xA4"), QStringLiteral("ANSI"), &text,
                                 &used));
    QCOMPARE(text, QStringLiteral("ä"));
    // A single FC cannot be UTF-8, whereas C3 BC in the next line is a complete UTF-8 character.
    QCOMPARE(TextEncoding::detect(QByteArray("M\xFCller")), QStringLiteral("ANSI"));
    QCOMPARE(TextEncoding::detect(QByteArray("M\xC3\xBCller")), QStringLiteral("UTF-8"));
    // No mark is present here: the zero in every second byte gives UTF-16LE away. The length keeps
    // those zeros in the array.
    QCOMPARE(TextEncoding::detect(QByteArray("M\0\xFC\0l\0l\0", 8)), QStringLiteral("UTF-16LE"));
    QVERIFY(TextEncoding::decode(QByteArray("\x93\xfa"), QStringLiteral("Shift_JIS"), &text));
    QCOMPARE(text, QStringLiteral("日"));
    QString error;
    // An unknown name is refused and repeated in the message, so the user sees what was misspelt.
    // The nullptr is for a caller that does not ask which encoding was used.
    QVERIFY(!TextEncoding::decode(QByteArray("x"), QStringLiteral("no-such-code"), &text, nullptr,
                                  &error));
    QVERIFY(error.contains(QStringLiteral("no-such-code")));
    // A caller that wants no message gets the refusal all the same.
    QVERIFY(!TextEncoding::decode(QByteArray("a\xC3"), QStringLiteral("UTF-8"), &text));
}

// Guessing goes only as far as the bytes are clear. Where several code pages fit, or a text is
// almost UTF-8, the decoder has to refuse instead of returning wrong letters.
void TestExchange::encodingIsDecidedOnlyByClearBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    // An empty text marks the rows in which the refusal is expected, so no row here can expect an
    // empty text as a successful result.
    QTest::addColumn<QString>("text");   // the text read, or empty when refused
    QTest::addColumn<QString>("reason"); // a part of the refusal
    const QString japanese = QStringLiteral("名前;よみ\r\n山田 太郎;やまだ たろう\r\n");
    QByteArray sjis;
    // The bytes are converted from readable text, so the expected value and the input cannot drift
    // apart. If the platform lacks the code page, the check fails here and not in the rows below.
    QVERIFY(CodePage::convert(japanese.toUtf8(), "UTF-8", "CP932", &sjis));
    // The kana settle the matter in favour of Shift_JIS. The kanji alone, further down, do not.
    QTest::newRow("Shift_JIS with kana") << sjis << "auto" << japanese << "";
    // The same bytes with the encoding named, which must lead to the same text.
    QTest::newRow("Shift_JIS named") << sjis << "Shift_JIS" << japanese << "";
    const QString korean = QStringLiteral("이름;성\r\n민수;김\r\n지영;박\r\n");
    QByteArray euckr;
    QVERIFY(CodePage::convert(korean.toUtf8(), "UTF-8", "EUC-KR", &euckr));
    QTest::newRow("EUC-KR") << euckr << "auto" << korean << "";
    // Kanji alone are pairs more than one code page reads: refused, naming the option.
    QByteArray kanji;
    QVERIFY(CodePage::convert(QByteArrayLiteral("山田;太郎\r\n鈴木;花子\r\n田中;一郎\r\n"), "UTF-8",
                              "CP932", &kanji));
    QTest::newRow("pairs of several code pages") << kanji << "auto"
                                                 << ""
                                                 << "--encoding";
    // One bad byte in UTF-8 text is reported with its line, not read as Windows-1252.
    QTest::newRow("UTF-8 with one bad byte")
        << QByteArray("Name;Ort\nM\xC3\xBCller;K\xC3\xB6ln\nSchulz;Gie\xDF"
                      "en\nKr\xC3\xBCger;Bonn\n")
        << "auto"
        << ""
        << "Zeile 3";
    // A named encoding is binding: the lone FC is not read as Windows-1252 but reported with its
    // line.
    QTest::newRow("UTF-8 named, Windows-1252 bytes") << QByteArray("Name\nM\xFCller\n") << "UTF-8"
                                                     << ""
                                                     << "Zeile 2";
    // In Shift_JIS the byte 0x82 opens a pair, and the line feed after it cannot be its second
    // half.
    QTest::newRow("Shift_JIS named, bytes that are not")
        << QByteArray("a\nb\nc\x82\n") << "Shift_JIS"
        << ""
        << "Zeile 3";
    // Windows-1252 text, a pair of umlauts included, stays Windows-1252.
    QTest::newRow("Windows-1252") << QByteArray("Name;Ort\nM\xFCller;K\xF6ln\nGr\xF6\xDF"
                                                "e;\xC4\xDF"
                                                "en\n")
                                  << "auto" << QStringLiteral("Name;Ort\nMüller;Köln\nGröße;Äßen\n")
                                  << "";
}

// Decodes the bytes directly and then again through a file, and both ways must accept or refuse
// alike.
void TestExchange::encodingIsDecidedOnlyByClearBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QString read, error;
    const bool ok = TextEncoding::decode(bytes, encoding, &read, nullptr, &error);
    // A refusal has to give the reason, such as the line of the bad byte, and in each case name
    // the option with which the user can settle the encoding.
    if (text.isEmpty()) {
        QVERIFY2(!ok, qPrintable(read));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("--encoding")), qPrintable(error));
    } else {
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(read, text);
    }
    // The file reader says the same.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("in.csv"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before it is loaded, so that the buffered bytes are in the file.
    f.close();
    DelimitedFile file;
    QCOMPARE(file.load(name, encoding, &error), ok);
    if (ok)
        QCOMPARE(file.text(), text);
}

// The count is what tells a user that an export lost characters, so it must not include question
// marks that were in the text already.
void TestExchange::encodeCountsReplacedCharacters()
{
    // Starts at -1, a value that is no count, so a function that does not set it is noticed.
    qsizetype replaced = -1;
    QCOMPARE(
        TextEncoding::encode(QStringLiteral("Zoë €? Ωμ \U0001F600"), TextEncoding::Ansi, &replaced),
        QByteArray("Zo\xEB \x80? ?? ?"));
    // Lost are the two Greek letters and the emoji, which counts once. The question mark after the
    // euro sign is the text's own.
    QCOMPARE(replaced, 3);
    QCOMPARE(
        TextEncoding::encode(QStringLiteral("Zoë? \U0001F600"), TextEncoding::Ascii, &replaced),
        QByteArray("Zo?? ?"));
    // In ASCII it is the ë and the emoji. The question mark between them is again not counted.
    QCOMPARE(replaced, 2);
    TextEncoding::encode(QStringLiteral("Ωμ \U0001F600"), TextEncoding::Utf8, &replaced);
    // The variable still holds 2 from the call before, so this also shows that a call without
    // losses sets it to 0.
    QCOMPARE(replaced, 0);
}

// Puts everything a cut can damage into few bytes: characters of two, three and four bytes, line
// breaks inside quotes, doubled quotes, CR CR LF and a last field whose quote is never closed.
void TestExchange::readerInPiecesMatchesWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    const QByteArray csv("Name;Ort;Notiz\r\n"
                         "M\xC3\xBCller;K\xC3\xB6ln;\"zwei\r\nZeilen; mit \"\"Zitat\"\"\"\r\r\n"
                         "\xF0\x9F\x98\x80;\xE2\x82\xAC;\"\"\"\"\r\n"
                         "Schulz;;\"offen\n");
    QTest::newRow("UTF-8, enclosed line breaks") << csv << "auto";
    QTest::newRow("UTF-8 named") << csv << "UTF-8";
    // The length is given explicitly to make clear that the mark is two bytes.
    QByteArray utf16("\xFF\xFE", 2);
    const QString text = QString::fromUtf8(csv);
    // Copies the string's 16-bit units as they lie in memory, two bytes each, which matches the FF
    // FE mark on a little-endian machine.
    utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("UTF-16LE with surrogate pairs") << utf16 << "auto";
    QByteArray sjis;
    QVERIFY(CodePage::convert(QByteArrayLiteral("名前;よみ\r\n山田 太郎;\"やまだ\r\nたろう\"\r\n"),
                              "UTF-8", "CP932", &sjis));
    QTest::newRow("Shift_JIS") << sjis << "auto";
    // A run of UTF-7 carries state from one character to the next, so a cut inside it is harder
    // than one inside a single character.
    QTest::newRow("UTF-7 runs") << TextEncoding::toUtf7(text) << "UTF-7";
    QTest::newRow("UTF-8 with a bad byte in line 3")
        << QByteArray("Name;Ort\nM\xC3\xBCller;K\xC3\xB6ln\nSchulz;Gie\xDF"
                      "en\nKr\xC3\xBCger;Bonn\n")
        << "auto";
    // The last character lacks its third byte. At the end of a piece that means waiting for more,
    // at the end of the file nothing more comes, and the reader must tell the two apart.
    QTest::newRow("UTF-8 named, cut off in its last character")
        << QByteArray("a;b\nc;\xE2\x82") << "UTF-8";
    // A U+FEFF after the byte-order mark is text, wherever a piece begins.
    QTest::newRow("UTF-8, U+FEFF inside")
        << QByteArray("\xEF\xBB\xBFName;Ort\r\nA;\xEF\xBB\xBF\r\n\xEF\xBB\xBF"
                      "B;C\r\nD;\xEF\xBB\xBF\xEF\xBB\xBF\r\n")
        << "UTF-8";
    // The zero is in the middle of the data, hence the given length of 8.
    QTest::newRow("no text") << QByteArray("a;b\n\0\x01\x02\x03", 8) << "auto";
    QTest::newRow("empty") << QByteArray() << "auto";
}

// The import of a file reads it in pieces: a character, an enclosed line break or a CR CR LF
// that a piece cuts off must give the records, fields and refusals of the file read whole.
void TestExchange::readerInPiecesMatchesWholeFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("in.csv"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // The file read whole is the reference. Nothing is compared with fixed values here, so each
    // row checks agreement and not the result itself.
    DelimitedFile whole;
    QString wholeError;
    const bool loaded = whole.load(name, encoding, &wholeError);
    // Every small piece size: a record longer than what is read makes the reader read as much
    // again, so each size cuts the text at other places.
    for (qsizetype piece = 1; piece <= 40; ++piece) {
        // With a piece of one byte each character of several bytes is cut. Forty is longer than
        // several of the records, so cuts also fall at line ends and between records.
        DelimitedReader reader(piece);
        QString error;
        QCOMPARE(reader.open(name, encoding, &error), loaded);
        // The messages must be equal to the letter, including the line number in them, which the
        // reader has to count across pieces.
        QCOMPARE(error, wholeError);
        // A refused file has no records to compare, but the refusal is still checked for the other
        // sizes.
        if (!loaded)
            continue;
        QCOMPARE(reader.encodingUsed(), whole.encodingUsed());
        const QChar separator = reader.detectedSeparator();
        QCOMPARE(separator, whole.detectedSeparator());
        QCOMPARE(reader.detectedEnclosing(separator), whole.detectedEnclosing(separator));
        // The same bytes give other records with and without quotes, since a break inside a field
        // ends the record only when quotes play no part.
        for (bool quoted : {true, false}) {
            whole.setDialect(separator, quoted);
            reader.setDialect(separator, quoted);
            // scan() goes through the file once and finds the number of records and the widest
            // one. The file is then rewound to be read record by record.
            QVERIFY(reader.scan(&error));
            QCOMPARE(reader.count(), whole.count());
            QCOMPARE(reader.columnCount(), whole.columnCount());
            QCOMPARE(reader.header(), whole.fields(0));
            QVERIFY(reader.rewind(&error));
            // A view owns no characters, so each record is compared before the next one is
            // fetched.
            QStringView record;
            // Starts at 0 with the header, which next() delivers like any other record.
            for (int i = 0; i < whole.count(); ++i) {
                QVERIFY(reader.next(&record));
                QCOMPARE(record.toString(), whole.record(i));
            }
            // At the end next() gives false and error() is empty. A false with a message would be
            // a failed read, so callers have to ask for both.
            QVERIFY(!reader.next(&record));
            QVERIFY(reader.error().isEmpty());
        }
    }
}

// The word before the equals sign in the expected text says which part of the contact is looked
// at. Rows without an equals sign are about the name.
void TestExchange::vCardLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // N holds family name, first name, middle name, title and suffix. The last two are in the
    // input to show that they do not get into the first three.
    QTest::newRow("N five") << "N:Müller;Hans;Peter;Dr.;jun."
                            << "Müller|Hans|Peter";
    // Parts that are missing at the end of N are empty, not an error.
    QTest::newRow("N two") << "N:Müller;Hans"
                           << "Müller|Hans|";
    // The first part of ORG is the company, and the department after it is not added to the name.
    QTest::newRow("ORG units") << "ORG:Firma;Vertrieb"
                               << "org=Firma";
    // INTERNET says what kind of address it is, not where it belongs, so the place is "other".
    QTest::newRow("email internet") << "EMAIL;INTERNET:a@b.de"
                                    << "mail=a@b.de/other";
    QTest::newRow("email home") << "EMAIL;TYPE=HOME:a@b.de"
                                << "mail=a@b.de/home";
    QTest::newRow("tel cell voice") << "TEL;CELL;VOICE:0170"
                                    << "tel=0170/voice,cell/other";
    // The two parts before the street are empty. In the card the region, empty here, stands
    // between city and postcode, so taking the parts by count would go wrong if one were left out.
    QTest::newRow("adr work") << "ADR;WORK:;;Hauptstr. 1;Berlin;;10115;Deutschland"
                              << "adr=Hauptstr. 1|Berlin|10115|Deutschland/work";
    // The coded line break is decoded although the line does not announce quoted-printable.
    QTest::newRow("note =0D=0A") << "NOTE:eins=0D=0Azwei"
                                 << "note=eins//zwei";
    // The doubled backslashes are C++ spelling. The card holds \n, \, and \; which become a line
    // break, a comma and a semicolon.
    QTest::newRow("note escaped") << "NOTE:a\\nb\\, c\\; d"
                                  << "note=a//b, c; d";
    // The group name before the dot is not part of the property name.
    QTest::newRow("group prefix") << "item1.EMAIL;type=WORK:w@x.de"
                                  << "mail=w@x.de/work";
    QTest::newRow("bday") << "BDAY:19700102"
                          << "bday=1970-01-02";
    // A birthday without a year cannot be a QDate. The date stays invalid and prints as an empty
    // text.
    QTest::newRow("bday no year") << "BDAY:--0102"
                                  << "bday=";
    QTest::newRow("geo 3.0") << "GEO:52.5;13.25"
                             << "geo=52.5,13.25";
    // Words in place of numbers give 0,0 instead of stopping the card.
    QTest::newRow("geo junk") << "GEO:north;east"
                              << "geo=0,0";
    // After a quoted category a blank separates as well as a comma, so this line has three.
    QTest::newRow("categories") << "CATEGORIES:Freunde,\"Gute Kunden\" Familie"
                                << "cat=Freunde/Gute Kunden/Familie";
    // Without quotes a blank belongs to the name, and an escaped comma does not separate.
    QTest::newRow("categories with blanks") << "CATEGORIES:Freunde Berlin,Kunden\\, alt"
                                            << "cat=Freunde Berlin/Kunden, alt";
    QTest::newRow("uid 4.0") << "UID;VALUE=text:0123abc"
                             << "uid=0123abc";
    // The urn:uuid: in front is taken off, so the ID compares equal to one written without it.
    QTest::newRow("uid") << "UID:urn:uuid:1234"
                         << "uid=1234";
    // The address has a colon of its own, so the value has to be cut off at the first colon after
    // the parameters and not at the last.
    QTest::newRow("social") << "X-SOCIALPROFILE;TYPE=twitter;x-user=jo:http://t.co/jo"
                            << "social=twitter/jo/http://t.co/jo";
}

// Parses one line at a time inside a minimal card and turns the part in question into text, so the
// table can hold plain strings.
void TestExchange::vCardLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    TvCard card;
    card.insertFromBytes((QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n") + line +
                          QStringLiteral("\r\nEND:VCARD\r\n"))
                             .toUtf8());
    QCOMPARE(card.vContacts.size(), 1);
    const TvContact &c = card.vContacts.first();
    const QString prefix = expected.section(QLatin1Char('='), 0, 0);
    QString got;
    auto type = [](TvFieldType t) {
        return QLatin1String(t == ftHome ? "home" : t == ftWork ? "work" : "other");
    };
    if (!expected.contains(QLatin1Char('='))) {
        got = c.LastName + QLatin1Char('|') + c.FirstName + QLatin1Char('|') + c.MiddleName;
    } else if (prefix == QLatin1String("org")) {
        got = c.Company;
    } else if (prefix == QLatin1String("mail")) {
        // value(0) gives an empty entry when the list is empty, so a line that was not understood
        // ends as a difference in the comparison and not as an index out of range.
        got = c.Emails.value(0).EmailAddress + QLatin1Char('/') + type(c.Emails.value(0).EmailType);
    } else if (prefix == QLatin1String("tel")) {
        const TvPhone p = c.PhoneNumbers.value(0);
        // The types are listed in a fixed order whatever their order in the card: CELL;VOICE is
        // printed as "voice,cell".
        QStringList types;
        if (p.has(ptVoice))
            types << QStringLiteral("voice");
        if (p.has(ptCell))
            types << QStringLiteral("cell");
        if (p.has(ptFax))
            types << QStringLiteral("fax");
        got = p.PhoneNumber + QLatin1Char('/') + types.join(QLatin1Char(',')) + QLatin1Char('/') +
              type(p.FieldType);
    } else if (prefix == QLatin1String("adr")) {
        const TvAddress a = c.Addresses.value(0);
        got = QStringList{a.Street, a.City, a.PostCode, a.Country}.join(QLatin1Char('|')) +
              QLatin1Char('/') + type(a.AddressType);
    } else if (prefix == QLatin1String("note")) {
        got = c.Note.join(QStringLiteral("//"));
    } else if (prefix == QLatin1String("bday")) {
        got = c.BirthDay.toString(Qt::ISODate);
    } else if (prefix == QLatin1String("geo")) {
        got = QString::number(c.GeoLocation.Latitude) + QLatin1Char(',') +
              QString::number(c.GeoLocation.Longitude);
    } else if (prefix == QLatin1String("cat")) {
        got = c.Categories.join(QLatin1Char('/'));
    } else if (prefix == QLatin1String("uid")) {
        got = c.ID;
    } else if (prefix == QLatin1String("social")) {
        const TvSocialItem s = c.SocialProfile.value(0);
        got = s.Service + QLatin1Char('/') + s.User + QLatin1Char('/') + s.URI;
    }
    // The prefix is put back so that both sides have the same form. An expected text without an
    // equals sign is compared as it is.
    QCOMPARE(expected.contains(QLatin1Char('=')) ? prefix + QLatin1Char('=') + got : got, expected);
}

// Reads six files into one TvCard, which adds the contacts to those it has. The indexes below
// depend on this order.
void TestExchange::vCardFiles()
{
    TvCard card;
    QString error;
    QVERIFY(card.InsertFromFile(fixture("android21.vcf"), &error));
    QVERIFY(card.InsertFromFile(fixture("iphone30.vcf"), &error));
    QVERIFY(card.InsertFromFile(fixture("outlook21_cp1252.vcf"), &error));
    QVERIFY(card.InsertFromFile(fixture("v40.vcf"), &error));
    QVERIFY(card.InsertFromFile(fixture("mixed_line_ends.vcf"), &error));
    QVERIFY(card.InsertFromFile(fixture("shiftjis.vcf"), &error));
    // Five files hold one card each and the one with mixed line ends holds two, at index 4 and 5,
    // which makes seven.
    QCOMPARE(card.vContacts.size(), 7);

    // Quoted-printable UTF-8 with CHARSET, soft line breaks, a folded 2.1 photo.
    const TvContact &android = card.vContacts[0];
    // The references are taken after the last file is read. Reading another one could move the
    // contacts in the list and leave them dangling.
    QCOMPARE(android.vCardVersion, vv21);
    QCOMPARE(android.LastName, QStringLiteral("Müller"));
    QCOMPARE(android.FirstName, QStringLiteral("Jürgen"));
    QCOMPARE(android.FullName, QStringLiteral("Jürgen Müller"));
    QCOMPARE(android.Note, (QStringList{QStringLiteral("Erste Zeile"),
                                        QStringLiteral("Zweite Zeile mit sehr langem Text, der "
                                                       "weitergeht ä")}));
    QCOMPARE(android.Photo.size(), 64);
    // FF D8 is how JPEG data starts, so the photo was decoded and not kept as base64 text.
    QVERIFY(android.Photo.startsWith("\xFF\xD8"));
    QCOMPARE(android.PhoneNumbers.size(), 3);

    // Folded base64 photo, item groups, escaped comma in the street.
    const TvContact &iphone = card.vContacts[1];
    QCOMPARE(iphone.Company, QStringLiteral("Beispiel GmbH"));
    QCOMPARE(iphone.Emails.value(0).EmailAddress, QStringLiteral("anna@example.com"));
    QVERIFY(iphone.Emails.value(0).Preferred);
    QCOMPARE(iphone.Addresses.value(0).Street, QStringLiteral("Hauptstr. 5, Hinterhaus"));
    QCOMPARE(iphone.Addresses.value(0).PostCode, QStringLiteral("20095"));
    QCOMPARE(iphone.WebsiteURL, QStringLiteral("http://www.example.com"));
    QCOMPARE(iphone.Photo.size(), 64);
    QCOMPARE(iphone.BirthDay, QDate(1980, 2, 29));
    QCOMPARE(iphone.ProdID, QStringLiteral("-//Apple Inc.//iOS 3.0//EN"));

    // Windows-1252 bytes and a quoted-printable label in that code page.
    const TvContact &outlook = card.vContacts[2];
    QCOMPARE(outlook.LastName, QStringLiteral("Größer"));
    QCOMPARE(outlook.Addresses.value(0).City, QStringLiteral("München"));
    QCOMPARE(outlook.Addresses.value(0).MailingLabel,
             (QStringList{QStringLiteral("Marienplatz 1"), QStringLiteral("München 80331")}));
    // The time is compared as written in the file, as local time.
    QCOMPARE(outlook.Updated, QDateTime(QDate(2023, 1, 15), QTime(10, 15)));

    const TvContact &v4 = card.vContacts[3];
    // The version is kept for each contact, so cards of different versions can share one list.
    QCOMPARE(v4.vCardVersion, vv40);
    QCOMPARE(v4.Addresses.value(0).MailingLabel,
             (QStringList{QStringLiteral("Ringstr. 3"), QStringLiteral("50667 Köln")}));
    QCOMPARE(v4.Addresses.value(0).City, QStringLiteral("Köln"));
    QCOMPARE(v4.GeoLocation.Latitude, 50.9375);
    QCOMPARE(v4.GeoLocation.Longitude, 6.9603);
    QCOMPARE(v4.PhoneNumbers.value(0).PhoneNumber, QStringLiteral("+49-221-555"));

    // CR CR LF, mixed line ends, a card never ended.
    QCOMPARE(card.vContacts[4].LastName, QStringLiteral("Eins"));
    QCOMPARE(card.vContacts[4].Emails.size(), 1);
    QCOMPARE(card.vContacts[5].LastName, QStringLiteral("Zwei"));
    QCOMPARE(card.vContacts[5].Note.size(), 2);

    QCOMPARE(card.vContacts[6].LastName, QStringLiteral("山田"));
    QCOMPARE(card.vContacts[6].FirstName, QStringLiteral("太郎"));
}

void TestExchange::vCardUtf16()
{
    const QString text =
        QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kühn;Eva;;;\r\nEND:VCARD\r\n");
    // Both byte orders are tried without and with a mark, which makes four inputs that must give
    // the same contact.
    for (int encoding : {int(TextEncoding::Utf16LE), int(TextEncoding::Utf16BE)}) {
        const QByteArray body = TextEncoding::encode(text, encoding);
        for (const QByteArray &bytes : {body, TextEncoding::byteOrderMark(encoding) + body}) {
            TvCard card;
            card.insertFromBytes(bytes);
            QCOMPARE(card.vContacts.size(), 1);
            QCOMPARE(card.vContacts[0].LastName, QStringLiteral("Kühn"));
        }
    }
}

// Bad input may give fewer contacts or none, but has to leave the contacts read before untouched
// and end with a message where a file cannot be used.
void TestExchange::vCardBrokenInput()
{
    // Binary data, an empty file and lines outside any card give no contact.
    QByteArray binary(4096, '\0');
    // 7919 is odd, so each stretch of 256 bytes holds each byte value once. The pattern is the
    // same in each run, which keeps a failure repeatable.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) & 0xff);
    for (const QByteArray &bytes :
         {binary, QByteArray(), QByteArray("N:Outside;Card\r\nEND:VCARD\r\n")}) {
        // A new card for each input, so that none can hide behind what another left.
        TvCard card;
        card.insertFromBytes(bytes);
        QCOMPARE(card.vContacts.size(), 0);
    }
    // A 10 MB photo in a card that never ends: read as far as it goes.
    QByteArray big("BEGIN:VCARD\r\nN:Foto;Frank\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/");
    // Four base64 characters make three bytes, so 10 MiB of text give about 7.5 MiB of photo,
    // which is why the check below asks for more than 7 MiB.
    big += QByteArray(10 * 1024 * 1024, 'A');
    TvCard card;
    card.insertFromBytes(big);
    // The card counts although END:VCARD never comes, and the name read before the photo is kept.
    QCOMPARE(card.vContacts.size(), 1);
    QCOMPARE(card.vContacts[0].LastName, QStringLiteral("Foto"));
    QVERIFY(card.vContacts[0].Photo.size() > 7 * 1024 * 1024);
    QString error;
    QVERIFY(!card.InsertFromFile(QStringLiteral("/nonexistent/x.vcf"), &error));
    QVERIFY(!error.isEmpty());

    // A file over the size limit (sparse, so it takes no disk space) is refused before it is
    // read, by the vCard reader as by the text reader.
    QTemporaryDir dir;
    const QString huge = dir.filePath(QStringLiteral("huge.vcf"));
    {
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCARD\r\n");
        // One byte more than the limit, the smallest size that must be refused. The enclosing
        // block closes the file before it is read.
        QVERIFY(f.resize(DelimitedFile::MaxFileSize + 1));
    }
    const qsizetype before = card.vContacts.size();
    // The message of the missing file is still in here and has to go, or the next check could be
    // met by an old text.
    error.clear();
    QVERIFY(!card.InsertFromFile(huge, &error));
    QVERIFY2(error.contains(QStringLiteral("zu groß")) && error.contains(huge), qPrintable(error));
    // The refusal must not add a contact or remove one that is already there.
    QCOMPARE(card.vContacts.size(), before);
    DelimitedFile text;
    QVERIFY(!text.load(huge, QStringLiteral("auto"), &error));
    QVERIFY2(error.contains(QStringLiteral("zu groß")), qPrintable(error));
}

// A card can hold more addresses and numbers than a contact has places for. This fixes which of
// them is taken.
void TestExchange::vCardRecord()
{
    TvCard card;
    card.insertFromBytes(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;B;;;\r\n"
                                    "EMAIL;TYPE=INTERNET:untyped@x.de\r\n"
                                    "EMAIL;TYPE=HOME:home1@x.de\r\nEMAIL;TYPE=HOME:home2@x.de\r\n"
                                    "TEL;TYPE=VOICE:111\r\nTEL;TYPE=FAX:222\r\n"
                                    "TEL;TYPE=CELL:333\r\nADR:;;Weg 1;Ort;;12345;Land\r\n"
                                    "ADR;TYPE=WORK:;;Werk 2;Stadt;;54321;\r\n"
                                    "NOTE:n1\\nn2\r\nEND:VCARD\r\n"
                                    "BEGIN:VCARD\r\nN:C;D\r\nEMAIL:only@x.de\r\nEND:VCARD\r\n"));
    QCOMPARE(card.vContacts.size(), 2);
    const TAdressRecord r = ContactImport::recordFromVCard(card.vContacts[0]);
    // An address marked as home is preferred to one without a type even if that comes first, and
    // of two home addresses the later one is taken.
    QCOMPARE(r.mail, QStringLiteral("home2@x.de"));
    QCOMPARE(r.phone, QStringLiteral("111"));
    QCOMPARE(r.fax, QStringLiteral("222"));
    QCOMPARE(r.mobil, QStringLiteral("333"));
    // The address without a type fills the private address. The parts are joined without blanks:
    // "Weg 1", "12345", "Ort" and "Land".
    QCOMPARE(r.street + r.postcode + r.city + r.country, QStringLiteral("Weg 112345OrtLand"));
    QCOMPARE(r.work_street + r.work_postcode + r.work_city, QStringLiteral("Werk 254321Stadt"));
    QCOMPARE(r.memo, QStringLiteral("n1\nn2"));
    // With no home address in the card, the one without a type is used.
    QCOMPARE(ContactImport::recordFromVCard(card.vContacts[1]).mail, QStringLiteral("only@x.de"));
}

// Follows one import through all it has to write: the contacts, their groups, the replication log
// and the search index.
void TestExchange::textImportWritesMappedColumnsAndGroups()
{
    TestStore store;
    Tdata &data = *store.data;
    store.root.execSql(QStringLiteral("INSERT INTO groups (id,parent,treelevel,name) VALUES "
                                      "(1,0,0,'A'),(2,0,0,'B'),(3,1,1,'C')"));
    DelimitedFile file;
    file.setDialect(QLatin1Char(';'), true);
    file.setText(QStringLiteral("Name;Stadt;Memo\r\nMeier;\"Köln; Süd\";\"zwei\r\nZeilen\"\r\n"
                                "\r\nSchulz;Bonn;x;y;z\r\n"));
    // Records are the header, Meier with a break inside the last field, the empty line and Schulz.
    // The empty one is counted here and left out later.
    QCOMPARE(file.count(), 4);
    ContactImport::Options options;
    options.groupIds = QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    const int before = contactCount(data);
    const ContactImport::Result r =
        ContactImport::importText(data, file, entries({1, 8, 29}), true, options);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.grouped);
    // The empty line is no contact; the fields beyond the mapping are named.
    QCOMPARE(r.ids.size(), 2);
    // Of "Schulz;Bonn;x;y;z" the fields y and z in columns 4 and 5 are not mapped but hold a
    // value, so they are reported.
    QCOMPARE(r.skippedColumns, (QList<int>{4, 5}));
    QCOMPARE(contactCount(data), before + 2);
    QCOMPARE(value(data, QStringLiteral("SELECT city FROM contacts WHERE id=") + r.ids[0]),
             QVariant(QStringLiteral("Köln; Süd")));
    QCOMPARE(value(data, QStringLiteral("SELECT memo FROM contacts WHERE id=") + r.ids[0]),
             QVariant(QStringLiteral("zwei\r\nZeilen")));
    // Joins the name, the length 32 of the key and a 1 for a creation date that is set, which
    // reads "Schulz321".
    QCOMPARE(value(data, QStringLiteral("SELECT lastname||length(server_key)||"
                                        "(created IS NOT NULL) FROM contacts WHERE id=") +
                             r.ids[1]),
             QVariant(QStringLiteral("Schulz321")));
    // Two contacts in three groups each make six links.
    QCOMPARE(
        value(data, QStringLiteral("SELECT count(*) FROM contact2group WHERE contact_id IN (") +
                        r.ids.join(QLatin1Char(',')) + QLatin1Char(')')),
        QVariant(6));
    // Each new contact is in the replication log and the search index.
    QCOMPARE(value(data, QStringLiteral("SELECT count(*) FROM protocol WHERE operation='i'")),
             QVariant(2));
    // Asked first, so that the check after it is made on an index that exists.
    QVERIFY(data.hasSearchIndex());
    // An empty text means that index and table agree.
    QCOMPARE(SearchIndex::integrityError(data.database()), QString());
}

// An import is all or nothing. A contact that went in before the failure has to disappear together
// with its log entry and index entry.
void TestExchange::importRollsBackOnError()
{
    TestStore store;
    Tdata &data = *store.data;
    // The trigger lets the database itself refuse one particular name, so the failure comes in the
    // middle of the rows and not before the first.
    store.root.execSql(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON contacts WHEN NEW.lastname='Fehler' "
                       "BEGIN SELECT RAISE(ABORT,'refused'); END"));
    const int before = contactCount(data);
    const QString log = value(data, QStringLiteral("SELECT count(*) FROM protocol")).toString();
    QStringList ids;
    // "Gut" is already inserted when "Fehler" is refused, so there is something to undo.
    QVERIFY(!ContactImport::doImport(
        data, {QStringLiteral("lastname")},
        {{QStringLiteral("Gut")}, {QStringLiteral("Fehler")}, {QStringLiteral("Gut2")}}, ids));
    // The ids of rows that were undone must not reach the caller, who would use them to look up
    // contacts that do not exist.
    QVERIFY(ids.isEmpty());
    QCOMPARE(contactCount(data), before);
    QCOMPARE(value(data, QStringLiteral("SELECT count(*) FROM protocol")).toString(), log);
    QCOMPARE(SearchIndex::integrityError(data.database()), QString());
    // A grouping that must not fail undoes the import; the window's grouping keeps it.
    ContactImport::Options options;
    // "x" is not a group number, so the contacts can be stored but not put into the group.
    options.groupIds = QStringList{QStringLiteral("x")};
    options.groupsRequired = true;
    DelimitedFile file;
    file.setText(QStringLiteral("A\nB"));
    QVERIFY(!ContactImport::importText(data, file, entries({1}), false, options).ok);
    QCOMPARE(contactCount(data), before);
    // With the same bad group but no such demand, the import succeeds, keeps both contacts and
    // reports through grouped that the second step failed.
    options.groupsRequired = false;
    const ContactImport::Result kept =
        ContactImport::importText(data, file, entries({1}), false, options);
    QVERIFY(kept.ok);
    QVERIFY(!kept.grouped);
    QCOMPARE(contactCount(data), before + 2);
}

// Stopping by the user has to leave as little behind as an error does.
void TestExchange::importCancelRollsBack()
{
    TestStore store;
    Tdata &data = *store.data;
    const int before = contactCount(data);
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("Name%1\n").arg(i);
    DelimitedFile file;
    file.setText(text);
    ContactImport::Options options;
    // Returning false stops the import. With 1000 lines the callback has to be asked at least once
    // after 512 contacts are done, or the import would run to its end.
    options.progress = [](qint64 done) { return done < 512; };
    const ContactImport::Result r =
        ContactImport::importText(data, file, entries({1}), false, options);
    QVERIFY(!r.ok);
    // Tells a stop by the user from a failure, which also has ok set to false.
    QVERIFY(r.cancelled);
    QCOMPARE(contactCount(data), before);
}

// Two imports of the same lines within the same second must still give each contact a key of its
// own.
void TestExchange::importKeysDifferAcrossImports()
{
    TestStore store;
    Tdata &data = *store.data;
    // With the clock standing still, time cannot be what makes the keys differ.
    Clock::setNowFunction([] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0)); });
    DelimitedFile file;
    file.setText(QStringLiteral("A\nB"));
    QVERIFY(ContactImport::importText(data, file, entries({1}), false).ok);
    QVERIFY(ContactImport::importText(data, file, entries({1}), false).ok);
    Clock::setNowFunction({});
    // Two lines imported twice make four contacts, and four different keys.
    QCOMPARE(value(data, QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts WHERE "
                                        "lastname IN ('A','B')")),
             QVariant(4));
    // Still the 32 hexadecimal digits the phones know, made anew for each import.
    const QString key = value(data, QStringLiteral("SELECT server_key FROM contacts WHERE "
                                                   "lastname='A' ORDER BY id LIMIT 1"))
                            .toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch(),
             qPrintable(key));
    // A key made from nothing but the index 0 and the fixed time would be this one. The stored key
    // must differ, so something besides index and time goes into it.
    QVERIFY(key != ContactImport::importKey(0, QStringLiteral("01.05.2024 12:00:00")));
}

// Stores a single record that is already filled in, without a file or a mapping.
void TestExchange::importContactInsertsOneRecord()
{
    TestStore store;
    Tdata &data = *store.data;
    TAdressRecord r;
    r.lastname = QStringLiteral("Einzel");
    r.work_city = QStringLiteral("Werkstadt");
    r.memo = QStringLiteral("Notiz");
    QVERIFY(ContactImport::importContact(data, r, 42));
    // "Werkstadt", "Notiz" and the key length 32 in one text show that fields at both ends of the
    // record are written.
    QCOMPARE(value(data, QStringLiteral("SELECT work_city||memo||length(server_key) FROM contacts "
                                        "WHERE lastname='Einzel'")),
             QVariant(QStringLiteral("WerkstadtNotiz32")));
    // Three stored within the same second each get a key of their own.
    Clock::setNowFunction([] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0)); });
    for (int n = 0; n < 3; ++n)
        QVERIFY(ContactImport::importContact(data, r, 42));
    Clock::setNowFunction({});
    // Three contacts from the loop and the one stored before make four, each with another key
    // although the arguments were the same.
    QCOMPARE(value(data, QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts WHERE "
                                        "lastname='Einzel'")),
             QVariant(4));
    // Without a connection the function returns false and fills in the message. It does not throw,
    // so callers have to look at the result.
    data.DisconnectFromServer();
    QString error;
    QVERIFY(!ContactImport::importContact(data, r, 42, &error));
    QVERIFY(!error.isEmpty());
}

// A file that is no text is refused with a message of its own, and one that cannot be opened is
// named in its message. An empty file is neither.
void TestExchange::loadRefusesBinaryAndUnreadable()
{
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("b.csv"));
    {
        QFile f(binary);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The start of an ELF program, 16 bytes with zeros among them. The literal is split
        // because the letter E would otherwise be read as part of the hex escape.
        f.write(QByteArray("\x7f"
                           "ELF\x02\x01\x01\0\0\0\0\xff\xfe\0\0\x01",
                           16));
    }
    DelimitedFile file;
    QString error;
    QVERIFY(!file.load(binary, QStringLiteral("auto"), &error));
    QVERIFY2(error.contains(QStringLiteral("keine Textdatei")), qPrintable(error));
    // Bytes beyond ASCII in pairs, as in an image, are no text either (not an unclear code page).
    const QString image = dir.filePath(QStringLiteral("i.csv"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The eight bytes with which a PNG file starts. They include both kinds of line break, so
        // line ends alone do not make a text.
        QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
        // Adds 300 pairs of bytes from 0x80 to 0xFF, which look like characters of a double-byte
        // code page, and a zero after every seventh pair, as binary data has them.
        for (int i = 0; i < 300; ++i) {
            bytes.append(char(0x80 + (i * 37) % 128));
            bytes.append(char(0x80 + (i * 11) % 128));
            if (i % 7 == 0)
                bytes.append('\0');
        }
        f.write(bytes);
    }
    QVERIFY(!file.load(image, QStringLiteral("auto"), &error));
    QVERIFY2(error.contains(QStringLiteral("keine Textdatei")), qPrintable(error));
    QVERIFY(
        !file.load(dir.filePath(QStringLiteral("missing.csv")), QStringLiteral("auto"), &error));
    QVERIFY2(error.contains(QStringLiteral("missing.csv")), qPrintable(error));
    const QString empty = dir.filePath(QStringLiteral("e.csv"));
    // The temporary QFile creates the file and closes it at the end of the statement, leaving zero
    // bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    // An empty file loads without error and has no records, so callers must not count on a header
    // being there.
    QVERIFY(file.load(empty, QStringLiteral("auto"), &error));
    QCOMPARE(file.count(), 0);
}

// Fixes the exact text of an exported line, which other programs rely on.
void TestExchange::exportFormat()
{
    TestStore store;
    Tdata &data = *store.data;
    // The new store may hold contacts already. They have to go so that the line count below is
    // that of one contact.
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    // The last argument is put into the statement as SQL, so a text needs its own single quotes
    // inside the string.
    store.root.addContact(QStringLiteral("Meier"), QStringLiteral("Jo"), QStringLiteral("city"),
                          QStringLiteral("'Bonn'"));
    const QStringList captions = DelimitedText::entryCaptions(nullptr);
    const QList<int> chosen = entries({1, 0, 8});
    // An empty QChar as the enclosing character means that fields are written bare.
    QStringList lines{ContactExport::headerLine(chosen, captions, QLatin1Char(';'), QChar())};
    ContactExport::getExport(data, lines, chosen, QLatin1Char(';'), QChar(), QString());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Name;Stadt;"));
    // A row holds a place for each of the 30 entries, used or not: three separators in the first
    // part and 27 behind make 30.
    QCOMPARE(lines[1], QStringLiteral("Meier;;Bonn;") + QString(27, QLatin1Char(';')));
    QStringList enclosed;
    ContactExport::getExport(data, enclosed, chosen, QLatin1Char(';'), QLatin1Char('"'), QString());
    // With an enclosing character the unused places are written as an empty pair of quotes, so
    // their number stays the same.
    QVERIFY(enclosed[0].startsWith(QStringLiteral("\"Meier\";\"\";\"Bonn\";\"\";")));
    // No slot chosen: nothing to select.
    QStringList none;
    ContactExport::getExport(data, none, entries({}), QLatin1Char(';'), QChar(), QString());
    QVERIFY(none.isEmpty());
    // A filter that is no valid SQL raises DbError. It is not turned into an empty export, which a
    // user could take for an empty address book.
    QVERIFY_THROWS_EXCEPTION(DbError, ContactExport::getExport(data, none, chosen, QLatin1Char(';'),
                                                               QChar(), QStringLiteral("WHERE x")));
}

void TestExchange::exportRoundTrip_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("enclosing");
    for (int e = 0; e < TextEncoding::ExportCount; ++e) {
        // ASCII is left out, because the umlauts and the euro sign in the test values would not
        // come back.
        if (e == TextEncoding::Ascii)
            continue;
        const QByteArray name = TextEncoding::exportNames()[e].toUtf8();
        QTest::newRow(name + " bare") << e << QString();
        QTest::newRow(name + " enclosed") << e << QStringLiteral("\"");
        // The single quote is tried too, as some of the values contain it themselves.
        QTest::newRow(name + " enclosed in '") << e << QStringLiteral("'");
    }
}

// Exports contacts with difficult names, empties the table, imports the file and expects the same
// names in the same order.
void TestExchange::exportRoundTrip()
{
    QFETCH(int, encoding);
    QFETCH(QString, enclosing);
    TestStore store;
    Tdata &data = *store.data;
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    // The values hold the separator, both kinds of quotes, a line break, characters beyond ASCII,
    // blanks at the ends and the plus that is special in UTF-7.
    const QStringList awkward{QStringLiteral("Semi;colon"),   QStringLiteral("Say \"hi\""),
                              QStringLiteral("two\r\nlines"), QStringLiteral("\"quoted\""),
                              QStringLiteral("Grüße €"),      QStringLiteral(" +plus+ "),
                              QStringLiteral("O'Neil"),       QStringLiteral("'x'")};
    for (const QString &v : awkward) {
        // A single quote is doubled for the SQL literal, O'Neil becoming 'O''Neil'. The database
        // stores the value with one.
        QString literal = v;
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        store.root.addContact(v, QStringLiteral("F"), QStringLiteral("memo"),
                              QLatin1Char('\'') + literal + QLatin1Char('\''));
    }
    const QChar enc = enclosing.isEmpty() ? QChar() : enclosing.at(0);
    const QList<int> chosen = entries({1, 29});
    QStringList lines{ContactExport::headerLine(chosen, DelimitedText::entryCaptions(nullptr),
                                                QLatin1Char(';'), enc)};
    // Sorted by id, so that the lines are in the order of the list and can be compared by
    // position.
    ContactExport::getExport(data, lines, chosen, QLatin1Char(';'), enc,
                             QStringLiteral("ORDER BY id"));
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    QVERIFY(
        ContactExport::writeFile(fileName, ContactExport::encodeLines(lines, encoding), &error));

    // Emptied before the import, so that what is found afterwards can come from the file alone.
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    DelimitedFile file;
    QVERIFY(file.load(fileName, TextEncoding::exportNames()[encoding], &error));
    // The enclosing character is read from the fields.
    file.setDialect(QLatin1Char(';'), true, file.detectedEnclosing(QLatin1Char(';')));
    // Eight values and the header make nine records. This holds for the bare rows as well, so a
    // value with a line break has to be enclosed even when no enclosing character was chosen.
    QCOMPARE(file.count(), awkward.size() + 1);
    QCOMPARE(DelimitedText::proposeMapping(file.fields(0), nullptr).mid(0, 2), (QList<int>{1, 29}));
    // The list that chose the fields of the export serves as the mapping too. That works because
    // the chosen fields take the first two places, which are columns 1 and 2 of the file.
    const ContactImport::Result r = ContactImport::importText(data, file, chosen, true);
    QVERIFY2(r.ok, qPrintable(r.error));
    QStringList back;
    QSqlQuery q(data.database());
    QVERIFY(q.exec(QStringLiteral("SELECT lastname, memo FROM contacts ORDER BY id")));
    while (q.next()) {
        back << q.value(0).toString();
        // Name and memo were stored with the same value, so the last column of the choice is
        // checked as well as the first.
        QCOMPARE(q.value(1).toString(), back.last());
    }
    QCOMPARE(back, awkward);
}

// A failed export must leave neither a partial file nor a damaged older one behind.
void TestExchange::exportLeavesNoHalfWrittenFile()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("keep.csv"));
    QString error;
    QVERIFY(ContactExport::writeFile(fileName, "old", &error));
    // A folder of that name cannot be replaced by the file: the write fails whole.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    QVERIFY(!ContactExport::writeFile(dir.filePath(QStringLiteral("folder.csv")), "new", &error));
    QVERIFY2(error.contains(QStringLiteral("folder.csv")), qPrintable(error));
    // The folder for the file does not exist and is not created.
    QVERIFY(!ContactExport::writeFile(dir.filePath(QStringLiteral("no/such/x.csv")), "x", &error));
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
    // A temporary file left over from one of the failed attempts would appear here as a second
    // name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.csv")});
}

void TestExchange::streamedExportMatchesInMemory_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("enclosing");
    // ASCII is included this time: the bytes of two exports are compared and nothing is read back,
    // so lost characters do no harm.
    for (int e = 0; e < TextEncoding::ExportCount; ++e) {
        const QByteArray name = TextEncoding::exportNames()[e].toUtf8();
        QTest::newRow(name + " bare") << e << QString();
        QTest::newRow(name + " enclosed") << e << QStringLiteral("\"");
    }
}

// The file written as it is read holds the very bytes the lines built in memory give, across
// pieces, for every encoding, with the characters an encoding lacks counted alike.
void TestExchange::streamedExportMatchesInMemory()
{
    QFETCH(int, encoding);
    QFETCH(QString, enclosing);
    TestStore store;
    Tdata &data = *store.data;
    store.root.execSql(QStringLiteral("DELETE FROM contacts"));
    const QStringList awkward{QStringLiteral("Semi;colon"),   QStringLiteral("Say \"hi\""),
                              QStringLiteral("two\r\nlines"), QStringLiteral("Grüße € +x+"),
                              QStringLiteral("O'Neil 😀"),     QString()};
    for (const QString &v : awkward) {
        QString literal = v;
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        store.root.addContact(v, QStringLiteral("F"), QStringLiteral("memo"),
                              QLatin1Char('\'') + literal + QLatin1Char('\''));
    }
    // Numbers and NULL in text columns come out as the driver gives them.
    store.root.execSql(QStringLiteral("INSERT INTO contacts (lastname, postcode, phone, memo, "
                                      "created, modified) VALUES ('N', 53111, 2.5, NULL, "
                                      "'2024-01-01', '2024-01-01')"));
    // Enough long lines for several pieces.
    store.root.execSql(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO contacts (lastname, firstname, memo, created, modified) SELECT 'Row ' || i, "
        "'Ä;' || i, printf('%.*c', 900, 'm') || ' ☃ 😀', '2024-01-01', '2024-01-01' FROM n"));
    const QChar enc = enclosing.isEmpty() ? QChar() : enclosing.at(0);
    // The 0 in the middle checks that a place without a field is written alike by both ways.
    const QList<int> chosen = entries({1, 2, 0, 7, 10, 29});
    const QString header = ContactExport::headerLine(chosen, DelimitedText::entryCaptions(nullptr),
                                                     QLatin1Char(';'), enc);
    // Both exports run their own query, so the order has to be fixed by the filter for the lines
    // to match.
    const QString filter = QStringLiteral("ORDER BY lastname, firstname");
    QStringList lines{header};
    // The reference is built first: all lines in memory, then encoded in one go.
    ContactExport::getExport(data, lines, chosen, QLatin1Char(';'), enc, filter);
    qsizetype replacedInMemory = 0;
    const QByteArray expected = ContactExport::encodeLines(lines, encoding, &replacedInMemory);
    // More than two pieces of half a million UTF-16 units.
    QVERIFY(expected.size() > 1024 * 1024);

    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("streamed.csv"));
    CsvExport::Outcome outcome;
    QString error;
    QVERIFY2(CsvExport::writeFile(data, fileName, header, chosen, QLatin1Char(';'), enc, filter,
                                  encoding, &outcome, &error),
             qPrintable(error));
    // The count is that of the contacts. The header is one of the lines but not one of them.
    QCOMPARE(outcome.count, int(lines.size()) - 1);
    // A character that falls on the border of two pieces must be counted once, as in memory.
    QCOMPARE(outcome.replaced, replacedInMemory);
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    // The sizes are compared first because they tell more about a failure than the check of the
    // bytes, which says only that they differ.
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

// There are two ways to fail: the query raises an exception, the file makes the function return
// false. In both cases the older file has to survive.
void TestExchange::streamedExportFailureKeepsFile()
{
    TestStore store;
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("keep.csv"));
    QString error;
    QVERIFY(ContactExport::writeFile(fileName, "old", &error));
    const QList<int> chosen = entries({1, 8});
    CsvExport::Outcome outcome;
    // A statement that fails: the old file stays, no temporary file is left.
    QVERIFY_THROWS_EXCEPTION(DbError, CsvExport::writeFile(*store.data, fileName, QString(), chosen,
                                                           QLatin1Char(';'), QChar(),
                                                           QStringLiteral("WHERE x"),
                                                           TextEncoding::Utf8, &outcome, &error));
    // A target that cannot be written: a message naming it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    // Here the query is fine, and the name is taken by a folder that a file cannot replace.
    QVERIFY(!CsvExport::writeFile(*store.data, dir.filePath(QStringLiteral("folder.csv")),
                                  QString(), chosen, QLatin1Char(';'), QChar(), QString(),
                                  TextEncoding::Utf8, &outcome, &error));
    QVERIFY2(error.contains(QStringLiteral("folder.csv")), qPrintable(error));
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The content is read back to see that the old file was not opened for writing and cut to
    // nothing.
    QCOMPARE(f.readAll(), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.csv")});
}

// Supplies main() and runs the class. The .moc file is included below because a class with
// Q_OBJECT that is defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
