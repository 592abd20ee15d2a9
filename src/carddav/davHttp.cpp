/*
 * Runs the CardDAV web server on libmicrohttpd and makes the certificate it can serve with. A
 * socket event, a timer or a direct call enters run(), which lets the library work for one round;
 * the library calls back through the trampolines into onAccess() and onCompleted(), and schedule()
 * then sets the next wake-up. A request passes the gate, collects its body, goes to the handler
 * and leaves through answer(). Its Exchange carries the state between callbacks, while
 * m_bufferedBytes and m_suspended span all requests and must be settled whenever one ends. Gate,
 * handler and TLS texts belong in place before start(). DavCertificate works apart from the server
 * and yields PEM texts that setTls() can take.
 */
#include "davHttp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

// State of one request. onAccess() creates it on the first call and hangs it on the library's
// state pointer; onCompleted() deletes it, so no other code may free it.
struct DavHttpServer::Exchange {
    // The delay timer keeps this number instead of a pointer, because the exchange may be gone
    // when the timer fires.
    quint64 id = 0;
    MHD_Connection *connection = nullptr;
    DavHttpRequest request;
    // Bytes this request has taken from the shared budget; release() gives back exactly this many.
    qint64 reserved = 0;
    // Set while a refused request waits; the first call after resuming sends delayedAnswer and
    // clears it.
    bool delayed = false;
    DavHttpResponse delayedAnswer;
};

namespace {
// Shared by all servers of the process, so a number is not given to two requests.
quint64 nextExchangeId = 1;

// Called by the library once per header. Names become lower case because DavHttpRequest::header()
// looks them up that way, and a null value counts as empty.
MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *headers = static_cast<QHash<QByteArray, QByteArray> *>(cls);
    const QByteArray name = QByteArray(key).toLower();
    // Repeated headers are joined as HTTP allows.
    auto it = headers->find(name);
    // Two headers "Accept: a" and "Accept: b" end up as one entry "a, b".
    if (it == headers->end())
        headers->insert(name, QByteArray(value ? value : ""));
    else
        *it += ", " + QByteArray(value ? value : "");
    return MHD_YES;
}

// The library takes plain C functions, so the server travels in cls. A false result from
// onAccess() makes the library close the connection.
MHD_Result accessTrampoline(void *cls, MHD_Connection *connection, const char *url,
                            const char *method, const char *, const char *uploadData,
                            size_t *uploadSize, void **state)
{
    return static_cast<DavHttpServer *>(cls)->onAccess(connection, url, method, uploadData,
                                                       uploadSize, state)
               ? MHD_YES
               : MHD_NO;
}

// Runs when a request has ended, whether answered or broken off; the reason is ignored because the
// cleanup is the same.
void completedTrampoline(void *cls, MHD_Connection *, void **state, MHD_RequestTerminationCode)
{
    static_cast<DavHttpServer *>(cls)->onCompleted(state);
}

// Paths stay as the client sent them; the handler decodes what it needs.
size_t keepEscaped(void *, MHD_Connection *, char *uri)
{
    // The callback must return the length of the text after decoding. Returning the full length
    // leaves "%2F" as three characters, so it cannot be mistaken for a path separator.
    return std::strlen(uri);
}
} // namespace

DavHttpServer::DavHttpServer(QObject *parent) : QObject(parent)
{
    // Single shot, since schedule() works out a new delay after each round.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DavHttpServer::run);
}

DavHttpServer::~DavHttpServer()
{
    stop();
}

// Call this while the server is stopped: start() gives the library pointers into these two arrays,
// so they must stay unchanged as long as it runs.
void DavHttpServer::setTls(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    m_certificate = certificatePem;
    m_key = keyPem;
}

