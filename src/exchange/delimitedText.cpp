/*
 * Cuts delimited text into records and fields, guesses its separator, enclosing character and the
 * meaning of its columns, and quotes values for export. scanRecord finds where a record ends;
 * records() runs it over a text held whole, DelimitedReader over a buffer it refills piece by
 * piece, and splitLine then cuts a record into fields. Field lists carry an empty string at index
 * 0, so fields count from 1, while a mapping keeps field k at index k - 1. DelimitedFile splits
 * lazily and again after a change of text or dialect. DelimitedReader needs open(), then
 * setDialect(), then scan() or rewind() before next() delivers records.
 */
#include "delimitedText.h"

#include "base/textEncoding.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"

#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace DelimitedText {

namespace {
bool isBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// What the scans below give when the text read so far ends before they can tell.
constexpr qsizetype NeedMore = -2;

// Length of the line break at i: CR CR LF, CR LF, CR or LF; NeedMore when the text read so far
// ends inside a CR CR.
qsizetype breakLength(QStringView t, qsizetype i, bool atEnd)
{
    if (t[i] == u'\n')
        return 1;
    // A CR at the end of the text read so far may be the first half of a CR LF. Taking it as a
    // whole break would turn the LF that follows into a second one, with an empty record between
    // them.
    if (i + 1 >= t.size())
        return atEnd ? 1 : NeedMore;
    if (t[i + 1] == u'\n')
        return 2;
    // Two CRs are one break only if an LF follows; otherwise the first CR is a break of its own
    // and the second starts the next one.
    if (t[i + 1] == u'\r' && i + 2 >= t.size())
        return atEnd ? 1 : NeedMore;
    if (t[i + 1] == u'\r' && t[i + 2] == u'\n')
        return 3;
    return 1;
}

// Finds the closing quote of an enclosed field opened at `open`. The field is well-formed when
// that quote is followed by the separator, a line break or the end; otherwise -1, and the field
// is read as bare text. Once a scan has run to the end without any closing quote, no later
// opening quote can find one either, so `hopeless` spares scanning to the end again. When the
// text read so far (not `atEnd`) ends before the answer: NeedMore.
qsizetype closingQuote(QStringView t, qsizetype open, QChar sep, QChar quote, bool &hopeless,
                       bool atEnd = true)
{
    if (hopeless)
        return -1;
    const qsizetype n = t.size();
    for (qsizetype j = open + 1; j < n; ++j) {
        if (t[j] != quote)
            continue;
        // This quote may be the first of a doubled pair whose second half has not been read yet.
        if (j + 1 >= n && !atEnd)
            return NeedMore;
        // A doubled quote is content, not the end. In "a""b"; with the opening quote at 0, the
        // pair at 2 and 3 is skipped and the result is 5.
        if (j + 1 < n && t[j + 1] == quote) {
            ++j;
            continue;
        }
        const qsizetype k = j + 1;
        // The first quote that is not doubled decides. In "a"b; it is followed by b, so the field
        // is malformed and the scan does not look for a later quote.
        return k == n || t[k] == sep || isBreak(t[k]) ? j : -1;
    }
    if (!atEnd)
        return NeedMore;
    hopeless = true;
    return -1;
}

enum class Found { Record, None, More };

// The record that starts at `pos`: it ends at *end, the next one starts at *next. None when the
// text has no more records, More when the text read so far (not `atEnd`) ends before the record
// does.
Found scanRecord(QStringView t, qsizetype pos, bool atEnd, QChar sep, bool quoted, QChar quote,
                 bool &hopeless, qsizetype *end, qsizetype *next)
{
    const qsizetype n = t.size();
    // A break at the very end of the text starts no further record: "a" with a line break after it
    // is one record, and an empty text has none.
    if (pos >= n)
        return atEnd ? Found::None : Found::More;
    // A quote opens an enclosed field only at the start of the record or right after a separator;
    // elsewhere it is an ordinary character.
    bool fieldStart = true;
    while (pos < n) {
        const QChar c = t[pos];
        if (quoted && fieldStart && c == quote) {
            const qsizetype close = closingQuote(t, pos, sep, quote, hopeless, atEnd);
            // With More, *end and *next stay unset and the caller scans the same record again from
            // its start once more text is there.
            if (close == NeedMore)
                return Found::More;
            if (close >= 0) {
                // Jumping behind the closing quote keeps separators and line breaks inside the
                // quotes within the field. Without a closing quote the opening one is passed over
                // below like other text.
                pos = close + 1;
                fieldStart = false;
                continue;
            }
        }
        if (isBreak(c))
            break;
        fieldStart = c == sep;
        ++pos;
    }
    // The last record needs no line break: at the real end of the text it simply stops there, and
    // the next position is the end as well.
    if (pos >= n) {
        if (!atEnd)
            return Found::More;
        *end = *next = n;
        return Found::Record;
    }
    // The break belongs to neither record. For a;b CR LF c scanned from 0, *end becomes 3 and
    // *next 5.
    const qsizetype length = breakLength(t, pos, atEnd);
    if (length == NeedMore)
        return Found::More;
    *end = pos;
    *next = pos + length;
    return Found::Record;
}

// The fields of a record into *fields (-1 for an empty one); false when it has more than
// MaxColumns (a record with far more separators than a real file's quoted values hold is refused
// before it is split).
bool fieldCount(QStringView rec, QChar sep, bool quoted, QChar quote, qsizetype *fields)
{
    // A cheap count before splitLine builds a string per field. It includes separators inside
    // quotes, hence the generous factor of 64. *fields is not set when the record is refused here.
    if (rec.count(sep) > qsizetype(64) * MaxColumns)
        return false;
    *fields = splitLine(rec, sep, quoted, quote).size() - 1;
    // The subtraction takes off the empty string at index 0. An empty record has not even that and
    // gives -1, which the callers absorb with qMax.
    return *fields <= MaxColumns;
}

// For fields that are not properly enclosed: removes the whole run of quotes at either end and
// leaves those in the middle, so "a"b becomes a"b. A value made up of quotes alone becomes empty,
// as the second loop stops at b.
QString stripQuotes(QStringView v, QChar quote)
{
    qsizetype b = 0, e = v.size();
    while (b < e && v[b] == quote)
        ++b;
    while (e > b && v[e - 1] == quote)
        --e;
    return v.sliced(b, e - b).toString();
}

// Undoes the doubling that quoteField applies; meant for the inside of a well-formed enclosed
// field, without its outer quotes.
QString unescape(QStringView v, QChar quote)
{
    QString s = v.toString();
    s.replace(QString(2, quote), QString(quote));
    return s;
}
} // namespace

