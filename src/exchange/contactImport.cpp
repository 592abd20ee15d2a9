#include "contactImport.h"

#include "delimitedText.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "base/localizer.h"
#include "store/contact.h"
#include "store/contactFields.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/keyDigest.h"
#include "store/sqliteRows.h"
#include "store/vCard.h"
#include "store/writeScope.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

namespace {
// The record's members and the fields they stand for, in the record's order.
using Member = QString TAdressRecord::*;
const std::pair<Member, ContactField::Index> recordMembers[] = {
    {&TAdressRecord::lastname, ContactField::lastname},
    {&TAdressRecord::firstname, ContactField::firstname},
    {&TAdressRecord::salutation, ContactField::salutation},
    {&TAdressRecord::title, ContactField::title},
    {&TAdressRecord::street, ContactField::street},
    {&TAdressRecord::postcode, ContactField::postcode},
    {&TAdressRecord::city, ContactField::city},
    {&TAdressRecord::country, ContactField::country},
    {&TAdressRecord::phone, ContactField::phone},
    {&TAdressRecord::fax, ContactField::fax},
    {&TAdressRecord::mobil, ContactField::mobil},
    {&TAdressRecord::mail, ContactField::mail},
    {&TAdressRecord::web, ContactField::web},
    {&TAdressRecord::organisation, ContactField::organisation},
    {&TAdressRecord::work_street, ContactField::work_street},
    {&TAdressRecord::work_postcode, ContactField::work_postcode},
    {&TAdressRecord::work_city, ContactField::work_city},
    {&TAdressRecord::memo, ContactField::memo},
};
} // namespace

QStringList TAdressRecord::columns()
{
    QStringList out;
    for (const auto &[member, field] : recordMembers)
        out << QString::fromLatin1(ContactFields::fields[field].column);
    return out;
}

QVariantList TAdressRecord::values() const
{
    QVariantList out;
    for (const auto &[member, field] : recordMembers)
        out << this->*member;
    return out;
}

TAdressRecord TAdressRecord::fromContact(const Contact &contact)
{
    TAdressRecord r;
    for (const auto &[member, field] : recordMembers)
        r.*member = contact[field];
    return r;
}

Contact TAdressRecord::toContact() const
{
    Contact c;
    for (const auto &[member, field] : recordMembers)
        c[field] = this->*member;
    return c;
}

