#include "contactFolder.h"

#include "shell/localizer.h"

#include <QDir>
#include <QFileInfo>

namespace ContactFolder {

QString folderName(const QString &lastname, const QString &firstname)
{
    QString name = lastname + firstname;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    bool onlyDots = true;
    for (QChar c : name)
        if (c != QLatin1Char('.'))
            onlyDots = false;
    if (onlyDots)
        name.fill(QLatin1Char('_'), qMax<qsizetype>(1, name.size()));
    return name;
}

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

QString profileImage(const QString &folder)
{
    for (const char *name : {"profile.png", "profile.jpg", "profile.jpeg"}) {
        const QString file = folder + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(file).isFile())
            return file;
    }
    return QString();
}

} // namespace ContactFolder
