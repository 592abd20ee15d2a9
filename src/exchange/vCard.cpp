#include "vCard.h"

#include "textEncoding.h"

#include "base/codePage.h"

#include <QBuffer>
#include <QRegularExpression>

namespace {

// What a line without ":" continues: nothing, the base64 data of a picture, or its URL. It is kept
// in m_marker as an int.
enum class Marker { None, PhotoData, PhotoUrl };

// The end of a line's name and parameters: the first ":" outside double quotes (a 4.0 LABEL
// parameter may hold one); -1 when there is none.
qsizetype colonOf(QStringView line)
{
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c == u':' && !inQuotes)
            return i;
    }
    // Reached with no ":" outside quotes, for instance after a quote that was not closed. The
    // first ":" of all then serves, so that the line is not lost.
    return line.indexOf(u':');
}

// The same search on raw bytes, needed before a line's charset is known. The two have to follow
// the same rule.
qsizetype colonOf(const QByteArray &line)
{
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == ':' && !inQuotes)
            return i;
    }
    return line.indexOf(':');
}

// Backslash escapes of vCard text: "\," ";" "\\" and, for texts that may hold several lines,
// "\n". Any other backslash stays.
QString unescape(QStringView v, bool lineBreaks)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\' && i + 1 < v.size()) {
            const QChar next = v[i + 1];
            if (next == u',' || next == u';' || next == u'\\') {
                out.append(next);
                ++i;
                continue;
            }
            if (lineBreaks && (next == u'n' || next == u'N')) {
                out.append(QLatin1Char('\n'));
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// Strips white space and control characters from both ends only. A text of nothing else gives an
// empty string, as e stops at b.
QString trimmedControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b].isSpace() || s[b].category() == QChar::Other_Control))
        ++b;
    while (e > b && (s[e - 1].isSpace() || s[e - 1].category() == QChar::Other_Control))
        --e;
    return s.mid(b, e - b);
}

// The components of a structured value, split at ";" that are neither escaped nor quoted.
QList<QStringView> components(QStringView v)
{
    QList<QStringView> out;
    bool inQuotes = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (c == u';' && !inQuotes) {
            out << v.sliced(start, i - start);
            start = i + 1;
        }
    }
    out << v.sliced(qMin(start, v.size()));
    return out;
}

// The value of a line: after the first ":", up to the first unescaped ";" outside quotes,
// unescaped, without quote characters, trimmed.
QString valueOf(QStringView line, bool lineBreaks = false)
{
    const qsizetype colon = colonOf(line);
    if (colon < 0)
        return QString();
    const QStringView rest = line.sliced(colon + 1);
    QString v = unescape(components(rest).first(), lineBreaks);
    v.remove(QLatin1Char('"'));
    return trimmedControl(v);
}

// The parameter text: between the first ";" and the ":"; the property name when there is no ";".
QString parametersOf(QStringView line)
{
    const qsizetype colon = colonOf(line);
    const qsizetype semi = line.indexOf(u';');
    const QStringView head = colon < 0 ? line : line.first(colon);
    // A ";" behind the ":" belongs to the value, so such a line has no parameters. Without any ";"
    // the text before the ":" comes back, as for "TEL:123", which gives "TEL".
    if (semi < 0 || (colon >= 0 && semi > colon))
        return semi < 0 ? head.toString() : QString();
    return head.sliced(semi + 1).toString();
}

// Looks for the words anywhere in the parameters, so "HOME" and "TYPE=HOME" both match. The text
// has to be in upper case, and HOME wins when both words are there.
TvFieldType fieldType(const QString &upperParams)
{
    if (upperParams.contains(QLatin1String("HOME")))
        return ftHome;
    if (upperParams.contains(QLatin1String("WORK")))
        return ftWork;
    return ftOther;
}

// Several types may apply to one number: "TYPE=CELL,VOICE" sets two bits. Without a known word the
// result is 0.
TvPhoneTypes phoneTypes(const QString &upperParams)
{
    static const struct {
        const char *name;
        TvPhoneType type;
    } names[] = {{"TEXT", ptText},          {"VOICE", ptVoice}, {"FAX", ptFax},
                 {"CELL", ptCell},          {"VIDEO", ptVideo}, {"PAGER", ptPager},
                 {"TEXTPHONE", ptTextPhone}};
    TvPhoneTypes t = 0;
    for (const auto &n : names)
        if (upperParams.contains(QLatin1String(n.name)))
            t |= phoneTypeBit(n.type);
    return t;
}

