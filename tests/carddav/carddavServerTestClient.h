/*
 * Drives an HTTPS server from inside the test process and turns its answers into values a test can
 * compare. DavClient sends one request and blocks in a local event loop until it finishes or times
 * out; a multistatus body from its reply can then go to parseMultistatus. RawTls bypasses HTTP
 * handling and exchanges bytes the test composes itself. Both wait by running the event loop, so a
 * server on the same thread can answer meanwhile.
 */
#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

// A WebDAV client for the tests: one request at a time over HTTPS, the server's certificate
// accepted only when its SHA-256 fingerprint is the one expected.
struct DavReply {
    // Stays 0 when no HTTP status arrived, for example after a refused connection.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Keys are stored in lower case by DavClient::send, which is why header() lowers the name it
    // looks up.
    QHash<QByteArray, QByteArray> headers;
    QByteArray header(const char *name) const { return headers.value(QByteArray(name).toLower()); }
};

// One <response> of a multistatus: its href, its status line (when it has no propstat) and the
// text of each property found (local name), and the properties it reported missing.
struct DavResponseEntry {
    QString href;
    QString status;
    // Filled only from a propstat whose status contains 200; an empty property is present with an
    // empty string.
    QHash<QString, QString> found;
    // Takes the names from every propstat without 200 in its status, so a 403 lands here as well
    // as a 404.
    QStringList missing;
    QStringList childElements; // local names of elements inside found properties
};

// Walks the XML once, matching local names and ignoring namespaces. Malformed XML ends the loop,
// and the responses closed before the error are still returned.
inline QList<DavResponseEntry> parseMultistatus(const QByteArray &xml, QString *syncToken = nullptr)
{
    QList<DavResponseEntry> out;
    QXmlStreamReader r(xml);
    DavResponseEntry current;
    QString propStatus;
    QHash<QString, QString> props;
    QStringList children;
    // Nesting level: 0 outside prop, 1 directly inside it, 2 inside a property, 3 or more below
    // that. A prop holding resourcetype with an empty collection runs 1, 2, 3, 2, 1, 0, leaving
    // resourcetype with empty text and collection among the children.
    int depthInProp = 0;
    QString propName;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QString n = r.name().toString();
            if (depthInProp == 1) {
                propName = n;
                // The lookup creates the entry, so a property without text is still recorded.
                props[propName];
                ++depthInProp;
                continue;
            }
            if (depthInProp >= 2) {
                children << n;
                ++depthInProp;
                // The text of a nested href counts as the property's value. readElementText
                // consumes the end tag too, so the end branch never sees it and the level has to
                // be lowered here.
                if (n == QLatin1String("href"))
                    props[propName] += r.readElementText(QXmlStreamReader::IncludeChildElements);
                else
                    continue;
                --depthInProp;
                continue;
            }
            if (n == QLatin1String("response"))
                current = DavResponseEntry();
            else if (n == QLatin1String("prop")) {
                depthInProp = 1;
                props.clear();
                children.clear();
            } else if (n == QLatin1String("href"))
                current.href = r.readElementText();
            else if (n == QLatin1String("status"))
                propStatus = r.readElementText();
            else if (n == QLatin1String("sync-token") && syncToken)
                *syncToken = r.readElementText();
        } else if (r.isCharacters() && depthInProp == 2) {
            // Text deeper than level 2 is skipped, apart from the href case above.
            props[propName] += r.text();
        } else if (r.isEndElement()) {
            const QString n = r.name().toString();
            if (depthInProp > 0) {
                --depthInProp;
                if (depthInProp == 0 && n != QLatin1String("prop"))
                    depthInProp = 0;
                continue;
            }
            if (n == QLatin1String("propstat")) {
                // Decided at the end of propstat, when both prop and status have been read,
                // whichever came first.
                if (propStatus.contains(QLatin1String("200"))) {
                    for (auto it = props.cbegin(); it != props.cend(); ++it)
                        current.found.insert(it.key(), it.value().trimmed());
                    current.childElements << children;
                } else {
                    current.missing << props.keys();
                }
                // Cleared so that a propstat's status is not taken for the status of the whole
                // response below.
                propStatus.clear();
            } else if (n == QLatin1String("response")) {
                if (!propStatus.isEmpty())
                    current.status = propStatus;
                propStatus.clear();
                out << current;
            }
        }
    }
    return out;
}

