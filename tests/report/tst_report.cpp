/*
 * Follows a report from its layout text to the finished PDF: XML bands are parsed into a layout,
 * an engine combines it with a data set and variables, and prepare() yields pages of placed
 * objects that can be painted or written out. The tests look at the result after each stage, from
 * expanded expressions and rectangles in millimetres to the text and document information that
 * pdftotext and pdfinfo read back. Others append author and subject to a PDF directly, or give the
 * code input it has to refuse with a ReportError that names the cause. The engine is handed the
 * address of the data set, so a test keeps both alive until prepare() or expand() has returned.
 */
#include "report/pdfInfo.h"
#include "report/reportEngine.h"
#include "report/reportLayout.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows count from 1, and last names are padded to three digits so that none is the beginning of
// another: a search for Name001 does not hit Name010. Cities are not padded, so City1 is also
// found in City10.
QList<QHash<QString, QVariant>> people(int n)
{
    QList<QHash<QString, QVariant>> rows;
    for (int i = 1; i <= n; ++i)
        rows.append(
            {{QStringLiteral("lastname"), QStringLiteral("Name%1").arg(i, 3, 10, QLatin1Char('0'))},
             {QStringLiteral("city"), QStringLiteral("City%1").arg(i)}});
    return rows;
}

// The field names must match the keys that people() puts into its rows, and the data set's name is
// the one the layouts write in their dataset attributes and expressions.
ReportRowsDataSet dataSet(int n)
{
    return ReportRowsDataSet(QStringLiteral("people"),
                             {QStringLiteral("lastname"), QStringLiteral("city")}, people(n));
}

// Without a page argument the sheet is A4 with margins of 10 mm, which leaves 210 - 20 = 190 mm
// across and 297 - 20 = 277 mm down; the page counts below rest on these figures.
ReportLayout layout(const QString &bands, const QString &page = QString())
{
    // Both parts go in through one arg() call. With two calls in a row, a percent sign and digit
    // in the first text would be taken for a place marker by the second.
    const QString xml =
        QStringLiteral("<report name=\"Test\">%1%2</report>")
            .arg(page.isEmpty() ? QStringLiteral("<page size=\"A4\" left=\"10\" top=\"10\" "
                                                 "right=\"10\" bottom=\"10\"/>")
                                : page,
                 bands);
    return ReportLayout::parse(xml.toUtf8(), QString(), QStringLiteral("test.fr3"));
}

// pdftotext -layout of a file; pages end in a form feed.
QString pdfText(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A failure comes back as readable text, not as an empty string, so the check that fails on it
    // can show the reason. A program that is not installed ends here too, because
    // waitForFinished() then returns false.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>")
            .arg(QString::fromLocal8Bit(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// pdfinfo's document information, "Key: value" lines without -meta.
QHash<QString, QString> pdfInfo(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    QHash<QString, QString> out;
    // After a failure the hash is empty, every lookup gives an empty string, and the comparison
    // with the expected author fails.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return out;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        // The first colon ends the key; later ones belong to the value, as in the time of a
        // creation date.
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            out.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return out;
}

// qpdf --check when it is installed, else whether pdftotext still reads the text.
QString pdfProblems(const QString &pdf, const QString &text)
{
    // An empty result means that no problem was found. Without qpdf the given text is searched
    // for, and if it is absent the whole extracted text becomes the message.
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        return pdfText(pdf).contains(text) ? QString() : pdfText(pdf);
    QProcess p;
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    if (!p.waitForFinished(60000))
        return QStringLiteral("qpdf hangs");
    // 0 is a clean file, 3 one with warnings.
    return p.exitCode() == 0
               ? QString()
               : QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The written size is compared as well, so a short write shows up here and not later as a puzzling
// fault in a PDF.
void writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// What QPdfWriter writes for a small page, before the document information is completed.
QByteArray qtPdf(const QString &title = QStringLiteral("Plain"))
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The painter and then the writer must be destroyed before the buffer is read, since the
        // cross-reference table and the trailer are written when painting ends. Without the inner
        // block the data would lack the end that the tests work on.
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Seitentext"));
    }
    return buffer.data();
}

// An empty result means that nothing was thrown, so a caller that looks for a message fails on it.
// Exceptions of other types pass through and are not mistaken for a refusal.
QString readError(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ReportError &e) {
        return e.text();
    }
    return QString();
}

// A row gives two texts, last name before city, and a line without text. The total number of pages
// is not known until the last page is laid out, so the footer checks also show that earlier pages
// receive the final count.
const QString ListBands = QStringLiteral(
    "<band type=\"reportTitle\" height=\"15\"><text width=\"190\" height=\"10\" size=\"14\" "
    "bold=\"1\">[reportTitle]</text></band>"
    "<band type=\"pageHeader\" height=\"8\"><text width=\"90\" height=\"6\">Header</text></band>"
    "<band type=\"masterData\" dataset=\"people\" height=\"10\">"
    "<text width=\"60\" height=\"8\">[people.\"lastname\"]</text>"
    "<text left=\"70\" width=\"60\" height=\"8\" frame=\"bottom\">[people.\"city\"]</text>"
    "<line top=\"9\" width=\"190\" height=\"0\"/></band>"
    "<band type=\"pageFooter\" height=\"10\"><text width=\"190\" height=\"8\" "
    "align=\"right\">Seite [Page] von [TotalPages]</text></band>");

} // namespace

