#include "contactImport.h"
#include "store/contactFields.h"

#include "delimitedText.h"
#include "textEncoding.h"
#include "vCard.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "base/localizer.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/keyDigest.h"
#include "store/sqliteRows.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

QStringList TAdressRecord::columns()
{
    return {ContactColumn::lastname,      ContactColumn::firstname,    ContactColumn::salutation,
            ContactColumn::title,         ContactColumn::street,       ContactColumn::postcode,
            ContactColumn::city,          ContactColumn::country,      ContactColumn::phone,
            ContactColumn::fax,           ContactColumn::mobil,        ContactColumn::mail,
            ContactColumn::web,           ContactColumn::organisation, ContactColumn::work_street,
            ContactColumn::work_postcode, ContactColumn::work_city,    ContactColumn::memo};
}

QVariantList TAdressRecord::values() const
{
    return {lastname, firstname,    salutation,  title,         street,    postcode,
            city,     country,      phone,       fax,           mobil,     mail,
            web,      organisation, work_street, work_postcode, work_city, memo};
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
} // namespace

QString importKey(int sequence, const QString &now)
{
    return KeyDigest::withRandom(QString::number(sequence) + QStringLiteral("crvp") + now);
}

Result run(Tdata &data, const QStringList &columns, const RowSource &next, const Options &options)
{
    Result result;
    if (!data.isConnected()) {
        result.error = Tdata::noConnectionText();
        return result;
    }
    QSqlDatabase db = data.database();
    data.workQuery().finish();
    // The write lock is taken at once: a second writer on the file (another import, the window)
    // is waited for rather than met half-way, when the lock could no longer be had.
    {
        QSqlQuery begin(db);
        if (!begin.exec(SqlDialect::beginWrite(data.dialect()))) {
            result.error = failure(begin.lastError().text());
            return result;
        }
    }
    try {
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
            if (options.progress && (row % 256) == 0 && !options.progress(row)) {
                result.cancelled = true;
                throw DbError(translate("messageImportCancelled", "Der Import wurde abgebrochen."));
            }
        }
        if (options.progress && !options.progress(row)) {
            result.cancelled = true;
            throw DbError(translate("messageImportCancelled", "Der Import wurde abgebrochen."));
        }
        q.finish();
        const QList<qlonglong> &ids = q.ids();
        if (!options.groupIds.isEmpty() && !ids.isEmpty()) {
            result.grouped = data.saveContacts2Tree(ids, options.groupIds);
            if (!result.grouped && options.groupsRequired)
                throw DbError(data.lastError());
        }
        if (!db.commit())
            throw DbError(db.lastError());
        result.ok = true;
        result.count = row;
        if (options.keepIds) {
            result.ids.reserve(ids.size());
            for (qlonglong id : std::as_const(ids))
                result.ids << QString::number(id);
        }
    } catch (const std::exception &e) {
        db.rollback();
        const QString text = QString::fromUtf8(e.what());
        result.error = result.cancelled ? text : failure(text);
        result.ids.clear();
        result.grouped = false;
    }
    return result;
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
// The better of two candidates for one field: a preferred one (by its rank, the first of equal
// rank) over any other, else the later one.
template <typename T> bool better(const T &candidate, const T *chosen)
{
    if (!chosen)
        return true;
    if (chosen->Preference > 0)
        return candidate.Preference > 0 && candidate.Preference < chosen->Preference;
    return true;
}

bool isBlank(const TvAddress &a)
{
    for (const QString *part :
         {&a.POBox, &a.Number, &a.Street, &a.City, &a.Region, &a.PostCode, &a.Country})
        if (!part->trimmed().isEmpty())
            return false;
    return true;
}

// The street of an address: the street part, with the extended part (or, when both are empty,
// the post office box) that some programs write the street into.
QString streetOf(const TvAddress &a)
{
    QString street = a.Street.trimmed();
    const QString extended = a.Number.trimmed();
    if (street.isEmpty())
        street = extended.isEmpty() ? a.POBox.trimmed() : extended;
    else if (!extended.isEmpty())
        street += QStringLiteral(", ") + extended;
    return street;
}

// A card without name parts: the full name (or the text of an N line without parts) gives the
// last name (its last word, or what comes before a comma) and the first name (the rest); an
// organisation's card keeps it as the organisation.
void nameFromFullName(const TvContact &c, TAdressRecord *r)
{
    const QString full = (c.FullName.isEmpty() ? c.NameText : c.FullName).simplified();
    if (full.isEmpty())
        return;
    const QString company = c.Company.simplified();
    if (c.IsCompany || full.compare(company, Qt::CaseInsensitive) == 0) {
        if (r->organisation.isEmpty())
            r->organisation = full;
        return;
    }
    const qsizetype comma = full.indexOf(QLatin1Char(','));
    if (comma > 0) {
        r->lastname = full.left(comma).trimmed();
        r->firstname = full.mid(comma + 1).trimmed();
        return;
    }
    const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
    r->lastname = full.mid(blank + 1);
    r->firstname = blank < 0 ? QString() : full.left(blank);
}

