#include "vCard.h"

#include "contact.h"

#include "base/dateFormat.h"

namespace {
// A text that is empty counts as none.
QString nonEmpty(const QString &text)
{
    return text.isEmpty() ? QString() : text;
}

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
void nameFromFullName(const TvContact &c, Contact *r)
{
    const QString full = (c.FullName.isEmpty() ? c.NameText : c.FullName).simplified();
    if (full.isEmpty())
        return;
    const QString company = c.Company.simplified();
    if (c.IsCompany || full.compare(company, Qt::CaseInsensitive) == 0) {
        if ((*r)[ContactField::organisation].isEmpty())
            (*r)[ContactField::organisation] = full;
        return;
    }
    const qsizetype comma = full.indexOf(QLatin1Char(','));
    if (comma > 0) {
        (*r)[ContactField::lastname] = full.left(comma).trimmed();
        (*r)[ContactField::firstname] = full.mid(comma + 1).trimmed();
        return;
    }
    const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
    (*r)[ContactField::lastname] = full.mid(blank + 1);
    (*r)[ContactField::firstname] = blank < 0 ? QString() : full.left(blank);
}

} // namespace

Contact toContact(const TvContact &c)
{
    Contact r;
    r[ContactField::lastname] = c.LastName;
    r[ContactField::firstname] = c.FirstName;
    // The title ("Dr.") from the role, else the name's prefix, else the job title.
    r[ContactField::title] = !c.Profession.isEmpty()   ? c.Profession
                             : !c.NamePrefix.isEmpty() ? c.NamePrefix
                                                       : c.JobTitle;
    r[ContactField::salutation] =
        c.extension(QString::fromLatin1(ContactFields::fields[ContactField::salutation].vcard));
    r[ContactField::organisation] = c.Company;
    r[ContactField::web] = c.WebsiteURL;
    r[ContactField::memo] = c.Note.join(QLatin1Char('\n'));
    if (r[ContactField::lastname].isEmpty() && r[ContactField::firstname].isEmpty())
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
        r[ContactField::mail] = mail->EmailAddress;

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
        r[ContactField::mobil] = mobil->PhoneNumber;
    if (fax)
        r[ContactField::fax] = fax->PhoneNumber;
    if (phone)
        r[ContactField::phone] = phone->PhoneNumber;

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
        r[ContactField::street] = streetOf(*home);
        r[ContactField::postcode] = home->PostCode;
        r[ContactField::city] = home->City;
        r[ContactField::country] = home->Country;
    }
    if (work) {
        r[ContactField::work_street] = streetOf(*work);
        r[ContactField::work_postcode] = work->PostCode;
        r[ContactField::work_city] = work->City;
    }
    // Our own cards also carry the ten free fields, the gender and a birthday that is no date
    // (see VCardWriter), which is kept as its text.
    if (c.BirthDay.isValid())
        r[ContactField::birthday] = DateFormat::toDbDate(c.BirthDay);
    else if (!c.BirthDayText.isEmpty())
        r[ContactField::birthday] = c.BirthDayText;
    else
        r[ContactField::birthday] = nonEmpty(c.extension(QStringLiteral("X-CRVP-BIRTHDAY")));
    for (int n = 0; n < 10; ++n) {
        const ContactField::Index field = ContactField::Index(ContactField::definably1 + n);
        r[field] = nonEmpty(c.extension(QString::fromLatin1(ContactFields::fields[field].vcard)));
    }
    bool ok = false;
    const int gender = c.extension(QStringLiteral("X-CRVP-GENDER-ID")).toInt(&ok);
    if (ok)
        r.genderId = QString::number(gender);
    r.groups = c.Categories;
    return r;
}
