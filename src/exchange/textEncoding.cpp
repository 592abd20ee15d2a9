#include "textEncoding.h"

#include "base/codePage.h"
#include "base/localizer.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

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

QByteArray encode(const QString &text, int encoding)
{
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
    default:
        return CodePage::toAnsi(text);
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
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

QString detect(const QByteArray &bytes)
{
    QString name = byteOrderMarkEncoding(bytes);
    if (name.isEmpty())
        name = unmarkedUtf16(bytes);
    if (!name.isEmpty())
        return name;
    bool ascii = true;
    for (char c : bytes)
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    return !ascii && isUtf8(bytes) ? QStringLiteral("UTF-8") : QStringLiteral("ANSI");
}

bool decodeCodePage(const QByteArray &bytes, const QString &codePage, QString *text)
{
    QByteArray utf8;
    if (!CodePage::convert(bytes, codePage.toLatin1().constData(), "UTF-8", &utf8))
        return false;
    *text = QString::fromUtf8(utf8);
    return true;
}

bool decode(const QByteArray &bytes, const QString &encoding, QString *text, QString *used,
            QString *error)
{
    int markLength = 0;
    QString name = byteOrderMarkEncoding(bytes, &markLength);
    if (name.isEmpty())
        name =
            encoding.isEmpty() || encoding.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0
                ? detect(bytes)
                : encoding;
    const QByteArray body = markLength ? bytes.mid(markLength) : bytes;
    if (used)
        *used = name;
    switch (exportIndex(name)) {
    case Ansi:
        *text = CodePage::fromAnsi(body);
        return true;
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
    case Utf8:
        *text = QString::fromUtf8(body);
        return true;
    default:
        break;
    }
    if (decodeCodePage(body, name, text))
        return true;
    if (error)
        *error = translate("messageUnknownEncoding", "Unbekannter Zeichensatz \"%1\".").arg(name);
    return false;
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

} // namespace TextEncoding
