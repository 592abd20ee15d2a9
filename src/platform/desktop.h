#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QUrl;

// Opening files, folders and addresses with the desktop's default application.
namespace Desktop {
bool openFolder(const QString &folder);
bool openFile(const QString &file);
bool openUrl(const QString &url);
// Tests replace what the desktop does with a URL (a file's URL for files and folders); the
// function answers whether an application took it. An empty function restores the desktop.
void setOpener(std::function<bool(const QUrl &)> opener);
} // namespace Desktop
