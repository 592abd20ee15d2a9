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
const char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

QString normalised(const QString &name)
{
    QString n = name.trimmed().toUpper();
    n.remove(QLatin1Char('_'));
    n.remove(QLatin1Char(' '));
    return n;
}
} // namespace

QStringList exportNames()
{
    return {QStringLiteral("ANSI"),    QStringLiteral("ASCII"),
            QStringLiteral("Unicode"), QStringLiteral("Big Endian Unicode"),
            QStringLiteral("UTF-7"),   QStringLiteral("UTF-8")};
}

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
    return -1;
}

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
        if (replaced)
            *replaced = qMax<qsizetype>(0, out.count('?') - text.count(QLatin1Char('?')));
        return out;
    }
    }
}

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
        quint32 bits = 0;
        int bitCount = 0;
        while (i < n && !utf7Direct(text.at(i).unicode()) && text.at(i) != u'+') {
            bits = (bits << 16) | text.at(i).unicode();
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(Base64Chars[(bits >> bitCount) & 0x3f]);
            }
            bits &= (1u << bitCount) - 1;
            ++i;
        }
        if (bitCount > 0)
            out.append(Base64Chars[(bits << (6 - bitCount)) & 0x3f]);
        out.append('-');
    }
    return out;
}

namespace {
// UTF-7 read piece by piece: outside a base64 run, right after its "+", or inside it.
struct Utf7Reader {
    enum Mode { Direct, AfterPlus, InRun } mode = Direct;
    quint32 bits = 0;
    int bitCount = 0;

    void read(QByteArrayView bytes, QString *out)
    {
        for (const char c : bytes) {
            if (mode == AfterPlus) {
                if (c == '-') {
                    out->append(QLatin1Char('+'));
                    mode = Direct;
                    continue;
                }
                mode = InRun;
                bits = 0;
                bitCount = 0;
            }
            if (mode == InRun) {
                const int v = base64Value(c);
                if (v >= 0) {
                    bits = (bits << 6) | quint32(v);
                    bitCount += 6;
                    if (bitCount >= 16) {
                        bitCount -= 16;
                        out->append(QChar(char16_t((bits >> bitCount) & 0xffff)));
                    }
                    bits &= (1u << bitCount) - 1;
                    continue;
                }
                mode = Direct;
                // The "-" that ends a run is not part of the text.
                if (c == '-')
                    continue;
            }
            if (c == '+')
                mode = AfterPlus;
            else
                out->append(QLatin1Char(c));
        }
    }
};

// Well-formed UTF-8 checked piece by piece. A sequence that a piece cuts off is left for the
// next one, so that the counts and the first invalid byte are those of the bytes whole.
struct Utf8Scan {
    qsizetype first = -1;    // the offset of the first byte that belongs to no sequence
    qsizetype firstLine = 0; // its line
    qsizetype good = 0, bad = 0;
    qsizetype offset = 0;   // of the next byte to scan
    qsizetype newlines = 0; // line feeds before `offset`, counted until the first invalid byte

    // Scans p[0, n) and returns how many bytes it judged: all unless a sequence runs past the
    // end of a piece that is not the last.
    qsizetype scan(const uchar *p, qsizetype n, bool last)
    {
        qsizetype i = 0;
        while (i < n) {
            const uchar c = p[i];
            if (c < 0x80) {
                ++i;
                continue;
            }
            // The length of the sequence and the range of its second byte (which rules out
            // overlong forms, surrogates and code points beyond U+10FFFF).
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
            if (length > 0 && i + length > n && !last)
                break;
            bool ok = length > 0 && i + length <= n && p[i + 1] >= low && p[i + 1] <= high;
            for (int k = 2; ok && k < length; ++k)
                ok = (p[i + k] & 0xC0) == 0x80;
            if (ok) {
                ++good;
                i += length;
            } else {
                if (first < 0) {
                    first = offset + i;
                    firstLine = newlines + lineFeeds(p, i) + 1;
                }
                ++bad;
                ++i;
            }
        }
        if (first < 0)
            newlines += lineFeeds(p, i);
        offset += i;
        return i;
    }

