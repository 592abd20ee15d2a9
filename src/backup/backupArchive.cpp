#include "backupArchive.h"

#include "base/localizer.h"
#include "base/restoreJournal.h"
#include "base/zipPackage.h"
#include "store/folderLock.h"
#include "store/germanCollation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace Backup {

namespace {

// Temporary files and folders of a backup or restore start with this, so that a backup made
// while one is under way (or after one was killed) leaves them out.
const QString TempPrefix = RestoreJournal::tempPrefix();
// More entries than any data folder holds; an archive with more is not ours.
constexpr zip_int64_t MaxEntries = 10000;
// Space kept free on the data folder's file system beyond the extracted files.
constexpr qint64 SpaceReserve = 16 * 1024 * 1024;

QString dir(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString invalidText(const QString &reason)
{
    return translate("messageBackupWrongFile",
                     "Das gewählte Archiv ist keine gültige Corvina pro Sicherung!") +
           QLatin1Char(' ') + reason;
}

struct ZipCloser {
    void operator()(zip_t *za) const
    {
        if (za)
            zip_discard(za);
    }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

ZipPtr openArchive(const QString &archive, QString *error)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za && error)
        *error = zipErrorText(code);
    return ZipPtr(za);
}

ArchiveKind kindOf(zip_t *za)
{
    int length = 0;
    const char *comment = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
    const QByteArray text = comment ? QByteArray(comment, length) : QByteArray();
    if (text == "crvp3")
        return ArchiveKind::Current;
    if (text == "crvp")
        return ArchiveKind::Previous;
    return ArchiveKind::Invalid;
}

// SQLite's side files of the database: never taken into an archive, never restored from one.
bool isSideFile(const QString &name)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (name == databaseName() + QLatin1String(suffix))
            return true;
    return false;
}

// A name that stays inside the folder it is extracted into: relative, made of plain components,
// no drive letters, no backslashes (a separator elsewhere), no control characters. A trailing "/"
// marks a folder entry.
bool isSafeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.unicode() == 0x7f)
            return false;
    QString path = name;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString &part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

bool syncAndClose(QFile &file)
{
    const bool flushed = file.flush();
    const bool synced = flushed && ::fsync(file.handle()) == 0;
    file.close();
    return synced && file.error() == QFile::NoError;
}

