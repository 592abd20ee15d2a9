#pragma once

#include "contactImport.h"

#include <QList>
#include <QString>

#include <memory>

// A platform's own address book that the import can read whole (the mail program's contacts
// folder). Each platform provides its implementation; where there is none, available() says why.
class ContactSource
{
public:
    virtual ~ContactSource() = default;
    // False with the reason, shown to the user, when this platform cannot offer the source.
    virtual bool available(QString *whyNot) const = 0;
    // The contacts as records; false with a message when the source could not be reached.
    virtual bool readContacts(QList<TAdressRecord> *contacts, QString *error) = 0;
};

// The mail program's contacts folder of this platform.
std::unique_ptr<ContactSource> mailProgramContacts();