// A "-" tells the extended form from the basic one. Only the date part is read, so
// "1990-05-01T00:00:00Z" gives 1 May 1990; text in neither form gives an invalid date.
QDate readDate(const QString &v)
{
    if (v.contains(QLatin1Char('-')))
        return QDate::fromString(v.left(10), QStringLiteral("yyyy-MM-dd"));
    return QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
}

// The same choice by "-". Only the 19 or 15 characters up to the seconds are read; anything behind
// them is ignored.
QDateTime readDateTime(const QString &v)
{
    if (v.contains(QLatin1Char('-')))
        return QDateTime::fromString(v.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return QDateTime::fromString(v.left(15), QStringLiteral("yyyyMMddTHHmmss"));
}

// Comma text: commas, and blanks outside double quotes, separate the items.
QStringList commaText(const QString &v)
{
    QStringList out;
    QString item;
    bool inQuotes = false;
    bool any = false;
    for (QChar c : v) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (!inQuotes && (c == u',' || c == u' ')) {
            if (any || !item.isEmpty())
                out << item;
            item.clear();
            any = false;
        } else {
            item += c;
        }
    }
    if (any || !item.isEmpty())
        out << item;
    return out;
}

// Skips the blanks and line breaks left from folding and stops at the first other foreign
// character, so text behind the padding does not get into the picture.
QByteArray decodeBase64(const QByteArray &text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (alphabet)
            clean.append(c);
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break; // the first character outside the alphabet ("=" padding) ends the data
    }
    return QByteArray::fromBase64(clean);
}

// Decides by the first bytes, not by the type the card states. finishCard() leaves the photo unset
// when none of the signatures fits.
bool isTakenPicture(const QByteArray &b)
{
    // The longest look is at bytes 40 to 43, so 44 bytes have to be there.
    if (b.size() < 44)
        return false;
    return b.startsWith("BM") || b.startsWith("\xFF\xD8") ||
           b.startsWith(QByteArray("\xD7\xCD\xC6\x9A", 4)) || // placeable metafile
           b.startsWith(QByteArray("\x01\x00\x09\x00", 4)) || // metafile
           b.startsWith(QByteArray("\x02\x00\x09\x00", 4)) || // metafile on disk
           (b.startsWith(QByteArray("\x01\x00\x00\x00", 4)) && b.mid(40, 4) == " EMF") ||
           b.startsWith(QByteArray("\x00\x00\x01\x00", 4)); // icon
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Turns "=XX" into a byte, in either letter case. A "=" without two hex digits behind it stays as
// text, so faulty input loses nothing. The result is bytes in the line's charset, not yet text.
QByteArray decodeQuotedPrintable(const QByteArray &v)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '=' && i + 2 < v.size() && isHex(v[i + 1]) && isHex(v[i + 2])) {
            out.append(char(QByteArray::fromHex(v.mid(i + 1, 2)).at(0)));
            i += 2;
        } else {
            out.append(v[i]);
        }
    }
    return out;
}

// The CHARSET parameter of a line's head, upper case; empty without one.
QByteArray charsetOf(const QByteArray &upperHead)
{
    // The value runs to the next ";" or ":" or to the end; quotes around it are removed. The 8 is
    // the length of "CHARSET=".
    const qsizetype at = upperHead.indexOf("CHARSET=");
    if (at < 0)
        return QByteArray();
    qsizetype end = at + 8;
    while (end < upperHead.size() && upperHead[end] != ';' && upperHead[end] != ':')
        ++end;
    QByteArray cs = upperHead.mid(at + 8, end - at - 8);
    cs.replace('"', "");
    return cs.trimmed();
}

// A line's bytes in the code page its CHARSET names; otherwise (also when iconv does not know the
// name) UTF-8 when they are well-formed UTF-8, else ANSI.
QString decodeBytes(const QByteArray &bytes, const QByteArray &charset)
{
    // UTF-8 skips the code page, since the last line handles it and falls back to ANSI for bytes
    // that are not well-formed. Decoding without an offset accepts bytes that do not fit, so one
    // bad byte does not lose the line.
    if (!charset.isEmpty() && charset != "UTF-8" && charset != "UTF8") {
        QString text;
        if (TextEncoding::decodeCodePage(bytes, QString::fromLatin1(charset), &text))
            return text;
    }
    return TextEncoding::isUtf8(bytes) ? QString::fromUtf8(bytes) : CodePage::fromAnsi(bytes);
}

