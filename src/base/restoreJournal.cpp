/*
 * Replaces files of the data folder by renames that a journal makes reversible. switchFiles()
 * writes the journal, moves the old files to the aside folder, moves the new ones in from staging
 * and removes the journal, which is the moment the switch counts. No progress is recorded:
 * rollBack() sees from where each file lies how far the switch came. It serves both a switch that
 * fails and repair(), which reads the journal of one that was cut off. recover() runs repair()
 * under a lock on the folder.
 */
#include "restoreJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace RestoreJournal {

namespace {

// decode() demands this first line and the trailer as the last one, so a journal that was cut
// short is refused instead of half followed.
const QByteArray Header = "crvp-restore-journal 1";
const QByteArray Trailer = "end";

QString dir(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Reads errno, so it has to be called before another system call can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Something is there, a dangling link included.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Syncing the folder itself makes the renames and removals in it last through a power cut; syncing
// a file does not cover its name.
bool syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A rename that replaces its target; the target's folder is made first.
bool move(const QString &from, const QString &to, QString *reason, const QString &name)
{
    // A name may contain subfolders: "a/b.txt" needs the folder "a" below the target first. If
    // making it fails, the rename fails too and gives the reason.
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (reason)
        *reason = QStringLiteral("%1: %2").arg(name, errnoText());
    return false;
}

// A name below a folder that stays below it.
bool isPlainName(const QString &name)
{
    // "a/b.txt" passes; "/a", "a//b", "a/" and "../a" are refused, since splitting them gives an
    // empty or dotted part or they start at the root.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// One of our own temporary folders, directly in the data folder.
bool isTempFolderName(const QString &name)
{
    // These folders are deleted with all their contents, so a journal may name only direct
    // children with our prefix, and not the bare prefix.
    return name.startsWith(tempPrefix()) && !name.contains(QLatin1Char('/')) &&
           name.size() > tempPrefix().size();
}

struct Journal {
    QString staging; // names relative to the data folder
    QString aside;
    QStringList moveAside;
    QStringList place;
};

// Writes one "key value" pair per line. decode() splits at the first space, so a name may contain
// spaces itself.
QByteArray encode(const Journal &journal)
{
    QByteArray text = Header + '\n';
    text += "staging " + journal.staging.toUtf8() + '\n';
    text += "aside " + journal.aside.toUtf8() + '\n';
    for (const QString &name : journal.moveAside)
        text += "move " + name.toUtf8() + '\n';
    for (const QString &name : journal.place)
        text += "place " + name.toUtf8() + '\n';
    return text + Trailer + '\n';
}

// One line that does not fit refuses the whole journal, because undoing only part of the lists
// could mix old and new files.
bool decode(const QByteArray &text, Journal *journal)
{
    QList<QByteArray> lines = text.split('\n');
    // The final line break leaves an empty last element. A journal with only the two folders
    // splits into five parts: header, staging, aside, trailer and the empty one; mid(1, 2) then
    // keeps the two in the middle.
    if (lines.size() < 4 || lines.first() != Header || !lines.last().isEmpty() ||
        lines.at(lines.size() - 2) != Trailer)
        return false;
    lines = lines.mid(1, lines.size() - 3);
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            return false;
        const QByteArray key = line.left(space);
        const QString value = QString::fromUtf8(line.mid(space + 1));
        if (key == "staging" && isTempFolderName(value))
            journal->staging = value;
        else if (key == "aside" && isTempFolderName(value))
            journal->aside = value;
        else if (key == "move" && isPlainName(value))
            journal->moveAside.append(value);
        else if (key == "place" && isPlainName(value))
            journal->place.append(value);
        else
            return false;
    }
    return !journal->staging.isEmpty() && !journal->aside.isEmpty() &&
           journal->staging != journal->aside;
}

// The text is written and synced under another name and then renamed, so a journal under its real
// name is complete. A ".new" file left by a cut carries the temporary prefix and is cleared by
// removeLeftovers().
bool writeJournal(const QString &data, const Journal &journal, QString *reason)
{
    const QString path = data + journalName();
    const QString partial = path + QStringLiteral(".new");
    QFile file(partial);
    const QByteArray text = encode(journal);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(text) == text.size() && file.flush() &&
                         ::fsync(file.handle()) == 0;
    // Taken before close(), which clears the error text.
    const QString writeError = file.errorString();
    file.close();
    bool renamed = false;
    if (written) {
        beforeStep();
        renamed = ::rename(QFile::encodeName(partial).constData(),
                           QFile::encodeName(path).constData()) == 0;
    }
    if (!renamed) {
        if (reason)
            *reason =
                QStringLiteral("%1: %2").arg(journalName(), written ? errnoText() : writeError);
        QFile::remove(partial);
        return false;
    }
    // The journal has to be on disk before the first file moves, or a power cut could leave moved
    // files with nothing to tell about them.
    syncFolder(data);
    return true;
}

// Puts every file back where it was before the switch. Each move is undone only while its result
// is there, so running it again after it was cut off itself picks up where it stopped: a new
// file that is no longer in staging has been placed and goes back there, then the old files come
// back from aside. Then the journal goes, and last the two folders.
bool rollBack(const QString &data, const Journal &journal, QString *reason)
{
    const QString staging = dir(data + journal.staging);
    const QString aside = dir(data + journal.aside);
    bool complete = true;
    // New files leave first, because a name can be on both lists and its place must be free for
    // the old file. move() stands before "&& complete" so that the remaining files are still tried
    // after one has failed.
    for (const QString &name : journal.place)
        if (!present(staging + name) && present(data + name))
            complete = move(data + name, staging + name, reason, name) && complete;
    for (const QString &name : journal.moveAside)
        if (present(aside + name))
            complete = move(aside + name, data + name, reason, name) && complete;
    if (!complete)
        return false;
    // The files' way back reaches the disk before the journal that describes it goes.
    syncFolder(data);
    if (::unlink(QFile::encodeName(data + journalName()).constData()) != 0 && errno != ENOENT) {
        if (reason)
            *reason = QStringLiteral("%1: %2").arg(journalName(), errnoText());
        return false;
    }
    syncFolder(data);
    // The folders go only after the journal. While it exists, a name absent from staging counts as
    // placed, so a repeated run would take the restored old files for new ones.
    QDir(staging).removeRecursively();
    QDir(aside).removeRecursively();
    return true;
}

// Removes every file and folder of the data folder named with the temporary prefix.
void removeLeftovers(const QString &data)
{
    // The prefix starts with a dot, so Hidden is needed to find these entries; System brings in
    // dangling links.
    const QFileInfoList entries = QDir(data).entryInfoList({tempPrefix() + QLatin1Char('*')},
                                                           QDir::AllEntries | QDir::Hidden |
                                                               QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        // A link to a folder is removed as a link, and the folder it points to keeps its contents.
        if (info.isDir() && !info.isSymLink())
            QDir(info.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(info.absoluteFilePath());
    }
}

} // namespace

QString tempPrefix()
{
    return QStringLiteral(".crvp-");
}

QString journalName()
{
    return tempPrefix() + QStringLiteral("restore.journal");
}

void beforeStep()
{
    // Read once per process; an unset variable gives 0, which turns the counting off.
    static const int killAt = qEnvironmentVariableIntValue("CRVP_RESTORE_KILL_AT_STEP");
    static int steps = 0;
    if (killAt > 0 && ++steps == killAt) {
        std::fflush(nullptr);
        ::raise(SIGKILL);
    }
}

Result switchFiles(const QString &dataFolder, const Switch &files, QString *reason)
{
    const QString data = dir(QFileInfo(dataFolder).absoluteFilePath());
    Journal journal;
    journal.staging = QDir(data).relativeFilePath(files.staging);
    journal.aside = QDir(data).relativeFilePath(files.aside);
    // Every new file's name among those moved aside first, so that no place is ever taken.
    QStringList candidates = files.moveAside;
    // With "a" to move aside and "a" and "b" to place, an existing "b" is moved aside as well.
    for (const QString &name : files.place)
        if (!candidates.contains(name))
            candidates.append(name);
    for (const QString &name : std::as_const(candidates)) {
        const QFileInfo info(data + name);
        // Folders and missing names are left out, so the journal lists only files and links that
        // were there.
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            journal.moveAside.append(name);
    }
    journal.place = files.place;
    // Nothing has been changed yet, so RolledBack is true here without any undoing.
    if (!isTempFolderName(journal.staging) || !isTempFolderName(journal.aside)) {
        if (reason)
            *reason = QStringLiteral("%1, %2").arg(files.staging, files.aside);
        return Result::RolledBack;
    }

    // With two files to move aside and one to place, the steps are: this one 1, the journal's
    // rename 2, the files 3 to 5, the journal's removal 6 and the folders 7.
    beforeStep();
    if (!writeJournal(data, journal, reason))
        return Result::RolledBack;
    // The undo gets a reason of its own, so *reason keeps naming the failure that started it.
    auto undo = [&]() {
        QString undoReason;
        return rollBack(data, journal, &undoReason) ? Result::RolledBack : Result::RollBackFailed;
    };
    const QString staging = dir(data + journal.staging);
    const QString aside = dir(data + journal.aside);
    for (const QString &name : std::as_const(journal.moveAside)) {
        beforeStep();
        if (!move(data + name, aside + name, reason, name))
            return undo();
    }
    for (const QString &name : std::as_const(journal.place)) {
        beforeStep();
        if (!move(staging + name, data + name, reason, name))
            return undo();
    }
    // The new files' renames must be on disk before the journal goes, since afterwards nothing
    // could undo a half-finished switch.
    syncFolder(data);
    // The journal's removal completes the restore.
    beforeStep();
    if (::unlink(QFile::encodeName(data + journalName()).constData()) != 0) {
        if (reason)
            *reason = QStringLiteral("%1: %2").arg(journalName(), errnoText());
        return undo();
    }
    // Makes the removal last before the old files are deleted. Otherwise a power cut could bring
    // the journal back when aside is already gone.
    syncFolder(data);
    beforeStep();
    QDir(staging).removeRecursively();
    QDir(aside).removeRecursively();
    return Result::Done;
}

bool repair(const QString &dataFolder, QString *reason, QString *keptIn)
{
    const QString data = dir(QFileInfo(dataFolder).absoluteFilePath());
    QFile file(data + journalName());
    if (file.exists()) {
        Journal journal;
        const bool opened = file.open(QIODevice::ReadOnly);
        const bool readable = opened && decode(file.readAll(), &journal);
        file.close();
        if (!readable) {
            // Without its lists nobody knows which files are old: everything stays as it is.
            if (reason)
                *reason = QStringLiteral("%1: %2").arg(
                    journalName(), opened ? QStringLiteral("damaged") : file.errorString());
            if (keptIn)
                *keptIn = data;
            return false;
        }
        if (!rollBack(data, journal, reason)) {
            if (keptIn)
                *keptIn = data + journal.aside;
            return false;
        }
    }
    // Reached only without a journal or after a complete undo: the journal, staging and aside all
    // carry the prefix and would be deleted here too.
    removeLeftovers(data);
    return true;
}

bool recover(const QString &dataFolder, QString *reason)
{
    if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir())
        return true;
    const int fd =
        ::open(QFile::encodeName(dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        int rc;
        do {
            // LOCK_NB returns at once instead of waiting for the holder; a call interrupted by a
            // signal is repeated.
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            // The journal may belong to a restore that is still running, so it is left alone, and
            // this counts as success.
            return true;
        }
    }
    // Without a lock (a file system that has none) the repair runs all the same, as every other
    // user of the folder goes on without one.
    const bool ok = repair(dataFolder, reason);
    // Closing the descriptor releases the lock, so it stays open until the repair is over.
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace RestoreJournal
