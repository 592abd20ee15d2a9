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
// Starts a program without a shell: the template is split into arguments first (blanks separate,
// double quotes group, as a command line), then every "{value}" inside an argument is replaced by
// value, so that a value can never add an argument or a command. The working folder is empty
// (the current one). False with *error when the program could not be started.
bool startProgram(const QString &program, const QString &argumentTemplate, const QString &value,
                  QString *error);
// The arguments startProgram() hands over.
QStringList programArguments(const QString &argumentTemplate, const QString &value);
// Tests replace the start of a program: the function gets the program and the arguments
// startProgram() would hand over and answers whether it started (false with *error). An empty
// function starts programs again.
void setProgramStarter(
    std::function<bool(const QString &, const QStringList &, QString *error)> starter);
// Tests replace what the desktop does with a URL (a file's URL for files and folders); the
// function answers whether an application took it. An empty function restores the desktop.
void setOpener(std::function<bool(const QUrl &)> opener);
// The desktop entry of the default application for a MIME type ("text/vcard"), as xdg-mime
// names it; empty when none is registered or xdg-mime is missing. Asked once per type and run.
QString defaultApplication(const QString &mimeType);
// Tests replace the question; an empty function restores xdg-mime.
void setDefaultApplicationQuery(std::function<QString(const QString &)> query);
} // namespace Desktop
