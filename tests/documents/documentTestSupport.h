#pragma once

#include "base/zipPackage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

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

// A table of a LibreOffice data source (.odb) over text files as LibreOffice's own text driver
// reads it: the driver is handed the settings the .odb declares (folder, extension, header line,
// field and string delimiters, decimal and thousands separators, character set) by a Basic macro
// in a profile of its own. Loading the .odb itself needs the full database component, which the
// headless packages lack; the declaration is what the .odb gives the driver. First row: the
// column names; an empty or missing value reads as a null string. *error says what failed.
inline QList<QStringList> readDataSource(const QString &odb, const QString &table, QString *error)
{
    const QByteArray content = entry(odb, "content.xml");
    const QString dbNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:database:1.0");
    QXmlStreamReader xml(content);
    QString folder, extension, encoding;
    bool header = false, delimiterSeen = false;
    QChar field(';'), quote('"'), decimal('.'), thousand(',');
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("file-based-database")) {
            folder = a.value(QStringLiteral("http://www.w3.org/1999/xlink"), QStringLiteral("href"))
                         .toString();
            extension = a.value(dbNs, QStringLiteral("extension")).toString();
        } else if (xml.name() == QLatin1String("delimiter") && !delimiterSeen) {
            delimiterSeen = true;
            auto one = [&](const char *name, QChar fallback) {
                const auto v = a.value(dbNs, QString::fromLatin1(name));
                return v.isEmpty() ? fallback : v.at(0);
            };
            field = one("field", field);
            quote = one("string", quote);
            decimal = one("decimal", decimal);
            thousand = one("thousand", thousand);
        } else if (xml.name() == QLatin1String("character-set") && encoding.isEmpty()) {
            encoding = a.value(dbNs, QStringLiteral("encoding")).toString();
        } else if (xml.name() == QLatin1String("table-setting")) {
            header =
                a.value(dbNs, QStringLiteral("is-first-row-header-line")) == QLatin1String("true");
        }
    }
    if (xml.hasError() || folder.isEmpty()) {
        *error =
            QStringLiteral("no data source in ") + odb + QStringLiteral(": ") + xml.errorString();
        return {};
    }
    QTemporaryDir profile;
    const QString out = profile.filePath(QStringLiteral("rows.txt"));
    auto basic = [](const QString &s) {
        return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    };
    auto chr = [](QChar c) { return QStringLiteral("Chr(%1)").arg(c.unicode()); };
    // Each value as "S<length>:<text>", a null as "N", each row ended by "R".
    const QString macro =
        QStringLiteral(
            "Sub Dump\n"
            "  Dim text As Object, con As Object, rs As Object, n As Integer, i As Integer\n"
            "  Dim v As String\n"
            "  text = CreateUnoService(\"com.sun.star.io.TextOutputStream\")\n"
            "  text.setOutputStream(CreateUnoService(\"com.sun.star.ucb.SimpleFileAccess\")"
            ".openFileWrite(ConvertToURL(%1)))\n"
            "  text.setEncoding(\"UTF-8\")\n"
            "  On Error GoTo Failed\n"
            "  Dim p(6) As New com.sun.star.beans.PropertyValue\n"
            "  p(0).Name = \"Extension\" : p(0).Value = %2\n"
            "  p(1).Name = \"HeaderLine\" : p(1).Value = %3\n"
            "  p(2).Name = \"FieldDelimiter\" : p(2).Value = %4\n"
            "  p(3).Name = \"StringDelimiter\" : p(3).Value = %5\n"
            "  p(4).Name = \"DecimalDelimiter\" : p(4).Value = %6\n"
            "  p(5).Name = \"ThousandDelimiter\" : p(5).Value = %7\n"
            "  p(6).Name = \"CharSet\" : p(6).Value = %8\n"
            "  con = CreateUnoService(\"com.sun.star.sdbc.DriverManager\")"
            ".getConnectionWithInfo(\"sdbc:flat:\" & %9, p())\n"
            "  rs = con.createStatement().executeQuery(%10)\n"
            "  n = rs.getMetaData().getColumnCount()\n"
            "  For i = 1 To n\n"
            "    v = rs.getMetaData().getColumnName(i)\n"
            "    text.writeString(\"S\" & Len(v) & \":\" & v)\n"
            "  Next i\n"
            "  text.writeString(\"R\")\n"
            "  While rs.next()\n"
            "    For i = 1 To n\n"
            "      v = rs.getString(i)\n"
            "      If rs.wasNull() Then\n"
            "        text.writeString(\"N\")\n"
            "      Else\n"
            "        text.writeString(\"S\" & Len(v) & \":\" & v)\n"
            "      End If\n"
            "    Next i\n"
            "    text.writeString(\"R\")\n"
            "  Wend\n"
            "  con.close()\n"
            "  text.closeOutput()\n"
            "  Exit Sub\n"
            "Failed:\n"
            "  text.writeString(\"E\" & Error$)\n"
            "  text.closeOutput()\n"
            "End Sub\n")
            .arg(basic(out), basic(extension),
                 header ? QStringLiteral("True") : QStringLiteral("False"), chr(field), chr(quote),
                 chr(decimal), chr(thousand), basic(encoding), basic(folder),
                 basic(QStringLiteral("SELECT * FROM \"") + table + QLatin1Char('"')));
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const QString user =
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString();
    auto run = [&](const QString &what) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(soffice, {user, QStringLiteral("--headless"), QStringLiteral("--norestore"), what});
        if (!p.waitForFinished(180000))
            p.kill();
        return QString::fromLocal8Bit(p.readAll());
    };
    // The first start makes the profile and its Basic library; the macro goes in after it.
    const QString started = run(QStringLiteral("--terminate_after_init"));
    QFile module(profile.filePath(QStringLiteral("user/basic/Standard/Module1.xba")));
    if (!module.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("LibreOffice made no profile: ") + started;
        return {};
    }
    module.write(
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument "
                   "1.0//EN\" \"module.dtd\">\n<script:module xmlns:script=\"http://"
                   "openoffice.org/2000/script\" script:name=\"Module1\" "
                   "script:language=\"StarBasic\">") +
        macro.toHtmlEscaped().toUtf8() + "</script:module>\n");
    module.close();
    const QString ran = run(QStringLiteral("macro:///Standard.Module1.Dump"));
    const QString dump = QString::fromUtf8(readFile(out));
    if (dump == QLatin1String("missing") || dump.startsWith(QLatin1Char('E'))) {
        *error = QStringLiteral("LibreOffice's text driver did not read the data (package "
                                "libreoffice-base-drivers): ") +
                 dump + QLatin1Char(' ') + ran;
        return {};
    }
    QList<QStringList> rows;
    QStringList row;
    for (qsizetype i = 0; i < dump.size();) {
        const QChar c = dump[i++];
        if (c == QLatin1Char('R')) {
            rows << row;
            row.clear();
        } else if (c == QLatin1Char('N')) {
            row << QString();
        } else if (c == QLatin1Char('S')) {
            const qsizetype colon = dump.indexOf(QLatin1Char(':'), i);
            const qsizetype length = dump.mid(i, colon - i).toLongLong();
            row << dump.mid(colon + 1, length);
            i = colon + 1 + length;
        } else {
            *error = QStringLiteral("unreadable dump at ") + QString::number(i);
            return {};
        }
    }
    return rows;
}

} // namespace DocumentTest
