/*
 * Builds and appends an incremental update that gives a finished PDF an author and a subject.
 * Starting from the file's tail, the code follows startxref to the cross-reference table, reads
 * the trailer, finds the old information object and carries over its other entries. Scanner does
 * the parsing on byte buffers read from the file. A check that fails yields an empty update, so
 * writing starts only after the complete update exists in memory, and a failed write is answered
 * by cutting the file back to its old size.
 */
#include "pdfInfo.h"

#include <QFileDevice>
#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace PdfInfo {

namespace {

using Entries = QList<std::pair<QByteArray, QByteArray>>;

// value() and dictionary() call each other, so this limit keeps deeply nested brackets from using
// up the stack.
constexpr int MaxNesting = 32;
// A cross-reference entry is exactly 20 bytes: "oooooooooo ggggg n" and a two-byte line end.
constexpr qint64 XrefEntryBytes = 20;
// Bounds the search through a table of very many small subsections, each of which costs a read.
constexpr int MaxXrefSubsections = 100000;

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads on from `pos` in a buffer; every step stays inside it.
struct Scanner {
    // Only a reference: the buffer has to outlive the scanner.
    const QByteArray &b;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= b.size(); }
    // Past the end this gives a NUL, so callers can compare a character without testing the length
    // first.
    char peek(qsizetype ahead = 0) const
    {
        return pos + ahead < b.size() ? b.at(pos + ahead) : '\0';
    }
    bool startsWith(const char *word) const
    {
        const QByteArray w(word);
        return b.size() - pos >= w.size() && b.mid(pos, w.size()) == w;
    }

    void skipSpace()
    {
        while (!atEnd() && isWhite(b.at(pos)))
            ++pos;
    }

    // White space and comments.
    void skipWhite()
    {
        while (!atEnd()) {
            if (isWhite(b.at(pos))) {
                ++pos;
            } else if (b.at(pos) == '%') {
                while (!atEnd() && b.at(pos) != '\n' && b.at(pos) != '\r')
                    ++pos;
            } else {
                break;
            }
        }
    }

    // A run of regular characters: a number, a keyword.
    QByteArray token()
    {
        const qsizetype start = pos;
        while (!atEnd() && !isWhite(b.at(pos)) && !isDelimiter(b.at(pos)))
            ++pos;
        return b.mid(start, pos - start);
    }

    // Takes unsigned decimal digits only. At most 18 of them are allowed, which always fits a
    // qint64. The token is consumed even when it is no number, so a caller that wants to go back
    // has to save pos.
    std::optional<qint64> number()
    {
        const QByteArray t = token();
        if (t.isEmpty() || t.size() > 18)
            return std::nullopt;
        for (char c : t)
            if (!isDigit(c))
                return std::nullopt;
        return t.toLongLong();
    }

    // The result includes the slash. A lone "/" passes as a name of length 1, which dictionary()
    // refuses as a key.
    bool name(QByteArray *out)
    {
        if (peek() != '/')
            return false;
        const qsizetype start = pos++;
        token();
        if (out)
            *out = b.mid(start, pos - start);
        return true;
    }

    // Starts on the opening parenthesis. In `(a(b)c)` the level goes 1, 2, 1, 0, and the string
    // ends at 0. The byte after a backslash is skipped, so an escaped parenthesis does not count.
    bool literalString()
    {
        int level = 0;
        while (!atEnd()) {
            const char c = b.at(pos++);
            if (c == '\\') {
                if (atEnd())
                    return false;
                ++pos;
            } else if (c == '(') {
                ++level;
            } else if (c == ')' && --level == 0) {
                return true;
            }
        }
        return false;
    }

