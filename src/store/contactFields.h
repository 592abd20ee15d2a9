#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The contact's columns with their widths and German labels, and the fixed lists built on them.
namespace ContactFields {

struct Field {
    const char *column;
    int width;          // characters; 0 for unbounded text or non-text columns
    const char *label;  // detail label
    const char *header; // grid header
    const char *search; // entry of the search-field list
};

// The 29 contact fields in their fixed order; the 1-based position is the field number kept
// in settings (13 is mail, 19 to 28 are definably1 to definably10).
const QList<Field> &fieldList();
QStringList fieldColumns();
// Column of a 1-based field number; empty for 0 or out of range.
QString columnOfFieldNumber(int number);

// The 29 grid columns after the row indicator, in grid order (birthday and memo last).
QStringList gridColumns();
// The 33 columns of the insert statement, in order.
QStringList insertColumns();
// Every column of a contact row as the list reads it.
QStringList allColumns();
// The 27 columns the "@" and "#" search looks in.
QStringList searchAllColumns();
// Header text of a column ("Nachname", "~ Straße"...), labels of the definable fields excluded.
QString header(const QString &column);
int width(const QString &column);
// The 28 texts a copy takes over: every field but birthday (gender is not a field).
QStringList copyColumns();

} // namespace ContactFields