// Qt runs the tests in the order of these declarations. A slot ending in _data is no test of its
// own but fills the rows for the slot whose name it extends, so the two have to be renamed
// together.
class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expressions_data();
    void expressions();
    void expressionErrors_data();
    void expressionErrors();
    void listPaginatesInOrder();
    void labelSheetFillsAcrossThenDown();
    void stretchGrowsTheBand();
    void visibleIf();
    void pdfReadsBack();
    void pdfDocumentInformation();
    void pdfInfoUpdate_data();
    void pdfInfoUpdate();
    void pdfInfoLeavesOtherFilesAlone_data();
    void pdfInfoLeavesOtherFilesAlone();
    void hostileLayouts_data();
    void hostileLayouts();
    void hugeOutputEndsWithAMessage();
    void objectsWithoutTextAreCapped_data();
    void objectsWithoutTextAreCapped();
    void hugePictureIsRefusedQuickly();
    void pictureOutsideTheFolderIsRefused();
    void aPicturePlacedOftenIsDecodedOnce();
    void layoutsAreRegularFiles();
};

void TestReport::expressions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "no brackets"
                           << "no brackets";
    QTest::newRow("field") << "[people.\"lastname\"] in [people.\"city\"]"
                           << "Name001 in City1";
    QTest::newRow("unquoted field") << "[people.city]"
                                    << "City1";
    QTest::newRow("constant") << "[title]"
                              << "Adressen";
    // The value holds an apostrophe, the very character that delimits constants in expressions,
    // and has to come through whole.
    QTest::newRow("doubled quote") << "[quote]"
                                   << "O'Brien's";
    QTest::newRow("number") << "[size]"
                            << "9";
    QTest::newRow("template variable") << "[tmpl]"
                                       << "Dear Name001, Adressen";
    // Expansion goes down several levels: outer is replaced by the text around tmpl, tmpl by the
    // greeting with a field and title, and these by Name001 and Adressen.
    QTest::newRow("chain") << "[outer]"
                           << "<Dear Name001, Adressen>";
    // A bracket that is not closed is ordinary text and no error.
    QTest::newRow("unclosed bracket") << "a [b"
                                      << "a [b";
    // The first closing bracket stands inside a quoted constant, so it may not end the expression;
    // the one after the quote does.
    QTest::newRow("inline constant") << "['x]y']"
                                     << "x]y";
    // An empty constant is a value that prints nothing, unlike an unknown name, which is an error.
    QTest::newRow("empty constant") << "[empty]!"
                                    << "!";
}

void TestReport::expressions()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // No bands are needed, because expand() works from the variables and the data set alone.
    ReportEngine engine(layout(QString()));
    auto data = dataSet(2);
    // expand() reads the current record, so the data set is put on its first one by hand. The
    // tests that call prepare() leave that to the engine.
    data.first();
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("title"), ReportValue::quoted(QStringLiteral("Adressen")));
    engine.setVariable(QStringLiteral("quote"), ReportValue::quoted(QStringLiteral("O'Brien's")));
    engine.setVariable(QStringLiteral("size"), ReportValue::number(9));
    // Given bare and not through quoted(), so that the brackets in the text are expanded in turn.
    engine.setVariable(QStringLiteral("tmpl"),
                       QStringLiteral("Dear [people.\"lastname\"], [title]"));
    engine.setVariable(QStringLiteral("outer"), QStringLiteral("<[tmpl]>"));
    engine.setVariable(QStringLiteral("empty"), QStringLiteral("''"));
    QCOMPARE(engine.expand(text), expected);
}

void TestReport::expressionErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("self") << "[self]"
                          << "self > self";
    // The message shows the way round the circle and ends with the name it began with: a leads to
    // b and b back to a, which gives a > b > a.
    QTest::newRow("cycle") << "[a]"
                           << "a > b > a";
    QTest::newRow("unknown variable") << "[nothing]"
                                      << "nothing";
    QTest::newRow("unknown data set") << "[other.\"x\"]"
                                      << "other";
    QTest::newRow("unknown field") << "[people.\"nofield\"]"
                                   << "nofield";
    QTest::newRow("syntax") << "[1 + ]"
                            << "1 +";
}

