#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
struct MHD_Daemon;
struct MHD_Connection;

// One request as the handler sees it: header names in lower case, the body complete.
struct DavHttpRequest {
    QByteArray method;
    // The path as sent, percent-encoded, without the query.
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    QHostAddress peer;
    bool tls = false;

    QByteArray header(const char *lowerCaseName) const
    {
        return headers.value(QByteArray(lowerCaseName));
    }
};

struct DavHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Instead of body: the next piece of a long body each call, empty at its end. Called on the
    // server's thread as the client takes the bytes (sent chunked).
    std::function<QByteArray()> stream;

    DavHttpResponse &header(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
    static DavHttpResponse text(int status, const QByteArray &text)
    {
        DavHttpResponse r;
        r.status = status;
        r.body = text;
        if (!text.isEmpty())
            r.header("Content-Type", "text/plain; charset=utf-8");
        return r;
    }
};

// What the gate decides once a request's headers are complete, before any of its body is read.
struct DavHttpGate {
    bool pass = true;
    // When not passed: the answer, sent after delayMs (the connection waits without a thread).
    DavHttpResponse answer;
    int delayMs = 0;
};

// An HTTP(S) server on libmicrohttpd that runs on the thread that made it: the library's epoll
// descriptor is watched by a socket notifier, its timeouts by a timer, and every request is
// handled there to the end, so a handler may use the database and stopping never waits for a
// thread. Any method is taken.
//
// Limits: at most maxConnections at once (further ones are closed at once by the library), a
// request's headers within connectionMemory bytes, idleSeconds without traffic closes a
// connection, a body over maxBodySize is refused (from its Content-Length, or the connection is
// closed once that many bytes arrived), and the bodies being received all together stay within
// maxBufferedBytes.
class DavHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 32;
        int connectionMemory = 64 * 1024;
        int idleSeconds = 30;
        qint64 maxBodySize = 16 * 1024 * 1024;
        qint64 maxBufferedBytes = 64 * 1024 * 1024;
        int listenBacklog = 64;
    };
    using Gate = std::function<DavHttpGate(const DavHttpRequest &)>;
    using Handler = std::function<DavHttpResponse(const DavHttpRequest &)>;

    explicit DavHttpServer(QObject *parent = nullptr);
    ~DavHttpServer() override;

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    // PEM texts; without them the server speaks plain HTTP.
    void setTls(const QByteArray &certificatePem, const QByteArray &keyPem);
    // Asked with the headers only; without a gate every request passes.
    void setGate(Gate gate) { m_gate = std::move(gate); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Listens on address (QHostAddress::Any: every IPv4 and IPv6 address) and port (0 picks a
    // free one). False with errorString() when the library refuses.
    bool start(const QHostAddress &address, quint16 port);
    // Closes every connection; requests being received are dropped.
    void stop();
    bool isListening() const { return m_daemon != nullptr; }
    quint16 port() const { return m_port; }
    bool isTls() const { return !m_certificate.isEmpty(); }
    QString errorString() const { return m_error; }
    int connectionCount() const;
    qint64 bufferedBytes() const { return m_bufferedBytes; }

    // Lets the library do what is due now (tests call it between steps; the notifier does it too).
    void run();

    // The library's callbacks; not for other callers.
    struct Exchange;
    int onAccess(MHD_Connection *connection, const char *url, const char *method,
                 const char *uploadData, size_t *uploadSize, void **state);
    void onCompleted(void **state);

private:
    int answer(MHD_Connection *connection, const DavHttpResponse &response, bool close);
    void schedule();
    void release(Exchange *exchange);

    Limits m_limits;
    Gate m_gate;
    Handler m_handler;
    QByteArray m_certificate, m_key;
    MHD_Daemon *m_daemon = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer = nullptr;
    quint16 m_port = 0;
    QString m_error;
    qint64 m_bufferedBytes = 0;
    bool m_running = false;
    QList<Exchange *> m_suspended;
};

// The server's own certificate: a key and a self-signed certificate made on first use and kept in
// a folder (the key readable by its owner only), renewed when it runs out.
class DavCertificate
{
public:
    // Loads the pair from folder, or makes and stores a new one. False with *error.
    bool ensure(const QString &folder, QString *error);
    QByteArray certificatePem() const { return m_certificate; }
    QByteArray keyPem() const { return m_key; }
    // SHA-256 of the certificate's DER form, as upper-case hex pairs joined by ":".
    QString fingerprint() const { return m_fingerprint; }
    static QString fingerprintOf(const QByteArray &certificatePem);
    static QString certificateFile(const QString &folder);
    static QString keyFile(const QString &folder);

private:
    QByteArray m_certificate, m_key;
    QString m_fingerprint;
};
