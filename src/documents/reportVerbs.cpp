/*
 * Prints a report or label layout to a PDF from the command line, using the fonts, sender, title
 * and receiver text in the settings and data folder. reportVerb describes the verb to the command
 * line and supplies its run function. That function scans the layouts, answers --list at once, and
 * otherwise lets readOptions check the arguments before printReport opens the database. Wrong
 * usage is thus reported before the database is touched, and failures while printing become an
 * exit status instead of an exception.
 */
#include "reportVerbs.h"

#include "reportData.h"
#include "reportExport.h"

#include "base/settings.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QDir>

namespace ReportVerbs {

namespace {
// The option names are shared by the declaration in reportVerb and the lookups in readOptions,
// which have to agree.
const QString ListOption = QStringLiteral("list");
const QString PdfOption = QStringLiteral("pdf");
const QString FirstLabelOption = QStringLiteral("first-label");

// Reads a font as the print dialog stores it, with 1 for bold or italic and any other number for
// off, so both ways of printing use the same fonts.
QFont storedFont(const Settings &s, const SettingKey &name, const SettingKey &size,
                 const SettingKey &bold, const SettingKey &italic)
{
    QFont font(s.text(name));
    font.setPointSize(s.integer(size, 1, 400));
    font.setBold(s.integer(bold) == 1);
    font.setItalic(s.integer(italic) == 1);
    return font;
}

// What one `crvp report LAYOUT` prints, read from its arguments.
struct ReportOptions {
    QString name; // the layout as the print dialog shows it
    // Decides which data set and variables printReport uses. A name found in both lists counts as
    // a label.
    bool label = false;
    int labeljump = 0; // label positions left empty
    // Once readOptions has succeeded this is not empty and does not carry the extension of another
    // known format.
    QString pdf;
    QString search; // empty: all contacts
};

// Checks the arguments against the layouts there are; false after telling the user what is
// wrong, with the exit status in *status.
bool readOptions(const QCommandLineParser &parser, VerbSession &session,
                 const ReportLayouts::List &layouts, ReportOptions *options, int *status)
{
    // Sets the exit status and returns false in one step, so each check below can end the function
    // with a single return.
    const auto refuse = [&](const QString &line) {
        *status = session.usage(line);
        return false;
    };
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return refuse(QStringLiteral("report needs exactly one LAYOUT (see --list)"));
    options->name = args.first();
    options->label = layouts.labels.contains(options->name);
    if (!options->label && !layouts.reports.contains(options->name))
        return refuse(QStringLiteral("no layout '%1' in %2 (see crvp report --list)")
                          .arg(options->name, QDir::toNativeSeparators(session.folders().reports)));
    options->pdf = parser.value(PdfOption);
    // Covers both a missing option and one given with an empty file name.
    if (!parser.isSet(PdfOption) || options->pdf.isEmpty())
        return refuse(QStringLiteral("report needs --pdf FILE"));
    ReportExport::Format format = ReportExport::Format::Pdf;
    // Two kinds of name are turned away: one with another extension of ours, such as "list.odt",
    // and one that refusal knows as a format not written. A name without a known extension passes
    // and is used as it stands; no ".pdf" is added.
    if ((ReportExport::formatFor(options->pdf, &format) && format != ReportExport::Format::Pdf) ||
        !ReportExport::refusal(options->pdf).isEmpty())
        return refuse(
            QStringLiteral("--pdf writes PDF, which %1 would not hold: name the file "
                           ".pdf (the preview's export also writes %2)")
                .arg(QDir::toNativeSeparators(options->pdf), ReportExport::writtenExtensions()));
    if (parser.isSet(FirstLabelOption)) {
        int columns = 0;
        int positions = 0;
        if (!options->label)
            return refuse(QStringLiteral("--first-label is for label layouts"));
        // The sheet's number of positions is the upper limit for the option, so a label layout
        // whose name gives no grid is refused here, though only when the option is used.
        if (!ReportLayouts::labelGrid(options->name, &columns, &positions))
            return refuse(QStringLiteral("the name of '%1' gives no label sheet "
                                         "(v3l_, columns, a separator, positions)")
                              .arg(options->name));
        bool ok = false;
        const int first = parser.value(FirstLabelOption).toInt(&ok);
        if (!ok || first < 1 || first > positions)
            return refuse(QStringLiteral("--first-label must be from 1 to %1").arg(positions));
        // Turns the position counted from 1 into the number of labels to skip. On a sheet of 24
        // positions 1 to 24 are accepted, and 5 leaves 4 empty. Without the option it stays 0.
        options->labeljump = first - 1;
    }
    options->search = SearchOption().text(parser);
    return true;
}

// Prints the layout over the contacts into the PDF file.
int printReport(const ReportOptions &options, VerbSession &session)
{
    // The list and the search below depend on the database, so nothing else is attempted when it
    // cannot be opened.
    if (!session.openDatabase())
        return int(CommandLine::ExitFailed);
    ContactList &list = session.list();
    Settings &settings = session.settings();
    const QString templateFile = session.folders().data + QStringLiteral("template.txt");
    try {
        const QString found = SearchOption::statement(session, options.search);
        // An empty statement means no search was given, and the list is left as it is.
        if (!found.isEmpty())
            list.load(found);
        ReportVariables::Input in;
        // There is no current contact without a window, so every contact placeholder gets a null
        // value. The memo and the single-label choice keep the defaults of Input.
        in.contact = Placeholders::contactValues([](const QString &) { return QVariant(); });
        in.title = settings.text(Keys::ReportTitle);
        in.reportName = options.name;
        // Read for reports as well as labels, so a ReportError from here ends either kind of run.
        in.templateText = ReceiverTemplate::read(templateFile);
        in.sender = SenderLine::decode(settings.text(Keys::LabelSender));
        in.senderFont = storedFont(settings, Keys::LabelSFontName, Keys::LabelSFontSize,
                                   Keys::LabelSFontBold, Keys::LabelSFontItalic);
        in.receiverFont = storedFont(settings, Keys::LabelRFontName, Keys::LabelRFontSize,
                                     Keys::LabelRFontBold, Keys::LabelRFontItalic);
        in.labeljump = options.labeljump;
        const QString layout = ReportLayouts::fileName(session.folders().reports, options.name);
        PreparedReport report;
        int count = 0;
        if (options.label) {
            // The dialog asks for the same thing before it prints labels. Here the run ends as
            // failed and names the file, because nobody is there to fill in the text.
            if (in.templateText.trimmed().isEmpty())
                return session.failed(
                    QStringLiteral("the receiver text %1 is empty; write the label's "
                                   "lines there (or in the print dialog)")
                        .arg(QDir::toNativeSeparators(templateFile)));
            const QList<ContactRow> rows = ReportSelection::of(&list).rows;
            count = int(rows.size());
            LabelDataSet data(rows, options.labeljump);
            report = prepareReport(layout, data, ReportVariables::labels(in, settings));
        } else {
            ReportSelection rows = ReportSelection::of(&list);
            // Has to be taken before the rows are moved into the data set on the next line.
            count = int(rows.rows.size());
            ContactsDataSet data(std::move(rows));
            report = prepareReport(layout, data, ReportVariables::report(in, settings));
        }
        report.writePdf(options.pdf);
        // Reached only once writePdf has returned without an error. The number of contacts is that
        // of the selection, so label positions left empty are not counted in it.
        session.out().message(QStringLiteral("%1: %2 contacts, %3 pages to %4")
                                  .arg(options.name)
                                  .arg(count)
                                  .arg(report.pages.size())
                                  .arg(QDir::toNativeSeparators(options.pdf)));
    } catch (const ReportError &e) {
        // A layout or file error and a database error both end the run with the session's failure
        // status and their own text.
        return session.failed(e.text());
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
    return int(CommandLine::ExitOk);
}
} // namespace

Verb reportVerb()
{
    Verb verb;
    verb.name = QStringLiteral("report");
    verb.summary = QStringLiteral("prints a report or label layout of reports/ to a PDF file");
    verb.arguments = QStringLiteral("LAYOUT");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(
            QStringLiteral("LAYOUT"),
            QStringLiteral("the layout's name as the print dialog shows it (see --list)"));
        parser.addOption({ListOption, QStringLiteral("names the report and label layouts")});
        parser.addOption({PdfOption, QStringLiteral("the PDF file to write (replaced whole)"),
                          QStringLiteral("FILE")});
        SearchOption().addTo(parser);
        parser.addOption({FirstLabelOption,
                          QStringLiteral("labels: the first position to print on; the ones "
                                         "before it stay empty (default 1)"),
                          QStringLiteral("N")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const ReportLayouts::List layouts = ReportLayouts::scan(session.folders().reports);
        // Handled before readOptions, which would insist on a LAYOUT and --pdf. It needs only the
        // scanned folder, so the database stays closed.
        if (parser.isSet(ListOption)) {
            if (!parser.positionalArguments().isEmpty())
                return session.usage(QStringLiteral("--list takes no LAYOUT"));
            // One line per layout, with its kind and name separated by a tab. The name after the
            // tab is what LAYOUT accepts.
            for (const QString &name : layouts.reports)
                session.out().result(QStringLiteral("report\t") + name);
            for (const QString &name : layouts.labels)
                session.out().result(QStringLiteral("label\t") + name);
            return int(CommandLine::ExitOk);
        }
        ReportOptions options;
        int status = 0;
        // status is set only when an argument was refused, and the message has been given by then,
        // so it is passed on as it is.
        if (!readOptions(parser, session, layouts, &options, &status))
            return status;
        return printReport(options, session);
    };
    return verb;
}

} // namespace ReportVerbs