void TestReport::expressionErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    ReportEngine engine(layout(QString()));
    auto data = dataSet(1);
    data.first();
    engine.setDataSet(&data);
    // The variable names itself in its own text, the shortest possible circle. Expansion has to
    // notice it and not go on without end.
    engine.setVariable(QStringLiteral("self"), QStringLiteral("x[self]"));
    engine.setVariable(QStringLiteral("a"), QStringLiteral("[b]"));
    engine.setVariable(QStringLiteral("b"), QStringLiteral("[a]"));
    const QString error = readError([&] { engine.expand(text); });
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestReport::listPaginatesInOrder()
{
    // 277 mm printable: title 15 + header 8 + footer 10 leave 244 mm for 24 rows on page 1,
    // header 8 + footer 10 leave 259 mm for 25 rows on the next pages.
    ReportEngine engine(layout(ListBands));
    auto data = dataSet(60);
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("reportTitle"), ReportValue::quoted(QStringLiteral("Liste")));
    const PreparedReport report = engine.prepare();
    // The rows divide into 24 + 25 + 11 = 60, hence three pages. On the first, row 25 would need
    // 250 mm where 244 are left.
    QCOMPARE(report.pages.size(), 3);
    const QStringList first = report.pageTexts(0);
    // Texts come in the order of the bands: title, page header, rows, footer. That is why the
    // first name stands at index 2 here and at index 1 on the second page, which has no title.
    QCOMPARE(first.first(), QStringLiteral("Liste"));
    QCOMPARE(first.at(1), QStringLiteral("Header"));
    QCOMPARE(first.at(2), QStringLiteral("Name001"));
    QVERIFY(first.contains(QStringLiteral("Name024")));
    QVERIFY(!first.contains(QStringLiteral("Name025")));
    QCOMPARE(first.last(), QStringLiteral("Seite 1 von 3"));
    const QStringList second = report.pageTexts(1);
    QCOMPARE(second.first(), QStringLiteral("Header"));
    QCOMPARE(second.at(1), QStringLiteral("Name025"));
    QCOMPARE(second.last(), QStringLiteral("Seite 2 von 3"));
    QVERIFY(report.pageTexts(2).contains(QStringLiteral("Name060")));
    // No row lies on the footer.
    for (const ReportPage &page : report.pages)
        for (const ReportItem &item : page.items)
            if (item.text.startsWith(QLatin1String("Name")))
                QVERIFY(item.rect.bottom() <= 297 - 10 - 10 + 1e-6);
}

void TestReport::labelSheetFillsAcrossThenDown()
{
    const QString bands =
        QStringLiteral("<band type=\"masterData\" dataset=\"people\" height=\"36\" columns=\"3\" "
                       "columnWidth=\"70\"><text left=\"5\" top=\"5\" width=\"60\" height=\"26\">"
                       "[people.\"lastname\"]</text></band>");
    // Margins of 4.5 mm leave 297 - 9 = 288 mm, exactly 8 rows of 36 mm, and three columns of 70
    // mm fill the width of 210 mm. A sheet so holds 24 labels, and the 25th begins the next page.
    // A rounding error in the height would cost a whole row.
    ReportEngine engine(layout(bands, QStringLiteral("<page left=\"0\" top=\"4.5\" right=\"0\" "
                                                     "bottom=\"4.5\"/>")));
    auto data = dataSet(25);
    engine.setDataSet(&data);
    const PreparedReport report = engine.prepare();
    QCOMPARE(report.pages.size(), 2);
    const QList<ReportItem> &items = report.pages.first().items;
    QCOMPARE(items.size(), 24);
    // Label n, counted from 0, lies in column n % 3 and row n / 3, at 70 * column + 5 across and
    // 4.5 + 36 * row + 5 down. Label 3 is the first of the second row, at (5, 45.5); label 23 is
    // in column 2 and row 7, at (145, 261.5).
    QCOMPARE(items.at(0).rect.topLeft(), QPointF(5, 9.5));
    QCOMPARE(items.at(1).rect.topLeft(), QPointF(75, 9.5));
    QCOMPARE(items.at(2).rect.topLeft(), QPointF(145, 9.5));
    QCOMPARE(items.at(3).rect.topLeft(), QPointF(5, 45.5));
    QCOMPARE(items.at(23).rect.topLeft(), QPointF(145, 4.5 + 7 * 36 + 5));
    QCOMPARE(report.pages.at(1).items.first().text, QStringLiteral("Name025"));
}

