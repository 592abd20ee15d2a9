#include "folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
QString withSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

Folders &current()
{
    static Folders f;
    return f;
}
} // namespace

Folders Folders::fromRoot(const QString &root, const QString &programFolder)
{
    Folders f;
    f.root = withSlash(root);
    f.data = f.root + QStringLiteral("data/");
    f.tmp = f.root + QStringLiteral("tmp/");
    f.reports = f.root + QStringLiteral("reports/");
    f.contactfiles = f.root + QStringLiteral("contactfiles/");
    f.templates = f.root + QStringLiteral("templates/");
    f.program = withSlash(programFolder);
    f.res = f.program + QStringLiteral("res/");
    return f;
}

Folders Folders::discover(const QString &programFolder, const QString &userDataBase)
{
    const QString userRoot = withSlash(userDataBase) + QStringLiteral("hvd/crvp/");
    if (!userDataBase.isEmpty() && QFile::exists(userRoot + QStringLiteral("data/pref.ini"))) {
        Folders f = fromRoot(userRoot, programFolder);
        f.found = true;
        return f;
    }
    if (QFile::exists(withSlash(programFolder) + QStringLiteral("data/pref.ini"))) {
        Folders f = fromRoot(programFolder, programFolder);
        f.found = true;
        return f;
    }
    // No configuration: every path stays relative, as the caller reports.
    Folders f = fromRoot(QString(), programFolder);
    f.root.clear();
    f.data = QStringLiteral("data/");
    f.tmp = QStringLiteral("tmp/");
    f.reports = QStringLiteral("reports/");
    f.contactfiles = QStringLiteral("contactfiles/");
    f.templates = QStringLiteral("templates/");
    return f;
}

Folders Folders::discoverForApplication()
{
    return discover(QCoreApplication::applicationDirPath(),
                    QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

const Folders &folders()
{
    return current();
}

void setFolders(const Folders &f)
{
    current() = f;
}
