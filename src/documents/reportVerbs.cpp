#include "reportVerbs.h"

#include "reportData.h"

#include "base/settings.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QDir>

namespace ReportVerbs {

namespace {
const QString ListOption = QStringLiteral("list");
const QString PdfOption = QStringLiteral("pdf");
const QString SearchOption = QStringLiteral("search");
const QString FirstLabelOption = QStringLiteral("first-label");

int usage(VerbSession &session, const QString &line)
{
    session.out().error(line);
    return CommandLine::ExitUsage;
}

int failed(VerbSession &session, const QString &line)
{
    session.out().error(line);
    return CommandLine::ExitFailed;
}

QFont storedFont(const Settings &s, const SettingKey &name, const SettingKey &size,
                 const SettingKey &bold, const SettingKey &italic)
{
    QFont font(s.text(name));
    font.setPointSize(s.integer(size, 1, 400));
    font.setBold(s.integer(bold) == 1);
    font.setItalic(s.integer(italic) == 1);
    return font;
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
        parser.addOption({SearchOption,
                          QStringLiteral("only the contacts the search field would list for "
                                         "<TEXT> (\"@text\" searches every field)"),
                          QStringLiteral("TEXT")});
        parser.addOption({FirstLabelOption,
                          QStringLiteral("labels: the first position to print on; the ones "
                                         "before it stay empty (default 1)"),
                          QStringLiteral("N")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const ReportLayouts::List layouts = ReportLayouts::scan(session.folders().reports);
        const QStringList args = parser.positionalArguments();
        if (parser.isSet(ListOption)) {
            if (!args.isEmpty())
                return usage(session, QStringLiteral("--list takes no LAYOUT"));
            for (const QString &name : layouts.reports)
                session.out().result(QStringLiteral("report\t") + name);
            for (const QString &name : layouts.labels)
                session.out().result(QStringLiteral("label\t") + name);
            return int(CommandLine::ExitOk);
        }
        if (args.size() != 1)
            return usage(session, QStringLiteral("report needs exactly one LAYOUT (see --list)"));
        const QString name = args.first();
        const bool label = layouts.labels.contains(name);
        if (!label && !layouts.reports.contains(name))
            return usage(session,
                         QStringLiteral("no layout '%1' in %2 (see crvp report --list)")
                             .arg(name, QDir::toNativeSeparators(session.folders().reports)));
        if (!parser.isSet(PdfOption) || parser.value(PdfOption).isEmpty())
            return usage(session, QStringLiteral("report needs --pdf FILE"));
        int labeljump = 0;
        if (parser.isSet(FirstLabelOption)) {
            int columns = 0;
            int positions = 0;
            if (!label)
                return usage(session, QStringLiteral("--first-label is for label layouts"));
            if (!ReportLayouts::labelGrid(name, &columns, &positions))
                return usage(session, QStringLiteral("the name of '%1' gives no label sheet "
                                                     "(v3l_, columns, a separator, positions)")
                                          .arg(name));
            bool ok = false;
            const int first = parser.value(FirstLabelOption).toInt(&ok);
            if (!ok || first < 1 || first > positions)
                return usage(session,
                             QStringLiteral("--first-label must be from 1 to %1").arg(positions));
            labeljump = first - 1;
        }
        if (!session.openDatabase())
            return int(CommandLine::ExitFailed);
        ContactList &list = session.list();
        Settings &settings = session.settings();
        try {
            if (parser.isSet(SearchOption) && !parser.value(SearchOption).isEmpty()) {
                const QString statement = ContactFilter::searchStatement(
                    session.data().dialect(), parser.value(SearchOption), 0,
                    session.data().hasSearchIndex());
                list.load(statement);
            }
            ReportVariables::Input in;
            in.contact = Placeholders::contactValues([](const QString &) { return QVariant(); });
            in.title = settings.text(Keys::ReportTitle);
            in.reportName = name;
            in.templateText =
                ReceiverTemplate::read(session.folders().data + QStringLiteral("template.txt"));
            in.sender = SenderLine::decode(settings.text(Keys::LabelSender));
            in.senderFont = storedFont(settings, Keys::LabelSFontName, Keys::LabelSFontSize,
                                       Keys::LabelSFontBold, Keys::LabelSFontItalic);
            in.receiverFont = storedFont(settings, Keys::LabelRFontName, Keys::LabelRFontSize,
                                         Keys::LabelRFontBold, Keys::LabelRFontItalic);
            in.labeljump = labeljump;
            const QString layout = ReportLayouts::fileName(session.folders().reports, name);
            PreparedReport report;
            int count = 0;
            if (label) {
                if (in.templateText.trimmed().isEmpty())
                    return failed(
                        session, QStringLiteral("the receiver text %1 is empty; write the label's "
                                                "lines there (or in the print dialog)")
                                     .arg(QDir::toNativeSeparators(
                                         session.folders().data + QStringLiteral("template.txt"))));
                const QList<ContactRow> rows = ReportSelection::of(&list).rows;
                count = int(rows.size());
                LabelDataSet data(rows, labeljump);
                report = prepareReport(layout, data, ReportVariables::labels(in, settings));
            } else {
                ReportSelection rows = ReportSelection::of(&list);
                count = int(rows.rows.size());
                ContactsDataSet data(std::move(rows));
                report = prepareReport(layout, data, ReportVariables::report(in, settings));
            }
            report.writePdf(parser.value(PdfOption));
            session.out().message(QStringLiteral("%1: %2 contacts, %3 pages to %4")
                                      .arg(name)
                                      .arg(count)
                                      .arg(report.pages.size())
                                      .arg(QDir::toNativeSeparators(parser.value(PdfOption))));
        } catch (const ReportError &e) {
            return failed(session, e.text());
        } catch (const DbError &e) {
            return failed(session, e.text());
        }
        return int(CommandLine::ExitOk);
    };
    return verb;
}

} // namespace ReportVerbs
