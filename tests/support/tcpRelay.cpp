/*
 * Passes bytes both ways between local clients and the test MariaDB server. The listening socket
 * and both ends of each connection live in the relay's thread; the constructor and dropAll() hop
 * there and wait, while the refusing flag is atomic and set directly.
 */
#include "tcpRelay.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace {
template <typename F> void runIn(QObject *context, F f)
{
    // Blocks until f has run, so the context's thread must be running its event loop and must not
    // be the caller's, which would deadlock.
    QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
}
} // namespace

TcpRelay::TcpRelay()
{
    m_thread.start();
    m_server = new QTcpServer;
    m_server->moveToThread(&m_thread);
    runIn(m_server, [this] {
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
        // Port 0 lets the system pick a free one; it is stored before the constructor returns.
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
    });
}

TcpRelay::~TcpRelay()
{
    // Needs the thread's event loop, so it comes before quit().
    dropAll();
    // Deleted in its own thread as that thread ends.
    m_server->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

void TcpRelay::dropAll()
{
    runIn(m_server, [this] {
        for (QTcpSocket *s : m_server->findChildren<QTcpSocket *>())
            s->abort();
    });
}

void TcpRelay::accept()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        client->setParent(m_server);
        // The connection is already accepted here, so a client sees it break off, not a refused
        // connect.
        if (m_refusing) {
            client->abort();
            client->deleteLater();
            continue;
        }
        // Being a child of m_server lets dropAll() find this end as well.
        auto *upstream = new QTcpSocket(m_server);
        const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
            QObject::connect(from, &QTcpSocket::readyRead, to,
                             [from, to] { to->write(from->readAll()); });
            QObject::connect(from, &QTcpSocket::disconnected, to, [from, to] {
                to->disconnectFromHost();
                from->deleteLater();
            });
        };
        pipe(client, upstream);
        pipe(upstream, client);
        // What the client sends before the server is reached waits in its buffer.
        QObject::connect(upstream, &QTcpSocket::connected, client,
                         [client, upstream] { upstream->write(client->readAll()); });
        upstream->connectToHost(qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"),
                                quint16(qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT")));
    }
}

void betweenActions()
{
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}
