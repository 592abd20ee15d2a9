#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One window per data root, as desktop programs keep it: the first program started on a root
// listens on a local socket named after that root; a later start hands its files (or only the
// wish to be shown) to it and ends. Only the same user can reach the socket.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataRoot, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's name for a data root: a folder of the user's own (the runtime folder) and a
    // digest of the root's canonical path.
    static QString serverName(const QString &dataRoot);

    // Gives the files (absolute paths) to the program already running on the root; true when it
    // took them. False when none runs (or it does not answer within the time).
    bool handOver(const QStringList &files, int timeoutMs = 3000);
    // Starts listening for later starts; a socket a crashed program left behind is replaced.
    // False with the reason in error() when the socket cannot be made.
    bool listen();
    QString error() const { return m_error; }

Q_SIGNALS:
    // A later start on the same root: show the window, then open these files (may be empty).
    void received(const QStringList &files);

private:
    void readFrom(QLocalSocket *socket);

    QString m_name;
    QString m_error;
    std::unique_ptr<QLocalServer> m_server;
};
