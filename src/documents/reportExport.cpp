/*
 * Writes a prepared report to a file in one of several formats, chosen by the file name's
 * extension. PDF, plain text and images come from the report's own output, while CSV, XLSX, HTML
 * and ODT are built from rows(), which rebuilds table lines from the positions of the printed
 * texts. Outside the PDF path, output goes to a temporary file first and takes the target's name
 * only when complete, and failures end in a ReportError naming the file. For a typed name,
 * refusal() has to be asked before withExtension(), since the latter appends an extension that
 * refusal() accepts.
 */
#include "reportExport.h"

#include "base/fileReplace.h"
#include "base/localizer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>

#include <xlsxwriter.h>

#include <algorithm>

namespace ReportExport {

namespace {

ReportError notWritten(const QString &fileName, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // taken for a place mark.
    return ReportError(
        translate("messageReportNotWritten", "Die Datei %1 kann nicht geschrieben werden: %2")
            .arg(QDir::toNativeSeparators(fileName), reason));
}

// The writer reports failure by returning false. Until commit() succeeds the target keeps its old
// content, so a failed export does not destroy an earlier one.
void save(const QString &fileName, const std::function<bool(QIODevice &)> &writer)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw notWritten(fileName, file.errorString());
    if (!writer(file)) {
        file.cancelWriting();
        throw notWritten(fileName, file.errorString());
    }
    if (!file.commit())
        throw notWritten(fileName, file.errorString());
}

// Quotes every field, so semicolons and line breaks inside a text stay in one cell. Inner quotes
// are doubled: a "b" becomes "a ""b""".
QString csvField(const QString &text)
{
    QString v = text;
    v.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// Makes one table per page with any rows; the parent owns the document. Each table is as wide as
// its page's longest line, and shorter lines leave their last cells empty.
QTextDocument *tableDocument(const PreparedReport &report, QObject *parent)
{
    auto *doc = new QTextDocument(parent);
    doc->setMetaInformation(QTextDocument::DocumentTitle, report.title);
    QTextCursor cursor(doc);
    for (int p = 0; p < report.pages.size(); ++p) {
        const QList<QStringList> lines = rows(report, p);
        int columns = 1;
        for (const QStringList &line : lines)
            columns = std::max(columns, int(line.size()));
        if (lines.isEmpty())
            continue;
        QTextTable *table = cursor.insertTable(int(lines.size()), columns);
        for (int r = 0; r < lines.size(); ++r)
            for (int c = 0; c < lines.at(r).size(); ++c)
                table->cellAt(r, c).firstCursorPosition().insertText(lines.at(r).at(c));
        // insertTable() leaves the cursor in the first cell; without this move the next page's
        // table would be nested there.
        cursor.movePosition(QTextCursor::End);
    }
    return doc;
}

// One sheet, one row per printed line, one cell per text; written beside the target under a
// temporary name and renamed into place.
void writeXlsx(const PreparedReport &report, const QString &fileName)
{
    QList<QStringList> lines;
    for (int p = 0; p < report.pages.size(); ++p)
        lines += rows(report, p);
    // A sheet holds 1,048,576 rows.
    if (lines.size() > 1048576)
        throw notWritten(fileName, QStringLiteral("> 1048576"));
    // Created in the target's own folder, so the final move does not have to cross file systems.
    QTemporaryFile temp(QFileInfo(fileName).absolutePath() + QStringLiteral("/.XXXXXX.xlsx"));
    if (!temp.open())
        throw notWritten(fileName, temp.errorString());
    // Only the reserved name is needed: the library opens the file itself. The object stays alive
    // and deletes the file if anything below throws.
    temp.close();
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    lxw_workbook *workbook = workbook_new(tempName.constData());
    if (!workbook)
        throw notWritten(fileName, QStringLiteral("xlsx"));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    // Columns from 16,384 on are left out, the width limit of a sheet. All cells are written as
    // strings, so a postcode such as 01067 keeps its leading zero.
    for (int r = 0; r < lines.size(); ++r)
        for (int c = 0; c < lines.at(r).size() && c < 16384; ++c)
            // A cell holds at most 32,767 characters.
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c),
                                   lines.at(r).at(c).left(32767).toUtf8().constData(), nullptr);
    // The file is written here, and the workbook is freed as well; neither it nor the sheet may be
    // used afterwards.
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR)
        throw notWritten(fileName, QString::fromUtf8(lxw_strerror(closed)));
    QString reason;
    if (!FileReplace::moveIntoPlace(temp.fileName(), fileName, &reason))
        throw notWritten(fileName, reason);
    // The temporary name is gone after the move, so the destructor has nothing left to delete.
    temp.setAutoRemove(false);
}

} // namespace

