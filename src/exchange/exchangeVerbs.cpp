/*
 * Runs the import and export verbs of the command line. Each verb registers its options, turns the
 * parsed line into a request structure and then works on the session's database, reporting through
 * the session's output. The steps hand back an exit status that callers test as a number, so
 * ExitOk must stay zero and any other value stops the run. Import decides by the file's first
 * bytes between the vCard reader and the piecewise text reader, which needs a dialect and a scan
 * before its records are used. Export builds one SQL filter and passes it to the CSV writer, the
 * vCard writer or the one-file-per-card loop.
 */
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
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace ExchangeVerbs {

namespace {
// The option names are constants because the addOptions functions register them and the readers
// look them up again; a name spelled differently in the two places would not be found. Separator,
// encoding and enclosing serve both verbs.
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
    // The second form is the two characters backslash and t, as a shell passes them on, not a real
    // tab; a real tab is covered by the one-character case below.
    if (text == QLatin1String("tab") || text == QLatin1String("\\t"))
        return QLatin1Char('\t');
    // Empty text and ";;" both give the null character. For an option that is a usage error, while
    // a stored setting falls back to a semicolon.
    return text.size() == 1 ? text.at(0) : QChar();
}

// An entry number (0 .. 29), a column name or a caption; -1 when unknown.
int entryOf(const QString &text, const QStringList &captions)
{
    const QString t = text.trimmed();
    // Entry 0 is the empty column, so "lastname,,mail" and "lastname,-,mail" mean the same: the
    // second column is left out.
    if (t.isEmpty() || t == QLatin1String("-"))
        return 0;
    bool ok = false;
    const int n = t.toInt(&ok);
    // A text that reads as a number is settled here and not tried as a name: "30" gives -1 even if
    // a caption should read so.
    if (ok)
        return n >= 0 && n <= 29 ? n : -1;
    const QStringList columns = ContactFields::fieldColumns();
    // Column names are compared without regard to case. The list starts at the first contact field
    // while entry 0 is the empty one, hence the shift: index 0 becomes entry 1.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(t, Qt::CaseInsensitive) == 0)
            return i + 1;
    // The captions include entry 0, so the index is the entry itself and needs no shift. The match
    // is exact in case, and of two equal captions the first one counts.
    const qsizetype caption = captions.indexOf(t);
    return caption >= 0 ? int(caption) : -1;
}

// A comma-separated list of at most `most` entries as at least 30 entries; false with the
// unknown name (or the first one too many) in *bad.
bool parseEntries(const QString &list, const QStringList &captions, QList<int> *entries,
                  QString *bad, int most = 30)
{
    const QStringList parts = list.split(QLatin1Char(','));
    // Checked before anything is stored. With the default of 30, a list of 31 parts is refused and
    // parts[30], the 31st, is the one named in the message.
    if (parts.size() > most) {
        *bad = parts[most];
        return false;
    }
    // fill() with a size both resizes and clears, so nothing of an earlier mapping survives. A
    // list of three names gives three entries and 27 zeros; a list of 40, where allowed, gives 40
    // entries.
    entries->fill(0, qMax<qsizetype>(30, parts.size()));
    for (int k = 0; k < parts.size(); ++k) {
        const int e = entryOf(parts[k], captions);
        // The entries before the unknown one are already stored at this point, so the list is
        // usable only after a true result.
        if (e < 0) {
            *bad = parts[k];
            return false;
        }
        (*entries)[k] = e;
    }
    return true;
}

// Walks the whole group tree and gathers the id of each group whose name matches exactly, at any
// depth. It does not stop at the first match, because resolveGroups needs to tell one group from
// several of the same name.
void collectGroups(const QList<GroupTreeNode> &nodes, const QString &name, QStringList *ids)
{
    for (const GroupTreeNode &n : nodes) {
        if (n.name == name)
            *ids << QString::number(n.id);
        // Children are searched below a matching group too, since a group may hold another one of
        // its own name.
        collectGroups(n.children, name, ids);
    }
}

// What `crvp import` was asked for. The column list stays text: it applies to text files only,
// and whether the file is one is known once it is read.
struct ImportRequest {
    QString fileName;
    QChar separator; // null: the file's own
    QChar enclosing; // null: the file's own
    bool quoted = true;
    QString encoding = QStringLiteral("auto");
    // With "auto" the mapping is proposed from the first record, which is then left out of the
    // import whatever skipFirst says.
    QString columns = QStringLiteral("auto");
    bool skipFirst = false;
    QStringList groups;
};

// The import's command line as a request; ExitOk, or ExitUsage with the line on stderr.
int readImportOptions(const QCommandLineParser &parser, VerbSession &session, ImportRequest *r)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return session.usage(translate("messageImportNeedsFile", "import needs exactly one FILE"));
    r->fileName = args.first();
    if (parser.isSet(SeparatorOption)) {
        r->separator = separatorOf(parser.value(SeparatorOption));
        // A null separator in the request means "detect it", so an unusable one has to be refused
        // here; passed on, it would silently turn into detection.
        if (r->separator.isNull())
            return session.usage(translate("messageSeparatorOneCharacter",
                                           "the separator must be one character or 'tab'"));
    }
    if (parser.isSet(EnclosingOption)) {
        const QString e = parser.value(EnclosingOption);
        // An empty value is refused here, unlike in the export, where it stands for no enclosing
        // character. Importing fields that are not enclosed is what the no-quotes option is for.
        if (e.size() != 1)
            return session.usage(translate("messageEnclosingOneCharacter",
                                           "the enclosing character is one character"));
        r->enclosing = e.at(0);
    }
    if (parser.isSet(EncodingOption))
        r->encoding = parser.value(EncodingOption);
    if (parser.isSet(ColumnsOption))
        r->columns = parser.value(ColumnsOption);
    r->skipFirst = parser.isSet(SkipOption);
    r->quoted = !parser.isSet(NoQuotesOption);
    // values() and not value(): the option may be given several times, and each group is wanted.
    r->groups = parser.values(GroupOption);
    return CommandLine::ExitOk;
}

