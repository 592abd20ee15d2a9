#include "CRVPWebServerIndex.h"

#include "base/errorLog.h"
#include "base/folders.h"
#include "store/dataModul.h"
#include "syncMerge.h"
#include "wireFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray serverName = QByteArrayLiteral("Corvina pro");

// Watches a connection before the HTTP library reads it. The library (Qt 6.4) hands a request
// over only once its whole body has arrived and keeps all of it in memory until then, so the
// limits are enforced here, as soon as the request's headers are complete: the password of an
// upload, the body size (from Content-Length, or by counting a body without one) and the bytes
// buffered over all connections. The guard's readyRead slot is connected before the library's and
// therefore runs first. It also closes the connection when it stays idle, and it is a child of the
// socket, so that it counts the connection for as long as the socket exists.
class BodyGuard : public QObject
{
public:
    static constexpr qsizetype HeadLimit = 64 * 1024;

    BodyGuard(QTcpSocket *socket, SyncServer *server)
        : QObject(socket), m_socket(socket), m_server(server)
    {
        server->connectionOpened();
        connect(socket, &QTcpSocket::readyRead, this, &BodyGuard::inspect);
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyGuard::touch);
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->idleTimeout());
        connect(&m_idle, &QTimer::timeout, this, &BodyGuard::closeIdle);
        m_idle.start();
    }
    ~BodyGuard() override
    {
        if (m_server) {
            m_server->releaseBody(m_reserved);
            m_server->connectionClosed();
        }
    }
    // The library handed over a request: the next bytes start a new one.
    void reset()
    {
        m_head.clear();
        m_headLength = -1;
        m_received = 0;
        if (m_server)
            m_server->releaseBody(m_reserved);
        m_reserved = 0;
    }
    // While a handler runs, the connection is not idle.
    void setHandling(bool handling)
    {
        if (handling)
            m_idle.stop();
        else
            m_idle.start();
    }

private:
    void touch()
    {
        if (m_idle.isActive())
            m_idle.start();
    }
    void closeIdle()
    {
        // After a parse error the library drops its own connections to the socket, its deletion
        // included; the guard deletes it either way.
        m_socket->abort();
        m_socket->deleteLater();
    }

    void inspect()
    {
        const qint64 available = m_socket->bytesAvailable();
        if (m_refused) {
            m_socket->skip(available);
            return;
        }
        if (available <= 0 || !m_server)
            return;
        if (m_headLength < 0) {
            m_head += m_socket->peek(qMin<qint64>(available, HeadLimit + 4 - m_head.size()));
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_headLength = end + 4;
                if (!admit())
                    return;
            } else if (m_head.size() > HeadLimit) {
                return refuseTooLarge();
            }
        } else {
            // A body that is still coming in keeps the connection alive; headers do not.
            touch();
        }
        m_received += available;
        if (m_headLength < 0)
            return;
        const qint64 body = m_received - m_headLength;
        if (body > m_server->maxBodySize())
            return refuseTooLarge();
        // A body without a length takes its bytes from the budget as they come.
        if (m_chunked && body > m_reserved) {
            if (!m_server->reserveBody(body - m_reserved))
                return refuseTooLarge();
            m_reserved = body;
        }
    }

    // Decides on a request whose headers are complete; false when it was refused.
    bool admit()
    {
        const QList<QByteArray> lines = m_head.left(m_headLength).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        qint64 announced = 0;
        m_chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
                // A length that is no number is left to the library's parser to reject.
                announced = ok ? n : 0;
            } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
                m_chunked = true;
            }
        }
        if (announced <= 0 && !m_chunked)
            return true;
        // As the library reads the target: path and query apart, tolerantly decoded.
        QUrl url;
        if (target.startsWith('/')) {
            const qsizetype question = target.indexOf('?');
            url.setPath(QString::fromUtf8(target.left(question < 0 ? target.size() : question)),
                        QUrl::TolerantMode);
            if (question >= 0)
                url.setQuery(QString::fromUtf8(target.mid(question + 1)), QUrl::TolerantMode);
        } else {
            url = QUrl::fromEncoded(target, QUrl::TolerantMode);
        }
        if (method != "POST" || !m_server->isUploadPath(url.path())) {
            refuse(QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                     "Connection: close\r\n\r\n"));
            return false;
        }
        // What the upload handlers do first: show the model, check the password.
        m_server->showModel(SyncServer::queryParameter(url, "model"));
        if (!m_server->passwordMatches(SyncServer::queryParameter(url, "password"))) {
            refuse(SyncServer::rawJsonAnswer(Wire::errorAnswer(QStringLiteral("Wrong password!")),
                                             false));
            return false;
        }
        if (announced > m_server->maxBodySize() ||
            (announced > 0 && !m_server->reserveBody(announced))) {
            refuseTooLarge();
            return false;
        }
        m_reserved = qMax<qint64>(announced, 0);
        return true;
    }

    void refuseTooLarge()
    {
        refuse(SyncServer::rawJsonAnswer(Wire::errorAnswer(SyncServer::bodyTooLargeText()), false));
        m_server->logFailure(SyncServer::bodyTooLargeText());
    }

    void refuse(const QByteArray &answer)
    {
        m_refused = true;
        // The library must not see (and buffer) any more of this connection; what it has read so
        // far is dropped.
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, m_server, nullptr);
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_socket->skip(m_socket->bytesAvailable());
        m_server->releaseBody(m_reserved);
        m_reserved = 0;
        m_head.clear();
        m_head.squeeze();
        m_socket->write(answer);
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    QPointer<SyncServer> m_server;
    QTimer m_idle;
    QByteArray m_head;
    qsizetype m_headLength = -1;
    qint64 m_received = 0;
    qint64 m_reserved = 0;
    bool m_chunked = false;
    bool m_refused = false;
};