// Builds the bind address and option list, starts the daemon, then hooks its epoll descriptor into
// the Qt event loop. An earlier daemon is stopped first, and m_error holds the reason after a
// false result.
bool DavHttpServer::start(const QHostAddress &address, quint16 port)
{
    stop();
    m_error.clear();
    // No threading flag is given, so the library works only inside MHD_run(). Suspending must be
    // allowed here for the gate's delays to work.
    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr *bindTo = nullptr;
    // The wildcard case leaves bindTo null, and the library binds to the port argument. In the
    // other cases the socket address is passed and carries the port itself.
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv6) {
        flags |= MHD_USE_DUAL_STACK;
    } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        // toIPv4Address() gives a number in host byte order, which the socket needs in network
        // order. The IPv6 bytes below are already in network order and are copied as they are.
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        bindTo = reinterpret_cast<const sockaddr *>(&v4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        flags |= MHD_USE_IPv6;
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6.sin6_addr, &bytes, sizeof bytes);
        bindTo = reinterpret_cast<const sockaddr *>(&v6);
    } else {
        m_error = QStringLiteral("Invalid address to listen on");
        return false;
    }
    if (isTls()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            m_error = QStringLiteral("The HTTP library was built without TLS");
            return false;
        }
        // The library keeps the pointers (zero-terminated, as QByteArray keeps its data).
        flags |= MHD_USE_TLS;
    }

    // At most ten entries are used: six fixed ones, the address, two for TLS and the end mark. The
    // end mark must stay last, as the library reads up to it.
    MHD_OptionItem options[16];
    int n = 0;
    auto add = [&](MHD_OPTION option, intptr_t value, void *pointer) {
        options[n++] = MHD_OptionItem{option, value, pointer};
    };
    add(MHD_OPTION_CONNECTION_LIMIT, m_limits.maxConnections, nullptr);
    add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.connectionMemory, nullptr);
    add(MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idleSeconds, nullptr);
    add(MHD_OPTION_LISTEN_BACKLOG_SIZE, m_limits.listenBacklog, nullptr);
    add(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completedTrampoline), this);
    add(MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&keepEscaped), nullptr);
    if (bindTo)
        add(MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr *>(bindTo));
    if (isTls()) {
        add(MHD_OPTION_HTTPS_MEM_CERT, 0, m_certificate.data());
        add(MHD_OPTION_HTTPS_MEM_KEY, 0, m_key.data());
    }
    add(MHD_OPTION_END, 0, nullptr);

    // Cleared so that a leftover code from an earlier call is not reported as the reason. If it is
    // still 0 after a failure, the message goes without one.
    errno = 0;
    m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, &accessTrampoline, this,
                                MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!m_daemon) {
        const int code = errno;
        m_error =
            code == EADDRINUSE ? QStringLiteral("The port %1 is already in use").arg(port)
            : code
                ? QStringLiteral("Cannot listen on %1 port %2: %3")
                      .arg(address.toString())
                      .arg(port)
                      .arg(QString::fromLocal8Bit(std::strerror(code)))
                : QStringLiteral("Cannot listen on %1 port %2").arg(address.toString()).arg(port);
        return false;
    }
    // With port 0 the system picks the port, so the real number is asked back from the library.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    const MHD_DaemonInfo *epoll = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    // The epoll descriptor turns readable when any socket the library watches has an event, so one
    // notifier covers the listener and all connections.
    m_notifier = new QSocketNotifier(epoll->epoll_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DavHttpServer::run);
    // Arms the timer for the first time; from then on run() does it.
    schedule();
    return true;
}

// The order matters: wake-ups end first, then suspended connections are resumed, then the daemon
// is stopped. Does nothing when no daemon runs.
void DavHttpServer::stop()
{
    if (!m_daemon)
        return;
    // Stopping here would destroy the daemon while MHD_run() is still using it. Until the
    // postponed call runs, isListening() stays true.
    if (m_running) {
        // Called from a handler: the library finishes its round first.
        QTimer::singleShot(0, this, &DavHttpServer::stop);
        return;
    }
    delete m_notifier;
    m_notifier = nullptr;
    m_timer->stop();
    // The library refuses to stop while a connection is suspended; resumed ones it closes.
    for (Exchange *exchange : std::as_const(m_suspended))
        MHD_resume_connection(exchange->connection);
    // A delay timer still pending finds its number no longer in the list and does nothing.
    m_suspended.clear();
    // The member is cleared before the daemon is stopped, because stopping calls onCompleted() for
    // open requests; anything reaching run() or schedule() meanwhile sees no daemon and returns.
    MHD_Daemon *daemon = m_daemon;
    m_daemon = nullptr;
    MHD_stop_daemon(daemon);
    m_port = 0;
    m_bufferedBytes = 0;
}

int DavHttpServer::connectionCount() const
{
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info ? int(info->num_connections) : 0;
}

// One round of library work. The m_running guard keeps a handler that ends up here again from
// entering MHD_run() a second time, and tells stop() to wait.
void DavHttpServer::run()
{
    if (!m_daemon || m_running)
        return;
    m_running = true;
    // Taken before the round to see whether connections closed: 32 before and 31 after leads to a
    // second round.
    const int before = connectionCount();
    MHD_run(m_daemon);
    // At its connection limit the library stops watching the listening socket and takes it back
    // at the start of its next round; without a round now, no new connection would wake it.
    if (connectionCount() < before)
        MHD_run(m_daemon);
    m_running = false;
    schedule();
}

