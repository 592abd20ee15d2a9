/*
 * Converts between strings and the bytes of exchanged text files, and works out which encoding a
 * file is in. decode() takes the name from a byte-order mark, else from the caller, else from
 * detect(), and passes it to exportIndex(): a match is one of the six encodings handled here, -1
 * sends the bytes to iconv through decodeCodePage(). detect() runs its more specific tests first
 * and falls back to ANSI only when none of them applies. The names it returns therefore have to be
 * ones that exportIndex() or iconv understands. The functions share no state between calls.
 */
#include "textEncoding.h"

#include "base/codePage.h"
#include "base/localizer.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <iconv.h>

#include <cerrno>

namespace TextEncoding {

namespace {
// The position of a character is its 6-bit value; base64Value() is the inverse and depends on the
// same order.
const char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character, -1 for any other, the padding "=" included. fromUtf7()
// takes -1 as the end of a run.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Characters UTF-7 writes as themselves: the directly encoded set and the white space; every
// other character goes into a base64 run, which every reader accepts.
bool utf7Direct(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'\'':
    case u'(':
    case u')':
    case u',':
    case u'-':
    case u'.':
    case u'/':
    case u':':
    case u'?':
    case u' ':
    case u'\t':
    case u'\r':
    case u'\n':
        return true;
    default:
        return false;
    }
}

// Works on UTF-16 units, so a surrogate pair comes out as its two units in order. The
// uninitialised buffer is filled exactly, two bytes per unit.
QByteArray utf16Bytes(const QString &text, bool bigEndian)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *p = out.data();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = char(u >> 8), lo = char(u & 0xff);
        *p++ = bigEndian ? hi : lo;
        *p++ = bigEndian ? lo : hi;
    }
    return out;
}

// The form in which names are compared: upper case, without blanks and underscores but with
// hyphens. "utf_8" becomes "UTF8" and "Shift_JIS" becomes "SHIFTJIS", while "utf-16le" keeps its
// hyphen, so a table needs both spellings where both are to be found.
QString normalised(const QString &name)
{
    QString n = name.trimmed().toUpper();
    n.remove(QLatin1Char('_'));
    n.remove(QLatin1Char(' '));
    return n;
}
} // namespace

// The position in this list is the value of the Export enum. exportIndex() returns positions and
// decode() switches on them as enum values, so the two orders have to change together.
QStringList exportNames()
{
    return {QStringLiteral("ANSI"),    QStringLiteral("ASCII"),
            QStringLiteral("Unicode"), QStringLiteral("Big Endian Unicode"),
            QStringLiteral("UTF-7"),   QStringLiteral("UTF-8")};
}

// Compares the listed names as they stand, apart from case, and only then the aliases in their
// normalised form.
int exportIndex(const QString &name)
{
    const QStringList names = exportNames();
    for (int i = 0; i < names.size(); ++i)
        if (name.compare(names[i], Qt::CaseInsensitive) == 0)
            return i;
    const QString n = normalised(name);
    struct Alias {
        const char *name;
        int index;
    };
    static const Alias aliases[] = {
        {"WINDOWS-1252", Ansi}, {"CP1252", Ansi},     {"US-ASCII", Ascii},   {"UTF-16LE", Utf16LE},
        {"UTF-16", Utf16LE},    {"UTF16LE", Utf16LE}, {"UTF-16BE", Utf16BE}, {"UTF16BE", Utf16BE},
        {"UTF7", Utf7},         {"UTF8", Utf8},
    };
    for (const Alias &a : aliases)
        if (n == QLatin1String(a.name))
            return a.index;
    // Not an error in itself: decode() goes on to try the name as an iconv code page.
    return -1;
}