void TestReport::stretchGrowsTheBand()
{
    // The text gets 5 mm in a band of 6 mm, but sixty words in a width of 40 mm need many lines.
    const QString bands =
        QStringLiteral("<band type=\"masterData\" dataset=\"people\" height=\"6\">"
                       "<text width=\"40\" height=\"5\" stretch=\"1\">[long]</text></band>");
    ReportEngine engine(layout(bands));
    auto data = dataSet(2);
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("long"),
                       ReportValue::quoted(QStringLiteral("word ").repeated(60)));
    const PreparedReport report = engine.prepare();
    const QList<ReportItem> &items = report.pages.first().items;
    QCOMPARE(items.size(), 2);
    // The limit is loose on purpose of the check: the exact height depends on the font found on
    // the machine, while a text that did not grow would stay at 5 mm.
    QVERIFY2(items.at(0).rect.height() > 20,
             qPrintable(QString::number(items.at(0).rect.height())));
    // The second record starts below the first one's grown text.
    QCOMPARE(items.at(1).rect.top(), items.at(0).rect.bottom());
}

void TestReport::visibleIf()
{
    // In these conditions ! negates and & joins two parts; in XML the latter has to be written as
    // an entity. The third text would need an empty city, but the record has City1, so it is
    // hidden with either flag.
    const QString bands =
        QStringLiteral("<band type=\"masterData\" dataset=\"people\" height=\"6\">"
                       "<text width=\"40\" height=\"5\" visibleIf=\"[flag]\">shown when set</text>"
                       "<text width=\"40\" height=\"5\" visibleIf=\"![flag]\">shown when not</text>"
                       "<text width=\"40\" height=\"5\" visibleIf=\"[flag] &amp; "
                       "![people.city]\">never</text></band>");
    // A flag of 1 counts as set and 0 as not set, although both are non-empty texts. Each value
    // gets an engine of its own, so nothing carries over from the first run.
    for (const QString &flag : {QStringLiteral("1"), QStringLiteral("0")}) {
        ReportEngine engine(layout(bands));
        auto data = dataSet(1);
        engine.setDataSet(&data);
        engine.setVariable(QStringLiteral("flag"), flag);
        const QStringList texts = engine.prepare().pageTexts(0);
        QCOMPARE(texts, QStringList(flag == QLatin1String("1") ? QStringLiteral("shown when set")
                                                               : QStringLiteral("shown when not")));
    }
}

void TestReport::pdfReadsBack()
{
    QTemporaryDir dir;
    ReportEngine engine(layout(ListBands));
    auto data = dataSet(60);
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("reportTitle"),
                       ReportValue::quoted(QStringLiteral("Adressenliste")));
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    engine.prepare().writePdf(pdf);
    const QString text = pdfText(pdf);
    // The form feed after the last page would leave an empty part at the end; skipping it makes
    // the number of parts the number of pages.
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), 3);
    QVERIFY(pages.at(0).contains(QLatin1String("Adressenliste")));
    QVERIFY(pages.at(0).contains(QLatin1String("Seite 1 von 3")));
    // The names must appear in rising order through the whole text. A missing name gives -1, which
    // is not greater than last even at the first step, so one check covers both gaps and wrong
    // order.
    qsizetype last = -1;
    for (int i = 1; i <= 60; ++i) {
        const qsizetype at = text.indexOf(QStringLiteral("Name%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY2(at > last, qPrintable(QString::number(i)));
        last = at;
    }
    QVERIFY(pages.at(1).contains(QLatin1String("Name025")));
    QVERIFY(!pages.at(0).contains(QLatin1String("Name025")));
    // Author and subject ride in the metadata.
    QProcess info;
    // With -meta, pdfinfo prints the XMP metadata, a different place in the file from the
    // information dictionary that pdfDocumentInformation() checks.
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
    QVERIFY(info.waitForFinished(60000));
    const QString meta = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(meta.contains(QLatin1String("<rdf:li>Corvina pro</rdf:li>")), qPrintable(meta));
    QVERIFY(meta.contains(QLatin1String("Corvina pro PDF Export")));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList(QStringLiteral("list.pdf")));
}