    // Scans the next piece after the bytes an earlier piece left over.
    void feed(QByteArrayView piece, bool last)
    {
        if (!kept.isEmpty()) {
            kept.append(piece.data(), piece.size());
            piece = kept;
        }
        const qsizetype done =
            scan(reinterpret_cast<const uchar *>(piece.data()), piece.size(), last);
        QByteArray rest = piece.sliced(done).toByteArray();
        kept = rest;
    }

    static qsizetype lineFeeds(const uchar *p, qsizetype n)
    {
        return QByteArrayView(p, n).count('\n');
    }

    QByteArray kept;
};
} // namespace

QString fromUtf7(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    Utf7Reader().read(bytes, &out);
    return out;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

qsizetype firstInvalidUtf8(const QByteArray &bytes, qsizetype *sequences, qsizetype *invalid)
{
    Utf8Scan scan;
    scan.scan(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), true);
    if (sequences)
        *sequences = scan.good;
    if (invalid)
        *invalid = scan.bad;
    return scan.first;
}

qsizetype lineOf(const QByteArray &bytes, qsizetype offset)
{
    return QByteArrayView(bytes).first(qBound<qsizetype>(0, offset, bytes.size())).count('\n') + 1;
}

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
    if (n < 4)
        return QString();
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        evenZeros += bytes.at(i) == 0;
        oddZeros += bytes.at(i + 1) == 0;
    }
    const qsizetype units = n / 2;
    if (oddZeros * 10 >= units * 4 && evenZeros * 20 <= units)
        return QStringLiteral("UTF-16LE");
    if (evenZeros * 10 >= units * 4 && oddZeros * 20 <= units)
        return QStringLiteral("UTF-16BE");
    return QString();
}

namespace {
QString notInEncodingMessage(qsizetype line, const QString &name)
{
    return translate("messageEncodingBadLine",
                     "Zeile %1 der Datei lässt sich nicht im Zeichensatz %2 lesen. Es wurde nichts "
                     "importiert. Bitte geben Sie den Zeichensatz der Datei an (Zeichensatz im "
                     "Import-Assistenten, --encoding auf der Kommandozeile).")
        .arg(line)
        .arg(name);
}

// Text in an East-Asian double-byte code page has most of its bytes beyond ASCII in pairs; text
// in an 8-bit Western code page has them mostly alone ("Müller", "Größe" is a rare pair). Counted
// piece by piece: a byte beyond ASCII is paired when the one before or after it is too.
struct PairScan {
    qsizetype high = 0, paired = 0;
    bool previousHigh = false;
    bool previousPaired = false;

    void scan(QByteArrayView bytes)
    {
        for (const char b : bytes) {
            if (uchar(b) < 0x80) {
                previousHigh = false;
                continue;
            }
            ++high;
            if (previousHigh) {
                ++paired;
                if (!previousPaired)
                    ++paired;
                previousPaired = true;
            } else {
                previousPaired = false;
            }
            previousHigh = true;
        }
    }
    bool looksDoubleByte() const { return high >= 8 && paired * 2 >= high; }
};

// The share (0 .. 100) of the characters beyond ASCII that are in a range, counted piece by piece.
struct Share {
    char16_t from, to;
    qsizetype beyond = 0, in = 0;

