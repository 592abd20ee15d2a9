/*
 * Reads vCards from a device as a stream and turns each into a contact. fill() brings chunks into
 * m_buffer, as UTF-8 when the source is UTF-16; readPhysicalLine and readLogicalLine cut and join
 * lines from it, and next() watches for the start and end of a card, handing the lines between to
 * applyLine, which fills m_contact. finishCard moves the result to the caller. m_pos, m_taken and
 * m_marker carry the position and the photo state from line to line, so one reader serves one pass
 * over its device. The TvCard methods drain such a reader into vContacts.
 */
#include "vCard.h"

#include "base/textEncoding.h"

#include "base/codePage.h"

#include "base/localizer.h"

#include <QBuffer>

namespace {

enum class Marker { None, PhotoData, PhotoUrl };

// Lines outside a card are looked at only for their start ("BEGIN:VCARD"): the bytes of such a
// line beyond this many are dropped as they are read.
constexpr qsizetype OutsideLineLimit = 1024;
// The detection of UTF-16 looks at this many bytes of the start.
constexpr qsizetype DetectionBytes = 4096;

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
    // Reached when no ":" stands outside quotes. An unclosed quote then does not hide the value:
    // in TEL;X="a:12 the ":" at index 8 is taken.
    return line.indexOf(u':');
}

// The same rule on raw bytes, for readLogicalLine, which must split a line before its character
// set is known.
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

// Backslash escapes of vCard text: "\," "\;" "\:" "\\" and, for texts that may hold several
// lines, "\n". Any other backslash stays.
QString unescape(QStringView v, bool lineBreaks)
{
    // A recognised pair is consumed as a whole, so an escaped backslash followed by "n" gives a
    // backslash and an "n", not a line break. A backslash at the very end is kept.
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\' && i + 1 < v.size()) {
            const QChar next = v[i + 1];
            if (next == u',' || next == u';' || next == u':' || next == u'\\') {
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

// Cuts blanks and control characters from both ends and leaves those inside alone; a text made
// only of them becomes empty.
QString trimmedControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b].isSpace() || s[b].category() == QChar::Other_Control))
        ++b;
    while (e > b && (s[e - 1].isSpace() || s[e - 1].category() == QChar::Other_Control))
        --e;
    return s.mid(b, e - b);
}

// The components of a structured value, split at ";" that are not escaped. Quotes in a value are
// text like any other character.
QList<QStringView> components(QStringView v)
{
    // The views point into the caller's text and must not outlive it. Escapes are skipped but not
    // resolved, so each part still needs unescape(). "a;b\;c;" gives "a", "b\;c" and an empty
    // part; even an empty value gives one part, which valueOf relies on when it takes the first.
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u';') {
            out << v.sliced(start, i - start);
            start = i + 1;
        }
    }
    out << v.sliced(qMin(start, v.size()));
    return out;
}

// The value of a line: after the first ":", up to the first unescaped ";" (for a text of one
// component, `whole`: to the end, as a raw ";" there is text), unescaped, trimmed.
QString valueOf(QStringView line, bool lineBreaks = false, bool whole = false)
{
    const qsizetype colon = colonOf(line);
    if (colon < 0)
        return QString();
    const QStringView rest = line.sliced(colon + 1);
    // Splitting comes before unescaping, or an escaped ";" would end the value: "ORG:A\;
    // B;Einkauf" gives "A; B".
    return trimmedControl(unescape(whole ? rest : components(rest).first(), lineBreaks));
}

// The rank of a PREF parameter: PREF=n gives n (1 to 100), PREF alone (also as TYPE=PREF) 1,
// none 0.
int preferenceOf(const QString &upperParams)
{
    const qsizetype at = upperParams.indexOf(QLatin1String("PREF="));
    if (at >= 0) {
        // At most three digits are read and the number is then bounded: PREF=250 gives 100 and
        // PREF=0 gives 1. Without a digit after the "=" the conversion fails and the plain PREF
        // rule below applies.
        qsizetype end = at + 5;
        while (end < upperParams.size() && end < at + 8 && upperParams[end].isDigit())
            ++end;
        bool ok = false;
        const int n = upperParams.mid(at + 5, end - at - 5).toInt(&ok);
        if (ok)
            return qBound(1, n, 100);
    }
    return upperParams.contains(QLatin1String("PREF")) ? 1 : 0;
}

// Adds an item unless the list already holds MaxItems, which bounds what one card can pile up.
// False tells the caller that the item was dropped.
template <typename T> bool appendCapped(QList<T> &list, const T &item)
{
    if (list.size() >= TvCardReader::MaxItems)
        return false;
    list << item;
    return true;
}