// ANSI, ASCII and UTF-7 get an empty array. encode() does not add the mark, so it has to be
// written separately, ahead of the text.
QByteArray byteOrderMark(int encoding)
{
    switch (encoding) {
    case Utf16LE:
        return QByteArray("\xFF\xFE", 2);
    case Utf16BE:
        return QByteArray("\xFE\xFF", 2);
    case Utf8:
        return QByteArray("\xEF\xBB\xBF", 3);
    default:
        return QByteArray();
    }
}

// The count is cleared first and stays 0 for the UTF encodings; only ASCII and the code page
// replace characters.
QByteArray encode(const QString &text, int encoding, qsizetype *replaced)
{
    if (replaced)
        *replaced = 0;
    switch (encoding) {
    case Ascii: {
        QByteArray out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.unicode() < 0x80) {
                out.append(char(c.unicode()));
            } else {
                out.append('?');
                if (replaced)
                    ++*replaced;
                // One character outside the set is one "?", also when it takes two UTF-16 units.
                if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                    ++i;
            }
        }
        return out;
    }
    case Utf16LE:
        return utf16Bytes(text, false);
    case Utf16BE:
        return utf16Bytes(text, true);
    case Utf7:
        return toUtf7(text);
    case Utf8:
        return text.toUtf8();
    // ANSI, and any index outside the enum as well.
    default: {
        // A character beyond the 16-bit range is never in the code page: one "?" for its pair
        // of units, as ASCII writes it.
        QString bmp;
        bmp.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
                text.at(i + 1).isLowSurrogate()) {
                bmp.append(QLatin1Char('?'));
                ++i;
            } else {
                bmp.append(text.at(i));
            }
        }
        const QByteArray out = CodePage::toAnsi(bmp);
        // The code page conversion gives no count, so it is derived: "?" in the result less "?" in
        // the original text. A text with one "?" of its own and one surrogate pair gives 2 - 1 =
        // 1.
        if (replaced)
            *replaced = qMax<qsizetype>(0, out.count('?') - text.count(QLatin1Char('?')));
        return out;
    }
    }
}

// Alternates between direct characters and base64 runs. "ü" (U+00FC) has the 16 bits 000000 001111
// 1100; the last group is filled up to 110000, which gives the values 0, 15 and 48 and the output
// "+APw-". A "+" of the text is written as "+-" and also ends a run.
QByteArray toUtf7(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        if (c == u'+') {
            out.append("+-");
            ++i;
            continue;
        }
        if (utf7Direct(c)) {
            out.append(char(c));
            ++i;
            continue;
        }
        // A base64 run of UTF-16 big-endian units, ended by "-" so that no following character
        // can be read as part of it.
        out.append('+');
        // The bits not yet written, in the low bitCount places. At most 4 are left over before the
        // next 16 come in, so 32 bits are enough.
        quint32 bits = 0;
        int bitCount = 0;
        while (i < n && !utf7Direct(text.at(i).unicode()) && text.at(i) != u'+') {
            bits = (bits << 16) | text.at(i).unicode();
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(Base64Chars[(bits >> bitCount) & 0x3f]);
            }
            // Drops the bits already written; otherwise they would move up with each further unit.
            bits &= (1u << bitCount) - 1;
            ++i;
        }
        // The last 2 or 4 bits are filled with zeros on the right to a full group of 6. A run
        // whose bits divide evenly, as after three units (48 bits), needs none.
        if (bitCount > 0)
            out.append(Base64Chars[(bits << (6 - bitCount)) & 0x3f]);
        out.append('-');
    }
    return out;
}

