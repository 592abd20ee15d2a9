#pragma once

#include "base/zipPackage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Reading filled documents back: one entry of the zip, and the text LibreOffice makes of a
// document, so that a file LibreOffice cannot open fails the test.
namespace DocumentTest {

inline QString fixture(const QString &name)
{
    return QStringLiteral(CRVP_TEST_DATA "/documents/") + name;
}

inline QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

inline QByteArray entry(const QString &file, const char *name)
{
    ZipPackage zip;
    QString error;
    if (!zip.read(file, &error))
        return "unreadable: " + error.toUtf8();
    const ZipPackage::Entry *e = zip.find(name);
    return e ? e->data : QByteArray("missing");
}

// Writer documents: format "txt:Text (encoded):UTF8"; spreadsheets:
// "csv:Text - txt - csv (StarCalc):44,34,76".
// Converts every file into outDir in format with one LibreOffice run (it takes seconds to
// start); returns the converted texts by input file, empty for a file LibreOffice did not take.
inline QHash<QString, QString> convertAll(const QStringList &files, const QString &format,
                                          const QString &outDir)
{
    QHash<QString, QString> out;
    if (files.isEmpty())
        return out;
    QTemporaryDir profile;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Files of the same name from different folders get a number in front.
    QStringList staged;
    for (int i = 0; i < files.size(); ++i) {
        staged << QDir(outDir).filePath(QString::number(i) + QLatin1Char('_') +
                                        QFileInfo(files[i]).fileName());
        QFile::copy(files[i], staged.last());
    }
    QStringList args{QStringLiteral("-env:UserInstallation=") +
                         QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"),
                     QStringLiteral("--norestore"),
                     QStringLiteral("--convert-to"),
                     format,
                     QStringLiteral("--outdir"),
                     outDir};
    args += staged;
    p.start(QStandardPaths::findExecutable(QStringLiteral("soffice")), args);
    if (!p.waitForFinished(300000))
        p.kill();
    const QString ext = format.section(QLatin1Char(':'), 0, 0);
    for (int i = 0; i < files.size(); ++i) {
        QFile conv(QDir(outDir).filePath(QFileInfo(staged[i]).completeBaseName() +
                                         QLatin1Char('.') + ext));
        if (conv.open(QIODevice::ReadOnly))
            out.insert(files[i], QString::fromUtf8(conv.readAll()));
    }
    return out;
}

} // namespace DocumentTest
