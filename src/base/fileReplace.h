#pragma once

#include <QString>

// For files a library writes by path (an xlsx workbook): the file is written under a temporary
// name beside its target, then moved over the target in one step, so that there is no moment
// without either the old or the new file.
namespace FileReplace {

// Gives `tempPath` the permissions of the file it replaces (or those any new file of the user
// gets) and renames it to `target`. False with the system's reason in `error` when that failed;
// the temporary file is then left for its owner to remove.
bool moveIntoPlace(const QString &tempPath, const QString &target, QString *error);

} // namespace FileReplace
