/*
 * Derives the column lists and lookups for contacts from the one field table, so that a field
 * added there shows up in them. Most lists start from fieldColumns() and drop, move or add single
 * columns. Order matters: field numbers and insertColumns() depend on positions in the table.
 */
#include "contactFields.h"

namespace ContactFields {

const QList<Field> &fieldList()
{
    // Copied from the constant array once; the reference stays valid until the program ends.
    static const QList<Field> list(fields.begin(), fields.end());
    return list;
}

QStringList fieldColumns()
{
    QStringList out;
    for (const Field &f : fieldList())
        out << QString::fromLatin1(f.column);
    return out;
}

bool isField(const QString &column)
{
    for (const Field &f : fields)
        if (column == QLatin1String(f.column))
            return true;
    return false;
}

QString columnOfFieldNumber(int number)
{
    const auto &list = fieldList();
    // Numbers start at 1: 13 reads list[12], while 0 or 30 gives a null text.
    if (number < 1 || number > list.size())
        return QString();
    return QString::fromLatin1(list[number - 1].column);
}

QStringList gridColumns()
{
    QStringList out = fieldColumns();
    // Removing both and appending them again moves them to the end; the count stays the same.
    out.removeAll(ContactColumn::birthday);
    out.removeAll(ContactColumn::memo);
    out << ContactColumn::birthday << ContactColumn::memo;
    return out;
}

QStringList insertColumns()
{
    QStringList out{ContactColumn::lastname, ContactColumn::firstname, ContactColumn::salutation,
                    ContactColumn::title,    ContactColumn::birthday,  ContactColumn::gender_id};
    const QStringList fields = fieldColumns();
    // Indexes 0 to 4, lastname to birthday, are written out above so that gender_id can follow the
    // birthday. The loop goes on with street at 5: 6 + 24 + 3 columns make 33.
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

QString header(const QString &column)
{
    for (const Field &f : fieldList())
        if (column == QLatin1String(f.column))
            return QString::fromUtf8(f.header);
    // A column outside the table serves as its own header.
    return column;
}

int width(const QString &column)
{
    for (const Field &f : fieldList())
        if (column == QLatin1String(f.column))
            return f.width;
    // server_key is not in the field table, so its width is given here; other unknown names get 0.
    return column == ContactColumn::server_key ? 32 : 0;
}

QStringList copyColumns()
{
    QStringList out = fieldColumns();
    out.removeAll(ContactColumn::birthday);
    return out;
}

} // namespace ContactFields