class GuardedTcpServer : public QTcpServer
{
public:
    GuardedTcpServer(SyncServer *server) : QTcpServer(server), m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_server->connectionCount() >= m_server->maxConnections()) {
            socket->abort();
            delete socket;
            return;
        }
        new BodyGuard(socket, m_server);
        addPendingConnection(socket);
    }

private:
    SyncServer *m_server;
};

BodyGuard *guardOf(QTcpSocket *socket)
{
    for (QObject *child : socket->children())
        if (auto *guard = dynamic_cast<BodyGuard *>(child))
            return guard;
    return nullptr;
}

void resetGuard(QTcpSocket *socket)
{
    if (BodyGuard *guard = guardOf(socket))
        guard->reset();
}

} // namespace

// --- requests and handlers ---

QString SyncRequest::parameter(const char *name) const
{
    return SyncServer::queryParameter(request.url(), name);
}

bool TUrlHandler::checkPassword(bool serverHeader)
{
    if (r.server.passwordMatches(r.parameter("password")))
        return true;
    sendJson(Wire::errorAnswer(QStringLiteral("Wrong password!")), serverHeader);
    return false;
}

void TUrlHandler::sendJson(const QByteArray &json, bool serverHeader)
{
    sendJson(QByteArrayList{json}, serverHeader);
}

void TUrlHandler::sendJson(const QByteArrayList &pieces, bool serverHeader)
{
    qsizetype length = 0;
    for (const QByteArray &piece : pieces)
        length += piece.size();
    QHttpServerResponder responder = SyncServer::responder(r.request, r.socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    if (serverHeader)
        responder.writeHeader(QByteArrayLiteral("Server"), serverName);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), jsonType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(length));
    // The app expects the connection to end with every JSON answer.
    responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    responder.writeBody(QByteArray());
    // The pieces are queued as they are: the socket shares them rather than copying.
    for (const QByteArray &piece : pieces)
        r.socket->write(piece);
    r.socket->disconnectFromHost();
}

