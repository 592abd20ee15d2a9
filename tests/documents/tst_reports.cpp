/*
 * Prints contacts as lists and label sheets and checks the result at each level: data sets,
 * variable maps, the print dialog, the preview's search and export, and the report command.
 * Finished PDFs are read back by running pdftotext and workbooks by python3 with openpyxl, so both
 * tools must be installed. Tests that need stored contacts build a data root or a window of their
 * own and fill it before the program or the command starts. Answers to file dialogs are queued in
 * Dialogs first and used by the next export, which relies on the test mode that initTestCase
 * switches on.
 */
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/settings.h"
#include "documents/reportData.h"
#include "documents/reportExport.h"
#include "documents/reportForm.h"
#include "documents/reportPreview.h"
#include "documents/reportVerbs.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Five contacts; listed by last name they are Adler, Berg, Cramer, Dorn, O'Neill.
void addContacts(const TestDataRoot &root)
{
    // The values are SQL literals in the order of cols, so text brings its own quotes and a
    // missing birthday is a bare NULL. The contacts go in as Dorn, Berg, O'Neill, Adler, Cramer,
    // so output in order of last name cannot come from the order of insertion.
    const QString cols = QStringLiteral("salutation,street,postcode,city,phone,birthday");
    root.addContact(
        QStringLiteral("Dorn"), QStringLiteral("Dora"), cols,
        QStringLiteral("'Frau','Dornweg 4','40210','Düsseldorf','0211 4','1970-04-04'"));
    root.addContact(QStringLiteral("Berg"), QStringLiteral("Bert"), cols,
                    QStringLiteral("'Herr','Bergstr. 2','20095','Hamburg','040 2',NULL"));
    // The apostrophe is passed as it stands, without doubling; the printed lists and labels must
    // show the name in exactly this form.
    root.addContact(QStringLiteral("O'Neill"), QStringLiteral("Olga"), cols,
                    QStringLiteral("'Frau','Ufer 5','50667','Köln','0221 5',NULL"));
    root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"), cols,
                    QStringLiteral("'Frau','Hauptstr. 1','10115','Berlin','030 1','1980-02-03'"));
    root.addContact(QStringLiteral("Cramer"), QStringLiteral("Carl"), cols,
                    QStringLiteral("'Herr','Am Markt 3','80331','München','089 3',NULL"));
}

// The tests walk this list and ask for each name at a higher text offset than the one before,
// which checks presence and order in one go.
const QStringList Sorted = {QStringLiteral("Adler"), QStringLiteral("Berg"),
                            QStringLiteral("Cramer"), QStringLiteral("Dorn"),
                            QStringLiteral("O'Neill")};

// A row made in memory, without a database. All values are strings, so the typed numbers and dates
// that labelDataSet expects come from the data set's own conversion. Columns left out here, such
// as firstname and salutation, print as empty text.
ContactRow contact(const QString &id, const QString &lastname)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("lastname"), lastname},
            {QStringLiteral("birthday"), QStringLiteral("1980-02-03")},
            {QStringLiteral("created"), QStringLiteral("2024-01-01 10:00:00")}};
}

// Runs pdftotext with "-" as its target, so the text arrives on standard output; -layout keeps
// columns side by side as on the page. A failed run returns a marker text, which then shows up in
// the messages that print the text.
QString pdfText(const QString &pdf, const QStringList &extra = {})
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            extra + QStringList{QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started, so a missing
    // pdftotext ends here just like a run of over 60 seconds.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The top of the first word equal to word on page 1, in points, from pdftotext -bbox.
double wordTop(const QString &pdf, const QString &word)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return -1;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    // The word is escaped because it goes into a pattern. Group 1 is the left edge and group 2 the
    // top; the right and bottom edges are skipped by [^>]*. Without a match the result is -1,
    // which fails every check that the word lies below some height.
    const QRegularExpression re(
        QStringLiteral(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>%1</word>)re")
            .arg(QRegularExpression::escape(word)));
    const auto m = re.match(html);
    return m.hasMatch() ? m.captured(2).toDouble() : -1;
}

// The left edge, in points, of the first word equal to word, searched on all pages and not just
// the first. It returns -1 if there is none, which also counts as "left of" any limit, so check
// with wordTop first that the word is there.
double wordLeft(const QString &pdf, const QString &word)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return -1;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression re(QStringLiteral(R"re(<word xMin="([0-9.]+)"[^>]*>%1</word>)re")
                                    .arg(QRegularExpression::escape(word)));
    const auto m = re.match(html);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// What one call of the command left behind. The two streams are kept apart because the tests check
// which of them a text went to; status starts at -1, a value no test expects.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the report verb inside the test process, with strings in place of the standard streams. The
// program name goes in front because the command line expects it as the first argument, so callers
// begin with "report".
Run runVerb(const QStringList &arguments)
{
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    CommandLine commandLine({ReportVerbs::reportVerb()});
    Run r;
    r.status = commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, o, e, false);
    o.flush();
    e.flush();
    r.out = out;
    r.err = err;
    return r;
}

// Three columns and 24 positions, hence 8 rows. The position checks below count on labels 70 mm
// wide and 36 mm high, and a layout of exactly this name must be in the reports folder of the test
// data.
const char *LabelLayout = "Etiketten 70x36 v3l_3x24";

} // namespace

