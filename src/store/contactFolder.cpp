/*
 * Turns a contact's names into a folder path and works on the files in that folder. The path is
 * computed from the names on each call and nothing is remembered, so a changed name leads to
 * another folder. Failures are told by the return value alone, and messages are left to the
 * caller.
 */
#include "contactFolder.h"

#include "base/localizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ContactFolder {

// "A/B" becomes "A_B", ".." becomes "__" and an empty name becomes "_".
QString folderName(const QString &lastname, const QString &firstname)
{
    QString name = lastname + firstname;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // Stays true for an empty name as well, which is why the fill below asks for at least one
    // character.
    bool onlyDots = true;
    for (QChar c : name)
        if (c != QLatin1Char('.'))
            onlyDots = false;
    if (onlyDots)
        name.fill(QLatin1Char('_'), qMax<qsizetype>(1, name.size()));
    return name;
}

// The slash is added only where it is needed; an empty base gives a relative path.
QString path(const QString &contactFilesFolder, const QString &lastname, const QString &firstname)
{
    QString base = contactFilesFolder;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + folderName(lastname, firstname);
}

int fileCount(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    return int(dir.entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

QString filesLink(int count)
{
    if (count <= 0)
        return QString();
    const QString word = count == 1 ? translate("stringFileAvailable", "Datei vorhanden")
                                    : translate("stringFilesAvailable", "Dateien vorhanden");
    return QStringLiteral("<a href=\"#\"> %1 %2</a>").arg(count).arg(word);
}

// The order of the names decides when several exist: profile.png wins over profile.jpg.
QString profileImage(const QString &folder)
{
    for (const char *name : {"profile.png", "profile.jpg", "profile.jpeg"}) {
        const QString file = folder + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(file).isFile())
            return file;
    }
    return QString();
}

bool isImageFile(const QString &file)
{
    const QString ext = QFileInfo(file).suffix().toLower();
    return ext == QLatin1String("png") || ext == QLatin1String("jpg") ||
           ext == QLatin1String("jpeg");
}

bool copyInto(const QString &file, const QString &folder)
{
    const QString target = folder + QLatin1Char('/') + QFileInfo(file).fileName();
    // A file dropped from the contact folder itself is already in place and counts as copied.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
        return true;
    const QString part = target + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a part file left by an interrupted copy would block
    // this one.
    QFile::remove(part);
    if (!QFile::copy(file, part)) {
        QFile::remove(part);
        return false;
    }
    // rename() replaces the old file in one step.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

QString addProfileImage(const QString &file, const QString &folder)
{
    // The lower-case extension turns "IMG.JPG" into "profile.jpg", a name profileImage() looks
    // for.
    const QString target =
        folder + QStringLiteral("/profile.") + QFileInfo(file).suffix().toLower();
    if (!QFileInfo::exists(target) && !QFile::copy(file, target))
        return QString();
    return target;
}

} // namespace ContactFolder
