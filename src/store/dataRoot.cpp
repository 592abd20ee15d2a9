/*
 * Finds the data root of the program and, where needed, creates one: its folders, the SQLite
 * database built from schema.sql, the settings and the report layouts. discoverForStart() searches
 * for a root and falls back to setUp(), while forFolder() takes a given folder and sets it up if
 * it has no pref.ini. setUp() leaves existing files alone, so it can be repeated after a failure.
 * Roots that already exist only receive layouts they have not been given before.
 */
#include "dataRoot.h"

#include "base/localizer.h"
#include "base/restoreJournal.h"
#include "germanCollation.h"
#include "sqliteHandle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStandardPaths>
#include <QUuid>

#include <sqlite3.h>

namespace {
// Runs a whole SQL script on a new database file, in one transaction, as the sqlite3 shell would.
bool runSchema(const QString &databaseFile, const QByteArray &script, QString *error)
{
    // Connection names are global to the process, and adding one that exists would replace that
    // connection; the UUID rules this out.
    const QString name =
        QStringLiteral("crvp-setup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Declared outside the block because the block must end first: removeDatabase() needs every
    // QSqlDatabase copy of the connection to be gone.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            // SQLite registers collations per connection, so this new connection needs its own
            // before the script runs.
            sqlite3 *sqlite = sqliteHandle(db);
            if (!sqlite || !GermanCollation::install(sqlite)) {
                *error = QStringLiteral("no SQLite handle");
            } else {
                char *message = nullptr;
                // The newline before ";COMMIT;" keeps a script that ends in a "--" comment from
                // swallowing the COMMIT, and the semicolon closes a last statement that has none.
                // The script must not open a transaction itself, since SQLite does not nest BEGIN.
                const QByteArray sql = "BEGIN;\n" + script + "\n;COMMIT;";
                ok = sqlite3_exec(sqlite, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK;
                if (!ok) {
                    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(sqlite));
                    // sqlite3_exec() stops at the first error and can leave the transaction open.
                    // The error text is taken before this call, which would overwrite what
                    // sqlite3_errmsg() returns.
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

namespace DataRoot {
Folders discoverForStart(const QString &executableFolder, const QString &userDataBase,
                         QString *setupError)
{
    Folders f = Folders::discover(executableFolder, userDataBase);
    // Only an installed program sets up a data root of its own: a staged or portable one brings
    // its root along, and a user who has one is never touched.
    if (f.found)
        addShippedLayouts(f.root, f.res);
    if (f.found || !f.installed || userDataBase.isEmpty())
        return f;
    QString error;
    // After a successful set-up the search runs again, so the caller gets the folders as
    // discovered and not the earlier result without a root. On failure that earlier result is
    // returned, with the reason in setupError.
    if (setUp(Folders::userRootIn(userDataBase), f.res, &error))
        return Folders::discover(executableFolder, userDataBase);
    if (setupError)
        *setupError = error;
    return f;
}

// Unlike discoverForStart(), sets up the folder whether or not the program is installed, because
// the caller has named it. If that fails, the folders are returned without found being set here.
Folders forFolder(const QString &root, QString *setupError, bool *madeNew)
{
    bool installed = false;
    const QString program =
        Folders::programFolder(QCoreApplication::applicationDirPath(), &installed);
    Folders folders = Folders::fromRoot(QFileInfo(root).absoluteFilePath(), program);
    folders.installed = installed;
    // A restore cut off half-way is undone before anything reads the data folder.
    RestoreJournal::recover(folders.data);
    // Read after the recovery, which may change the data folder, and before setUp(), which creates
    // pref.ini itself.
    const bool exists = QFileInfo::exists(folders.prefIni());
    if (madeNew)
        *madeNew = false;
    if (!exists) {
        QString error;
        if (!setUp(folders.root, folders.res, &error)) {
            if (setupError)
                *setupError = error;
            return folders;
        }
        if (madeNew)
            *madeNew = true;
    } else {
        addShippedLayouts(folders.root, folders.res);
    }
    folders.found = true;
    return folders;
}

// An empty location from QStandardPaths means that no root is set up.
Folders discoverForApplication(QString *setupError)
{
    return discoverForStart(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                            setupError);
}

// Runs the schema directly on databaseFile, without the temporary name setUp() uses. res must end
// in a slash, and error must not be null, as it is written without a check.
bool runSchemaFile(const QString &databaseFile, const QString &res, QString *error)
{
    QFile schemaFile(res + QStringLiteral("schema.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly)) {
        *error =
            translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                .arg(QDir::toNativeSeparators(schemaFile.fileName()), schemaFile.errorString());
        return false;
    }
    return runSchema(databaseFile, schemaFile.readAll(), error);
}

// The order matters: pref.ini comes last, and forFolder() takes its presence as the sign of a
// finished root. A set-up that fails earlier is therefore tried again on the next call.
bool setUp(const QString &rootPath, const QString &resPath, QString *error)
{
    const QString root = Folders::withSlash(rootPath);
    const QString res = Folders::withSlash(resPath);
    QString reason;
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // mkpath() also succeeds for a folder that exists. The reports folder must be there before
    // addShippedLayouts(), which otherwise returns without copying.
    for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"}) {
        const QString folder = root + QLatin1String(sub);
        if (!QDir().mkpath(folder))
            return fail(
                translate("messageFolderNotCreated", "Der Ordner %1 kann nicht angelegt werden.")
                    .arg(QDir::toNativeSeparators(folder)));
    }
    addShippedLayouts(root, res);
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
            QFile::remove(partial);
            return fail(translate("messageDatabaseNotCreated",
                                  "Die Datenbank %1 kann nicht angelegt werden: %2")
                            .arg(QDir::toNativeSeparators(database), reason));
        }
        // QFile::rename never replaces: a file another instance made meanwhile is kept.
        QFile made(partial);
        // Both names lie in the same folder, so this stays within one file system. If the rename
        // fails but the database now exists, another instance was faster: the own file is dropped
        // and the set-up goes on with the other one.
        if (!made.rename(database)) {
            reason = made.errorString();
            QFile::remove(partial);
            if (!QFileInfo::exists(database))
                return fail(translate("messageDatabaseNotCreated",
                                      "Die Datenbank %1 kann nicht angelegt werden: %2")
                                .arg(QDir::toNativeSeparators(database), reason));
        }
    }
    const QString prefIni = root + QStringLiteral("data/pref.ini");
    // The labels' receiver text of a new root: salutation, name and address.
    const QString labelText = root + QStringLiteral("data/template.txt");
    // Tied to a missing pref.ini, so a user who deletes the text from a finished root does not get
    // it back. A failed copy does not stop the set-up.
    if (!QFileInfo::exists(prefIni) && !QFileInfo::exists(labelText) &&
        QFile::copy(res + QStringLiteral("skeleton/data/template.txt"), labelText))
        QFile::setPermissions(labelText, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFileInfo::exists(prefIni)) {
        QFile skeleton(res + QStringLiteral("skeleton/data/pref.ini"));
        // copy() refuses an existing target; the second look accepts a pref.ini that appeared in
        // the meantime.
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
// Gives each shipped layout to a root once and notes its name in .shipped-layouts. If the user
// later deletes a.fr3, its noted name keeps it from coming back, while a newly shipped b.fr3 is
// still copied.
void addShippedLayouts(const QString &rootPath, const QString &resPath)
{
    const QString reports = Folders::withSlash(rootPath) + QStringLiteral("reports/");
    const QDir shipped(Folders::withSlash(resPath) + QStringLiteral("skeleton/reports"));
    if (!QFileInfo(reports).isDir() || !shipped.exists())
        return;
    QFile record(reports + QStringLiteral(".shipped-layouts"));
    QStringList given;
    // Without a record the list stays empty and every shipped layout is considered; files already
    // present are noted, not overwritten.
    if (record.open(QIODevice::ReadOnly))
        given = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The same QFile is opened again below for appending, which fails while it is still open.
    record.close();
    QByteArray added;
    for (const QString &name : shipped.entryList({QStringLiteral("*.fr3")}, QDir::Files)) {
        if (given.contains(name))
            continue;
        const QString target = reports + name;
        if (!QFileInfo::exists(target) && QFile::copy(shipped.filePath(name), target))
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A user's own file of that name counts as given; a failed copy is tried again next time.
        if (QFileInfo::exists(target))
            added += name.toUtf8() + '\n';
    }
    // Appending keeps the names noted earlier, and with nothing new the record is not touched.
    if (!added.isEmpty() && record.open(QIODevice::WriteOnly | QIODevice::Append))
        record.write(added);
}
} // namespace DataRoot