void TestReport::pdfDocumentInformation()
{
    QTemporaryDir dir;
    ReportEngine engine(layout(ListBands));
    auto data = dataSet(30);
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("reportTitle"), ReportValue::quoted(QStringLiteral("Liste")));
    PreparedReport report = engine.prepare();
    // Parentheses and the backslash have a meaning of their own in PDF strings, and the umlauts
    // and the dash lie outside ASCII. The title has to come back from the file unchanged.
    const QString title = QString::fromUtf8("Kunden (Nord\\Süd) – Müller");
    report.title = title;
    const QString pdf = dir.filePath(QStringLiteral("info.pdf"));
    report.writePdf(pdf);
    const QHash<QString, QString> info = pdfInfo(pdf);
    QCOMPARE(info.value(QStringLiteral("Author")), QStringLiteral("Corvina pro"));
    QCOMPARE(info.value(QStringLiteral("Subject")), QStringLiteral("Corvina pro PDF Export"));
    QCOMPARE(info.value(QStringLiteral("Title")), title);
    QCOMPARE(info.value(QStringLiteral("Creator")), QStringLiteral("Corvina pro"));
    // Of the 30 rows, 24 fit on the first page and 6 go to the second.
    QCOMPARE(info.value(QStringLiteral("Pages")), QStringLiteral("2"));
    const QString problems = pdfProblems(pdf, QStringLiteral("Name030"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void TestReport::pdfInfoUpdate_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("title");
    const QByteArray qt = qtPdf();
    QTest::newRow("Qt's information kept")
        << qt << QStringLiteral("Corvina pro") << QStringLiteral("Plain");
    // The author has unbalanced parentheses, backslashes, an umlaut, a check mark and a musical
    // sign that needs two UTF-16 units, so both escaping and encoding are put to work.
    QTest::newRow("escaped and beyond ASCII")
        << qt << QString::fromUtf8("a) (b \\ \\( Jürgen ✓ 𝄞") << QStringLiteral("Plain");
    // Blanked out in place, so that every offset stays right.
    QByteArray noInfo = qt;
    // The search runs from the end because the entry sought is the trailer's. The text is 11
    // characters long and is replaced by as many spaces.
    const qsizetype at = noInfo.lastIndexOf("/Info 1 0 R");
    QVERIFY(at > 0);
    noInfo.replace(at, 11, QByteArray(11, ' '));
    QTest::newRow("trailer without information")
        << noInfo << QStringLiteral("Corvina pro") << QString();
    QByteArray crlf = qt;
    // Qt's output ends in a line feed, which is taken off so that CR LF can take its place. The
    // row without a line end drops the same character, so there the appended part follows directly
    // on the end marker.
    crlf.chop(1);
    crlf += "\r\n";
    QTest::newRow("no line end after %%EOF")
        << qt.left(qt.size() - 1) << QStringLiteral("Corvina pro") << QStringLiteral("Plain");
    QTest::newRow("CR LF after %%EOF")
        << crlf << QStringLiteral("Corvina pro") << QStringLiteral("Plain");
}

// The update is appended: what Qt wrote stays, readers see both its and the new entries, and
// an updated file takes a second update.
void TestReport::pdfInfoUpdate()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QString, author);
    QFETCH(QString, title);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.pdf"));
    writeAll(file, pdf);
    // The second round updates the output of the first. The subject changes with the round, so a
    // reader that still found the older entry would fail the comparison.
    for (int round = 1; round <= 2; ++round) {
        const QString subject = QStringLiteral("Subject %1").arg(round);
        const QByteArray before = readAll(file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(PdfInfo::addAuthorAndSubject(f, author, subject));
        // Closing writes out what is still buffered, before the file is read again through other
        // handles and by other programs.
        f.close();
        QVERIFY(readAll(file).startsWith(before));
        const QHash<QString, QString> info = pdfInfo(file);
        QCOMPARE(info.value(QStringLiteral("Author")), author);
        QCOMPARE(info.value(QStringLiteral("Subject")), subject);
        QCOMPARE(info.value(QStringLiteral("Title")), title);
        // The producer is an entry Qt wrote itself. It exists where the file had an information
        // dictionary to begin with, and in these rows that is the same as having a title.
        QCOMPARE(info.value(QStringLiteral("Producer")).startsWith(QLatin1String("Qt ")),
                 !title.isEmpty());
        const QString problems = pdfProblems(file, QStringLiteral("Seitentext"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
}

void TestReport::pdfInfoLeavesOtherFilesAlone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray qt = qtPdf();
    const qsizetype trailer = qt.lastIndexOf("trailer");
    const qsizetype startxref = qt.lastIndexOf("startxref");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a PDF") << QByteArray("Name;City\r\nstartxref\n0\n%%EOF\n");
    QTest::newRow("cut in the trailer") << qt.left(trailer + 20);
    // The keyword has 9 letters and a line end follows, so 12 characters leave the first two
    // digits of the offset: a number is there, but it is cut short.
    QTest::newRow("cut after startxref") << qt.left(startxref + 12);
    QTest::newRow("no %%EOF") << qt.left(qt.lastIndexOf("%%EOF"));
    // The last closing pair is that of the trailer's dictionary. Two spaces take its place, so the
    // file keeps its length and nothing else is wrong with it.
    QTest::newRow("unclosed trailer") << QByteArray(qt).replace(qt.lastIndexOf(">>"), 2, "  ");
    QByteArray wrongXref = qt;
    // Position 10 behind the start of the keyword is the first digit of the offset. It is swapped
    // for a different one, so 1234 would become 2234 and 2234 would become 1234: still a proper
    // number, but the wrong place.
    wrongXref.replace(startxref + 10, 1, qt.at(startxref + 10) == '1' ? "2" : "1");
    QTest::newRow("startxref points elsewhere") << wrongXref;
    // The altered file has the same length as qt, so this position is valid in both; the row with
    // size 0 uses it on a copy of qt.
    const qsizetype info = wrongXref.lastIndexOf("/Info 1 0 R");
    // With no information object to look up, the wrong offset cannot be noticed through a failed
    // lookup and has to be found out by itself.
    QTest::newRow("startxref points elsewhere, no information")
        << QByteArray(wrongXref).replace(info, 11, QByteArray(11, ' '));
    QTest::newRow("trailer without /Root")
        << QByteArray(qt).replace(qt.lastIndexOf("/Root"), 5, "/Rooz");
    // The new text is one character longer, but it stands in the trailer, behind the objects and
    // the table, so the offsets remain right and just the object number is unknown.
    QTest::newRow("information not in the table")
        << QByteArray(qt).replace(qt.lastIndexOf("/Info 1 0 R"), 11, "/Info 99 0 R");
    QTest::newRow("encrypted") << QByteArray(qt).replace(trailer + 8, 3, "<< /Encrypt 1 0 R");
    // A table of no objects: the information would get number 0, the free list's head.
    QByteArray empty = QByteArray(qt).replace(info, 11, QByteArray(11, ' '));
    // The name and its space take 6 characters, so size is where the number begins. The 0 is
    // padded with spaces to the old width: 12 would become a 0 and one space.
    const qsizetype size = empty.lastIndexOf("/Size ") + 6;
    const qsizetype sizeEnd = empty.indexOf('\n', size);
    empty.replace(size, sizeEnd - size, QByteArray("0").leftJustified(sizeEnd - size));
    QTest::newRow("size 0, no information") << empty;
    // The table still leads to this place for object 1, but the object found there now calls
    // itself 7.
    QTest::newRow("information object moved")
        << QByteArray(qt).replace(qt.indexOf("1 0 obj"), 7, "7 0 obj");
    QTest::newRow("information not a dictionary")
        << QByteArray(qt).replace(qt.indexOf("1 0 obj\n<<"), 10, "1 0 obj\n[(");
    // A title of 60 characters leaves room for arrays nested 40 deep in its place.
    QByteArray nested = qtPdf(QString(60, u'x'));
    // value is the position of the opening parenthesis and valueEnd the one behind the closing
    // parenthesis, so the whole string is replaced.
    const qsizetype value = nested.indexOf("/Title (") + 7;
    const qsizetype valueEnd = nested.indexOf(")\n", value) + 1;
    nested.replace(value, valueEnd - value,
                   (QByteArray(40, '[') + QByteArray(40, ']')).leftJustified(valueEnd - value));
    QTest::newRow("arrays nested too deep") << nested;
}

// A file whose end does not read as a PDF is left byte for byte as it was.
void TestReport::pdfInfoLeavesOtherFilesAlone()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.pdf"));
    writeAll(file, bytes);
    QFile f(file);
    // The file is opened for writing just as in the successful case, so the refusal has to come
    // from its content and not from a lack of access.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(!PdfInfo::addAuthorAndSubject(f, QStringLiteral("Corvina pro"),
                                          QStringLiteral("Corvina pro PDF Export")));
    f.close();
    QCOMPARE(readAll(file), bytes);
}

