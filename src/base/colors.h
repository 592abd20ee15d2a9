#pragma once

#include <QColor>
#include <QString>

// Colour texts of the layout settings.
namespace Colors {
// "#" followed by red, green and blue as two upper-case hexadecimal digits each.
QString toHtml(const QColor &c);
// "#RRGGBB" (or "RRGGBB") back to a colour; invalid for anything else.
QColor fromHtml(const QString &text);
// A colour name ("clWhite", "white") or "$" followed by eight hexadecimal digits 00BBGGRR.
QColor fromDelphi(const QString &text);
// "$00BBGGRR".
QString toDelphi(const QColor &c);
} // namespace Colors
