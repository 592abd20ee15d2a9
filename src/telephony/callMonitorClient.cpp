/*
 * Turns the text lines of a router's call monitor into events and keeps the connection that brings
 * them alive. Parsing holds no state; the client is driven by single-shot timers and by the
 * signals of at most two sockets, m_socket in use and m_probe on trial. A failed connect, a closed
 * connection and a failed probe all end in lost(), which drops both sockets and arms the timer
 * that leads back to connectNow(). Received bytes gather in m_buffer until a line break completes
 * a line, which is then parsed and reported by signal.
 */
#include "callMonitorClient.h"

#include <QList>

namespace {
// Empty text passes, so a withheld caller and the numbers a kind does not carry are accepted; a
// space or hyphen inside a number is not.
bool isNumberText(const QString &s)
{
    for (const QChar c : s)
        if (!c.isDigit() && c != QLatin1Char('+') && c != QLatin1Char('#') && c != QLatin1Char('*'))
            return false;
    return true;
}
} // namespace

std::optional<CallMonitorEvent> CallMonitorEvent::parse(const QByteArray &raw, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<CallMonitorEvent> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QByteArray bytes = raw;
    // readLines() cuts at the line feed only, so a line ended by CR LF arrives here with its CR.
    while (bytes.endsWith('\r') || bytes.endsWith('\n'))
        bytes.chop(1);
    const QString text = QString::fromUtf8(bytes);
    QStringList f = text.split(QLatin1Char(';'));
    // Four fields are the shortest valid line, a DISCONNECT without its closing semicolon; f[0] to
    // f[3] can be read below without another check.
    if (f.size() < 4)
        return fail(QStringLiteral("too few fields"));
    CallMonitorEvent e;
    e.date = f[0].trimmed();
    bool ok = false;
    e.id = f[2].trimmed().toInt(&ok);
    if (!ok || e.id < 0)
        return fail(QStringLiteral("connection id \"%1\" is not a number").arg(f[2].left(20)));
    const QString kind = f[1].trimmed();
    // The closing semicolon yields one more, empty field: "d;CONNECT;1;4;55;" splits into six. The
    // minimum counts leave it out, and a missing line field becomes empty text.
    const auto need = [&](int n) { return f.size() >= n; };
    if (kind == QLatin1String("RING")) {
        if (!need(5))
            return fail(QStringLiteral("RING without caller and callee"));
        e.type = Ring;
        e.caller = f[3].trimmed();
        e.callee = f[4].trimmed();
        e.line = f.size() > 5 ? f[5].trimmed() : QString();
    } else if (kind == QLatin1String("CALL")) {
        if (!need(6))
            return fail(QStringLiteral("CALL without its numbers"));
        e.type = Call;
        e.extension = f[3].trimmed();
        e.caller = f[4].trimmed();
        e.callee = f[5].trimmed();
        e.line = f.size() > 6 ? f[6].trimmed() : QString();
    } else if (kind == QLatin1String("CONNECT")) {
        if (!need(5))
            return fail(QStringLiteral("CONNECT without its number"));
        e.type = Connect;
        e.extension = f[3].trimmed();
        // The single number of a CONNECT goes into caller; callee stays empty.
        e.caller = f[4].trimmed();
    } else if (kind == QLatin1String("DISCONNECT")) {
        e.type = Disconnect;
        e.seconds = f[3].trimmed().toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("DISCONNECT without its duration"));
    } else {
        return fail(QStringLiteral("unknown kind \"%1\"").arg(kind.left(20)));
    }
    // Runs for all four kinds; a DISCONNECT has set neither number and passes as empty.
    if (!isNumberText(e.caller) || !isNumberText(e.callee))
        return fail(QStringLiteral("a number holds other characters than digits"));
    return e;
}

CallMonitorClient::Socket CallMonitorClient::newSocket()
{
    // A socket may be dropped from inside one of its own signals.
    return Socket(new QTcpSocket, [](QTcpSocket *s) {
        // The signals are cut first because abort() can emit disconnected() at once, which would
        // enter lost() again. deleteLater() keeps the object alive until the signal that led here
        // has returned.
        s->disconnect();
        s->abort();
        s->deleteLater();
    });
}

CallMonitorClient::CallMonitorClient(QObject *parent) : QObject(parent)
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &CallMonitorClient::connectNow);
    m_stable.setSingleShot(true);
    m_stable.setInterval(30000);
    // Only a connection that outlives this timer resets the pause; scheduleReconnect() stops it
    // when the connection ends sooner.
    connect(&m_stable, &QTimer::timeout, this, [this] { m_backoffMs = m_firstBackoffMs; });
    m_silence.setSingleShot(true);
    m_silence.setInterval(45000);
    connect(&m_silence, &QTimer::timeout, this, &CallMonitorClient::probe);
    m_connecting.setSingleShot(true);
    connect(&m_connecting, &QTimer::timeout, this, &CallMonitorClient::lost);
    m_probing.setSingleShot(true);
    connect(&m_probing, &QTimer::timeout, this, &CallMonitorClient::probeFailed);
}

CallMonitorClient::~CallMonitorClient()
{
    m_running = false;
    m_probe.reset();
    m_socket.reset();
}

void CallMonitorClient::setBackoff(int firstMs, int maxMs)
{
    // Keeps the pause at 1 ms or more, so doubling makes it grow, and the maximum no smaller than
    // the first: (500, 200) becomes 500 and 500.
    m_firstBackoffMs = std::max(1, firstMs);
    m_maxBackoffMs = std::max(m_firstBackoffMs, maxMs);
    m_backoffMs = m_firstBackoffMs;
}

