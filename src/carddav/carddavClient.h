#pragma once

#include "davXml.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;

// One answer of the server, or why there was none.
struct DavReply {
    int status = 0;  // the HTTP status; 0 when no answer came
    QByteArray body; // at most CarddavClient::maxBody() bytes
    QUrl url;        // the address that answered, after redirects
    QString error;   // empty when an answer came (of any status); else for the user
    bool cancelled = false;
    bool timedOut = false;
    // When the server's certificate was refused: its SHA-256 fingerprint (lower-case hex) and
    // the reasons, so that the user may accept it (CarddavClient::setPinnedCertificate).
    QString certificateFingerprint;
    QStringList certificateErrors;
    QHash<QByteArray, QByteArray> headers; // names in lower case

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool succeeded() const { return error.isEmpty() && status >= 200 && status < 300; }
    // The ETag the server gave, as it sent it (quotes kept; a weak one keeps its W/).
    QString etag() const { return QString::fromUtf8(header("etag")).trimmed(); }
};

// An address book found on the server.
struct DavAddressBook {
    QUrl url;
    QString displayName;
    QString ctag;
    QString syncToken;
};

// What the discovery found from an address the user gave (the server's root, a principal or an
// address book itself).
struct DavDiscovery {
    QString error; // empty on success (the list may still be empty)
    QUrl principal;
    QUrl home;
    QList<DavAddressBook> addressBooks;
    DavReply failure; // the answer that ended a failed discovery (its certificate, its status)
};

// One member of an address book as a listing names it.
struct DavMember {
    QUrl url;
    QString etag;
};

// A sync-collection answer: what changed since the token and the new token.
struct DavChanges {
    QString error;
    bool tokenRefused = false; // the server no longer honours the token: list everything anew
    bool unsupported = false;  // no sync-collection on this server: use the ctag and ETags
    bool truncated = false;    // more changes wait: ask again with the new token
    QString syncToken;
    QList<DavMember> changed;
    QList<QUrl> removed;
};

struct DavCard {
    QUrl url;
    QString etag;
    QByteArray data; // the vCard as the server sent it (UTF-8)
};

struct DavCards {
    QString error;
    QList<DavCard> cards;
    QList<QUrl> missing; // asked for but gone (404 in the multiget)
};

// A collection's version stamps (PROPFIND depth 0): either may be empty.
struct DavCollectionState {
    QString error;
    QString ctag;
    QString syncToken;
};

struct DavMembers {
    QString error;
    QList<DavMember> members;
};

// HTTP and WebDAV for CardDAV on QNetworkAccessManager, asynchronous on the caller's event loop:
// every call returns at once and calls its callback later, on the same thread, exactly once
// (also when cancelled, with DavReply::cancelled). Redirects are followed here, keeping the
// method and body, up to a few hops. The password goes with the first request as Basic
// credentials, and only over TLS or to a loopback address, and only to the host the account
// names. TLS is checked against the system's certificates, those of the file SSL_CERT_FILE names,
// and a certificate the user accepted (its SHA-256 fingerprint).
class CarddavClient : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const DavReply &)>;

    explicit CarddavClient(QObject *parent = nullptr);
    ~CarddavClient() override;

    // The account: credentials go only to accountUrl's host.
    void setAccount(const QUrl &accountUrl, const QString &user, const QString &password);
    // A certificate the user accepted, by its SHA-256 fingerprint (hex, colons allowed).
    void setPinnedCertificate(const QString &fingerprint);
    // Milliseconds without any data before a request is given up; 0 waits for ever.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    static qint64 maxBody() { return 256LL * 1024 * 1024; }

    // One request. depth < 0 sends no Depth header.
    struct Request {
        QByteArray method;
        QUrl url;
        QByteArray body;
        QByteArray contentType;
        int depth = -1;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };
    void send(const Request &request, Done done);
    // Aborts every request in flight; their callbacks report cancelled.
    void cancel();
    int pendingRequests() const { return m_pending; }

    // Discovery from an address: /.well-known/carddav where the address is the server's root,
    // then current-user-principal, addressbook-home-set and the address books with their names.
    void discover(const QUrl &start, std::function<void(const DavDiscovery &)> done);
    void syncCollection(const QUrl &addressBook, const QString &syncToken,
                        std::function<void(const DavChanges &)> done);
    void collectionState(const QUrl &addressBook,
                         std::function<void(const DavCollectionState &)> done);
    // Every card of the address book with its ETag (PROPFIND depth 1).
    void listMembers(const QUrl &addressBook, std::function<void(const DavMembers &)> done);
    // The cards of one addressbook-multiget; the caller splits long lists into batches.
    void multiget(const QUrl &addressBook, const QList<QUrl> &cards,
                  std::function<void(const DavCards &)> done);
    // PUT of a card: a new one (etag empty: If-None-Match: *) or a change of the version the
    // ETag names (If-Match). A 412 says the server's card changed meanwhile.
    void put(const QUrl &card, const QByteArray &vcard, const QString &etag, Done done);
    // DELETE of the version the ETag names (If-Match; none when empty).
    void remove(const QUrl &card, const QString &etag, Done done);

    // Whether the host is this machine (127.0.0.0/8, ::1, "localhost").
    static bool isLoopback(const QUrl &url);
    // The same resource: scheme, host, port and the decoded path without a trailing slash.
    static bool sameResource(const QUrl &a, const QUrl &b);
    // A readable reason for an answer that did not succeed.
    static QString describe(const DavReply &reply);

private:
    struct Pending;
    void start(Pending *p);
    void finished(Pending *p, QNetworkReply *reply);
    void sslErrors(Pending *p, QNetworkReply *reply, const QList<QSslError> &errors);
    void complete(Pending *p, DavReply result);
    QSslConfiguration sslConfiguration();
    void propfind(const QUrl &url, int depth, const QStringList &properties,
                  std::function<void(const DavReply &, const DavXml::Multistatus &)> done);
    void discoverAt(const QList<QUrl> &candidates, int index,
                    std::function<void(const DavDiscovery &)> done);
    void discoverPrincipal(const QUrl &principal, std::function<void(const DavDiscovery &)> done);
    void discoverHome(DavDiscovery found, std::function<void(const DavDiscovery &)> done);

    QNetworkAccessManager *m_network;
    QUrl m_accountUrl;
    QString m_user;
    QString m_password;
    QString m_pinned;
    int m_timeoutMs = 60000;
    int m_pending = 0;
    bool m_sslReady = false;
    QSslConfiguration m_ssl;
    QHash<QNetworkReply *, Pending *> m_live;
};