void TUrlHandler::sendJsonFile(QFileDevice *file, bool serverHeader)
{
    // Read in pieces of this size, and the next one only when the socket holds less than one:
    // the memory an answer takes stays the same whatever its length.
    constexpr qint64 PieceBytes = 1024 * 1024;
    file->setParent(r.socket);
    file->seek(0);
    QHttpServerResponder responder = SyncServer::responder(r.request, r.socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    if (serverHeader)
        responder.writeHeader(QByteArrayLiteral("Server"), serverName);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), jsonType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(file->size()));
    responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    responder.writeBody(QByteArray());
    QTcpSocket *socket = r.socket;
    auto pump = [socket, file] {
        while (!file->atEnd() && socket->bytesToWrite() < PieceBytes) {
            const QByteArray piece = file->read(PieceBytes);
            if (piece.isEmpty())
                break;
            socket->write(piece);
        }
        if (file->atEnd() || file->error() != QFileDevice::NoError) {
            QObject::disconnect(socket, &QTcpSocket::bytesWritten, file, nullptr);
            // Closes once the last bytes are sent.
            socket->disconnectFromHost();
            file->deleteLater();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, file, pump);
    pump();
}

void TUrlHandler::sendDatabaseError(const DbError &error, bool serverHeader)
{
    r.server.logFailure(error.text());
    sendJson(Wire::errorAnswer(SyncServer::databaseErrorText()), serverHeader);
}

void TUrlHandler::showModel()
{
    r.server.showModel(r.parameter("model"));
}

void TUrlHandlerDefaultDoc::Execute()
{
    SyncServer::responder(r.request, r.socket)
        .write(QByteArrayLiteral("hello from Corvina pro replication"),
               QByteArrayLiteral("text/html; charset=UTF-8"));
}

void TUrlHandlerConnectionTest::Execute()
{
    showModel();
    if (!checkPassword(true))
        return;
    sendJson(Wire::plainSuccess(), true);
}

void TUrlHandlerFirstClientGetData::Execute()
{
    if (!checkPassword(true))
        return;
    // Every contact goes out: the answer is written as the rows are read, a piece of about a MiB
    // at a time, into a file beside the others of the program (its length must be known before
    // the first byte is sent), and sent from there as the connection takes it.
    const QString name = QStringLiteral("crvp-sync-XXXXXX");
    auto spool = std::make_unique<QTemporaryFile>(QDir(folders().tmp).filePath(name));
    if (folders().tmp.isEmpty() || !spool->open()) {
        spool = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(name));
        if (!spool->open()) {
            sendDatabaseError(DbError(spool->errorString()), true);
            return;
        }
    }
    Wire::Envelope answer;
    bool written = true;
    answer.setSink(
        [&](const QByteArray &piece) { written = written && spool->write(piece) == piece.size(); });
    try {
        r.server.merge().firstClientGetData(answer);
    } catch (const DbError &e) {
        sendDatabaseError(e, true);
        return;
    }
    answer.takePieces();
    if (!written || !spool->flush()) {
        sendDatabaseError(DbError(spool->errorString()), true);
        return;
    }
    sendJsonFile(spool.release(), true);
}

void TUrlHandler::finishSync(void (SyncMerge::*done)(const QString &device))
{
    if (!checkPassword(true))
        return;
    r.server.showConnection(QStringLiteral("Synchronisation abgeschlossen"));
    try {
        SyncMerge merge = r.server.merge();
        (merge.*done)(r.parameter("device"));
    } catch (const DbError &e) {
        sendDatabaseError(e, true);
        return;
    }
    sendJson(Wire::plainSuccess(), true);
}

void TUrlHandlerFirstClientGetDataDone::Execute()
{
    finishSync(&SyncMerge::firstClientDone);
}

void TUrlHandlerRegularClientGetDataDone::Execute()
{
    finishSync(&SyncMerge::regularClientDone);
}

void TUrlHandlerFirstClientPostData::Execute()
{
    showModel();
    if (!checkPassword(false))
        return;
    SyncMerge merge = r.server.merge();
    if (!merge.firstClientPostData(r.request.body())) {
        r.server.logFailure(merge.lastError());
        sendJson(Wire::errorAnswer(QStringLiteral("First insert failed")), false);
        return;
    }
    sendJson(Wire::plainSuccess(), false);
}