// Reads every entry of an open archive to its end (libzip checks each checksum there) and, with
// target, writes it below that folder.
ArchiveCheck inspect(zip_t *za, const QString &target)
{
    ArchiveCheck result;
    result.kind = kindOf(za);
    if (result.kind == ArchiveKind::Invalid) {
        result.error = invalidText(translate("messageBackupNoComment",
                                             "Die Kennung des Archivs fehlt oder ist unbekannt."));
        return result;
    }
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0 || count > MaxEntries) {
        result.error = invalidText(
            translate("messageBackupTooManyEntries", "Das Archiv enthält zu viele Einträge."));
        return result;
    }
    struct Entry {
        zip_uint64_t index;
        QString name;
        qint64 size;
    };
    QList<Entry> files;
    QSet<QString> seen;
    auto fail = [&result](const QString &name, const QString &why) {
        result.error = invalidText(QStringLiteral("%1: %2").arg(name, why));
        return result;
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(QString::number(i), QString::fromUtf8(zip_strerror(za)));
        const QString name = QString::fromUtf8(st.name);
        if (!isSafeName(name))
            return fail(name, translate("messageBackupUnsafeName",
                                        "Der Name führt aus dem Datenordner heraus."));
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return fail(name,
                        translate("messageBackupEncrypted", "Der Eintrag ist verschlüsselt."));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return fail(name, translate("messageBackupSpecialEntry",
                                            "Der Eintrag ist eine Verknüpfung oder keine Datei."));
        }
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (seen.contains(name))
            return fail(name, translate("messageBackupDuplicate", "Der Name kommt doppelt vor."));
        seen.insert(name);
        const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
        if (size < 0)
            return fail(name, QString::fromUtf8(zip_strerror(za)));
        files.append({zip_uint64_t(i), name, size});
        result.totalSize += size;
    }
    if (!seen.contains(databaseName())) {
        result.error = invalidText(
            translate("messageBackupNoDatabase", "Das Archiv enthält keine Datenbank (%1).")
                .arg(databaseName()));
        return result;
    }
    if (!target.isEmpty()) {
        const QStorageInfo storage(target);
        if (storage.isValid() && storage.bytesAvailable() < result.totalSize + SpaceReserve) {
            result.error =
                translate("messageBackupNoSpace",
                          "Für die Wiederherstellung ist nicht genug Speicherplatz frei.");
            return result;
        }
    }

    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (const Entry &entry : std::as_const(files)) {
        zip_file_t *zf = zip_fopen_index(za, entry.index, 0);
        if (!zf)
            return fail(entry.name, QString::fromUtf8(zip_strerror(za)));
        std::unique_ptr<QFile> out;
        if (!target.isEmpty()) {
            const QString path = dir(target) + entry.name;
            QDir().mkpath(QFileInfo(path).absolutePath());
            out = std::make_unique<QFile>(path);
            if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                zip_fclose(zf);
                result.error = out->errorString();
                return result;
            }
        }
        qint64 total = 0;
        QString readError;
        for (;;) {
            const zip_int64_t n = zip_fread(zf, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                readError = QString::fromUtf8(zip_file_strerror(zf));
                break;
            }
            if (n == 0)
                break;
            total += n;
            if (total > entry.size) {
                readError =
                    translate("messageBackupSizeMismatch", "Der Eintrag ist größer als angegeben.");
                break;
            }
            if (out && out->write(buffer.constData(), n) != n) {
                zip_fclose(zf);
                result.error = out->errorString();
                return result;
            }
        }
        const int closed = zip_fclose(zf);
        if (readError.isEmpty() && closed != 0)
            readError = zipErrorText(closed);
        if (readError.isEmpty() && total != entry.size)
            readError =
                translate("messageBackupSizeMismatch", "Der Eintrag ist größer als angegeben.");
        if (!readError.isEmpty())
            return fail(entry.name, readError);
        if (out && !syncAndClose(*out)) {
            result.error = out->errorString();
            return result;
        }
        result.names.append(entry.name);
    }
    if (target.isEmpty())
        return result;

    // Opened for writing, SQLite rolls back a journal that came along with a file copied in the
    // middle of a write; then the whole file must pass its check.
    const QString database = dir(target) + databaseName();
    sqlite3 *db = nullptr;
    QString dbError;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        dbError = QString::fromUtf8(sqlite3_errmsg(db));
    } else if (!GermanCollation::install(db)) {
        // The check compares the rows of the name order index by it.
        dbError = QStringLiteral("no German collator");
    } else {
        // The check looks up every row in every index; read through a memory map it takes about
        // half the time it takes through SQLite's small page cache. The file is our own copy in
        // the staging folder, which nobody else writes or truncates meanwhile.
        sqlite3_exec(db, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
            dbError = QString::fromUtf8(sqlite3_errmsg(db));
        } else {
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_ROW)
                dbError = QString::fromUtf8(sqlite3_errmsg(db));
            else if (const auto *text =
                         reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                     !text || qstrcmp(text, "ok") != 0)
                dbError = QString::fromUtf8(text ? text : "");
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    if (!dbError.isEmpty())
        return fail(databaseName(), dbError);
    return result;
}

int progressPercent(double fraction, int from, int to)
{
    return from + int((to - from) * qBound(0.0, fraction, 1.0));
}

} // namespace

QString currentComment()
{
    return QStringLiteral("crvp3");
}

QString archiveName(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".zip");
}

QString safetyCopyName()
{
    return QStringLiteral("crvp.bak");
}

QStringList safetyFiles()
{
    return {QStringLiteral("log.txt"),     QStringLiteral("signature.txt"),
            QStringLiteral("isdnlog.txt"), databaseName(),
            QStringLiteral("pref.ini"),    QStringLiteral("update.log")};
}

