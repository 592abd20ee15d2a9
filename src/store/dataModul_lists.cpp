/*
 * Fills pick lists with one line of text and the id per contact, either for the whole table or for
 * contacts that share last name, first name and street. Both methods run on the one query
 * workQuery() returns, so each finishes it before use and again on the way out, also when an
 * exception passes through. Entries are appended; what the caller's list already holds stays in
 * front.
 */
#include "contactFields.h"
#include "dataModul.h"

#include "base/dateFormat.h"

#include <QSqlRecord>

// Contact pick lists of the data module.

namespace {
// The modification time as the lists show it; a value that is no date-time is shown as stored
// rather than dropped.
QString modifiedText(const QVariant &value)
{
    const QString raw = value.toString();
    const QDateTime dt = DateFormat::fromDbDateTime(raw);
    return dt.isValid() ? DateFormat::dateTime(dt) : raw;
}

const QString Bar = QStringLiteral(" | ");
const QString Comma = QStringLiteral(", ");
} // namespace

void Tdata::getContactList(QList<PickEntry> &list)
{
    workQuery().finish();
    // Has to be set before the statement runs. The rows are read once from first to last, so the
    // driver need not cache them.
    workQuery().setForwardOnly(true);
    try {
        exec(workQuery(), QStringLiteral("SELECT id, lastname, firstname, organisation, modified "
                                         "From contacts ") +
                              SqlDialect::orderBy(dialect(), QStringLiteral("ORDER BY lastname"),
                                                  ContactColumn::id));
        while (workQuery().next()) {
            const QString lastname = workQuery().value(1).toString();
            const QString modified = modifiedText(workQuery().value(4));
            PickEntry entry;
            entry.id = workQuery().value(0).toInt();
            // With a last name the text reads "Muster, Eva | " and the time; without one the
            // organisation takes the place of both names.
            if (!lastname.isEmpty())
                entry.text = lastname + Comma + workQuery().value(2).toString() + Bar + modified;
            else
                entry.text = workQuery().value(3).toString() + Bar + modified;
            list.append(entry);
        }
    } catch (...) {
        workQuery().finish();
        throw;
    }
    workQuery().finish();
}

// Lists every member of a duplicate group, not one line per group: two contacts with equal names
// and street give two entries, the last modified first. A contact with NULL in one of the three
// columns is left out, because the join's = is never true for NULL; empty strings do match.
void Tdata::getContactDoubles(QList<PickEntry> &list)
{
    workQuery().finish();
    workQuery().setForwardOnly(true);
    try {
        exec(workQuery(),
             QStringLiteral("Select* from contacts t "
                            "join (Select lastname, firstname, street,Count(*) as Anz "
                            "from contacts Group by lastname, firstname, street "
                            "Having Count(*)>1) a "
                            "on a.lastname=t.lastname and a.firstname=t.firstname and "
                            "a.street=t.street ") +
                 SqlDialect::orderBy(dialect(),
                                     QStringLiteral("ORDER BY t.lastname,t.firstname,t.street, "
                                                    "t.modified DESC, t.id")));
        // The join repeats the name columns; the contact's own come first.
        const QSqlRecord record = workQuery().record();
        // Looked up by name because "Select*" fixes no positions; indexOf() returns the first
        // match.
        const int id = record.indexOf(ContactColumn::id);
        const int lastname = record.indexOf(ContactColumn::lastname);
        const int firstname = record.indexOf(ContactColumn::firstname);
        const int modified = record.indexOf(ContactColumn::modified);
        while (workQuery().next()) {
            PickEntry entry;
            entry.id = workQuery().value(id).toInt();
            entry.text = workQuery().value(lastname).toString() + Comma +
                         workQuery().value(firstname).toString() + Bar +
                         modifiedText(workQuery().value(modified));
            list.append(entry);
        }
    } catch (...) {
        workQuery().finish();
        throw;
    }
    workQuery().finish();
}