    void count(const QString &text)
    {
        for (QChar c : text) {
            if (c.unicode() < 0x80)
                continue;
            ++beyond;
            if (c.unicode() >= from && c.unicode() <= to)
                ++in;
        }
    }
    int percent() const { return beyond ? int(in * 100 / beyond) : 0; }
};

// The code page of text in an East-Asian double-byte code page, or empty with the candidates
// that read it in *candidates. Japanese text has kana, Korean text Hangul, which the other code
// pages read from the same bytes rarely or never; otherwise only a code page that alone reads
// every byte decides. One pass over the bytes per candidate; false on a read error.
bool eastAsianCodePage(ByteSource &source, QString *name, QStringList *candidates)
{
    const char *const names[] = {"CP932", "EUC-JP", "EUC-KR", "GBK", "BIG5"};
    QStringList clean;
    for (const char *codePage : names) {
        const QString n = QLatin1String(codePage);
        TextPieces pieces(source);
        if (!pieces.start(n))
            continue;
        Share kana{0x3041, 0x30FF}, hangul{0xAC00, 0xD7A3};
        bool readable = true;
        while (readable && !pieces.atEnd()) {
            QString text, error;
            readable = pieces.next(&text, &error);
            if (!readable && pieces.readFailed())
                return false;
            kana.count(text);
            hangul.count(text);
        }
        if (!readable)
            continue;
        if ((n == QLatin1String("CP932") || n == QLatin1String("EUC-JP")) && kana.percent() >= 10) {
            *name = n;
            return true;
        }
        if (n == QLatin1String("EUC-KR") && hangul.percent() >= 30) {
            *name = n;
            return true;
        }
        clean << n;
    }
    if (clean.size() == 1)
        *name = clean.first();
    else
        *candidates = clean;
    return true;
}
} // namespace

QString detect(const QByteArray &bytes, QString *problem)
{
    MemoryBytes source(bytes);
    QString name;
    detect(source, &name, problem);
    return name;
}

bool detect(ByteSource &source, QString *name, QString *problem, bool *zeroByte)
{
    name->clear();
    if (zeroByte)
        *zeroByte = false;
    if (!source.rewind())
        return false;
    // The mark and a UTF-16 text show in the first bytes.
    QByteArray head, piece;
    Utf8Scan utf8;
    PairScan pairs;
    bool zero = false;
    while (true) {
        if (!source.read(&piece))
            return false;
        if (piece.isEmpty())
            break;
        if (head.size() < 4096) {
            head += piece.first(qMin<qsizetype>(piece.size(), 4096 - head.size()));
            if (head.size() >= 4096) {
                *name = byteOrderMarkEncoding(head);
                if (name->isEmpty())
                    *name = unmarkedUtf16(head);
                if (!name->isEmpty())
                    return true;
            }
        }
        utf8.feed(piece, false);
        pairs.scan(piece);
        zero = zero || piece.contains('\0');
    }
    utf8.feed(QByteArrayView(), true);
    if (zeroByte)
        *zeroByte = zero;
    if (head.size() < 4096) {
        *name = byteOrderMarkEncoding(head);
        if (name->isEmpty())
            *name = unmarkedUtf16(head);
        if (!name->isEmpty())
            return true;
    }
    if (utf8.first < 0) {
        *name = utf8.good > 0 ? QStringLiteral("UTF-8") : QStringLiteral("ANSI");
        return true;
    }
    // UTF-8 but for a few bytes: the file is UTF-8 with a fault, not Windows-1252 throughout.
    if (utf8.good > 0 && utf8.good >= utf8.bad) {
        if (problem)
            *problem = notInEncodingMessage(utf8.firstLine, QStringLiteral("UTF-8"));
        return true;
    }
    if (pairs.looksDoubleByte()) {
        QStringList candidates;
        if (!eastAsianCodePage(source, name, &candidates))
            return false;
        if (!name->isEmpty())
            return true;
        if (problem)
            *problem =
                translate("messageEncodingNotDetected",
                          "Der Zeichensatz der Datei ist nicht zu erkennen (in Frage kommen: %1). "
                          "Es wurde nichts importiert. Bitte geben Sie den Zeichensatz an "
                          "(Zeichensatz im Import-Assistenten, --encoding auf der Kommandozeile, "
                          "zum Beispiel --encoding Shift_JIS).")
                    .arg(candidates.isEmpty() ? QStringLiteral("?")
                                              : candidates.join(QStringLiteral(", ")));
        return true;
    }
    *name = QStringLiteral("ANSI");
    return true;
}

