#include "exchangeVerbs.h"

#include "base/textEncoding.h"
#include "contactExport.h"
#include "contactImport.h"
#include "csvExport.h"
#include "delimitedText.h"
#include "store/vCard.h"
#include "vCardExport.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace ExchangeVerbs {

namespace {
const QString GroupOption = QStringLiteral("group");
const QString SeparatorOption = QStringLiteral("separator");
const QString EncodingOption = QStringLiteral("encoding");
const QString ColumnsOption = QStringLiteral("columns");
const QString SkipOption = QStringLiteral("skip-first-line");
const QString NoQuotesOption = QStringLiteral("no-quotes");
const QString FormatOption = QStringLiteral("format");
const QString FieldsOption = QStringLiteral("fields");
const QString FilterOption = QStringLiteral("filter");
const QString SearchFieldOption = QStringLiteral("search-field");
const QString EnclosingOption = QStringLiteral("enclosing");
const QString VCardVersionOption = QStringLiteral("vcard-version");
const QString SplitOption = QStringLiteral("split");

// "tab", "\t" and one character; a null character for anything else.
QChar separatorOf(const QString &text)
{
    if (text == QLatin1String("tab") || text == QLatin1String("\\t"))
        return QLatin1Char('\t');
    return text.size() == 1 ? text.at(0) : QChar();
}

// An entry number (0 .. 29), a column name or a caption; -1 when unknown.
int entryOf(const QString &text, const QStringList &captions)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("-"))
        return 0;
    bool ok = false;
    const int n = t.toInt(&ok);
    if (ok)
        return n >= 0 && n <= 29 ? n : -1;
    const QStringList columns = ContactFields::fieldColumns();
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(t, Qt::CaseInsensitive) == 0)
            return i + 1;
    const qsizetype caption = captions.indexOf(t);
    return caption >= 0 ? int(caption) : -1;
}

// A comma-separated list of at most `most` entries as at least 30 entries; false with the
// unknown name (or the first one too many) in *bad.
bool parseEntries(const QString &list, const QStringList &captions, QList<int> *entries,
                  QString *bad, int most = 30)
{
    const QStringList parts = list.split(QLatin1Char(','));
    if (parts.size() > most) {
        *bad = parts[most];
        return false;
    }
    entries->fill(0, qMax<qsizetype>(30, parts.size()));
    for (int k = 0; k < parts.size(); ++k) {
        const int e = entryOf(parts[k], captions);
        if (e < 0) {
            *bad = parts[k];
            return false;
        }
        (*entries)[k] = e;
    }
    return true;
}

void collectGroups(const QList<GroupTreeNode> &nodes, const QString &name, QStringList *ids)
{
    for (const GroupTreeNode &n : nodes) {
        if (n.name == name)
            *ids << QString::number(n.id);
        collectGroups(n.children, name, ids);
    }
}

bool isVCard(const QByteArray &bytes)
{
    QString text;
    // The first bytes may end inside a character or be in a code page detection cannot name;
    // the words looked for are ASCII in every 8-bit code page.
    if (!TextEncoding::decode(bytes.left(4096), QStringLiteral("auto"), &text))
        text = QString::fromLatin1(bytes.left(4096));
    text = text.trimmed().toUpper();
    text.remove(QLatin1Char(' '));
    return text.startsWith(QLatin1String("BEGIN:VCARD"));
}

int failed(VerbSession &session, const QString &line)
{
    session.out().error(line.simplified());
    return CommandLine::ExitFailed;
}

int usage(VerbSession &session, const QString &line)
{
    session.out().error(line);
    return CommandLine::ExitUsage;
}

