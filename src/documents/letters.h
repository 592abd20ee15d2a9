#pragma once

#include "base/zipPackage.h"
#include "placeholders.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <stdexcept>

// A document could not be made; the text says why, for the user.
struct DocumentError : std::runtime_error {
    explicit DocumentError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Letters from templates: one template filled with placeholder values into a fresh folder of
// tmp/. Each filler reads its template whole before it writes, so template and output may be
// the same file.
namespace Letters {

enum class Filler { None, Text, OpenDocument, Word, Excel };
// By the file's extension in lower case; .doc and .xls are Word and Excel too (converted first).
Filler fillerFor(const QString &fileName);
// True for the binary formats that LibreOffice converts before filling (.doc, .xls).
bool needsConversion(const QString &fileName);
// True for a .doc or .xls when LibreOffice is not installed to convert it; searches PATH only
// for those.
bool converterMissing(const QString &fileName);
// The file-type filter of the template choice, localized.
QString templateFilter();

// The output folder of a run at `now`: tmp + "yyyyMMdd_HHmmss/", created with its parents.
QString makeOutputFolder(const QString &tmpFolder, const QDateTime &now);

// The fillers. Text: read with its byte-order mark (UTF-8, UTF-16) or as Windows-1252, written
// as Windows-1252 with CR LF. OpenDocument: content.xml only. Word: the document, its headers and
// footers, and the addresses of their hyperlinks. Excel: shared strings and inline strings. The
// packages' entries carry the time `now` of the run. Each throws DocumentError.
void fillTextFile(const QString &templ, const QString &output, const Placeholders::Values &values);
void fillOpenDocument(const QString &templ, const QString &output,
                      const Placeholders::Values &values, const QDateTime &now);
void fillWordDocument(const QString &templ, const QString &output,
                      const Placeholders::Values &values, const QDateTime &now);
void fillSpreadsheet(const QString &templ, const QString &output,
                     const Placeholders::Values &values, const QDateTime &now);

// A template package read whole, and written with every entry at entryTime; both throw
// DocumentError with the reason.
ZipPackage readPackage(const QString &file);
void writePackage(const ZipPackage &zip, const QString &file, const QDateTime &entryTime);
// Writes a whole file through a temporary name; throws DocumentError.
void writeFile(const QString &file, const QByteArray &data);
// The parts of a .docx that hold its text: the document, its headers and footers.
bool isWordTextPart(const QByteArray &name);
// The error for a template that lacks a part its format needs.
[[noreturn]] void missingPart(const QString &templ, const char *part);
// Replaces the data of every entry of zip whose name `which` takes by fill(data); throws
// DocumentError, naming the template source, when a changed part is no well-formed XML.
void fillEntries(ZipPackage &zip, const QString &source,
                 const std::function<bool(const QByteArray &name)> &which,
                 const std::function<QByteArray(const QByteArray &data)> &fill);
// Throws DocumentError, naming the template source, when the part's data is no well-formed XML.
void checkPart(const QString &source, const ZipPackage::Entry &part);
// Reads the package source whole, throws missingPart when it lacks requiredPart, replaces the
// data of every entry whose name `which` takes by fill(data) and writes the package to output
// (which may be source) with its entries at `now`. Throws DocumentError.
void fillPackage(const QString &source, const QString &output, const char *requiredPart,
                 const std::function<bool(const QByteArray &name)> &which,
                 const std::function<QByteArray(const QByteArray &data)> &fill,
                 const QDateTime &now);

// The whole run: output folder, conversion of .doc/.xls by LibreOffice, the filler of the type.
// Returns the file made. Throws DocumentError, also for a type no filler takes.
QString generate(const QString &templ, const QString &tmpFolder, const Placeholders::Values &values,
                 const QDateTime &now);

// The message for a template type no filler takes; for .doc/.xls without LibreOffice it says
// what to install.
QString unsupportedText(const QString &fileName);

} // namespace Letters

// LibreOffice in headless mode, for the binary office formats.
namespace OfficeConverter {
// The soffice program, or empty when LibreOffice is not installed.
QString program();
// Converts input into outDir in format ("docx", "xlsx", "txt"...) with a profile folder of its
// own, so that a running LibreOffice of the user is not disturbed; returns the converted file.
// Throws DocumentError when LibreOffice is missing, fails or takes longer than timeoutMs.
QString convert(const QString &input, const QString &format, const QString &outDir,
                const QString &profileDir, int timeoutMs = 120000);
} // namespace OfficeConverter