QList<QByteArray> physicalLines(const QByteArray &bytes)
{
    QList<QByteArray> out;
    const qsizetype n = bytes.size();
    qsizetype start = 0, i = 0;
    while (i < n) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        out << bytes.mid(start, i - start);
        // CR CR LF, which text-mode copies make of CR LF, is one line end.
        if (c == '\r' && i + 2 < n && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            i += 3;
        else if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            i += 2;
        else
            ++i;
        start = i;
    }
    if (start < n)
        out << bytes.mid(start);
    return out;
}
} // namespace

QStringList TvCard::logicalLines(const QByteArray &input)
{
    // UTF-16 text is turned into UTF-8 first, so that the rest works on bytes: a line's CHARSET
    // and its quoted-printable bytes are read per line.
    QByteArray bytes = input;
    int markLength = 0;
    const QString mark = TextEncoding::byteOrderMarkEncoding(bytes, &markLength);
    const QString utf16 = mark.startsWith(QLatin1String("UTF-16"))
                              ? mark
                              : (mark.isEmpty() ? TextEncoding::unmarkedUtf16(bytes) : QString());
    if (!utf16.isEmpty()) {
        QString text;
        TextEncoding::decode(bytes, utf16, &text);
        bytes = text.toUtf8();
    } else if (markLength) {
        bytes.remove(0, markLength);
    }

    const QList<QByteArray> lines = physicalLines(bytes);
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        const qsizetype colon = colonOf(line);
        const QByteArray head = (colon < 0 ? line : line.left(colon)).toUpper();
        const bool qp = colon >= 0 && head.contains("QUOTED-PRINTABLE");
        // Soft line breaks of quoted-printable values, then folded lines.
        while (i + 1 < lines.size()) {
            const QByteArray &next = lines[i + 1];
            if (qp && line.endsWith('=')) {
                line.chop(1);
                line += next.startsWith(' ') || next.startsWith('\t') ? next.mid(1) : next;
            } else if (!next.isEmpty() && (next[0] == ' ' || next[0] == '\t')) {
                line += next.mid(1);
            } else {
                break;
            }
            ++i;
        }
        if (line.trimmed().isEmpty())
            continue;
        const QByteArray charset = charsetOf(head);
        if (colon < 0) {
            out << decodeBytes(line, charset);
            continue;
        }
        QString text = decodeBytes(line.left(colon + 1), QByteArray());
        if (qp) {
            text += decodeBytes(decodeQuotedPrintable(line.mid(colon + 1)), charset);
        } else {
            QString value = decodeBytes(line.mid(colon + 1), charset);
            value.replace(QLatin1String("=0D"), QLatin1String("\r"));
            value.replace(QLatin1String("=0A"), QLatin1String("\n"));
            value.replace(QLatin1String("=3D"), QLatin1String("="));
            text += value;
        }
        out << text;
    }
    return out;
}

bool TvCard::InsertFromFile(const QString &fileName, QString *error)
{
    QByteArray bytes;
    QString message;
    if (!TextEncoding::readFile(fileName, &bytes, &message)) {
        if (error)
            *error = message;
        return false;
    }
    insertFromBytes(bytes);
    return true;
}

void TvCard::InsertFromStream(QIODevice &stream)
{
    insertFromBytes(stream.readAll());
}

// Clears before the file is opened, so the list is empty afterwards when opening fails.
bool TvCard::LoadFromFile(const QString &fileName, QString *error)
{
    clear();
    return InsertFromFile(fileName, error);
}

void TvCard::LoadFromStream(QIODevice &stream)
{
    clear();
    InsertFromStream(stream);
}

