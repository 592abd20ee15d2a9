/*
 * Works out where the program's writable data and its read-only files lie, and holds the result
 * for the whole program. discover() settles the program folder first, lets interrupted restores be
 * undone, and then picks the data root by looking for pref.ini. Its result takes effect
 * program-wide only once it is passed to setFolders(); until then folders() returns empty paths
 * with found false.
 */
#include "folders.h"

#include "localizer.h"
#include "restoreJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef CRVP_INSTALLED_DATA_DIR
// The installed data folder relative to the installed executable's folder (set by the build from
// the install directories).
#define CRVP_INSTALLED_DATA_DIR "../share/crvp"
#endif

namespace {
Folders &current()
{
    static Folders f;
    return f;
}
} // namespace

QString Folders::withSlash(QString path)
{
    // An empty path must not become "/", which would turn relative paths into paths from the file
    // system's root.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString Folders::userRootIn(const QString &userDataBase)
{
    return withSlash(userDataBase) + QStringLiteral("hvd/crvp/");
}

Folders Folders::fromRoot(const QString &root, const QString &programFolder)
{
    Folders f;
    f.root = withSlash(root);
    f.data = f.root + QStringLiteral("data/");
    f.tmp = f.root + QStringLiteral("tmp/");
    f.reports = f.root + QStringLiteral("reports/");
    f.contactfiles = f.root + QStringLiteral("contactfiles/");
    f.templates = f.root + QStringLiteral("templates/");
    f.program = withSlash(programFolder);
    f.res = f.program + QStringLiteral("res/");
    return f;
}

QString Folders::programFolder(const QString &executableFolder, bool *installed)
{
    const QString beside = withSlash(executableFolder);
    // cleanPath() resolves the ".." and drops a trailing slash, so the slash is added again: with
    // the default define, "/usr/bin" leads to "/usr/share/crvp/".
    const QString data =
        withSlash(QDir::cleanPath(beside + QStringLiteral(CRVP_INSTALLED_DATA_DIR)));
    // Both conditions are needed: a res entry beside the executable rules out the installed
    // layout, and the schema file proves that the data folder is really there.
    const bool isInstalled = !QFileInfo::exists(beside + QStringLiteral("res")) &&
                             QFileInfo::exists(data + QStringLiteral("res/schema.sql"));
    if (installed)
        *installed = isInstalled;
    return isInstalled ? data : beside;
}

Folders Folders::discover(const QString &executableFolder, const QString &userDataBase)
{
    bool installed = false;
    const QString program = programFolder(executableFolder, &installed);
    const QString userRoot = userRootIn(userDataBase);
    const QString portableRoot = withSlash(executableFolder);
    // A restore cut off half-way is undone before a root is judged by its files.
    if (!userDataBase.isEmpty())
        RestoreJournal::recover(userRoot + QStringLiteral("data"));
    // An empty folder is skipped, as it would otherwise point the recovery at "data" in the
    // working directory.
    if (!executableFolder.isEmpty())
        RestoreJournal::recover(portableRoot + QStringLiteral("data"));
    Folders f;
    // With an empty base, userRoot would be a relative path, so it is not considered as a root.
    if (!userDataBase.isEmpty() && QFile::exists(userRoot + QStringLiteral("data/pref.ini"))) {
        f = fromRoot(userRoot, program);
        f.found = true;
    } else if (QFile::exists(portableRoot + QStringLiteral("data/pref.ini"))) {
        f = fromRoot(portableRoot, program);
        f.found = true;
    } else {
        // No configuration: every path stays relative, as the caller reports.
        f = fromRoot(QString(), program);
        f.root.clear();
        f.data = QStringLiteral("data/");
        f.tmp = QStringLiteral("tmp/");
        f.reports = QStringLiteral("reports/");
        f.contactfiles = QStringLiteral("contactfiles/");
        f.templates = QStringLiteral("templates/");
    }
    // Set last because each branch replaces f as a whole; it describes the program files and does
    // not depend on whether a data root was found.
    f.installed = installed;
    return f;
}

const Folders &folders()
{
    return current();
}

void setFolders(const Folders &f)
{
    // Assigns into the same object that folders() refers to, so references obtained earlier see
    // the new paths.
    current() = f;
}