void TUrlHandlerRegularClientPostData::Execute()
{
    showModel();
    Wire::Envelope answer;
    if (!checkPassword(false))
        return;
    Wire::ChangeSet client;
    QString error;
    if (!Wire::readContacts(r.request.body(), client.contacts, &error)) {
        r.server.logFailure(error);
        sendJson(Wire::errorAnswer(SyncServer::invalidBodyText()), false);
        return;
    }
    try {
        SyncMerge merge = r.server.merge();
        // The window is read and the device's changes applied in one transaction: a failure
        // leaves the database as it was, and the device's sync time does not move anyway.
        SyncMerge::Transaction transaction(r.server.data()->database());
        Wire::ChangeSet server = merge.getServerSyncData(r.parameter("device"));
        if (server.status == QLatin1String("error")) {
            answer.setStatus(server.status);
            answer.setMessage(server.message);
            sendJson(answer.take(), false);
            return;
        }
        SyncMerge::compareServerClientData(server, client);
        merge.insertClientData(client);
        transaction.commit();
        answer.removeMessage();
        answer.startContacts();
        QElapsedTimer sinceKeepAlive;
        sinceKeepAlive.start();
        for (const Wire::Change &c : std::as_const(server.contacts)) {
            answer.addContact(c, true);
            if (answer.contactCount() % 256 == 0 && sinceKeepAlive.elapsed() >= 50) {
                SyncServer::keepAlive();
                sinceKeepAlive.restart();
            }
        }
    } catch (const DbError &e) {
        sendDatabaseError(e, false);
        return;
    }
    sendJson(answer.take(), false);
}

// --- server ---

SyncServer::SyncServer(Tdata *data, QObject *parent) : QAbstractHttpServer(parent), m_data(data) {}

SyncServer::~SyncServer()
{
    // The connections go while the server they report to still exists.
    delete m_tcp;
    m_tcp = nullptr;
}

QHttpServerResponder SyncServer::responder(const QHttpServerRequest &request, QTcpSocket *socket)
{
    return makeResponder(request, socket);
}

SyncServer::StartResult SyncServer::start(quint16 port)
{
    delete m_tcp;
    m_tcp = new GuardedTcpServer(this);
    m_tcp->setListenBacklogSize(5);
    if (!m_tcp->listen(QHostAddress::AnyIPv4, port)) {
        m_error = m_tcp->errorString();
        const bool inUse = m_tcp->serverError() == QAbstractSocket::AddressInUseError;
        delete m_tcp;
        m_tcp = nullptr;
        return inUse ? StartResult::PortInUse : StartResult::Failed;
    }
    m_error.clear();
    // Each change of a device is found by its key and the change log is joined by it; the
    // unique index serves both and keeps two contacts from ever sharing a key.
    if (!m_data->ensureUniqueKeys())
        logFailure(m_data->lastError());
    // A database upgraded before the window table existed gets it now; without it (a read-only
    // file) the exchanges report their database error.
    if (!m_data->ensureSyncWindow())
        logFailure(m_data->lastError());
    bind(m_tcp);
    return StartResult::Listening;
}

bool SyncServer::isListening() const
{
    return m_tcp && m_tcp->isListening();
}

quint16 SyncServer::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

template <class Handler>
void SyncServer::registerHandler(QHttpServerRequest::Method method, const char *path)
{
    m_routes.push_back({method, QString::fromLatin1(path), [](const SyncRequest &request) {
                            return std::unique_ptr<TUrlHandler>(new Handler(request));
                        }});
}

