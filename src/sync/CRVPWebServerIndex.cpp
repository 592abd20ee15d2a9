#include "CRVPWebServerIndex.h"

#include "base/errorLog.h"
#include "base/folders.h"
#include "store/dataModul.h"
#include "syncMerge.h"
#include "wireFormat.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray serverName = QByteArrayLiteral("Corvina pro");

// Watches a connection's bytes before the HTTP library reads them. The library (Qt 6.4) hands a
// request over only once its whole body has arrived and keeps all of it in memory until then, so
// the size limit is enforced here: from Content-Length as soon as the headers are complete, and by
// counting the bytes of a body without one. The guard's readyRead slot is connected before the
// library's and therefore runs first.
class BodyGuard : public QObject
{
public:
    static constexpr qsizetype HeadLimit = 64 * 1024;

    BodyGuard(QTcpSocket *socket, SyncServer *server)
        : QObject(socket), m_socket(socket), m_server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, &BodyGuard::inspect);
    }
    // The library handed over a request: the next bytes start a new one.
    void reset()
    {
        m_head.clear();
        m_headLength = -1;
        m_received = 0;
    }

private:
    void inspect()
    {
        const qint64 available = m_socket->bytesAvailable();
        if (m_refused) {
            m_socket->read(available);
            return;
        }
        if (available <= 0)
            return;
        if (m_headLength < 0) {
            m_head += m_socket->peek(qMin<qint64>(available, HeadLimit + 4 - m_head.size()));
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_headLength = end + 4;
                if (announcedLength() > m_server->maxBodySize())
                    return refuse();
            } else if (m_head.size() > HeadLimit) {
                return refuse();
            }
        }
        m_received += available;
        if (m_headLength >= 0 && m_received - m_headLength > m_server->maxBodySize())
            refuse();
    }

    qint64 announcedLength() const
    {
        const QList<QByteArray> lines = m_head.left(m_headLength).split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 &&
                line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
                // A length that is no number is left to the library's parser to reject.
                return ok ? n : 0;
            }
        }
        return 0;
    }

    void refuse()
    {
        m_refused = true;
        // The library must not see (and buffer) any more of this connection.
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, m_server, nullptr);
        m_socket->read(m_socket->bytesAvailable());
        const QByteArray body = Wire::errorAnswer(SyncServer::bodyTooLargeText());
        // No parsed request exists to build a responder from, so the answer is written here.
        m_socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: ") + jsonType +
                        QByteArrayLiteral("\r\nContent-Length: ") +
                        QByteArray::number(body.size()) +
                        QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body);
        m_socket->disconnectFromHost();
        m_server->logFailure(SyncServer::bodyTooLargeText());
    }

    QTcpSocket *m_socket;
    SyncServer *m_server;
    QByteArray m_head;
    qsizetype m_headLength = -1;
    qint64 m_received = 0;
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
        new BodyGuard(socket, m_server);
        addPendingConnection(socket);
    }

private:
    SyncServer *m_server;
};

void resetGuard(QTcpSocket *socket)
{
    for (QObject *child : socket->children())
        if (auto *guard = dynamic_cast<BodyGuard *>(child))
            guard->reset();
}

} // namespace

// --- requests and handlers ---

QString SyncRequest::parameter(const char *name) const
{
    // Form encoding writes a blank as "+"; QUrlQuery alone would keep the plus sign.
    QString encoded = request.url().query(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(encoded).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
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

void TUrlHandler::sendDatabaseError(const DbError &error, bool serverHeader)
{
    r.server.logFailure(error.text());
    sendJson(Wire::errorAnswer(SyncServer::databaseErrorText()), serverHeader);
}

void TUrlHandler::showModel()
{
    r.server.showConnection(r.parameter("model"));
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
    Wire::Envelope answer;
    try {
        r.server.merge().firstClientGetData(answer);
    } catch (const DbError &e) {
        sendDatabaseError(e, true);
        return;
    }
    sendJson(answer.takePieces(), true);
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
        for (const Wire::Change &c : std::as_const(server.contacts))
            answer.addContact(c, true);
    } catch (const DbError &e) {
        sendDatabaseError(e, false);
        return;
    }
    sendJson(answer.take(), false);
}

// --- server ---

SyncServer::SyncServer(Tdata *data, QObject *parent) : QAbstractHttpServer(parent), m_data(data) {}

SyncServer::~SyncServer() = default;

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
    try {
        merge().ensureKeyIndex();
    } catch (const DbError &e) {
        // Only slower without it.
        logFailure(e.text());
    }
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
        handler->Execute();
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
    return SyncMerge(m_data->database());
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