// The lines of a text (at CR LF, CR or LF): at most MaxItems, the rest stays in the last one.
QStringList linesOf(const QString &text)
{
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        // One place is left for the remainder, which is appended after the loop with its line
        // breaks still in it.
        if (out.size() == TvCardReader::MaxItems - 1)
            break;
        out << text.mid(start, i - start);
        // CR LF counts as one break; without this step it would add an empty line.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    out << text.mid(start);
    return out;
}

// The parameter text: between the first ";" and the ":"; the property name when there is no ";".
QString parametersOf(QStringView line)
{
    const qsizetype colon = colonOf(line);
    const qsizetype semi = line.indexOf(u';');
    const QStringView head = colon < 0 ? line : line.first(colon);
    // "TEL;CELL:1" gives "CELL", "TEL:1" gives "TEL", and "TEL:1;2" gives an empty text, because
    // that ";" belongs to the value.
    if (semi < 0 || (colon >= 0 && semi > colon))
        return semi < 0 ? head.toString() : QString();
    return head.sliced(semi + 1).toString();
}

// Searches the upper-case parameters for the words anywhere in the text, so both "TYPE=HOME" and a
// bare "HOME" are found. HOME wins when both are named.
TvFieldType fieldType(const QString &upperParams)
{
    if (upperParams.contains(QLatin1String("HOME")))
        return ftHome;
    if (upperParams.contains(QLatin1String("WORK")))
        return ftWork;
    return ftOther;
}

// Collects one bit for every name found in the upper-case parameters, so "TYPE=CELL,VOICE" sets
// two; 0 means that no name was found.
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

// A "-" selects the extended form, otherwise the basic one is read. Only the date's own characters
// are used, so "19700501T000000" still gives the day; text in neither form gives an invalid date.
QDate readDate(const QString &v)
{
    if (v.contains(QLatin1Char('-')))
        return QDate::fromString(v.left(10), QStringLiteral("yyyy-MM-dd"));
    return QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
}