// A delimited text file through the import. The file is read in pieces: once to check that it
// decodes, once to count its records and once as they are written, never whole. *total is the
// number of records to write (the progress's end), *skippedHeader the header line left out.
int importTextFile(VerbSession &session, const ImportRequest &r,
                   const ContactImport::Options &options, qint64 *total, QStringList *skippedHeader,
                   ContactImport::Result *result)
{
    const Settings &settings = session.settings();
    DelimitedReader text;
    QString error;
    // The steps on the reader build on each other: opening gives the sample for the detection, the
    // dialect decides where records and fields end, and scan() fills the count, the columns and
    // the header that are read below.
    if (!text.open(r.fileName, r.encoding, &error))
        return session.failed(error);
    // The separator is settled first because the enclosing character is detected on fields split
    // at it. A character given on the command line wins over the detected one.
    const QChar separator = r.separator.isNull() ? text.detectedSeparator() : r.separator;
    const QChar enclosing = r.enclosing.isNull() ? text.detectedEnclosing(separator) : r.enclosing;
    text.setDialect(separator, r.quoted, enclosing);
    if (!text.scan(&error))
        return session.failed(error);
    if (text.count() == 0)
        return session.failed(
            translate("messageImportEmpty", "Die Datei enthält keine Datensätze."));
    // scan() leaves a negative column count when one of the records it examined has more than
    // MaxColumns columns.
    if (text.columnCount() < 0)
        return session.failed(DelimitedText::tooManyColumnsMessage());
    const QStringList header = text.header();
    QList<int> mapping;
    bool skipFirst = r.skipFirst;
    if (r.columns == QLatin1String("auto")) {
        mapping = DelimitedText::proposeMapping(header, &settings);
        skipFirst = true; // the first line is the header the mapping came from
    } else {
        QString bad;
        // The limit is that of the file and not the default of 30, because an imported file may
        // have more columns than there are contact fields; the surplus ones can be given as '-'.
        if (!parseEntries(r.columns, DelimitedText::entryCaptions(&settings), &mapping, &bad,
                          DelimitedText::MaxColumns))
            return session.usage(
                translate("messageUnknownFieldColumns", "unknown contact field '%1' in --columns")
                    .arg(bad));
    }
    // The mapping has at least 30 entries and 0 means unmapped, so this holds when no column leads
    // to a contact field. It is refused before a contact is written.
    if (mapping.count(0) == mapping.size())
        return session.failed(translate("messageImportNoMapping",
                                        "Keine Spalte der Datei ist einem Kontaktfeld "
                                        "zugeordnet."));
    *total = text.count() - (skipFirst ? 1 : 0);
    // The first record is handed out as column names only when it is left out of the import;
    // otherwise it is a contact, and its values must not appear as names in the message about
    // skipped columns.
    if (skipFirst)
        *skippedHeader = header;
    *result = ContactImport::importText(session.data(), text, mapping, skipFirst, options);
    return CommandLine::ExitOk;
}

