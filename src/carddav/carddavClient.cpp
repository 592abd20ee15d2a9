/*
 * Sends WebDAV and CardDAV requests without blocking and hands the parsed answers to callbacks.
 * The public calls build a Request; send() wraps it in a Pending that lives through redirects
 * until complete() deletes it and runs the callback. A failure is reported through the result, not
 * thrown: a reply with an error text has status 0, so callers can test the status alone.
 * setAccount() and setPinnedCertificate() must come before the first request, as login and pin are
 * read while a request is running up. Discovery is a chain of such requests, each started from the
 * callback of the one before.
 */
#include "carddavClient.h"

#include "base/localizer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>

namespace {

// Eight redirects are followed; the ninth ends the request with an error, which also breaks loops.
constexpr int MaxRedirects = 8;
const QByteArray XmlType = QByteArrayLiteral("application/xml; charset=utf-8");

QString shown(const QUrl &url)
{
    // For messages: a user name or password written into the address does not reach the screen.
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString fingerprintOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

// Brings a fingerprint into the form fingerprintOf() produces, so that the two can be compared as
// text: "AB:CD:0F" becomes "abcd0f".
QString normalFingerprint(const QString &text)
{
    QString hex;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            hex.append(c.toLower());
    return hex;
}

QString prop(const QString &ns, const char *local)
{
    return DavXml::name(ns, QString::fromLatin1(local));
}

// A member's address from its href, which may be a path or an absolute address.
QUrl resolve(const QUrl &base, const QString &href)
{
    return base.resolved(QUrl(href, QUrl::TolerantMode));
}

QString badAnswer(const DavReply &reply, const QString &why)
{
    return translate("messageCardDavBadAnswer", "Die Antwort von %1 ist ungültig: %2")
        .arg(shown(reply.url), why);
}

} // namespace

// One request from send() to complete(), including its redirects, while each hop has a
// QNetworkReply of its own. The flags record why a reply was aborted, which Qt's error code alone
// does not tell.
struct CarddavClient::Pending {
    Request request;
    Done done;
    QUrl url; // the address asked now (after redirects)
    int hops = 0;
    bool cancelled = false;
    bool tooLarge = false;
    QString certificateFingerprint;
    QStringList certificateErrors;
};

CarddavClient::CarddavClient(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Every request carries its own credentials; nothing is cached between accounts.
    m_network->setStrictTransportSecurityEnabled(false);
}

CarddavClient::~CarddavClient()
{
    // The callbacks of open requests run in here, while the members are still intact. An owner
    // must therefore be able to take a cancelled answer at this point.
    cancel();
}

void CarddavClient::setAccount(const QUrl &accountUrl, const QString &user, const QString &password)
{
    m_accountUrl = accountUrl;
    m_user = user;
    m_password = password;
}

void CarddavClient::setPinnedCertificate(const QString &fingerprint)
{
    m_pinned = normalFingerprint(fingerprint);
}

bool CarddavClient::isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool CarddavClient::sameResource(const QUrl &a, const QUrl &b)
{
    const auto path = [](const QUrl &u) {
        QString p = u.path(QUrl::FullyDecoded);
        while (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80) &&
           path(a) == path(b);
}

// Meant for replies the caller has already judged a failure. The error text comes first because
// such a reply has status 0; an unexpected success such as 200 is reported by its number as well.
QString CarddavClient::describe(const DavReply &reply)
{
    if (!reply.error.isEmpty())
        return reply.error;
    if (reply.status == 401)
        return translate("messageCardDavLogin",
                         "%1 lehnt die Anmeldung ab: Benutzer oder Passwort falsch.")
            .arg(shown(reply.url));
    return translate("messageCardDavStatus", "%1 antwortet mit %2.")
        .arg(shown(reply.url), QString::number(reply.status));
}

QSslConfiguration CarddavClient::sslConfiguration()
{
    // Built on first use and then kept, so a later change of SSL_CERT_FILE has no effect on this
    // client.
    if (!m_sslReady) {
        m_ssl = QSslConfiguration::defaultConfiguration();
        // Qt reads only the system store; OpenSSL's SSL_CERT_FILE names more trusted
        // certificates (a company's own authority, a test's).
        const QString extra = qEnvironmentVariable("SSL_CERT_FILE");
        if (!extra.isEmpty()) {
            QList<QSslCertificate> cas = m_ssl.caCertificates();
            cas += QSslCertificate::fromPath(extra, QSsl::Pem);
            m_ssl.setCaCertificates(cas);
        }
        m_sslReady = true;
    }
    return m_ssl;
}

// The callback runs exactly once for each request that completes, and it may run before send()
// returns: start() completes at once when the address is refused. Callers must have their state
// ready beforehand.
void CarddavClient::send(const Request &request, Done done)
{
    auto *p = new Pending;
    p->request = request;
    p->done = std::move(done);
    p->url = request.url;
    ++m_pending;
    start(p);
}

void CarddavClient::start(Pending *p)
{
    const QUrl &url = p->url;
    const bool tls = url.scheme() == QLatin1String("https");
    if (!tls && url.scheme() != QLatin1String("http")) {
        DavReply r;
        r.url = url;
        r.error = translate("messageCardDavScheme", "%1 ist keine http- oder https-Adresse.")
                      .arg(shown(url));
        complete(p, r);
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "crvp");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // The network manager is shared by the accounts used one after another; without manual cookie
    // handling, one account's session cookie could go out with another's requests.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // When this time passes, Qt aborts the reply with OperationCanceledError, which finished()
    // reports as a timeout. A value of 0 sets no limit.
    if (m_timeoutMs > 0)
        request.setTransferTimeout(m_timeoutMs);
    if (tls)
        request.setSslConfiguration(sslConfiguration());
    // Credentials go with the first request (an answered 401 would send every body twice), to
    // the account's host alone and never in the clear over the network.
    const bool accountHost =
        m_accountUrl.host().compare(url.host(), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
    if (accountHost && !m_user.isEmpty()) {
        // This runs again for the target of a redirect, so the login is left out as soon as a hop
        // leads to another host. Plain http with a login is allowed only on this machine;
        // elsewhere the request ends here before anything is sent.
        if (!tls && !isLoopback(url)) {
            DavReply r;
            r.url = url;
            r.error = translate("messageCardDavPlainPassword",
                                "Das Passwort wird nur verschlüsselt gesendet: %1 ist keine "
                                "https-Adresse.")
                          .arg(shown(url));
            complete(p, r);
            return;
        }
        request.setRawHeader("Authorization",
                             "Basic " +
                                 (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64());
    }
    // A negative depth stands for a request without the header, as with PUT and DELETE here.
    if (p->request.depth >= 0)
        request.setRawHeader("Depth", QByteArray::number(p->request.depth));
    if (!p->request.contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, p->request.contentType);
    for (const auto &[name, value] : p->request.headers)
        request.setRawHeader(name, value);

    // Requests without a body go out without one. PUT is the exception: even an empty card is sent
    // as a body of length zero.
    QNetworkReply *reply =
        p->request.body.isEmpty() && p->request.method != "PUT"
            ? m_network->sendCustomRequest(request, p->request.method)
            : m_network->sendCustomRequest(request, p->request.method, p->request.body);
    m_live.insert(reply, p);
    connect(reply, &QNetworkReply::downloadProgress, this, [p, reply](qint64 received, qint64) {
        if (received > maxBody() && !p->tooLarge) {
            // The flag must be set before abort(), because abort() runs finished() straight away.
            // That deletes p, so nothing may touch p after the call.
            p->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::sslErrors, this,
            [this, p, reply](const QList<QSslError> &errors) { sslErrors(p, reply, errors); });
    connect(reply, &QNetworkReply::finished, this, [this, p, reply] { finished(p, reply); });
}

void CarddavClient::sslErrors(Pending *p, QNetworkReply *reply, const QList<QSslError> &errors)
{
    // If the fingerprint matches the pin, the errors are ignored for this reply and the handshake
    // goes on. Otherwise they are only noted: Qt then fails the connection, and finished() passes
    // the fingerprint and the reasons on, so the user can be asked about this very certificate.
    const QString fingerprint = fingerprintOf(reply->sslConfiguration().peerCertificate());
    if (!m_pinned.isEmpty() && fingerprint == m_pinned) {
        reply->ignoreSslErrors(errors);
        return;
    }
    p->certificateFingerprint = fingerprint;
    for (const QSslError &e : errors)
        p->certificateErrors << e.errorString();
}

void CarddavClient::finished(Pending *p, QNetworkReply *reply)
{
    reply->deleteLater();
    m_live.remove(reply);
    DavReply r;
    r.url = p->url;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        r.headers.insert(name.toLower(), value);
    // Qt also reports HTTP failures as errors, but with codes from 100 up: a 404 arrives as 203.
    // Those count as answers and keep their status and body.
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 100 are the connection's own (refused, closed, timed out, TLS): an answer cut
    // off in the middle of its body is no answer at all.
    const bool connectionFailed = error > QNetworkReply::NoError && error < 100;
    // The order matters. A cancelled request, one that grew too large and one that timed out can
    // all end with OperationCanceledError, so the two flags are checked first and what remains is
    // the timeout.
    if (p->cancelled) {
        r.cancelled = true;
        r.error = translate("messageCardDavCancelled", "Abgebrochen.");
    } else if (p->tooLarge) {
        r.error = translate("messageCardDavTooLarge", "Die Antwort von %1 ist zu groß.")
                      .arg(shown(p->url));
    } else if (!p->certificateFingerprint.isEmpty() && connectionFailed) {
        r.certificateFingerprint = p->certificateFingerprint;
        r.certificateErrors = p->certificateErrors;
        r.error = translate("messageCardDavCertificate",
                            "Das Zertifikat von %1 wird nicht anerkannt (%2). SHA-256: %3")
                      .arg(shown(p->url), r.certificateErrors.join(QStringLiteral("; ")),
                           r.certificateFingerprint);
    } else if (error == QNetworkReply::OperationCanceledError) {
        r.timedOut = true;
        r.error = translate("messageCardDavTimeout", "%1 antwortet nicht.").arg(shown(p->url));
    } else if (connectionFailed || r.status == 0) {
        r.error = translate("messageCardDavNoConnection", "Keine Verbindung zu %1: %2")
                      .arg(shown(p->url), reply->errorString());
    } else {
        r.body = reply->readAll();
    }
    // Headers may have arrived before the connection broke. Resetting the status keeps a 207 with
    // a cut-off body from passing for a complete answer.
    if (!r.error.isEmpty()) {
        r.status = 0;
        r.body.clear();
    }

    // Redirects, followed with the same method and body (Qt would turn a PROPFIND into a GET).
    const bool redirect = r.error.isEmpty() &&
                          (r.status == 301 || r.status == 302 || r.status == 303 ||
                           r.status == 307 || r.status == 308) &&
                          !r.header("location").isEmpty();
    if (redirect) {
        // Qt 6.4 leaves LocationHeader empty for a relative address: the raw header is read.
        const QUrl target =
            p->url.resolved(QUrl(QString::fromUtf8(r.header("location")), QUrl::TolerantMode));
        r.status = 0;
        r.body.clear();
        // The messages name the first address for too many hops and the current one for a bad
        // target. A step from https down to http is refused even where no login would be sent.
        if (++p->hops > MaxRedirects) {
            r.error = translate("messageCardDavRedirects", "Zu viele Weiterleitungen ab %1.")
                          .arg(shown(p->request.url));
        } else if (p->url.scheme() == QLatin1String("https") &&
                   target.scheme() != QLatin1String("https")) {
            r.error = translate("messageCardDavInsecureRedirect",
                                "%1 leitet auf die unverschlüsselte Adresse %2 weiter.")
                          .arg(shown(p->url), shown(target));
        } else if (!target.isValid()) {
            r.error = translate("messageCardDavBadAnswer", "Die Antwort von %1 ist ungültig: %2")
                          .arg(shown(p->url), QStringLiteral("Location"));
        } else {
            // The same Pending goes round again, so hops keeps counting and m_pending stays as it
            // is. start() rebuilds the headers for the new address, and results are later resolved
            // against it.
            p->url = target;
            start(p);
            return;
        }
    }
    complete(p, r);
}

void CarddavClient::complete(Pending *p, DavReply result)
{
    // The callback is moved out and p is gone before it runs, and the count has already dropped.
    // The callback can therefore send new requests or call cancel() without meeting the finished
    // one, and pendingRequests() no longer includes it.
    Done done = std::move(p->done);
    delete p;
    --m_pending;
    if (done)
        done(result);
}

void CarddavClient::cancel()
{
    // abort() finishes each reply at once; callbacks that start new requests are not cancelled.
    const QList<QNetworkReply *> replies = m_live.keys();
    // All replies are marked before the first abort(), since an abort runs callbacks that may call
    // cancel() again. For the same reason the second loop checks whether a reply is still in
    // m_live; the pointers stay valid because finished() only schedules the deletion.
    for (QNetworkReply *reply : replies)
        if (Pending *p = m_live.value(reply))
            p->cancelled = true;
    for (QNetworkReply *reply : replies)
        if (m_live.contains(reply))
            reply->abort();
}

void CarddavClient::propfind(
    const QUrl &url, int depth, const QStringList &properties,
    std::function<void(const DavReply &, const DavXml::Multistatus &)> done)
{
    Request request;
    request.method = "PROPFIND";
    request.url = url;
    request.depth = depth;
    request.contentType = XmlType;
    request.body = DavXml::propfind(properties);
    send(request, [done = std::move(done)](const DavReply &reply) {
        DavXml::Multistatus m;
        // The body is parsed only for 207. For another status the callback gets an empty
        // Multistatus and has to judge by the reply first.
        if (reply.status == 207)
            m = DavXml::readMultistatus(reply.body);
        done(reply, m);
    });
}

// The discovery's steps: the candidates in turn until one names a principal, a home or is an
// address book; then the principal's home; then the home's address books.
void CarddavClient::discover(const QUrl &start, std::function<void(const DavDiscovery &)> done)
{
    QUrl root = start;
    root.setPath(QStringLiteral("/"));
    root.setQuery(QString());
    root.setFragment(QString());
    QUrl wellKnown = root;
    wellKnown.setPath(QStringLiteral("/.well-known/carddav"));
    const bool atRoot = start.path().isEmpty() || start.path() == QLatin1String("/");
    QList<QUrl> candidates;
    if (atRoot)
        candidates = {wellKnown, root};
    else
        candidates = {start, wellKnown};
    discoverAt(candidates, 0, std::move(done));
}

void CarddavClient::discoverAt(const QList<QUrl> &candidates, int index,
                               std::function<void(const DavDiscovery &)> done)
{
    const QStringList props = {
        prop(DavXml::Dav, "current-user-principal"), prop(DavXml::CardDav, "addressbook-home-set"),
        prop(DavXml::Dav, "resourcetype"),           prop(DavXml::Dav, "displayname"),
        prop(DavXml::CalServer, "getctag"),          prop(DavXml::Dav, "sync-token")};
    propfind(candidates.at(index), 0, props,
             [this, candidates, index, done = std::move(done)](const DavReply &reply,
                                                               const DavXml::Multistatus &m) {
                 DavDiscovery found;
                 const bool last = index + 1 >= candidates.size();
                 // A refused login, a certificate or a dead server end the search at once; a
                 // place without WebDAV lets the next candidate try.
                 if (!reply.error.isEmpty() || reply.status == 401 || reply.status == 403 ||
                     (reply.status != 207 && last)) {
                     found.error = describe(reply);
                     found.failure = reply;
                     done(found);
                     return;
                 }
                 // What gets here is an answer that is no use as a multistatus, for instance a 404
                 // or an empty list. With another candidate left it is passed over without a
                 // message; only the last one's failure is reported.
                 if (reply.status != 207 || !m.ok || m.responses.isEmpty()) {
                     if (last) {
                         found.error = badAnswer(reply, m.error);
                         found.failure = reply;
                         done(found);
                     } else {
                         discoverAt(candidates, index + 1, done);
                     }
                     return;
                 }
                 const DavXml::Response &r = m.responses.first();
                 // Relative addresses are resolved against reply.url, the address after redirects.
                 // The well-known place usually redirects, so resolving against the candidate
                 // could give a wrong host or path.
                 const QUrl here = resolve(reply.url, r.href);
                 if (r.isAddressBook()) {
                     found.addressBooks.append(
                         {here, r.text(DavXml::Dav, QStringLiteral("displayname")),
                          r.text(DavXml::CalServer, QStringLiteral("getctag")),
                          r.text(DavXml::Dav, QStringLiteral("sync-token"))});
                     done(found);
                     return;
                 }
                 const DavXml::Property *home =
                     r.found(DavXml::CardDav, QStringLiteral("addressbook-home-set"));
                 const DavXml::Property *principal =
                     r.found(DavXml::Dav, QStringLiteral("current-user-principal"));
                 if (principal && !principal->hrefs.isEmpty())
                     found.principal = resolve(reply.url, principal->hrefs.first());
                 // A home named right here saves the request to the principal. The principal is
                 // asked only when the home is absent, and the next candidate only when both are.
                 if (home && !home->hrefs.isEmpty()) {
                     found.home = resolve(reply.url, home->hrefs.first());
                     discoverHome(found, done);
                 } else if (found.principal.isValid() && !found.principal.isEmpty()) {
                     discoverPrincipal(found.principal, done);
                 } else if (!last) {
                     discoverAt(candidates, index + 1, done);
                 } else {
                     found.error = translate("messageCardDavNoPrincipal",
                                             "%1 nennt keinen Benutzer und kein Adressbuch.")
                                       .arg(shown(reply.url));
                     found.failure = reply;
                     done(found);
                 }
             });
}

void CarddavClient::discoverPrincipal(const QUrl &principal,
                                      std::function<void(const DavDiscovery &)> done)
{
    // Depth 0 asks for the principal itself. The wish for the home is repeated here because many
    // servers state it only on the principal and not on the place first asked.
    propfind(principal, 0, {prop(DavXml::CardDav, "addressbook-home-set")},
             [this, principal, done = std::move(done)](const DavReply &reply,
                                                       const DavXml::Multistatus &m) {
                 DavDiscovery found;
                 found.principal = principal;
                 const DavXml::Property *home =
                     m.ok && !m.responses.isEmpty()
                         ? m.responses.first().found(DavXml::CardDav,
                                                     QStringLiteral("addressbook-home-set"))
                         : nullptr;
                 // Three failures share this branch, and the text is chosen in order: a wrong
                 // status, an unreadable body, and a good answer that names no home.
                 if (!home || home->hrefs.isEmpty()) {
                     found.failure = reply;
                     found.error = reply.status != 207 ? describe(reply)
                                   : !m.ok
                                       ? badAnswer(reply, m.error)
                                       : translate("messageCardDavNoHome",
                                                   "%1 nennt kein Verzeichnis der Adressbücher.")
                                             .arg(shown(reply.url));
                     done(found);
                     return;
                 }
                 found.home = resolve(reply.url, home->hrefs.first());
                 discoverHome(found, done);
             });
}

void CarddavClient::discoverHome(DavDiscovery found, std::function<void(const DavDiscovery &)> done)
{
    const QUrl home = found.home;
    // Depth 1 returns the home and its direct children. Entries that are not address books,
    // usually the home itself among them, are skipped. A home without books is no error: the list
    // stays empty and the caller words the message.
    propfind(
        home, 1,
        {prop(DavXml::Dav, "resourcetype"), prop(DavXml::Dav, "displayname"),
         prop(DavXml::CalServer, "getctag"), prop(DavXml::Dav, "sync-token")},
        [found, done = std::move(done)](const DavReply &reply,
                                        const DavXml::Multistatus &m) mutable {
            if (reply.status != 207 || !m.ok) {
                found.failure = reply;
                found.error = reply.status != 207 ? describe(reply) : badAnswer(reply, m.error);
                done(found);
                return;
            }
            for (const DavXml::Response &r : m.responses) {
                if (!r.isAddressBook())
                    continue;
                found.addressBooks.append({resolve(reply.url, r.href),
                                           r.text(DavXml::Dav, QStringLiteral("displayname")),
                                           r.text(DavXml::CalServer, QStringLiteral("getctag")),
                                           r.text(DavXml::Dav, QStringLiteral("sync-token"))});
            }
            done(found);
        });
}

// Asks for what changed since syncToken; an empty token asks for the whole collection and a first
// token. Only etags are requested, so the cards themselves have to be fetched with multiget().
void CarddavClient::syncCollection(const QUrl &addressBook, const QString &syncToken,
                                   std::function<void(const DavChanges &)> done)
{
    Request request;
    request.method = "REPORT";
    request.url = addressBook;
    request.depth = 0;
    request.contentType = XmlType;
    request.body = DavXml::syncCollection(syncToken, {prop(DavXml::Dav, "getetag")});
    send(request, [addressBook, syncToken, done = std::move(done)](const DavReply &reply) {
        DavChanges c;
        if (reply.status != 207) {
            const QStringList conditions = DavXml::readErrorConditions(reply.body);
            // These codes are ambiguous, and the token decides. A 403 after sending a token sets
            // tokenRefused; without one there was nothing to refuse, so it sets unsupported. A 500
            // counts as a refused token only if one was sent, otherwise just the error remains.
            // The two flags exclude each other, and supported-report in the body wins over both
            // readings.
            const bool refusal =
                reply.error.isEmpty() &&
                (reply.status == 400 || reply.status == 403 || reply.status == 409);
            // A stale token is refused with valid-sync-token (RFC 6578 3.2), by some servers
            // with a bare 403 or 409; a server without the report says supported-report or
            // answers 405 or 501. Either way the caller lists the whole collection anew.
            c.unsupported =
                conditions.contains(prop(DavXml::Dav, "supported-report")) ||
                (reply.error.isEmpty() && (reply.status == 405 || reply.status == 501)) ||
                (refusal && syncToken.isEmpty());
            // Xandikos answers a token it does not know with 500.
            c.tokenRefused =
                !c.unsupported && (conditions.contains(prop(DavXml::Dav, "valid-sync-token")) ||
                                   refusal || (reply.status == 500 && !syncToken.isEmpty()));
            // The error text is set along with the flags, so a caller has to look at unsupported
            // and tokenRefused before treating the error as final.
            c.error = describe(reply);
            done(c);
            return;
        }
        const DavXml::Multistatus m = DavXml::readMultistatus(reply.body);
        if (!m.ok) {
            c.error = badAnswer(reply, m.error);
            done(c);
            return;
        }
        c.syncToken = m.syncToken;
        for (const DavXml::Response &r : m.responses) {
            const QUrl url = resolve(reply.url, r.href);
            if (sameResource(url, addressBook)) {
                // The collection itself: 507 says the answer was cut short (RFC 6578 3.6).
                c.truncated = r.status == 507;
                continue;
            }
            // A member deleted since the token is listed with a status of its own and no
            // properties; it must not land among the changed ones.
            if (r.status == 404) {
                c.removed.append(url);
                continue;
            }
            const QString etag = r.text(DavXml::Dav, QStringLiteral("getetag"));
            if (r.found(DavXml::Dav, QStringLiteral("resourcetype")) && r.isCollection())
                continue;
            c.changed.append({url, etag});
        }
        done(c);
    });
}

void CarddavClient::collectionState(const QUrl &addressBook,
                                    std::function<void(const DavCollectionState &)> done)
{
    // A cheap look at the book alone: if a stored ctag or token still matches, nothing has
    // changed. A server may offer only one of the two, and the other then comes back without a
    // value.
    propfind(addressBook, 0, {prop(DavXml::CalServer, "getctag"), prop(DavXml::Dav, "sync-token")},
             [done = std::move(done)](const DavReply &reply, const DavXml::Multistatus &m) {
                 DavCollectionState s;
                 if (reply.status != 207 || !m.ok || m.responses.isEmpty()) {
                     s.error = reply.status != 207 ? describe(reply) : badAnswer(reply, m.error);
                     done(s);
                     return;
                 }
                 s.ctag = m.responses.first().text(DavXml::CalServer, QStringLiteral("getctag"));
                 s.syncToken = m.responses.first().text(DavXml::Dav, QStringLiteral("sync-token"));
                 done(s);
             });
}

void CarddavClient::listMembers(const QUrl &addressBook,
                                std::function<void(const DavMembers &)> done)
{
    propfind(
        addressBook, 1, {prop(DavXml::Dav, "getetag"), prop(DavXml::Dav, "resourcetype")},
        [addressBook, done = std::move(done)](const DavReply &reply, const DavXml::Multistatus &m) {
            DavMembers list;
            if (reply.status != 207 || !m.ok) {
                list.error = reply.status != 207 ? describe(reply) : badAnswer(reply, m.error);
                done(list);
                return;
            }
            for (const DavXml::Response &r : m.responses) {
                const QUrl url = resolve(reply.url, r.href);
                // The depth 1 answer includes the book itself, and a book may hold
                // sub-collections. Neither is a card, and taking them for one would have them
                // fetched as such.
                if (sameResource(url, addressBook) || r.isCollection())
                    continue;
                list.members.append({url, r.text(DavXml::Dav, QStringLiteral("getetag"))});
            }
            done(list);
        });
}

void CarddavClient::multiget(const QUrl &addressBook, const QList<QUrl> &cards,
                             std::function<void(const DavCards &)> done)
{
    QStringList hrefs;
    for (const QUrl &url : cards)
        hrefs << QString::fromUtf8(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    Request request;
    request.method = "REPORT";
    request.url = addressBook;
    request.depth = 1;
    request.contentType = XmlType;
    request.body = DavXml::multiget(hrefs);
    send(request, [done = std::move(done)](const DavReply &reply) {
        DavCards result;
        if (reply.status != 207) {
            result.error = describe(reply);
            done(result);
            return;
        }
        const DavXml::Multistatus m = DavXml::readMultistatus(reply.body);
        if (!m.ok) {
            result.error = badAnswer(reply, m.error);
            done(result);
            return;
        }
        for (const DavXml::Response &r : m.responses) {
            const QUrl url = resolve(reply.url, r.href);
            const DavXml::Property *data = r.found(DavXml::CardDav, QStringLiteral("address-data"));
            // A card deleted between listing and fetching comes back as 404, and one without
            // address-data cannot be used either. Both lists are built from the responses alone,
            // so a card the server leaves out of its answer appears in neither.
            if (r.status == 404 || !data) {
                result.missing.append(url);
                continue;
            }
            result.cards.append(
                {url, r.text(DavXml::Dav, QStringLiteral("getetag")), data->text.toUtf8()});
        }
        done(result);
    });
}

void CarddavClient::put(const QUrl &card, const QByteArray &vcard, const QString &etag, Done done)
{
    Request request;
    request.method = "PUT";
    request.url = card;
    request.body = vcard;
    request.contentType = QByteArrayLiteral("text/vcard; charset=utf-8");
    // The condition guards against overwriting a change made on the server meanwhile. Without an
    // etag the card is taken as new, and the star makes the server refuse if something exists
    // there; with one, it is replaced only while the server still has that version. A refusal
    // arrives as status 412, not as an error text.
    if (etag.isEmpty())
        request.headers.append({QByteArrayLiteral("If-None-Match"), QByteArrayLiteral("*")});
    else
        request.headers.append({QByteArrayLiteral("If-Match"), etag.toUtf8()});
    send(request, std::move(done));
}

void CarddavClient::remove(const QUrl &card, const QString &etag, Done done)
{
    Request request;
    request.method = "DELETE";
    request.url = card;
    // With an etag the card is deleted only if it is unchanged on the server; an empty one deletes
    // it whatever its version.
    if (!etag.isEmpty())
        request.headers.append({QByteArrayLiteral("If-Match"), etag.toUtf8()});
    send(request, std::move(done));
}
