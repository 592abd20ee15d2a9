/*
 * Holds one table that describes every contact field and derives the column lists, headers and
 * widths from it. Each list starts from the table's order, then removes or moves columns by name,
 * so a new field reaches the grid, the insert statement and the search through one added row.
 * Functions that look up a column search the table from the top, and have an answer of their own
 * for columns it does not hold.
 */
#include "contactFields.h"

namespace ContactFields {

// The position of a row is its field number, so inserting one in the middle renumbers every field
// after it. insertColumns() also relies on the first five rows.
const QList<Field> &fieldList()
{
    static const QList<Field> list{
        {"lastname", 60, "Name:", "Nachname", "Name"},
        {"firstname", 60, "Vorname:", "Vorname", "Vorname"},
        {"salutation", 20, "Anrede:", "Anrede", "Anrede"},
        {"title", 40, "Titel:", "Titel", "Titel"},
        {"birthday", 0, "Geburtstag:", "Geburtstag", "Geburtstag"},
        {"street", 100, "Straße:", "Straße", "Straße"},
        {"postcode", 20, "PLZ.:", "PLZ.", "PLZ."},
        {"city", 100, "Stadt:", "Stadt", "Stadt"},
        {"country", 50, "Land:", "Land", "Land"},
        {"phone", 50, "Telefon:", "Telefon", "Telefon"},
        {"fax", 50, "Telefax:", "Telefax", "Telefax"},
        {"mobil", 50, "Mobil:", "Mobil", "Mobil"},
        {"mail", 100, "E-Mail:", "E-Mail", "E-Mail"},
        {"web", 100, "Internet:", "Internet", "Internet"},
        {"organisation", 120, "Organisation:", "Organisation", "Organisation"},
        {"work_street", 100, "Straße:", "~ Straße", "- Straße"},
        {"work_postcode", 20, "PLZ.:", "~ PLZ.", "- PLZ."},
        {"work_city", 100, "Stadt:", "~ Stadt", "- Stadt"},
        {"definably1", 100, "Definierbar 1:", "Definierbar 1", "Definierbar 1"},
        {"definably2", 100, "Definierbar 2:", "Definierbar 2", "Definierbar 2"},
        {"definably3", 100, "Definierbar 3:", "Definierbar 3", "Definierbar 3"},
        {"definably4", 100, "Definierbar 4:", "Definierbar 4", "Definierbar 4"},
        {"definably5", 100, "Definierbar 5:", "Definierbar 5", "Definierbar 5"},
        {"definably6", 100, "Definierbar 6:", "Definierbar 6", "Definierbar 6"},
        {"definably7", 100, "Definierbar 7:", "Definierbar 7", "Definierbar 7"},
        {"definably8", 100, "Definierbar 8:", "Definierbar 8", "Definierbar 8"},
        {"definably9", 100, "Definierbar 9:", "Definierbar 9", "Definierbar 9"},
        {"definably10", 100, "Definierbar 10:", "Definierbar 10", "Definierbar 10"},
        {"memo", 0, "Bemerkung:", "Bemerkung", "Bemerkung"},
    };
    return list;
}

QStringList fieldColumns()
{
    QStringList out;
    for (const Field &f : fieldList())
        out << QString::fromLatin1(f.column);
    return out;
}

// Number 13 reads index 12 and gives mail; 0 and 30 both give an empty string.
QString columnOfFieldNumber(int number)
{
    const auto &list = fieldList();
    if (number < 1 || number > list.size())
        return QString();
    return QString::fromLatin1(list[number - 1].column);
}

// Birthday and memo are taken out of their places and appended again, so the other 27 columns keep
// the table's order.
QStringList gridColumns()
{
    QStringList out = fieldColumns();
    out.removeAll(ContactColumn::birthday);
    out.removeAll(ContactColumn::memo);
    out << ContactColumn::birthday << ContactColumn::memo;
    return out;
}

// gender_id is no field of the table but stands sixth here, so the first five fields are written
// out by hand.
QStringList insertColumns()
{
    QStringList out{ContactColumn::lastname, ContactColumn::firstname, ContactColumn::salutation,
                    ContactColumn::title,    ContactColumn::birthday,  ContactColumn::gender_id};
    const QStringList fields = fieldColumns();
    // Index 5 is street. The 24 fields from there to memo follow the 6 names above, and the 3
    // columns below make 33.
    for (int i = 5; i < fields.size(); ++i)
        out << fields[i];
    out << ContactColumn::server_key << ContactColumn::created << ContactColumn::modified;
    return out;
}

QStringList allColumns()
{
    QStringList out{ContactColumn::id};
    out << insertColumns();
    return out;
}

QStringList searchAllColumns()
{
    QStringList out = fieldColumns();
    out.removeAll(ContactColumn::salutation);
    out.removeAll(ContactColumn::title);
    return out;
}

// A column outside the table, such as gender_id, comes back under its own name.
QString header(const QString &column)
{
    for (const Field &f : fieldList())
        if (column == QLatin1String(f.column))
            return QString::fromUtf8(f.header);
    return column;
}

// 0 means that no limit applies, which is also the answer for an unknown column.
int width(const QString &column)
{
    for (const Field &f : fieldList())
        if (column == QLatin1String(f.column))
            return f.width;
    return column == ContactColumn::server_key ? 32 : 0;
}

QStringList copyColumns()
{
    QStringList out = fieldColumns();
    out.removeAll(ContactColumn::birthday);
    return out;
}

} // namespace ContactFields