int importFile(VerbSession &session, const ImportRequest &r)
{
    // Opened before the database, so that a file that cannot be read is reported without one being
    // opened. Only the start is needed, to tell the format; the importers get the file by its
    // name.
    QFile file(r.fileName);
    if (!file.open(QIODevice::ReadOnly))
        return session.failed(
            translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                .arg(r.fileName, file.errorString()));
    const QByteArray head = file.read(4096);
    file.close();

    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    Tdata &data = session.data();
    // One pass through the file: see Tdata::passOnce.
    data.passOnce();

    ContactImport::Options options;
    options.groupsRequired = true;
    options.keepIds = false; // only their number is told
    // Groups are resolved before the first contact is written, so a misspelt or ambiguous name
    // ends the run with nothing imported.
    if (const int status = resolveGroups(session, r.groups, &options.groupIds))
        return status;
    VerbOutput &out = session.out();
    ContactImport::Result result;
    QStringList skippedHeader; // the header line that names the columns, when there is one
    qint64 total = 0;
    // Both variables are captured by reference: total is still 0 here and gets its value in
    // importTextFile. They live in this function, so the options must not be used after it
    // returns. For vCards total stays 0.
    options.progress = [&out, &total](qint64 done) {
        out.progress(done, total, translate("stringImporting", "Importiere"));
        return true;
    };

    // The content decides, not the extension. Separator, enclosing character, encoding, column
    // list and the skipped first line have no effect on vCards.
    if (ContactImport::looksLikeVCard(head)) {
        // The cards are read as they are written: their number is not known beforehand.
        result = ContactImport::importVCardFile(data, r.fileName, options);
    } else if (const int status =
                   importTextFile(session, r, options, &total, &skippedHeader, &result)) {
        return status;
    }
    // The progress is ended first, so that the error or the messages below do not run into it.
    out.endProgress();
    if (!result.ok)
        return session.failed(result.error);
    if (!result.skippedColumns.isEmpty())
        out.message(DelimitedText::skippedColumnsMessage(result.skippedColumns, skippedHeader));
    // The result is one message of up to three sentences; the updated contacts and the groups are
    // mentioned when there are any. Ten new and two updated contacts give "10 Kontakte wurden
    // importiert. 2 Kontakte wurden aktualisiert."
    QString message =
        translate("messageImportCount", "%1 Kontakte wurden importiert.").arg(result.count);
    if (result.updated > 0)
        message += QLatin1Char(' ') +
                   translate("messageImportUpdatedCount", "%1 Kontakte wurden aktualisiert.")
                       .arg(result.updated);
    if (result.grouped)
        message += QLatin1Char(' ') + translate("messageGroupingSuccess",
                                                "Die Kontakte wurden erfolgreich kategorisiert.");
    out.message(message);
    return CommandLine::ExitOk;
}