// Looks only at the part after the last dot, in any case: "Liste.PDF" is a PDF. On false, *format
// is left untouched.
bool formatFor(const QString &fileName, Format *format)
{
    static const QList<std::pair<const char *, Format>> table = {
        {"pdf", Format::Pdf},   {"odt", Format::Odt}, {"html", Format::Html},
        {"htm", Format::Html},  {"csv", Format::Csv}, {"txt", Format::Text},
        {"xlsx", Format::Xlsx}, {"png", Format::Png}, {"jpg", Format::Jpeg},
        {"jpeg", Format::Jpeg}, {"bmp", Format::Bmp}, {"tif", Format::Tiff},
        {"tiff", Format::Tiff},
    };
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const auto &[ext, f] : table)
        if (suffix == QLatin1String(ext)) {
            *format = f;
            return true;
        }
    return false;
}

// An empty result means no objection, which covers written formats, unknown endings and names
// without one. "brief.DOCX" gets the message with ".docx".
QString refusal(const QString &fileName)
{
    // Extensions of document, sheet, image and data formats a user may type; a name ending in
    // anything else (say "liste.2024") is a name, not a format.
    static const QStringList foreign = {
        QStringLiteral("rtf"),  QStringLiteral("doc"),   QStringLiteral("docx"),
        QStringLiteral("xls"),  QStringLiteral("xlsm"),  QStringLiteral("ods"),
        QStringLiteral("fods"), QStringLiteral("fodt"),  QStringLiteral("odp"),
        QStringLiteral("odg"),  QStringLiteral("ppt"),   QStringLiteral("pptx"),
        QStringLiteral("xml"),  QStringLiteral("xhtml"), QStringLiteral("mht"),
        QStringLiteral("json"), QStringLiteral("md"),    QStringLiteral("tex"),
        QStringLiteral("ps"),   QStringLiteral("eps"),   QStringLiteral("xps"),
        QStringLiteral("epub"), QStringLiteral("gif"),   QStringLiteral("svg"),
        QStringLiteral("webp"), QStringLiteral("dbf"),   QStringLiteral("wps"),
    };
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (!foreign.contains(suffix))
        return {};
    return translate("messageReportFormatRefused",
                     "Das Format .%1 wird nicht geschrieben. Möglich sind: %2.")
        .arg(suffix, writtenExtensions());
}

QString writtenExtensions()
{
    // Names one extension per format and leaves out the aliases htm, jpeg and tiff. It is kept by
    // hand: a new format also needs an entry in formatFor() and in fileFilter().
    return QStringLiteral(".pdf, .odt, .html, .csv, .txt, .xlsx, .png, .jpg, .bmp, .tif");
}

QString fileFilter()
{
    // withExtension() reads the extension back out of the chosen entry, so each entry may hold one
    // pattern only; "(*.jpg *.jpeg)" would not match there and would end in ".pdf".
    return QStringLiteral(
        "PDF (*.pdf);;OpenDocument (*.odt);;HTML (*.html);;CSV (*.csv);;"
        "Text (*.txt);;Excel (*.xlsx);;PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;TIFF (*.tif)");
}

// A known extension in the name wins over the filter. Otherwise the filter's extension is added,
// not exchanged: "liste.2024" with the CSV filter becomes "liste.2024.csv". A filter without a
// usable extension gives ".pdf".
QString withExtension(const QString &fileName, const QString &chosenFilter)
{
    Format format;
    if (formatFor(fileName, &format))
        return fileName;
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.(\\w+)\\)"));
    const QString suffix = pattern.match(chosenFilter).captured(1);
    const QString withSuffix = fileName + QLatin1Char('.') + suffix;
    return !suffix.isEmpty() && formatFor(withSuffix, &format) ? withSuffix
                                                               : fileName + QStringLiteral(".pdf");
}

