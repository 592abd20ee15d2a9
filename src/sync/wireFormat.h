#pragma once

#include "store/contact.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <functional>

class QJsonObject;
class QJsonValue;

// The JSON the mobile app and the sync server exchange. Reading goes through QJsonDocument; the
// writer is our own, because the app expects exactly this escaping: inside strings only the double
// quote, the backslash and NUL are escaped, every other character (control characters and line
// breaks included) is written as its UTF-8 bytes. Output is compact.
namespace Wire {

// The contact columns that travel: every field of the field table, in its order.
inline constexpr int FieldCount = Contact::FieldCount;
// Index of birthday among them: an empty value stores NULL.
inline constexpr int BirthdayField = ContactField::birthday;

// Member names the server writes, and the ones it reads from the app, from the field table; three
// differ by direction (lastname, firstname, mobil) and the server does not accept its own names
// back for them.
const std::array<const char *, FieldCount> &serverMembers();
const std::array<const char *, FieldCount> &clientMembers();

// A contact object (its fields and serverKey travel), or a change object when operation is set
// ("i", "u", "d").
struct Change : Contact {
    QString operation;
};

// A change set: "contacts" plus, for the server's own set, "status" and "message".
struct ChangeSet {
    QString status;
    QString message;
    QList<Change> contacts;
};

// Appends a JSON string (quotes included) for UTF-8 text, with the escaping rule above; bytes
// that are not UTF-8 are written as U+FFFD.
void appendString(QByteArray &out, QByteArrayView utf8);
void appendString(QByteArray &out, const QString &text);

// Appends a contact object with the server's member names; with an operation, a change object
// that starts with "server_key" and "operation".
void appendServerContact(QByteArray &out, const Change &contact, bool withOperation);
// The same contact object (without operation) from fields that are UTF-8 text already, as the
// database stores them.
void appendServerContact(QByteArray &out, const std::array<QByteArrayView, FieldCount> &utf8Fields,
                         QByteArrayView utf8ServerKey);

// An answer envelope: "server" "crvp", "status", "message" (unless removed) and, when contacts
// were added, "contacts". The contacts are written first into the pieces that become the answer,
// so a large array is never copied or moved; member order carries no meaning for the app.
class Envelope
{
public:
    explicit Envelope(const QString &status = QStringLiteral("ok"),
                      const QString &message = QString());
    void setStatus(const QString &status) { m_status = status; }
    void setMessage(const QString &message)
    {
        m_message = message;
        m_hasMessage = true;
    }
    void removeMessage() { m_hasMessage = false; }
    QString status() const { return m_status; }
    QString message() const { return m_message; }
    bool hasMessage() const { return m_hasMessage; }

    // Starts "contacts" as an empty array (idempotent).
    void startContacts();
    // The buffer to write one more array element into, after the separator; call after
    // startContacts().
    QByteArray &nextContact();
    void addContact(const Change &contact, bool withOperation);
    int contactCount() const { return m_count; }

    // Hands every full piece of about a MiB to sink as soon as it is complete, instead of keeping
    // it: the envelope then holds one piece at most, whatever the number of contacts. Set it
    // before the first contact; takePieces() gives the sink the last piece and returns nothing.
    void setSink(std::function<void(const QByteArray &piece)> sink) { m_sink = std::move(sink); }

    // The finished JSON text in pieces of about a MiB, to be sent one after the other; the
    // envelope is empty afterwards.
    QByteArrayList takePieces();
    // The same as one text.
    QByteArray take();

private:
    QString m_status;
    QString m_message;
    bool m_hasMessage = true;
    bool m_hasContacts = false;
    int m_count = 0;
    QByteArrayList m_pieces; // the full pieces before m_buffer
    QByteArray m_buffer;
    std::function<void(const QByteArray &piece)> m_sink;
};

// The plain success answer and the error envelope.
QByteArray plainSuccess();
QByteArray errorAnswer(const QString &message);

// A member of an app object as text: a string as it is, a missing member or null as empty text,
// any other value as its JSON text.
QString memberText(const QJsonObject &object, const char *member);
// A contact or change object sent by the app, read with the app's member names.
Change readClientContact(const QJsonObject &object);

// Reads a request body: UTF-8 JSON, one object whose "contacts" is an array of objects. False
// with a short English reason (for the log, not the app) when the body is anything else.
bool readContacts(QByteArrayView body, QList<Change> &contacts, QString *error);

} // namespace Wire