// The inverse of toUtf7(). It also accepts runs that end without "-": any character outside the
// base64 alphabet ends a run, and unless it is "-" it is then read as text. Bytes beyond ASCII
// outside a run are taken as Latin-1.
QString fromUtf7(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const char c = bytes.at(i);
        if (c != '+') {
            out.append(QLatin1Char(c));
            ++i;
            continue;
        }
        ++i;
        // "+-" stands for the plus sign itself and opens no run.
        if (i < n && bytes.at(i) == '-') {
            out.append(QLatin1Char('+'));
            ++i;
            continue;
        }
        quint32 bits = 0;
        int bitCount = 0;
        while (i < n) {
            const int v = base64Value(bytes.at(i));
            if (v < 0)
                break;
            bits = (bits << 6) | quint32(v);
            bitCount += 6;
            // A unit is complete as soon as 16 bits are there. For "APw" that is after the third
            // character: 18 bits, of which the upper 16 give U+00FC. The 2 left over are filling
            // and are dropped when the run ends.
            if (bitCount >= 16) {
                bitCount -= 16;
                out.append(QChar(char16_t((bits >> bitCount) & 0xffff)));
            }
            bits &= (1u << bitCount) - 1;
            ++i;
        }
        // The "-" that ends a run is not part of the text.
        if (i < n && bytes.at(i) == '-')
            ++i;
    }
    return out;
}

bool isUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error; a decoder with state
    // would keep it and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder works only when its result is converted to a QString, so the text has to be made
    // before hasError() can tell anything.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// Walks the bytes once and counts both kinds, because detect() weighs the well-formed sequences
// against the stray bytes. ASCII counts as neither.
qsizetype firstInvalidUtf8(const QByteArray &bytes, qsizetype *sequences, qsizetype *invalid)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype first = -1, good = 0, bad = 0;
    qsizetype i = 0;
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte (which rules out overlong
        // forms, surrogates and code points beyond U+10FFFF).
        int length = 0;
        uchar low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        }
        // The length is compared with the bytes left before p[i + 1] is read, so a sequence cut
        // off at the end counts as invalid and nothing beyond the data is touched. A length of 0
        // means that the byte cannot start a sequence.
        bool ok = length > 0 && i + length <= n && p[i + 1] >= low && p[i + 1] <= high;
        for (int k = 2; ok && k < length; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            ++good;
            i += length;
        } else {
            if (first < 0)
                first = i;
            // Only one byte is skipped, so that a good sequence right behind a bad byte is still
            // found. E2 82 41 counts as two invalid bytes, followed by the letter "A".
            ++bad;
            ++i;
        }
    }
    if (sequences)
        *sequences = good;
    if (invalid)
        *invalid = bad;
    return first;
}

qsizetype lineOf(const QByteArray &bytes, qsizetype offset)
{
    return QByteArrayView(bytes).first(qBound<qsizetype>(0, offset, bytes.size())).count('\n') + 1;
}

// The names returned are ones exportIndex() knows, so decode() can use them like a name given by
// the user. *markLength is set to 0 when there is no mark.
QString byteOrderMarkEncoding(const QByteArray &bytes, int *markLength)
{
    int length = 0;
    QString name;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        name = QStringLiteral("UTF-8");
        length = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        name = QStringLiteral("UTF-16LE");
        length = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        name = QStringLiteral("UTF-16BE");
        length = 2;
    }
    if (markLength)
        *markLength = length;
    return name;
}

QString unmarkedUtf16(const QByteArray &bytes)
{
    // Text of Latin letters in UTF-16 has a zero in every other byte; other text still has
    // many of them, binary data has them everywhere or nowhere in particular.
    const qsizetype n = qMin<qsizetype>(bytes.size(), 4096) & ~qsizetype(1);
    // n is even, so that bytes.at(i + 1) exists for each unit; fewer than two units are too little
    // to judge.
    if (n < 4)
        return QString();
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        evenZeros += bytes.at(i) == 0;
        oddZeros += bytes.at(i + 1) == 0;
    }
    // The zero is the high byte of a Latin letter, which is the second byte of a unit in
    // little-endian order. Of 100 units, at least 40 need a zero on that side and at most 5 may
    // have one on the other.
    const qsizetype units = n / 2;
    if (oddZeros * 10 >= units * 4 && evenZeros * 20 <= units)
        return QStringLiteral("UTF-16LE");
    if (evenZeros * 10 >= units * 4 && oddZeros * 20 <= units)
        return QStringLiteral("UTF-16BE");
    return QString();
}

