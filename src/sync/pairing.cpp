/*
 * Produces what the pairing dialog displays: the addresses, a drawn password, the link that joins
 * them with the port, and that link's QR picture. Nothing is kept between calls, so the caller
 * holds the password and passes it to each link.
 */
#include "pairing.h"

#include <QNetworkInterface>
#include <QRandomGenerator>

#include <qrencode.h>

#include <memory>

QStringList Pairing::ipv4Addresses()
{
    // Two lists keep the system's order within each group, so a non-loopback address comes first
    // whenever there is one.
    QStringList addresses, loopback;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        (a.isLoopback() ? loopback : addresses) << a.toString();
    }
    return addresses + loopback;
}

QString Pairing::drawPassword()
{
    // bounded(9000) gives 0 to 8999; the added 1000 rules out leading zeros.
    return QString::number(QRandomGenerator::system()->bounded(9000) + 1000);
}

QString Pairing::link(const QString &address, const QString &port, const QString &password)
{
    return QStringLiteral("cvn://") + address + QLatin1Char(':') + port + QLatin1Char(':') +
           password;
}

QImage Pairing::qrImage(const QString &text, int quietZone)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the encoder pick the smallest version; the mode hint only matters for Kanji,
    // the encoder chooses numeric, alphanumeric and byte segments itself.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return QImage();
    const int modules = code->width;
    // The zone lies on both sides: 21 modules with a zone of 2 make 25 pixels.
    const int size = modules + 2 * quietZone;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(0xFFFFFFu);
    for (int row = 0; row < modules; ++row)
        for (int col = 0; col < modules; ++col)
            if (code->data[row * modules + col] & 1)
                image.setPixel(col + quietZone, row + quietZone, 0xFF000000u);
    return image;
}