void TestReport::hostileLayouts_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");
    QTest::newRow("broken") << QByteArray("<report><band type=\"masterData\" dataset=\"x\">")
                            << "kann nicht gelesen werden";
    QTest::newRow("not ours") << QByteArray("<html/>") << "<report> expected";
    // A band takes 25 characters here, which makes about 25 million in all. The expected message
    // speaks of the size in MB, not of the number of bands.
    QTest::newRow("a million bands")
        << (QByteArray("<report>") + QByteArray("<band type=\"pageHeader\"/>").repeated(1000000) +
            QByteArray("</report>"))
        << "MB";
    // The limit is 64, so 65 is the smallest number that has to be refused.
    QTest::newRow("too many bands")
        << (QByteArray("<report>") + QByteArray("<band type=\"pageHeader\"/>").repeated(65) +
            QByteArray("</report>"))
        << "more than 64 bands";
    // 1e308 still fits into a double, so it reads as a valid number; it takes a check of the range
    // to refuse it.
    QTest::newRow("bad number") << QByteArray("<report><page width=\"1e308\"/></report>")
                                << "width";
    // A band of 300 mm is higher than a whole A4 sheet of 297 mm, so it could not be placed on a
    // fresh page either.
    QTest::newRow("no room") << QByteArray(
                                    "<report><band type=\"pageHeader\" height=\"300\"/></report>")
                             << "higher than the page";
    // Each entity is ten times the one before: a has 10 characters, b 100, and f a million. The
    // seven uses of f would turn a few hundred bytes into 7 million characters, so the reader has
    // to give up instead of expanding them.
    QTest::newRow("entity bomb")
        << QByteArray("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
                      "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f "
                      "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                      "<report><band type=\"masterData\" "
                      "dataset=\"x\"><text>&f;&f;&f;&f;&f;&f;&f;</text></band></report>")
        << "kann nicht gelesen werden";
}

