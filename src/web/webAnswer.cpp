/*
 * Turns a service's JSON body into a Parsed value and an analysed address into a contact. parse()
 * works in stages and returns early with what holds so far: invalid, valid but refused, ok without
 * address, ok with address. Callers therefore check valid, ok() and hasAddress before using the
 * address.
 */
#include "webAnswer.h"

#include "base/localizer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace WebAnswer {

Contact Address::toContact() const
{
    // Pairs each address member with its contact field; a new part needs an entry here, or
    // toContact() drops it.
    static const std::pair<QString Address::*, ContactField::Index> parts[] = {
        {&Address::surname, ContactField::lastname},
        {&Address::firstname, ContactField::firstname},
        {&Address::salutation, ContactField::salutation},
        {&Address::title, ContactField::title},
        {&Address::organisation, ContactField::organisation},
        {&Address::street, ContactField::street},
        {&Address::zipcode, ContactField::postcode},
        {&Address::city, ContactField::city},
        {&Address::country, ContactField::country},
        {&Address::phone, ContactField::phone},
        {&Address::fax, ContactField::fax},
        {&Address::email, ContactField::mail},
        {&Address::internet, ContactField::web},
    };
    Contact c;
    for (const auto &[part, field] : parts)
        c[field] = this->*part;
    return c;
}

Parsed parse(const QByteArray &body)
{
    Parsed p;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // An array is well-formed JSON too, so the object check is needed besides the parse error.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return p;
    // Must precede the ok() call below, which tests valid as well as the status.
    p.valid = true;
    const QJsonObject root = doc.object();
    p.status = root.value(QLatin1String("status")).toString();
    if (!p.ok())
        return p;
    const QJsonValue address = root.value(QLatin1String("address"));
    if (!address.isObject())
        return p;
    p.hasAddress = true;
    const QJsonObject a = address.toObject();
    // toString() gives an empty string for any value that is not a JSON string: a zipcode sent as
    // the number 12345 comes out empty.
    const auto get = [&a](const char *name) { return a.value(QLatin1String(name)).toString(); };
    // The values are assigned by position, so their order must match the member declarations in
    // Address.
    p.address = Address{get("surname"),      get("firstname"), get("salutation"), get("title"),
                        get("organisation"), get("street"),    get("zipcode"),    get("city"),
                        get("country"),      get("phone"),     get("fax"),        get("email"),
                        get("internet")};
    return p;
}

QString invalidAnswerText()
{
    return translate("messageWebAnswerInvalid",
                     "Die Antwort des Servers ist unvollständig oder kein "
                     "gültiges JSON.");
}

} // namespace WebAnswer
