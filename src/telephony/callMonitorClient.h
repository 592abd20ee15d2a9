#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

// One line of a home router's call-monitor port:
//   date;RING;id;caller;callee;line;
//   date;CALL;id;extension;caller;callee;line;
//   date;CONNECT;id;extension;number;
//   date;DISCONNECT;id;seconds;
struct CallMonitorEvent {
    enum Type { Ring, Call, Connect, Disconnect };
    Type type = Ring;
    QString date;
    int id = 0;
    QString caller; // RING: the calling number (empty when withheld); CALL: our number
    QString callee; // RING: the number called; CALL: the number dialled
    QString extension;
    QString line;
    int seconds = 0; // DISCONNECT: the call's duration

    // nullopt for anything that is not one of the four lines (with the reason in `error`).
    static std::optional<CallMonitorEvent> parse(const QByteArray &line, QString *error = nullptr);
};

// The client of the call-monitor port: connects to host:port, reads the lines, reports each call
// and reconnects with growing pauses (1 s doubling up to a minute) when the router goes away. The
// pauses start again from the first only once a connection has stayed up for a while, so that a
// router that accepts and closes at once is not asked every second.
//
// A router that vanished without closing the connection (switched off, cable pulled) is found by
// silence: the port says nothing between calls, so after a quiet while (45 s) the client opens a
// second connection. When that one is accepted within the connect time (15 s) it takes over from
// the first, which may be dead without knowing it; when it is not, the router is gone and the
// connection counts as lost. A connect that hangs (no answer at all) is given up after the same
// connect time. TCP keep-alive is also switched on.
class CallMonitorClient : public QObject
{
    Q_OBJECT
public:
    explicit CallMonitorClient(QObject *parent = nullptr);
    ~CallMonitorClient() override;

    // Longest line accepted; a longer one is dropped up to its line break.
    static constexpr int MaxLineLength = 1024;

    void start(const QString &host, quint16 port);
    void stop();
    bool isConnected() const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    // The pauses before reconnecting: the first, doubled after each failure up to the last.
    void setBackoff(int firstMs, int maxMs);
    // How long a connection must stay up before the pauses start again from the first (30 s).
    void setStableAfter(int ms) { m_stable.setInterval(ms); }
    // How long the port may be quiet before the router is asked whether it is still there (45 s).
    void setSilenceTimeout(int ms) { m_silence.setInterval(ms); }
    // How long a connect may take (15 s).
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    int nextBackoffMs() const { return m_backoffMs; }
    int rejectedLines() const { return m_rejected; }
    // How often a quiet connection was handed over to a fresh one.
    int handovers() const { return m_handovers; }
    QVariant socketOption(QAbstractSocket::SocketOption option)
    {
        return m_socket ? m_socket->socketOption(option) : QVariant();
    }

Q_SIGNALS:
    void ring(const QString &caller, const QString &callee);
    void event(const CallMonitorEvent &e);
    void connected();
    void disconnected();
    // A line that was not understood, with the reason.
    void lineRejected(const QString &reason);

private:
    using Socket = std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)>;
    static Socket newSocket();
    void connectNow();
    void onConnected();
    void readLines();
    // The connection (or the try) has ended; reconnects after the pause.
    void lost();
    void scheduleReconnect();
    void probe();
    void probeFailed();

    Socket m_socket{nullptr, nullptr};
    Socket m_probe{nullptr, nullptr};
    QTimer m_reconnect;
    QTimer m_stable;
    QTimer m_silence;
    QTimer m_connecting; // the connect time of the connection being made
    QTimer m_probing;    // the connect time of the second connection
    QString m_host;
    quint16 m_port = 0;
    bool m_running = false;
    bool m_up = false; // m_socket is connected (it said so)
    int m_firstBackoffMs = 1000, m_maxBackoffMs = 60000, m_backoffMs = 1000;
    int m_connectTimeout = 15000;
    int m_handovers = 0;
    QByteArray m_buffer;
    bool m_skipping = false; // dropping the rest of an overlong line
    int m_rejected = 0;
};
