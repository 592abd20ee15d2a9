#include "delimitedText.h"

#include "textEncoding.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"

#include <QFileInfo>
#include <QHash>

namespace DelimitedText {

namespace {
const QChar Quote = QLatin1Char('"');

bool isBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// Length of the line break at i: CR CR LF, CR LF, CR or LF.
qsizetype breakLength(QStringView t, qsizetype i)
{
    if (t[i] == u'\n')
        return 1;
    if (i + 1 < t.size() && t[i + 1] == u'\n')
        return 2;
    if (i + 2 < t.size() && t[i + 1] == u'\r' && t[i + 2] == u'\n')
        return 3;
    return 1;
}

// Finds the closing quote of an enclosed field opened at `open`. The field is well-formed when
// that quote is followed by the separator, a line break or the end; otherwise -1, and the field
// is read as bare text. Once a scan has run to the end without any closing quote, no later
// opening quote can find one either, so `hopeless` spares scanning to the end again.
qsizetype closingQuote(QStringView t, qsizetype open, QChar sep, bool &hopeless)
{
    if (hopeless)
        return -1;
    const qsizetype n = t.size();
    for (qsizetype j = open + 1; j < n; ++j) {
        if (t[j] != Quote)
            continue;
        if (j + 1 < n && t[j + 1] == Quote) {
            ++j;
            continue;
        }
        const qsizetype k = j + 1;
        return k == n || t[k] == sep || isBreak(t[k]) ? j : -1;
    }
    hopeless = true;
    return -1;
}

QString stripQuotes(QStringView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && v[b] == Quote)
        ++b;
    while (e > b && v[e - 1] == Quote)
        --e;
    return v.sliced(b, e - b).toString();
}

QString unescape(QStringView v)
{
    QString s = v.toString();
    s.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return s;
}
} // namespace

QStringList splitLine(QStringView rec, QChar sep, bool quoted)
{
    QStringList out;
    const qsizetype n = rec.size();
    if (n == 0)
        return out;
    out << QString();
    bool hopeless = false;
    qsizetype pos = 0;
    while (true) {
        qsizetype close = -1;
        if (quoted && pos < n && rec[pos] == Quote)
            close = closingQuote(rec, pos, sep, hopeless);
        if (close >= 0) {
            out << unescape(rec.sliced(pos + 1, close - pos - 1));
            pos = close + 1;
        } else {
            qsizetype e = rec.indexOf(sep, pos);
            if (e < 0)
                e = n;
            const QStringView v = rec.sliced(pos, e - pos);
            out << (quoted ? stripQuotes(v) : v.toString());
            pos = e;
        }
        // A separator at the very end ends the last field without starting another.
        if (pos >= n || ++pos >= n)
            break;
    }
    return out;
}

