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
// crvp.sqlite made from schema.sql, and the working folders (a new reports/ gets the shipped
// layouts of skeleton/reports/). Existing files are never replaced;
// pref.ini comes last, so a root that counts always has its database. False with *error on
// failure; what was already there stays.
bool setUp(const QString &root, const QString &res, QString *error);
} // namespace DataRoot