// Our own cards also carry the ten free fields, the gender and a birthday that is no date
// (see VCardWriter).
QStringList vCardColumns()
{
    QStringList columns = TAdressRecord::columns() << QStringLiteral("birthday");
    for (int n = 1; n <= 10; ++n)
        columns << QStringLiteral("definably%1").arg(n);
    return columns << QStringLiteral("gender_id");
}

QVariantList vCardValues(const TvContact &c)
{
    auto extension = [&c](const QString &name) {
        const QString v = c.extension(name);
        return v.isEmpty() ? QVariant() : QVariant(v);
    };
    // A birthday that is no date ("um 1970") comes as text of its own and is kept as it is.
    QVariantList values = recordFromVCard(c).values()
                          << (c.BirthDay.isValid() ? QVariant(DateFormat::toDbDate(c.BirthDay))
                                                   : extension(QStringLiteral("X-CRVP-BIRTHDAY")));
    for (int n = 1; n <= 10; ++n)
        values << extension(QStringLiteral("X-CRVP-DEFINABLY%1").arg(n));
    bool ok = false;
    const int gender = c.extension(QStringLiteral("X-CRVP-GENDER-ID")).toInt(&ok);
    return values << (ok ? QVariant(gender) : QVariant());
}
} // namespace

TAdressRecord recordFromVCard(const TvContact &c)
{
    TAdressRecord r;
    r.lastname = c.LastName;
    r.firstname = c.FirstName;
    r.title = c.Profession.isEmpty() ? c.JobTitle : c.Profession;
    r.salutation = c.extension(QStringLiteral("X-CRVP-SALUTATION"));
    r.organisation = c.Company;
    r.web = c.WebsiteURL;
    r.memo = c.Note.join(QLatin1Char('\n'));
    if (r.lastname.isEmpty() && r.firstname.isEmpty())
        nameFromFullName(c, &r);

    // E-mails: a preferred one; else the last home or work one; else the first untyped one.
    const TvEmail *typed = nullptr;
    const TvEmail *untyped = nullptr;
    const TvEmail *preferred = nullptr;
    for (const TvEmail &e : c.Emails) {
        if (e.EmailAddress.isEmpty())
            continue;
        if (e.Preference > 0 && (!preferred || e.Preference < preferred->Preference))
            preferred = &e;
        if (e.EmailType != ftOther)
            typed = &e;
        else if (!untyped)
            untyped = &e;
    }
    const TvEmail *mail = preferred ? preferred : typed ? typed : untyped;
    if (mail)
        r.mail = mail->EmailAddress;

    // Numbers: cell to mobil, fax to fax, any other to phone, each the preferred one or else the
    // last; a pager number only when there is no other for phone.
    const TvPhone *mobil = nullptr;
    const TvPhone *fax = nullptr;
    const TvPhone *phone = nullptr;
    const TvPhone *pager = nullptr;
    for (const TvPhone &p : c.PhoneNumbers) {
        if (p.PhoneNumber.isEmpty())
            continue;
        const TvPhone **slot = p.has(ptCell)    ? &mobil
                               : p.has(ptFax)   ? &fax
                               : p.has(ptPager) ? &pager
                                                : &phone;
        if (better(p, *slot))
            *slot = &p;
    }
    if (!phone)
        phone = pager;
    if (mobil)
        r.mobil = mobil->PhoneNumber;
    if (fax)
        r.fax = fax->PhoneNumber;
    if (phone)
        r.phone = phone->PhoneNumber;

    const TvAddress *home = nullptr;
    const TvAddress *untypedAddress = nullptr;
    const TvAddress *work = nullptr;
    for (const TvAddress &a : c.Addresses) {
        if (isBlank(a))
            continue;
        if (a.AddressType == ftHome)
            home = &a;
        else if (a.AddressType == ftWork)
            work = &a;
        else if (!untypedAddress)
            untypedAddress = &a;
    }
    if (!home)
        home = untypedAddress;
    if (home) {
        r.street = streetOf(*home);
        r.postcode = home->PostCode;
        r.city = home->City;
        r.country = home->Country;
    }
    if (work) {
        r.work_street = streetOf(*work);
        r.work_postcode = work->PostCode;
        r.work_city = work->City;
    }
    return r;
}

Result importVCards(Tdata &data, const QList<TvContact> &contacts, const Options &options)
{
    qsizetype i = 0;
    return run(
        data, vCardColumns(),
        [&](QVariantList &values) {
            if (i >= contacts.size())
                return false;
            values = vCardValues(contacts[i++]);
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
    return run(
        data, vCardColumns(),
        [&](QVariantList &values) {
            if (pending) {
                pending = false;
                values = vCardValues(first);
                return true;
            }
            TvContact contact;
            if (!reader.next(&contact)) {
                // A read error part way undoes the whole import.
                if (!reader.error().isEmpty())
                    throw DbError(reader.error());
                return false;
            }
            values = vCardValues(contact);
            return true;
        },
        options);
}

Result importVCardFile(Tdata &data, const QString &fileName, const Options &options)
{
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
