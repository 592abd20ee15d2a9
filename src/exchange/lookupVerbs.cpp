/*
 * Provides three command line verbs that look up contacts: list, show and query. A Verb object
 * carries the name, the help texts, a function that registers options and the function that runs
 * it. The run functions check the command line first, then open the database, build a filter with
 * ContactFilter and read the matching contacts through VCardExport or CsvExport. What they find
 * goes to the session's output as aligned text, CSV, JSON, vCards or tab-separated address lines.
 * A DbError thrown while reading is turned into a failure status, so it does not leave the verb.
 */
#include "lookupVerbs.h"

#include "contactExport.h"
#include "csvExport.h"
#include "delimitedText.h"
#include "exchangeVerbs.h"
#include "store/vCardWriter.h"
#include "vCardExport.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace LookupVerbs {

namespace {
// The same constants register the options and read them back, so the two places cannot drift
// apart.
const QString GroupOption = QStringLiteral("group");
const QString FormatOption = QStringLiteral("format");
const QString NoFirstLineOption = QStringLiteral("no-first-line");

// A value on one line: control characters (tabs, line breaks) as blanks, runs of blanks as one.
QString oneLine(const QString &text)
{
    // simplified() handles white space alone. Other control characters would survive it, so they
    // become blanks first. A tab and a line break between two words end up as a single blank, and
    // blanks at either end go.
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out.simplified();
}

// The 29 fields in their order, as entries of DelimitedText (1 … 29).
QList<int> allEntries()
{
    // Entry numbers start at 1, while positions in ContactFields::fieldColumns() start at 0. Code
    // that goes from a column to its caption therefore adds 1.
    QList<int> entries;
    for (int e = 1; e <= 29; ++e)
        entries << e;
    return entries;
}

// Every contact of the filter as a card, in its order. Throws DbError.
QList<VCardWriter::Card> cardsOf(Tdata &data, const QString &filter)
{
    QList<VCardWriter::Card> cards;
    VCardExport::forEachCard(data, filter, [&cards](const VCardWriter::Card &card) {
        cards << card;
        return true;
    });
    return cards;
}

// One contact as a JSON object. The id is written as a number and becomes 0 if its text is not
// one. The fields use their column names as keys, not the translated captions, so scripts can read
// the result in any language.
QJsonObject jsonOf(const VCardWriter::Card &card)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), card.id.toLongLong());
    o.insert(QStringLiteral("key"), card.key);
    for (const QString &column : ContactFields::fieldColumns())
        o.insert(column, card.value(column));
    o.insert(QStringLiteral("modified"), card.modified);
    o.insert(QStringLiteral("groups"), QJsonArray::fromStringList(card.categories));
    return o;
}

// The list's short table: id, names, mail, phone and city, each column as wide as its widest
// value.
void writeTable(VerbOutput &out, const QList<VCardWriter::Card> &cards, const QStringList &captions)
{
    const QStringList columns{ContactColumn::lastname, ContactColumn::firstname,
                              ContactColumn::mail, ContactColumn::phone, ContactColumn::city};
    QList<QStringList> rows;
    // The head goes in as the first row, so the captions count towards the column widths like the
    // values below them. A column at position 0 of fieldColumns() takes caption 1.
    QStringList head{QStringLiteral("ID")};
    for (const QString &column : columns)
        head << captions.value(int(ContactFields::fieldColumns().indexOf(column)) + 1);
    rows << head;
    for (const VCardWriter::Card &card : cards) {
        QStringList row{card.id};
        for (const QString &column : columns)
            row << oneLine(card.value(column));
        rows << row;
    }
    QList<qsizetype> widths(head.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    // Each cell but the last is padded to its column's width plus two blanks. With a widest ID of
    // 3 characters, "7" is filled up to 5. If the last cells of a row are empty, the padding
    // before them would trail at the end of the line, so it is cut off.
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out.result(line);
    }
}

// The CSV of `crvp export` with every field, in the settings' separator and enclosing.
void writeCsv(VerbSession &session, const QString &filter)
{
    Settings &settings = session.settings();
    // The stored separator counts when it is exactly one character; an empty or longer setting
    // falls back to the semicolon. For the enclosing character the first one of the setting is
    // taken, and an empty setting gives a null QChar.
    const QString storedSeparator = settings.text(Keys::IoText);
    const QChar separator = storedSeparator.size() == 1 ? storedSeparator.at(0) : QLatin1Char(';');
    const QString storedEnclosing = settings.text(Keys::IoField);
    const QChar enclosing = storedEnclosing.isEmpty() ? QChar() : storedEnclosing.at(0);
    const QList<int> entries = allEntries();
    VerbOutput &out = session.out();
    // The header and the lines below must get the same entries, separator and enclosing character,
    // or captions and values would no longer line up.
    out.result(ContactExport::headerLine(entries, DelimitedText::entryCaptions(&settings),
                                         separator, enclosing));
    CsvExport::forEachLine(session.data(), entries, separator, enclosing, filter,
                           [&out](const QString &line) { out.result(line); });
}