    bool hexString()
    {
        ++pos;
        while (!atEnd()) {
            const char c = b.at(pos++);
            if (c == '>')
                return true;
            // Setting bit 0x20 turns upper-case letters into lower case, so one range check covers
            // both A-F and a-f.
            if (!isWhite(c) && !isDigit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
                return false;
        }
        return false;
    }

    // Passes over one object: a string, name, array, dictionary, number, reference or keyword.
    bool value(int depth)
    {
        if (depth > MaxNesting)
            return false;
        switch (peek()) {
        case '(':
            return literalString();
        case '<':
            return peek(1) == '<' ? dictionary(nullptr, depth + 1) : hexString();
        case '[':
            ++pos;
            for (;;) {
                skipWhite();
                if (atEnd())
                    return false;
                if (peek() == ']') {
                    ++pos;
                    return true;
                }
                if (!value(depth + 1))
                    return false;
            }
        case '/':
            return name(nullptr);
        default:
            break;
        }
        const QByteArray first = token();
        if (first.isEmpty())
            return false;
        // "n g R" is one value.
        if (!std::all_of(first.begin(), first.end(), isDigit))
            return true;
        // A number may open a reference. `12 0 R` is passed over whole; in `[12 0 5]` the third
        // token is not R, so the position returns to just after 12, and 0 and 5 are read as values
        // of their own.
        const qsizetype after = pos;
        skipWhite();
        if (number()) {
            skipWhite();
            if (token() == "R")
                return true;
        }
        pos = after;
        return true;
    }

    // "<< /Key value … >>"; the entries in their order, each value as written.
    bool dictionary(Entries *entries, int depth = 0)
    {
        if (depth > MaxNesting || !startsWith("<<"))
            return false;
        pos += 2;
        for (;;) {
            skipWhite();
            if (atEnd())
                return false;
            if (startsWith(">>")) {
                pos += 2;
                return true;
            }
            QByteArray key;
            if (!name(&key) || key.size() < 2)
                return false;
            skipWhite();
            // The slice runs from the value's first byte to where value() stopped, so surrounding
            // white space is dropped and everything inside can be written back unchanged.
            const qsizetype start = pos;
            if (!value(depth + 1))
                return false;
            if (entries)
                entries->append({key, b.mid(start, pos - start)});
        }
    }
};

// The first of several equal keys wins. A missing key gives a null array, which update() tells
// apart with isNull().
QByteArray entry(const Entries &entries, const char *key)
{
    for (const auto &[k, v] : entries)
        if (k == key)
            return v;
    return {};
}

struct Reference {
    qint64 number = 0;
    qint64 generation = 0;
};

// `12 0 R` gives number 12 and generation 0. Object 0, a generation above 65535 or further text
// after the R gives nothing.
std::optional<Reference> reference(const QByteArray &text)
{
    Scanner s{text};
    s.skipWhite();
    const auto number = s.number();
    s.skipWhite();
    const auto generation = s.number();
    s.skipWhite();
    if (!number || !generation || *number <= 0 || *generation > 65535 || s.token() != "R")
        return std::nullopt;
    s.skipWhite();
    if (!s.atEnd())
        return std::nullopt;
    return Reference{*number, *generation};
}

std::optional<qint64> integer(const QByteArray &text)
{
    Scanner s{text};
    s.skipWhite();
    const auto n = s.number();
    s.skipWhite();
    // Anything left over after the number makes it invalid, so `5 0 R` is not taken for the
    // integer 5.
    return s.atEnd() ? n : std::nullopt;
}

QByteArray readAt(QFileDevice &file, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || !file.seek(offset))
        return {};
    // Near the end of the file this returns fewer bytes than asked for; callers compare the size
    // or let the scanner fail on the shorter text.
    return file.read(length);
}

