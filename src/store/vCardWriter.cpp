/*
 * Turns a contact, given as a Card of column values or as a Contact, into the folded lines of one
 * vCard. Both shapes run through the template Writer::write, which reads fields by column name and
 * gets what differs between them from the keyOf, modifiedOf and categoriesOf overloads. Text is
 * escaped first, then appendLine folds and ends each line. Dates in the plain stored form are
 * copied digit by digit, with DateFormat as the fallback for other texts. A Writer keeps its
 * version, the free names and its cache of days from one card to the next.
 */
#include "vCardWriter.h"

#include "base/dateFormat.h"
#include "store/contactFields.h"

#include <QDateTime>

#include <algorithm>

namespace VCardWriter {

// The match is exact, so "4.00" or " 4.0" is refused. *version is written only on success; a
// default set by the caller survives a false.
bool parseVersion(const QString &text, Version *version)
{
    if (text == QLatin1String("3.0") || text == QLatin1String("3")) {
        *version = Version::V30;
        return true;
    }
    if (text == QLatin1String("4.0") || text == QLatin1String("4")) {
        *version = Version::V40;
        return true;
    }
    return false;
}

QString escapeText(const QString &v)
{
    auto special = [](QChar c) {
        return c == u'\\' || c == u',' || c == u';' || c == u'\r' || c == u'\n';
    };
    // The usual text has nothing to escape and is returned sharing its data, without building a
    // second string.
    if (std::none_of(v.cbegin(), v.cend(), special))
        return v;
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\' || c == u',' || c == u';') {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == u'\r') {
            // CR LF is one line break: without skipping the LF it would be written as two.
            if (i + 1 < v.size() && v[i + 1] == u'\n')
                ++i;
            out += QLatin1String("\\n");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

// Whether quotes are needed is known only at the end, so they are put around the finished text.
// The escapes themselves never call for quotes: 5" becomes 5^' without them, while Shoe size
// becomes "Shoe size" in quotes.
QString parameterValue(const QString &v)
{
    QString out;
    bool quote = false;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'^') {
            out += QLatin1String("^^");
        } else if (c == u'"') {
            out += QLatin1String("^'");
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < v.size() && v[i + 1] == u'\n')
                ++i;
            out += QLatin1String("^n");
        } else {
            if (c == u';' || c == u':' || c == u',' || c == u' ')
                quote = true;
            out += c;
        }
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// Lengths are counted in UTF-8 bytes, not characters. A line of 200 ASCII characters is written as
// pieces of 75, 74 and 51 bytes; one of exactly 75 stays whole.
void appendLine(QByteArray &out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    qsizetype pos = 0;
    qsizetype width = 75;
    while (bytes.size() - pos > width) {
        qsizetype cut = pos + width;
        // bytes[cut] would begin the next piece, so it must not be a continuation byte (10xxxxxx).
        // With a two-byte "ü" at 74 and 75 the cut moves from 75 to 74. A sequence has at most
        // four bytes, so the cut stays beyond pos and the loop advances.
        while (cut > pos && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(bytes.constData() + pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        width = 74;
    }
    out.append(bytes.constData() + pos, bytes.size() - pos);
    out += "\r\n";
}

namespace {
// The number in text[from, from + n) when it is all ASCII digits, else -1.
int digits(QStringView text, qsizetype from, qsizetype n)
{
    // The range is not checked here: callers test the length of the text first. They ask for at
    // most four digits, so the value cannot overflow.
    int value = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "yyyy-MM-dd" of the years 1000 to 9999 at the start of text, in plain digits: the date that
// QDate::fromString reads from them, without its parser. False for anything else.
bool plainDate(QStringView text, QDate *date)
{
    // The size comes first because the tests after it read fixed positions. Characters after the
    // tenth are ignored, which lets plainDateTime pass its whole text.
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return false;
    const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    // A year that is not all digits is -1 and fails the same test as one below 1000. isValid
    // refuses days such as 2023-02-29.
    if (y < 1000 || m < 0 || d < 0 || !QDate::isValid(y, m, d))
        return false;
    *date = QDate(y, m, d);
    return true;
}

// Exactly "yyyy-MM-dd HH:mm:ss" in plain digits with a valid date of the years 1971 to 2037 and a
// valid time: the fields QDateTime::fromString reads from it when the local time exists.
bool plainDateTime(QStringView text, QDate *date, QTime *time)
{
    // plainDate may already have set *date when a later test fails, so the results count only when
    // true is returned.
    if (text.size() != 19 || text[10] != u' ' || text[13] != u':' || text[16] != u':' ||
        !plainDate(text, date) || date->year() < 1971 || date->year() > 2037)
        return false;
    const int h = digits(text, 11, 2), m = digits(text, 14, 2), s = digits(text, 17, 2);
    if (h < 0 || m < 0 || s < 0 || !QTime::isValid(h, m, s))
        return false;
    *time = QTime(h, m, s);
    return true;
}

// "yyyy", then `separator` and "MM", then `separator` and "dd", of a year of four digits.
void appendDate(QString &out, QDate date, QLatin1String separator)
{
    // The year gets no leading zeros, so callers must pass 1000 or later. 5 March 2024 gives
    // 2024-03-05 with "-" and 20240305 with an empty separator.
    out += QString::number(date.year());
    out += separator;
    if (date.month() < 10)
        out += QLatin1Char('0');
    out += QString::number(date.month());
    out += separator;
    if (date.day() < 10)
        out += QLatin1Char('0');
    out += QString::number(date.day());
}

// The columns a card is written from, as keys of Card::values made once: a QLatin1String would be
// converted for every lookup.
struct Keys {
    const QString lastname{ContactColumn::lastname}, firstname{ContactColumn::firstname},
        salutation{ContactColumn::salutation}, title{ContactColumn::title},
        birthday{ContactColumn::birthday}, street{ContactColumn::street},
        postcode{ContactColumn::postcode}, city{ContactColumn::city},
        country{ContactColumn::country}, phone{ContactColumn::phone}, fax{ContactColumn::fax},
        mobil{ContactColumn::mobil}, mail{ContactColumn::mail}, web{ContactColumn::web},
        organisation{ContactColumn::organisation}, work_street{ContactColumn::work_street},
        work_postcode{ContactColumn::work_postcode}, work_city{ContactColumn::work_city},
        gender_id{ContactColumn::gender_id}, memo{ContactColumn::memo};
    // Both lists run in step: index 0 belongs to definably1 in each.
    QStringList definably, properties; // definably1 … 10, X-CRVP-DEFINABLY1 … 10
    // Includes the colon, as the names passed to `optional` in write do.
    const QString salutationProperty =
        QString::fromLatin1(ContactFields::fields[ContactField::salutation].vcard) +
        QLatin1Char(':');
    Keys()
    {
        // Relies on the ten free fields standing one after another in ContactFields::fields,
        // starting at definably1.
        for (int n = 0; n < 10; ++n) {
            const ContactFields::Field &f = ContactFields::fields[ContactField::definably1 + n];
            definably << QString::fromLatin1(f.column);
            properties << QString::fromLatin1(f.vcard);
        }
    }
};

const Keys &keys()
{
    // Built at the first call and constant from then on, so references to it stay valid for later
    // cards.
    static const Keys k;
    return k;
}

// What a card has besides its fields, for either shape of a contact.
const QString &keyOf(const Card &c)
{
    // Returns a reference into the card, good only while the card lives unchanged.
    return c.uid.isEmpty() ? c.key : c.uid;
}
const QString &keyOf(const Contact &c)
{
    return c.uid.isEmpty() ? c.serverKey : c.uid;
}
const QString &modifiedOf(const Card &c)
{
    return c.modified;
}
const QString &modifiedOf(const Contact &c)
{
    return c.modified;
}
const QStringList &categoriesOf(const Card &c)
{
    return c.categories;
}
const QStringList &categoriesOf(const Contact &c)
{
    return c.groups;
}

// Decides whether an address is written at all: one filled part is enough, and the empty ones keep
// their places in the line.
template <typename C> bool anyOf(const C &c, std::initializer_list<QString> columns)
{
    for (const QString &col : columns)
        if (!c.value(col).isEmpty())
            return true;
    return false;
}
} // namespace

// freeNames may be shorter than ten; a field without a name is written without X-NAME.
Writer::Writer(Version version, const QStringList &freeNames)
    : m_version(version), m_freeNames(freeNames)
{
}

bool Writer::steadyDay(QDate date)
{
    // Both answers are remembered, so a day with a change of offset is not worked out again
    // either.
    const auto known = m_steadyDays.constFind(date.toJulianDay());
    if (known != m_steadyDays.constEnd())
        return known.value();
    // The offset at noon of the day before, the day and the day after: one offset for all three
    // means no change within the day, so every time of it exists once as written.
    auto offset = [](QDate d) { return QDateTime(d, QTime(12, 0)).offsetFromUtc(); };
    // Where summer time begins in the night to 31 March, noon of the 30th and of the 31st differ.
    // Both days are then unsteady and take the slower way in revision; 1 April is steady again.
    const int noon = offset(date);
    const bool steady = offset(date.addDays(-1)) == noon && offset(date.addDays(1)) == noon;
    // Limits the memory of a long run. Dropping all entries costs only time, since each can be
    // computed again.
    if (m_steadyDays.size() >= 100000)
        m_steadyDays.clear();
    m_steadyDays.insert(date.toJulianDay(), steady);
    return steady;
}

// "2024-05-01 08:30:00" becomes 20240501T083000 in 4.0 and 2024-05-01T08:30:00 in 3.0, as local
// time without an offset. A text that gives no valid time returns an empty string, and write then
// leaves REV out.
QString Writer::revision(const QString &modified)
{
    const bool v4 = m_version == Version::V40;
    QDate date;
    QTime time;
    // The order matters: steadyDay needs the date that plainDateTime fills in.
    if (plainDateTime(modified, &date, &time) && steadyDay(date)) {
        // The digits as they are, in the order the version writes them.
        QString out;
        out.reserve(19);
        appendDate(out, date, v4 ? QLatin1String("") : QLatin1String("-"));
        out += QLatin1Char('T');
        out += QStringView(modified).mid(11, 2);
        if (!v4)
            out += QLatin1Char(':');
        out += QStringView(modified).mid(14, 2);
        if (!v4)
            out += QLatin1Char(':');
        out += QStringView(modified).mid(17, 2);
        return out;
    }
    const QDateTime dateTime = DateFormat::fromDbDateTime(modified);
    if (!dateTime.isValid())
        return QString();
    return dateTime.toString(v4 ? QStringLiteral("yyyyMMddTHHmmss")
                                : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The Writer lives for this one call, so its cache of days starts empty each time; for many cards,
// keep one Writer and call append.
QByteArray card(const Card &c, Version version, const QStringList &freeNames)
{
    QByteArray out;
    Writer(version, freeNames).append(out, c);
    return out;
}

QByteArray card(const Contact &c, Version version, const QStringList &freeNames)
{
    QByteArray out;
    Writer(version, freeNames).append(out, c);
    return out;
}

// Adds to the end of out and never clears it, so cards can be collected in one buffer.
void Writer::append(QByteArray &out, const Card &c)
{
    write(out, c);
}

void Writer::append(QByteArray &out, const Contact &c)
{
    write(out, c);
}

// C needs value(column) and the three overloads above. Emptiness is tested on the raw value;
// escaping happens only when a line is built.
template <typename C> void Writer::write(QByteArray &out, const C &c)
{
    const Keys &Col = keys();
    const bool v4 = m_version == Version::V40;
    const QStringList &freeNames = m_freeNames;
    auto v = [&c](const QString &column) { return escapeText(c.value(column)); };
    appendLine(out, QStringLiteral("BEGIN:VCARD"));
    appendLine(out, v4 ? QStringLiteral("VERSION:4.0") : QStringLiteral("VERSION:3.0"));
    appendLine(out, QStringLiteral("PRODID:-//Corvina pro//crvp//DE"));
    // A UID in 4.0 is a URI unless declared otherwise, and the key is free text, hence VALUE=text.
    if (!keyOf(c).isEmpty())
        appendLine(out, (v4 ? QStringLiteral("UID;VALUE=text:") : QStringLiteral("UID:")) +
                            escapeText(keyOf(c)));
    // The five parts are last name, first name, further names, prefix and suffix: Dr. Anna Berg
    // gives N:Berg;Anna;;Dr.; and the empty places must stay. All values go into one arg call, so
    // a "%1" inside a name is not taken for a placeholder.
    appendLine(out,
               QStringLiteral("N:%1;%2;;%3;").arg(v(Col.lastname), v(Col.firstname), v(Col.title)));
    // Trimming removes the joining blank when one of the names is missing. FN is written even when
    // it ends up empty, because both versions require it.
    QString full = (c.value(Col.firstname) + QLatin1Char(' ') + c.value(Col.lastname)).trimmed();
    if (full.isEmpty())
        full = c.value(Col.organisation);
    appendLine(out, QStringLiteral("FN:") + escapeText(full));
    // `name` must bring its own colon and parameters; the value is appended directly behind it.
    auto optional = [&](const QString &name, const QString &column) {
        if (!c.value(column).isEmpty())
            appendLine(out, name + v(column));
    };
    optional(Col.salutationProperty, Col.salutation);
    // The title ("Dr.") is the name prefix alone: readers show a ROLE as the person's job.
    // A 4.0 card of an organisation without a person's name says so.
    if (v4 && c.value(Col.lastname).isEmpty() && c.value(Col.firstname).isEmpty() &&
        !c.value(Col.organisation).isEmpty())
        appendLine(out, QStringLiteral("KIND:org"));
    // The plain form is tried first to spare the parser; other texts, also those with a year below
    // 1000, are left to DateFormat.
    QDate birthday;
    if (!plainDate(c.value(Col.birthday), &birthday))
        birthday = DateFormat::fromDbDate(c.value(Col.birthday));
    if (birthday.isValid()) {
        QString line = QStringLiteral("BDAY:");
        // appendDate does not pad the year, so an early one such as 812 goes through toString,
        // which writes 0812.
        if (birthday.year() >= 1000)
            appendDate(line, birthday, v4 ? QLatin1String("") : QLatin1String("-"));
        else
            line +=
                birthday.toString(v4 ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyy-MM-dd"));
        appendLine(out, line);
    } else if (!c.value(Col.birthday).isEmpty()) {
        // 4.0 knows a birthday that is a text; a 3.0 BDAY is a date, so ours keeps it apart.
        appendLine(out, v4 ? QStringLiteral("BDAY;VALUE=text:") + v(Col.birthday)
                           : QStringLiteral("X-CRVP-BIRTHDAY:") + v(Col.birthday));
    }
    // The seven parts of ADR are post office box, extended address, street, city, region, postcode
    // and country. The box, the extended part and the region have no column here and stay empty,
    // but their semicolons hold the others in place.
    if (anyOf(c, {Col.street, Col.postcode, Col.city, Col.country}))
        appendLine(out, (v4 ? QStringLiteral("ADR;TYPE=home:") : QStringLiteral("ADR;TYPE=HOME:")) +
                            QStringLiteral(";;%1;%2;;%3;%4")
                                .arg(v(Col.street), v(Col.city), v(Col.postcode), v(Col.country)));
    // The types keep the numbers apart on the way back: toContact puts cell into mobil, fax into
    // fax and other numbers into phone.
    optional(v4 ? QStringLiteral("TEL;TYPE=home,voice:") : QStringLiteral("TEL;TYPE=HOME,VOICE:"),
             Col.phone);
    optional(v4 ? QStringLiteral("TEL;TYPE=home,fax:") : QStringLiteral("TEL;TYPE=HOME,FAX:"),
             Col.fax);
    optional(v4 ? QStringLiteral("TEL;TYPE=cell:") : QStringLiteral("TEL;TYPE=CELL:"), Col.mobil);
    optional(v4 ? QStringLiteral("EMAIL;TYPE=home:") : QStringLiteral("EMAIL;TYPE=INTERNET,HOME:"),
             Col.mail);
    // An address is written as it is: escaping would change it for readers of URIs.
    if (!c.value(Col.web).isEmpty()) {
        QString web = c.value(Col.web);
        // The pair must be replaced before the single characters, or CR LF would give two "\n". A
        // raw break would end the line and turn the rest of the address into a line of its own.
        web.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        web.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        web.replace(QLatin1Char('\r'), QLatin1String("\\n"));
        appendLine(out, QStringLiteral("URL:") + web);
    }
    optional(QStringLiteral("ORG:"), Col.organisation);
    // There is no column for a work country, so the last part stays empty.
    if (anyOf(c, {Col.work_street, Col.work_postcode, Col.work_city}))
        appendLine(out, (v4 ? QStringLiteral("ADR;TYPE=work:") : QStringLiteral("ADR;TYPE=WORK:")) +
                            QStringLiteral(";;%1;%2;;%3;")
                                .arg(v(Col.work_street), v(Col.work_city), v(Col.work_postcode)));
    for (int n = 1; n <= 10; ++n) {
        const QString value = c.value(Col.definably[n - 1]);
        if (value.isEmpty())
            continue;
        QString line = Col.properties[n - 1];
        // value() gives an empty string beyond the end of the list. With the name Shoe size and
        // the value 42 the second field reads X-CRVP-DEFINABLY2;X-NAME="Shoe size":42.
        const QString name = freeNames.value(n - 1);
        if (!name.isEmpty())
            line += QStringLiteral(";X-NAME=") + parameterValue(name);
        appendLine(out, line + QLatin1Char(':') + escapeText(value));
    }
    optional(QStringLiteral("X-CRVP-GENDER-ID:"), Col.gender_id);
    optional(QStringLiteral("NOTE:"), Col.memo);
    // Each name is escaped before joining, so that a comma within a name is not read as a
    // separator: "Friends, old" and "Work" give Friends\, old,Work.
    if (!categoriesOf(c).isEmpty()) {
        QStringList names;
        for (const QString &name : categoriesOf(c))
            names << escapeText(name);
        appendLine(out, QStringLiteral("CATEGORIES:") + names.join(QLatin1Char(',')));
    }
    const QString revised = revision(modifiedOf(c));
    if (!revised.isEmpty())
        appendLine(out, QStringLiteral("REV:") + revised);
    appendLine(out, QStringLiteral("END:VCARD"));
}

// Depends on the card alone: two cards with the same name get the same file name, and telling them
// apart is up to the caller.
QString fileNameFor(const Card &c)
{
    namespace Col = ContactColumn;
    QString name = (c.value(Col::lastname) + QLatin1Char(' ') + c.value(Col::firstname)).trimmed();
    if (name.isEmpty())
        name = c.value(Col::organisation).trimmed();
    if (name.isEmpty())
        name = c.key;
    QString out;
    for (const QChar ch : name) {
        if (ch == u'/' || ch == u'\\' || ch == u':' || ch == u'*' || ch == u'?' || ch == u'"' ||
            ch == u'<' || ch == u'>' || ch == u'|' || ch.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += ch;
    }
    // Shortening can leave a blank at the end, so trimming follows it. Leading dots go because
    // they would make a hidden file on Unix.
    out = out.left(100).trimmed();
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    // Reached when nothing is left, for example from a name made of dots only.
    if (out.isEmpty())
        out = QStringLiteral("contact");
    return out + QStringLiteral(".vcf");
}

} // namespace VCardWriter
