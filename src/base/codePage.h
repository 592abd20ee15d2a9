#pragma once

#include <QByteArray>
#include <QString>

// The 8-bit "ANSI" code page of the program is Windows-1252; every conversion to or from it goes
// through here.
namespace CodePage {
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
// Conversion by iconv name (for example "UTF-7"); returns false when iconv does not know it.
bool convert(const QByteArray &in, const char *from, const char *to, QByteArray *out);
} // namespace CodePage