namespace {
// The offset has to refer to the same bytes that are passed in, as the line number is counted from
// them.
QString notInEncodingMessage(const QByteArray &bytes, qsizetype offset, const QString &name)
{
    return translate("messageEncodingBadLine",
                     "Zeile %1 der Datei lässt sich nicht im Zeichensatz %2 lesen. Es wurde nichts "
                     "importiert. Bitte geben Sie den Zeichensatz der Datei an (Zeichensatz im "
                     "Import-Assistenten, --encoding auf der Kommandozeile).")
        .arg(lineOf(bytes, offset))
        .arg(name);
}

// Text in an East-Asian double-byte code page has most of its bytes beyond ASCII in pairs; text
// in an 8-bit Western code page has them mostly alone ("Müller", "Größe" is a rare pair).
bool looksDoubleByte(const QByteArray &bytes)
{
    qsizetype high = 0, paired = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (uchar(bytes.at(i)) < 0x80)
            continue;
        ++high;
        if ((i > 0 && uchar(bytes.at(i - 1)) >= 0x80) ||
            (i + 1 < n && uchar(bytes.at(i + 1)) >= 0x80))
            ++paired;
    }
    // Under 8 bytes beyond ASCII the share says too little. In "Größe" both such bytes are
    // neighbours and count as paired, but among words like "Müller" they stay below half.
    return high >= 8 && paired * 2 >= high;
}

// The share (0 .. 100) of the characters beyond ASCII that are in the given ranges.
int shareOf(const QString &text, std::initializer_list<std::pair<char16_t, char16_t>> ranges)
{
    qsizetype beyond = 0, in = 0;
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            continue;
        ++beyond;
        // The inner loop stops at the first range that fits, so overlapping ranges do not count a
        // character twice.
        for (const auto &r : ranges)
            if (c.unicode() >= r.first && c.unicode() <= r.second) {
                ++in;
                break;
            }
    }
    // Pure ASCII text gives 0 instead of a division by zero. The share is rounded down: 1 of 3
    // gives 33.
    return beyond ? int(in * 100 / beyond) : 0;
}

// The code page of text in an East-Asian double-byte code page, or empty with the candidates
// that read it in *candidates. Japanese text has kana, Korean text Hangul, which the other code
// pages read from the same bytes rarely or never; otherwise only a code page that alone reads
// every byte decides.
QString eastAsianCodePage(const QByteArray &bytes, QStringList *candidates)
{
    // The order matters: the first code page whose text passes its script test is returned without
    // trying the rest.
    const char *const names[] = {"CP932", "EUC-JP", "EUC-KR", "GBK", "BIG5"};
    QStringList clean;
    for (const char *name : names) {
        QString text;
        qsizetype bad = -1;
        // Passing &bad selects the strict decoding, where one byte that does not fit rules the
        // code page out. A name iconv does not know is passed over in the same way.
        if (!decodeCodePage(bytes, QLatin1String(name), &text, &bad))
            continue;
        const QString n = QLatin1String(name);
        // Hiragana and full-width katakana only. The half-width katakana from U+FF61 on are
        // outside the range, and single bytes A1 to DF read as CP932 give just those, so they do
        // not count as a sign of Japanese.
        const std::pair<char16_t, char16_t> kana{0x3041, 0x30FF};
        const std::pair<char16_t, char16_t> hangul{0xAC00, 0xD7A3};
        if ((n == QLatin1String("CP932") || n == QLatin1String("EUC-JP")) &&
            shareOf(text, {kana}) >= 10)
            return n;
        if (n == QLatin1String("EUC-KR") && shareOf(text, {hangul}) >= 30)
            return n;
        clean << n;
    }
    // No script test decided. A single code page that reads all the bytes is taken; with none or
    // several the caller gets the list for its message.
    if (clean.size() == 1)
        return clean.first();
    *candidates = clean;
    return QString();
}
} // namespace

