#include "desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

bool Desktop::openFolder(const QString &folder)
{
    if (!QDir(folder).exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}

bool Desktop::openFile(const QString &file)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

bool Desktop::openUrl(const QString &url)
{
    return QDesktopServices::openUrl(QUrl(url));
}
