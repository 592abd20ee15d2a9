#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a phone is told to reach the address book: the address for manual entry, the link that
// DAVx5 opens from a QR code, and the configuration profile that iOS installs.
namespace CardDavProfile {
// The machine's addresses a phone on the office network can reach: IPv4 first, loopback last.
QStringList lanAddresses();
// "https://HOST:PORT/" (IPv6 in brackets).
QString serverUrl(const QString &host, quint16 port);
// "carddavs://USER@HOST:PORT/", the user name percent-encoded.
QString davxLink(const QString &user, const QString &host, quint16 port);
// A .mobileconfig (an XML property list) with the CardDAV account of user on host:port over TLS
// and the server's certificate; the password is left out, the phone asks for it while installing.
QByteArray mobileConfig(const QString &user, const QString &host, quint16 port,
                        const QByteArray &certificatePem);
} // namespace CardDavProfile