// QtTest runs the private slots in the order of their declaration; a slot ending in _data fills
// the table for the slot of the same name, which then runs once for each row.
class TestReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all other slots. They preset file names and filters and read back shown
    // messages through Dialogs, with nobody there to answer a real dialog.
    void initTestCase() { Dialogs::setTestMode(true); }

    // labeljump 3 and 5 contacts: 8 rows, the first three empty; the end after the eighth.
    void labelDataSet()
    {
        QList<ContactRow> rows;
        for (int i = 1; i <= 5; ++i)
            rows << contact(QString::number(i), QStringLiteral("N%1").arg(i));
        LabelDataSet data(rows, 3);
        data.first();
        QStringList seen;
        int n = 0;
        // The limit of 100 keeps a data set that never reaches its end from hanging the test; the
        // count of 8 then fails instead.
        while (!data.eof() && n < 100) {
            // linecount starts at 0 and counts the empty positions too: it is 0 on the first empty
            // label and 3 on N1.
            QCOMPARE(data.linecount(), n);
            seen << data.value(QStringLiteral("lastname")).toString() + QLatin1Char('/') +
                        data.value(QStringLiteral("id")).toString();
            data.next();
            ++n;
        }
        QCOMPARE(n, 8);
        // "/0" is an empty last name followed by id 0, which is what each of the three skipped
        // positions gives.
        QCOMPARE(seen, QStringList({"/0", "/0", "/0", "N1/1", "N2/2", "N3/3", "N4/4", "N5/5"}));
        // Empty positions: numbers 0, no date-times; filled ones typed.
        data.first();
        // Three kinds of "nothing" are told apart: birthday gives the number 0 although a filled
        // row gives a date, created gives an invalid value, and memo gives an empty string.
        QCOMPARE(data.value(QStringLiteral("birthday")), QVariant(0));
        QVERIFY(!data.value(QStringLiteral("created")).isValid());
        QCOMPARE(data.value(QStringLiteral("memo")), QVariant(QString()));
        for (int i = 0; i < 3; ++i)
            data.next();
        // Three steps from the first position lead past the empty labels to N1. Its id was stored
        // as the string "1" and must come out as a number.
        QCOMPARE(data.value(QStringLiteral("id")).typeId(), int(QMetaType::LongLong));
        QCOMPARE(data.value(QStringLiteral("birthday")).toDateTime().date(), QDate(1980, 2, 3));
        QCOMPARE(data.value(QStringLiteral("created")).typeId(), int(QMetaType::QDateTime));
        // Prior goes back over a contact row and into the empty ones.
        data.next();
        // Counted from 0: next() went from N1 at 3 to N2 at 4, this prior() returns to 3, and the
        // one after it reaches 2, the last empty position.
        data.prior();
        QCOMPARE(data.value(QStringLiteral("lastname")).toString(), QStringLiteral("N1"));
        data.prior();
        QCOMPARE(data.value(QStringLiteral("lastname")).toString(), QString());
        // Pins the number of label fields, so adding or removing one means changing this figure as
        // well.
        QCOMPARE(LabelDataSet::labelFields().size(), 33);
    }

    void labelGrid_data()
    {
        // A valid name has "v3l_", the columns, an "x" or "-", and then the number of positions on
        // the whole sheet, not the rows: 3x24 means 24 labels in 8 rows. Both numbers must be
        // there and above zero, with at least as many positions as columns.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("positions"); // 0: no grid
        QTest::newRow("2x8") << "Etiketten v3l_2x8" << 2 << 8;
        QTest::newRow("3-24") << "v3l_3-24" << 3 << 24;
        // "70x42,3" looks like a grid too, but the numbers must be taken from behind "v3l_".
        QTest::newRow("shipped 42,3") << "Etiketten 70x42,3 v3l_3x21" << 3 << 21;
        QTest::newRow("no number") << "v3l_3xab" << 0 << 0;
        QTest::newRow("no positions") << "v3l_3" << 0 << 0;
        QTest::newRow("letter columns") << "v3l_ax8" << 0 << 0;
        QTest::newRow("zero columns") << "v3l_0x8" << 0 << 0;
        QTest::newRow("fewer positions than columns") << "v3l_3x2" << 0 << 0;
        // The number does not fit into an int; the name must be refused and not give a wrapped
        // count.
        QTest::newRow("absurd") << "v3l_3x99999999999" << 0 << 0;
    }

    void labelGrid()
    {
        QFETCH(QString, name);
        QFETCH(int, columns);
        QFETCH(int, positions);
        // Both start at -1, so an output that was never written cannot pass for a count. For
        // refused names their values are left open.
        int c = -1;
        int p = -1;
        QCOMPARE(ReportLayouts::labelGrid(name, &c, &p), positions > 0);
        if (positions > 0) {
            QCOMPARE(c, columns);
            QCOMPARE(p, positions);
        }
    }

    void variables()
    {
        TestDataRoot root;
        Settings settings(root.prefIni());
        settings.setText(Keys::UserFirstname, QStringLiteral("Ina"));
        settings.setText(Keys::UserLastname, QStringLiteral("Ich"));
        settings.setText(Keys::UserStreet, QStringLiteral("Weg 1"));
        settings.setText(Keys::UserPostcode, QStringLiteral("12345"));
        settings.setText(Keys::UserCity, QStringLiteral("Ort"));
        QCOMPARE(ReportVariables::userAdress(settings),
                 QStringLiteral("Ina Ich - Weg 1 - 12345 Ort"));
        // An organisation takes the place of first and last name; street, postcode and city stay
        // as they were.
        settings.setText(Keys::UserOrganisation, QStringLiteral("Firma"));
        QCOMPARE(ReportVariables::userAdress(settings),
                 QStringLiteral("Firma - Weg 1 - 12345 Ort"));

        ReportVariables::Input in;
        // contactValues asks this function for each column it needs. Every column but two answers
        // "x", so any other contact value can be told at sight in the results.
        in.contact = Placeholders::contactValues([](const QString &column) -> QVariant {
            if (column == QLatin1String("lastname"))
                return QStringLiteral("O'Brien");
            if (column == QLatin1String("birthday"))
                return QDate(1899, 12, 30);
            return QStringLiteral("x");
        });
        in.memo = QStringLiteral("it's");
        in.reportName = QStringLiteral("Adressenliste");
        in.templateText = QStringLiteral("[firstname] [lastname]");
        in.sender = QStringLiteral("Ina's Weg");
        in.labeljump = 3;
        in.senderFont = QFont(QStringLiteral("Arial"), 7);
        const auto report = ReportVariables::report(in, settings);
        // No title is set yet, so the report's name is used; a title set further down wins over
        // it. Text values are stored as quoted literals with inner apostrophes doubled, O'Brien as
        // 'O''Brien', while labeltemplate is handed on unquoted and unchanged.
        QCOMPARE(report.value(QStringLiteral("reportTitle")), QStringLiteral("'Adressenliste'"));
        QCOMPARE(report.value(QStringLiteral("contactLastname")), QStringLiteral("'O''Brien'"));
        QCOMPARE(report.value(QStringLiteral("contactBirthday")), QStringLiteral("''"));
        QCOMPARE(report.value(QStringLiteral("labelStreet")), QStringLiteral("'Straße'"));
        QCOMPARE(report.value(QStringLiteral("labeltemplate")), in.templateText);
        in.title = QStringLiteral("Meine Liste");
        QCOMPARE(ReportVariables::report(in, settings).value(QStringLiteral("reportTitle")),
                 QStringLiteral("'Meine Liste'"));
        const auto labels = ReportVariables::labels(in, settings);
        // The same template is rewritten in two ways. On a full sheet each placeholder reads a
        // field of the label data set, so it changes from label to label; for a single label it
        // reads the variables of the one current contact.
        QCOMPARE(labels.value(QStringLiteral("labelTemplate")),
                 QStringLiteral("[datasetLabels.\"firstname\"] [datasetLabels.\"lastname\"]"));
        QCOMPARE(labels.value(QStringLiteral("singleLabelTemplate")),
                 QStringLiteral("[contactFirstname] [contactLastname]"));
        // Numbers are stored bare, without the quotes that text values get.
        QCOMPARE(labels.value(QStringLiteral("labelLabeljump")), QStringLiteral("3"));
        QCOMPARE(labels.value(QStringLiteral("senderFontSize")), QStringLiteral("7"));
        QVERIFY(!labels.contains(QStringLiteral("contactBirthday")));
        QVERIFY(!labels.contains(QStringLiteral("userAdress")));
        // Through the engine every quoted value shows exactly as stored.
        ReportEngine engine{ReportLayout()};
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            engine.setVariable(it.key(), it.value());
        QCOMPARE(engine.expand(QStringLiteral("[contactLastname]|[contactMemo]|[senderTemplate]")),
                 QStringLiteral("O'Brien|it's|Ina's Weg"));
        // The value of this variable is itself a template, so expanding has to go on inside it:
        // first to [contactFirstname] [contactLastname], then to "x O'Brien".
        QCOMPARE(engine.expand(QStringLiteral("[singleLabelTemplate]")),
                 QStringLiteral("x O'Brien"));
    }

    void senderLine()
    {
        // Each blank gets a mark of its own, so the two blanks before C become two marks and
        // decoding restores the same number of blanks.
        QCOMPARE(SenderLine::encode(QStringLiteral("A B  C")), QStringLiteral("A#32*B#32*#32*C"));
        QCOMPARE(SenderLine::decode(QStringLiteral("A#32*B#32*#32*C")), QStringLiteral("A B  C"));
    }

    // The shipped layouts are all read and laid out over a selection.
    void shippedLayoutsPrint()
    {
        TestDataRoot root;
        const ReportLayouts::List list =
            ReportLayouts::scan(root.root() + QStringLiteral("reports"));
        // The comparison is exact, in names and order. Adding a list layout to the shipped reports
        // means adding it here, and a label layout changes the count below.
        QCOMPARE(list.reports, QStringList({"Adressenliste", "Geburtstagsliste", "Telefonliste"}));
        QCOMPARE(list.labels.size(), 3);
        Settings settings(root.prefIni());
        ReportVariables::Input in;
        in.templateText = QStringLiteral("[salutation]\n[firstname] [lastname]");
        QList<ContactRow> rows{contact(QStringLiteral("1"), QStringLiteral("Adler"))};
        for (const QString &name : list.labels) {
            // Skips one position, so the contact lands on the second label. The page must still
            // hold just one text: the empty label and the unset sender add none.
            LabelDataSet data(rows, 1);
            const PreparedReport r = prepareReport(
                ReportLayouts::fileName(root.root() + QStringLiteral("reports"), name), data,
                ReportVariables::labels(in, settings));
            // The row has neither salutation nor first name. The first line of the template is
            // therefore empty, and of the second the blank before the last name remains.
            QCOMPARE(r.pageTexts(0), QStringList(QStringLiteral("\n Adler")));
        }
        for (const QString &name : list.reports) {
            ReportSelection selection{{QStringLiteral("id"), QStringLiteral("lastname"),
                                       QStringLiteral("firstname"), QStringLiteral("birthday")},
                                      {contact(QStringLiteral("1"), QStringLiteral("Adler"))}};
            ContactsDataSet data(selection);
            const QString file =
                ReportLayouts::fileName(root.root() + QStringLiteral("reports"), name);
            QString error;
            // The error is caught so that one kind can be let through; any other fails the test
            // with its text.
            try {
                prepareReport(file, data, ReportVariables::report(in, settings));
            } catch (const ReportError &e) {
                error = e.text();
            }
            // A list may name columns the selection lacks; the real query has them all.
            QVERIFY2(error.isEmpty() || error.contains(QLatin1String("unbekannt")),
                     qPrintable(error));
        }
    }

    // The dialog in the program: a label sheet from position 4, read back from the PDF.
    void labelsFromTheWindow()
    {
        TestWindow w;
        addContacts(w.root);
        // Removed before the program starts, so that the file found after the print command must
        // have been made by it.
        QFile::remove(w.root.root() + QStringLiteral("data/template.txt"));
        QVERIFY(w.start());
        QAction *print = w.main->action(QStringLiteral("menuItemPrint"));
        QVERIFY(print->isEnabled());
        QCOMPARE(print->shortcut(), QKeySequence(Qt::Key_F8));
        QVERIFY(!w.main->action(QStringLiteral("menuItemReportDesigner"))->isVisible());
        // The command opens the dialog on the label page; a missing template.txt is made empty.
        bool opened = false;
        Dialogs::clearShown();
        // The timer fires in the event loop that runs while the dialog is open, inside trigger().
        // The click on Cancel lets trigger() return; opened is then already set, as the check
        // right after it requires.
        QTimer::singleShot(0, [&] {
            auto *dialog = w.main->findChild<Treport *>();
            opened = dialog && dialog->isVisible();
            if (dialog)
                control<QPushButton>(dialog, "buttonCancel")->click();
        });
        print->trigger();
        QVERIFY(opened);
        QVERIFY2(Dialogs::shown().isEmpty(), qPrintable(Dialogs::lastText()));
        QVERIFY(QFileInfo::exists(w.root.root() + QStringLiteral("data/template.txt")));
        auto *dialog = w.main->findChild<Treport *>();
        QVERIFY(dialog);
        // Cancel closed the dialog, but it still belongs to the main window. From here on it is
        // used without being opened again, so its controls are loaded by calling fill() directly.
        dialog->fill();
        auto *labels = control<QComboBox>(dialog, "ComboBoxLabel");
        auto *grid = control<QTableWidget>(dialog, "GridPositions");
        auto *execute = control<QPushButton>(dialog, "buttonExecute");
        // Chosen by name, as the index depends on which layouts are in the folder.
        labels->setCurrentIndex(labels->findText(QLatin1String(LabelLayout)));
        QCOMPARE(grid->columnCount(), 3);
        QCOMPARE(grid->rowCount(), 8);
        // Row 7, column 2 is the last of the 24 positions, so the grid is filled to its end.
        QCOMPARE(grid->item(7, 2)->text(), QStringLiteral("---"));
        QCOMPARE(grid->currentRow(), 0);
        // An empty receiver text prints nothing, the dialog stays.
        PreparedReport printed;
        int previews = 0;
        // Takes the prepared report in place of a preview window. The counter shows whether a
        // click on Execute printed at all, since printed alone would keep the report of an earlier
        // click.
        dialog->setPreviewHandler([&](const PreparedReport &r) {
            printed = r;
            ++previews;
        });
        execute->click();
        QCOMPARE(previews, 0);
        control<QPlainTextEdit>(dialog, "MemoReceiver")
            ->setPlainText(
                QStringLiteral("[salutation]\n[firstname] [lastname]\n[postcode] [city]"));
        control<QLineEdit>(dialog, "EditSender")->setText(QStringLiteral("Ina Ich   Weg 1"));
        grid->setCurrentCell(1, 0); // the fourth position
        execute->click();
        QCOMPARE(previews, 1);
        // Row 1, column 0 in a grid of three columns is 1 * 3 + 0 = 3 labels to skip; with the
        // five contacts that makes 8 lines.
        QCOMPARE(dialog->labeljump, 3);
        QCOMPARE(dialog->linecount, 8);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
        printed.writePdf(pdf);
        const QString text = pdfText(pdf);
        qsizetype last = -1;
        for (const QString &name : Sorted) {
            const qsizetype at = text.indexOf(name);
            // A missing name gives -1 and fails here as well, since last is never below -1.
            QVERIFY2(at > last, qPrintable(name + QLatin1Char('\n') + text));
            last = at;
        }
        // Anna Adler is on the fourth position: the second row, first column (36 mm down).
        const double top = wordTop(pdf, QStringLiteral("Adler"));
        // PDF positions are in points, 72 to the inch of 25.4 mm. The second row runs from 36 to
        // 72 mm, about 102 to 204 points; the first column ends at 70 mm, about 198 points.
        QVERIFY2(top > 36 / 25.4 * 72 && top < 72 / 25.4 * 72, qPrintable(QString::number(top)));
        QVERIFY(wordLeft(pdf, QStringLiteral("Adler")) < 70 / 25.4 * 72);
        // The sender line on every label, not on the empty ones.
        QCOMPARE(text.count(QLatin1String("Ina Ich")), 5);

        // Closing stored the settings; the sender's blanks as "#32*".
        Settings &settings = *w.main->contactList()->settings();
        QCOMPARE(settings.text(Keys::LabelSender),
                 QStringLiteral("Ina#32*Ich#32*#32*#32*Weg#32*1"));
        // The layout is remembered by its index in the box, not by its name.
        QCOMPARE(settings.integer(Keys::Label), labels->currentIndex());
        QFile t(w.root.root() + QStringLiteral("data/template.txt"));
        QVERIFY(t.open(QIODevice::ReadOnly));
        // Compared byte by byte: plain line feeds, and no line end added after the last line.
        QCOMPARE(t.readAll(),
                 QByteArray("[salutation]\n[firstname] [lastname]\n[postcode] [city]"));
        dialog->fill();
        QCOMPARE(control<QLineEdit>(dialog, "EditSender")->text(),
                 QStringLiteral("Ina Ich   Weg 1"));

        // The report page: every contact in list order, the layout's name for an empty title.
        control<QTabWidget>(dialog, "PageControl1")->setCurrentIndex(0);
        // Page 0 of the tabs holds the lists and page 1 the labels. The same Execute button prints
        // whichever page is in front, so the page has to be set before the click.
        auto *reports = control<QComboBox>(dialog, "ComboBoxReport");
        reports->setCurrentIndex(reports->findText(QStringLiteral("Telefonliste")));
        control<QLineEdit>(dialog, "EditTitle")->clear();
        execute->click();
        QCOMPARE(previews, 2);
        printed.writePdf(pdf);
        const QString list = pdfText(pdf);
        QVERIFY2(list.startsWith(QLatin1String("Telefonliste")), qPrintable(list));
        last = -1;
        for (const QString &name : Sorted) {
            const qsizetype at = list.indexOf(name);
            QVERIFY2(at > last, qPrintable(name));
            last = at;
        }
        QVERIFY(list.contains(QLatin1String("0221 5")));

        // One label for the current contact, with the form's text, on the chosen position.
        control<QTabWidget>(dialog, "PageControl1")->setCurrentIndex(1);
        // The rows follow the sorted list from 0, so row 1 is Berg. The cell chosen below, row 0
        // and column 2, gives a jump of 2.
        w.main->contactList()->setCurrentRow(1); // Berg
        control<QCheckBox>(dialog, "CheckBoxSingleLabel")->setChecked(true);
        grid->setCurrentCell(0, 2);
        execute->click();
        QCOMPARE(previews, 3);
        QCOMPARE(dialog->labeljump, 2);
        QCOMPARE(printed.pages.size(), 1);
        // Only the sender and the receiver of the one label are there; the two skipped positions
        // leave no empty texts behind.
        QCOMPARE(printed.pageTexts(0),
                 QStringList({QStringLiteral("Ina Ich   Weg 1"),
                              QStringLiteral("Herr\nBert Berg\n20095 Hamburg")}));
        // Two labels of 70 lie to the left of the third column, 2 * 70 = 140; the other 5 are the
        // text's distance from the edge of its label.
        QCOMPARE(printed.pages.at(0).items.at(0).rect.left(), 145.0);

        // The preview finds text page by page and exports in the format the name says.
        PreparedReport many;
        {
            // Two rows of height 100 fit on a page, so six rows make three pages: eins and zwei,
            // drei and vier, fünf and sechs. The engine and the data end with this block, so the
            // prepared report must stand on its own when the preview opens.
            ReportEngine engine(ReportLayout::parse(
                "<report><band type=\"masterData\" dataset=\"p\" height=\"100\"><text "
                "width=\"50\" height=\"5\">[p.a]</text></band></report>",
                QString(), QStringLiteral("p.fr3")));
            QList<QHash<QString, QVariant>> rows;
            for (const char *a : {"eins", "zwei", "drei", "vier", "fünf", "sechs"})
                rows.append({{QStringLiteral("a"), QString::fromUtf8(a)}});
            ReportRowsDataSet data(QStringLiteral("p"), {QStringLiteral("a")}, rows);
            // The engine gets a pointer, so the data set has to live until prepare() is done.
            engine.setDataSet(&data);
            many = engine.prepare();
        }
        QCOMPARE(many.pages.size(), 3);
        auto *previewWindow = new ReportPreview(many, w.main.get());
        ReportPreview &preview = *previewWindow;
        preview.show();
        // The search ignores case and turns to the page of the match, counted from 1. From page 2
        // the search for "eins" has to start over from the beginning to reach page 1.
        QVERIFY(preview.search(QStringLiteral("VIER")));
        QCOMPARE(preview.previewWidget()->currentPage(), 2);
        QVERIFY(preview.search(QStringLiteral("eins")));
        QCOMPARE(preview.previewWidget()->currentPage(), 1);
        QVERIFY(!preview.search(QStringLiteral("sieben")));
        // The name has to be set before the export asks for it. An image holds one page, so the
        // first page gets the name as typed and the next ones get _2 and _3 before the extension.
        Dialogs::setNextFileName(dir.filePath(QStringLiteral("seiten.png")));
        preview.exportReport();
        for (const char *name : {"seiten.png", "seiten_2.png", "seiten_3.png"})
            QVERIFY2(!QImage(dir.filePath(QString::fromLatin1(name))).isNull(), name);
        preview.close();
        QVERIFY(w.close());
    }

    // No label layouts, or a name without a valid sheet: a message, Execute off.
    void noValidLabelLayout()
    {
        TestWindow w;
        // What makes a file a label layout is "v3l_" in its name, so this leaves only the lists.
        // It has to happen before the program starts.
        for (const QString &name :
             QDir(w.root.root() + QStringLiteral("reports")).entryList({QStringLiteral("*v3l_*")}))
            QFile::remove(w.root.root() + QStringLiteral("reports/") + name);
        QVERIFY(w.start());
        auto *report = new Treport(w.main->contactList(), w.main.get());
        Treport &dialog = *report;
        dialog.fill();
        QVERIFY(!control<QPushButton>(&dialog, "buttonExecute")->isEnabled());
        // The dialog is never shown here, so isVisible() would be false for every control.
        // isHidden() tells whether the label itself was hidden.
        QVERIFY(!control<QLabel>(&dialog, "LabelGridError")->isHidden());
        // The content is a good list layout; only the name is bad. "3xab" gives no number of
        // positions, so the grid must stay empty and the message must name the "v3l_" form.
        QFile::copy(w.root.root() + QStringLiteral("reports/Adressenliste.fr3"),
                    w.root.root() + QStringLiteral("reports/bad v3l_3xab.fr3"));
        dialog.fill();
        QCOMPARE(control<QTableWidget>(&dialog, "GridPositions")->rowCount(), 0);
        QVERIFY(!control<QPushButton>(&dialog, "buttonExecute")->isEnabled());
        QVERIFY(control<QLabel>(&dialog, "LabelGridError")->text().contains(QLatin1String("v3l_")));
        // The report page still prints.
        control<QTabWidget>(&dialog, "PageControl1")->setCurrentIndex(0);
        // Execute depends on the page in front: missing label layouts must not block the lists, so
        // changing the page has to set the button anew.
        QVERIFY(control<QPushButton>(&dialog, "buttonExecute")->isEnabled());
        dialog.reject();
        QVERIFY(w.close());
    }

    void verb()
    {
        TestDataRoot root;
        addContacts(root);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        // Passed with every call, so that the command works on the data of this test.
        const QString data = QStringLiteral("--data-root");
        Run r = runVerb({QStringLiteral("report"), QStringLiteral("--list"), data, root.root()});
        QCOMPARE(r.status, 0);
        // The listing is the verb's result: on standard output, where a script reads it.
        QVERIFY2(r.out.contains(QLatin1String("report\tAdressenliste")), qPrintable(r.out));
        // Each line holds the kind, a tab and the layout's name. The tab keeps names with blanks,
        // like this one, in one piece.
        QVERIFY(r.out.contains(QLatin1String("label\tEtiketten 70x36 v3l_3x24")));
        QVERIFY(!r.err.contains(QLatin1String("Adressenliste")));

        r = runVerb({QStringLiteral("report"), QStringLiteral("Adressenliste"),
                     QStringLiteral("--pdf"), pdf, data, root.root()});
        QCOMPARE(r.status, 0);
        QString text = pdfText(pdf);
        qsizetype last = -1;
        for (const QString &name : Sorted) {
            const qsizetype at = text.indexOf(name);
            QVERIFY2(at > last, qPrintable(name + QLatin1Char('\n') + text));
            last = at;
        }
        QVERIFY(text.contains(QLatin1String("03.02.1980")) == false); // not a column of this list
        QVERIFY(text.contains(QLatin1String("10115 Berlin")));

        // Labels from position 4, only the contacts a search finds.
        QFile t(root.root() + QStringLiteral("data/template.txt"));
        // The label command is given no text of its own, so the receiver lines come from this
        // file. It is closed before the run, because buffered text might not be on disk yet.
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("[firstname] [lastname]\n[city]");
        t.close();
        // --first-label counts from 1, so 4 skips three positions, like a click on row 1, column 0
        // in the dialog. Of the five contacts only Berg has "rg" in the data, in the name, street
        // and city.
        r = runVerb({QStringLiteral("report"), QString::fromLatin1(LabelLayout),
                     QStringLiteral("--first-label"), QStringLiteral("4"),
                     QStringLiteral("--search"), QStringLiteral("@rg"), QStringLiteral("--pdf"),
                     pdf, data, root.root()});
        QCOMPARE(r.status, 0);
        text = pdfText(pdf);
        QVERIFY2(text.contains(QLatin1String("Bert Berg")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("Adler")));
        QVERIFY(!text.contains(QLatin1String("Cramer")));
        const double top = wordTop(pdf, QStringLiteral("Berg"));
        QVERIFY2(top > 36 / 25.4 * 72, qPrintable(QString::number(top)));

        // Usage errors name what is wrong.
        const QList<QStringList> bad = {
            {QStringLiteral("Nichts"), QStringLiteral("--pdf"), pdf},
            {QStringLiteral("../data/pref"), QStringLiteral("--pdf"), pdf},
            {QStringLiteral("Adressenliste")},
            {QStringLiteral("Adressenliste"), QStringLiteral("--first-label"), QStringLiteral("2"),
             QStringLiteral("--pdf"), pdf},
            {QString::fromLatin1(LabelLayout), QStringLiteral("--first-label"),
             QStringLiteral("25"), QStringLiteral("--pdf"), pdf},
            {QString::fromLatin1(LabelLayout), QStringLiteral("--first-label"), QStringLiteral("0"),
             QStringLiteral("--pdf"), pdf},
        };
        // In order: an unknown layout, a path leading out of the reports folder, no target file, a
        // first label for a list that has none, and a first label above 24 and below 1. Each must
        // end with status 2 and a message, which sets wrong usage apart from status 1 for a failed
        // run.
        for (const QStringList &args : bad) {
            r = runVerb(QStringList{QStringLiteral("report")} + args +
                        QStringList{data, root.root()});
            QVERIFY2(r.status == 2,
                     qPrintable(args.join(QLatin1Char(' ')) + QLatin1String(": ") + r.err));
            QVERIFY(!r.err.isEmpty());
        }
        // A broken layout: a clear message, exit 1, no PDF.
        QFile broken(root.root() + QStringLiteral("reports/Kaputt.fr3"));
        // The layout exists, so the arguments are right and the run fails only on reading the XML,
        // which breaks off inside a tag. That is why the status is 1 here and not 2.
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("<report><band");
        broken.close();
        const QString none = dir.filePath(QStringLiteral("none.pdf"));
        r = runVerb({QStringLiteral("report"), QStringLiteral("Kaputt"), QStringLiteral("--pdf"),
                     none, data, root.root()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QLatin1String("Kaputt.fr3")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(none));
    }

    void exportFilter_data()
    {
        QTest::addColumn<QString>("filter"); // the entry chosen in the file dialog
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        // The first bytes expected in the file. They show that the content has the right format
        // and not just the name.
        QTest::addColumn<QByteArray>("start");
        // Each row gives the test name, the filter, the typed name, the written name and the first
        // bytes. In "liste.2024" the part after the dot is no known format, so it counts as part
        // of the name and the filter adds ".csv".
        const char *rows[][5] = {
            {"CSV, bare name", "CSV (*.csv)", "liste", "liste.csv", "\"eins\""},
            {"text, bare name", "Text (*.txt)", "liste", "liste.txt", "eins"},
            {"PDF, bare name", "PDF (*.pdf)", "liste", "liste.pdf", "%PDF"},
            {"the name's own extension wins", "CSV (*.csv)", "liste.txt", "liste.txt", "eins"},
            {"an extension not ours", "CSV (*.csv)", "liste.2024", "liste.2024.csv", "\"eins\""},
            {"no filter chosen", "", "liste", "liste.pdf", "%PDF"},
        };
        for (const auto &r : rows)
            QTest::newRow(r[0]) << QString::fromUtf8(r[1]) << QString::fromUtf8(r[2])
                                << QString::fromUtf8(r[3]) << QByteArray(r[4]);
    }
    // The preview's export writes the format of the chosen filter when the typed name has none
    // of the known extensions, and adds that extension.
    void exportFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QByteArray, start);
        ReportEngine engine(ReportLayout::parse(
            "<report><band type=\"masterData\" dataset=\"p\" height=\"10\"><text width=\"50\" "
            "height=\"5\">[p.a]</text></band></report>",
            QString(), QStringLiteral("p.fr3")));
        ReportRowsDataSet data(QStringLiteral("p"), {QStringLiteral("a")},
                               {{{QStringLiteral("a"), QStringLiteral("eins")}}});
        engine.setDataSet(&data);
        ReportPreview preview(engine.prepare());
        QTemporaryDir dir;
        // Filter and name are both used up by the next export, so they are set right before it.
        Dialogs::setNextSelectedFilter(filter);
        Dialogs::setNextFileName(dir.filePath(typed));
        preview.exportReport();
        // The folder must hold this one file, so nothing may be left under the name as typed
        // either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList(written));
        QFile f(dir.filePath(written));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readAll().startsWith(start), qPrintable(written));
    }

    // A row whose middle text is empty keeps its last value in the third column, in the CSV
    // and in the workbook; a line of blank texts is no row.
    // A typed extension of a format that is not written is refused with the ones that are,
    // in the preview and on the command line; nothing is written under any name.
    void formatsNotWrittenAreRefused()
    {
        ReportEngine engine(ReportLayout::parse(
            "<report><band type=\"masterData\" dataset=\"p\" height=\"10\"><text width=\"50\" "
            "height=\"5\">[p.a]</text></band></report>",
            QString(), QStringLiteral("p.fr3")));
        ReportRowsDataSet data(QStringLiteral("p"), {QStringLiteral("a")},
                               {{{QStringLiteral("a"), QStringLiteral("eins")}}});
        engine.setDataSet(&data);
        ReportPreview preview(engine.prepare());
        QTemporaryDir dir;
        // Unlike "2024", these are extensions of known document formats. They must not become
        // "tel.rtf.pdf", although the PDF filter is chosen. The capitals in DOCX check that case
        // does not matter; the message gives the extension in lower case.
        for (const char *typed : {"tel.rtf", "tel.DOCX", "tel.xml"}) {
            // Cleared in every round, so that the text read below cannot come from the round
            // before.
            Dialogs::clearShown();
            Dialogs::setNextSelectedFilter(QStringLiteral("PDF (*.pdf)"));
            Dialogs::setNextFileName(dir.filePath(QLatin1String(typed)));
            preview.exportReport();
            // Hidden files are listed too, so a leftover temporary file with a leading dot would
            // be noticed.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            const QString shown = Dialogs::lastText();
            QVERIFY2(shown.contains(QFileInfo(QLatin1String(typed)).suffix().toLower()) &&
                         shown.contains(QLatin1String(".pdf")) &&
                         shown.contains(QLatin1String(".xlsx")),
                     qPrintable(shown));
        }

        TestDataRoot root;
        addContacts(root);
        // --pdf takes only a PDF name. CSV is refused here as well, although the preview can write
        // it.
        for (const char *name : {"tel.rtf", "tel.csv"}) {
            const QString target = dir.filePath(QLatin1String(name));
            const Run r = runVerb({QStringLiteral("report"), QStringLiteral("Adressenliste"),
                                   QStringLiteral("--pdf"), target, QStringLiteral("--data-root"),
                                   root.root()});
            QCOMPARE(r.status, 2);
            QVERIFY2(r.err.contains(QLatin1String(name)) && r.err.contains(QLatin1String(".pdf")),
                     qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(target));
        }
    }

    // Three texts at left 0, 30 and 60 act as three columns. Of the three rows the second is all
    // blank and must vanish; the first lacks its middle value and the third has only that one, so
    // a dropped empty cell would shift a value to the wrong column.
    void exportsKeepEmptyCells()
    {
        ReportEngine engine(ReportLayout::parse(
            "<report><band type=\"masterData\" dataset=\"p\" height=\"10\">"
            "<text width=\"20\" height=\"5\">[p.a]</text>"
            "<text left=\"30\" width=\"20\" height=\"5\">[p.b]</text>"
            "<text left=\"60\" width=\"20\" height=\"5\">[p.c]</text></band></report>",
            QString(), QStringLiteral("t.fr3")));
        const auto row = [](const char *a, const char *b, const char *c) {
            return QHash<QString, QVariant>{{QStringLiteral("a"), QString::fromUtf8(a)},
                                            {QStringLiteral("b"), QString::fromUtf8(b)},
                                            {QStringLiteral("c"), QString::fromUtf8(c)}};
        };
        ReportRowsDataSet data(QStringLiteral("p"),
                               {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                               {row("Meier", "", "030 1"), row("", "", ""), row("", "Berlin", "")});
        engine.setDataSet(&data);
        const PreparedReport report = engine.prepare();
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("a.csv"));
        ReportExport::write(report, csv, ReportExport::Format::Csv);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Empty cells are written as a quoted empty text, and every row ends with a carriage
        // return and line feed, the last one too.
        QCOMPARE(file.readAll(),
                 QByteArray("\"Meier\";\"\";\"030 1\"\r\n\"\";\"Berlin\";\"\"\r\n"));
        const QString xlsx = dir.filePath(QStringLiteral("a.xlsx"));
        ReportExport::write(report, xlsx, ReportExport::Format::Xlsx);
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import openpyxl,sys\n"
                                 "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                 "print([[c.value for c in r] for r in ws.iter_rows()])"),
                  xlsx});
        QVERIFY(py.waitForFinished(60000));
        // Empty cells come back as None and still hold their place between the others. If python3
        // or openpyxl is missing, the output is empty and this comparison fails.
        QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
                 QStringLiteral("[['Meier', None, '030 1'], [None, 'Berlin', None]]"));
    }

    void exports()
    {
        ReportEngine engine(ReportLayout::parse(
            "<report name=\"T\"><band type=\"masterData\" dataset=\"people\" height=\"10\">"
            "<text width=\"50\" height=\"5\">[people.a]</text><text left=\"60\" width=\"50\" "
            "height=\"5\">[people.b]</text></band></report>",
            QString(), QStringLiteral("t.fr3")));
        // The values contain the two characters that matter in CSV, the quote and the semicolon
        // that separates fields.
        ReportRowsDataSet data(QStringLiteral("people"), {QStringLiteral("a"), QStringLiteral("b")},
                               {{{QStringLiteral("a"), QStringLiteral("x\"y")},
                                 {QStringLiteral("b"), QStringLiteral("z;1")}}});
        engine.setDataSet(&data);
        const PreparedReport report = engine.prepare();
        QTemporaryDir dir;
        // A file that cannot be opened reads as empty, which fails each of the checks below.
        const auto read = [](const QString &f) {
            QFile file(f);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        ReportExport::write(report, dir.filePath(QStringLiteral("a.csv")),
                            ReportExport::Format::Csv);
        // The inner quote is doubled, and the semicolon stays inside the quotes, so a reader still
        // finds two fields.
        QCOMPARE(read(dir.filePath(QStringLiteral("a.csv"))), QByteArray("\"x\"\"y\";\"z;1\"\r\n"));
        ReportExport::write(report, dir.filePath(QStringLiteral("a.txt")),
                            ReportExport::Format::Text);
        // Plain text has no quoting: each text gets a line of its own, with no line end after the
        // last.
        QCOMPARE(read(dir.filePath(QStringLiteral("a.txt"))), QByteArray("x\"y\nz;1"));
        ReportExport::write(report, dir.filePath(QStringLiteral("a.html")),
                            ReportExport::Format::Html);
        QVERIFY(read(dir.filePath(QStringLiteral("a.html"))).contains("z;1"));
        ReportExport::write(report, dir.filePath(QStringLiteral("a.odt")),
                            ReportExport::Format::Odt);
        // An .odt document is a zip archive, and those begin with the letters PK.
        QVERIFY(read(dir.filePath(QStringLiteral("a.odt"))).startsWith("PK"));
        // The workbook, read back by openpyxl.
        const QString xlsx = dir.filePath(QStringLiteral("a.xlsx"));
        ReportExport::write(report, xlsx, ReportExport::Format::Xlsx);
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import openpyxl,sys\n"
                                 "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                 "print([[c.value for c in r] for r in ws.iter_rows()])"),
                  xlsx});
        QVERIFY(py.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
                 QStringLiteral("[['x\"y', 'z;1']]"));
        for (const char *ext : {"png", "jpg", "bmp", "tif"}) {
            const QString f = dir.filePath(QStringLiteral("a.") + QLatin1String(ext));
            ReportExport::Format format;
            // format has no value until formatFor has found one for the extension, so this check
            // has to come before the write.
            QVERIFY(ReportExport::formatFor(f, &format));
            ReportExport::write(report, f, format);
            QVERIFY2(!QImage(f).isNull(), ext);
        }
        // An unwritable target: a clear message, nothing left behind.
        QString error;
        // The folder does not exist and the export must not create it. If nothing were thrown,
        // error would stay empty and the check for the file name would fail.
        try {
            ReportExport::write(report, dir.filePath(QStringLiteral("no/such/a.csv")),
                                ReportExport::Format::Csv);
        } catch (const ReportError &e) {
            error = e.text();
        }
        QVERIFY(error.contains(QLatin1String("a.csv")));
    }
};

// Creates the application object that the widgets need and runs all slots. The class is declared
// in a source file and not in a header, so its moc output has to be included after it.
QTEST_MAIN(TestReports)
#include "tst_reports.moc"