// Reads the whole command line before anything is opened, so that a wrong option costs no file or
// database access. An unknown name in the column list shows up later, once the file proves to be a
// text file.
int runImport(const QCommandLineParser &parser, VerbSession &session)
{
    ImportRequest request;
    if (const int status = readImportOptions(parser, session, &request))
        return status;
    return importFile(session, request);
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
        // Set before the attempt, not after its success: a folder that could not be made is not
        // tried a second time after the loop.
        made = true;
        if (folder.mkpath(QStringLiteral(".")))
            return true;
        error = translate("messageFolderNotCreated", "Der Ordner %1 kann nicht angelegt werden.")
                    .arg(dir);
        return false;
    };
    VCardWriter::Writer writer(version, freeNames);
    // Holds the names in lower case, because "Anna.vcf" and "anna.vcf" are the same file on file
    // systems that ignore case.
    QSet<QString> taken;
    QByteArray text;
    int count = 0;
    VCardExport::forEachCard(data, filter, [&](const VCardWriter::Card &card) {
        // The folder is made when the first card arrives, so a statement that throws before that
        // leaves no folder behind.
        if (!made && !makeFolder())
            return false;
        const QString name = VCardWriter::fileNameFor(card);
        QString candidate = name;
        // Counts up until the name is free. With "Anna.vcf" and "Anna (2).vcf" taken, the third
        // card gets "Anna (3).vcf": the number is put on the original name, whose last four
        // characters are the extension.
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = name.chopped(4) + QStringLiteral(" (%1).vcf").arg(n);
        taken.insert(candidate.toLower());
        // The buffer is shared by all cards and the writer appends to it; without emptying it each
        // file would contain the earlier cards as well.
        text.resize(0);
        writer.append(text, card);
        if (!ContactExport::writeFile(folder.filePath(candidate), text, &error))
            return false;
        ++count;
        return true;
    });
    // Without any card the loop has not made the folder. It is made now, so that an empty result
    // still leaves the folder asked for and reports 0 contacts.
    if (!made)
        makeFolder();
    // Holds the failure of the folder or of a single file. Cards written before the failure stay
    // in the folder.
    if (!error.isEmpty())
        return session.failed(error);
    session.out().message(
        translate("messageExportCount", "%1 Kontakte wurden exportiert.").arg(count));
    return CommandLine::ExitOk;
}

// What `crvp export` was asked for, the settings' defaults filled in.
struct ExportRequest {
    QString fileName; // not with split
    bool split = false;
    QString splitDir;   // with split: one vCard file per contact into this folder
    bool vCard = false; // else CSV
    VCardWriter::Version version = VCardWriter::Version::V30;
    QChar separator;      // CSV
    QChar enclosing;      // CSV; null for none
    int encoding = 0;     // CSV, a TextEncoding export index
    QStringList captions; // the entries' captions, for the CSV header
    QList<int> fields;    // the entry of each CSV column, 0 for an empty one
    QString search;       // the search field's text; empty for the list
    // Counted from 0, one less than the entry number, because the empty entry cannot be searched.
    // 0 is the default when no search field is given.
    int searchField = 0;
};

// The file or folder, the format and the vCard version of the export; ExitOk or ExitUsage.
int readExportTarget(const QCommandLineParser &parser, VerbSession &session, ExportRequest *r)
{
    const QStringList args = parser.positionalArguments();
    const bool split = parser.isSet(SplitOption);
    // With split the folder is the option's value, so no positional argument may be left; without
    // it exactly one is needed, which makes args.first() below valid.
    if (split ? !args.isEmpty() : args.size() != 1)
        return session.usage(
            split ? translate("messageSplitTakesNoFile", "export --split DIR takes no FILE")
                  : translate("messageExportNeedsFile", "export needs exactly one FILE"));
    r->split = split;
    if (split)
        r->splitDir = parser.value(SplitOption);
    else
        r->fileName = args.first();
    QString format = parser.value(FormatOption).toLower();
    // A given format wins over the extension, so "list.txt" can be written as vCard. Without one,
    // "list.VCF" and any split export are vCards and the rest is CSV.
    if (format.isEmpty())
        format = split || r->fileName.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive)
                     ? QStringLiteral("vcard")
                     : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("vcard"))
        return session.usage(translate("messageFormatCsvOrVcard", "the format is csv or vcard"));
    r->vCard = format == QLatin1String("vcard");
    if (parser.isSet(VCardVersionOption) &&
        !VCardWriter::parseVersion(parser.value(VCardVersionOption), &r->version))
        return session.usage(translate("messageVCardVersion", "the vCard version is 3.0 or 4.0"));
    // Split defaults to vCard, so it gets here only together with an explicit csv format. The
    // vCard version is refused for CSV instead of being ignored.
    if (!r->vCard && (split || parser.isSet(VCardVersionOption)))
        return session.usage(
            translate("messageSplitForVCards", "--split and --vcard-version are for vCards"));
    return CommandLine::ExitOk;
}