// Rebuilds the printed lines of one page, counted from 0: texts are sorted from top to bottom and
// left to right, then cut into rows wherever the top edge changes. A page number out of range
// gives no rows.
QList<QStringList> rows(const PreparedReport &report, int page)
{
    QList<const ReportItem *> texts;
    if (page < 0 || page >= report.pages.size())
        return {};
    // Empty texts are cells too: a contact without a phone number keeps its later values in
    // their columns.
    for (const ReportItem &item : report.pages.at(page).items)
        if (item.kind == ReportObject::Text)
            texts.append(&item);
    std::stable_sort(texts.begin(), texts.end(), [](const ReportItem *a, const ReportItem *b) {
        // Tops up to 0.5 apart count as one line, so texts at 10.0 and 10.4 are ordered by their
        // left edge. Texts at the same place keep the order of the report's items.
        if (std::abs(a->rect.top() - b->rect.top()) > 0.5)
            return a->rect.top() < b->rect.top();
        return a->rect.left() < b->rect.left();
    });
    QList<QStringList> out;
    double top = -1e9;
    bool blank = true;
    for (const ReportItem *item : texts) {
        // The distance is measured to the first text of the current row, whose top stays the
        // reference until a new row begins.
        if (out.isEmpty() || std::abs(item->rect.top() - top) > 0.5) {
            // A line of nothing but blank texts is no row.
            if (!out.isEmpty() && blank)
                out.removeLast();
            out.append(QStringList());
            top = item->rect.top();
            blank = true;
        }
        out.last().append(item->text);
        blank = blank && item->text.trimmed().isEmpty();
    }
    // The loop drops a blank row only when the next one starts, so the last row needs its own
    // check.
    if (!out.isEmpty() && blank)
        out.removeLast();
    return out;
}

// Returns the names of the files written: one for documents and tables, one per page for images.
QStringList write(const PreparedReport &report, const QString &fileName, Format format)
{
    switch (format) {
    case Format::Pdf:
        report.writePdf(fileName);
        return {fileName};
    case Format::Text:
        save(fileName, [&](QIODevice &d) { return d.write(report.plainText().toUtf8()) >= 0; });
        return {fileName};
    case Format::Csv:
        save(fileName, [&](QIODevice &d) {
            QByteArray bytes;
            // All pages run on in one file without a mark between them; each line ends in CR LF.
            for (int p = 0; p < report.pages.size(); ++p)
                for (const QStringList &line : rows(report, p)) {
                    QStringList fields;
                    for (const QString &text : line)
                        fields.append(csvField(text));
                    bytes += fields.join(QLatin1Char(';')).toUtf8() + "\r\n";
                }
            return d.write(bytes) >= 0;
        });
        return {fileName};
    case Format::Xlsx:
        writeXlsx(report, fileName);
        return {fileName};
    case Format::Html:
    case Format::Odt: {
        // Owns the document and deletes it at the end of this block, also when an exception leaves
        // it.
        QObject owner;
        QTextDocument *doc = tableDocument(report, &owner);
        // The writers close their device, which a QSaveFile must not be: they write to memory.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QTextDocumentWriter writer(&buffer,
                                   format == Format::Odt ? QByteArray("ODF") : QByteArray("HTML"));
        if (!writer.write(doc))
            throw notWritten(fileName, QString::fromLatin1(writer.format()));
        const QByteArray bytes = buffer.data();
        save(fileName, [&](QIODevice &d) { return d.write(bytes) == bytes.size(); });
        return {fileName};
    }
    case Format::Png:
    case Format::Jpeg:
    case Format::Bmp:
    case Format::Tiff: {
        const char *kind = format == Format::Png    ? "PNG"
                           : format == Format::Jpeg ? "JPEG"
                           : format == Format::Bmp  ? "BMP"
                                                    : "TIFF";
        const QFileInfo info(fileName);
        QStringList written;
        // The first page takes the name as given, later ones get a number: "liste.png",
        // "liste_2.png", "liste_3.png". Each page is saved on its own, so if page 3 fails, the
        // first two files remain. A report without pages writes nothing and returns an empty list.
        for (int p = 0; p < report.pages.size(); ++p) {
            const QString name =
                p == 0 ? fileName
                       : info.dir().filePath(info.completeBaseName() +
                                             QStringLiteral("_%1.").arg(p + 1) + info.suffix());
            const QImage image = report.pageImage(p, 150);
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, kind))
                throw notWritten(name, QString::fromLatin1(kind));
            const QByteArray bytes = buffer.data();
            save(name, [&](QIODevice &d) { return d.write(bytes) == bytes.size(); });
            written.append(name);
        }
        return written;
    }
    }
    // Reached only with a format value that has no case above.
    return {};
}

} // namespace ReportExport