namespace {
// The name iconv knows a code page by: files called Shift_JIS are written by Windows in its
// superset of it.
QByteArray iconvName(const QString &codePage)
{
    const QString n = normalised(codePage);
    if (n == QLatin1String("SHIFT-JIS") || n == QLatin1String("SHIFTJIS") ||
        n == QLatin1String("SJIS") || n == QLatin1String("MS-KANJI"))
        return "CP932";
    return codePage.trimmed().toLatin1();
}
} // namespace

// Turns the pieces of one text into characters; a character that a piece cuts off is kept for
// the next piece. Line feeds are counted so that a fault can name its line.
class TextPieces::Decoder
{
public:
    // `codePage` reads the name as a code page even when it names an export encoding.
    explicit Decoder(const QString &name, bool codePage = false)
        : m_name(name), m_kind(codePage ? -1 : exportIndex(name))
    {
        if (m_kind == Utf16LE || m_kind == Utf16BE)
            m_utf16 = QStringDecoder(m_kind == Utf16LE ? QStringConverter::Utf16LE
                                                       : QStringConverter::Utf16BE);
        if (m_kind < 0) {
            m_iconv = iconv_open("UTF-8", iconvName(name).constData());
            if (m_iconv == reinterpret_cast<iconv_t>(-1))
                m_iconv = nullptr;
        }
    }
    ~Decoder()
    {
        if (m_iconv)
            iconv_close(m_iconv);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool known() const { return m_kind >= 0 || m_iconv; }
    // The offset (from the first byte given) of the first byte not in the encoding, -1 if none.
    qsizetype badOffset() const { return m_badOffset; }
    QString error() const
    {
        return notInEncodingMessage(m_badLine, m_kind == Utf8 ? QStringLiteral("UTF-8") : m_name);
    }

    // Appends the text of the next piece; the last piece flushes what was kept. False at a byte
    // that is not in the encoding.
    bool decode(QByteArrayView piece, bool last, QString *text)
    {
        switch (m_kind) {
        case Ansi:
            *text += CodePage::fromAnsi(piece.toByteArray());
            return true;
        case Ascii:
            *text += QString::fromLatin1(piece);
            return true;
        case Utf16LE:
        case Utf16BE:
            *text += m_utf16.decode(piece);
            return true;
        case Utf7:
            m_utf7.read(piece, text);
            return true;
        case Utf8:
            return decodeUtf8(piece, last, text);
        default:
            return decodeCodePage(piece, last, text);
        }
    }

private:
    // The kept bytes and the new piece as one, and the bookkeeping once `done` of them are read.
    QByteArrayView joined(QByteArrayView piece)
    {
        if (m_kept.isEmpty())
            return piece;
        m_kept.append(piece.data(), piece.size());
        return m_kept;
    }
    void keep(QByteArrayView bytes, qsizetype done)
    {
        m_newlines += bytes.first(done).count('\n');
        m_offset += done;
        QByteArray rest = bytes.sliced(done).toByteArray();
        m_kept = rest;
    }
    bool fail(QByteArrayView bytes, qsizetype at)
    {
        m_badOffset = m_offset + at;
        m_badLine = m_newlines + bytes.first(at).count('\n') + 1;
        return false;
    }

    bool decodeUtf8(QByteArrayView piece, bool last, QString *text)
    {
        const QByteArrayView bytes = joined(piece);
        Utf8Scan scan;
        const qsizetype done =
            scan.scan(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), last);
        if (scan.first >= 0)
            return fail(bytes, scan.first);
        *text += m_utf8.decode(bytes.first(done));
        keep(bytes, done);
        return true;
    }