namespace ContactImport {

namespace {
QString nowText()
{
    return DateFormat::dateTimeFull(Clock::now());
}

QString failure(const QString &detail)
{
    return translate("messageImportError", "Beim Import der Kontakte ist ein Fehler aufgetreten!") +
           QLatin1Char(' ') + detail;
}

// An import's frame: one transaction whose write lock is taken at once (a second writer on the
// file, another import or the window, is waited for rather than met half-way, when the lock could
// no longer be had), `work` inside it, and on any failure everything rolled back with the result
// saying why. `work` fills the result and may throw.
Result inTransaction(Tdata &data, const std::function<void(Result &)> &work)
{
    Result result;
    if (!data.isConnected()) {
        result.error = Tdata::noConnectionText();
        return result;
    }
    QSqlDatabase db = data.database();
    data.workQuery().finish();
    {
        QSqlQuery begin(db);
        if (!begin.exec(SqlDialect::beginWrite(data.dialect()))) {
            result.error = failure(begin.lastError().text());
            return result;
        }
    }
    try {
        work(result);
        if (!db.commit())
            throw DbError(db.lastError());
        result.ok = true;
    } catch (const std::exception &e) {
        db.rollback();
        const QString text = QString::fromUtf8(e.what());
        const bool cancelled = result.cancelled;
        result = Result();
        result.cancelled = cancelled;
        result.error = cancelled ? text : failure(text);
    }
    return result;
}

// Told every 256 rows and at the end; throws when the caller cancels.
void reportProgress(const Options &options, qint64 row, bool atEnd, Result &result)
{
    if (!options.progress || (!atEnd && row % 256 != 0) || options.progress(row))
        return;
    result.cancelled = true;
    throw DbError(translate("messageImportCancelled", "Der Import wurde abgebrochen."));
}
} // namespace

QString importKey(int sequence, const QString &now)
{
    return KeyDigest::withRandom(QString::number(sequence) + QStringLiteral("crvp") + now);
}

Result run(Tdata &data, const QStringList &columns, const RowSource &next, const Options &options)
{
    return inTransaction(data, [&](Result &result) {
        ContactWriter writer(data);
        const QString now = nowText();
        const QString stamp = DateFormat::toDbDateTime(Clock::now());
        ContactWriter::Batch q(writer,
                               columns + QStringList{ContactColumn::server_key,
                                                     ContactColumn::created,
                                                     ContactColumn::modified},
                               true);
        // The ids as numbers while the rows are written: the texts only when asked for.
        q.collectIds(options.keepIds || !options.groupIds.isEmpty());
        QVariantList values;
        qint64 row = 0;
        while (true) {
            values.clear();
            if (!next(values))
                break;
            values.resize(columns.size()); // missing values are NULL, extra ones are dropped
            values << importKey(int(row), now) << stamp << stamp;
            q.add(values);
            ++row;
            reportProgress(options, row, false, result);
        }
        reportProgress(options, row, true, result);
        q.finish();
        const QList<qlonglong> &ids = q.ids();
        if (!options.groupIds.isEmpty() && !ids.isEmpty()) {
            result.grouped = data.saveContacts2Tree(ids, options.groupIds);
            if (!result.grouped && options.groupsRequired)
                throw DbError(data.lastError());
        }
        result.count = row;
        if (options.keepIds) {
            result.ids.reserve(ids.size());
            for (qlonglong id : std::as_const(ids))
                result.ids << QString::number(id);
        }
    });
}

namespace {
// Fills *fields with the fields of the next record to import (blank ones passed over); false at
// the end.
using RecordSource = std::function<bool(QStringList *fields)>;

// importText for records from anywhere: `header` is the first record's fields.
Result importRecords(Tdata &data, const QStringList &header, const RecordSource &nextRecord,
                     const QList<int> &mapping, bool skipFirstLine, const Options &options)
{
    // A contact field chosen for several fields takes the first of them that holds a value.
    QStringList columns;
    QList<QList<int>> fieldsOf; // the field numbers of each column
    for (int k = 1; k <= mapping.size(); ++k) {
        const QString column = DelimitedText::entryColumn(mapping[k - 1]);
        if (column.isEmpty())
            continue;
        const qsizetype i = columns.indexOf(column);
        if (i >= 0) {
            fieldsOf[i] << k;
        } else {
            columns << column;
            fieldsOf << QList<int>{k};
        }
    }
    // Numbers whose type field names their kind ("Phone 1 - Type" = "Mobile") go to the field
    // the type names, where this record has none yet, when they are mapped to a number field.
    QList<DelimitedText::TypedField> typed;
    if (skipFirstLine) {
        for (const DelimitedText::TypedField &f : DelimitedText::typedPhoneFields(header)) {
            const int entry = mapping.value(f.value - 1, 0);
            if (entry < 10 || entry > 12)
                continue;
            typed << f;
            for (QList<int> &ks : fieldsOf)
                ks.removeAll(f.value);
        }
        for (int entry : {10, 11, 12}) {
            const QString column = DelimitedText::entryColumn(entry);
            if (!typed.isEmpty() && !columns.contains(column)) {
                columns << column;
                fieldsOf << QList<int>();
            }
        }
    }
    // A birthday in three fields ("Birth Year", "Birth Month", "Birth Day"), its day mapped to the
    // birthday: the date of the three.
    DelimitedText::BirthFields birth;
    qsizetype birthColumn = -1;
    if (skipFirstLine) {
        birth = DelimitedText::birthFields(header);
        if (birth.day && mapping.value(birth.day - 1, 0) == 5) {
            birthColumn = columns.indexOf(DelimitedText::entryColumn(5));
            fieldsOf[birthColumn].removeAll(birth.day);
        } else {
            birth = {};
        }
    }
    if (columns.isEmpty()) {
        Result r;
        r.error = translate("messageImportNoMapping",
                            "Keine Spalte der Datei ist einem Kontaktfeld zugeordnet.");
        return r;
    }
    QList<bool> mapped;
    const auto markMapped = [&mapped](int k) {
        if (mapped.size() <= k)
            mapped.resize(k + 1, false);
        mapped[k] = true;
    };
    for (const QList<int> &ks : std::as_const(fieldsOf))
        for (int k : ks)
            markMapped(k);
    for (const DelimitedText::TypedField &f : std::as_const(typed)) {
        markMapped(f.value);
        markMapped(f.type);
    }
    if (birthColumn >= 0)
        for (int k : {birth.year, birth.month, birth.day})
            markMapped(k);
    QList<bool> skipped;
    Result result = run(
        data, columns,
        [&](QVariantList &values) {
            QStringList fields;
            if (!nextRecord(&fields))
                return false;
            const auto skip = [&skipped](qsizetype k) {
                if (skipped.size() <= k)
                    skipped.resize(k + 1, false);
                skipped[k] = true;
            };
            for (const QList<int> &ks : std::as_const(fieldsOf)) {
                QVariant v;
                for (int k : ks) {
                    if (k >= fields.size())
                        continue;
                    if (v.isNull() || (v.toString().isEmpty() && !fields[k].isEmpty()))
                        v = fields[k];
                }
                // A birthday written as a date is stored as one; other text stays as it is.
                if (!v.isNull() && columns[values.size()] == ContactColumn::birthday)
                    v = DateFormat::storedBirthday(v.toString());
                values << v;
            }
            if (birthColumn >= 0) {
                const auto at = [&fields](int k) {
                    return k < fields.size() ? fields[k] : QString();
                };
                const QString date =
                    DelimitedText::birthDate(at(birth.year), at(birth.month), at(birth.day));
                if (!date.isEmpty() && values[birthColumn].toString().isEmpty())
                    values[birthColumn] = date;
                else if (!(at(birth.year) + at(birth.month) + at(birth.day)).trimmed().isEmpty())
                    skip(birth.day);
            }
            for (const DelimitedText::TypedField &f : std::as_const(typed)) {
                const QString number = f.value < fields.size() ? fields[f.value] : QString();
                if (number.trimmed().isEmpty())
                    continue;
                const QString type = f.type < fields.size() ? fields[f.type] : QString();
                const qsizetype i = columns.indexOf(
                    DelimitedText::entryColumn(DelimitedText::phoneEntryOfType(type)));
                if (values[i].toString().isEmpty())
                    values[i] = number;
                else
                    skip(f.value);
            }
            for (qsizetype k = 1; k < fields.size(); ++k)
                if ((k >= mapped.size() || !mapped[k]) && !fields[k].trimmed().isEmpty())
                    skip(k);
            return true;
        },
        options);
    for (int k = 1; k < skipped.size(); ++k)
        if (skipped[k])
            result.skippedColumns << k;
    return result;
}
} // namespace

Result importText(Tdata &data, const DelimitedFile &file, const QList<int> &mapping,
                  bool skipFirstLine, const Options &options)
{
    int record = skipFirstLine ? 1 : 0;
    const int count = file.count();
    return importRecords(
        data, skipFirstLine ? file.fields(0) : QStringList(),
        [&](QStringList *fields) {
            while (record < count && file.isBlank(record))
                ++record;
            if (record >= count)
                return false;
            *fields = file.fields(record++);
            return true;
        },
        mapping, skipFirstLine, options);
}

Result importText(Tdata &data, DelimitedReader &file, const QList<int> &mapping, bool skipFirstLine,
                  const Options &options)
{
    Result result;
    if (!file.rewind(&result.error))
        return result;
    bool first = true;
    return importRecords(
        data, skipFirstLine ? file.header() : QStringList(),
        [&](QStringList *fields) {
            QStringView record;
            while (true) {
                if (!file.next(&record)) {
                    // A read error part way undoes the whole import.
                    if (!file.error().isEmpty())
                        throw DbError(file.error());
                    return false;
                }
                const bool header = first && skipFirstLine;
                first = false;
                if (!header && !record.trimmed().isEmpty())
                    break;
            }
            *fields = file.fields(record);
            return true;
        },
        mapping, skipFirstLine, options);
}

namespace {
// Everything a card can carry goes in, our own cards' free fields and gender among it.
QStringList vCardColumns()
{
    return ContactWriter::contactColumns();
}

} // namespace

TAdressRecord recordFromVCard(const TvContact &c)
{
    return TAdressRecord::fromContact(toContact(c));
}

namespace {
// Fills *card with the next card to import; false at the end. Throws DbError when reading failed.
using CardSource = std::function<bool(TvContact *card)>;

// A UID that has the form of our own keys (32 hexadecimal digits) is the contact's key itself.
bool isKeyForm(const QString &uid)
{
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
    return key.match(uid).hasMatch();
}

// Cards in one transaction, as run() writes rows: a card whose UID names a stored contact (or a
// card before it in the same import) updates that contact with the fields the card holds; any
// other card is a new contact that keeps its UID (as its key, or beside it). The card's
// categories become group memberships, in groups of that name (made at the top when missing).
Result runCards(Tdata &data, const CardSource &next, const Options &options)
{
    return inTransaction(data, [&](Result &result) {
        ContactWriter writer(data);
        const QStringList columns = vCardColumns();
        const QString now = nowText();
        const QString stamp = DateFormat::toDbDateTime(Clock::now());
        ContactWriter::Batch batch(writer,
                                   columns + QStringList{ContactColumn::server_key,
                                                         ContactColumn::created,
                                                         ContactColumn::modified},
                                   true);
        batch.collectIds(true);
        QHash<QString, QString> keyOfNewUid;       // the UIDs of this import's new contacts
        QList<std::pair<QString, QString>> uids;   // key, UID kept beside the key
        QList<QStringList> newGroups;              // of the new contacts, in order
        QHash<QString, QStringList> updatedGroups; // by key
        QStringList updatedKeys;
        qint64 row = 0;
        TvContact card;
        while (true) {
            card = TvContact();
            if (!next(&card))
                break;
            const Contact contact = toContact(card);
            const QString uid = card.UID.trimmed();
            QString key = keyOfNewUid.value(uid);
            if (!key.isEmpty())
                batch.flushRows(); // the earlier card of this UID is stored before it is updated
            else if (!uid.isEmpty())
                key = data.keyOfUid(uid);
            if (!key.isEmpty()) {
                // Only what the card holds: a field it leaves out is not cleared.
                QStringList held;
                for (const QString &column : columns)
                    if (!contact.value(column).isEmpty())
                        held << column;
                writer.updateChangedByKey(key, contact, held, stamp);
                if (!updatedKeys.contains(key))
                    updatedKeys << key;
                updatedGroups[key] << contact.groups;
            } else {
                key = isKeyForm(uid) ? uid : importKey(int(row), now);
                QVariantList values = contact.values(columns);
                values << key << stamp << stamp;
                batch.add(values);
                newGroups << contact.groups;
                if (!uid.isEmpty()) {
                    keyOfNewUid.insert(uid, key);
                    if (uid != key)
                        uids.append({key, uid});
                }
                ++result.count;
            }
            ++row;
            reportProgress(options, row, false, result);
        }
        reportProgress(options, row, true, result);
        batch.finish();
        for (const auto &[key, uid] : std::as_const(uids))
            writer.setUid(key, uid);
        const QList<qlonglong> &ids = batch.ids();
        result.updated = updatedKeys.size();
        // The memberships all or none: a grouping that fails keeps the contacts (grouped false)
        // unless the groups are required.
        try {
            WriteScope grouping(data.database(), QStringLiteral("crvp_import_groups"));
            const auto link = [&](qlonglong id, const QStringList &names) {
                QStringList groups = data.groupIdsForNames(names);
                for (const QString &g : options.groupIds)
                    if (!groups.contains(g))
                        groups << g;
                if (!groups.isEmpty())
                    data.addContactGroups(id, groups);
            };
            for (qsizetype i = 0; i < ids.size(); ++i)
                link(ids[i], newGroups.value(i));
            for (const QString &key : std::as_const(updatedKeys))
                link(data.contactIdOfKey(key), updatedGroups.value(key));
            grouping.commit();
            result.grouped = !options.groupIds.isEmpty();
        } catch (const DbError &) {
            if (options.groupsRequired)
                throw;
            result.grouped = false;
        }
        if (options.keepIds) {
            for (qlonglong id : ids)
                result.ids << QString::number(id);
        }
    });
}
} // namespace

Result importVCards(Tdata &data, const QList<TvContact> &contacts, const Options &options)
{
    qsizetype i = 0;
    return runCards(
        data,
        [&](TvContact *card) {
            if (i >= contacts.size())
                return false;
            *card = contacts[i++];
            return true;
        },
        options);
}

Result importVCards(Tdata &data, QIODevice &device, const Options &options)
{
    TvCardReader reader(device);
    TvContact first;
    if (!reader.next(&first)) {
        Result r;
        r.error = !reader.error().isEmpty()
                      ? failure(reader.error())
                      : translate("messageVcardEmpty", "Die vCard-Datei enthält keinen Kontakt.");
        return r;
    }
    bool pending = true;
    return runCards(
        data,
        [&](TvContact *card) {
            if (pending) {
                pending = false;
                *card = std::move(first);
                return true;
            }
            if (!reader.next(card)) {
                // A read error part way undoes the whole import.
                if (!reader.error().isEmpty())
                    throw DbError(reader.error());
                return false;
            }
            return true;
        },
        options);
}

Result importVCardFile(Tdata &data, const QString &fileName, const Options &options)
{
    // Lives here because the reader takes its cards from the open file while the import runs.
    QFile file;
    Result r;
    if (!TvCard::openFile(fileName, &file, &r.error))
        return r;
    return importVCards(data, file, options);
}

bool doImport(Tdata &data, const QStringList &columns, const QList<QVariantList> &inList,
              QStringList &idList)
{
    qsizetype i = 0;
    const Result r = run(data, columns, [&](QVariantList &values) {
        if (i >= inList.size())
            return false;
        values = inList[i++];
        return true;
    });
    // Ids are appended to what idList already holds, and after a failure the list is unchanged.
    if (r.ok)
        idList << r.ids;
    return r.ok;
}

bool importContact(Tdata &data, const TAdressRecord &inVal, int sval, QString *error)
{
    if (!data.isConnected()) {
        if (error)
            *error = Tdata::noConnectionText();
        return false;
    }
    data.workQuery().finish();
    QStringList columns = TAdressRecord::columns();
    QVariantList values = inVal.values();
    columns << ContactColumn::server_key;
    values << KeyDigest::withRandom(QStringLiteral("crvp") + nowText() + QString::number(sval));
    try {
        ContactWriter(data).insert(columns, values);
    } catch (const DbError &e) {
        if (error)
            *error = e.text();
        return false;
    }
    return true;
}

bool looksLikeVCard(const QByteArray &head)
{
    QString text;
    // The first bytes may end inside a character or be in a code page detection cannot name;
    // the words looked for are ASCII in every 8-bit code page.
    if (!TextEncoding::decode(head.left(4096), QStringLiteral("auto"), &text))
        text = QString::fromLatin1(head.left(4096));
    text = text.trimmed().toUpper();
    text.remove(QLatin1Char(' '));
    return text.startsWith(QLatin1String("BEGIN:VCARD"));
}

} // namespace ContactImport
