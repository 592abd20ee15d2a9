#include "singleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// The first word of every message: a socket of that name that speaks otherwise is no instance.
constexpr quint32 Magic = 0x63727670; // "crvp"
constexpr quint32 ProtocolVersion = 1;
constexpr char Ack = 'k';
// A message is a few paths: more than this is no message of ours.
constexpr qint64 MaxMessage = 1 << 20;
} // namespace

SingleInstance::SingleInstance(const QString &dataRoot, QObject *parent)
    : QObject(parent), m_name(serverName(dataRoot))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &dataRoot)
{
    const QFileInfo info(dataRoot);
    const QString canonical =
        info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(canonical).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    const QString name =
        QStringLiteral("crvp-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
    // The runtime folder belongs to the user alone; without one, Qt's temporary folder with the
    // user's id in the name (the socket itself is made for the user only, see listen()).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return name;
}

bool SingleInstance::handOver(const QStringList &files, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << Magic << ProtocolVersion << files;
    }
    QByteArray framed;
    {
        QDataStream out(&framed, QIODevice::WriteOnly);
        out << quint32(message.size());
    }
    framed += message;
    socket.write(framed);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == Ack;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // Nobody answered on it (handOver came first): a socket left by a program that ended.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            m_error = m_server->errorString();
            m_server.reset();
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            readFrom(socket);
        }
    });
    return true;
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    QDataStream sizeIn(socket->peek(4));
    quint32 size = 0;
    sizeIn >> size;
    if (size > MaxMessage) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(size))
        return;
    socket->read(4);
    QDataStream in(socket->read(size));
    quint32 magic = 0;
    quint32 version = 0;
    QStringList files;
    in >> magic >> version >> files;
    if (in.status() != QDataStream::Ok || magic != Magic || version != ProtocolVersion) {
        socket->abort();
        return;
    }
    socket->putChar(Ack);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT received(files);
}