    bool decodeCodePage(QByteArrayView piece, bool last, QString *text)
    {
        const QByteArrayView bytes = joined(piece);
        QByteArray out;
        QByteArray buffer(qBound(qsizetype(256), bytes.size() * 4, qsizetype(256 * 1024)),
                          Qt::Uninitialized);
        char *src = const_cast<char *>(bytes.data());
        size_t srcLeft = size_t(bytes.size());
        while (true) {
            char *dst = buffer.data();
            size_t dstLeft = size_t(buffer.size());
            const size_t r = srcLeft ? iconv(m_iconv, &src, &srcLeft, &dst, &dstLeft) : size_t(0);
            const int error = errno;
            out.append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
            if (r != size_t(-1) && srcLeft == 0) {
                if (last) {
                    dst = buffer.data();
                    dstLeft = size_t(buffer.size());
                    iconv(m_iconv, nullptr, nullptr, &dst, &dstLeft);
                    out.append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
                }
                break;
            }
            if (r == size_t(-1) && error == E2BIG)
                continue;
            // A character the piece cuts off: the next piece holds the rest of it.
            if (r == size_t(-1) && error == EINVAL && !last)
                break;
            // An invalid or incomplete sequence (or any other failure) at `src`.
            return fail(bytes, qsizetype(src - bytes.data()));
        }
        *text += m_utf8.decode(out);
        keep(bytes, qsizetype(src - bytes.data()));
        return true;
    }

    QString m_name;
    int m_kind;
    QStringDecoder m_utf16;
    // The file's byte-order mark is gone before the first piece; a U+FEFF that begins a later
    // piece (or the text after the mark) is text and stays, wherever the pieces are cut.
    QStringDecoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom};
    Utf7Reader m_utf7;
    iconv_t m_iconv = nullptr;
    QByteArray m_kept;
    qsizetype m_offset = 0;   // of the first kept byte
    qsizetype m_newlines = 0; // line feeds before it
    qsizetype m_badOffset = -1;
    qsizetype m_badLine = 0;
};

bool decodeCodePage(const QByteArray &bytes, const QString &codePage, QString *text,
                    qsizetype *badOffset)
{
    if (!badOffset) {
        QByteArray utf8;
        if (!CodePage::convert(bytes, iconvName(codePage).constData(), "UTF-8", &utf8))
            return false;
        *text = QString::fromUtf8(utf8);
        return true;
    }
    *badOffset = -1;
    TextPieces::Decoder decoder(codePage, true);
    if (!decoder.known())
        return false;
    QString out;
    if (!decoder.decode(bytes, true, &out)) {
        *badOffset = decoder.badOffset();
        return false;
    }
    *text = std::move(out);
    return true;
}

bool decode(const QByteArray &bytes, const QString &encoding, QString *text, QString *used,
            QString *error)
{
    MemoryBytes source(bytes);
    TextPieces pieces(source);
    if (!pieces.start(encoding, used, error))
        return false;
    QString out;
    while (!pieces.atEnd()) {
        QString t;
        if (!pieces.next(&t, error))
            return false;
        if (out.isEmpty())
            out = std::move(t);
        else
            out += t;
    }
    *text = std::move(out);
    return true;
}

bool readFile(const QString &fileName, QByteArray *bytes, QString *error)
{
    QFile f(fileName);
    const auto notReadable = [&] {
        *error = translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                     .arg(fileName, f.errorString());
        return false;
    };
    if (!f.open(QIODevice::ReadOnly))
        return notReadable();
    if (f.size() > MaxFileSize) {
        *error = translate("messageFileTooLarge",
                           "Die Datei \"%1\" ist zu groß (mehr als %2 MB) und wird nicht gelesen.")
                     .arg(fileName)
                     .arg(MaxFileSize / (1024 * 1024));
        return false;
    }
    *bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return notReadable();
    return true;
}

MemoryBytes::MemoryBytes(const QByteArray &bytes, qsizetype pieceSize)
    : m_bytes(bytes), m_pieceSize(pieceSize > 0 ? pieceSize : qMax<qsizetype>(1, bytes.size()))
{
}

bool MemoryBytes::rewind()
{
    m_pos = 0;
    return true;
}