// Where the table at `xref` puts object `number`, when it is in use there.
std::optional<qint64> objectOffset(QFileDevice &file, qint64 xref, const Reference &object)
{
    const qint64 size = file.size();
    // Skips the four letters of "xref", which update() has already checked at this offset.
    qint64 pos = xref + 4;
    for (int i = 0; i < MaxXrefSubsections; ++i) {
        const QByteArray head = readAt(file, pos, 64);
        Scanner s{head};
        s.skipSpace();
        const auto first = s.number();
        s.skipSpace();
        const auto count = s.number();
        if (!first || !count)
            return std::nullopt;
        // The line ends the header; the entries follow it.
        while (s.peek() == ' ')
            ++s.pos;
        if (s.peek() == '\r')
            ++s.pos;
        if (s.peek() == '\n')
            ++s.pos;
        const qint64 entries = pos + s.pos;
        // The count may have 18 digits, so the remaining file size is divided instead of
        // multiplying the count, which could overflow. Passing this test also means that all
        // entries of the subsection lie inside the file.
        if (s.pos >= head.size() || *count > (size - entries) / XrefEntryBytes)
            return std::nullopt;
        // With the header `10 5`, object 12 belongs to this subsection and its entry starts (12 -
        // 10) * 20 = 40 bytes after the first one.
        if (object.number >= *first && object.number - *first < *count) {
            const QByteArray line =
                readAt(file, entries + (object.number - *first) * XrefEntryBytes, XrefEntryBytes);
            Scanner e{line};
            const auto offset = e.number();
            e.skipSpace();
            const auto generation = e.number();
            e.skipSpace();
            // `0000000500 00000 n` gives offset 500 for generation 0. A free entry, another
            // generation or an offset beyond the file ends the search without a result.
            if (!offset || generation != object.generation || e.token() != "n" || *offset >= size)
                return std::nullopt;
            return offset;
        }
        pos = entries + *count * XrefEntryBytes;
    }
    return std::nullopt;
}

// The entries of the information object at `offset`.
std::optional<Entries> infoEntries(QFileDevice &file, qint64 offset, const Reference &info)
{
    const QByteArray text = readAt(file, offset, MaxInfoBytes);
    Scanner s{text};
    s.skipWhite();
    const auto number = s.number();
    s.skipWhite();
    const auto generation = s.number();
    s.skipWhite();
    // The object has to repeat the number and generation that were looked up; an offset that leads
    // to some other object is caught here.
    if (number != info.number || generation != info.generation || s.token() != "obj")
        return std::nullopt;
    s.skipWhite();
    Entries entries;
    if (!s.dictionary(&entries))
        return std::nullopt;
    s.skipWhite();
    // An object longer than MaxInfoBytes gets no further than this, because its end is not in the
    // buffer.
    if (!s.startsWith("endobj"))
        return std::nullopt;
    return entries;
}

// 42 becomes 0000000042. A longer number would not be shortened, so update() turns down offsets
// above ten digits before it calls this.
QByteArray tenDigits(qint64 n)
{
    return QByteArray::number(n).rightJustified(10, '0');
}

