#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Handing the open contact to another place in one step: a vCard 2.1 file, a text block for the
// clipboard, a vCard 3.0 for the desktop's contacts program. The values are those the contact
// form shows, by column name (birthday as "yyyy-MM-dd"); a missing column is empty.
namespace FastExport {

using Values = QHash<QString, QString>;

// The fixed vCard 2.1 text, CR LF after every line, in the ANSI code page: every line is written
// even when its value is empty, values as they are (no escaping, no folding).
QString vCard21Text(const Values &v);
QByteArray vCard21(const Values &v);
// The file name the save dialog proposes: first name, a blank, last name.
QString proposedFileName(const Values &v);
// The file name ending in ".vcf": ".vcf" is added unless the name ends so already (in any
// case); any other dot stays part of the name.
QString withVcfExtension(const QString &fileName);

// The clipboard text: the template with its placeholders replaced (the birthday in the short
// date format, empty without one) or, without a template, one line per non-blank value; every
// line ended by CR LF, the last one too.
QString clipboardText(const Values &v, const QString *templateText);
// Reads clipboard.txt of the data folder as the text import reads files; false when there is
// none (a file that cannot be read or decoded also gives false, with *error set).
bool readClipboardTemplate(const QString &dataFolder, QString *text, QString *error);

} // namespace FastExport