// The CSV's separator, enclosing, encoding and columns, the settings' unless given; ExitOk or
// ExitUsage.
int readCsvOptions(const QCommandLineParser &parser, VerbSession &session, ExportRequest *r)
{
    Settings &settings = session.settings();
    // Settings come first and options replace them. A stored separator that cannot be used quietly
    // becomes a semicolon, while a bad one on the command line is an error the user gets to see.
    r->separator = separatorOf(settings.text(Keys::IoText));
    if (r->separator.isNull())
        r->separator = QLatin1Char(';');
    if (parser.isSet(SeparatorOption)) {
        r->separator = separatorOf(parser.value(SeparatorOption));
        if (r->separator.isNull())
            return session.usage(translate("messageSeparatorOneCharacter",
                                           "the separator must be one character or 'tab'"));
    }
    const QString storedEnclosing = settings.text(Keys::IoField);
    // Of a longer stored text only the first character counts; an empty one means that fields are
    // not enclosed.
    r->enclosing = storedEnclosing.isEmpty() ? QChar() : storedEnclosing.at(0);
    if (parser.isSet(EnclosingOption)) {
        const QString e = parser.value(EnclosingOption);
        // Empty is allowed and turns enclosing off for this export, even when the setting names a
        // character.
        if (e.size() > 1)
            return session.usage(translate("messageEnclosingOneCharacter",
                                           "the enclosing character is one character"));
        r->enclosing = e.isEmpty() ? QChar() : e.at(0);
    }
    r->encoding = settings.integer(Keys::OutEncoding, 0, TextEncoding::ExportCount - 1);
    if (parser.isSet(EncodingOption)) {
        // A negative index marks an unknown name; the message then lists the names that can be
        // used.
        r->encoding = TextEncoding::exportIndex(parser.value(EncodingOption));
        if (r->encoding < 0)
            return session.usage(
                translate("messageUnknownEncoding", "unknown encoding '%1'; one of: %2")
                    .arg(parser.value(EncodingOption),
                         TextEncoding::exportNames().join(QStringLiteral(", "))));
    }
    // Needed in three places: for the field names below, for the search field in readExportOptions
    // and for the header line of the CSV.
    r->captions = DelimitedText::entryCaptions(&settings);
    r->fields = DelimitedText::parseMapping(settings.text(Keys::Ecb));
    if (parser.isSet(FieldsOption)) {
        QString bad;
        // The default limit of 30 applies here. The entries replace the stored mapping as a whole,
        // so columns not listed become empty ones and do not keep their stored field.
        if (!parseEntries(parser.value(FieldsOption), r->captions, &r->fields, &bad))
            return session.usage(
                translate("messageUnknownFieldFields", "unknown contact field '%1' in --fields")
                    .arg(bad));
    } else if (r->fields.count(0) == r->fields.size()) {
        // Nothing chosen in the window yet: every field in its order.
        for (int k = 0; k < 29; ++k)
            r->fields[k] = k + 1;
    }
    return CommandLine::ExitOk;
}

// The export's command line as a request; ExitOk, or ExitUsage with the line on stderr.
int readExportOptions(const QCommandLineParser &parser, VerbSession &session, ExportRequest *r)
{
    if (const int status = readExportTarget(parser, session, r))
        return status;
    // Runs for vCard exports too, because the search field below is looked up in the captions it
    // fills. A wrong CSV option is therefore reported for a vCard file as well.
    if (const int status = readCsvOptions(parser, session, r))
        return status;
    if (parser.isSet(SearchFieldOption)) {
        const int e = entryOf(parser.value(SearchFieldOption), r->captions);
        // Refuses 0 along with the unknown -1, since the empty column is nothing to search. Entry
        // 1 becomes search field 0.
        if (e <= 0)
            return session.usage(translate("messageUnknownSearchField", "unknown search field '%1'")
                                     .arg(parser.value(SearchFieldOption)));
        r->searchField = e - 1;
    }
    r->search = SearchOption(FilterOption).text(parser);
    return CommandLine::ExitOk;
}

// The contacts of the export: those the search finds, or the list as the window would show it,
// in the list's order.
QString exportFilter(VerbSession &session, const ExportRequest &r)
{
    ContactList &list = session.list();
    if (r.search.isEmpty())
        return ContactExport::listFilter(list);
    // The search is used as a set of ids, because the order of an inner statement does not carry
    // over; the list's own order clause is put behind it. Both texts go into one arg() call, which
    // replaces in a single pass, so a "%2" inside the search statement is left as it is.
    return QStringLiteral("WHERE contacts.id IN (SELECT id FROM (%1) AS found) %2")
        .arg(SearchOption::statement(session, r.search, r.searchField), list.orderSql());
}

