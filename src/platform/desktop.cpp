/*
 * Passes files, folders and URLs to the desktop, starts external programs and asks xdg-mime for
 * default applications. The open functions meet in one helper, and each outside call first looks
 * for a replacement function kept in a function-local static. A replacement that is set takes over
 * completely; an empty one leaves the real call in force. Answers from xdg-mime stay in a map
 * until the program ends.
 */
#include "desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QHash>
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

namespace {
std::function<QString(const QString &)> &applicationQuery()
{
    static std::function<QString(const QString &)> fn;
    return fn;
}

QHash<QString, QString> &knownApplications()
{
    static QHash<QString, QString> known;
    return known;
}
} // namespace

QString Desktop::defaultApplication(const QString &mimeType)
{
    if (applicationQuery())
        return applicationQuery()(mimeType);
    // Empty answers are stored too, so a type without an application does not start xdg-mime a
    // second time.
    auto it = knownApplications().constFind(mimeType);
    if (it != knownApplications().constEnd())
        return *it;
    QProcess p;
    p.start(QStringLiteral("xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    QString answer;
    if (p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        answer = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    else
        p.kill();
    // After kill() this waits for the process to end, so that p is not destroyed while it still
    // runs.
    p.waitForFinished(1000);
    knownApplications().insert(mimeType, answer);
    return answer;
}

void Desktop::setDefaultApplicationQuery(std::function<QString(const QString &)> query)
{
    applicationQuery() = std::move(query);
}

void Desktop::setOpener(std::function<bool(const QUrl &)> fn)
{
    opener() = std::move(fn);
}

bool Desktop::openFolder(const QString &folder)
{
    // A plain file fails this test as well, since QDir::exists() is true for folders only.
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
    // Splitting comes before replacing: the template `--to {value}` with the value `a b` gives two
    // arguments, `--to` and `a b`.
    QStringList args = QProcess::splitCommand(argumentTemplate);
    for (QString &a : args)
        a.replace(QStringLiteral("{value}"), value);
    return args;
}

namespace {
std::function<bool(const QString &, const QStringList &, QString *)> &programStarter()
{
    static std::function<bool(const QString &, const QStringList &, QString *)> fn;
    return fn;
}
} // namespace

void Desktop::setProgramStarter(
    std::function<bool(const QString &, const QStringList &, QString *error)> starter)
{
    programStarter() = std::move(starter);
}

bool Desktop::startProgram(const QString &program, const QString &argumentTemplate,
                           const QString &value, QString *error)
{
    const QStringList arguments = programArguments(argumentTemplate, value);
    if (programStarter())
        return programStarter()(program, arguments, error);
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    // The detached program reads end of file instead of sharing this program's standard input.
    p.setStandardInputFile(QProcess::nullDevice());
    if (p.startDetached())
        return true;
    if (error)
        *error = p.errorString();
    return false;
}
