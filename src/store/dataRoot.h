#pragma once

#include "base/folders.h"

// Finding the data root at start and setting one up: a new root gets its database made from the
// schema, which is why this lives with the store and not beside Folders.
namespace DataRoot {
// Folders::discover(); an installed program that finds no data root sets up the user's one from
// its skeleton first. When that fails, *setupError says why and the result is not found.
Folders discoverForStart(const QString &executableFolder, const QString &userDataBase,
                         QString *setupError);
// discoverForStart() with the executable's folder and QStandardPaths' generic data location.
Folders discoverForApplication(QString *setupError = nullptr);

// The data root in the folder root (as `--data-root` names it), set up first when it has no
// data/pref.ini yet (*madeNew tells). Not found, with *setupError, when that fails.
Folders forFolder(const QString &root, QString *setupError, bool *madeNew = nullptr);

// Sets up a data root from the resources in res: data/ with the skeleton's pref.ini and a
// crvp.sqlite made from schema.sql, and the working folders (reports/ gets the shipped layouts,
// see addShippedLayouts). Existing files are never replaced;
// pref.ini comes last, so a root that counts always has its database. False with *error on
// failure; what was already there stays.
bool setUp(const QString &root, const QString &res, QString *error);

// Runs res/schema.sql on the database file, in one transaction: the base tables of a new store.
// The file must be new or empty. False with *error on failure.
bool runSchemaFile(const QString &databaseFile, const QString &res, QString *error);

// Copies the layouts of res/skeleton/reports/ that the root's reports/ folder was never given:
// all of them for a new root, the missing ones for a root made before they were shipped (or
// before a release shipped a new one). Run whenever a root is opened. A file of the same name
// is never replaced, and a layout the user deleted stays deleted: the names given are listed in
// reports/.shipped-layouts. Best effort: a folder that cannot be written is left as it is.
void addShippedLayouts(const QString &root, const QString &res);
} // namespace DataRoot
