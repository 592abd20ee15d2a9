#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// The text in the encoding, without a mark. Characters the encoding cannot hold become "?".
QByteArray encode(const QString &text, int encoding);

QByteArray toUtf7(const QString &text);
QString fromUtf7(const QByteArray &bytes);

// True when the bytes are well-formed UTF-8.
bool isUtf8(const QByteArray &bytes);
// The encoding a file starts with by its byte-order mark ("UTF-8", "UTF-16LE", "UTF-16BE"), else
// empty; *markLength gets the mark's length.
QString byteOrderMarkEncoding(const QByteArray &bytes, int *markLength = nullptr);
// A UTF-16 file without mark, recognised by its zero bytes: "UTF-16LE", "UTF-16BE" or empty.
QString unmarkedUtf16(const QByteArray &bytes);
// The encoding to propose for a file: its mark's, a recognised UTF-16, "UTF-8" when the bytes are
// well-formed UTF-8 beyond ASCII, else "ANSI".
QString detect(const QByteArray &bytes);

// Decodes a file's bytes. A byte-order mark always wins; otherwise `encoding` decides: an export
// name or alias, any code page iconv knows ("Shift_JIS", "ISO-8859-15" …), or "auto" for
// detect(). False with *error when the encoding is unknown.
bool decode(const QByteArray &bytes, const QString &encoding, QString *text,
            QString *used = nullptr, QString *error = nullptr);
// Bytes of a named code page as text; false when iconv does not know the name.
bool decodeCodePage(const QByteArray &bytes, const QString &codePage, QString *text);

// Files larger than this are refused with a message instead of being read into memory.
constexpr qint64 MaxFileSize = qint64(512) * 1024 * 1024;
// Reads a whole file of at most MaxFileSize bytes into *bytes. False with a message for the user
// in *error when the file cannot be opened or read or is too large.
bool readFile(const QString &fileName, QByteArray *bytes, QString *error);

} // namespace TextEncoding
