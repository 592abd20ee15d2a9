/*
 * Speaks HTTP by hand over one TCP connection to a local port and turns the bytes that come back
 * into replies a test can compare. Sending only queues bytes; the waiting loops pump the event
 * loop, so a server in the same thread can work between two checks. Received bytes collect in one
 * buffer, and parsing removes only a whole answer from it, so later bytes stay for the next call.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QTcpSocket>

// A raw HTTP/1.1 client on 127.0.0.1 for the sync server, driven by the event loop the server runs
// on; it keeps the exact status line, headers and body bytes.
struct HttpReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closed = false; // the server closed the connection after the answer
    // Set once the headers and all Content-Length bytes are there. A cut-off answer can have a
    // status and headers while this is false.
    bool complete = false;

    // Gives the first match, and an empty value also when the header is absent; hasHeader() tells
    // the two apart.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class HttpClient
{
public:
    explicit HttpClient(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    void send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
              const QByteArray &extraHeaders = {})
    {
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // An empty POST still announces "Content-Length: 0", while a GET without a body sends no
        // length.
        if (!body.isEmpty() || method == "POST")
            request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // The blank line follows extraHeaders directly, so each extra header must bring its own
        // "\r\n".
        m_socket.write(request + extraHeaders + "\r\n" + body);
    }
    void sendRaw(const QByteArray &bytes) { m_socket.write(bytes); }

    // Waits for one whole answer (or the server closing) and parses it.
    HttpReply receive(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        HttpReply reply;
        while (timer.elapsed() < timeoutMs) {
            m_buffer += m_socket.readAll();
            if (parse(reply))
                break;
            if (m_socket.state() == QAbstractSocket::UnconnectedState) {
                // Bytes may have arrived between the read above and the state check, so the buffer
                // is filled and parsed once more. A body cut short ends as closed but not
                // complete.
                m_buffer += m_socket.readAll();
                parse(reply);
                reply.closed = true;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (reply.complete && !reply.closed) {
            // A JSON answer ends its connection: give the close a moment to arrive.
            QElapsedTimer closing;
            closing.start();
            // A connection that stays open costs the full 300 ms here and is reported as not
            // closed.
            while (closing.elapsed() < 300 && m_socket.state() != QAbstractSocket::UnconnectedState)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            reply.closed = m_socket.state() == QAbstractSocket::UnconnectedState;
        }
        return reply;
    }

    // Waits until the connection is up (true) or gone.
    bool waitConnected(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && m_socket.state() != QAbstractSocket::ConnectedState &&
               m_socket.state() != QAbstractSocket::UnconnectedState)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    // Waits until the server closed the connection; false when it is still open after the time.
    bool waitClosed(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // What arrives while waiting is kept, so a later receive() can still parse it.
            m_buffer += m_socket.readAll();
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return false;
    }
    void close() { m_socket.abort(); }

    HttpReply request(const QByteArray &method, const QByteArray &target,
                      const QByteArray &body = {})
    {
        send(method, target, body);
        return receive();
    }

private:
    bool parse(HttpReply &reply)
    {
        // Until the answer is whole, parse() returns false and leaves the buffer untouched, so
        // receive() can call it again after each read.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        reply.status = status.value(1).toInt();
        // Repeated calls fill the same reply; without this the headers would pile up.
        reply.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Only the first colon splits, so a value such as "a:b" stays whole.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                reply.headers.append(
                    {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // A missing length counts as 0: the answer is complete at once with an empty body.
        const qint64 length = reply.header("Content-Length").toLongLong();
        // With end at 100 the body starts at 104, so a length of 50 needs 154 bytes in the buffer.
        if (m_buffer.size() - (end + 4) < length)
            return false;
        reply.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        reply.complete = true;
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};
