#pragma once

#include "mailMessage.h"

#include "store/contactFields.h"

#include <QList>
#include <QString>
#include <QStringList>

class ContactList;
class Settings;

// One row of a serial mail: the address (field 0) and the 26 contact texts the mail
// placeholders take, in the order of SerialMail::placeholderColumns().
struct SerialRecipient {
    QString text; // "Lastname, Firstname", or "Absenderkopie"
    QStringList fields;
    bool checked = true;
    QString address() const { return fields.value(0).trimmed(); }
};

// What a serial mail holds besides its recipients.
struct SerialContent {
    QString subject;
    QString html;      // with the placeholders, pictures referred to as "cid:IMAGE<n>"
    QString plainText; // sent without placeholder replacement
    QStringList pictures;
    QStringList attachments;
    QString signature; // HTML lines appended after a "<br>"; empty: none
};

namespace SerialMail {
// The address and the texts of every field with a text placeholder but the mail.
constexpr int FieldCount = ContactFields::textPlaceholderCount();
// The columns behind fields 1 to 26.
QStringList placeholderColumns();
// Every contact of the list's statement in its order that has an address by the receiver
// settings (email.receiver1, and email.receiver2 with failover when the first is empty). Throws
// DbError.
QList<SerialRecipient> selection(ContactList &list);
// The same for another statement of contacts and its ORDER BY.
QList<SerialRecipient> selection(ContactList &list, const QString &query, const QString &order);
// The sender-copy row.
SerialRecipient senderCopy(const QString &senderAddress);
// "[#mail]" and "[#<column>]" replaced by the recipient's texts, HTML-escaped.
QString fill(const QString &html, const SerialRecipient &recipient);
// The message for one recipient.
MailMessage message(const SerialContent &content, const SerialRecipient &recipient,
                    const QString &sender);
// The signature appended to an HTML text: "<br>" and its lines, before "</body>" when there is
// one.
QString withSignature(const QString &html, const QString &signature);
} // namespace SerialMail