// Writes the contacts of the filter as vCards 3.0, passing every card to the output as soon as it
// is read instead of gathering them all first.
void writeVCards(VerbSession &session, const QString &filter)
{
    VCardWriter::Writer writer(VCardWriter::Version::V30,
                               ContactExport::freeFieldNames(session.settings()));
    VerbOutput &out = session.out();
    QByteArray text;
    VCardExport::forEachCard(session.data(), filter, [&](const VCardWriter::Card &card) {
        // The buffer is shared by all cards and the writer appends to it. Without emptying it
        // here, every card would be output again together with the next one.
        text.resize(0);
        writer.append(text, card);
        out.resultText(QString::fromUtf8(text));
        return true;
    });
}

// "table", "csv", "json" or "vcard" (the ones allowed); ExitOk or ExitUsage.
int readFormat(const QCommandLineParser &parser, VerbSession &session, const QStringList &allowed,
               QString *format)
{
    *format = parser.isSet(FormatOption) ? parser.value(FormatOption).toLower() : allowed.first();
    if (!allowed.contains(*format))
        return session.usage(translate("messageFormatOneOf", "the format is one of: %1")
                                 .arg(allowed.join(QStringLiteral(", "))));
    return CommandLine::ExitOk;
}

// Runs the list verb. Arguments and format are checked before the database is opened, so a
// mistyped command line ends without touching it. The status tests rely on ExitOk being zero: any
// other value is returned at once.
int runList(const QCommandLineParser &parser, VerbSession &session)
{
    if (!parser.positionalArguments().isEmpty())
        return session.usage(translate("messageVerbTakesNoArguments", "%1 takes no arguments")
                                 .arg(QStringLiteral("list")));
    QString format;
    if (const int status = readFormat(parser, session,
                                      {QStringLiteral("table"), QStringLiteral("csv"),
                                       QStringLiteral("json"), QStringLiteral("vcard")},
                                      &format))
        return status;
    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    QStringList groupIds;
    if (const int status =
            ExchangeVerbs::resolveGroups(session, parser.values(GroupOption), &groupIds))
        return status;
    QList<int> groups;
    for (const QString &id : groupIds)
        groups << id.toInt();
    // The filter is composed inside the try block as well, so a DbError raised there is reported
    // like one raised while reading.
    try {
        const QString filter = ContactFilter::foundInGroups(
            SearchOption::statement(session, SearchOption().text(parser)), groups,
            session.list().orderSql());
        // CSV and vCards are written while the contacts are read, so a DbError midway can come
        // after part of the output. The table and JSON need all cards first, one for its column
        // widths and the other for the complete array. Finding no contact is not a failure: JSON
        // then gives an empty array and the table just its head.
        if (format == QLatin1String("csv")) {
            writeCsv(session, filter);
        } else if (format == QLatin1String("vcard")) {
            writeVCards(session, filter);
        } else {
            const QList<VCardWriter::Card> cards = cardsOf(session.data(), filter);
            if (format == QLatin1String("json")) {
                QJsonArray array;
                for (const VCardWriter::Card &card : cards)
                    array << jsonOf(card);
                session.out().resultText(
                    QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
            } else {
                writeTable(session.out(), cards, DelimitedText::entryCaptions(&session.settings()));
            }
        }
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
    return CommandLine::ExitOk;
}

// Every field that holds a value as "Caption: value", a value of several lines continued below
// the first one; then the groups.
void writeContact(VerbOutput &out, const VCardWriter::Card &card, const QStringList &captions)
{
    // The ID is always the first entry, so the list is never empty. The fields follow in the order
    // of fieldColumns(), then groups and key if there are any.
    QList<QPair<QString, QString>> lines{{QStringLiteral("ID"), card.id}};
    const QStringList columns = ContactFields::fieldColumns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString value = card.value(columns[i]);
        // A value of nothing but white space is left out; others are kept untrimmed. Should a
        // caption be missing, the column name stands in for it.
        if (!value.trimmed().isEmpty())
            lines.append({captions.value(int(i) + 1, columns[i]), value});
    }
    if (!card.categories.isEmpty())
        lines.append(
            {translate("stringGroups", "Gruppen"), card.categories.join(QStringLiteral(", "))});
    if (!card.key.isEmpty())
        lines.append({translate("stringServerKey", "Schlüssel"), card.key});
    // The width covers the longest caption with its colon, and one blank follows it. If "Gruppen"
    // is the longest, width is 8 and all values start after 9 characters, including continued
    // lines, which are indented by 9 blanks.
    qsizetype width = 0;
    for (const auto &line : lines)
        width = std::max(width, line.first.size() + 1);
    for (const auto &line : lines) {
        QString value = line.second;
        // The pair must be replaced before the single carriage return. The other way round, "\r\n"
        // would turn into two line breaks and show an empty line between the parts.
        value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        value.replace(QLatin1Char('\t'), QLatin1Char(' '));
        const QStringList parts = value.split(QLatin1Char('\n'));
        // split() returns at least one part even for an empty text, so first() is valid here.
        out.result((line.first + QLatin1Char(':')).leftJustified(width + 1) + parts.first());
        for (qsizetype k = 1; k < parts.size(); ++k)
            out.result(QString(width + 1, QLatin1Char(' ')) + parts[k]);
    }
}

// Runs the show verb for one ID or key. As in runList, the command line is checked before the
// database is opened.
int runShow(const QCommandLineParser &parser, VerbSession &session)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1 || args.first().isEmpty())
        return session.usage(translate("messageShowNeedsContact",
                                       "show needs exactly one contact: its ID or its key"));
    QString format;
    if (const int status = readFormat(
            parser, session,
            {QStringLiteral("text"), QStringLiteral("json"), QStringLiteral("vcard")}, &format))
        return status;
    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    try {
        const QString filter = ContactFilter::byIdOrKey(args.first());
        // The cards are read before the format is looked at, so an unknown contact gives the same
        // message in every format. For a vCard the filter is then run a second time by
        // writeVCards.
        const QList<VCardWriter::Card> cards = cardsOf(session.data(), filter);
        if (cards.isEmpty())
            return session.failed(
                translate("messageContactNotFound", "Den Kontakt \"%1\" gibt es nicht.")
                    .arg(args.first()));
        if (format == QLatin1String("vcard"))
            writeVCards(session, filter);
        else if (format == QLatin1String("json"))
            session.out().resultText(QString::fromUtf8(
                QJsonDocument(jsonOf(cards.first())).toJson(QJsonDocument::Indented)));
        else
            writeContact(session.out(), cards.first(),
                         DelimitedText::entryCaptions(&session.settings()));
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
    return CommandLine::ExitOk;
}