// Sets the timer to the library's next deadline, capped at longest. Below the limit, a deadline in
// 5000 ms gives 5000 and one in 90000 ms gives 60000; at the limit both give 250. With no deadline
// and room for connections the timer stops, and the notifier alone wakes the server.
void DavHttpServer::schedule()
{
    if (!m_daemon)
        return;
    MHD_UNSIGNED_LONG_LONG ms = 0;
    MHD_UNSIGNED_LONG_LONG longest = 60 * 1000;
    // At the limit, look again soon in any case (see run()).
    if (connectionCount() >= m_limits.maxConnections)
        longest = 250;
    if (MHD_get_timeout(m_daemon, &ms) == MHD_YES)
        m_timer->start(int(qMin(ms, longest)));
    else if (longest < 60 * 1000)
        m_timer->start(int(longest));
    else
        m_timer->stop();
}

namespace {
// The body handed to the library without a copy: it reads from the text and frees it with the
// response.
ssize_t readBody(void *cls, uint64_t pos, char *buf, size_t max)
{
    // The library passes the offset, so no position is kept. With 65536 bytes of room, a body of
    // 100000 bytes goes out as 65536 and then 34464.
    const auto *body = static_cast<const QByteArray *>(cls);
    if (pos >= uint64_t(body->size()))
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t n = qMin(max, size_t(uint64_t(body->size()) - pos));
    std::memcpy(buf, body->constData() + pos, n);
    return ssize_t(n);
}

void freeBody(void *cls)
{
    delete static_cast<QByteArray *>(cls);
}

// Reading state of a streamed answer: the source, the piece in hand and how much of it has been
// sent. It is owned by the library's response and freed by freeStream().
struct Stream {
    std::function<QByteArray()> next;
    QByteArray piece;
    qsizetype at = 0;
};

// Ignores the library's offset, since pieces come strictly in order. A piece of 10 bytes with room
// for 4 is sent as 4, 4 and 2, and only then is next() called again.
ssize_t readStream(void *cls, uint64_t, char *buf, size_t max)
{
    auto *s = static_cast<Stream *>(cls);
    // An exception must not travel through the library's C code, so it is caught here.
    try {
        while (s->at >= s->piece.size()) {
            s->piece = s->next();
            s->at = 0;
            if (s->piece.isEmpty())
                return MHD_CONTENT_READER_END_OF_STREAM;
        }
    } catch (const std::exception &) {
        // A half-sent answer cannot change its status: the connection ends, the client retries.
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const size_t n = qMin(max, size_t(s->piece.size() - s->at));
    std::memcpy(buf, s->piece.constData() + s->at, n);
    s->at += qsizetype(n);
    return ssize_t(n);
}

void freeStream(void *cls)
{
    delete static_cast<Stream *>(cls);
}
} // namespace

// Wraps the answer in a library response and queues it. The heap copy of the body or stream
// belongs to the response once that is created; if creation fails, the free callback will not run
// and the copy is deleted here.
int DavHttpServer::answer(MHD_Connection *connection, const DavHttpResponse &response, bool close)
{
    MHD_Response *r = nullptr;
    if (response.stream) {
        auto *stream = new Stream{response.stream, {}, 0};
        r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &readStream, stream,
                                              &freeStream);
        if (!r)
            delete stream;
    } else {
        auto *body = new QByteArray(response.body);
        r = MHD_create_response_from_callback(uint64_t(body->size()), 64 * 1024, &readBody, body,
                                              &freeBody);
        if (!r)
            delete body;
    }
    if (!r)
        return false;
    for (const auto &[name, value] : response.headers)
        MHD_add_response_header(r, name.constData(), value.constData());
    // Used when a request is refused before its body was read: closing keeps the unread bytes from
    // being taken for the next request.
    if (close)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), r);
    // Gives up only this function's reference. A queued response lives on until it is sent; one
    // that could not be queued is freed here along with its body.
    MHD_destroy_response(r);
    return queued == MHD_YES;
}

