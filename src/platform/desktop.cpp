#include "desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

namespace {
std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> fn;
    return fn;
}

bool open(const QUrl &url)
{
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}
} // namespace

void Desktop::setOpener(std::function<bool(const QUrl &)> fn)
{
    opener() = std::move(fn);
}

bool Desktop::openFolder(const QString &folder)
{
    if (!QDir(folder).exists())
        return false;
    return open(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}

bool Desktop::openFile(const QString &file)
{
    return open(QUrl::fromLocalFile(file));
}

bool Desktop::openUrl(const QString &url)
{
    return open(QUrl(url));
}

QStringList Desktop::programArguments(const QString &argumentTemplate, const QString &value)
{
    QStringList args = QProcess::splitCommand(argumentTemplate);
    for (QString &a : args)
        a.replace(QStringLiteral("{value}"), value);
    return args;
}

bool Desktop::startProgram(const QString &program, const QString &argumentTemplate,
                           const QString &value, QString *error)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(programArguments(argumentTemplate, value));
    p.setStandardInputFile(QProcess::nullDevice());
    if (p.startDetached())
        return true;
    if (error)
        *error = p.errorString();
    return false;
}