int runImport(const QCommandLineParser &parser, VerbSession &session)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return usage(session, QStringLiteral("import needs exactly one FILE"));
    const QString fileName = args.first();
    QChar separator;
    if (parser.isSet(SeparatorOption)) {
        separator = separatorOf(parser.value(SeparatorOption));
        if (separator.isNull())
            return usage(session, QStringLiteral("the separator must be one character or 'tab'"));
    }
    QChar enclosing;
    if (parser.isSet(EnclosingOption)) {
        const QString e = parser.value(EnclosingOption);
        if (e.size() != 1)
            return usage(session, QStringLiteral("the enclosing character is one character"));
        enclosing = e.at(0);
    }
    const QString encoding =
        parser.isSet(EncodingOption) ? parser.value(EncodingOption) : QStringLiteral("auto");

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failed(session, translate("messageFileNotReadable",
                                         "Die Datei %1 kann nicht gelesen werden: %2")
                                   .arg(fileName, file.errorString()));
    const QByteArray head = file.read(4096);
    file.close();

    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    Tdata &data = session.data();
    // One pass through the file: see Tdata::passOnce.
    data.passOnce();
    const Settings &settings = session.settings();

    ContactImport::Options options;
    options.groupsRequired = true;
    options.keepIds = false; // only their number is told
    if (!parser.values(GroupOption).isEmpty()) {
        QList<GroupTreeNode> tree;
        try {
            tree = data.FillGroupTree(false);
        } catch (const DbError &e) {
            return failed(session, e.text());
        }
        for (const QString &name : parser.values(GroupOption)) {
            QStringList ids;
            collectGroups(tree, name, &ids);
            if (ids.isEmpty())
                return failed(session,
                              translate("messageGroupNotFound", "Die Gruppe \"%1\" gibt es nicht.")
                                  .arg(name));
            if (ids.size() > 1)
                return failed(session, translate("messageGroupAmbiguous",
                                                 "Es gibt mehrere Gruppen namens \"%1\".")
                                           .arg(name));
            options.groupIds << ids.first();
        }
    }
    VerbOutput &out = session.out();
    ContactImport::Result result;
    QStringList skippedHeader; // the header line that names the columns, when there is one
    qint64 total = 0;
    options.progress = [&out, &total](qint64 done) {
        out.progress(done, total, translate("stringImporting", "Importiere"));
        return true;
    };

    if (isVCard(head)) {
        // The cards are read as they are written: their number is not known beforehand.
        result = ContactImport::importVCardFile(data, fileName, options);
    } else {
        // The file is read in pieces: once to check that it decodes, once to count its records
        // and once as they are written, never whole.
        DelimitedReader text;
        QString error;
        if (!text.open(fileName, encoding, &error))
            return failed(session, error);
        if (separator.isNull())
            separator = text.detectedSeparator();
        if (enclosing.isNull())
            enclosing = text.detectedEnclosing(separator);
        text.setDialect(separator, !parser.isSet(NoQuotesOption), enclosing);
        if (!text.scan(&error))
            return failed(session, error);
        if (text.count() == 0)
            return failed(session,
                          translate("messageImportEmpty", "Die Datei enthält keine Datensätze."));
        if (text.columnCount() < 0)
            return failed(session, DelimitedText::tooManyColumnsMessage());
        const QStringList header = text.header();
        const QStringList captions = DelimitedText::entryCaptions(&settings);
        QList<int> mapping;
        const QString columns =
            parser.isSet(ColumnsOption) ? parser.value(ColumnsOption) : QStringLiteral("auto");
        bool skipFirst = parser.isSet(SkipOption);
        if (columns == QLatin1String("auto")) {
            mapping = DelimitedText::proposeMapping(header, &settings);
            skipFirst = true; // the first line is the header the mapping came from
        } else {
            QString bad;
            if (!parseEntries(columns, captions, &mapping, &bad, DelimitedText::MaxColumns))
                return usage(session,
                             QStringLiteral("unknown contact field '%1' in --columns").arg(bad));
        }
        if (mapping.count(0) == mapping.size())
            return failed(session, translate("messageImportNoMapping",
                                             "Keine Spalte der Datei ist einem Kontaktfeld "
                                             "zugeordnet."));
        total = text.count() - (skipFirst ? 1 : 0);
        if (skipFirst)
            skippedHeader = header;
        result = ContactImport::importText(data, text, mapping, skipFirst, options);
    }
    out.endProgress();
    if (!result.ok)
        return failed(session, result.error);
    if (!result.skippedColumns.isEmpty())
        out.message(DelimitedText::skippedColumnsMessage(result.skippedColumns, skippedHeader));
    QString message =
        translate("messageImportCount", "%1 Kontakte wurden importiert.").arg(result.count);
    if (result.grouped)
        message += QLatin1Char(' ') + translate("messageGroupingSuccess",
                                                "Die Kontakte wurden erfolgreich kategorisiert.");
    out.message(message);
    return CommandLine::ExitOk;
}