bool MemoryBytes::read(QByteArray *piece)
{
    if (m_pos == 0 && m_pieceSize >= m_bytes.size())
        *piece = m_bytes;
    else
        *piece = m_bytes.mid(m_pos, m_pieceSize);
    m_pos = qMin(m_bytes.size(), m_pos + m_pieceSize);
    return true;
}

FileBytes::FileBytes(qsizetype pieceSize) : m_pieceSize(qMax<qsizetype>(1, pieceSize)) {}

bool FileBytes::open(const QString &fileName, QString *error)
{
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::ReadOnly)) {
        *error = errorText();
        return false;
    }
    if (m_file.size() > MaxFileSize) {
        *error = translate("messageFileTooLarge",
                           "Die Datei \"%1\" ist zu groß (mehr als %2 MB) und wird nicht gelesen.")
                     .arg(fileName)
                     .arg(MaxFileSize / (1024 * 1024));
        m_file.close();
        return false;
    }
    return true;
}

bool FileBytes::rewind()
{
    return m_file.seek(0);
}

bool FileBytes::read(QByteArray *piece)
{
    piece->resize(m_pieceSize);
    const qint64 n = m_file.read(piece->data(), m_pieceSize);
    if (n < 0) {
        piece->clear();
        return false;
    }
    piece->resize(qsizetype(n));
    return true;
}

QString FileBytes::errorText() const
{
    return translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
        .arg(m_file.fileName(), m_file.errorString());
}

TextPieces::TextPieces(ByteSource &source) : m_source(source) {}

TextPieces::~TextPieces() = default;

bool TextPieces::start(const QString &encoding, QString *used, QString *error)
{
    m_decoder.reset();
    m_end = true;
    m_readFailed = false;
    const auto readFailed = [&] {
        m_readFailed = true;
        if (error)
            *error = m_source.errorText();
        return false;
    };
    // The first three bytes hold the mark, whatever the size of the pieces.
    const auto readHead = [&] {
        m_head.clear();
        m_sourceEnd = false;
        if (!m_source.rewind())
            return false;
        QByteArray piece;
        while (m_head.size() < 3) {
            if (!m_source.read(&piece))
                return false;
            if (piece.isEmpty()) {
                m_sourceEnd = true;
                break;
            }
            m_head += piece;
        }
        return true;
    };
    if (!readHead())
        return readFailed();
    int markLength = 0;
    QString name = byteOrderMarkEncoding(m_head, &markLength);
    if (name.isEmpty()) {
        if (encoding.isEmpty() ||
            encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
            QString problem;
            if (!detect(m_source, &name, &problem))
                return readFailed();
            if (name.isEmpty()) {
                if (error)
                    *error = problem;
                return false;
            }
            if (!readHead())
                return readFailed();
        } else {
            name = encoding;
        }
    }
    m_head.remove(0, markLength);
    if (used)
        *used = name;
    m_decoder = std::make_unique<Decoder>(name);
    if (!m_decoder->known()) {
        m_decoder.reset();
        if (error)
            *error =
                translate("messageUnknownEncoding", "Unbekannter Zeichensatz \"%1\".").arg(name);
        return false;
    }
    m_end = false;
    return true;
}

bool TextPieces::next(QString *text, QString *error)
{
    text->clear();
    if (m_end)
        return true;
    QByteArray piece;
    if (!m_head.isEmpty()) {
        piece = std::move(m_head);
        m_head.clear();
    } else if (!m_sourceEnd) {
        if (!m_source.read(&piece)) {
            m_end = true;
            m_readFailed = true;
            if (error)
                *error = m_source.errorText();
            return false;
        }
        m_sourceEnd = piece.isEmpty();
    }
    const bool last = piece.isEmpty();
    if (!m_decoder->decode(piece, last, text)) {
        m_end = true;
        if (error)
            *error = m_decoder->error();
        return false;
    }
    m_end = last;
    return true;
}

} // namespace TextEncoding
