#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

// Character encodings of the exchanged text files: the six encodings an export writes (each with
// its byte-order mark or none), and the decoding of files read, where a byte-order mark wins.
namespace TextEncoding {

// The export encodings in the order the export window lists them (the index kept as out.encoding).
enum Export { Ansi = 0, Ascii, Utf16LE, Utf16BE, Utf7, Utf8, ExportCount };

// "ANSI", "ASCII", "Unicode", "Big Endian Unicode", "UTF-7", "UTF-8".
QStringList exportNames();
// The index of a name of exportNames() or of a common alias ("utf8", "utf-16le", "cp1252" …);
// -1 when the name is none of them.
int exportIndex(const QString &name);
QByteArray byteOrderMark(int encoding);
// The text in the encoding, without a mark. Characters the encoding cannot hold become "?";
// *replaced gets how many did.
QByteArray encode(const QString &text, int encoding, qsizetype *replaced = nullptr);

QByteArray toUtf7(const QString &text);
QString fromUtf7(const QByteArray &bytes);

// True when the bytes are well-formed UTF-8.
bool isUtf8(const QByteArray &bytes);
// The offset of the first byte that is not part of well-formed UTF-8, -1 when there is none;
// *sequences gets the number of well-formed sequences of two to four bytes, *invalid the number
// of bytes that belong to none.
qsizetype firstInvalidUtf8(const QByteArray &bytes, qsizetype *sequences = nullptr,
                           qsizetype *invalid = nullptr);
// The line (from 1) that holds the byte at `offset`.
qsizetype lineOf(const QByteArray &bytes, qsizetype offset);
// The encoding a file starts with by its byte-order mark ("UTF-8", "UTF-16LE", "UTF-16BE"), else
// empty; *markLength gets the mark's length.
QString byteOrderMarkEncoding(const QByteArray &bytes, int *markLength = nullptr);
// A UTF-16 file without mark, recognised by its zero bytes: "UTF-16LE", "UTF-16BE" or empty.
QString unmarkedUtf16(const QByteArray &bytes);
// The encoding to propose for a file: its mark's, a recognised UTF-16, "UTF-8" when the bytes are
// well-formed UTF-8 beyond ASCII, an East-Asian code page ("CP932" for Shift_JIS, "EUC-JP",
// "EUC-KR", "GBK", "BIG5") when the bytes are pairs that only it reads as sensible text, else
// "ANSI". The bytes decide only when they are clear: text that is UTF-8 but for a few bytes, or
// pairs more than one East-Asian code page reads, give an empty name and *problem a message for
// the user that names the line or the candidates.
QString detect(const QByteArray &bytes, QString *problem = nullptr);

// Decodes a file's bytes. A byte-order mark always wins; otherwise `encoding` decides: an export
// name or alias, any code page iconv knows ("Shift_JIS", "ISO-8859-15" …), or "auto" for
// detect(). False with *error when the encoding is unknown, when detect() cannot decide, or when
// the bytes are not in the encoding (UTF-8 or a code page; the message names the first line that
// does not decode): no text is ever made of replacement characters.
bool decode(const QByteArray &bytes, const QString &encoding, QString *text,
            QString *used = nullptr, QString *error = nullptr);
// Bytes of a named code page as text; false when iconv does not know the name or, with
// *badOffset given, when the bytes are not in that code page (*badOffset is then the offset of
// the first byte that is not; it stays -1 for an unknown name). Without badOffset a byte that
// does not decode becomes "?".
bool decodeCodePage(const QByteArray &bytes, const QString &codePage, QString *text,
                    qsizetype *badOffset = nullptr);

// Files larger than this are refused with a message instead of being read into memory.
constexpr qint64 MaxFileSize = qint64(512) * 1024 * 1024;
// Reads a whole file of at most MaxFileSize bytes into *bytes. False with a message for the user
// in *error when the file cannot be opened or read or is too large.
bool readFile(const QString &fileName, QByteArray *bytes, QString *error);

// Bytes handed out in pieces, from the first byte as often as asked: a file that is never held
// whole, or bytes in memory.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Back to the first byte.
    virtual bool rewind() = 0;
    // The next piece into *piece, empty at the end. False on a read error (errorText() says it).
    virtual bool read(QByteArray *piece) = 0;
    virtual QString errorText() const { return QString(); }
};

// Bytes in memory, in pieces of `pieceSize` (the whole at once unless told).
class MemoryBytes : public ByteSource
{
public:
    explicit MemoryBytes(const QByteArray &bytes, qsizetype pieceSize = 0);
    bool rewind() override;
    bool read(QByteArray *piece) override;

private:
    QByteArray m_bytes;
    qsizetype m_pieceSize;
    qsizetype m_pos = 0;
};

// A file read in pieces of `pieceSize` bytes; the same checks and messages as readFile().
class FileBytes : public ByteSource
{
public:
    static constexpr qsizetype DefaultPieceSize = 1024 * 1024;
    explicit FileBytes(qsizetype pieceSize = DefaultPieceSize);
    bool open(const QString &fileName, QString *error);
    bool rewind() override;
    bool read(QByteArray *piece) override;
    QString errorText() const override;

private:
    QFile m_file;
    qsizetype m_pieceSize;
};

// detect() over bytes in pieces, one pass (and one more per East-Asian candidate when the bytes
// are pairs). False on a read error; *zeroByte tells whether a byte is 0.
bool detect(ByteSource &source, QString *name, QString *problem, bool *zeroByte = nullptr);

// The text of bytes in pieces, as decode() makes it of the same bytes whole: a byte-order mark
// wins, "auto" detects (one more pass), a character split between pieces is read whole.
class TextPieces
{
public:
    explicit TextPieces(ByteSource &source);
    ~TextPieces();
    // From the first byte; false with *error as decode() gives it (or the source's read error).
    bool start(const QString &encoding, QString *used = nullptr, QString *error = nullptr);
    // The text of the next piece (may be empty) into *text; false at the first byte that is not
    // in the encoding or on a read error (*error names it).
    bool next(QString *text, QString *error);
    // True once the last piece was given (or nothing can be read).
    bool atEnd() const { return m_end; }
    // The last false of next() or start() was the source's read error.
    bool readFailed() const { return m_readFailed; }

    class Decoder;

private:
    ByteSource &m_source;
    std::unique_ptr<Decoder> m_decoder;
    QByteArray m_head; // the first bytes, read to find the byte-order mark
    bool m_sourceEnd = false;
    bool m_end = true;
    bool m_readFailed = false;
};

} // namespace TextEncoding