// Throws DbError.
int writeExport(VerbSession &session, const ExportRequest &r, const QString &filter)
{
    Tdata &data = session.data();
    const Settings &settings = session.settings();
    // Split exports report their own count and failures, so nothing below applies to them.
    if (r.split)
        return splitVCards(session, data, filter, r.splitDir, r.version,
                           ContactExport::freeFieldNames(settings));
    int count = 0;
    qsizetype replaced = 0;
    QString error;
    if (r.vCard) {
        // Written as read, like the CSV below.
        if (!VCardExport::writeFile(data, r.fileName, filter, r.version,
                                    ContactExport::freeFieldNames(settings), &count, &error))
            return session.failed(error);
    } else {
        // Reached with an explicit field list of nothing but empty columns, since readCsvOptions
        // fills in all fields when the stored choice is empty. Checked before the writer is
        // called, so no file is touched.
        if (r.fields.count(0) == r.fields.size())
            return session.failed(translate("messageExportNoFields",
                                            "Bitte wählen Sie mindestens ein Datenfeld aus."));
        // Written as read, in pieces: memory stays flat whatever the number of contacts.
        CsvExport::Outcome outcome;
        if (!CsvExport::writeFile(
                data, r.fileName,
                ContactExport::headerLine(r.fields, r.captions, r.separator, r.enclosing), r.fields,
                r.separator, r.enclosing, filter, r.encoding, &outcome, &error))
            return session.failed(error);
        count = outcome.count;
        replaced = outcome.replaced;
    }
    // Only the CSV branch sets this number; for vCards it stays 0 and the message is left out.
    if (replaced > 0)
        session.out().message(ContactExport::replacedMessage(replaced, r.encoding));
    session.out().message(
        translate("messageExportCount", "%1 Kontakte wurden exportiert.").arg(count));
    return CommandLine::ExitOk;
}

// The options are read in full before the database is opened. exportFilter and writeExport need
// the open database, as they use the session's list and data.
int runExport(const QCommandLineParser &parser, VerbSession &session)
{
    ExportRequest request;
    if (const int status = readExportOptions(parser, session, &request))
        return status;
    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    session.data().readOnce();
    // Building the filter belongs inside as well as the writing: a DbError from either, or from
    // the cards of a split export, becomes a message and a failed status here.
    try {
        return writeExport(session, request, exportFilter(session, request));
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
}
} // namespace

// Turns group names into ids, appended in the order of the names. The tree is loaded once and
// searched for each name; the first name that is missing or occurs more than once ends the search
// with a message. Needs an open database unless the list of names is empty.
int resolveGroups(VerbSession &session, const QStringList &names, QStringList *groupIds)
{
    if (names.isEmpty())
        return CommandLine::ExitOk;
    QList<GroupTreeNode> tree;
    try {
        tree = session.data().FillGroupTree(false);
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
    for (const QString &name : names) {
        QStringList ids;
        collectGroups(tree, name, &ids);
        // A name must lead to exactly one group: with none there is nothing to assign, and with
        // several, for example a "Privat" under two parents, a choice would be arbitrary.
        if (ids.isEmpty())
            return session.failed(
                translate("messageGroupNotFound", "Die Gruppe \"%1\" gibt es nicht.").arg(name));
        if (ids.size() > 1)
            return session.failed(
                translate("messageGroupAmbiguous", "Es gibt mehrere Gruppen namens \"%1\".")
                    .arg(name));
        *groupIds << ids.first();
    }
    return CommandLine::ExitOk;
}

// Describes the import to the command line: the texts for the help, the options it accepts and the
// function that runs it. The defaults named in the help texts are not registered with the parser;
// they come from ImportRequest and the detection, so both places have to change together.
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
        // Without a value name an option is a plain switch, which readImportOptions asks for with
        // isSet().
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

// Describes the export in the same way. No default values are registered here either: the readers
// use isSet() or an empty value to see that an option was left out, and then take the setting or
// the value preset in ExportRequest.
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
        // SearchOption registers the filter under this name, and readExportOptions reads it back
        // through an object made with the same name.
        SearchOption(FilterOption).addTo(parser);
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