// The library calls this several times per request: first with the headers only, then with each
// chunk of the body, and finally with no data. The state pointer tells the first call from the
// later ones. Returning false drops the connection without an answer.
int DavHttpServer::onAccess(MHD_Connection *connection, const char *url, const char *method,
                            const char *uploadData, size_t *uploadSize, void **state)
{
    auto *exchange = static_cast<Exchange *>(*state);
    if (!exchange) {
        // Stored in the state before any early return, so onCompleted() finds and frees it however
        // the request ends.
        exchange = new Exchange;
        exchange->id = nextExchangeId++;
        exchange->connection = connection;
        *state = exchange;
        DavHttpRequest &request = exchange->request;
        request.method = QByteArray(method);
        request.path = QByteArray(url);
        request.tls = isTls();
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &request.headers);
        if (const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            request.peer = QHostAddress(info->client_addr);

        if (m_gate) {
            DavHttpGate gate = m_gate(request);
            if (!gate.pass) {
                if (gate.delayMs <= 0)
                    return answer(connection, gate.answer, true);
                // Waits without holding anything but the connection; the answer follows.
                exchange->delayed = true;
                exchange->delayedAnswer = std::move(gate.answer);
                // Listed so that stop() can resume the connection, which the library demands
                // before it shuts down.
                m_suspended.append(exchange);
                MHD_suspend_connection(connection);
                const quint64 id = exchange->id;
                QTimer::singleShot(gate.delayMs, this, [this, id] {
                    for (qsizetype i = 0; i < m_suspended.size(); ++i) {
                        if (m_suspended[i]->id != id)
                            continue;
                        // Taken off the list before resuming, so stop() cannot resume it again.
                        // The library only acts on a resumed connection in its next round, hence
                        // run(), and the loop must end because the list has changed.
                        MHD_resume_connection(m_suspended.takeAt(i)->connection);
                        run();
                        return;
                    }
                });
                return true;
            }
        }
        // A stated length is checked and reserved in full before the body arrives, so a client
        // learns of a refusal early. "abc" and "-1" both get 400.
        const QByteArray length = request.header("content-length");
        if (!length.isEmpty()) {
            bool ok = false;
            const qint64 bytes = length.trimmed().toLongLong(&ok);
            if (!ok || bytes < 0)
                return answer(connection, DavHttpResponse::text(400, "Invalid Content-Length\n"),
                              true);
            if (bytes > m_limits.maxBodySize)
                return answer(connection, DavHttpResponse::text(413, "Request body too large\n"),
                              true);
            // Compares with what is left of the budget: with the default 64 MiB and 60 MiB taken,
            // a body of 5 MiB gets 503 and one of 4 MiB still fits.
            if (bytes > m_limits.maxBufferedBytes - m_bufferedBytes)
                return answer(connection,
                              DavHttpResponse::text(503, "Busy, try again later\n")
                                  .header("Retry-After", "5"),
                              true);
            m_bufferedBytes += bytes;
            exchange->reserved = bytes;
            exchange->request.body.reserve(bytes);
        }
        // Success without a queued answer tells the library to go on and read the body.
        return true;
    }

    // After resuming, the library calls again with the same state; the stored answer goes out and
    // the handler is never asked.
    if (exchange->delayed) {
        if (*uploadSize > 0)
            return false;
        exchange->delayed = false;
        return answer(connection, exchange->delayedAnswer, true);
    }

    if (*uploadSize > 0) {
        // The size is noted before it is set to 0, which tells the library that the whole chunk
        // was consumed.
        const qint64 bytes = qint64(*uploadSize);
        *uploadSize = 0;
        QByteArray &body = exchange->request.body;
        // Checked for every chunk, as a body sent without Content-Length has not met the limit
        // yet.
        if (body.size() + bytes > m_limits.maxBodySize)
            return false;
        // With nothing reserved, a chunk of 1000 bytes takes 1000 from the budget and a following
        // one of 500 takes 500 more. A body with a stated length is already covered and skips
        // this.
        if (body.size() + bytes > exchange->reserved) {
            // A body without a length takes its bytes from the budget as they come.
            const qint64 more = body.size() + bytes - exchange->reserved;
            if (more > m_limits.maxBufferedBytes - m_bufferedBytes)
                return false;
            m_bufferedBytes += more;
            exchange->reserved += more;
        }
        body.append(uploadData, bytes);
        return true;
    }

    // Reached once no data is left, so the handler sees the complete body. It runs inside
    // MHD_run(), and nothing else is served until it returns.
    const DavHttpResponse response =
        m_handler ? m_handler(exchange->request) : DavHttpResponse::text(404, "Not found\n");
    // The body is no longer needed after the handler, so its share is free before a slow client
    // has taken the answer.
    release(exchange);
    return answer(connection, response, false);
}

// Can be called twice for one request, after the handler and again on completion: reserved is 0 by
// then, so the second call subtracts nothing.
void DavHttpServer::release(Exchange *exchange)
{
    m_bufferedBytes = qMax<qint64>(0, m_bufferedBytes - exchange->reserved);
    exchange->reserved = 0;
    exchange->request.body = QByteArray();
}

