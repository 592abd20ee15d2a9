/*
 * Folds several contact rows into one and can reverse it, in the database first and then in the
 * contacts' file folders. The differing values go to Tdata, and once it has stored them the files
 * of the other folders are moved. The returned undo id and list of moves are what the undo later
 * works from. A static table keyed by the Tdata pointer holds the last merge together with a
 * snapshot of the kept contact, so remembering has to follow the merge directly, before any
 * further edit of that contact.
 */
#include "contactMerge.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "store/contactFields.h"
#include "store/contactFolder.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace ContactMerge {

QStringList fieldColumns()
{
    // The gender is no field of the lists but a column of the contact all the same: offered
    // after the salutation, as the contact form places it.
    QStringList columns = ContactFields::fieldColumns();
    columns.insert(columns.indexOf(ContactColumn::salutation) + 1, ContactColumn::gender_id);
    return columns;
}

bool isEmpty(const QVariant &value)
{
    return value.isNull() || value.toString().trimmed().isEmpty();
}

int defaultChoice(const QList<QVariantHash> &rows, const QString &column)
{
    for (int i = 0; i < rows.size(); ++i)
        if (!isEmpty(rows[i].value(column)))
            return i;
    return 0;
}

QString joinedMemo(const QList<QVariantHash> &rows)
{
    QStringList memos;
    for (const QVariantHash &row : rows) {
        // Duplicates are found by exact text, so two memos differing in a single trailing blank
        // both stay.
        const QVariant memo = row.value(QString(ContactColumn::memo));
        if (!isEmpty(memo) && !memos.contains(memo.toString()))
            memos << memo.toString();
    }
    // The stable sort preserves row order among equal lengths: "ab", "xyz", "cd" become "xyz",
    // "ab", "cd".
    std::stable_sort(memos.begin(), memos.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return memos.join(QLatin1Char('\n'));
}

QString freeName(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(fileName)))
        return fileName;
    const QFileInfo info(fileName);
    // Only the last suffix is split off, so a taken "a.tar.gz" becomes "a.tar (2).gz".
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // A name starting with a dot (".notes") has no base name: the number goes after it.
    const QString stem = base.isEmpty() ? fileName : base;
    const QString ext = base.isEmpty() ? QString() : suffix;
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!QFileInfo::exists(dir.filePath(name)))
            return name;
    }
}

namespace {
QString folderOf(const QString &contactFiles, const QVariantHash &row, const QVariantHash &values)
{
    // A name in values takes precedence over the row's own, so an empty values gives the folder
    // the contact has now.
    auto value = [&](const QString &column) {
        return values.contains(column) ? values.value(column).toString()
                                       : row.value(column).toString();
    };
    return QDir::cleanPath(ContactFolder::path(contactFiles, value(ContactColumn::lastname),
                                               value(ContactColumn::firstname)));
}

// Moves a file; false when it could not be moved (it then stays where it was).
bool moveFile(const QString &from, const QString &to)
{
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    // Neither rename nor copy in Qt replaces an existing file, so a taken target makes the move
    // fail instead of losing data.
    if (QFile::rename(from, to))
        return true;
    // Another file system: a whole copy first, then the original goes.
    if (!QFile::copy(from, to))
        return false;
    // If the original cannot be removed, the copy goes again, so the file does not end up in both
    // folders.
    if (!QFile::remove(from)) {
        QFile::remove(to);
        return false;
    }
    return true;
}
} // namespace

Merge merge(Tdata *data, const QList<QVariantHash> &rows, int keep, const QVariantHash &values,
            const QString &contactFilesFolder)
{
    const QVariantHash &kept = rows.at(keep);
    QVariantHash changed;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Null against empty text counts as a change, and so does a number 3 against the text "3",
        // because the types are compared too.
        const QVariant own = kept.value(it.key());
        if (own.isNull() != it.value().isNull() || own.toString() != it.value().toString() ||
            own.typeId() != it.value().typeId())
            changed.insert(it.key(), it.value());
    }
    QList<int> others;
    for (int i = 0; i < rows.size(); ++i)
        if (i != keep)
            others << rows[i].value(QString(ContactColumn::id)).toInt();
    Merge result;
    result.undoId = data->mergeContacts(kept.value(QString(ContactColumn::id)).toInt(), others,
                                        changed, DateFormat::toDbDateTime(Clock::now()));
    if (contactFilesFolder.isEmpty())
        return result;
    // The database holds the merge: now the files follow, each one moved whole or not at all.
    const QString target = folderOf(contactFilesFolder, kept, changed);
    QStringList done;
    // The kept row takes part as well: if the merge changes its name, its own old folder differs
    // from the target and is emptied too.
    for (const QVariantHash &row : rows) {
        const QString source = folderOf(contactFilesFolder, row, {});
        if (source == target || done.contains(source))
            continue;
        // Contacts with the same name can share a folder, which is then handled just once.
        done << source;
        const QDir dir(source);
        if (!dir.exists())
            continue;
        const QStringList files =
            dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &file : files) {
            const QString from = dir.filePath(file);
            // The free name is looked up after the previous move, so a second "letter.pdf" sees
            // the first and becomes "letter (2).pdf".
            const QString to = QDir(target).filePath(freeName(target, file));
            if (moveFile(from, to))
                result.moved << FileMove{from, to};
            else
                result.notMoved << from;
        }
        QDir().rmdir(source); // only when nothing is left in it
    }
    return result;
}

QStringList undo(Tdata *data, const Merge &merge)
{
    data->undoMerge(merge.undoId);
    QStringList notMoved;
    // moveFile creates the old folder again if the merge had removed it. A file whose old place is
    // taken stays put and is reported by its present path.
    for (auto it = merge.moved.crbegin(); it != merge.moved.crend(); ++it) {
        if (QFileInfo::exists(it->from) || !moveFile(it->to, it->from))
            notMoved << it->to;
    }
    return notMoved;
}

namespace {
QHash<const Tdata *, LastMerge> &lastMerges()
{
    static QHash<const Tdata *, LastMerge> merges;
    return merges;
}
} // namespace

void rememberLast(Tdata *data, const Merge &merge, const QList<int> &ids, int kept)
{
    LastMerge last{merge, ids, kept, data->contactRows({kept}).value(0), data->getHtmlGroups(kept)};
    // The entry must go with its Tdata, or a later object at the same address would inherit it.
    // While an entry exists the connection is already made.
    if (!lastMerges().contains(data))
        QObject::connect(data, &QObject::destroyed, [data] { lastMerges().remove(data); });
    lastMerges().insert(data, last);
}

std::optional<LastMerge> lastMerge(Tdata *data)
{
    const auto it = lastMerges().constFind(data);
    if (it == lastMerges().constEnd() || !data->isConnected() ||
        !data->canUndoMerge(it->merge.undoId))
        return std::nullopt;
    // With ids 4, 7, 9 and 7 kept, 4 and 9 must still be absent from the database.
    QList<int> others = it->ids;
    others.removeAll(it->kept);
    try {
        const QList<QVariantHash> kept = data->contactRows({it->kept});
        if (kept.size() != 1 || kept.first() != it->keptRow ||
            data->getHtmlGroups(it->kept) != it->keptGroups || !data->contactRows(others).isEmpty())
            return std::nullopt;
    } catch (const DbError &) {
        // A failed read counts as "cannot be undone" and does not reach the caller as an
        // exception.
        return std::nullopt;
    }
    return *it;
}

void forgetLast(Tdata *data)
{
    lastMerges().remove(data);
}

} // namespace ContactMerge