// One file per card in the folder (made when missing, once the statement runs); a name taken by
// an earlier card of the run gets " (2)", " (3)" … so that no card overwrites another. Each card is
// written as it is read. Throws DbError.
int splitVCards(VerbSession &session, Tdata &data, const QString &filter, const QString &dir,
                VCardWriter::Version version, const QStringList &freeNames)
{
    QDir folder(dir);
    bool made = false;
    QString error;
    auto makeFolder = [&] {
        made = true;
        if (folder.mkpath(QStringLiteral(".")))
            return true;
        error = translate("messageFolderNotCreated", "Der Ordner %1 kann nicht angelegt werden.")
                    .arg(dir);
        return false;
    };
    VCardWriter::Writer writer(version, freeNames);
    QSet<QString> taken;
    QByteArray text;
    int count = 0;
    VCardExport::forEachCard(data, filter, [&](const VCardWriter::Card &card) {
        if (!made && !makeFolder())
            return false;
        const QString name = VCardWriter::fileNameFor(card);
        QString candidate = name;
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = name.chopped(4) + QStringLiteral(" (%1).vcf").arg(n);
        taken.insert(candidate.toLower());
        text.resize(0);
        writer.append(text, card);
        if (!ContactExport::writeFile(folder.filePath(candidate), text, &error))
            return false;
        ++count;
        return true;
    });
    if (!made)
        makeFolder();
    if (!error.isEmpty())
        return failed(session, error);
    session.out().message(
        translate("messageExportCount", "%1 Kontakte wurden exportiert.").arg(count));
    return CommandLine::ExitOk;
}