void TvCard::insertFromBytes(const QByteArray &bytes)
{
    const qsizetype firstNew = vContacts.size();
    TvContact *current = nullptr;
    int currentAddress = -1;
    Marker marker = Marker::None;

    for (const QString &raw : logicalLines(bytes)) {
        QString compact = raw.toUpper();
        compact.remove(QLatin1Char(' '));
        if (compact.startsWith(QLatin1String("BEGIN:VCARD"))) {
            vContacts.append(TvContact());
            current = &vContacts.last();
            currentAddress = -1;
            marker = Marker::None;
            continue;
        }
        if (compact.startsWith(QLatin1String("END:VCARD"))) {
            marker = Marker::None;
            current = nullptr;
            continue;
        }
        if (!current)
            continue;

        // A group prefix ("item1.EMAIL") names the group, not the property.
        QString line = raw;
        {
            const qsizetype colon = colonOf(line);
            qsizetype headEnd = line.indexOf(QLatin1Char(';'));
            if (headEnd < 0 || (colon >= 0 && colon < headEnd))
                headEnd = colon;
            const qsizetype dot = headEnd < 0 ? -1 : line.lastIndexOf(QLatin1Char('.'), headEnd);
            if (dot >= 0)
                line = line.mid(dot + 1);
        }
        const QString upper = line.toUpper();
        auto starts = [&upper](const char *name) { return upper.startsWith(QLatin1String(name)); };
        TvContact &c = *current;
        const QString params = parametersOf(line).toUpper();
        bool recognised = true;
        bool keepMarker = false;
        bool photoLine = false;

        if (starts("VERSION")) {
            c.vCardVersion = line.contains(QLatin1String("3.0"))   ? vv30
                             : line.contains(QLatin1String("4.0")) ? vv40
                                                                   : vv21;
        } else if (starts("UID:")) {
            const QString rest = line.mid(4);
            c.ID = trimmedControl(rest.mid(rest.lastIndexOf(QLatin1Char(':')) + 1));
        } else if (starts("PRODID:")) {
            c.ProdID = trimmedControl(line.mid(7));
            if (ProdID.isEmpty())
                ProdID = c.ProdID;
            keepMarker = true;
        } else if (starts("N;") || starts("N:")) {
            const qsizetype colon = colonOf(line);
            const QStringView rest = QStringView(line).sliced(colon + 1);
            if (!rest.contains(u';')) {
                keepMarker = true;
            } else {
                const QList<QStringView> parts = components(rest);
                QString *targets[] = {&c.LastName, &c.FirstName, &c.MiddleName, &c.NamePrefix,
                                      &c.NameSuffix};
                for (qsizetype i = 0; i < parts.size() && i < 5; ++i)
                    *targets[i] = trimmedControl(unescape(parts[i], false));
            }
        } else if (starts("FN:") || starts("FN;")) {
            c.FullName = valueOf(line);
        } else if (starts("NICKNAME")) {
            c.NickName = valueOf(line);
        } else if (starts("ORG")) {
            c.Company = valueOf(line);
        } else if (starts("TITLE")) {
            c.JobTitle = valueOf(line);
        } else if (starts("ROLE")) {
            c.Profession = valueOf(line);
        } else if (starts("SOURCE")) {
            c.Source = valueOf(line);
        } else if (starts("SORT-STRING")) {
            c.SortString = valueOf(line);
        } else if (starts("TIMEZONE")) {
            c.TimeZone = valueOf(line);
        } else if (starts("BDAY")) {
            c.BirthDay = readDate(valueOf(line));
        } else if (starts("CATEGORIES")) {
            const qsizetype colon = colonOf(line);
            c.Categories = commaText(
                colon < 0 ? QString() : unescape(QStringView(line).sliced(colon + 1), false));
        } else if (starts("GEO")) {
            const qsizetype colon = colonOf(line);
            QString rest = colon < 0 ? QString() : trimmedControl(line.mid(colon + 1));
            QChar sep = QLatin1Char(';');
            if (rest.startsWith(QLatin1String("geo:"), Qt::CaseInsensitive)) {
                rest = rest.mid(4);
                sep = QLatin1Char(',');
            } else if (c.vCardVersion == vv40 || !rest.contains(sep)) {
                sep = QLatin1Char(',');
            }
            const QStringList parts = rest.split(sep);
            bool okLat = false, okLon = false;
            const double lat = parts.value(0).trimmed().toDouble(&okLat);
            const double lon = parts.value(1).trimmed().toDouble(&okLon);
            if (okLat && okLon)
                c.GeoLocation = {lat, lon};
        } else if (starts("NOTE")) {
            c.Note = valueOf(line, true).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        } else if (starts("REV")) {
            c.Updated = readDateTime(valueOf(line));
        } else if (starts("EMAIL")) {
            TvEmail e;
            e.Preferred = params.contains(QLatin1String("PREF"));
            e.EmailType = fieldType(params);
            e.EmailAddress = valueOf(line);
            if (e.EmailAddress.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
                e.EmailAddress = e.EmailAddress.mid(7);
            c.Emails << e;
        } else if (starts("TEL")) {
            TvPhone p;
            p.PhoneNumber = valueOf(line);
            if (p.PhoneNumber.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                p.PhoneNumber = p.PhoneNumber.mid(4);
            p.Preferred = params.contains(QLatin1String("PREF"));
            p.PhoneType = phoneTypes(params);
            p.FieldType = fieldType(params);
            c.PhoneNumbers << p;
        } else if (starts("ADR")) {
            TvAddress a;
            a.Preferred = params.contains(QLatin1String("PREF"));
            a.AddressType = fieldType(params);
            if (c.vCardVersion == vv40 && params.contains(QLatin1String("LABEL"))) {
                QString p = parametersOf(line);
                p.remove(QLatin1Char('"'));
                const qsizetype at = p.indexOf(QLatin1String("LABEL="), 0, Qt::CaseInsensitive);
                if (at >= 0)
                    a.MailingLabel =
                        unescape(QStringView(p).sliced(at + 6), true).split(QLatin1Char('\n'));
            }
            const qsizetype colon = colonOf(line);
            if (colon >= 0) {
                const QList<QStringView> parts = components(QStringView(line).sliced(colon + 1));
                QString *targets[] = {&a.POBox,  &a.Number,   &a.Street, &a.City,
                                      &a.Region, &a.PostCode, &a.Country};
                for (qsizetype i = 0; i < parts.size() && i < 7; ++i)
                    *targets[i] = unescape(parts[i], true);
            }
            c.Addresses << a;
            currentAddress = int(c.Addresses.size()) - 1;
        } else if (starts("X-SOCIALPROFILE")) {
            TvSocialItem s;
            const QString p = parametersOf(line);
            auto param = [&p](const QString &name) {
                const qsizetype at = p.indexOf(name, 0, Qt::CaseInsensitive);
                if (at < 0)
                    return QString();
                const qsizetype end = p.indexOf(QLatin1Char(';'), at);
                return p.mid(at + name.size(), end < 0 ? -1 : end - at - name.size());
            };
            s.Service = param(QStringLiteral("TYPE="));
            s.User = param(QStringLiteral("X-USER="));
            const qsizetype colon = colonOf(line);
            s.URI = colon < 0 ? QString() : line.mid(colon + 1);
            c.SocialProfile << s;
        } else if (starts("LABEL") && c.vCardVersion != vv40 && currentAddress >= 0) {
            c.Addresses[currentAddress].MailingLabel =
                valueOf(line, true).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            currentAddress = -1;
        } else if (starts("URL")) {
            c.WebsiteURL = valueOf(line);
        } else if (starts("PHOTO")) {
            if (params.contains(QLatin1String("JPEG")))
                c.PhotoType = itJPEG;
            else if (params.contains(QLatin1String("GIF")))
                c.PhotoType = itGIF;
            else if (params.contains(QLatin1String("PNG")))
                c.PhotoType = itPNG;
            const qsizetype uri = upper.indexOf(QLatin1String("LUE=URI:"));
            if (uri >= 0) {
                c.PhotoEncoding = feExternalURL;
                c.PhotoURL = trimmedControl(line.mid(uri + 8));
                marker = Marker::PhotoUrl;
            } else {
                c.PhotoEncoding = feInternalBase64;
                c.photoBase64.clear();
                marker = Marker::PhotoData;
                photoLine = true;
            }
            keepMarker = true;
        } else {
            recognised = false;
        }
        if (recognised && !keepMarker)
            marker = Marker::None;

        if (marker == Marker::PhotoUrl && !line.contains(QLatin1Char(':'))) {
            c.PhotoURL += line.trimmed();
        } else if (marker == Marker::PhotoData) {
            // Lines of other properties between the pieces are not picture data.
            const qsizetype colon = colonOf(line);
            if (photoLine || colon < 0) {
                QString piece = colon < 0 ? line : line.mid(colon + 1);
                // A 4.0 data URI: the data follows "base64,".
                const qsizetype b64 =
                    piece.indexOf(QLatin1String("base64,"), 0, Qt::CaseInsensitive);
                if (photoLine && piece.startsWith(QLatin1String("data:")) && b64 >= 0)
                    piece = piece.mid(b64 + 7);
                c.photoBase64 += piece.trimmed().toLatin1();
            }
        }
    }

    for (qsizetype i = firstNew; i < vContacts.size(); ++i) {
        TvContact &c = vContacts[i];
        if (c.photoBase64.isEmpty())
            continue;
        const QByteArray picture = decodeBase64(c.photoBase64);
        if (isTakenPicture(picture))
            c.Photo = picture;
        c.photoBase64.clear();
    }
}
