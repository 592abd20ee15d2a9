/*
 * Translates between the columns of table contacts, addressed by name, and the members of Contact.
 * value() and set() both try the field table through fieldIndex() first and then the same five
 * extra columns, so a further column has to be added to both. fromRecord() loads a row through
 * set(), and values() turns the texts back into bind values. uid and groups have no column name
 * here and are not reached this way.
 */
#include "contact.h"

#include "base/dateFormat.h"

#include <QDateTime>
#include <QHash>
#include <QSqlRecord>

int Contact::fieldIndex(const QString &column)
{
    // Built once, on the first call; the field table is constant, so the index cannot go stale.
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> h;
        for (int i = 0; i < FieldCount; ++i)
            h.insert(QString::fromLatin1(ContactFields::fields[i].column), i);
        return h;
    }();
    return byName.value(column, -1);
}

QString Contact::value(const QString &column) const
{
    const int i = fieldIndex(column);
    if (i >= 0)
        return fields[i];
    // An id of 0 means not stored and reads as a null text, not as "0".
    if (column == ContactColumn::id)
        return id ? QString::number(id) : QString();
    if (column == ContactColumn::server_key)
        return serverKey;
    if (column == ContactColumn::created)
        return created;
    if (column == ContactColumn::modified)
        return modified;
    if (column == ContactColumn::gender_id)
        return genderId;
    return QString();
}

bool Contact::set(const QString &column, const QString &text)
{
    // An id text that is no number, a null one included, becomes 0 and so marks the contact as not
    // stored.
    const int i = fieldIndex(column);
    if (i >= 0)
        fields[i] = text;
    else if (column == ContactColumn::id)
        id = text.toLongLong();
    else if (column == ContactColumn::server_key)
        serverKey = text;
    else if (column == ContactColumn::created)
        created = text;
    else if (column == ContactColumn::modified)
        modified = text;
    else if (column == ContactColumn::gender_id)
        genderId = text;
    else
        return false;
    return true;
}

Contact Contact::fromRecord(const QSqlRecord &record)
{
    Contact c;
    for (int i = 0; i < record.count(); ++i) {
        const QVariant v = record.value(i);
        QString text;
        // NULL is tested before the types because a null variant can still carry a date type and
        // would otherwise be formatted as a date.
        if (v.isNull())
            text = QString();
        else if (v.typeId() == QMetaType::QDateTime)
            text = DateFormat::toDbDateTime(v.toDateTime());
        else if (v.typeId() == QMetaType::QDate)
            text = DateFormat::toDbDate(v.toDate());
        else
            text = v.toString();
        // The result is ignored on purpose: set() returns false for a column it does not know, and
        // that column is skipped.
        c.set(record.fieldName(i), text);
    }
    return c;
}

QVariantList Contact::values(const QStringList &columns) const
{
    QVariantList out;
    out.reserve(columns.size());
    // One value is added per name, in the order given, so the list fits placeholders written in
    // that same order. An unknown name gives NULL.
    for (const QString &column : columns) {
        if (column == ContactColumn::id) {
            out << (id ? QVariant(id) : QVariant(QMetaType::fromType<qlonglong>()));
            continue;
        }
        const QString text = value(column);
        // "2" binds as the number 2; an empty text or "x" fails the conversion and binds as NULL.
        if (column == ContactColumn::gender_id) {
            bool ok = false;
            const qlonglong number = text.toLongLong(&ok);
            out << (ok ? QVariant(number) : QVariant(QMetaType::fromType<qlonglong>()));
            continue;
        }
        // A date holds NULL, never empty text.
        if (text.isNull() || (column == ContactColumn::birthday && text.isEmpty()))
            out << QVariant(QMetaType::fromType<QString>());
        else
            out << text;
    }
    return out;
}

QStringList Contact::changedColumns(const Contact &other, const QStringList &columns) const
{
    QStringList out;
    // Qt treats a null and an empty QString as equal, so isNull() is compared as well; NULL
    // against "" counts as a change.
    for (const QString &column : columns)
        if (value(column) != other.value(column) ||
            value(column).isNull() != other.value(column).isNull())
            out << column;
    return out;
}