// Fields start at index 1. The record a;;"b;c" with separator ; gives an empty string, then a, an
// empty field, and b;c.
QStringList splitLine(QStringView rec, QChar sep, bool quoted, QChar quote)
{
    QStringList out;
    const qsizetype n = rec.size();
    // An empty record yields an empty list without the leading string, so callers that subtract
    // one from the size get -1, not 0.
    if (n == 0)
        return out;
    out << QString();
    bool hopeless = false;
    qsizetype pos = 0;
    while (true) {
        qsizetype close = -1;
        // The record is complete here, so closingQuote runs with its default atEnd and does not
        // answer NeedMore.
        if (quoted && pos < n && rec[pos] == quote)
            close = closingQuote(rec, pos, sep, quote, hopeless);
        if (close >= 0) {
            out << unescape(rec.sliced(pos + 1, close - pos - 1), quote);
            // Now on the separator after the closing quote, or at the end; the step at the bottom
            // of the loop skips it.
            pos = close + 1;
        } else {
            qsizetype e = rec.indexOf(sep, pos);
            if (e < 0)
                e = n;
            const QStringView v = rec.sliced(pos, e - pos);
            // With quoting on, a field that is not well-formed still loses the quotes at its ends;
            // with quoting off the text is taken as it stands.
            out << (quoted ? stripQuotes(v, quote) : v.toString());
            pos = e;
        }
        // A separator at the very end ends the last field without starting another.
        if (pos >= n || ++pos >= n)
            break;
    }
    return out;
}

// Returns start and length within t, not copies, so the spans only make sense together with the
// same text. Blank lines are kept as spans of length 0.
QList<Span> records(QStringView t, QChar sep, bool quoted, QChar quote)
{
    QList<Span> out;
    bool hopeless = false;
    qsizetype pos = 0, end = 0, next = 0;
    // The text is complete, so scanRecord answers Record or None here and the loop ends at the end
    // of the text.
    while (scanRecord(t, pos, true, sep, quoted, quote, hopeless, &end, &next) == Found::Record) {
        out.append(Span{pos, end - pos});
        pos = next;
    }
    return out;
}

QChar detectSeparator(QStringView text, QChar fallback)
{
    // Quoting is off, so each physical line counts by itself and the separator passed has no
    // influence. A quoted field that spans lines is therefore seen as several lines.
    const QList<Span> spans =
        records(text.first(qMin<qsizetype>(text.size(), 64 * 1024)), QLatin1Char('\n'), false);
    const int sample = int(qMin<qsizetype>(spans.size(), 10));
    QChar best = fallback;
    int bestAgreeing = 0, bestFields = 1;
    for (QChar sep : {QLatin1Char(';'), QLatin1Char(','), QLatin1Char('\t'), QLatin1Char('|')}) {
        QList<qsizetype> counts;
        for (int i = 0; i < sample; ++i) {
            const Span s = spans[i];
            // Blank lines say nothing about the separator and would add a count of -1.
            if (s.length > 0)
                counts << splitLine(text.sliced(s.start, s.length), sep, true).size() - 1;
        }
        // A candidate that does not split the first non-blank line into at least two fields is
        // out.
        if (counts.isEmpty() || counts.first() < 2)
            continue;
        const int agreeing = int(counts.count(counts.first()));
        // The separator that gives most lines the field count of the first line wins, then the one
        // with more fields, then the earlier one in the list. With two lines a;b,c,d both ; and ,
        // agree on 2 lines, but , gives 3 fields against 2 and is taken.
        if (agreeing > bestAgreeing || (agreeing == bestAgreeing && counts.first() > bestFields)) {
            best = sep;
            bestAgreeing = agreeing;
            bestFields = int(counts.first());
        }
    }
    return best;
}