// Runs the query verb, whose output mail programs read line by line: an optional first line of
// information, then one line per address. The status is ExitFailed when no address was found.
int runQuery(const QCommandLineParser &parser, VerbSession &session)
{
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.join(QLatin1Char(' ')).trimmed().isEmpty())
        return session.usage(translate("messageQueryNeedsText", "query needs a TEXT to look for"));
    // Several arguments are joined with blanks, so a name of two words needs no quotes: anna berg
    // is searched as "@anna berg".
    const QString text = args.join(QLatin1Char(' ')).trimmed();
    // Every field is searched unless the text asks for the search field's own prefixes.
    const QString search = text.startsWith(QLatin1Char('@')) || text.startsWith(QLatin1Char('#')) ||
                                   text.startsWith(QLatin1Char('$'))
                               ? text
                               : QLatin1Char('@') + text;
    if (!session.openDatabase())
        return CommandLine::ExitFailed;
    // The lines are collected before anything is written because the first line states how many
    // there are.
    QStringList lines;
    try {
        const QString filter = ContactFilter::foundInGroups(
            SearchOption::statement(session, search), {}, session.list().orderSql());
        VCardExport::forEachCard(session.data(), filter, [&lines](const VCardWriter::Card &card) {
            // The outer trimmed() removes the joining blank when one of the two names is missing,
            // and leaves an empty text when both are.
            const QString person = QStringList{card.value(ContactColumn::firstname).trimmed(),
                                               card.value(ContactColumn::lastname).trimmed()}
                                       .join(QLatin1Char(' '))
                                       .trimmed();
            const QString organisation = card.value(ContactColumn::organisation);
            // A contact without a personal name is shown under its organisation. The note then
            // takes the city, so the organisation does not appear twice.
            const QString name = person.isEmpty() ? organisation : person;
            const QString note = person.isEmpty() ? card.value(ContactColumn::city) : organisation;
            // A contact with two addresses gives two lines with the same name and note. One
            // without an address gives none, even though the search matched it.
            for (const QString &address : mailAddresses(card.value(ContactColumn::mail)))
                lines << queryLine(address, name, note);
            return true;
        });
    } catch (const DbError &e) {
        return session.failed(e.text());
    }
    VerbOutput &out = session.out();
    const bool firstLine = !parser.isSet(NoFirstLineOption);
    if (lines.isEmpty()) {
        // With the first line switched off nothing is written at all, and the caller learns of the
        // empty result from the status alone.
        if (firstLine)
            out.result(oneLine(
                translate("messageQueryNothing", "Keine E-Mail-Adresse für \"%1\" gefunden.")
                    .arg(text)));
        return CommandLine::ExitFailed;
    }
    // Both values go into a single arg() call on purpose. In chained calls a "%2" typed in the
    // search text would itself be replaced by the count.
    if (firstLine)
        out.result(oneLine(translate("messageQueryFound", "E-Mail-Adressen für \"%1\": %2")
                               .arg(text, QString::number(lines.size()))));
    for (const QString &line : lines)
        out.result(line);
    return CommandLine::ExitOk;
}
} // namespace

