/*
 * Decides at start-up which data root the program uses and creates one on the first run of an
 * installed program. discoverForApplication() passes Qt's locations to discoverForStart(), which
 * calls discover() and, when that finds no configuration, setUpDataRoot() followed by discover()
 * again. A root is judged by its data/pref.ini, so set-up makes that file last. The chosen set of
 * paths is stored with setFolders() and read with folders(), both of which work on one static
 * object.
 */
#include "folders.h"

#include "localizer.h"
#include "store/dataModul.h"
#include "store/restoreJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStandardPaths>
#include <QUuid>

#include <sqlite3.h>

#ifndef CRVP_INSTALLED_DATA_DIR
// The installed data folder relative to the installed executable's folder (set by the build from
// the install directories).
#define CRVP_INSTALLED_DATA_DIR "../share/crvp"
#endif

namespace {
// An empty path stays empty: adding a slash would turn "no root" into the file system root.
QString withSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Built on first use, so folders() can be called before setFolders() and then gives empty paths.
Folders &current()
{
    static Folders f;
    return f;
}

// "/x" becomes "/x/hvd/crvp/". An empty base would give a relative path, which is why the callers
// test the base first.
QString userRootIn(const QString &userDataBase)
{
    return withSlash(userDataBase) + QStringLiteral("hvd/crvp/");
}

// Runs a whole SQL script on a new database file, in one transaction, as the sqlite3 shell would.
bool runSchema(const QString &databaseFile, const QByteArray &script, QString *error)
{
    // A random connection name keeps this run apart from other open connections, as Qt would
    // replace one of the same name.
    const QString name =
        QStringLiteral("crvp-setup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        // The handle lives in its own block because removeDatabase() below expects that no
        // QSqlDatabase object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            sqlite3 *sqlite = sqliteHandle(db);
            if (!sqlite) {
                *error = QStringLiteral("no SQLite handle");
            } else {
                char *message = nullptr;
                // The line break and semicolon before COMMIT end a last statement without a
                // semicolon, or a last line that is a "--" comment. The script must not open a
                // transaction of its own, as SQLite does not nest them.
                const QByteArray sql = "BEGIN;\n" + script + "\n;COMMIT;";
                ok = sqlite3_exec(sqlite, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK;
                if (!ok) {
                    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(sqlite));
                    // sqlite3_exec stops at the first error and leaves the transaction open, so it
                    // is rolled back before closing.
                    sqlite3_exec(sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
                }
                sqlite3_free(message);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
} // namespace

// Root "/x" gives "/x/data/", "/x/tmp/" and so on; an empty root gives relative folders. The found
// and installed flags keep their defaults and are set by discover().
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

// Tells an installed program from one run out of its own folder. With the default relative path,
// "/usr/bin" leads to "/usr/share/crvp/", which is taken only when no "res" lies beside the
// executable and res/schema.sql exists there.
QString Folders::programFolder(const QString &executableFolder, bool *installed)
{
    const QString beside = withSlash(executableFolder);
    const QString data =
        withSlash(QDir::cleanPath(beside + QStringLiteral(CRVP_INSTALLED_DATA_DIR)));
    const bool isInstalled = !QFileInfo::exists(beside + QStringLiteral("res")) &&
                             QFileInfo::exists(data + QStringLiteral("res/schema.sql"));
    if (installed)
        *installed = isInstalled;
    return isInstalled ? data : beside;
}

// The user's own root is tried before the folder of the executable, and the first one with a
// data/pref.ini wins.
Folders Folders::discover(const QString &executableFolder, const QString &userDataBase)
{
    bool installed = false;
    const QString program = programFolder(executableFolder, &installed);
    const QString userRoot = userRootIn(userDataBase);
    const QString portableRoot = withSlash(executableFolder);
    // A restore cut off half-way is undone before a root is judged by its files.
    if (!userDataBase.isEmpty())
        RestoreJournal::recover(userRoot + QStringLiteral("data"));
    if (!executableFolder.isEmpty())
        RestoreJournal::recover(portableRoot + QStringLiteral("data"));
    Folders f;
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
    f.installed = installed;
    return f;
}

Folders Folders::discoverForStart(const QString &executableFolder, const QString &userDataBase,
                                  QString *setupError)
{
    Folders f = discover(executableFolder, userDataBase);
    // Only an installed program sets up a data root of its own: a staged or portable one brings
    // its root along, and a user who has one is never touched.
    if (f.found || !f.installed || userDataBase.isEmpty())
        return f;
    QString error;
    // Set-up has made a pref.ini by now, so searching again returns the new root with found set.
    if (setUpDataRoot(userRootIn(userDataBase), f.res, &error))
        return discover(executableFolder, userDataBase);
    // After a failed set-up the caller gets the first, unfound result, and the reason if it asked
    // for one.
    if (setupError)
        *setupError = error;
    return f;
}

// Needs an existing QCoreApplication, since the executable's folder is taken from it.
Folders Folders::discoverForApplication(QString *setupError)
{
    return discoverForStart(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                            setupError);
}

// Can be repeated on a half-finished root: each step leaves alone what already exists. Because
// pref.ini comes last, an interrupted set-up is not taken for a finished root and is resumed at
// the next start.
bool Folders::setUpDataRoot(const QString &rootPath, const QString &resPath, QString *error)
{
    const QString root = withSlash(rootPath);
    const QString res = withSlash(resPath);
    QString reason;
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"}) {
        const QString folder = root + QLatin1String(sub);
        // mkpath() also succeeds for a folder that is already there.
        if (!QDir().mkpath(folder))
            return fail(
                translate("messageFolderNotCreated", "Der Ordner %1 kann nicht angelegt werden.")
                    .arg(QDir::toNativeSeparators(folder)));
    }
    const QString database = root + QStringLiteral("data/crvp.sqlite");
    if (!QFileInfo::exists(database)) {
        QFile schemaFile(res + QStringLiteral("schema.sql"));
        if (!schemaFile.open(QIODevice::ReadOnly))
            return fail(
                translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                    .arg(QDir::toNativeSeparators(schemaFile.fileName()),
                         schemaFile.errorString()));
        const QByteArray schema = schemaFile.readAll();
        // Made under a name of its own and renamed when complete, so that a failed set-up or a
        // second instance starting at the same time never leaves a half-made file behind.
        const QString partial = database + QLatin1Char('.') +
                                QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".new");
        if (!runSchema(partial, schema, &reason)) {
            // A failed script can still leave a database file behind, so the partial file is
            // removed.
            QFile::remove(partial);
            return fail(translate("messageDatabaseNotCreated",
                                  "Die Datenbank %1 kann nicht angelegt werden: %2")
                            .arg(QDir::toNativeSeparators(database), reason));
        }
        // QFile::rename never replaces: a file another instance made meanwhile is kept.
        QFile made(partial);
        if (!made.rename(database)) {
            reason = made.errorString();
            QFile::remove(partial);
            // If the database exists although the rename failed, another instance was faster; its
            // file is used and set-up goes on.
            if (!QFileInfo::exists(database))
                return fail(translate("messageDatabaseNotCreated",
                                      "Die Datenbank %1 kann nicht angelegt werden: %2")
                                .arg(QDir::toNativeSeparators(database), reason));
        }
    }
    const QString prefIni = root + QStringLiteral("data/pref.ini");
    if (!QFileInfo::exists(prefIni)) {
        QFile skeleton(res + QStringLiteral("skeleton/data/pref.ini"));
        // copy() refuses to replace a file, so a pref.ini that appeared since the check counts as
        // success.
        if (!skeleton.copy(prefIni) && !QFileInfo::exists(prefIni))
            return fail(translate("messageFileNotCopied",
                                  "Die Datei %1 kann nicht nach %2 kopiert werden: %3")
                            .arg(QDir::toNativeSeparators(skeleton.fileName()),
                                 QDir::toNativeSeparators(prefIni), skeleton.errorString()));
        // The copy takes the installed file's read-only mode; the settings must stay writable,
        // and they may hold encrypted passwords.
        QFile::setPermissions(prefIni, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

const Folders &folders()
{
    return current();
}

void setFolders(const Folders &f)
{
    // Replaces the contents of the shared object, so references obtained earlier from folders()
    // show the new paths as well.
    current() = f;
}