// An empty result means that the user has to choose, and *problem then holds the reason. The
// result for text of plain ASCII is "ANSI", not "UTF-8".
QString detect(const QByteArray &bytes, QString *problem)
{
    QString name = byteOrderMarkEncoding(bytes);
    if (name.isEmpty())
        name = unmarkedUtf16(bytes);
    if (!name.isEmpty())
        return name;
    qsizetype sequences = 0, invalid = 0;
    // With no invalid byte, one sequence beyond ASCII is enough for UTF-8. With invalid bytes the
    // counts decide: 50 good sequences and 2 stray bytes are reported as damaged UTF-8, while no
    // sequence and 50 stray bytes go on to the code page tests.
    const qsizetype bad = firstInvalidUtf8(bytes, &sequences, &invalid);
    if (bad < 0)
        return sequences > 0 ? QStringLiteral("UTF-8") : QStringLiteral("ANSI");
    // UTF-8 but for a few bytes: the file is UTF-8 with a fault, not Windows-1252 throughout.
    if (sequences > 0 && sequences >= invalid) {
        if (problem)
            *problem = notInEncodingMessage(bytes, bad, QStringLiteral("UTF-8"));
        return QString();
    }
    if (looksDoubleByte(bytes)) {
        QStringList candidates;
        name = eastAsianCodePage(bytes, &candidates);
        if (!name.isEmpty())
            return name;
        if (problem)
            *problem =
                translate("messageEncodingNotDetected",
                          "Der Zeichensatz der Datei ist nicht zu erkennen (in Frage kommen: %1). "
                          "Es wurde nichts importiert. Bitte geben Sie den Zeichensatz an "
                          "(Zeichensatz im Import-Assistenten, --encoding auf der Kommandozeile, "
                          "zum Beispiel --encoding Shift_JIS).")
                    .arg(candidates.isEmpty() ? QStringLiteral("?")
                                              : candidates.join(QStringLiteral(", ")));
        return QString();
    }
    return QStringLiteral("ANSI");
}

