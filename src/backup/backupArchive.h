#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// Backup archives of the data folder: zip files named after the moment they were made, holding
// every file of the data folder under its name relative to that folder, compressed at the fastest
// level, identified by their comment. No widgets here: the wizard and the command line share it.
namespace Backup {

enum class ArchiveKind {
    Invalid,  // no archive, or a comment that identifies none of ours
    Previous, // the older program generation ("crvp"): restorable, the program must restart
    Current   // "crvp3"
};

// The comment that identifies an archive of this program.
QString currentComment();
// "yyyyMMddhhmmss.zip" for the local time.
QString archiveName(const QDateTime &time);
// The safety copy written into the data folder before every restore.
QString safetyCopyName();
// The files the safety copy holds (those that exist) and a restore replaces or removes.
QStringList safetyFiles();
// The database's file name in the data folder and in archives.
QString databaseName();

// Percent done, 0..100, for a progress bar.
using Progress = std::function<void(int percent)>;

// Reads only the archive's comment: the check when an archive is chosen.
ArchiveKind archiveKind(const QString &archive);

// Copies a SQLite database through SQLite's online backup, so that the copy is a consistent
// state even while another connection writes to the source. The target is replaced.
bool copyDatabase(const QString &source, const QString &target, QString *error);

// How writeArchive takes the database: through a consistent copy, or, when the caller holds the
// data folder exclusively so that nobody writes it, the file as it lies (unless a journal or WAL
// beside it says its last write is unfinished; then it is copied all the same).
enum class DatabaseSource { ConsistentCopy, FileWhenQuiet };

// How writeArchive packs the files: deflated at the fastest level (backups), or stored as they
// are (the safety copy a restore writes, which must not cost more than the restore itself).
enum class Packing { Deflate, Store };

// Writes an archive of the named files of dataFolder (names relative to it) with the given
// comment; the database among them is taken as source says. The archive is written under a
// temporary name and renamed into place when complete, replacing a file of the same name.
bool writeArchive(const QString &dataFolder, const QStringList &names, const QString &archive,
                  const QString &comment, QString *error, const Progress &progress = {},
                  DatabaseSource source = DatabaseSource::ConsistentCopy,
                  Packing packing = Packing::Deflate);

// The files a backup takes from dataFolder: its regular files, without SQLite's side files
// (journal, WAL) and the temporary files of a backup or restore under way.
QStringList backupFiles(const QString &dataFolder);

// Makes the backup archive of dataFolder in targetFolder (made when missing), named after time;
// *archive receives its full path. Fails while a restore holds the data folder.
bool createBackup(const QString &dataFolder, const QString &targetFolder, const QDateTime &time,
                  QString *archive, QString *error, const Progress &progress = {});

// The complete check of an archive: the comment, every entry name (a name that would land outside
// the folder, a link, an encrypted or special entry make the whole archive invalid), every entry
// read to its end with its checksum, and the database entry. With extractTo, the entries are
// written there (it must exist) and the database entry must pass SQLite's integrity check.
struct ArchiveCheck {
    ArchiveKind kind = ArchiveKind::Invalid;
    QString error;     // why the archive is invalid; empty when it passed
    QStringList names; // the file entries, in archive order
    qint64 totalSize = 0;
    bool ok() const { return error.isEmpty() && kind != ArchiveKind::Invalid; }
};
ArchiveCheck checkArchive(const QString &archive, const QString &extractTo = QString());

// Restores an archive into dataFolder. Refused while the database is open anywhere (in this
// process too). Checks the archive completely and extracts it to temporary names before anything
// is replaced, while the safety copy is written under a temporary name (it becomes crvp.bak once
// the archive passed); only then it renames the files into place (the
// safety files the archive lacks are removed). When that fails half-way, the previous files are
// put back and the error says so. *kind receives the archive's kind.
bool restoreBackup(const QString &dataFolder, const QString &archive, QString *error,
                   ArchiveKind *kind = nullptr, const Progress &progress = {});

} // namespace Backup