QChar detectEnclosing(QStringView text, QChar separator)
{
    const QStringView sample = text.first(qMin<qsizetype>(text.size(), 64 * 1024));
    // The enclosing character is still unknown, so lines and fields are cut without quoting. An
    // enclosed value that contains the separator falls into parts, which are counted as fields but
    // usually not as enclosed ones.
    const QList<Span> spans = records(sample, separator, false);
    QHash<QChar, int> enclosed;
    int fields = 0, seen = 0;
    for (const Span &s : spans) {
        if (s.length == 0)
            continue;
        // Only the first ten non-blank lines are looked at.
        if (++seen > 10)
            break;
        const QStringList parts = splitLine(sample.sliced(s.start, s.length), separator, false);
        for (qsizetype k = 1; k < parts.size(); ++k) {
            const QString &f = parts[k];
            ++fields;
            // A field counts when it begins and ends with the same character that is neither
            // letter, digit nor space. A single character is too short to enclose anything.
            if (f.size() >= 2 && f.front() == f.back() && !f.front().isLetterOrNumber() &&
                !f.front().isSpace())
                ++enclosed[f.front()];
        }
    }
    QChar best = QLatin1Char('"');
    int bestCount = 0;
    for (auto it = enclosed.cbegin(); it != enclosed.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    // More than half of the fields must be enclosed: 6 of 10 is enough (12 > 10), 5 of 10 is not.
    // This also makes the hash order harmless, since two characters cannot both pass. Without
    // fields the result is the double quote.
    return bestCount * 2 > fields ? best : QChar(QLatin1Char('"'));
}

QString quoteField(const QString &value, QChar separator, QChar enclosing)
{
    // A null enclosing character means quoting on demand: the value stays bare unless it holds the
    // separator, a double quote or a line break, which would be misread on import.
    if (enclosing.isNull()) {
        bool needed = false;
        for (QChar c : value)
            if (c == separator || c == u'"' || isBreak(c)) {
                needed = true;
                break;
            }
        if (!needed)
            return value;
        enclosing = QLatin1Char('"');
    }
    QString out;
    out.reserve(value.size() + 2);
    out.append(enclosing);
    // Doubling the enclosing character keeps it apart from the closing one: a"b;c is written as
    // "a""b;c", which splitLine turns back into a"b;c.
    for (QChar c : value) {
        out.append(c);
        if (c == enclosing)
            out.append(c);
    }
    out.append(enclosing);
    return out;
}

QStringList entryCaptions(const Settings *settings)
{
    // The position is the entry number that mappings store: 0 for the blank column, 1 to 18 for
    // this list, 19 to 28 for the definable fields and 29 for the remark. knownHeaders and
    // proposeMapping use the same numbers, so the order must not change.
    QStringList out{translate("stringBlankColumn", "Leerspalte"),
                    translate("stringSurname", "Name"),
                    translate("stringFirstname", "Vorname"),
                    translate("stringSalutation", "Anrede"),
                    translate("stringTitle", "Titel"),
                    translate("stringBirthday", "Geburtstag"),
                    translate("stringStreet", "Straße"),
                    translate("stringZipcode", "PLZ."),
                    translate("stringCity", "Stadt"),
                    translate("stringCountry", "Land"),
                    translate("stringPhone", "Telefon"),
                    translate("stringFax", "Telefax"),
                    translate("stringMobile", "Mobil"),
                    translate("stringEmail", "E-Mail"),
                    translate("stringUrl", "Internet"),
                    translate("stringOrganisation", "Organisation"),
                    translate("stringStreet2", "- Straße"),
                    translate("stringZipcode2", "- PLZ."),
                    translate("stringCity2", "- Stadt")};
    // Without settings the definable fields get their numbered default names.
    for (int n = 1; n <= 10; ++n)
        out << (settings ? settings->text(Keys::labelDefinably(n))
                         : QStringLiteral("Definierbar %1").arg(n));
    out << translate("stringRemark", "Bemerkung");
    return out;
}

QString entryColumn(int entry)
{
    return ContactFields::columnOfFieldNumber(entry);
}

namespace {
// A header text reduced to lower-case letters and digits, umlauts spelt out.
QString headerKey(const QString &text)
{
    // Spaces and punctuation drop out, so spellings meet in one key: "Straße (privat)" and
    // "strasse privat" both give strasseprivat, and "E-Mail 1 - Value" gives email1value.
    QString out;
    for (QChar c : text.toLower()) {
        switch (c.unicode()) {
        case u'ä':
            out += QStringLiteral("ae");
            break;
        case u'ö':
            out += QStringLiteral("oe");
            break;
        case u'ü':
            out += QStringLiteral("ue");
            break;
        case u'ß':
            out += QStringLiteral("ss");
            break;
        default:
            if (c.isLetterOrNumber())
                out += c;
        }
    }
    return out;
}

struct Known {
    int entry = 0;
    // Lower is better: a field that names the entry exactly wins over one that only may hold it.
    int rank = 0;
};

// Header names of common exports (mail programs, web address books, office suites) in German
// and English, reduced with headerKey().
const QHash<QString, Known> &knownHeaders()
{
    // Built on the first call and shared from then on.
    static const QHash<QString, Known> table = [] {
        QHash<QString, Known> t;
        // The program's own column names; the names of other programs below take precedence.
        const QStringList columns = ContactFields::fieldColumns();
        // The list starts at index 0 while entry 0 means no field, hence the + 1.
        for (int i = 0; i < columns.size(); ++i)
            t.insert(headerKey(columns[i]), Known{i + 1, 0});
        // insert() replaces an existing key, so when two names reduce to the same key the later
        // line decides. The order of the calls below matters wherever keys coincide.
        auto add = [&t](int entry, int rank, std::initializer_list<const char *> names) {
            for (const char *name : names)
                t.insert(headerKey(QString::fromUtf8(name)), Known{entry, rank});
        };
        add(1, 0,
            {"nachname", "lastname", "last name", "surname", "family name", "familienname",
             "nachname/firma", "name (nachname)"});
        // The whole name is the last name only when no field holds the family name.
        add(1, 2,
            {"name", "display name", "anzeigename", "full name", "vollständiger name",
             "name, vorname", "kontakt", "contact"});
        add(2, 0, {"vorname", "firstname", "first name", "given name", "rufname", "forename"});
        add(3, 0, {"anrede", "salutation", "name prefix", "prefix", "namenspräfix", "briefanrede"});
        // The "Title" of mail programs is the name prefix ("Dr.", "Mrs."), which their German
        // editions call "Anrede".
        add(3, 1, {"title"});
        add(4, 0,
            {"titel", "job title", "jobtitle", "position", "berufsbezeichnung",
             "organization 1 - title", "beruf", "funktion", "akademischer titel"});
        add(5, 0,
            {"geburtstag", "birthday", "bday", "geburtsdatum", "date of birth", "birth date",
             "birthdate"});
        add(6, 0,
            {"straße", "strasse", "street", "home street", "straße privat", "privat straße",
             "home address", "adresse", "address", "anschrift", "homeaddressstreet",
             "address 1 - street", "privatadresse", "adresse privat", "straße (privat)",
             "home address street", "hausanschrift", "street address"});
        add(7, 0,
            {"plz", "postleitzahl", "postcode", "post code", "zip", "zip code", "zipcode",
             "postal code", "home postal code", "postleitzahl privat", "home zipcode", "home zip",
             "address 1 - postal code", "privat plz", "plz privat", "home zip code"});
        add(8, 0,
            {"stadt", "ort", "city", "wohnort", "home city", "ort privat", "address 1 - city",
             "privat ort", "stadt privat", "town"});
        add(9, 0,
            {"land", "country", "home country", "home country/region", "land/region privat",
             "country/region", "address 1 - country", "land privat", "staat"});
        add(10, 0,
            {"telefon", "phone", "telephone", "tel", "home phone", "telefon privat", "phone number",
             "primary phone", "phone 1 - value", "festnetz", "telefonnummer", "privat telefon",
             "telefon (privat)", "tel. privat"});
        // Ranks 1 and 2 are stand-bys. With "Business Phone" as field 1 and "Home Phone" as field
        // 2, proposeMapping gives entry 10 to field 2 (rank 0) and leaves field 1 unmapped;
        // without a home phone field 1 would get it.
        add(10, 1,
            {"work phone", "business phone", "telefon geschäftlich", "telefon dienstlich",
             "company main phone", "telefon firma", "tel. geschäftlich", "dienstlich telefon",
             "office phone"});
        add(10, 2,
            {"home phone 2", "business phone 2", "telefon privat 2", "telefon geschäftlich 2",
             "other phone", "weiteres telefon", "phone 2 - value"});
        add(11, 0, {"fax", "telefax", "home fax", "fax privat", "fax number", "faxnummer"});
        add(11, 1, {"business fax", "fax geschäftlich", "work fax", "other fax", "weiteres fax"});
        add(12, 0,
            {"mobil", "mobile", "mobile phone", "handy", "mobiltelefon", "cell", "cellphone",
             "cell phone", "mobile number", "mobilnummer", "handynummer", "mobilfunk"});
        add(12, 1, {"mobile phone 2", "mobiltelefon 2"});
        add(13, 0,
            {"e-mail", "email", "mail", "e-mail-adresse", "email address", "e-mail address",
             "primary email", "e-mail 1 - value", "email1", "e-mail 1", "emailadresse",
             "e-mail 1: adresse", "e-mail address 1", "e-mail-adresse 1", "email 1"});
        // There is one e-mail entry, so second and third addresses are used only when no better
        // field is present.
        add(13, 1,
            {"e-mail 2", "email2", "e-mail 2 address", "e-mail 2: adresse", "e-mail-adresse 2",
             "e-mail 2 - value", "secondary email", "second email", "zweite e-mail",
             "weitere e-mail", "email 2", "e-mail address 2"});
        add(13, 2,
            {"e-mail 3", "email3", "e-mail 3 address", "e-mail 3: adresse", "e-mail-adresse 3",
             "e-mail 3 - value", "email 3"});
        add(14, 0,
            {"internet", "web", "web page", "webpage", "website", "web site", "url", "homepage",
             "webseite", "webadresse", "website 1 - value", "web page 1", "personal web page",
             "internetadresse", "webseite privat", "internetseite"});
        add(14, 1,
            {"web page 2", "business web page", "webseite geschäftlich", "website 2 - value"});
        add(15, 0,
            {"organisation", "organization", "company", "firma", "unternehmen",
             "organization 1 - name", "company name", "organisation/firma", "firmenname",
             "arbeitgeber", "organisation 1 - name"});
        // Business addresses have entries of their own (16 to 18) and so do not compete with the
        // private address, unlike business phones and faxes.
        add(16, 0,
            {"business street", "work street", "straße geschäftlich", "work address",
             "geschäftsadresse", "firmenstraße", "address 2 - street", "business address",
             "straße dienstlich", "adresse geschäftlich", "work address street"});
        add(17, 0,
            {"business postal code", "work zip", "work postal code", "work zipcode",
             "postleitzahl geschäftlich", "plz geschäftlich", "address 2 - postal code",
             "business zip", "business zip code", "plz dienstlich"});
        add(18, 0,
            {"business city", "work city", "ort geschäftlich", "stadt geschäftlich",
             "address 2 - city", "ort dienstlich"});
        add(29, 0,
            {"bemerkung", "bemerkungen", "notes", "note", "notizen", "notiz", "memo", "comment",
             "comments", "kommentar", "anmerkungen", "anmerkung"});
        // Definable field n is entry 18 + n, so "Definierbar 3" leads to entry 21.
        for (int n = 1; n <= 10; ++n) {
            t.insert(headerKey(QStringLiteral("definierbar %1").arg(n)), Known{18 + n, 0});
            t.insert(headerKey(QStringLiteral("definably%1").arg(n)), Known{18 + n, 0});
        }
        return t;
    }();
    return table;
}
} // namespace

QList<int> proposeMapping(const QStringList &header, const Settings *settings)
{
    // header[0] is the empty string from splitLine, not a field. An empty header would give -1 and
    // is raised to 0.
    const int fields = int(qMax<qsizetype>(0, header.size() - 1));
    // out[k - 1] holds the entry for field k, with 0 for a field that is not imported. There are
    // at least 30 places even for a shorter header.
    QList<int> out(qMax(30, fields), 0);
    QList<Known> best(30); // per entry: the field (in `entry`) and its rank
    const QStringList captions = entryCaptions(settings);
    const auto &known = knownHeaders();
    for (int k = 1; k <= fields; ++k) {
        const QString text = header[k].trimmed();
        if (text.isEmpty())
            continue;
        // This program's own captions first: "- Straße" is the business street, not the street.
        // Its last-name caption "Name" yields to a field that names the family name.
        Known found;
        // indexOf gives -1 for an unknown text and 0 for the blank column's caption; both go on to
        // the table of known names.
        found.entry = int(captions.indexOf(text));
        if (found.entry > 0) {
            // Rank 1 places the caption "Name" behind "Nachname" (0) but, being an own caption,
            // ahead of a "Display Name" (2).
            found.rank = found.entry == 1 ? 1 : 0;
        } else {
            const QString key = headerKey(text);
            found = known.value(key, Known{});
            // Names the user gave to the definable fields are tried last, reduced like the header,
            // so case and punctuation do not matter.
            for (int n = 1; found.entry == 0 && n <= 10; ++n)
                if (headerKey(captions[18 + n]) == key)
                    found = Known{18 + n, 0};
        }
        // Keeps the index within best, which has places 0 to 29; 0 stands for no match.
        if (found.entry <= 0 || found.entry >= 30)
            continue;
        Known &b = best[found.entry];
        // Only a strictly better rank replaces an earlier field, so of two equally good fields the
        // left one stays.
        if (b.entry == 0 || found.rank < b.rank)
            b = Known{k, found.rank};
    }
    // Turns the table round from entry to field. Each entry has gone to one field at most; fields
    // that lost stay at 0.
    for (int e = 1; e < 30; ++e)
        if (best[e].entry > 0)
            out[best[e].entry - 1] = e;
    // The typed numbers all go in: the import puts each where its type says.
    for (const TypedField &f : typedPhoneFields(header))
        if (out[f.value - 1] == 0)
            out[f.value - 1] = 10;
    return out;
}

namespace {
// "Phone 3 - Value" → 3 with kind "value"; 0 for any other header.
int phonePairNumber(const QString &text, QString *kind)
{
    // The pattern must match the whole trimmed header, so "Phone 1 - Value (old)" is not part of a
    // pair.
    static const QRegularExpression re(QStringLiteral("^phone\\s*(\\d+)\\s*-\\s*(type|value)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    *kind = m.captured(2).toLower();
    // toInt gives 0 for a number too large for an int, and the caller then treats the header as
    // not belonging to a pair.
    return m.captured(1).toInt();
}
} // namespace

QList<TypedField> typedPhoneFields(const QStringList &header)
{
    // Keyed by the number in the header, so type and value find each other whatever their order or
    // distance. With "Phone 1 - Type" as field 1 and "Phone 1 - Value" as field 2 the pair has
    // type 1 and value 2.
    QHash<int, TypedField> pairs;
    for (int k = 1; k < header.size(); ++k) {
        QString kind;
        const int n = phonePairNumber(header[k], &kind);
        if (n <= 0)
            continue;
        TypedField &f = pairs[n];
        (kind == QLatin1String("value") ? f.value : f.type) = k;
    }
    QList<TypedField> out;
    // A value without its type, or a type without its value, is dropped.
    for (const TypedField &f : std::as_const(pairs))
        if (f.value > 0 && f.type > 0)
            out << f;
    // A hash has no fixed order; sorting by the value's field number gives the order of the file.
    std::sort(out.begin(), out.end(),
              [](const TypedField &a, const TypedField &b) { return a.value < b.value; });
    return out;
}

int phoneEntryOfType(const QString &type)
{
    // The words are searched anywhere in the text and regardless of case. The mobile words come
    // first, so "Mobile Fax" gives 12 and "Home Fax" 11; an empty or unknown type counts as a
    // plain phone, 10.
    const QString t = type.toLower();
    for (const char *word : {"mobil", "cell", "handy"})
        if (t.contains(QLatin1String(word)))
            return 12;
    return t.contains(QLatin1String("fax")) ? 11 : 10;
}

BirthFields birthFields(const QStringList &header)
{
    BirthFields f;
    for (int k = 1; k < header.size(); ++k) {
        const QString key = headerKey(header[k]);
        // The first field of each kind is kept. "Birth Day" and "Birthday" reduce to the same key,
        // so the space in the original header tells the day number from a field holding the whole
        // date.
        if (key == QLatin1String("birthyear") && !f.year)
            f.year = k;
        else if (key == QLatin1String("birthmonth") && !f.month)
            f.month = k;
        else if (key == QLatin1String("birthday") && !f.day && header[k].contains(QLatin1Char(' ')))
            f.day = k;
    }
    // A date needs all three parts; if one is missing, none is reported.
    return f.year && f.month && f.day ? f : BirthFields{};
}

QString birthDate(const QString &year, const QString &month, const QString &day)
{
    bool y = false, m = false, d = false;
    // A part that is no number clears its flag, and QDate rejects days that do not exist. 1980, 2,
    // 3 gives 1980-02-03, while 1980, 2, 30 gives an empty string.
    const QDate date(year.trimmed().toInt(&y), month.trimmed().toInt(&m), day.trimmed().toInt(&d));
    return y && m && d && date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString describeColumns(const QList<int> &columns, const QStringList &header)
{
    QStringList parts;
    for (int k : columns) {
        // Column numbers count from 1 and so index the header directly. A column beyond the
        // header, or one with a blank name, is shown by its number alone; long names are cut at 60
        // characters.
        const QString name = k < header.size() ? header[k].trimmed() : QString();
        parts << (name.isEmpty() ? QString::number(k)
                                 : QStringLiteral("%1 \"%2\"").arg(k).arg(name.left(60)));
    }
    return parts.join(QStringLiteral(", "));
}

QString tooManyColumnsMessage()
{
    return translate("messageImportTooManyColumns", "Die Importdatei enthält zu viele Spalten!") +
           QLatin1Char(' ') +
           translate("messageImportColumnLimit", "Es werden höchstens %1 Spalten gelesen.")
               .arg(MaxColumns);
}

QString skippedColumnsMessage(const QList<int> &columns, const QStringList &header)
{
    return translate("messageImportSkippedColumns",
                     "Diese Spalten sind keinem Kontaktfeld zugeordnet und wurden nicht "
                     "importiert: %1")
        .arg(describeColumns(columns, header));
}

QList<int> parseMapping(const QString &stored)
{
    // The first number is a placeholder, so parts[k] belongs to field k. An empty string splits
    // into one part and gives 30 zeros.
    const QStringList parts = stored.split(QLatin1Char(','));
    // At least 30 entries, and at most MaxColumns however long the stored text is.
    QList<int> out(qBound(qsizetype(30), parts.size() - 1, qsizetype(MaxColumns)), 0);
    for (int k = 1; k <= out.size() && k < parts.size(); ++k) {
        bool ok = false;
        const int v = parts[k].trimmed().toInt(&ok);
        // Anything that is not an entry number from 0 to 29 becomes 0, the blank column:
        // "0,1,x,31" gives 1, 0, 0 and zeros up to 30 places. The entries can then index the
        // captions without a further check.
        out[k - 1] = ok && v >= 0 && v <= 29 ? v : 0;
    }
    return out;
}

QString storeMapping(const QList<int> &entries)
{
    // The leading 0 is the placeholder parseMapping skips. {1, 13} is stored as 0,1,13 followed by
    // 28 zeros, 31 numbers in all.
    QStringList parts{QStringLiteral("0")};
    const qsizetype count = qMax<qsizetype>(30, entries.size());
    for (qsizetype k = 0; k < count; ++k)
        parts << QString::number(k < entries.size() ? entries[k] : 0);
    return parts.join(QLatin1Char(','));
}

} // namespace DelimitedText

bool DelimitedFile::load(const QString &fileName, const QString &encoding, QString *error)
{
    // Cleared before reading, so that after a failure no text or records of an earlier file
    // remain.
    clear();
    QByteArray bytes;
    if (!TextEncoding::readFile(fileName, &bytes, error))
        return false;
    // Detected even when the caller names an encoding; the result then does not affect decoding.
    m_detectedEncoding = TextEncoding::detect(bytes);
    // "auto" decodes in the encoding detect() finds, or fails with its reason (a byte-order mark
    // still wins in decode).
    const bool automatic =
        encoding.isEmpty() || encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
    const auto noText = [&] {
        *error = translate("messageNoTextFile",
                           "Die Datei \"%1\" ist keine Textdatei und kann nicht importiert werden.")
                     .arg(fileName);
        // decode() may already have set the encoding by the time the NUL check on the decoded text
        // fails.
        m_encoding.clear();
        return false;
    };
    // Bytes of a program or an image leave the encoding open too: they are no text at all.
    if (automatic && m_detectedEncoding.isEmpty() && bytes.contains('\0'))
        return noText();
    QString text;
    if (!TextEncoding::decode(
            bytes, automatic && !m_detectedEncoding.isEmpty() ? m_detectedEncoding : encoding,
            &text, &m_encoding, error))
        return false;
    // A NUL character does not occur in text: the file is a program, an image or an archive.
    if (text.contains(QChar(0)))
        return noText();
    // Reached only by text that passed the checks; it is split at the first call of records(), so
    // the dialect can still be set before.
    setText(text);
    return true;
}

void DelimitedFile::setText(const QString &text)
{
    m_text = text;
    // The old spans refer to the previous text; the next records() call computes new ones.
    m_split = false;
}

void DelimitedFile::setDialect(QChar separator, bool quoted, QChar quote)
{
    // Replaced before the comparison, so that a null quote and an explicit double quote count as
    // the same dialect.
    if (quote.isNull())
        quote = QLatin1Char('"');
    // An unchanged dialect keeps the records already split, which saves scanning a large text
    // again.
    if (separator == m_separator && quoted == m_quoted && quote == m_quote)
        return;
    m_separator = separator;
    m_quoted = quoted;
    m_quote = quote;
    m_split = false;
}

const QList<DelimitedText::Span> &DelimitedFile::records() const
{
    // The split is cached although the method is const. The returned reference is to the cache
    // itself, whose contents change with the next call after setText() or setDialect().
    if (!m_split) {
        m_records = DelimitedText::records(m_text, m_separator, m_quoted, m_quote);
        m_split = true;
    }
    return m_records;
}

int DelimitedFile::count() const
{
    return int(records().size());
}

QChar DelimitedFile::detectedSeparator() const
{
    return DelimitedText::detectSeparator(m_text);
}

QChar DelimitedFile::detectedEnclosing(QChar separator) const
{
    return DelimitedText::detectEnclosing(m_text, separator);
}

int DelimitedFile::columnCount(int sample) const
{
    const QList<DelimitedText::Span> &spans = records();
    // Starting at 0 absorbs the -1 that fieldCount reports for an empty record.
    int most = 0;
    for (int i = 0; i < sample && i < spans.size(); ++i) {
        const QStringView rec = QStringView(m_text).sliced(spans[i].start, spans[i].length);
        qsizetype fields = 0;
        // One record with too many fields is enough for -1, which callers must tell apart from a
        // count.
        if (!DelimitedText::fieldCount(rec, m_separator, m_quoted, m_quote, &fields))
            return -1;
        most = qMax(most, int(fields));
    }
    return most;
}

bool DelimitedFile::isBlank(int index) const
{
    const QList<DelimitedText::Span> &spans = records();
    // An index outside the records counts as blank. A record of separators alone is not blank
    // unless the separator is itself white space.
    if (index < 0 || index >= spans.size())
        return true;
    return QStringView(m_text).sliced(spans[index].start, spans[index].length).trimmed().isEmpty();
}

QString DelimitedFile::record(int index) const
{
    const QList<DelimitedText::Span> &spans = records();
    if (index < 0 || index >= spans.size())
        return QString();
    return m_text.mid(spans[index].start, spans[index].length);
}

QStringList DelimitedFile::fields(int index) const
{
    const QList<DelimitedText::Span> &spans = records();
    // An empty list comes back both for an index out of range and for an empty record; otherwise
    // the fields start at index 1.
    if (index < 0 || index >= spans.size())
        return QStringList();
    const DelimitedText::Span s = spans[index];
    return DelimitedText::splitLine(QStringView(m_text).sliced(s.start, s.length), m_separator,
                                    m_quoted, m_quote);
}

void DelimitedFile::clear()
{
    m_text.clear();
    m_encoding.clear();
    m_detectedEncoding.clear();
    m_records.clear();
    // No text and no records already agree, so there is nothing to split. The dialect is kept.
    m_split = true;
}

namespace {
QString noTextMessage(const QString &fileName)
{
    return translate("messageNoTextFile",
                     "Die Datei \"%1\" ist keine Textdatei und kann nicht importiert werden.")
        .arg(fileName);
}
} // namespace

// The piece size is at least 1: with 0 and an empty buffer, next() would ask fill() for nothing
// and repeat for ever.
DelimitedReader::DelimitedReader(qsizetype pieceSize)
    : m_bytes(pieceSize), m_pieces(m_bytes), m_pieceSize(qMax<qsizetype>(1, pieceSize))
{
}

bool DelimitedReader::open(const QString &fileName, const QString &encoding, QString *error)
{
    if (!m_bytes.open(fileName, error))
        return false;
    const bool automatic =
        encoding.isEmpty() || encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
    // A named encoding goes straight to the decoder; detection runs only for an empty name or
    // "auto".
    QString name = encoding;
    if (automatic) {
        QString problem;
        bool zero = false;
        // False means that reading failed. An encoding that stays open is reported by an empty
        // name instead, and whether a zero byte was seen then selects the message.
        if (!TextEncoding::detect(m_bytes, &m_detectedEncoding, &problem, &zero)) {
            *error = m_bytes.errorText();
            return false;
        }
        // Bytes of a program or an image leave the encoding open too: they are no text at all.
        if (m_detectedEncoding.isEmpty()) {
            *error = zero ? noTextMessage(fileName) : problem;
            return false;
        }
        name = m_detectedEncoding;
    }
    // m_encoding receives the name that rewind() later starts with, so further passes need no
    // detection.
    if (!m_pieces.start(name, &m_encoding, error))
        return false;
    const qsizetype sampleSize = 64 * 1024;
    bool nul = false;
    // The whole file is decoded once before any record is handed out, so decoding errors and NUL
    // characters show up here and not halfway through an import. Only the first 64 K units stay in
    // memory, as the sample for the detection of separator and quote.
    while (!m_pieces.atEnd()) {
        QString text;
        if (!m_pieces.next(&text, error))
            return false;
        if (m_sample.size() < sampleSize)
            m_sample += QStringView(text).first(qMin(text.size(), sampleSize - m_sample.size()));
        // The loop goes on after a NUL, so a decoding error later in the file takes precedence
        // over the message about a file that is no text.
        nul = nul || text.contains(QChar(0));
    }
    // A NUL character does not occur in text: the file is a program, an image or an archive.
    if (nul) {
        *error = noTextMessage(fileName);
        m_encoding.clear();
        return false;
    }
    return true;
}

QChar DelimitedReader::detectedSeparator() const
{
    return DelimitedText::detectSeparator(m_sample);
}

QChar DelimitedReader::detectedEnclosing(QChar separator) const
{
    return DelimitedText::detectEnclosing(m_sample, separator);
}

// Count, columns and header still describe the last scan() until it runs again, so call scan()
// after changing the dialect.
void DelimitedReader::setDialect(QChar separator, bool quoted, QChar quote)
{
    m_separator = separator;
    m_quoted = quoted;
    m_quote = quote.isNull() ? QChar(QLatin1Char('"')) : quote;
}

bool DelimitedReader::scan(QString *error)
{
    m_count = 0;
    m_columns = 0;
    m_header.clear();
    // open() leaves the pieces at their end, and so does a finished scan. A caller that wants the
    // records after scan() has to call rewind() first.
    if (!rewind(error))
        return false;
    QStringView record;
    while (next(&record)) {
        // The view is valid only until the next call of next(); fields() copies the strings, so
        // the header can be kept.
        if (m_count == 0)
            m_header = fields(record);
        qsizetype n = 0;
        // The first 100 records decide the column count. Once one has too many fields, m_columns
        // is -1 and stays so; counting of records goes on.
        if (m_count < 100 && m_columns >= 0)
            m_columns = DelimitedText::fieldCount(record, m_separator, m_quoted, m_quote, &n)
                            ? qMax(m_columns, int(n))
                            : -1;
        ++m_count;
    }
    *error = m_error;
    // next() returns false at the end as well as on a failure; only m_error tells the two apart.
    return m_error.isEmpty();
}

bool DelimitedReader::rewind(QString *error)
{
    // Buffer, position, quote state and error all belong to the previous pass. A leftover
    // m_hopeless would make enclosed fields of the new pass read as bare text.
    m_buffer.clear();
    m_pos = 0;
    m_hopeless = false;
    m_error.clear();
    return m_pieces.start(m_encoding, nullptr, error);
}

bool DelimitedReader::fill(qsizetype atLeast)
{
    if (m_pos > 0) {
        // Drops the records already delivered, so the buffer holds little more than the record
        // being read. This moves the text, which is why views returned earlier become invalid.
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    // Reads at least this much more unless the file ends first, which is no error: next() then
    // sees atEnd() and finishes with what is there.
    const qsizetype target = m_buffer.size() + atLeast;
    while (m_buffer.size() < target && !m_pieces.atEnd()) {
        QString text;
        if (!m_pieces.next(&text, &m_error))
            return false;
        m_buffer += text;
    }
    return true;
}

bool DelimitedReader::next(QStringView *record)
{
    while (true) {
        qsizetype end = 0, next = 0;
        // atEnd() means that no piece is left to append, so only then may scanRecord take the end
        // of the buffer for the end of the text.
        const auto found = DelimitedText::scanRecord(m_buffer, m_pos, m_pieces.atEnd(), m_separator,
                                                     m_quoted, m_quote, m_hopeless, &end, &next);
        if (found == DelimitedText::Found::Record) {
            *record = QStringView(m_buffer).sliced(m_pos, end - m_pos);
            // Only the position moves on; the text stays until the next fill(), which keeps the
            // returned view intact for the caller.
            m_pos = next;
            return true;
        }
        // The real end of the text; m_error is still empty here, unlike after a failed fill().
        // Otherwise the buffer grows by doubling: pieces of 10 units and a record of 100 give 10,
        // 20, 40, 80 and 160 units.
        if (found == DelimitedText::Found::None)
            return false;
        // A record longer than what is read: read as much again, so that a long record is
        // scanned a few times and not once per piece.
        if (!fill(qMax(m_pieceSize, m_buffer.size() - m_pos)))
            return false;
    }
}

QStringList DelimitedReader::fields(QStringView record) const
{
    return DelimitedText::splitLine(record, m_separator, m_quoted, m_quote);
}