// Last callback of a request. It returns any bytes still reserved and takes the exchange off the
// suspended list before deleting it, so that list holds no dangling pointer.
void DavHttpServer::onCompleted(void **state)
{
    auto *exchange = static_cast<Exchange *>(*state);
    if (!exchange)
        return;
    release(exchange);
    m_suspended.removeOne(exchange);
    delete exchange;
    *state = nullptr;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Turns an OpenSSL free function into a unique_ptr deleter, so early returns below release their
// objects.
template <class T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Copies the text, because the memory belongs to the BIO and goes away with it.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// Gives null for text that holds no readable certificate; callers must check.
CertPtr readCertificate(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The value is in OpenSSL's configuration syntax. The certificate stands as both issuer and
// subject because it signs itself. X509_add_ext() stores a copy, so ext is freed either way.
bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Phones accept a self-signed server certificate only within about two years and with the names
// and the server purpose stated.
constexpr int ValidDays = 800;

// Makes a P-256 key and a certificate signed with it. The outputs are set only on success. Signing
// comes after all fields and extensions, since the signature covers them.
bool makePair(QByteArray *certificatePem, QByteArray *keyPem)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        return false;
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return false;
    // Clears the top bit so the serial stays positive within 16 bytes: 0x9A becomes 0x1A.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the certificate's own serial field, so the returned pointer is not freed here.
    ASN1_INTEGER *number = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    if (!number)
        return false;
    // Starts an hour in the past, so a client whose clock runs slightly behind does not find it
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(ValidDays) * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    const QByteArray common = host.isEmpty() ? QByteArray("localhost") : host;
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(common.constData()), -1, -1,
                               0);
    // Issuer equal to subject is what marks it as self-signed.
    X509_set_issuer_name(cert.get(), name);
    QByteArray names = "DNS:" + common + ",DNS:localhost";
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol ||
            (a.protocol() == QAbstractSocket::IPv6Protocol && a.scopeId().isEmpty()))
            names += ",IP:" + a.toString().toLatin1();
    if (!addExtension(cert.get(), NID_subject_alt_name, names.constData()) ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth"))
        return false;
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    BioPtr certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certBio.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return false;
    *certificatePem = bioText(certBio.get());
    *keyPem = bioText(keyBio.get());
    return true;
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
// leaves the old file intact. Permissions are narrowed before the data is written.
bool writePrivate(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(data) != data.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
} // namespace

QString DavCertificate::certificateFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("carddav-certificate.pem"));
}

QString DavCertificate::keyFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("carddav-key.pem"));
}

// Returns an empty string for an unreadable certificate. The 32 digest bytes become 95 characters,
// such as "AB:0F:...".
QString DavCertificate::fingerprintOf(const QByteArray &certificatePem)
{
    CertPtr cert = readCertificate(certificatePem);
    if (!cert)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1)
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex(':').toUpper());
}

// Uses the stored pair if it can be read and is valid for more than 30 days; otherwise it makes a
// new one, so a missing file, a broken certificate and a near expiry share one path.
bool DavCertificate::ensure(const QString &folder, QString *error)
{
    QFile certFile(certificateFile(folder)), keyFileHandle(keyFile(folder));
    if (certFile.open(QIODevice::ReadOnly) && keyFileHandle.open(QIODevice::ReadOnly)) {
        const QByteArray cert = certFile.readAll(), key = keyFileHandle.readAll();
        CertPtr parsed = readCertificate(cert);
        // Renewed a month before it runs out, so no phone meets an expired one.
        if (parsed && X509_cmp_time(X509_get0_notAfter(parsed.get()), nullptr) > 0) {
            // A certificate with 40 days left is kept, one with 20 days left is replaced. The
            // comparison gives 0 for a date it cannot read, which also leads to a new pair.
            time_t soon = time(nullptr) + 30 * 24 * 3600;
            if (X509_cmp_time(X509_get0_notAfter(parsed.get()), &soon) > 0 && !key.isEmpty()) {
                m_certificate = cert;
                m_key = key;
                m_fingerprint = fingerprintOf(cert);
                return true;
            }
        }
    }
    QByteArray cert, key;
    if (!makePair(&cert, &key)) {
        *error = QStringLiteral("Cannot make the server certificate");
        return false;
    }
    // The key first: a certificate without its key is never left behind as valid.
    if (!writePrivate(keyFile(folder), key, error) ||
        !writePrivate(certificateFile(folder), cert, error))
        return false;
    // Set only after both files are written, so on failure the object keeps what it held before.
    m_certificate = cert;
    m_key = key;
    m_fingerprint = fingerprintOf(cert);
    return true;
}
