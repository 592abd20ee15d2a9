#pragma once

#include <QTcpServer>
#include <QThread>

#include <atomic>

// Forwards connections on a port of 127.0.0.1 to the test MariaDB server, in a thread of its own
// (the data module's statements block the test's thread while they wait for an answer).
// Dropping every connection is what a server restart does to its clients; refusing new ones is
// a server that is down.
class TcpRelay
{
public:
    TcpRelay();
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;
    quint16 port() const { return m_port; }
    void dropAll();
    void setRefusing(bool refusing) { m_refusing = refusing; }

private:
    void accept();

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<bool> m_refusing{false};
};

// Lets the event loop wait for the user once, as it does between two actions (QTest::qWait
// only polls).
void betweenActions();
