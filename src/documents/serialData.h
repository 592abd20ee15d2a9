#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Settings;

// One contact of a selection: column name to its stored text.
using ContactRow = QHash<QString, QString>;

// The merge data of serial documents: a header of the 27 merge column names and one record per
// contact, fields joined by ";". Every value is enclosed in '"' with its own '"' doubled, so a
// value holding ";", '"' or a line break reads back whole, and the reader takes every value as
// text (unquoted, LibreOffice's text driver would guess numbers and dates: "007" would read 7).
namespace MergeData {
// The records, header first. A line break inside a value is written as CR LF, the line end of
// the file, within its quotes. *mended counts the values holding characters Windows-1252 cannot
// hold, which the file gets as "?".
QStringList lines(const QList<ContactRow> &rows, int *mended = nullptr);
// Writes the records in Windows-1252, each ended by CR LF, replacing the file. Throws
// DocumentError.
void write(const QString &fileName, const QStringList &lines);
} // namespace MergeData

// The addresses of a selection for one mail to many.
namespace Recipients {
struct Columns {
    QString primary;
    QString fallback; // empty: none
};
// email.receiver1, and email.receiver2 when it is set and failover is on.
Columns columns(const Settings &settings);
// Each contact's address: the primary column, or the fallback when that is empty. An address
// already contained in one collected before (also as part of a longer one) is left out.
QStringList collect(const QList<ContactRow> &rows, const Columns &columns);
} // namespace Recipients

// A "mailto:" link for the desktop's mail program.
namespace MailtoLink {
enum class Field { To, Cc, Bcc };
struct Link {
    QString url;
    int taken = 0; // addresses in the link
    int left = 0;  // addresses that did not fit
};
// Mail programs and the desktop's launcher accept links up to about this length.
constexpr int MaxLength = 2000;
// To: the addresses are the recipients. Cc, Bcc: the user's own address is the recipient and
// the addresses go into the copy field. Every address is percent-encoded, so that none can add
// header fields of its own. Addresses that would make the link longer than maxLength are left
// out and counted.
Link build(const QString &ownAddress, Field field, const QStringList &addresses,
           int maxLength = MaxLength);
} // namespace MailtoLink
