#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// What the pairing dialog shows the app: address, port and password, as text and as a QR code.
namespace Pairing {
// The machine's IPv4 addresses, loopback last; empty without any.
QStringList ipv4Addresses();
// A fresh pairing password: four digits, 1000 to 9999.
QString drawPassword();
// "cvn://address:port:password".
QString link(const QString &address, const QString &port, const QString &password);
// The QR code of a text (model 2, automatic mode, level L, smallest version) with a quiet zone of
// quietZone modules, one pixel per module: dark modules 0x000000, the rest 0xFFFFFF. A null image
// when the text cannot be encoded.
QImage qrImage(const QString &text, int quietZone = 2);
} // namespace Pairing