QList<Span> records(QStringView t, QChar sep, bool quoted)
{
    QList<Span> out;
    const qsizetype n = t.size();
    bool hopeless = false;
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype start = pos;
        bool fieldStart = true;
        while (pos < n) {
            const QChar c = t[pos];
            if (quoted && fieldStart && c == Quote) {
                const qsizetype close = closingQuote(t, pos, sep, hopeless);
                if (close >= 0) {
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
        out.append(Span{start, pos - start});
        if (pos >= n)
            break;
        pos += breakLength(t, pos);
    }
    return out;
}

QChar detectSeparator(QStringView text, QChar fallback)
{
    const QList<Span> spans =
        records(text.first(qMin<qsizetype>(text.size(), 64 * 1024)), QLatin1Char('\n'), false);
    const int sample = int(qMin<qsizetype>(spans.size(), 10));
    QChar best = fallback;
    int bestAgreeing = 0, bestFields = 1;
    for (QChar sep : {QLatin1Char(';'), QLatin1Char(','), QLatin1Char('\t'), QLatin1Char('|')}) {
        QList<qsizetype> counts;
        for (int i = 0; i < sample; ++i) {
            const Span s = spans[i];
            if (s.length > 0)
                counts << splitLine(text.sliced(s.start, s.length), sep, true).size() - 1;
        }
        if (counts.isEmpty() || counts.first() < 2)
            continue;
        const int agreeing = int(counts.count(counts.first()));
        if (agreeing > bestAgreeing || (agreeing == bestAgreeing && counts.first() > bestFields)) {
            best = sep;
            bestAgreeing = agreeing;
            bestFields = int(counts.first());
        }
    }
    return best;
}

QString quoteField(const QString &value, QChar separator, QChar enclosing)
{
    if (enclosing.isNull()) {
        bool needed = false;
        for (QChar c : value)
            if (c == separator || c == Quote || isBreak(c)) {
                needed = true;
                break;
            }
        if (!needed)
            return value;
        enclosing = Quote;
    }
    QString out;
    out.reserve(value.size() + 2);
    out.append(enclosing);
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

// Header names of common exports (mail programs, web address books, office suites) in German
// and English, reduced with headerKey().
const QHash<QString, int> &knownHeaders()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        auto add = [&t](int entry, std::initializer_list<const char *> names) {
            for (const char *name : names)
                t.insert(headerKey(QString::fromUtf8(name)), entry);
        };
        add(1, {"name", "nachname", "lastname", "last name", "surname", "family name",
                "familienname", "nachname/firma"});
        add(2, {"vorname", "firstname", "first name", "given name", "rufname"});
        add(3, {"anrede", "salutation", "title", "name prefix", "prefix", "namenspräfix"});
        add(4, {"titel", "job title", "jobtitle", "position", "berufsbezeichnung"});
        add(5, {"geburtstag", "birthday", "bday", "geburtsdatum", "date of birth", "birth date"});
        add(6, {"straße", "strasse", "street", "home street", "straße privat", "privat straße",
                "home address", "adresse", "address", "anschrift", "homeaddressstreet",
                "address 1 - street", "privatadresse"});
        add(7, {"plz", "postleitzahl", "postcode", "post code", "zip", "zip code", "zipcode",
                "postal code", "home postal code", "postleitzahl privat", "home zipcode",
                "address 1 - postal code", "privat plz"});
        add(8, {"stadt", "ort", "city", "wohnort", "home city", "ort privat", "address 1 - city",
                "privat ort"});
        add(9, {"land", "country", "home country", "home country/region", "land/region privat",
                "country/region", "address 1 - country", "land privat"});
        add(10,
            {"telefon", "phone", "telephone", "tel", "home phone", "telefon privat", "phone number",
             "primary phone", "work phone", "telefon geschäftlich", "phone 1 - value", "festnetz"});
        add(11, {"fax", "telefax", "home fax", "fax privat", "business fax", "fax geschäftlich",
                 "fax number"});
        add(12, {"mobil", "mobile", "mobile phone", "handy", "mobiltelefon", "cell", "cellphone",
                 "cell phone", "mobile number"});
        add(13, {"e-mail", "email", "mail", "e-mail-adresse", "email address", "e-mail address",
                 "primary email", "e-mail 1 - value", "email1", "e-mail 1", "emailadresse"});
        add(14, {"internet", "web", "web page", "webpage", "website", "web site", "url", "homepage",
                 "webseite", "webadresse", "website 1 - value", "web page 1", "personal web page"});
        add(15, {"organisation", "organization", "company", "firma", "unternehmen",
                 "organization 1 - name", "company name", "organisation/firma"});
        add(16, {"business street", "work street", "straße geschäftlich", "work address",
                 "geschäftsadresse", "firmenstraße", "address 2 - street"});
        add(17, {"business postal code", "work zip", "work postal code", "work zipcode",
                 "postleitzahl geschäftlich", "plz geschäftlich", "address 2 - postal code"});
        add(18, {"business city", "work city", "ort geschäftlich", "stadt geschäftlich",
                 "address 2 - city"});
        add(29, {"bemerkung", "notes", "note", "notizen", "notiz", "memo", "comment", "comments",
                 "kommentar", "anmerkungen"});
        for (int n = 1; n <= 10; ++n) {
            t.insert(headerKey(QStringLiteral("definierbar %1").arg(n)), 18 + n);
            t.insert(headerKey(QStringLiteral("definably%1").arg(n)), 18 + n);
        }
        // The program's own column names.
        const QStringList columns = ContactFields::fieldColumns();
        for (int i = 0; i < columns.size(); ++i)
            t.insert(headerKey(columns[i]), i + 1);
        return t;
    }();
    return table;
}
} // namespace