// Has two modes. Without badOffset the conversion is left to CodePage::convert(); with it, iconv
// is run here, because the place of the first fault is wanted. In both, *text is set only on
// success.
bool decodeCodePage(const QByteArray &bytes, const QString &codePage, QString *text,
                    qsizetype *badOffset)
{
    QByteArray name = codePage.trimmed().toLatin1();
    // Files called Shift_JIS are written by Windows in its superset of it.
    const QString n = normalised(codePage);
    if (n == QLatin1String("SHIFT-JIS") || n == QLatin1String("SHIFTJIS") ||
        n == QLatin1String("SJIS") || n == QLatin1String("MS-KANJI"))
        name = "CP932";
    if (!badOffset) {
        QByteArray utf8;
        if (!CodePage::convert(bytes, name.constData(), "UTF-8", &utf8))
            return false;
        *text = QString::fromUtf8(utf8);
        return true;
    }
    *badOffset = -1;
    // When iconv does not know the name, *badOffset is still -1, by which decode() tells an
    // unknown encoding from bytes that do not fit.
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // iconv takes a non-const pointer to its input but only moves it along; the bytes themselves
    // are not changed.
    char *src = const_cast<char *>(bytes.constData());
    size_t srcLeft = size_t(bytes.size());
    bool ok = true;
    while (true) {
        char *dst = buffer.data();
        size_t dstLeft = size_t(buffer.size());
        // Each pass fills the buffer from the start and moves src on. errno is saved at once,
        // before another call can change it, and the output made so far is kept even when the call
        // stopped early.
        const size_t r = iconv(cd, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
        const int error = errno;
        out.append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
        // All input is used up. The extra call with no input writes out anything a stateful
        // encoding still holds back.
        if (r != size_t(-1) && srcLeft == 0) {
            dst = buffer.data();
            dstLeft = size_t(buffer.size());
            iconv(cd, nullptr, nullptr, &dst, &dstLeft);
            out.append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
            break;
        }
        // Only the output buffer was full: the next pass goes on from src with the buffer emptied.
        if (r == size_t(-1) && error == E2BIG)
            continue;
        // An invalid or incomplete sequence (or any other failure) at `src`.
        *badOffset = qsizetype(src - bytes.constData());
        ok = false;
        break;
    }
    iconv_close(cd);
    if (ok)
        *text = QString::fromUtf8(out);
    return ok;
}

// The name is settled first, then the text is decoded. A mark overrules even an encoding the
// caller named, and its bytes are cut off before decoding.
bool decode(const QByteArray &bytes, const QString &encoding, QString *text, QString *used,
            QString *error)
{
    int markLength = 0;
    QString name = byteOrderMarkEncoding(bytes, &markLength);
    if (name.isEmpty()) {
        if (encoding.isEmpty() ||
            encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
            QString problem;
            name = detect(bytes, &problem);
            if (name.isEmpty()) {
                if (error)
                    *error = problem;
                return false;
            }
        } else {
            name = encoding;
        }
    }
    const QByteArray body = markLength ? bytes.mid(markLength) : bytes;
    // Set before the decoding, so the caller learns the name also when the bytes turn out not to
    // fit it.
    if (used)
        *used = name;
    switch (exportIndex(name)) {
    case Ansi:
        *text = CodePage::fromAnsi(body);
        return true;
    // Bytes beyond 7F do not fail here; they become the Latin-1 characters of the same value.
    case Ascii:
        *text = QString::fromLatin1(body);
        return true;
    case Utf16LE:
        *text = QStringDecoder(QStringConverter::Utf16LE).decode(body);
        return true;
    case Utf16BE:
        *text = QStringDecoder(QStringConverter::Utf16BE).decode(body);
        return true;
    case Utf7:
        *text = fromUtf7(body);
        return true;
    case Utf8: {
        // Checked before converting, since fromUtf8() would put replacement characters in
        // silently. The offset counts from behind the mark, which holds no line break, so the line
        // number is right all the same.
        const qsizetype bad = firstInvalidUtf8(body);
        if (bad >= 0) {
            if (error)
                *error = notInEncodingMessage(body, bad, QStringLiteral("UTF-8"));
            return false;
        }
        *text = QString::fromUtf8(body);
        return true;
    }
    default:
        break;
    }
    // No export encoding: the name goes to iconv. Afterwards bad tells the two failures apart, 0
    // or more for bytes that do not fit and -1 for an unknown name.
    qsizetype bad = -1;
    if (decodeCodePage(body, name, text, &bad))
        return true;
    if (error)
        *error =
            bad >= 0
                ? notInEncodingMessage(body, bad, name)
                : translate("messageUnknownEncoding", "Unbekannter Zeichensatz \"%1\".").arg(name);
    return false;
}

// *error is written without a check, so the caller has to pass a valid pointer.
bool readFile(const QString &fileName, QByteArray *bytes, QString *error)
{
    QFile f(fileName);
    // Returns false itself, so that both failure points can set the message and leave in one
    // statement.
    const auto notReadable = [&] {
        *error = translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                     .arg(fileName, f.errorString());
        return false;
    };
    if (!f.open(QIODevice::ReadOnly))
        return notReadable();
    // Has to come before readAll(), which would take the whole file into memory.
    if (f.size() > MaxFileSize) {
        *error = translate("messageFileTooLarge",
                           "Die Datei \"%1\" ist zu groß (mehr als %2 MB) und wird nicht gelesen.")
                     .arg(fileName)
                     .arg(MaxFileSize / (1024 * 1024));
        return false;
    }
    *bytes = f.readAll();
    // readAll() has no return value for a failure and may hand back only a part; the error state
    // of the file tells the two apart.
    if (f.error() != QFileDevice::NoError)
        return notReadable();
    return true;
}

} // namespace TextEncoding
