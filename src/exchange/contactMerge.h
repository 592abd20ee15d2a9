#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>

#include <optional>

class Tdata;

// Merging duplicate contacts into one: the default value of each field, the stored merge with
// the contacts' files, and its undo. No widgets here.
namespace ContactMerge {

// The fields offered for choosing, in the contact form's order (memo last): the 29 fields and
// gender_id.
QStringList fieldColumns();
// Whether a stored value counts as empty (NULL or only blanks).
bool isEmpty(const QVariant &value);
// The index in rows of the contact whose value of column wins by default: the first with a
// value that is not empty, 0 when every one is empty.
int defaultChoice(const QList<QVariantHash> &rows, const QString &column);
// Every memo that is not empty, each once, the longer first (equal lengths in row order),
// joined by a line break.
QString joinedMemo(const QList<QVariantHash> &rows);

struct FileMove {
    QString from; // where the file was
    QString to;   // where it is now
};

struct Merge {
    int undoId = 0;        // what Tdata::undoMerge takes back
    QList<FileMove> moved; // the files moved into the kept contact's folder
    QStringList notMoved;  // files that stay where they were (could not be moved)
};

// Stores the merge: rows[keep] is kept and gets `values` (only the columns whose value differs
// from its own are written), the other rows are deleted, all in one transaction
// (Tdata::mergeContacts). Once that is committed the files of every contact's folder that is
// not the merged contact's folder move into it (a name taken there gets " (2)", " (3)"...).
// Throws DbError when the database refused; nothing is changed then.
Merge merge(Tdata *data, const QList<QVariantHash> &rows, int keep, const QVariantHash &values,
            const QString &contactFilesFolder);
// Takes a merge back: the rows with their keys, then the files to where they were. The files
// that could not be moved back; throws DbError (and moves nothing) when the database refused.
QStringList undo(Tdata *data, const Merge &merge);

// The last merge on a data module's connection, kept so that the merge window, opened again, can
// take it back for as long as the program runs.
struct LastMerge {
    Merge merge;
    QList<int> ids;       // the contacts shown before the merge
    int kept = 0;         // the id of the contact kept
    QVariantHash keptRow; // its row as the merge left it
    QString keptGroups;   // its groups as the merge left them
};
// Remembers `merge` as the last one of data (rows and groups of `kept` are read now).
void rememberLast(Tdata *data, const Merge &merge, const QList<int> &ids, int kept);
// The last merge of data when it can still be taken back: its undo data is on the connection
// (a connection opened again has none), no deleted contact is back and the kept contact's row
// and groups are still as the merge left them (an undo would overwrite a later edit).
std::optional<LastMerge> lastMerge(Tdata *data);
void forgetLast(Tdata *data);

// The free name for fileName in folder: fileName itself, or "name (2).ext", "name (3).ext"...
QString freeName(const QString &folder, const QString &fileName);

} // namespace ContactMerge