class DavClient
{
public:
    DavClient(quint16 port, const QString &fingerprint) : m_port(port), m_fingerprint(fingerprint)
    {
    }
    void setCredentials(const QString &user, const QString &password)
    {
        // Basic credentials are the base64 of user:password in UTF-8; user a with password b gives
        // YTpi.
        m_auth = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }
    void clearCredentials() { m_auth.clear(); }
    // How long one request may take (20 s unless set).
    void setTimeout(int ms) { m_timeout = ms; }

    // The path must start with a slash, since it is appended directly after the port number.
    DavReply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port) + path));
        // Redirects are handed back as they are, so a test can check the 3xx status and its
        // Location header.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        if (!m_auth.isEmpty())
            request.setRawHeader("Authorization", m_auth);
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", "application/xml; charset=utf-8");
        // Applied last, because setRawHeader replaces an earlier value: a caller can override the
        // default Content-Type or Authorization.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_nam.sendCustomRequest(request, method, body);
        // ignoreSslErrors has to be called while this signal is being handled, or the handshake
        // fails. The expected fingerprint must be written as upper-case hex pairs joined by
        // colons, since the strings are compared exactly.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, reply] {
            const QByteArray der = reply->sslConfiguration().peerCertificate().toDer();
            const QString seen = QString::fromLatin1(
                QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
            if (seen == m_fingerprint)
                reply->ignoreSslErrors();
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // With the loop as context, the timer is dropped when the loop is destroyed, so a late
        // timeout cannot touch it.
        QTimer::singleShot(m_timeout, &loop, &QEventLoop::quit);
        loop.exec();
        DavReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.error = reply->error();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            out.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return out;
    }

private:
    QNetworkAccessManager m_nam;
    quint16 m_port;
    QString m_fingerprint;
    QByteArray m_auth;
    int m_timeout = 20000;
};

// A raw TLS connection for the tests that send what no proper client sends. It waits by running
// the event loop, which also runs the server.
class RawTls
{
public:
    explicit RawTls(quint16 port)
    {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Bytes are collected whenever the event loop runs, including during waits for something
        // else.
        QObject::connect(&m_socket, &QSslSocket::readyRead,
                         [this] { m_data += m_socket.readAll(); });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    bool waitEncrypted()
    {
        // Call this before readAnswer or waitClosed: until the socket is connected isOpen() is
        // false, and both would return at once.
        return QTest::qWaitFor([this] { return m_socket.isEncrypted(); }, 10000);
    }
    void write(const QByteArray &data) { m_socket.write(data); }
    // Writes and waits until the bytes left this side (or the connection ended).
    bool writeAll(const QByteArray &data)
    {
        m_socket.write(data);
        return QTest::qWaitFor(
            [this] {
                // Plain bytes wait in one buffer and their encrypted form in another, so both must
                // be empty.
                return m_socket.encryptedBytesToWrite() == 0 && m_socket.bytesToWrite() == 0;
            },
            20000);
    }
    // Waits until the answer's headers arrived or the server closed; the bytes so far.
    QByteArray readAnswer(int ms = 10000)
    {
        const bool done =
            QTest::qWaitFor([this] { return m_data.contains("\r\n\r\n") || !isOpen(); }, ms);
        Q_UNUSED(done);
        // The buffer is never cleared, so a second call returns immediately with everything
        // received since connecting, the first answer included. The body may still be incomplete,
        // as only the blank line after the headers is awaited.
        return m_data;
    }
    bool waitClosed(int ms = 10000)
    {
        return QTest::qWaitFor([this] { return !isOpen(); }, ms);
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QSslSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_data;
};