// Call stop() before switching to another address: while a socket exists, connectNow() returns at
// once and the new address waits for the next connect.
void CallMonitorClient::start(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
    m_running = true;
    m_backoffMs = m_firstBackoffMs;
    connectNow();
}

// Ends without emitting disconnected(): the deleter cuts the sockets' signals and m_up is cleared
// here directly.
void CallMonitorClient::stop()
{
    m_running = false;
    for (QTimer *t : {&m_reconnect, &m_stable, &m_silence, &m_connecting, &m_probing})
        t->stop();
    m_probe.reset();
    m_socket.reset();
    m_up = false;
}

void CallMonitorClient::connectNow()
{
    if (!m_running || m_socket)
        return;
    m_socket = newSocket();
    QTcpSocket *s = m_socket.get();
    connect(s, &QTcpSocket::readyRead, this, &CallMonitorClient::readLines);
    connect(s, &QTcpSocket::connected, this, &CallMonitorClient::onConnected);
    // A refused or failed connect never reaches "disconnected"; a connection that ends gives
    // both, and lost() runs once.
    connect(s, &QTcpSocket::disconnected, this, &CallMonitorClient::lost);
    connect(s, &QTcpSocket::errorOccurred, this, &CallMonitorClient::lost);
    m_connecting.start(m_connectTimeout);
    s->connectToHost(m_host, m_port);
}

void CallMonitorClient::onConnected()
{
    m_connecting.stop();
    m_up = true;
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_stable.start();
    m_silence.start();
    // Half a line left from the previous connection would otherwise be joined to the first line of
    // this one.
    m_buffer.clear();
    m_skipping = false;
    Q_EMIT connected();
}

void CallMonitorClient::lost()
{
    if (!m_socket)
        return;
    // Remembered before the state is cleared, so that a try that never connected emits no
    // disconnected().
    const bool wasConnected = m_up;
    m_up = false;
    m_connecting.stop();
    m_silence.stop();
    m_probing.stop();
    m_probe.reset();
    m_socket.reset();
    // Emitted after the cleanup and before the reconnect is planned: a handler sees the client
    // unconnected, and if it calls stop(), scheduleReconnect() does nothing.
    if (wasConnected)
        Q_EMIT disconnected();
    scheduleReconnect();
}

void CallMonitorClient::scheduleReconnect()
{
    m_stable.stop();
    if (!m_running || m_reconnect.isActive())
        return;
    m_reconnect.start(m_backoffMs);
    // With the default values the pauses are 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is cut
    // to the maximum.
    m_backoffMs = std::min(m_backoffMs * 2, m_maxBackoffMs);
}

void CallMonitorClient::probe()
{
    if (!m_running || !isConnected() || m_probe)
        return;
    m_probe = newSocket();
    QTcpSocket *s = m_probe.get();
    connect(s, &QTcpSocket::connected, this, [this] {
        // The router answers: the new connection takes over, and whatever the old one still
        // brings is read first.
        m_probing.stop();
        if (m_socket && m_socket->bytesAvailable() > 0)
            readLines();
        // A handler of those lines may have stopped the client.
        if (!m_running || !m_probe)
            return;
        // m_up and m_stable stay as they are and neither connected() nor disconnected() is
        // emitted, so listeners do not notice the handover.
        m_socket.reset();
        m_socket = std::move(m_probe);
        QTcpSocket *taken = m_socket.get();
        // Removes the probe's own handlers; otherwise a later error would also run probeFailed()
        // on what is now the main connection.
        taken->disconnect(this);
        connect(taken, &QTcpSocket::readyRead, this, &CallMonitorClient::readLines);
        connect(taken, &QTcpSocket::disconnected, this, &CallMonitorClient::lost);
        connect(taken, &QTcpSocket::errorOccurred, this, &CallMonitorClient::lost);
        taken->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        m_buffer.clear();
        m_skipping = false;
        ++m_handovers;
        m_silence.start();
    });
    connect(s, &QTcpSocket::errorOccurred, this, &CallMonitorClient::probeFailed);
    m_probing.start(m_connectTimeout);
    s->connectToHost(m_host, m_port);
}

void CallMonitorClient::probeFailed()
{
    // No new connection: the router is gone, and the quiet one with it.
    m_probing.stop();
    m_probe.reset();
    lost();
}

void CallMonitorClient::readLines()
{
    if (!m_socket)
        return;
    // Any received bytes prove the connection alive, even those of a rejected line.
    m_silence.start();
    m_buffer += m_socket->readAll();
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n', start);
        if (nl < 0)
            break;
        const QByteArray line = m_buffer.mid(start, nl - start);
        start = nl + 1;
        // This line break ends the overlong line; what stands before it is only that line's
        // remainder.
        if (m_skipping) {
            m_skipping = false;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        QString why;
        const std::optional<CallMonitorEvent> e = CallMonitorEvent::parse(line, &why);
        if (!e) {
            ++m_rejected;
            Q_EMIT lineRejected(why);
            continue;
        }
        Q_EMIT event(*e);
        if (e->type == CallMonitorEvent::Ring)
            Q_EMIT ring(e->caller, e->callee);
    }
    // Removes all finished lines in one step: of "a\nb\nc", four bytes go and "c" waits for its
    // line break.
    m_buffer.remove(0, start);
    // Only an unfinished line is left here. At 1025 bytes it is thrown away, and m_skipping makes
    // the loop drop its remainder, which would otherwise be parsed as a line of its own.
    if (m_buffer.size() > MaxLineLength) {
        ++m_rejected;
        Q_EMIT lineRejected(QStringLiteral("line longer than %1 bytes").arg(MaxLineLength));
        m_buffer.clear();
        m_skipping = true;
    }
}