void TestReport::hostileLayouts()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);
    QElapsedTimer timer;
    // The time counts as well as the message: a layout that is refused in the end but keeps the
    // program busy until then fails too. The limits here are wide, to allow for slow machines.
    timer.start();
    const QString error =
        readError([&] { ReportLayout::parse(xml, QString(), QStringLiteral("hostile.fr3")); });
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(error.contains(QLatin1String("hostile.fr3")));
    QVERIFY(timer.elapsed() < 30000);
}

void TestReport::hugeOutputEndsWithAMessage()
{
    // Each record prints almost a million characters: the report stops at its text budget.
    ReportEngine engine(layout(QStringLiteral(
        "<band type=\"masterData\" dataset=\"people\" height=\"0\"><text width=\"10\" "
        "height=\"0\">[big]</text></band>")));
    // A thousand records of 900,000 characters would come to 900 million, so preparing has to stop
    // before the last record.
    auto data = dataSet(1000);
    engine.setDataSet(&data);
    engine.setVariable(QStringLiteral("big"),
                       ReportValue::quoted(QString(900000, QLatin1Char('x'))));
    QElapsedTimer timer;
    timer.start();
    const QString error = readError([&] { engine.prepare(); });
    QVERIFY2(error.contains(QStringLiteral("zu groß")), qPrintable(error));
    QVERIFY(timer.elapsed() < 60000);
}

// Thousands of lines per record hold no text, so the text budget never stops them: the objects
// of one page and of the whole report are counted on their own.
void TestReport::objectsWithoutTextAreCapped_data()
{
    // The height decides which cap is met: bands of height 0 all stay on one page, while of bands
    // 200 mm high a single one fits on a page.
    QTest::addColumn<int>("bandHeight");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("message");
    // Every record on the first page.
    QTest::newRow("one page") << 0 << 10
                              << QStringLiteral("Eine Seite des Reports hätte mehr als %1 Objekte.")
                                     .arg(ReportEngine::MaxPageObjects);
    // One record a page, each page under its cap.
    QTest::newRow("many pages") << 200 << 300
                                << QStringLiteral("Der Report hätte mehr als %1 Objekte.")
                                       .arg(ReportEngine::MaxReportObjects);
}

void TestReport::objectsWithoutTextAreCapped()
{
    QFETCH(int, bandHeight);
    QFETCH(int, records);
    QFETCH(QString, message);
    QString lines;
    // With 3990 lines a record, ten records put 39,900 objects on one page, and 300 records spread
    // 1,197,000 over the whole report.
    for (int i = 0; i < 3990; ++i)
        lines += QStringLiteral("<line width=\"10\"/>");
    ReportEngine engine(layout(QStringLiteral("<band type=\"masterData\" dataset=\"people\" "
                                              "height=\"%1\">%2</band>")
                                   .arg(bandHeight)
                                   .arg(lines)));
    auto data = dataSet(records);
    engine.setDataSet(&data);
    // The complete message is compared, so a report stopped by the other cap fails.
    QCOMPARE(readError([&] { engine.prepare(); }), message);
}

