/*
 * Turns a user name, a host, a port and a certificate into the texts a phone needs to find the
 * server. The functions keep no state, and they only build text: nothing here opens a connection
 * or stores a file. A host goes into a URL through hostPart, whereas the profile holds host and
 * port under separate keys and therefore takes the host bare. The small key helpers each write a
 * name element followed by its value element, the pairing a property list dict is made of, and
 * mobileConfig calls them in document order.
 */
#include "carddavServerProfile.h"

#include "carddavServer.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamWriter>

namespace {
// A colon marks an IPv6 address, whose own colons must be kept apart from the one before the port:
// "::1" becomes "[::1]", a name or an IPv4 address stays as it is. Pass the host without brackets,
// since it would be wrapped a second time.
QString hostPart(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// Random, so two profiles made for the same phone carry different UUIDs.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void key(QXmlStreamWriter &w, const QString &name, const QString &value)
{
    w.writeTextElement(QStringLiteral("key"), name);
    w.writeTextElement(QStringLiteral("string"), value);
}

void intKey(QXmlStreamWriter &w, const QString &name, int value)
{
    w.writeTextElement(QStringLiteral("key"), name);
    w.writeTextElement(QStringLiteral("integer"), QString::number(value));
}

// A property list writes a boolean as an empty element named true or false, not as text inside an
// element, so key() cannot serve here.
void boolKey(QXmlStreamWriter &w, const QString &name, bool value)
{
    w.writeTextElement(QStringLiteral("key"), name);
    w.writeEmptyElement(value ? QStringLiteral("true") : QStringLiteral("false"));
}
} // namespace

QStringList CardDavProfile::lanAddresses()
{
    // Loopback addresses are collected apart and appended, because callers take the first entry as
    // the address to tell a phone; it is a loopback address only when the machine has no other
    // IPv4 address.
    QStringList addresses, loopback;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        (a.isLoopback() ? loopback : addresses) << a.toString();
    }
    return addresses + loopback;
}

QString CardDavProfile::serverUrl(const QString &host, quint16 port)
{
    return QStringLiteral("https://%1:%2/").arg(hostPart(host)).arg(port);
}

QString CardDavProfile::davxLink(const QString &user, const QString &host, quint16 port)
{
    return QStringLiteral("carddavs://%1@%2:%3/")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)), hostPart(host))
        .arg(port);
}

// The outer dict is the profile itself; its PayloadContent array holds the account and, when there
// is one, the certificate. Each writeEndElement closes the innermost open element, so a new
// payload must be opened and closed before the array ends.
QByteArray CardDavProfile::mobileConfig(const QString &user, const QString &host, quint16 port,
                                        const QByteArray &certificatePem)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    w.writeStartElement(QStringLiteral("dict"));
    w.writeTextElement(QStringLiteral("key"), QStringLiteral("PayloadContent"));
    w.writeStartElement(QStringLiteral("array"));

    w.writeStartElement(QStringLiteral("dict"));
    key(w, QStringLiteral("CardDAVAccountDescription"), QStringLiteral("crvp (%1)").arg(host));
    key(w, QStringLiteral("CardDAVHostName"), host);
    intKey(w, QStringLiteral("CardDAVPort"), port);
    key(w, QStringLiteral("CardDAVPrincipalURL"), CardDavPaths::Principal);
    boolKey(w, QStringLiteral("CardDAVUseSSL"), true);
    key(w, QStringLiteral("CardDAVUsername"), user);
    key(w, QStringLiteral("PayloadDescription"), QStringLiteral("CardDAV"));
    key(w, QStringLiteral("PayloadDisplayName"), QStringLiteral("crvp CardDAV"));
    key(w, QStringLiteral("PayloadIdentifier"), QStringLiteral("crvp.carddav.account"));
    key(w, QStringLiteral("PayloadType"), QStringLiteral("com.apple.carddav.account"));
    // The identifiers are the same in each profile; only the UUIDs are drawn afresh.
    key(w, QStringLiteral("PayloadUUID"), uuid());
    intKey(w, QStringLiteral("PayloadVersion"), 1);
    w.writeEndElement();

    // An empty or unreadable PEM gives a null certificate, and the profile then holds the account
    // alone. Otherwise the certificate goes in as DER, in base64 because a data element holds
    // binary content that way.
    const QSslCertificate certificate(certificatePem);
    if (!certificate.isNull()) {
        w.writeStartElement(QStringLiteral("dict"));
        key(w, QStringLiteral("PayloadCertificateFileName"), QStringLiteral("crvp-carddav.cer"));
        w.writeTextElement(QStringLiteral("key"), QStringLiteral("PayloadContent"));
        w.writeTextElement(QStringLiteral("data"),
                           QString::fromLatin1(certificate.toDer().toBase64()));
        key(w, QStringLiteral("PayloadDisplayName"), QStringLiteral("crvp CardDAV"));
        key(w, QStringLiteral("PayloadIdentifier"), QStringLiteral("crvp.carddav.certificate"));
        key(w, QStringLiteral("PayloadType"), QStringLiteral("com.apple.security.pkcs1"));
        key(w, QStringLiteral("PayloadUUID"), uuid());
        intKey(w, QStringLiteral("PayloadVersion"), 1);
        w.writeEndElement();
    }
    w.writeEndElement(); // array

    key(w, QStringLiteral("PayloadDisplayName"), QStringLiteral("crvp: %1").arg(user));
    key(w, QStringLiteral("PayloadIdentifier"), QStringLiteral("crvp.carddav"));
    boolKey(w, QStringLiteral("PayloadRemovalDisallowed"), false);
    key(w, QStringLiteral("PayloadType"), QStringLiteral("Configuration"));
    key(w, QStringLiteral("PayloadUUID"), uuid());
    intKey(w, QStringLiteral("PayloadVersion"), 1);
    w.writeEndElement(); // dict
    w.writeEndElement(); // plist
    w.writeEndDocument();
    return out;
}
