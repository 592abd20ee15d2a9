/*
 * Fills one template with placeholder values and writes the result into a folder named after the
 * time of the run. generate() picks a filler by the file extension, has LibreOffice turn .doc and
 * .xls into .docx and .xlsx first, and then runs the filler. Text files are filled line by line;
 * office files are zip packages whose chosen XML parts are replaced in memory, checked and written
 * back together. Failures travel as DocumentError with a text for the user, so a step that returns
 * has succeeded.
 */
#include "letters.h"

#include "base/codePage.h"
#include "base/localizer.h"
#include "base/zipPackage.h"
#include "xmlFillers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

namespace {
// 64 MiB, that is 67108864 bytes; it applies to text templates, which are held in memory whole.
constexpr qint64 MaxTextTemplate = 64 * 1024 * 1024;

// Takes what follows the last dot, in lower case: "Brief.v2.DOCX" gives "docx".
QString suffixOf(const QString &fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

QByteArray readTemplate(const QString &templ, qint64 limit)
{
    QFile f(templ);
    if (!f.open(QIODevice::ReadOnly))
        throw DocumentError(translate("messageTemplateUnreadable",
                                      "Die Vorlage \"%1\" kann nicht gelesen werden: %2")
                                .arg(templ, f.errorString()));
    if (f.size() > limit)
        throw DocumentError(
            translate("messageTemplateTooLarge", "Die Vorlage \"%1\" ist zu groß.").arg(templ));
    // The read has its own bound, so a file that grows after the size check still costs at most
    // limit + 1 bytes.
    return f.read(limit + 1);
}

} // namespace

namespace Letters {

ZipPackage readPackage(const QString &file)
{
    ZipPackage zip;
    QString error;
    if (!zip.read(file, &error))
        throw DocumentError(error);
    return zip;
}

void writePackage(const ZipPackage &zip, const QString &file, const QDateTime &entryTime)
{
    QString error;
    if (!zip.write(file, entryTime, &error))
        throw DocumentError(error);
}

// Matches word/document.xml, word/header1.xml or word/footer2.xml, but not word/styles.xml or
// anything in a subfolder. The pattern is static so that it is compiled once and not for every
// entry.
bool isWordTextPart(const QByteArray &name)
{
    static const QRegularExpression parts(
        QStringLiteral("^word/(document|header\\d*|footer\\d*)\\.xml$"));
    return parts.match(QString::fromUtf8(name)).hasMatch();
}

// The conditions run in order and stop at the first failure. QSaveFile replaces the target only in
// commit(), so after a failed open or a short write a file already at output keeps its old
// content.
void writeFile(const QString &output, const QByteArray &data)
{
    QSaveFile f(output);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw DocumentError(translate("messageDocumentWriteFailed",
                                      "Das Dokument \"%1\" kann nicht geschrieben werden: %2")
                                .arg(output, f.errorString()));
}

void missingPart(const QString &templ, const char *part)
{
    throw DocumentError(
        translate("messageTemplatePartMissing", "Die Vorlage \"%1\" ist beschädigt: \"%2\" fehlt.")
            .arg(templ, QString::fromLatin1(part)));
}

// Runs on the filled data before the package is written, so a bad part stops the run while the
// output is still untouched. An empty answer from wellFormedError means the part is fine.
void checkPart(const QString &source, const ZipPackage::Entry &part)
{
    // A value put where it does not belong would make a file the office program refuses.
    if (const QString why = XmlFillers::wellFormedError(part.data); !why.isEmpty())
        throw DocumentError(translate("messageFilledPartInvalid",
                                      "Das Dokument aus der Vorlage \"%1\" wäre beschädigt: "
                                      "\"%2\" ist nach dem Ausfüllen kein gültiges XML (%3). "
                                      "Es wurde nichts geschrieben.")
                                .arg(source, QString::fromUtf8(part.name), why));
}

// When checkPart throws, zip is left partly filled, so the caller must give it up; the callers
// here do, as the exception skips their writePackage.
void fillEntries(ZipPackage &zip, const QString &source,
                 const std::function<bool(const QByteArray &name)> &which,
                 const std::function<QByteArray(const QByteArray &data)> &fill)
{
    for (auto &e : zip.entries()) {
        if (!which(e.name))
            continue;
        QByteArray filled = fill(e.data);
        // A part without placeholders stays byte for byte as it was and is not checked, so only
        // changes made here can cause a refusal.
        if (filled == e.data)
            continue;
        e.data = std::move(filled);
        checkPart(source, e);
    }
}

void fillPackage(const QString &source, const QString &output, const char *requiredPart,
                 const std::function<bool(const QByteArray &name)> &which,
                 const std::function<QByteArray(const QByteArray &data)> &fill,
                 const QDateTime &now)
{
    ZipPackage zip = readPackage(source);
    // Tested before filling, because a zip of another kind would otherwise match no entry and be
    // written out unfilled as if all had gone well.
    if (!zip.find(requiredPart))
        missingPart(source, requiredPart);
    fillEntries(zip, source, which, fill);
    writePackage(zip, output, now);
}

// Goes by the name alone and does not open the file; contents that don't fit the extension show up
// later, when the filler reads them.
Filler fillerFor(const QString &fileName)
{
    const QString s = suffixOf(fileName);
    if (s == QLatin1String("odt") || s == QLatin1String("ott") || s == QLatin1String("ods") ||
        s == QLatin1String("ots"))
        return Filler::OpenDocument;
    if (s == QLatin1String("doc") || s == QLatin1String("docx"))
        return Filler::Word;
    if (s == QLatin1String("xls") || s == QLatin1String("xlsx"))
        return Filler::Excel;
    if (s == QLatin1String("txt") || s == QLatin1String("csv") || s == QLatin1String("vcf"))
        return Filler::Text;
    return Filler::None;
}

bool needsConversion(const QString &fileName)
{
    const QString s = suffixOf(fileName);
    return s == QLatin1String("doc") || s == QLatin1String("xls");
}

bool converterMissing(const QString &fileName)
{
    return needsConversion(fileName) && OfficeConverter::program().isEmpty();
}

// Qt's file dialogs expect the filters in one string, separated by ";;".
QString templateFilter()
{
    return QStringList{
        translate("stringAllFiles", "Alle Dateien") + QStringLiteral(" (*)"),
        translate("stringLibreOfficeDocuments", "Libre Office Dokumente") +
            QStringLiteral(" (*.odt *.ott *.ods *.ots)"),
        translate("stringWordDocuments", "Word Dokumente") + QStringLiteral(" (*.doc *.docx)"),
        translate("stringExcelDocuments", "Excel Dokumente") + QStringLiteral(" (*.xls *.xlsx)"),
        translate("stringTextDocuments", "Text Dokumente") + QStringLiteral(" (*.txt *.csv)"),
    }
        .join(QStringLiteral(";;"));
}

// Serves both refusals: an unknown type gets the first sentence alone, a .doc or .xls without
// LibreOffice also gets the advice on what to install.
QString unsupportedText(const QString &fileName)
{
    QString text = translate("messageFiletypeUnsupported",
                             "Der von Ihnen gewählte Dateityp wird nicht unterstützt!");
    if (converterMissing(fileName))
        text += QLatin1Char('\n') +
                translate("messageFiletypeNeedsLibreOffice",
                          "Dateien im Format .doc und .xls werden mit LibreOffice umgewandelt. "
                          "Bitte installieren Sie LibreOffice (die Pakete "
                          "libreoffice-writer und libreoffice-calc).");
    return text;
}

// A run at 14:07:09 gets a folder ending in "_140709". mkpath also succeeds when the folder exists
// already. The trailing slash lets callers append a file name directly.
QString makeOutputFolder(const QString &tmpFolder, const QDateTime &now)
{
    const QString folder =
        QDir(tmpFolder).filePath(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    if (!QDir().mkpath(folder))
        throw DocumentError(
            translate("messageOutputFolderFailed", "Der Ordner \"%1\" kann nicht angelegt werden.")
                .arg(folder));
    return folder + QLatin1Char('/');
}

void fillTextFile(const QString &templ, const QString &output, const Placeholders::Values &values)
{
    const QByteArray bytes = readTemplate(templ, MaxTextTemplate);
    QString text;
    // A byte-order mark decides the encoding and is cut off before decoding, 3 bytes for UTF-8 and
    // 2 for UTF-16, so that it does not turn up as a character in the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else if (bytes.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    else if (bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    else
        text = CodePage::fromAnsi(bytes);
    // CR LF has to be the first alternative; otherwise one Windows line end would count as two
    // breaks and put a blank line after every line.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A break at the end of the text yields one empty last element. "a\r\nb\r\n" splits into "a",
    // "b" and "", and without this step the output would gain a third line. Only one is removed,
    // so blank lines at the end of a template stay; an empty template gives an empty file.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString out;
    for (const QString &line : lines)
        out += Placeholders::substitute(line, values) + QStringLiteral("\r\n");
    writeFile(output, CodePage::toAnsi(out));
}

// Serves texts and spreadsheets alike, as both keep their body in content.xml; the other entries
// go back as they were read.
void fillOpenDocument(const QString &templ, const QString &output,
                      const Placeholders::Values &values, const QDateTime &now)
{
    fillPackage(
        templ, output, "content.xml", [](const QByteArray &name) { return name == "content.xml"; },
        [&](const QByteArray &data) { return XmlFillers::fillOpenDocumentContent(data, values); },
        now);
}

// Does the steps of fillPackage itself, because two groups of parts need different fill functions
// before the single write.
void fillWordDocument(const QString &templ, const QString &output,
                      const Placeholders::Values &values, const QDateTime &now)
{
    ZipPackage zip = readPackage(templ);
    if (!zip.find("word/document.xml"))
        missingPart(templ, "word/document.xml");
    fillEntries(zip, templ, isWordTextPart, [&](const QByteArray &data) {
        return XmlFillers::fillOoxmlPart(data, XmlFillers::OoxmlPart::Document, values);
    });
    // The addresses of the text parts' hyperlinks are in their relationships.
    static const QRegularExpression textRels(
        QStringLiteral("^word/_rels/(document|header\\d*|footer\\d*)\\.xml\\.rels$"));
    fillEntries(
        zip, templ,
        [](const QByteArray &name) { return textRels.match(QString::fromUtf8(name)).hasMatch(); },
        [&](const QByteArray &data) { return XmlFillers::fillHyperlinkTargets(data, values); });
    writePackage(zip, output, now);
}

// xl/workbook.xml is only required as the sign of a workbook and is not filled. The cell texts are
// in the shared strings or directly in the sheets, hence the two kinds of part.
void fillSpreadsheet(const QString &templ, const QString &output,
                     const Placeholders::Values &values, const QDateTime &now)
{
    static const QRegularExpression parts(
        QStringLiteral("^xl/(sharedStrings|worksheets/[^/]+)\\.xml$"));
    fillPackage(
        templ, output, "xl/workbook.xml",
        [](const QByteArray &name) { return parts.match(QString::fromUtf8(name)).hasMatch(); },
        [&](const QByteArray &data) {
            return XmlFillers::fillOoxmlPart(data, XmlFillers::OoxmlPart::Spreadsheet, values);
        },
        now);
}

QString generate(const QString &templ, const QString &tmpFolder, const Placeholders::Values &values,
                 const QDateTime &now)
{
    const Filler filler = fillerFor(templ);
    // Refusing before makeOutputFolder keeps an unsupported template from leaving an empty folder
    // behind.
    if (filler == Filler::None || converterMissing(templ))
        throw DocumentError(unsupportedText(templ));
    const QString folder = makeOutputFolder(tmpFolder, now);
    QString source = templ;
    QString output = folder + QFileInfo(templ).fileName();
    // "Brief.doc" becomes "Brief.docx" in the run's folder, while the user's own file is only
    // read. The profile folder sits beside the run folders in tmpFolder, so later runs use the
    // same one again.
    if (needsConversion(templ)) {
        // The converted copy is the template; the filler fills it in place.
        source = OfficeConverter::convert(
            templ, filler == Filler::Word ? QStringLiteral("docx") : QStringLiteral("xlsx"), folder,
            QDir(tmpFolder).filePath(QStringLiteral(".soffice")));
        // Source and output are now one file, which works because the filler has the package in
        // memory before it writes.
        output = source;
    }
    switch (filler) {
    case Filler::Text:
        fillTextFile(source, output, values);
        break;
    case Filler::OpenDocument:
        fillOpenDocument(source, output, values, now);
        break;
    case Filler::Word:
        fillWordDocument(source, output, values, now);
        break;
    case Filler::Excel:
        fillSpreadsheet(source, output, values, now);
        break;
    // Cannot be reached, since None has thrown above; it keeps the switch complete over the enum.
    case Filler::None:
        break;
    }
    return output;
}

} // namespace Letters

// Searches anew at each call, so a LibreOffice installed while the program runs is found at the
// next attempt.
QString OfficeConverter::program()
{
    for (const char *name : {"soffice", "libreoffice"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

QString OfficeConverter::convert(const QString &input, const QString &format, const QString &outDir,
                                 const QString &profileDir, int timeoutMs)
{
    const QString soffice = program();
    if (soffice.isEmpty())
        throw DocumentError(Letters::unsupportedText(input));
    QDir().mkpath(profileDir);
    QProcess p;
    // Error output joins standard output, so the readAll() below gets whatever LibreOffice said
    // for the message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // UserInstallation takes a file URL and not a path, hence the conversion from the absolute
    // folder.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=") +
                          QUrl::fromLocalFile(QDir(profileDir).absolutePath()).toString(),
                      QStringLiteral("--headless"), QStringLiteral("--norestore"),
                      QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir,
                      QFileInfo(input).absoluteFilePath()});
    // False when the program did not start or ran past timeoutMs; the wait for the end is skipped
    // if the start failed.
    const bool finished = p.waitForStarted() && p.waitForFinished(timeoutMs);
    if (!finished) {
        // Ends a process that is still running and gives it up to 5 seconds to go, before its
        // output is read and p is destroyed.
        p.kill();
        p.waitForFinished(5000);
    }
    // LibreOffice names the result itself, replacing only the last extension: "a.b.doc" becomes
    // "a.b.docx".
    const QString converted =
        QDir(outDir).filePath(QFileInfo(input).completeBaseName() + QLatin1Char('.') + format);
    // Exit code 0 alone does not prove that a document was written, so the file itself must be
    // there too.
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
        !QFileInfo::exists(converted))
        throw DocumentError(
            translate("messageConversionFailed", "LibreOffice konnte \"%1\" nicht umwandeln: %2")
                .arg(input, QString::fromLocal8Bit(p.readAll()).trimmed()));
    return converted;
}