QList<int> proposeMapping(const QStringList &header, const Settings *settings)
{
    QList<int> out(30, 0);
    QList<bool> taken(30, false);
    const QStringList captions = entryCaptions(settings);
    const auto &known = knownHeaders();
    for (int k = 1; k < header.size() && k <= 30; ++k) {
        const QString text = header[k].trimmed();
        if (text.isEmpty())
            continue;
        // This program's own captions first: "- Straße" is the business street, not the street.
        int entry = int(captions.indexOf(text));
        if (entry <= 0) {
            const QString key = headerKey(text);
            entry = known.value(key, 0);
            for (int n = 1; entry == 0 && n <= 10; ++n)
                if (headerKey(captions[18 + n]) == key)
                    entry = 18 + n;
        }
        if (entry > 0 && !taken[entry]) {
            out[k - 1] = entry;
            taken[entry] = true;
        }
    }
    return out;
}

QList<int> parseMapping(const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char(','));
    QList<int> out(30, 0);
    for (int k = 1; k <= 30 && k < parts.size(); ++k) {
        bool ok = false;
        const int v = parts[k].trimmed().toInt(&ok);
        out[k - 1] = ok && v >= 0 && v <= 29 ? v : 0;
    }
    return out;
}

QString storeMapping(const QList<int> &entries)
{
    QStringList parts{QStringLiteral("0")};
    for (int k = 0; k < 30; ++k)
        parts << QString::number(k < entries.size() ? entries[k] : 0);
    return parts.join(QLatin1Char(','));
}

} // namespace DelimitedText

bool DelimitedFile::load(const QString &fileName, const QString &encoding, QString *error)
{
    clear();
    QByteArray bytes;
    if (!TextEncoding::readFile(fileName, &bytes, error))
        return false;
    m_detectedEncoding = TextEncoding::detect(bytes);
    // "auto" decodes in the encoding just detected (a byte-order mark still wins in decode).
    const bool automatic =
        encoding.isEmpty() || encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
    QString text;
    if (!TextEncoding::decode(bytes, automatic ? m_detectedEncoding : encoding, &text, &m_encoding,
                              error))
        return false;
    // A NUL character does not occur in text: the file is a program, an image or an archive.
    if (text.contains(QChar(0))) {
        *error = translate("messageNoTextFile",
                           "Die Datei \"%1\" ist keine Textdatei und kann nicht importiert werden.")
                     .arg(fileName);
        m_encoding.clear();
        return false;
    }
    setText(text);
    return true;
}

void DelimitedFile::setText(const QString &text)
{
    m_text = text;
    m_split = false;
}

void DelimitedFile::setDialect(QChar separator, bool quoted)
{
    if (separator == m_separator && quoted == m_quoted)
        return;
    m_separator = separator;
    m_quoted = quoted;
    m_split = false;
}

const QList<DelimitedText::Span> &DelimitedFile::records() const
{
    if (!m_split) {
        m_records = DelimitedText::records(m_text, m_separator, m_quoted);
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
    if (index < 0 || index >= spans.size())
        return QStringList();
    const DelimitedText::Span s = spans[index];
    return DelimitedText::splitLine(QStringView(m_text).sliced(s.start, s.length), m_separator,
                                    m_quoted);
}

void DelimitedFile::clear()
{
    m_text.clear();
    m_encoding.clear();
    m_detectedEncoding.clear();
    m_records.clear();
    m_split = true;
}
