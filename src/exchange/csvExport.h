#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <functional>

class Tdata;

// The delimited-text export written as it is read: the lines of ContactExport::getExport go to
// the file in pieces of about a MiB, so that the memory it takes does not grow with the number of
// contacts.
namespace CsvExport {

// Calls line() for each contact of "SELECT DISTINCT contacts.id, <slot columns> FROM contacts
// <filter>" with the same text getExport appends for it. Throws DbError; a call without any used
// slot calls nothing.
void forEachLine(Tdata &data, const QList<int> &inArr, QChar sdivider, QChar fdivider,
                 const QString &filter, const std::function<void(const QString &line)> &line);

struct Outcome {
    int count = 0;          // contact lines written
    qsizetype replaced = 0; // characters the encoding cannot hold, written as "?"
};

// Writes the header line and the contact lines, each ended by CR LF, in the encoding
// (TextEncoding::Export) with its byte-order mark: the same bytes as
// writeFile(encodeLines(header + getExport lines)). The file is written under a temporary name in
// the target's folder and renamed into place when complete, so no half-written file is ever left.
// Throws DbError (the target is left as it was); false with a message for the user when the file
// cannot be written.
bool writeFile(Tdata &data, const QString &fileName, const QString &header, const QList<int> &inArr,
               QChar sdivider, QChar fdivider, const QString &filter, int encoding,
               Outcome *outcome, QString *error);

} // namespace CsvExport