int runExport(const QCommandLineParser &parser, VerbSession &session)
{
    const QStringList args = parser.positionalArguments();
    const bool split = parser.isSet(SplitOption);
    if (split ? !args.isEmpty() : args.size() != 1)
        return usage(session, split ? QStringLiteral("export --split DIR takes no FILE")
                                    : QStringLiteral("export needs exactly one FILE"));
    const QString fileName = split ? QString() : args.first();
    QString format = parser.value(FormatOption).toLower();
    if (format.isEmpty())
        format = split || fileName.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive)
                     ? QStringLiteral("vcard")
                     : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("vcard"))
        return usage(session, QStringLiteral("the format is csv or vcard"));
    VCardWriter::Version version = VCardWriter::Version::V30;
    if (parser.isSet(VCardVersionOption) &&
        !VCardWriter::parseVersion(parser.value(VCardVersionOption), &version))
        return usage(session, QStringLiteral("the vCard version is 3.0 or 4.0"));
    if (format != QLatin1String("vcard") && (split || parser.isSet(VCardVersionOption)))
        return usage(session, QStringLiteral("--split and --vcard-version are for vCards"));

    Settings &settings = session.settings();
    QChar separator = separatorOf(settings.text(Keys::IoText));
    if (separator.isNull())
        separator = QLatin1Char(';');
    if (parser.isSet(SeparatorOption)) {
        separator = separatorOf(parser.value(SeparatorOption));
        if (separator.isNull())
            return usage(session, QStringLiteral("the separator must be one character or 'tab'"));
    }
    QChar enclosing = settings.text(Keys::IoField).left(1).isEmpty()
                          ? QChar()
                          : settings.text(Keys::IoField).at(0);
    if (parser.isSet(EnclosingOption)) {
        const QString e = parser.value(EnclosingOption);
        if (e.size() > 1)
            return usage(session, QStringLiteral("the enclosing character is one character"));
        enclosing = e.isEmpty() ? QChar() : e.at(0);
    }
    int encoding = settings.integer(Keys::OutEncoding, 0, TextEncoding::ExportCount - 1);
    if (parser.isSet(EncodingOption)) {
        encoding = TextEncoding::exportIndex(parser.value(EncodingOption));
        if (encoding < 0)
            return usage(session, QStringLiteral("unknown encoding '%1'; one of: %2")
                                      .arg(parser.value(EncodingOption),
                                           TextEncoding::exportNames().join(QStringLiteral(", "))));
    }
    const QStringList captions = DelimitedText::entryCaptions(&settings);
    QList<int> chosen = DelimitedText::parseMapping(settings.text(Keys::Ecb));
    if (parser.isSet(FieldsOption)) {
        QString bad;
        if (!parseEntries(parser.value(FieldsOption), captions, &chosen, &bad))
            return usage(session,
                         QStringLiteral("unknown contact field '%1' in --fields").arg(bad));
    } else if (chosen.count(0) == chosen.size()) {
        // Nothing chosen in the window yet: every field in its order.
        for (int k = 0; k < 29; ++k)
            chosen[k] = k + 1;
    }
    int searchField = 0;
    if (parser.isSet(SearchFieldOption)) {
        const int e = entryOf(parser.value(SearchFieldOption), captions);
        if (e <= 0)
            return usage(
                session,
                QStringLiteral("unknown search field '%1'").arg(parser.value(SearchFieldOption)));
        searchField = e - 1;
    }

    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    Tdata &data = session.data();
    data.passOnce();
    ContactList &list = session.list();
    QString filter = ContactExport::listFilter(list);
    if (parser.isSet(FilterOption) && !parser.value(FilterOption).isEmpty()) {
        const QString statement = ContactFilter::searchStatement(
            data.dialect(), parser.value(FilterOption), searchField, data.hasSearchIndex());
        filter = QStringLiteral("WHERE contacts.id IN (SELECT id FROM (%1) AS found) %2")
                     .arg(statement, list.activeOrder());
    }
    int count = 0;
    qsizetype replaced = 0;
    QString error;
    try {
        if (split) {
            return splitVCards(session, data, filter, parser.value(SplitOption), version,
                               ContactExport::freeFieldNames(settings));
        } else if (format == QLatin1String("vcard")) {
            // Written as read, like the CSV below.
            if (!VCardExport::writeFile(data, fileName, filter, version,
                                        ContactExport::freeFieldNames(settings), &count, &error))
                return failed(session, error);
        } else {
            if (chosen.count(0) == chosen.size())
                return failed(session, translate("messageExportNoFields",
                                                 "Bitte wählen Sie mindestens ein Datenfeld aus."));
            // Written as read, in pieces: memory stays flat whatever the number of contacts.
            CsvExport::Outcome outcome;
            if (!CsvExport::writeFile(
                    data, fileName,
                    ContactExport::headerLine(chosen, captions, separator, enclosing), chosen,
                    separator, enclosing, filter, encoding, &outcome, &error))
                return failed(session, error);
            count = outcome.count;
            replaced = outcome.replaced;
        }
    } catch (const DbError &e) {
        return failed(session, e.text());
    }
    if (replaced > 0)
        session.out().message(ContactExport::replacedMessage(replaced, encoding));
    session.out().message(
        translate("messageExportCount", "%1 Kontakte wurden exportiert.").arg(count));
    return CommandLine::ExitOk;
}
} // namespace