QString databaseName()
{
    return QStringLiteral("crvp.sqlite");
}

ArchiveKind archiveKind(const QString &archive)
{
    const ZipPtr za = openArchive(archive, nullptr);
    return za ? kindOf(za.get()) : ArchiveKind::Invalid;
}

bool copyDatabase(const QString &source, const QString &target, QString *error)
{
    sqlite3 *from = nullptr;
    sqlite3 *to = nullptr;
    auto finish = [&](const QString &text) {
        if (error && !text.isEmpty())
            *error = text;
        sqlite3_close(from);
        sqlite3_close(to);
        return text.isEmpty();
    };
    QFile::remove(target);
    // Opened for writing where possible, so that SQLite can roll back a journal left by a crash
    // before the pages are read; a read-only data folder is copied as it is.
    const QByteArray sourceName = QFile::encodeName(source);
    if (sqlite3_open_v2(sourceName.constData(), &from, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(from);
        from = nullptr;
        if (sqlite3_open_v2(sourceName.constData(), &from, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return finish(QString::fromUtf8(sqlite3_errmsg(from)));
    }
    // A writer in the middle of its commit holds the file briefly; the copy waits for it.
    sqlite3_busy_timeout(from, 10000);
    // As on every connection of the program: a statement on it may meet the name order index.
    GermanCollation::install(from);
    if (sqlite3_open_v2(QFile::encodeName(target).constData(), &to,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return finish(QString::fromUtf8(sqlite3_errmsg(to)));
    GermanCollation::install(to);
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        return finish(QString::fromUtf8(sqlite3_errmsg(to)));
    // All pages in one step: the source stays read-locked for the copy, so no write can slip in
    // between two parts of it.
    int rc;
    int waited = 0;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (++waited > 100)
            break;
        sqlite3_sleep(100);
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return finish(QString::fromUtf8(sqlite3_errstr(rc)));
    const int code = sqlite3_errcode(to);
    return finish(code == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(to)));
}

QStringList backupFiles(const QString &dataFolder)
{
    QStringList names;
    const QFileInfoList entries =
        QDir(dataFolder)
            .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        if (isSideFile(name) || name.startsWith(TempPrefix))
            continue;
        names.append(name);
    }
    return names;
}

bool writeArchive(const QString &dataFolder, const QStringList &names, const QString &archive,
                  const QString &comment, QString *error, const Progress &progress,
                  DatabaseSource source, Packing packing)
{
    auto failed = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // The consistent copy of the database lives beside the archive until it is written.
    std::unique_ptr<QTemporaryFile> databaseCopy;
    bool quiet = source == DatabaseSource::FileWhenQuiet;
    for (const char *suffix : {"-journal", "-wal"})
        quiet =
            quiet && !QFileInfo::exists(dir(dataFolder) + databaseName() + QLatin1String(suffix));
    if (names.contains(databaseName()) && !quiet) {
        databaseCopy =
            std::make_unique<QTemporaryFile>(QFileInfo(archive).absolutePath() + QLatin1Char('/') +
                                             TempPrefix + QStringLiteral("XXXXXX.sqlite"));
        if (!databaseCopy->open())
            return failed(databaseCopy->errorString());
        databaseCopy->close();
        QString copyError;
        if (!copyDatabase(dir(dataFolder) + databaseName(), databaseCopy->fileName(), &copyError))
            return failed(copyError);
    }
    if (progress)
        progress(10);
    int code = 0;
    ZipPtr za(zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!za)
        return failed(zipErrorText(code));
    for (const QString &name : names) {
        const QString path = databaseCopy && name == databaseName() ? databaseCopy->fileName()
                                                                    : dir(dataFolder) + name;
        const QFileInfo info(path);
        // The size as it is now: a log file that grows meanwhile is taken up to here.
        zip_source_t *source =
            zip_source_file(za.get(), QFile::encodeName(path).constData(), 0, info.size());
        if (!source)
            return failed(
                QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(za.get()))));
        const zip_int64_t index = zip_file_add(za.get(), name.toUtf8().constData(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return failed(
                QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(za.get()))));
        }
        if (packing == Packing::Store)
            zip_set_file_compression(za.get(), zip_uint64_t(index), ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
        const QDateTime modified = QFileInfo(dir(dataFolder) + name).lastModified();
        if (modified.isValid())
            zip_file_set_mtime(za.get(), zip_uint64_t(index), time_t(modified.toSecsSinceEpoch()),
                               0);
    }
    const QByteArray commentBytes = comment.toUtf8();
    if (zip_set_archive_comment(za.get(), commentBytes.constData(),
                                zip_uint16_t(commentBytes.size())) != 0)
        return failed(QString::fromUtf8(zip_strerror(za.get())));
    if (progress) {
        // libzip owns a copy of the callback while it writes.
        auto *state = new Progress(progress);
        zip_register_progress_callback_with_state(
            za.get(), 0.01,
            [](zip_t *, double fraction, void *ud) {
                (*static_cast<Progress *>(ud))(progressPercent(fraction, 10, 100));
            },
            [](void *ud) { delete static_cast<Progress *>(ud); }, state);
    }
    // zip_close writes a temporary file next to the archive and renames it when complete.
    if (zip_close(za.get()) != 0)
        return failed(QString::fromUtf8(zip_strerror(za.get())));
    za.release();
    return true;
}

bool createBackup(const QString &dataFolder, const QString &targetFolder, const QDateTime &time,
                  QString *archive, QString *error, const Progress &progress)
{
    FolderLock lock;
    if (lock.tryLock(dataFolder, FolderLock::Shared) == FolderLock::Busy) {
        if (error)
            *error = FolderLock::busyText(dataFolder);
        return false;
    }
    if (!QDir().mkpath(targetFolder)) {
        if (error)
            *error = translate("messageBackupNoFolder", "Der Ordner %1 kann nicht angelegt werden.")
                         .arg(QDir::toNativeSeparators(targetFolder));
        return false;
    }
    // Listed before the archive and the database copy exist, in case both folders are one.
    const QStringList names = backupFiles(dataFolder);
    const QString file = dir(QFileInfo(targetFolder).absoluteFilePath()) + archiveName(time);
    if (archive)
        *archive = file;
    return writeArchive(dataFolder, names, file, currentComment(), error, progress);
}

ArchiveCheck checkArchive(const QString &archive, const QString &extractTo)
{
    QString openError;
    const ZipPtr za = openArchive(archive, &openError);
    if (!za) {
        ArchiveCheck result;
        result.error = invalidText(openError);
        return result;
    }
    return inspect(za.get(), extractTo);
}

bool restoreBackup(const QString &dataFolder, const QString &archive, QString *error,
                   ArchiveKind *kind, const Progress &progress)
{
    auto failed = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    auto step = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    const QString data = dir(QFileInfo(dataFolder).absoluteFilePath());
    FolderLock lock;
    if (lock.tryLock(data, FolderLock::Exclusive) == FolderLock::Busy)
        return failed(FolderLock::busyText(data));
    // What an earlier restore that was cut off left behind is undone or removed first.
    QString repairReason;
    QString keptIn;
    if (!RestoreJournal::repair(data, &repairReason, &keptIn))
        return failed(translate("messageRestoreRollBackFailed",
                                "Die Wiederherstellung ist fehlgeschlagen (%1). Die bisherigen "
                                "Dateien liegen in %2 und in der Sicherheitskopie %3.")
                          .arg(repairReason, QDir::toNativeSeparators(keptIn), safetyCopyName()));

    // 1. Everything is checked and extracted beside the data before anything is replaced. The
    // safety copy of the files as they are is written meanwhile under a temporary name: both read
    // different files, and the copy takes crvp.bak's name only once the archive passed.
    QStringList present;
    for (const QString &name : safetyFiles())
        if (QFileInfo(data + name).isFile())
            present.append(name);
    const QString pendingCopy = data + TempPrefix + QStringLiteral("safety-copy.zip");
    QFile::remove(pendingCopy);
    QString copyError;
    bool copied = false;
    std::thread safetyCopy([&] {
        // The exclusive lock keeps every writer away, so the database needs no copy first. The
        // files are stored, not deflated: deflating the database took more CPU than checking and
        // unpacking the archive; stored, the copy costs about what copying the files costs.
        copied = writeArchive(data, present, pendingCopy, currentComment(), &copyError, {},
                              DatabaseSource::FileWhenQuiet, Packing::Store);
    });
    QTemporaryDir staging(data + TempPrefix + QStringLiteral("restore-XXXXXX"));
    ArchiveCheck check;
    if (staging.isValid())
        check = checkArchive(archive, staging.path());
    safetyCopy.join();
    if (kind)
        *kind = check.kind;
    if (!staging.isValid() || !check.ok() || !copied) {
        QFile::remove(pendingCopy);
        if (!staging.isValid())
            return failed(staging.errorString());
        if (!check.ok())
            return failed(check.error);
    }
    step(20);

    // 2. The safety copy replaces the previous one.
    RestoreJournal::beforeStep();
    if (!copied || ::rename(QFile::encodeName(pendingCopy).constData(),
                            QFile::encodeName(data + safetyCopyName()).constData()) != 0) {
        if (copied)
            copyError = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(pendingCopy);
        return failed(translate("messageBackupSafetyCopyFailed",
                                "Die Sicherheitskopie %1 konnte nicht geschrieben werden: %2")
                          .arg(safetyCopyName(), copyError));
    }
    step(40);

    // 3. The files to be replaced or removed are moved aside, the new ones renamed into place,
    // under a journal that lets the next start undo a switch cut off half-way. Neither SQLite's
    // side files nor a safety copy come from an archive: the safety copy just written stays.
    QStringList restored;
    for (const QString &name : check.names)
        if (!isSideFile(name) && name != safetyCopyName() && !name.startsWith(TempPrefix))
            restored.append(name);
    QStringList touched = restored;
    for (const QString &name : safetyFiles())
        if (!touched.contains(name))
            touched.append(name);
    // A journal beside the replaced database would be rolled into the new file.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        touched.append(databaseName() + QLatin1String(suffix));
    for (const QString &name : std::as_const(restored)) {
        const QFileInfo info(data + name);
        if (info.isDir() && !info.isSymLink())
            return failed(
                translate("messageRestoreRolledBack",
                          "Die Wiederherstellung ist fehlgeschlagen (%1). Die "
                          "bisherigen Dateien wurden zurückgeschrieben.")
                    .arg(translate("messageRestoreNotAFile", "%1 ist ein Ordner").arg(name)));
    }
    QTemporaryDir aside(data + TempPrefix + QStringLiteral("previous-XXXXXX"));
    if (!aside.isValid())
        return failed(aside.errorString());
    QString reason;
    switch (RestoreJournal::switchFiles(data, {staging.path(), aside.path(), touched, restored},
                                        &reason)) {
    case RestoreJournal::Result::Done:
        break;
    case RestoreJournal::Result::RolledBack:
        return failed(translate("messageRestoreRolledBack",
                                "Die Wiederherstellung ist fehlgeschlagen (%1). Die "
                                "bisherigen Dateien wurden zurückgeschrieben.")
                          .arg(reason));
    case RestoreJournal::Result::RollBackFailed:
        // The next start tries again to put them back.
        staging.setAutoRemove(false);
        aside.setAutoRemove(false);
        return failed(translate("messageRestoreRollBackFailed",
                                "Die Wiederherstellung ist fehlgeschlagen (%1). Die bisherigen "
                                "Dateien liegen in %2 und in der Sicherheitskopie %3.")
                          .arg(reason, QDir::toNativeSeparators(aside.path()), safetyCopyName()));
    }
    step(80);
    return true;
}

} // namespace Backup
