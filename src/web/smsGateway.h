#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class ContactList;
class Settings;

// The SMS gateway's request and the address analysis' request: what is sent where.
namespace SmsGateway {

struct Receiver {
    QString caption; // "lastname, firstname"
    QString mobil;   // as stored
};

// The contacts of the list's selection, in its order, that have a mobile number.
QList<Receiver> receivers(ContactList &list);

// The form body: email, password, receiver (the numbers joined by ";") and message (without
// leading and trailing blanks and line breaks), each value percent-encoded.
QByteArray body(const QString &email, const QString &password, const QStringList &numbers,
                const QString &message);

// The gateway's and the analysis service's addresses from the settings; empty when the setting
// is no HTTPS address.
QUrl gatewayUrl(const Settings &settings);
QUrl analysisUrl(const Settings &settings);

// The analysis body: "address=" and the block without leading and trailing blanks.
QByteArray analysisBody(const QString &block);

// The longest message in characters.
constexpr int MaxMessageLength = 160;

} // namespace SmsGateway