void SyncServer::registerHandlers()
{
    using M = QHttpServerRequest::Method;
    m_routes.clear();
    registerHandler<TUrlHandlerDefaultDoc>(M::Get, "/");
    registerHandler<TUrlHandlerIndex>(M::Get, "/index");
    registerHandler<TUrlHandlerConnectionTest>(M::Get, "/test");
    registerHandler<TUrlHandlerFirstClientGetData>(M::Get, "/firstclient");
    registerHandler<TUrlHandlerFirstClientGetDataDone>(M::Get, "/firstclientdone");
    registerHandler<TUrlHandlerRegularClientGetDataDone>(M::Get, "/regularclientdone");
    registerHandler<TUrlHandlerFirstClientPostData>(M::Post, "/firstclient");
    registerHandler<TUrlHandlerRegularClientPostData>(M::Post, "/regularclient");
}

bool SyncServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    resetGuard(socket);
    const QString path = request.url().path();
    for (const Route &route : m_routes) {
        if (route.method != request.method() || path.compare(route.path, Qt::CaseInsensitive) != 0)
            continue;
        std::unique_ptr<TUrlHandler> handler = route.make(SyncRequest{request, socket, *this});
        BodyGuard *guard = guardOf(socket);
        if (guard)
            guard->setHandling(true);
        ++m_busy;
        handler->Execute();
        --m_busy;
        if (guard)
            guard->setHandling(false);
        return true;
    }
    return false;
}

void SyncServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    resetGuard(socket);
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

SyncMerge SyncServer::merge() const
{
    SyncMerge merge(m_data->database());
    merge.setKeepAlive(&SyncServer::keepAlive);
    return merge;
}

void SyncServer::keepAlive()
{
    // Sockets wait: no other request may start while this one has the database.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
}

void SyncServer::showModel(const QString &model)
{
    if (!isLockedOut())
        Q_EMIT connectionLine(model);
}

QString SyncServer::queryParameter(const QUrl &url, const char *name)
{
    // Form encoding writes a blank as "+"; QUrlQuery alone would keep the plus sign.
    QString encoded = url.query(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(encoded).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

bool SyncServer::isUploadPath(const QString &path) const
{
    for (const Route &route : m_routes)
        if (route.method == QHttpServerRequest::Method::Post &&
            path.compare(route.path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray SyncServer::rawJsonAnswer(const QByteArray &json, bool serverHeader)
{
    QByteArray answer = QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    if (serverHeader)
        answer += QByteArrayLiteral("Server: ") + serverName + QByteArrayLiteral("\r\n");
    answer += QByteArrayLiteral("Content-Type: ") + jsonType +
              QByteArrayLiteral("\r\nContent-Length: ") + QByteArray::number(json.size()) +
              QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + json;
    return answer;
}

bool SyncServer::reserveBody(qint64 bytes)
{
    if (bytes > m_maxBufferedBytes - m_bufferedBytes)
        return false;
    m_bufferedBytes += bytes;
    return true;
}

void SyncServer::releaseBody(qint64 bytes)
{
    m_bufferedBytes = qMax<qint64>(0, m_bufferedBytes - bytes);
}

void SyncServer::connectionClosed()
{
    if (--m_connections > 0)
        return;
#ifdef __GLIBC__
    // The bodies were large blocks that the allocator keeps for reuse; once the last connection
    // is gone (after the socket's own buffers, hence queued) they go back to the system.
    QTimer::singleShot(0, this, [this] {
        if (m_connections == 0)
            malloc_trim(0);
    });
#endif
}

bool SyncServer::passwordMatches(const QString &password)
{
    if (isLockedOut())
        return false;
    if (!m_password.isEmpty() && password == m_password)
        return true;
    if (++m_wrongPasswords == MaxWrongPasswords)
        Q_EMIT lockedOut();
    return false;
}

QString SyncServer::bodyTooLargeText()
{
    return QStringLiteral("Request too large");
}

QString SyncServer::invalidBodyText()
{
    return QStringLiteral("Invalid request body");
}

QString SyncServer::databaseErrorText()
{
    return QStringLiteral("Database error");
}

void SyncServer::logFailure(const QString &text) const
{
    if (!folders().data.isEmpty())
        ErrorLog::append(folders().logFile(), text, QStringLiteral("SyncServer"),
                         QStringLiteral("SyncServer"));
}