void TestReport::hugePictureIsRefusedQuickly()
{
    QTemporaryDir dir;
    QFile big(dir.filePath(QStringLiteral("big.png")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(qint64(1) << 30)); // sparse: takes no disk space
    big.close();
    QFile fr3(dir.filePath(QStringLiteral("pic.fr3")));
    QVERIFY(fr3.open(QIODevice::WriteOnly));
    fr3.write("<report><band type=\"masterData\" dataset=\"x\"><picture width=\"10\" "
              "height=\"10\" file=\"big.png\"/></band></report>");
    fr3.close();
    QElapsedTimer timer;
    timer.start();
    // Pictures are loaded together with the layout, so read() itself throws and no engine is
    // needed. The message has to name the picture, not just the layout.
    const QString error = readError([&] { ReportLayout::read(fr3.fileName()); });
    QVERIFY2(error.contains(QLatin1String("big.png")), qPrintable(error));
    QVERIFY(timer.elapsed() < 10000);

    // A picture that fits is read and painted.
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(Qt::red);
    QVERIFY(small.save(dir.filePath(QStringLiteral("small.png"))));
    QVERIFY(fr3.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fr3.write("<report><band type=\"masterData\" dataset=\"people\" height=\"20\"><picture "
              "width=\"20\" height=\"10\" file=\"small.png\"/></band></report>");
    fr3.close();
    ReportEngine engine(ReportLayout::read(fr3.fileName()));
    auto data = dataSet(1);
    engine.setDataSet(&data);
    // At 50 dots per inch a millimetre is 50 / 25.4 pixels, so the point looked at is pixel (39,
    // 29). The picture covers 10 to 30 mm across and 10 to 20 mm down, which keeps that pixel well
    // away from its edges.
    const QImage page = engine.prepare().pageImage(0, 50);
    // The picture's middle (20 mm, 15 mm from the corner) is red.
    QCOMPARE(page.pixelColor(int(20 * 50 / 25.4), int(15 * 50 / 25.4)), QColor(Qt::red));
}

void TestReport::pictureOutsideTheFolderIsRefused()
{
    // One name climbs out of the folder with two dots, the other is absolute. The message is about
    // the place, so neither file has to be opened to be refused.
    for (const QByteArray &file : {QByteArray("../x.png"), QByteArray("/etc/passwd")}) {
        const QString error = readError([&] {
            ReportLayout::parse("<report><band type=\"masterData\" dataset=\"x\"><picture file=\"" +
                                    file + "\"/></band></report>",
                                QStringLiteral("/tmp"), QStringLiteral("p.fr3"));
        });
        QVERIFY2(error.contains(QLatin1String("not in the layout's folder")), qPrintable(error));
    }
}

// Sixteen objects of one picture, under two spellings of its name, share one decoded image in
// the layout and on the prepared pages; another file is an image of its own.
void TestReport::aPicturePlacedOftenIsDecodedOnce()
{
    QTemporaryDir dir;
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("logo.png"))));
    // The pixels are the same as in logo.png, so this file shows that images are shared by file
    // and not by content.
    QVERIFY(picture.save(dir.filePath(QStringLiteral("other.png"))));
    QByteArray objects;
    // Even numbers are written as logo.png and odd ones as ./logo.png; both spellings have to lead
    // to the same image.
    for (int i = 0; i < 16; ++i)
        objects += "<picture left=\"" + QByteArray::number(i * 10) +
                   "\" width=\"10\" height=\"10\" file=\"" +
                   (i % 2 ? QByteArray("./logo.png") : QByteArray("logo.png")) + "\"/>";
    objects += "<picture top=\"20\" width=\"10\" height=\"10\" file=\"other.png\"/>";
    const QString fr3 = dir.filePath(QStringLiteral("pics.fr3"));
    writeAll(fr3, "<report><band type=\"masterData\" dataset=\"people\" height=\"40\">" + objects +
                      "</band></report>");
    const ReportLayout read = ReportLayout::read(fr3);
    const QList<ReportObject> &placed = read.bands.at(0).objects;
    QCOMPARE(placed.size(), 17);
    // Object 0 is the one compared with, 1 to 15 are the rest of the logos, and 16 is the other
    // file. Copies of a QImage keep its cacheKey() as long as they share their data, while
    // decoding a file again gives a new key.
    for (const ReportObject &o : placed.mid(1, 15))
        QCOMPARE(o.image.cacheKey(), placed.at(0).image.cacheKey());
    QVERIFY(placed.at(16).image.cacheKey() != placed.at(0).image.cacheKey());

    ReportEngine engine(read);
    auto data = dataSet(3);
    engine.setDataSet(&data);
    const PreparedReport report = engine.prepare();
    // Three records of 17 pictures each put 51 items on the page, yet the set may hold two keys.
    // Preparing the pages must therefore pass the images on without changing or decoding them
    // anew.
    QSet<qint64> images;
    for (const ReportItem &item : report.pages.at(0).items)
        images.insert(item.image.cacheKey());
    QCOMPARE(images.size(), 2);
}

// A layout that is a FIFO, or a link to one, is refused at once instead of waiting for a writer;
// a folder is refused too.
void TestReport::layoutsAreRegularFiles()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, so code that
    // simply opened this path would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("Liste.fr3"));
    QVERIFY(QFile::link(fifo, link));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Ordner.fr3")));
    for (const QString &name : {fifo, link, dir.filePath(QStringLiteral("Ordner.fr3"))}) {
        // The read runs in a thread of its own, so that a hang can be noticed from outside.
        // launch::async is needed for this: a deferred call would not start until get(), and
        // wait_for() would not report it as ready.
        auto reading = std::async(std::launch::async,
                                  [name] { return readError([&] { ReportLayout::read(name); }); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give the waiting open its writer so that the thread ends, then fail.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open returns at once when no reader is waiting, and then fd is
            // negative. Closing the descriptor gives the waiting reader its end of file.
            if (fd >= 0)
                ::close(fd);
            // The future of std::async waits for its thread in its destructor anyway, so leaving
            // the test without releasing the reader first would hang the whole run.
            reading.wait();
            QFAIL(qPrintable(name + QStringLiteral(" is still being read")));
        }
        const QString error = reading.get();
        // For the link, the message has to carry the link's own name, the one the user chose, and
        // not that of the FIFO behind it.
        QVERIFY2(error.contains(QFileInfo(name).fileName()) &&
                     error.contains(QStringLiteral("keine gewöhnliche Datei")),
                 qPrintable(error));
    }
}

// QTEST_MAIN creates the application object, without which Qt cannot use the fonts that measuring
// and painting text need.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
