#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include "store/vCardWriter.h"

class ContactList;
class Settings;
class Tdata;

// Writing contacts out: the delimited-text export and a vCard file for the command line.
namespace ContactExport {

// The header line: for each used slot its caption, enclosed and followed by the separator.
QString headerLine(const QList<int> &inArr, const QStringList &captions, QChar sdivider,
                   QChar fdivider);

// Appends one line per contact of "SELECT DISTINCT contacts.id, <slot columns> FROM contacts
// <filter>": every one of the 30 slots gives a field followed by the separator, an empty slot an
// empty field. A value holding the separator, the enclosing character, a double quote or a line
// break is enclosed (in the enclosing character, or a double quote when none is set) with that
// character doubled, so that the import reads it back whole. Throws DbError; a call without any
// used slot appends nothing.
void getExport(Tdata &data, QStringList &inList, const QList<int> &inArr, QChar sdivider,
               QChar fdivider, const QString &filter);

// The filter text of the export of the current list: activeFilter, a blank and activeOrder.
QString listFilter(const ContactList &list);

// The lines in the encoding (TextEncoding::Export) with its byte-order mark, each ended by CR LF;
// *replaced gets the number of characters the encoding cannot hold, written as "?".
QByteArray encodeLines(const QStringList &lines, int encoding, qsizetype *replaced = nullptr);
// The message that tells how many characters became "?" in the encoding.
QString replacedMessage(qsizetype replaced, int encoding);

// "The file could not be written" with the file's name and the system's reason.
QString notWrittenMessage(const QString &fileName, const QString &reason);
// Writes bytes under a temporary name in the target's folder and renames it, so that no
// half-written file is ever left; false with a message for the user.
bool writeFile(const QString &fileName, const QByteArray &bytes, QString *error);

// The vCards of the contacts the filter selects (VCardExport::forEachCard), one after the other,
// in memory; *count gets the number of cards. Throws DbError.
QByteArray vCards(Tdata &data, const QString &filter, VCardWriter::Version version,
                  const QStringList &freeNames, int *count = nullptr);
// The names of the ten free fields as the settings give them.
QStringList freeFieldNames(const Settings &settings);

} // namespace ContactExport
