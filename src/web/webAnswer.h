#pragma once

#include "store/contact.h"

#include <QByteArray>
#include <QString>

// The JSON answers of the web services.
namespace WebAnswer {

// The thirteen parts of an analysed address, as the service names them.
struct Address {
    QString surname, firstname, salutation, title, organisation, street, zipcode, city, country,
        phone, fax, email, internet;
    // The contact the address describes: the parts in their fields (zipcode as postcode,
    // internet as web, email as mail), every other field null.
    Contact toContact() const;
};

struct Parsed {
    bool valid = false; // the body is one JSON object
    QString status;     // its member "status" as text (empty when missing or not a string)
    bool hasAddress = false;
    Address address; // "address" of an "ok" answer; missing members are empty
    bool ok() const { return valid && status == QLatin1String("ok"); }
};

// Reads an answer body; anything but one JSON object (no JSON, cut off, an array) is invalid.
Parsed parse(const QByteArray &body);

// The message for an answer that is not valid.
QString invalidAnswerText();

} // namespace WebAnswer