// Splits a mail field at commas, semicolons and white space and keeps the pieces that contain an
// @, each once and in their order. "Anna, a@b; c@d a@b" gives a@b and c@d. Duplicates are compared
// with case, so A@b and a@b both stay.
QStringList mailAddresses(const QString &field)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList out;
    for (const QString &piece : field.split(separators, Qt::SkipEmptyParts)) {
        QString address = piece;
        // "<a@b.example>" as some programs store it
        if (address.startsWith(QLatin1Char('<')) && address.endsWith(QLatin1Char('>')))
            address = address.mid(1, address.size() - 2);
        if (address.contains(QLatin1Char('@')) && !out.contains(address))
            out << address;
    }
    return out;
}

// Builds address, name and note separated by tabs. oneLine() removes tabs and line breaks inside
// the parts, so a line always has exactly two tabs, even when name or note is empty.
QString queryLine(const QString &address, const QString &name, const QString &note)
{
    return oneLine(address) + QLatin1Char('\t') + oneLine(name) + QLatin1Char('\t') + oneLine(note);
}

// Describes the list verb. What addOptions registers here must match what runList reads: the
// search option, the group option, which may be given several times, and the format.
Verb listVerb()
{
    Verb verb;
    verb.name = QStringLiteral("list");
    verb.summary = QStringLiteral("lists contacts as a table, CSV, JSON or vCards");
    verb.addOptions = [](QCommandLineParser &parser) {
        SearchOption().addTo(parser);
        parser.addOption({GroupOption,
                          QStringLiteral("only the contacts of group <NAME> (repeatable: of any "
                                         "of them)"),
                          QStringLiteral("NAME")});
        parser.addOption({FormatOption, QStringLiteral("table (default), csv, json or vcard"),
                          QStringLiteral("FORMAT")});
    };
    verb.run = runList;
    return verb;
}

// Describes the show verb. Declaring the positional argument just shapes the help text; that there
// is exactly one is enforced in runShow.
Verb showVerb()
{
    Verb verb;
    verb.name = QStringLiteral("show");
    verb.summary = QStringLiteral("shows every field of one contact, by its ID or its key");
    verb.arguments = QStringLiteral("ID|KEY");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("ID|KEY"),
                                     QStringLiteral("the contact's ID (as list shows it) or key"));
        parser.addOption({FormatOption, QStringLiteral("text (default), json or vcard"),
                          QStringLiteral("FORMAT")});
    };
    verb.run = runShow;
    return verb;
}

// Describes the query verb. The option for the first line takes no value, so runQuery merely asks
// whether it is set.
Verb queryVerb()
{
    Verb verb;
    verb.name = QStringLiteral("query");
    verb.summary = QStringLiteral("finds e-mail addresses for mail programs (mutt, neomutt, aerc)");
    verb.arguments = QStringLiteral("TEXT");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(
            QStringLiteral("TEXT"),
            QStringLiteral("what to look for in every field (\"$text\": the start of the last "
                           "name)"));
        parser.addOption(
            {NoFirstLineOption, QStringLiteral("leaves out the first line (for aerc)")});
    };
    verb.run = runQuery;
    return verb;
}

} // namespace LookupVerbs
