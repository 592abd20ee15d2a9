#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QFileDevice;
class QTcpServer;
class QTcpSocket;
class QUrl;
class SyncMerge;
struct DbError;
class SyncServer;
class Tdata;

// One request as a handler sees it: the parsed request, its connection and the server.
struct SyncRequest {
    const QHttpServerRequest &request;
    QTcpSocket *socket;
    SyncServer &server;
    // A query parameter, URL-decoded ("+" as a blank); empty when missing.
    QString parameter(const char *name) const;
};

// Base of the endpoint handlers: the server makes one object per request, runs Execute, which
// sends the whole answer itself, and destroys it.
class TUrlHandler
{
public:
    explicit TUrlHandler(const SyncRequest &request) : r(request) {}
    virtual ~TUrlHandler() = default;
    virtual void Execute() = 0;

protected:
    // The pairing-password check; on a mismatch the password error answer is sent and false is
    // returned. Runs before any database access.
    bool checkPassword(bool serverHeader);
    // Sends a JSON answer (status 200) and closes the connection after it.
    void sendJson(const QByteArray &json, bool serverHeader);
    void sendJson(const QByteArrayList &pieces, bool serverHeader);
    // Sends a JSON answer that lies in a file from its start to its end, a piece at a time as the
    // connection takes them; the socket owns the file from here on.
    void sendJsonFile(QFileDevice *file, bool serverHeader);
    // A failed statement: logged, and the app gets the database-error envelope.
    void sendDatabaseError(const DbError &error, bool serverHeader);
    // The end of an exchange: the device's sync bookkeeping by done, then the plain success.
    void finishSync(void (SyncMerge::*done)(const QString &device));
    void showModel();

    SyncRequest r;
};

class TUrlHandlerDefaultDoc : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerIndex : public TUrlHandlerDefaultDoc
{
public:
    using TUrlHandlerDefaultDoc::TUrlHandlerDefaultDoc;
};

class TUrlHandlerConnectionTest : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerFirstClientGetData : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerFirstClientGetDataDone : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerRegularClientGetDataDone : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerFirstClientPostData : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

class TUrlHandlerRegularClientPostData : public TUrlHandler
{
public:
    using TUrlHandler::TUrlHandler;
    void Execute() override;
};

// The sync server the pairing dialog runs: plain HTTP/1.1 on all IPv4 interfaces, on the main
// thread; requests are dispatched by method and path (letter case ignored) to the handlers above,
// everything else gets the library's 404. Every answer of a handler has status 200.
//
// Safety limits, all enforced before the library buffers a body (it keeps a request's bytes until
// the request is complete):
// - Only the two uploads (POST /firstclient, /regularclient) take a body, and only with the right
//   password: as soon as a request's headers are complete, the password in its query is checked
//   and a wrong one is answered at once; any other request announcing a body gets a 404.
// - A body over maxBodySize() is refused from its Content-Length (or, without one, as soon as that
//   many bytes arrived), and so is one that would take the bodies buffered over all connections
//   past maxBufferedBytes().
// - At most maxConnections() connections at once; further ones are closed at once.
// - A connection that sends or takes nothing for idleTimeout() ms is closed; the headers of a
//   request must be complete within that time. Closed connections are deleted, and memory goes
//   back to the system once no connection is left.
// After MaxWrongPasswords wrong pairing passwords the password stops working for this server's
// life.
class SyncServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    enum class StartResult { Listening, PortInUse, Failed };
    static constexpr int MaxWrongPasswords = 20;
    static constexpr qint64 DefaultMaxBodySize = 64 * 1024 * 1024;
    static constexpr qint64 DefaultMaxBufferedBytes = 2 * DefaultMaxBodySize;
    static constexpr int DefaultMaxConnections = 8;
    static constexpr int DefaultIdleTimeout = 30 * 1000;

    explicit SyncServer(Tdata *data, QObject *parent = nullptr);
    ~SyncServer() override;

    // Listens on 0.0.0.0:port with a backlog of 5. Port 0 picks a free port (tests).
    StartResult start(quint16 port);
    bool isListening() const;
    quint16 port() const;
    QString errorString() const { return m_error; }
    // Registers the eight handlers in their fixed order.
    void registerHandlers();

    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }
    int wrongPasswords() const { return m_wrongPasswords; }
    bool isLockedOut() const { return m_wrongPasswords >= MaxWrongPasswords; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }
    void setMaxBufferedBytes(qint64 bytes) { m_maxBufferedBytes = bytes; }
    qint64 maxBufferedBytes() const { return m_maxBufferedBytes; }
    void setMaxConnections(int connections) { m_maxConnections = connections; }
    int maxConnections() const { return m_maxConnections; }
    // Milliseconds; applies to connections made afterwards.
    void setIdleTimeout(int ms) { m_idleTimeout = ms; }
    int idleTimeout() const { return m_idleTimeout; }
    // Open connections, and the body bytes taken for the requests being received.
    int connectionCount() const { return m_connections; }
    qint64 bufferedBytes() const { return m_bufferedBytes; }
    // True while a handler runs.
    bool isBusy() const { return m_busy > 0; }

    Tdata *data() const { return m_data; }
    SyncMerge merge() const;

    // Used by the handlers.
    static QHttpServerResponder responder(const QHttpServerRequest &request, QTcpSocket *socket);
    bool passwordMatches(const QString &password);
    void showConnection(const QString &text) { Q_EMIT connectionLine(text); }
    // The device model a request names, shown unless the password is locked (the notice stays).
    void showModel(const QString &model);
    // A query parameter, URL-decoded ("+" as a blank); empty when missing.
    static QString queryParameter(const QUrl &url, const char *name);
    // True for the paths of the uploads, the only requests with a body.
    bool isUploadPath(const QString &path) const;
    // Keeps the window alive during a long request: pending paints and timers run, while user
    // input and the sockets wait.
    static void keepAlive();
    // The whole answer of a refusal that has no parsed request to answer through: status 200,
    // the JSON body, the connection closed after it.
    static QByteArray rawJsonAnswer(const QByteArray &json, bool serverHeader);
    // Book-keeping of the connection guards.
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes);
    void connectionOpened() { ++m_connections; }
    void connectionClosed();
    // Error texts of this server's own refusals, sent to the app.
    static QString bodyTooLargeText();
    static QString invalidBodyText();
    static QString databaseErrorText();
    // Writes a failure to log.txt (when a data folder is set up).
    void logFailure(const QString &text) const;

Q_SIGNALS:
    // The connection line of the dialog: the device model, or the end of a sync.
    void connectionLine(const QString &text);
    // The pairing password has just stopped working.
    void lockedOut();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QHttpServerRequest::Method method;
        QString path;
        std::function<std::unique_ptr<TUrlHandler>(const SyncRequest &)> make;
    };
    template <class Handler>
    void registerHandler(QHttpServerRequest::Method method, const char *path);

    Tdata *m_data;
    QTcpServer *m_tcp = nullptr;
    QString m_error;
    QString m_password;
    int m_wrongPasswords = 0;
    qint64 m_maxBodySize = DefaultMaxBodySize;
    qint64 m_maxBufferedBytes = DefaultMaxBufferedBytes;
    int m_maxConnections = DefaultMaxConnections;
    int m_idleTimeout = DefaultIdleTimeout;
    int m_connections = 0;
    qint64 m_bufferedBytes = 0;
    int m_busy = 0;
    std::vector<Route> m_routes;
};
