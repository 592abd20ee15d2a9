#pragma once

#include <QString>

// The folder that keeps a contact's files: the contact files folder followed directly by last
// name and first name (Muster + Erika gives "MusterErika"). A name can never lead outside the
// contact files folder: path separators and control characters become "_", a name made only
// of dots has its dots replaced by "_", and a contact without any name uses "_".
namespace ContactFolder {
QString folderName(const QString &lastname, const QString &firstname);
QString path(const QString &contactFilesFolder, const QString &lastname, const QString &firstname);
// Regular files (not subfolders) in a folder; 0 when it does not exist.
int fileCount(const QString &folder);
// The status-bar text for a count: empty for 0, "<a href="#"> 1 Datei vorhanden</a>" ...
QString filesLink(int count);
// First existing profile.png, profile.jpg, profile.jpeg in the folder; empty if none.
QString profileImage(const QString &folder);
// True for the extensions a contact image may have (".png", ".jpg", ".jpeg", any case).
bool isImageFile(const QString &file);
// Copies file into folder under its own name. An existing file of that name is replaced only
// once the copy is complete, so a failed copy leaves it as it was.
bool copyInto(const QString &file, const QString &folder);
// Copies an image into folder as "profile" + its extension unless that file exists already;
// the path of the profile image, empty when it could not be copied.
QString addProfileImage(const QString &file, const QString &folder);
} // namespace ContactFolder