// The update's bytes, or nothing when the file's end is not as expected.
QByteArray update(QFileDevice &file, const QString &author, const QString &subject)
{
    const qint64 size = file.size();
    const qint64 tailSize = std::min(size, MaxTailBytes);
    const QByteArray tail = readAt(file, size - tailSize, tailSize);
    // A short read is refused because the positions below rely on the tail ending exactly where
    // the file ends.
    if (tail.size() != tailSize || !readAt(file, 0, 5).startsWith("%PDF-"))
        return {};

    // startxref, its offset and %%EOF with nothing after it but line ends.
    const qsizetype startxref = tail.lastIndexOf("startxref");
    if (startxref < 0)
        return {};
    Scanner end{tail, startxref + 9};
    end.skipSpace();
    const auto xref = end.number();
    end.skipSpace();
    if (!xref || *xref >= size || !end.startsWith("%%EOF"))
        return {};
    end.pos += 5;
    end.skipSpace();
    if (!end.atEnd() || readAt(file, *xref, 4) != "xref")
        return {};

    // Searching backwards from startxref finds the last trailer before it; a dictionary that runs
    // on past startxref is refused below.
    const qsizetype trailerAt = tail.lastIndexOf("trailer", startxref);
    if (trailerAt < 0)
        return {};
    Scanner t{tail, trailerAt + 7};
    t.skipWhite();
    Entries trailer;
    if (!t.dictionary(&trailer) || t.pos > startxref)
        return {};
    const auto objects = integer(entry(trailer, "/Size"));
    const auto root = reference(entry(trailer, "/Root"));
    // Strings of an encrypted file would have to be encrypted too. Object 0 is the head of the
    // free list, so a table always has at least one entry and the new object a number above 0.
    if (!objects || *objects < 1 || !root || !entry(trailer, "/Encrypt").isNull())
        return {};

    // Without an /Info entry the new object takes the first unused number: /Size 20 stands for
    // objects 0 to 19, so it becomes object 20 and the new size is 21. With an existing entry the
    // old number is used again and the size stays 20.
    Reference info{*objects, 0};
    Entries entries;
    qint64 newSize = *objects + 1;
    if (const QByteArray infoRef = entry(trailer, "/Info"); !infoRef.isNull()) {
        const auto ref = reference(infoRef);
        if (!ref || ref->number >= *objects)
            return {};
        // Only the table that startxref names is searched, not older ones behind its /Prev. An
        // information object listed only there means no update.
        const auto offset = objectOffset(file, *xref, *ref);
        const auto old = offset ? infoEntries(file, *offset, *ref) : std::nullopt;
        if (!old)
            return {};
        info = *ref;
        newSize = *objects;
        for (const auto &e : *old)
            if (e.first != "/Author" && e.first != "/Subject")
                entries.append(e);
    }
    // The loop above left out the old author and subject, so neither key appears twice.
    entries.append({QByteArrayLiteral("/Author"), textString(author)});
    entries.append({QByteArrayLiteral("/Subject"), textString(subject)});

    const QByteArray number = QByteArray::number(info.number);
    const QByteArray generation = QByteArray::number(info.generation);
    QByteArray out;
    if (!tail.endsWith('\n') && !tail.endsWith('\r'))
        out += '\n';
    // Offsets count from the start of the finished file, so they hold only if these bytes are
    // appended exactly at `size`. A file of 1000 bytes without a final line end gets a newline
    // first, and its object starts at 1001.
    const qint64 objectAt = size + out.size();
    out += number + ' ' + generation + " obj\n<<\n";
    for (const auto &[key, value] : entries)
        out += key + ' ' + value + '\n';
    out += ">>\nendobj\n";
    const qint64 xrefAt = size + out.size();
    if (objectAt > 9999999999)
        return {};
    // The space and newline after "n" bring the entry to its fixed length: 10 + 1 + 5 + 1 + 1 + 2
    // = 20 bytes.
    out += "xref\n" + number + " 1\n" + tenDigits(objectAt) + ' ' +
           generation.rightJustified(5, '0') + " n \n";
    out += "trailer\n<<\n/Size " + QByteArray::number(newSize) + "\n/Root " +
           QByteArray::number(root->number) + ' ' + QByteArray::number(root->generation) +
           " R\n/Info " + number + ' ' + generation + " R\n";
    if (const QByteArray id = entry(trailer, "/ID"); !id.isNull())
        out += "/ID " + id + '\n';
    out += "/Prev " + QByteArray::number(*xref) + "\n>>\nstartxref\n" + QByteArray::number(xrefAt) +
           "\n%%EOF\n";
    return out;
}

} // namespace

bool addAuthorAndSubject(QFileDevice &file, const QString &author, const QString &subject)
{
    if (!file.isOpen() || !file.isReadable() || !file.isWritable())
        return false;
    const qint64 size = file.size();
    const QByteArray bytes = update(file, author, subject);
    if (bytes.isEmpty())
        return false;
    // write() may take only part of the bytes, so the count is compared; flush() brings out errors
    // that buffering would hide until later.
    if (file.seek(size) && file.write(bytes) == bytes.size() && file.flush())
        return true;
    // Half an update would hide the table the file ends with.
    file.resize(size);
    return false;
}

QByteArray textString(const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x7f || (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'))
            ascii = false;
    if (ascii) {
        QByteArray out("(");
        for (QChar c : text) {
            const char a = char(c.unicode());
            if (a == '\\' || a == '(' || a == ')')
                out += '\\';
            // PDF readers take a bare carriage return inside a literal string for a newline, so it
            // is written as an escape.
            if (a == '\r')
                out += "\\r";
            else
                out += a;
        }
        return out + ')';
    }
    // `ä` becomes `<FEFF00E4>`. A character outside the basic plane is already two QChars and
    // comes out as its surrogate pair.
    QByteArray utf16;
    utf16.reserve(2 + text.size() * 2);
    utf16 += char(0xfe);
    utf16 += char(0xff);
    for (QChar c : text) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    return '<' + utf16.toHex().toUpper() + '>';
}

} // namespace PdfInfo
