#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// The document information of a finished PDF. QPdfWriter writes title, creator, producer and
// date; author and subject are added here by an incremental update: the information object
// written again with its old entries and the new ones, a cross-reference section for it and a
// trailer pointing back to the file's own (/Prev). The bytes Qt wrote stay as they are.
namespace PdfInfo {

// What one update reads at most: the end of the file and the information object.
constexpr qint64 MaxTailBytes = 64 * 1024;
constexpr qint64 MaxInfoBytes = 1024 * 1024;

// Appends the update to `file` (open for reading and writing) and gives true. Gives false and
// leaves the file byte for byte as it was when its end is not a cross-reference table with a
// trailer and the information object where the table says, or when the write failed.
bool addAuthorAndSubject(QFileDevice &file, const QString &author, const QString &subject);

// A PDF text string: a literal string with `\`, `(` and `)` escaped when the text is ASCII,
// else UTF-16BE with its byte order mark, as a hex string.
QByteArray textString(const QString &text);

} // namespace PdfInfo
