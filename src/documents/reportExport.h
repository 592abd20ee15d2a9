#pragma once

#include "report/reportEngine.h"

#include <QString>
#include <QStringList>

// The preview's exports of a prepared report. Every file is written under a temporary name and
// renamed into place when complete. No widgets.
namespace ReportExport {
enum class Format { Pdf, Odt, Html, Csv, Text, Xlsx, Png, Jpeg, Bmp, Tiff };
// The format for a file name's extension; false for none of ours.
bool formatFor(const QString &fileName, Format *format);
// The message for a name whose extension is a format not written here ("tel.rtf"), naming
// those that are; empty for every other name.
QString refusal(const QString &fileName);
// The extensions of the formats written, for messages.
QString writtenExtensions();
// The file dialog's filter of all formats.
QString fileFilter();
// The file name to write when the name has none of our extensions: the chosen entry of
// fileFilter() gives the extension and so the format, PDF when none was chosen. A name that has
// one of ours is kept.
QString withExtension(const QString &fileName, const QString &chosenFilter);
// The texts of each page as table rows: texts at the same height form a row, left to right,
// an empty text as an empty cell; a row of nothing but blanks is left out.
QList<QStringList> rows(const PreparedReport &report, int page);
// Writes the report; images get one file per page, the second page as NAME_2.EXT and so on.
// Returns the files written. Throws ReportError.
QStringList write(const PreparedReport &report, const QString &fileName, Format format);
} // namespace ReportExport
