#pragma once

#include <QString>
#include <QStringList>

// Opening files, folders and addresses with the desktop's default application.
namespace Desktop {
bool openFolder(const QString &folder);
bool openFile(const QString &file);
bool openUrl(const QString &url);
} // namespace Desktop
