#pragma once

#include "carddavServerXml.h"
#include "davDevices.h"
#include "davHttp.h"

#include <QHash>
#include <QObject>

#include <optional>

// Where the served cards come from. A card is named by the last segment of its href (without
// ".vcf"); an ETag is an opaque text (the server puts the quotes around it). Every call runs on
// the server's thread, one request at a time, so a check and the write after it see the same data.
class CardSource
{
public:
    enum class Version { V3, V4 };
    struct Entry {
        QString name;
        QString etag;
    };
    struct Card {
        QString etag;
        QByteArray data;
    };
    // The changes since a token: valid false when the token is not one this source can honour
    // (made by another source or too old); removed holds the names of deleted cards.
    struct Changes {
        bool valid = false;
        QList<Entry> changed;
        QStringList removed;
        QString token;
    };
    // status: 201 created, 204 replaced or deleted, 400 or 415 with reason for a card that cannot
    // be read (nothing changed), 404 for a missing card, 500 with reason for a store failure.
    struct WriteResult {
        int status = 500;
        QString etag;
        QString reason;
    };

    virtual ~CardSource() = default;
    // Called as the server starts: false with *error when the cards cannot be served.
    virtual bool prepare(QString *error)
    {
        Q_UNUSED(error);
        return true;
    }
    // True while the cards cannot be read or written now (the store is in the middle of another
    // part's work); the request is answered "try again shortly".
    virtual bool isBusy() { return false; }
    virtual QString displayName() = 0;
    // A URI that changes with every change of any card; also the collection's ctag.
    virtual QString syncToken() = 0;
    virtual QList<Entry> entries() = 0;
    virtual std::optional<Entry> entry(const QString &name) = 0;
    virtual std::optional<Card> card(const QString &name, Version version) = 0;
    // An empty token: every card.
    virtual Changes changesSince(const QString &token) = 0;
    virtual WriteResult put(const QString &name, const QByteArray &vcard) = 0;
    virtual WriteResult remove(const QString &name) = 0;
};

// The address book served to phones: WebDAV and CardDAV over DavHttpServer, one principal and
// one address book. Layout:
//   /.well-known/carddav        redirect to the principal
//   /principal/                 the principal (its home set is /addressbooks/)
//   /addressbooks/              the home set
//   /addressbooks/contacts/     the address book; cards are /addressbooks/contacts/NAME.vcf
//   /profile.mobileconfig       the configuration profile of the device that asks (iOS)
// Every request needs a device's user name and password (Basic, over TLS only), checked as soon
// as its headers are complete, so a body without them is never read. Wrong passwords are answered
// after a growing delay, and a device name is locked after MaxWrongPasswords of them for the
// server's life.
class CardDavServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxWrongPasswords = 20;
    static constexpr int DefaultDelayBaseMs = 250;
    static constexpr const char *Realm = "crvp CardDAV";

    CardDavServer(const QString &dataFolder, CardSource *source, QObject *parent = nullptr);
    ~CardDavServer() override;

    DavHttpServer &http() { return m_http; }
    QString dataFolder() const { return m_dataFolder; }
    DavDevices &devices() { return m_devices; }
    // Plain HTTP answers every request with credentials with 403 (tests of that refusal only).
    void setPlain(bool plain) { m_plain = plain; }
    // Makes or loads the certificate and listens. False with errorString().
    bool start(const QHostAddress &address, quint16 port);
    void stop();
    bool isListening() const { return m_http.isListening(); }
    quint16 port() const { return m_http.port(); }
    QString errorString() const { return m_error; }
    QString fingerprint() const { return m_certificate.fingerprint(); }
    int wrongPasswords(const QString &user) const { return m_wrong.value(user); }
    bool isLockedOut(const QString &user) const { return m_wrong.value(user) >= MaxWrongPasswords; }
    // The delay before the answer to the n-th wrong password of a name (n >= 1): the base, doubled
    // with each one, at most 32 times the base.
    static int delayFor(int wrong, int baseMs = DefaultDelayBaseMs);
    void setDelayBase(int ms) { m_delayBase = ms; }

    // The answer to one complete request (the gate has let it through).
    DavHttpResponse handle(const DavHttpRequest &request);
    // The gate's decision on the headers.
    DavHttpGate admit(const DavHttpRequest &request);

Q_SIGNALS:
    // A device's last sync changed (noted at most once a minute); the window refreshes its list.
    void deviceSeen(const QString &name);
    void lockedOut(const QString &name);

private:
    DavHttpResponse options() const;
    DavHttpResponse propfind(const DavHttpRequest &request, const QString &path);
    DavHttpResponse report(const DavHttpRequest &request, const QString &path);
    DavHttpResponse get(const DavHttpRequest &request, const QString &name, bool head);
    DavHttpResponse put(const DavHttpRequest &request, const QString &name);
    DavHttpResponse remove(const DavHttpRequest &request, const QString &name);

    QString m_dataFolder;
    CardSource *m_source;
    DavHttpServer m_http;
    DavDevices m_devices;
    DavCertificate m_certificate;
    QHash<QString, int> m_wrong;
    QString m_error;
    bool m_plain = false;
    int m_delayBase = DefaultDelayBaseMs;
};

// Shared by the server and its tests: the parts of an address.
namespace CardDavPaths {
inline const QString Principal = QStringLiteral("/principal/");
inline const QString Home = QStringLiteral("/addressbooks/");
inline const QString Book = QStringLiteral("/addressbooks/contacts/");
// The configuration profile of the device that asks, for the phone's browser.
inline const QString Profile = QStringLiteral("/profile.mobileconfig");
// The href of a card name, percent-encoded.
QString cardHref(const QString &name);
// The card name of a path inside the address book; empty for any other path.
QString cardName(const QString &decodedPath);
} // namespace CardDavPaths
