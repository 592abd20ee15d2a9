#pragma once

#include "contactFields.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>

class QSqlRecord;

// One contact: its fields in the order of the field table (ContactField), and what a stored
// contact has besides them. A value with no id is one not stored (yet); an empty field is empty
// text, a NULL field a null QString.
class Contact
{
public:
    static constexpr int FieldCount = ContactField::Count;

    std::array<QString, FieldCount> fields;
    qlonglong id = 0;
    QString serverKey;
    QString created;  // "yyyy-MM-dd HH:mm:ss" as stored
    QString modified; // the same
    QString genderId; // gender_id as text; empty when unset
    QString uid;      // a card's identity where it is not the key; empty: the key is
    QStringList groups;

    QString &operator[](ContactField::Index f) { return fields[f]; }
    const QString &operator[](ContactField::Index f) const { return fields[f]; }

    // The value of a column of table contacts by name: a field, or id, server_key, created,
    // modified, gender_id; a null text for any other name.
    QString value(const QString &column) const;
    // Sets the column by name as value() reads it; false, changing nothing, for a name that is
    // none of them.
    bool set(const QString &column, const QString &text);

    // The contact of a row read with named columns (SELECT * FROM contacts, or some of them):
    // every column set() knows, a NULL as a null text, dates and times in their stored form
    // whatever the driver gives; other columns are left out.
    static Contact fromRecord(const QSqlRecord &record);

    // The values of these columns as the store binds them: a null text as NULL, the id and the
    // gender as numbers, a birthday without text and a gender that is no number as NULL.
    QVariantList values(const QStringList &columns) const;
    // The columns whose values differ from `other`'s, among these.
    QStringList changedColumns(const Contact &other, const QStringList &columns) const;

    // The position of a field's column; -1 for any other name.
    static int fieldIndex(const QString &column);

    friend bool operator==(const Contact &, const Contact &) = default;
};