// Chooses the form as readDate does. Cutting to 19 or 15 characters drops fractions and a trailing
// zone: of "20240131T101500Z" the "Z" is not read.
QDateTime readDateTime(const QString &v)
{
    if (v.contains(QLatin1Char('-')))
        return QDateTime::fromString(v.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return QDateTime::fromString(v.left(15), QStringLiteral("yyyyMMddTHHmmss"));
}

// Comma text: commas, and blanks outside double quotes, separate the items.
QStringList commaTextItems(const QString &v)
{
    QStringList out;
    QString item;
    bool inQuotes = false;
    // Set once the item has had a quote, so that "" stands for an empty item while repeated blanks
    // or commas make none.
    bool any = false;
    for (QChar c : v) {
        if (out.size() >= TvCardReader::MaxItems)
            break;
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

// Categories: unescaped commas separate the items, so that a name may hold blanks and escaped
// commas; an item with double quotes is read as comma text ("\"Gute Kunden\" Familie" is two).
QStringList categoriesOf(QStringView v)
{
    QStringList out;
    qsizetype start = 0;
    // Takes one raw piece between commas. Quotes are looked for before unescaping, since the two
    // readings exclude each other: with quotes the piece may yield several items, without them at
    // most one, and an empty one is dropped.
    auto take = [&out, &v](qsizetype from, qsizetype to) {
        const QStringView raw = v.sliced(from, to - from);
        if (raw.contains(u'"')) {
            for (const QString &item : commaTextItems(raw.toString()))
                if (out.size() < TvCardReader::MaxItems)
                    out << item;
            return;
        }
        const QString item = trimmedControl(unescape(raw, false));
        if (!item.isEmpty() && out.size() < TvCardReader::MaxItems)
            out << item;
    };
    for (qsizetype i = 0; i < v.size() && out.size() < TvCardReader::MaxItems; ++i) {
        if (v[i] == u'\\') {
            // Skips the escaped character, so "A\,B,C D" splits into "A,B" and "C D".
            ++i;
        } else if (v[i] == u',') {
            take(start, i);
            start = i + 1;
        }
    }
    // The piece after the last comma has no separator to trigger it and is taken here, unless the
    // list is already full.
    if (out.size() < TvCardReader::MaxItems)
        take(qMin(start, v.size()), v.size());
    return out;
}

// A parameter's value from the parameter text (`name` with its "="), double quotes removed and
// RFC 6868 "^" escapes read; empty when the parameter is not there.
QString parameterOf(const QString &params, const QString &name)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i + name.size() <= params.size(); ++i) {
        // The name counts only at the start or right after a ";", so that the end of a longer
        // parameter name is not mistaken for it. Case is ignored for the name, while the value
        // keeps its own.
        if ((i == 0 || params[i - 1] == u';') &&
            QStringView(params).sliced(i, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            at = i + name.size();
            break;
        }
    }
    if (at < 0)
        return QString();
    QString out;
    bool inQuotes = false;
    for (qsizetype i = at; i < params.size(); ++i) {
        const QChar c = params[i];
        if (c == u'"') {
            // Quotes are dropped but protect a ";": X-NAME="a;b^nc" gives "a;b", a line break and
            // "c". A "^" before any other character stays as it is.
            inQuotes = !inQuotes;
        } else if (c == u';' && !inQuotes) {
            break;
        } else if (c == u'^' && i + 1 < params.size()) {
            const QChar n = params[i + 1];
            if (n == u'^' || n == u'\'' || n == u'n' || n == u'N') {
                out += n == u'^' ? QChar(u'^') : n == u'\'' ? QChar(u'"') : QChar(u'\n');
                ++i;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray decodeBase64(const QByteArray &text)
{
    // The data is filtered first because QByteArray::fromBase64 skips characters it does not know;
    // text after the padding would otherwise be decoded as more picture data.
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

// Decides by the leading bytes, not by the type the card states, whether finishCard keeps a
// picture. GIF and PNG data match none of the signatures, so Photo stays unset for them.
bool isTakenPicture(const QByteArray &b)
{
    // The enhanced metafile test reads four bytes at offset 40, which needs 44; anything shorter
    // is refused whatever its format.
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

QByteArray decodeQuotedPrintable(const QByteArray &v)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // Only "=" with two hex digits is decoded; a stray "=" stays as text. The result is bytes,
        // not characters: "=C3=A4" becomes two bytes that decodeBytes then reads as one letter.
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
    const qsizetype at = upperHead.indexOf("CHARSET=");
    if (at < 0)
        return QByteArray();
    qsizetype end = at + 8;
    while (end < upperHead.size() && upperHead[end] != ';' && upperHead[end] != ':')
        ++end;
    // The value runs to the next ";" or ":" and may be quoted; the quotes go, so that decodeBytes
    // can compare the bare name.
    QByteArray cs = upperHead.mid(at + 8, end - at - 8);
    cs.replace('"', "");
    return cs.trimmed();
}

// A line's bytes in the code page its CHARSET names; otherwise (also when iconv does not know the
// name) UTF-8 when they are well-formed UTF-8, else ANSI.
QString decodeBytes(const QByteArray &bytes, const QByteArray &charset)
{
    // A stated UTF-8 is not taken at its word: such a line goes through the same check as one
    // without a CHARSET, and bytes that are not well-formed UTF-8 are read as ANSI.
    if (!charset.isEmpty() && charset != "UTF-8" && charset != "UTF8") {
        QString text;
        if (TextEncoding::decodeCodePage(bytes, QString::fromLatin1(charset), &text))
            return text;
    }
    return TextEncoding::isUtf8(bytes) ? QString::fromUtf8(bytes) : CodePage::fromAnsi(bytes);
}

} // namespace

// The chunk is at least one byte, since a read of no bytes would look like the end of the data.
// The device is held by reference and must outlive the reader.
TvCardReader::TvCardReader(QIODevice &device, qsizetype chunkSize)
    : m_device(device), m_chunkSize(qMax<qsizetype>(1, chunkSize))
{
}

TvCardReader::~TvCardReader() = default;

void TvCardReader::measure(qsizetype lineBytes)
{
    // Records the largest sum of buffered bytes and the line being built.
    m_peak = qMax(m_peak, qint64(m_buffer.size()) + lineBytes);
}

// Appends the next chunk to m_buffer. False means the end of the data or a failed read; only
// m_error tells which, and m_atEnd makes either final.
bool TvCardReader::fill()
{
    if (m_atEnd)
        return false;
    // Consumed bytes are dropped here, so the buffer does not grow with the file. Pointers and
    // offsets into m_buffer taken before a call are therefore stale after it.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    // The first read takes enough bytes to tell UTF-16 by its zero bytes.
    const qsizetype want = m_started ? m_chunkSize : qMax(m_chunkSize, DetectionBytes);
    QByteArray chunk(want, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < want) {
        qint64 n = m_device.read(chunk.data() + got, want - got);
        // On a sequential device a read of nothing may only mean that no data has arrived yet, so
        // it waits up to 30 seconds and tries once more before taking it for the end.
        if (n == 0 && m_device.isSequential() && !m_device.atEnd() &&
            m_device.waitForReadyRead(30000))
            n = m_device.read(chunk.data() + got, want - got);
        if (n < 0) {
            m_error = m_device.errorString();
            m_atEnd = true;
            return false;
        }
        if (n == 0)
            break;
        got += n;
        // Later reads are content with whatever one call gives; the first goes on until the
        // detection bytes are there or the data ends.
        if (m_started)
            break;
    }
    chunk.truncate(got);
    if (chunk.isEmpty()) {
        m_atEnd = true;
        return false;
    }
    if (!m_started) {
        m_started = true;
        int markLength = 0;
        const QString mark = TextEncoding::byteOrderMarkEncoding(chunk, &markLength);
        const QString utf16 =
            mark.startsWith(QLatin1String("UTF-16"))
                ? mark
                : (mark.isEmpty() ? TextEncoding::unmarkedUtf16(chunk) : QString());
        // The mark is cut off before decoding, so it cannot become part of the first line and hide
        // its BEGIN.
        chunk.remove(0, markLength);
        // UTF-16 is turned into UTF-8 as it is read, so that the rest works on bytes: a line's
        // CHARSET and its quoted-printable bytes are read per line.
        if (!utf16.isEmpty())
            m_utf16 = std::make_unique<QStringDecoder>(utf16 == QLatin1String("UTF-16BE")
                                                           ? QStringConverter::Utf16BE
                                                           : QStringConverter::Utf16LE);
    }
    // The decoder lives as long as the reader and remembers an incomplete character, so a chunk
    // may end in the middle of a UTF-16 unit or surrogate pair.
    if (m_utf16)
        m_buffer += QString((*m_utf16)(chunk)).toUtf8();
    else
        m_buffer += chunk;
    return true;
}

// Reads on until `count` unread bytes are buffered. On false fewer are there, but those remain
// usable.
bool TvCardReader::ensure(qsizetype count)
{
    while (m_buffer.size() - m_pos < count)
        if (!fill())
            return false;
    return true;
}

// Appends one line without its line end to `line`, across chunks if need be. A limit of -1 keeps
// everything; with any other limit the excess is consumed but not stored. False means that nothing
// was left to read.
bool TvCardReader::readPhysicalLine(QByteArray *line, qsizetype limit)
{
    if (m_pos >= m_buffer.size() && !fill())
        return false;
    qsizetype added = 0;
    while (true) {
        // Fetched anew in each round, because fill() below moves the buffer's contents.
        const char *d = m_buffer.constData();
        const qsizetype n = m_buffer.size();
        qsizetype i = m_pos;
        while (i < n && d[i] != '\r' && d[i] != '\n')
            ++i;
        qsizetype take = i - m_pos;
        if (limit >= 0)
            take = qMin(take, qMax<qsizetype>(0, limit - added));
        line->append(d + m_pos, take);
        added += take;
        // Counts the whole stretch, dropped bytes included, since card sizes are measured from
        // m_taken.
        m_taken += i - m_pos;
        m_pos = i;
        measure(line->size());
        if (i < n)
            break;
        if (!fill())
            return true; // the data ends within the line
    }
    // CR LF, LF, CR, and CR CR LF, which text-mode copies make of CR LF, each end one line.
    ensure(3);
    const char *d = m_buffer.constData() + m_pos;
    const qsizetype available = m_buffer.size() - m_pos;
    qsizetype length = 1;
    // The longest form is tested first. Taken as a single CR, the start of CR CR LF would leave an
    // empty line behind it, and a folded line could not be joined to its continuation.
    if (d[0] == '\r' && available >= 3 && d[1] == '\r' && d[2] == '\n')
        length = 3;
    else if (d[0] == '\r' && available >= 2 && d[1] == '\n')
        length = 2;
    m_pos += length;
    m_taken += length;
    return true;
}

// Joins the physical lines that form one property, then decodes them. Empty lines are passed over;
// false means that the data has ended.
bool TvCardReader::readLogicalLine(QString *text)
{
    const qsizetype limit = m_inCard ? -1 : OutsideLineLimit;
    auto room = [limit](const QByteArray &line) {
        return limit < 0 ? qsizetype(-1) : qMax<qsizetype>(0, limit - line.size());
    };
    while (true) {
        // next() uses this as the start of a new card, and as the end of one that was never
        // closed.
        m_lineStart = m_taken;
        QByteArray line;
        if (!readPhysicalLine(&line, limit))
            return false;
        // A byte-order mark inside the data: files joined one after the other.
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        // The colon, head and encoding are settled on the first physical line. Joining only adds
        // to the end or removes a final "=", so the colon's position stays valid.
        const qsizetype colon = colonOf(line);
        const QByteArray head =
            (colon < 0 ? line.left(OutsideLineLimit) : line.left(colon)).toUpper();
        const bool qp = colon >= 0 && head.contains("QUOTED-PRINTABLE");
        // Soft line breaks of quoted-printable values, then folded lines.
        while (ensure(1)) {
            const char next = m_buffer[m_pos];
            if (qp && line.endsWith('=')) {
                // The "=" only marks the soft break and is not part of the value. One blank at the
                // start of the following line goes with it.
                line.chop(1);
                if (next == ' ' || next == '\t') {
                    ++m_pos;
                    ++m_taken;
                }
            } else if (next == ' ' || next == '\t') {
                // Only the one blank that marks a fold is removed: "ab" followed by a line of two
                // blanks and "cd" gives "ab cd".
                ++m_pos;
                ++m_taken;
            } else {
                break;
            }
            readPhysicalLine(&line, room(line));
        }
        if (line.trimmed().isEmpty())
            continue;
        const QByteArray charset = charsetOf(head);
        if (colon < 0) {
            *text = decodeBytes(line, charset);
            return true;
        }
        *text = decodeBytes(line.left(colon + 1), QByteArray());
        // Quoted-printable is undone before the character set is applied, because CHARSET
        // describes the bytes behind the "=XX" codes.
        if (qp) {
            *text += decodeBytes(decodeQuotedPrintable(line.mid(colon + 1)), charset);
        } else {
            // Values not declared as quoted-printable may still carry these three codes. "=3D" is
            // replaced last, so that "=3D0A" ends as the text "=0A" and not as a line break.
            QString value = decodeBytes(line.mid(colon + 1), charset);
            value.replace(QLatin1String("=0D"), QLatin1String("\r"));
            value.replace(QLatin1String("=0A"), QLatin1String("\n"));
            value.replace(QLatin1String("=3D"), QLatin1String("="));
            *text += value;
        }
        return true;
    }
}

// Delivers the next card; true means that *contact was filled. False covers both the end and a
// read error, which error() tells apart.
bool TvCardReader::next(TvContact *contact)
{
    QString raw;
    while (true) {
        if (!readLogicalLine(&raw)) {
            // A card cut short by the end of the data is still delivered, but one cut short by a
            // read error is dropped. finishCard clears m_inCard, so the call after it returns
            // false.
            if (m_inCard && m_error.isEmpty())
                return finishCard(contact, m_taken);
            m_inCard = false;
            return false;
        }
        // Blanks are removed so that "BEGIN : VCARD" is recognised too; 64 characters suffice and
        // spare copying a long photo line.
        QString compact = raw.left(64).toUpper();
        compact.remove(QLatin1Char(' '));
        if (compact.startsWith(QLatin1String("BEGIN:VCARD"))) {
            // A card not ended ends where the next one begins.
            const bool ended = m_inCard && finishCard(contact, m_lineStart);
            // The BEGIN line is already consumed, so the new card's state is set up before the
            // previous card is returned; the next call goes straight on with its lines.
            m_contact = TvContact();
            m_inCard = true;
            m_cardStart = m_lineStart;
            m_currentAddress = -1;
            m_marker = int(Marker::None);
            if (ended)
                return true;
            continue;
        }
        if (compact.startsWith(QLatin1String("END:VCARD"))) {
            if (m_inCard)
                return finishCard(contact, m_taken);
            continue;
        }
        if (m_inCard)
            applyLine(raw);
    }
}

// Closes the current card and moves it to the caller; `end` is the count of bytes taken up to its
// end. It returns true in every case, so that next() can pass the result on.
bool TvCardReader::finishCard(TvContact *contact, qint64 end)
{
    m_largestCard = qMax(m_largestCard, end - m_cardStart);
    m_inCard = false;
    m_marker = int(Marker::None);
    if (!m_contact.photoBase64.isEmpty()) {
        // The picture is decoded only now, as its base64 text may have come in many lines. The
        // text is discarded even when the picture is not kept.
        const QByteArray picture = decodeBase64(m_contact.photoBase64);
        if (isTakenPicture(picture))
            m_contact.Photo = picture;
        m_contact.photoBase64 = QByteArray();
    }
    *contact = std::move(m_contact);
    m_contact = TvContact();
    return true;
}

// Applies one logical line to m_contact. A repeated single property overwrites the earlier value,
// while e-mails, phones, addresses, profiles and extensions are added up to MaxItems.
void TvCardReader::applyLine(const QString &raw)
{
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
    const qsizetype colon = colonOf(line);
    // The name and parameters up to and with the ":" (the start of a line without one).
    const QStringView headView =
        QStringView(line).first(colon < 0 ? qMin<qsizetype>(line.size(), 80) : colon + 1);
    const QString upper = headView.toString().toUpper();
    auto starts = [&upper](const char *name) { return upper.startsWith(QLatin1String(name)); };
    TvContact &c = m_contact;
    // Upper case serves the keyword tests only; where a parameter's own text is stored, it is read
    // again from headView.
    const QString params = parametersOf(headView).toUpper();
    // The photo state left by the line before. A recognised property ends it unless keepMarker is
    // set; an unknown one leaves it on.
    Marker marker = Marker(m_marker);
    bool recognised = true;
    bool keepMarker = false;
    bool photoLine = false;

    if (starts("VERSION")) {
        // GEO, ADR and LABEL depend on this, so it acts only on lines that follow it. Anything but
        // 3.0 and 4.0 counts as 2.1.
        c.vCardVersion = line.contains(QLatin1String("3.0"))   ? vv30
                         : line.contains(QLatin1String("4.0")) ? vv40
                                                               : vv21;
    } else if (starts("UID:") || starts("UID;")) {
        const QString rest = line.mid(4);
        // ID takes only what follows the last colon: "UID:urn:uuid:12" gives ID "12" and UID
        // "urn:uuid:12".
        c.ID = trimmedControl(rest.mid(rest.lastIndexOf(QLatin1Char(':')) + 1));
        // The identity as the card has it: a UID is often a URI ("urn:uuid:…") with colons of
        // its own, and only the whole value names the card to the program that made it.
        c.UID = valueOf(line, false, true);
    } else if (starts("PRODID:")) {
        c.ProdID = trimmedControl(line.mid(7));
        // The reader keeps the first PRODID of the whole stream, each contact its own.
        if (m_prodId.isEmpty())
            m_prodId = c.ProdID;
        keepMarker = true;
    } else if (starts("N;") || starts("N:")) {
        const QStringView rest = QStringView(line).sliced(colon + 1);
        // A name without any ";" has no components and goes to NameText. Otherwise up to five
        // parts fill the fields in order: "N:A;B;;Dr." sets LastName "A", FirstName "B" and
        // NamePrefix "Dr."; further parts are ignored.
        if (!rest.contains(u';')) {
            c.NameText = trimmedControl(unescape(rest, false));
            keepMarker = true;
        } else {
            const QList<QStringView> parts = components(rest);
            QString *targets[] = {&c.LastName, &c.FirstName, &c.MiddleName, &c.NamePrefix,
                                  &c.NameSuffix};
            for (qsizetype i = 0; i < parts.size() && i < 5; ++i)
                *targets[i] = trimmedControl(unescape(parts[i], false));
        }
    } else if (starts("FN:") || starts("FN;")) {
        c.FullName = valueOf(line, false, true);
    } else if (starts("NICKNAME")) {
        c.NickName = valueOf(line);
    } else if (starts("ORG")) {
        // Only the first component is kept; department names after a ";" are left out.
        c.Company = valueOf(line);
    } else if (starts("TITLE")) {
        c.JobTitle = valueOf(line, false, true);
    } else if (starts("ROLE")) {
        c.Profession = valueOf(line, false, true);
    } else if (starts("KIND")) {
        const QString kind = valueOf(line).toLower();
        c.IsCompany = kind == QLatin1String("org") || kind == QLatin1String("organization");
    } else if (starts("X-ABSHOWAS")) {
        c.IsCompany = valueOf(line).compare(QLatin1String("COMPANY"), Qt::CaseInsensitive) == 0;
    } else if (starts("SOURCE")) {
        c.Source = valueOf(line, false, true);
    } else if (starts("SORT-STRING")) {
        c.SortString = valueOf(line);
    } else if (starts("TIMEZONE")) {
        c.TimeZone = valueOf(line);
    } else if (starts("BDAY")) {
        // A value in neither date form leaves BirthDay invalid.
        c.BirthDay = readDate(valueOf(line));
        // A 4.0 birthday may be a text ("um 1970"), which is kept as it is.
        if (params.contains(QLatin1String("VALUE=TEXT")))
            c.BirthDayText = valueOf(line, false, true);
    } else if (starts("CATEGORIES")) {
        c.Categories =
            colon < 0 ? QStringList() : categoriesOf(QStringView(line).sliced(colon + 1));
    } else if (starts("GEO")) {
        QString rest = colon < 0 ? QString() : trimmedControl(line.mid(colon + 1));
        QChar sep = QLatin1Char(';');
        if (rest.startsWith(QLatin1String("geo:"), Qt::CaseInsensitive)) {
            rest = rest.mid(4);
            sep = QLatin1Char(',');
        } else if (c.vCardVersion == vv40 || !rest.contains(sep)) {
            // Older cards write "48.1;11.5", a geo: URI and 4.0 "48.1,11.5". A value without ";"
            // is split at the comma whatever the version.
            sep = QLatin1Char(',');
        }
        const QStringList parts = rest.split(sep);
        bool okLat = false, okLon = false;
        const double lat = parts.value(0).trimmed().toDouble(&okLat);
        const double lon = parts.value(1).trimmed().toDouble(&okLon);
        // Both numbers must convert, or the location stays as it was. A missing second part reads
        // as empty text and so fails here.
        if (okLat && okLon)
            c.GeoLocation = {lat, lon};
    } else if (starts("NOTE")) {
        c.Note = linesOf(valueOf(line, true, true));
    } else if (starts("REV")) {
        c.Updated = readDateTime(valueOf(line));
    } else if (starts("EMAIL")) {
        TvEmail e;
        e.Preference = preferenceOf(params);
        e.Preferred = e.Preference > 0;
        e.EmailType = fieldType(params);
        e.EmailAddress = valueOf(line);
        if (e.EmailAddress.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            e.EmailAddress = e.EmailAddress.mid(7);
        appendCapped(c.Emails, e);
    } else if (starts("TEL")) {
        TvPhone p;
        // valueOf stops at the first ";", which also cuts the parameters of a tel: URI:
        // "tel:+49-1;ext=5" gives "+49-1".
        p.PhoneNumber = valueOf(line);
        if (p.PhoneNumber.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            p.PhoneNumber = p.PhoneNumber.mid(4);
        p.Preference = preferenceOf(params);
        p.Preferred = p.Preference > 0;
        p.PhoneType = phoneTypes(params);
        p.FieldType = fieldType(params);
        appendCapped(c.PhoneNumbers, p);
    } else if (starts("ADR")) {
        TvAddress a;
        a.Preferred = params.contains(QLatin1String("PREF"));
        a.AddressType = fieldType(params);
        // A 4.0 card carries the mailing label as a parameter of the address; older ones have a
        // LABEL line of its own, handled further down.
        if (c.vCardVersion == vv40 && params.contains(QLatin1String("LABEL"))) {
            QString p = parametersOf(headView);
            p.remove(QLatin1Char('"'));
            const qsizetype at = p.indexOf(QLatin1String("LABEL="), 0, Qt::CaseInsensitive);
            if (at >= 0)
                a.MailingLabel = linesOf(unescape(QStringView(p).sliced(at + 6), true));
        }
        if (colon >= 0) {
            const QList<QStringView> parts = components(QStringView(line).sliced(colon + 1));
            // The order of the value's parts: the third is the street, the fourth the city and the
            // sixth the post code. Parts beyond the seventh are ignored.
            QString *targets[] = {&a.POBox,  &a.Number,   &a.Street, &a.City,
                                  &a.Region, &a.PostCode, &a.Country};
            for (qsizetype i = 0; i < parts.size() && i < 7; ++i)
                *targets[i] = unescape(parts[i], true);
        }
        // Remembers which address a following LABEL line belongs to. When the list was full it is
        // -1, so that the label is not given to another address.
        m_currentAddress = appendCapped(c.Addresses, a) ? int(c.Addresses.size()) - 1 : -1;
    } else if (starts("X-SOCIALPROFILE")) {
        TvSocialItem s;
        const QString p = parametersOf(headView);
        auto param = [&p](const QString &name) {
            const qsizetype at = p.indexOf(name, 0, Qt::CaseInsensitive);
            if (at < 0)
                return QString();
            // Without a further ";" the value runs to the end of the parameter text.
            const qsizetype end = p.indexOf(QLatin1Char(';'), at);
            return p.mid(at + name.size(), end < 0 ? -1 : end - at - name.size());
        };
        s.Service = param(QStringLiteral("TYPE="));
        s.User = param(QStringLiteral("X-USER="));
        s.URI = colon < 0 ? QString() : line.mid(colon + 1);
        appendCapped(c.SocialProfile, s);
    } else if (starts("LABEL") && c.vCardVersion != vv40 && m_currentAddress >= 0) {
        c.Addresses[m_currentAddress].MailingLabel = linesOf(valueOf(line, true));
        // One address takes one label; a second LABEL before the next ADR finds -1 and is ignored.
        m_currentAddress = -1;
    } else if (starts("URL")) {
        c.WebsiteURL = valueOf(line, false, true);
    } else if (starts("PHOTO")) {
        if (params.contains(QLatin1String("JPEG")))
            c.PhotoType = itJPEG;
        else if (params.contains(QLatin1String("GIF")))
            c.PhotoType = itGIF;
        else if (params.contains(QLatin1String("PNG")))
            c.PhotoType = itPNG;
        // Found only when VALUE=URI is the last parameter, right before the ":", so the address
        // starts 8 characters on.
        const qsizetype uri = upper.indexOf(QLatin1String("LUE=URI:"));
        if (uri >= 0) {
            c.PhotoEncoding = feExternalURL;
            c.PhotoURL = trimmedControl(line.mid(uri + 8));
            marker = Marker::PhotoUrl;
        } else {
            c.PhotoEncoding = feInternalBase64;
            // A further embedded photo replaces the data gathered so far instead of being appended
            // to it.
            c.photoBase64.clear();
            marker = Marker::PhotoData;
            photoLine = true;
        }
        keepMarker = true;
    } else if (starts("X-CRVP-")) {
        TvExtension e;
        const qsizetype semi = line.indexOf(QLatin1Char(';'));
        // The name ends at the first ";" or ":", whichever comes first: X-CRVP-A;X-NAME="Kunde":ja
        // gives the name "X-CRVP-A", the label "Kunde" and the value "ja". With neither sign the
        // name is empty and nothing is stored.
        const qsizetype end = semi >= 0 && (colon < 0 || semi < colon) ? semi : colon;
        e.Name = line.left(end < 0 ? 0 : end).trimmed().toUpper();
        e.Label = parameterOf(parametersOf(headView), QStringLiteral("X-NAME="));
        e.Value = valueOf(line, true, true);
        if (!e.Name.isEmpty())
            appendCapped(c.Extensions, e);
    } else {
        // Pieces of a photo that were not folded by a leading blank arrive as lines of their own
        // and end up here; the marker must survive them.
        recognised = false;
    }
    if (recognised && !keepMarker)
        marker = Marker::None;

    // A line without a ":" continues the address of the photo line before it.
    if (marker == Marker::PhotoUrl && colon < 0) {
        c.PhotoURL += line.trimmed();
    } else if (marker == Marker::PhotoData) {
        // Lines of other properties between the pieces are not picture data.
        if (photoLine || colon < 0) {
            // A view: a picture's line is about as large as its card.
            QStringView piece = colon < 0 ? QStringView(line) : QStringView(line).sliced(colon + 1);
            // A 4.0 data URI: the data follows "base64,".
            if (photoLine && piece.startsWith(QLatin1String("data:"))) {
                const qsizetype b64 =
                    piece.indexOf(QLatin1String("base64,"), 0, Qt::CaseInsensitive);
                if (b64 >= 0)
                    piece = piece.sliced(b64 + 7);
            }
            c.photoBase64 += piece.trimmed().toLatin1();
        }
    }
    m_marker = int(marker);
}

// Opens the caller's file and leaves it open on success. On failure it is not open, and the
// message is written only when `error` is given.
bool TvCard::openFile(const QString &fileName, QFile *file, QString *error)
{
    file->setFileName(fileName);
    if (!file->open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                    .arg(fileName, file->errorString());
        return false;
    }
    if (file->size() > TextEncoding::MaxFileSize) {
        if (error)
            *error = translate("messageFileTooLarge",
                               "Die Datei \"%1\" ist zu groß (mehr als %2 MB) und wird nicht "
                               "gelesen.")
                         .arg(fileName)
                         .arg(TextEncoding::MaxFileSize / (1024 * 1024));
        file->close();
        return false;
    }
    return true;
}

bool TvCard::InsertFromFile(const QString &fileName, QString *error)
{
    QFile file;
    if (!openFile(fileName, &file, error))
        return false;
    QString message;
    // Contacts read before a failure stay in vContacts, although the result is false.
    if (InsertFromStream(file, &message))
        return true;
    if (error)
        *error = translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                     .arg(fileName, message);
    return false;
}

bool TvCard::InsertFromStream(QIODevice &stream, QString *error)
{
    TvCardReader reader(stream);
    TvContact contact;
    while (reader.next(&contact))
        vContacts.append(std::move(contact));
    // Set only while empty, so the first source that names a producer keeps it when several are
    // inserted.
    if (ProdID.isEmpty())
        ProdID = reader.prodId();
    // next() ends the loop for the end of the data and for a failure alike, so the error text
    // decides the result.
    if (reader.error().isEmpty())
        return true;
    if (error)
        *error = reader.error();
    return false;
}

bool TvCard::LoadFromFile(const QString &fileName, QString *error)
{
    // Runs before the file is opened, and thus also when it then cannot be read.
    clear();
    return InsertFromFile(fileName, error);
}

bool TvCard::LoadFromStream(QIODevice &stream, QString *error)
{
    clear();
    return InsertFromStream(stream, error);
}

void TvCard::insertFromBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The result is not passed on; a caller sees only what was added to vContacts.
    InsertFromStream(buffer);
}