Verb importVerb()
{
    Verb verb;
    verb.name = QStringLiteral("import");
    verb.summary = QStringLiteral("imports contacts from a CSV or vCard file");
    verb.arguments = QStringLiteral("FILE");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("FILE"),
                                     QStringLiteral("CSV or vCard file (told apart by content)"));
        parser.addOption({GroupOption,
                          QStringLiteral("puts the new contacts into group <NAME> (repeatable)"),
                          QStringLiteral("NAME")});
        parser.addOption({SeparatorOption,
                          QStringLiteral("field separator <C> (one character or 'tab'); "
                                         "detected when not given"),
                          QStringLiteral("C")});
        parser.addOption(
            {EncodingOption,
             QStringLiteral("encoding <E>: auto (default), ANSI, UTF-8, UTF-16LE, UTF-16BE, "
                            "UTF-7 or any code page name such as Shift_JIS; a byte-order mark "
                            "always wins"),
             QStringLiteral("E")});
        parser.addOption(
            {ColumnsOption,
             QStringLiteral("the contact field of each column, comma-separated: column names "
                            "(lastname, mail …), field numbers 1-29, or '-' to skip; 'auto' "
                            "(default) maps the header line"),
             QStringLiteral("LIST")});
        parser.addOption({SkipOption, QStringLiteral("does not import the first line")});
        parser.addOption({NoQuotesOption, QStringLiteral("fields are not enclosed")});
        parser.addOption({EnclosingOption,
                          QStringLiteral("the character <C> that encloses fields; detected when "
                                         "not given (a double quote unless the fields say "
                                         "otherwise)"),
                          QStringLiteral("C")});
    };
    verb.run = runImport;
    return verb;
}

Verb exportVerb()
{
    Verb verb;
    verb.name = QStringLiteral("export");
    verb.summary = QStringLiteral("exports contacts to a CSV or vCard file");
    verb.arguments = QStringLiteral("FILE");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("the file to write (replaced whole); none with --split"));
        parser.addOption({FormatOption,
                          QStringLiteral("csv or vcard; by default vcard for *.vcf, else csv"),
                          QStringLiteral("FORMAT")});
        parser.addOption({EncodingOption,
                          QStringLiteral("CSV encoding <E>: ANSI, ASCII, Unicode (UTF-16LE), "
                                         "Big Endian Unicode (UTF-16BE), UTF-7, UTF-8; "
                                         "default the setting out.encoding"),
                          QStringLiteral("E")});
        parser.addOption({SeparatorOption,
                          QStringLiteral("field separator <C>; default the setting io.text"),
                          QStringLiteral("C")});
        parser.addOption({EnclosingOption,
                          QStringLiteral("enclosing character <C> (empty for none); default the "
                                         "setting io.field"),
                          QStringLiteral("C")});
        parser.addOption(
            {FieldsOption,
             QStringLiteral("the fields of the 30 columns, comma-separated (column names, "
                            "field numbers, '-' for an empty column); default the export "
                            "window's last choice, or all fields"),
             QStringLiteral("LIST")});
        parser.addOption({FilterOption,
                          QStringLiteral("only the contacts the search field would list for "
                                         "<TEXT> (\"@text\" searches every field)"),
                          QStringLiteral("TEXT")});
        parser.addOption({SearchFieldOption,
                          QStringLiteral("the field --filter searches (default lastname)"),
                          QStringLiteral("FIELD")});
        parser.addOption({VCardVersionOption,
                          QStringLiteral("the vCard version <V>: 3.0 (default) or 4.0"),
                          QStringLiteral("V")});
        parser.addOption({SplitOption,
                          QStringLiteral("writes one vCard file per contact into folder <DIR> "
                                         "instead of FILE"),
                          QStringLiteral("DIR")});
    };
    verb.run = runExport;
    return verb;
}

} // namespace ExchangeVerbs
