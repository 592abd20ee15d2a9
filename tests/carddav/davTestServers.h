#pragma once

// Peers for the CardDAV client's suites, all on 127.0.0.1: a scripted HTTP server that records
// what it was asked, a proxy that cuts the answer after a number of bytes, and the addresses of
// the real servers the test command starts (scripts/test-carddav.sh).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest>

#include <functional>

// Runs one asynchronous call (`call` takes the callback the answer goes to) to its end, waiting at
// most `timeoutMs` for the answer; the test fails when it does not come.
template <typename Result, typename Call> Result awaitResult(Call call, int timeoutMs)
{
    bool done = false;
    Result result;
    call([&](const Result &r) {
        result = r;
        done = true;
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, timeoutMs); }();
    return result;
}

// One request as the scripted server read it.
struct SeenRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Answers each request with what the handler returns (the whole raw HTTP answer); an empty
// answer keeps the connection open without a word (a server that hangs).
class ScriptedHttpServer : public QObject
{
public:
    using Handler = std::function<QByteArray(const SeenRequest &)>;
    explicit ScriptedHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }
    QList<SeenRequest> seen;

    static QByteArray answer(int status, const QByteArray &body = QByteArray(),
                             const QList<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        for (const auto &[n, v] : headers)
            out += n + ": " + v + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return out;
    }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            SeenRequest r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                     lines.at(i).mid(colon + 1).trimmed());
            }
            const qsizetype length = r.headers.value("content-length").toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            seen.append(r);
            const QByteArray out = m_handler(r);
            if (!out.isEmpty())
                s->write(out);
        }
    }

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Forwards connections to a server and closes both sides once `cutAfter` bytes of the server's
// answers went back (negative: never).
class CuttingProxy : public QObject
{
public:
    CuttingProxy(quint16 targetPort, qint64 cutAfter) : m_target(targetPort), m_cutAfter(cutAfter)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                pipe(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void setCutAfter(qint64 bytes) { m_cutAfter = bytes; }
    qint64 forwarded() const { return m_forwarded; }

private:
    void pipe(QTcpSocket *client)
    {
        client->setParent(this);
        auto *server = new QTcpSocket(this);
        server->connectToHost(QHostAddress::LocalHost, m_target);
        QPointer<QTcpSocket> c(client), s(server);
        QObject::connect(client, &QTcpSocket::readyRead, this, [c, s] {
            if (c && s)
                s->write(c->readAll());
        });
        QObject::connect(server, &QTcpSocket::readyRead, this, [this, c, s] {
            if (!c || !s)
                return;
            QByteArray data = s->readAll();
            if (m_cutAfter >= 0 && m_forwarded + data.size() > m_cutAfter) {
                data.truncate(m_cutAfter - m_forwarded);
                c->write(data);
                m_forwarded += data.size();
                c->flush();
                c->abort();
                s->abort();
                return;
            }
            m_forwarded += data.size();
            c->write(data);
        });
        QObject::connect(server, &QTcpSocket::disconnected, this, [c] {
            if (c)
                c->disconnectFromHost();
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [s] {
            if (s)
                s->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    qint64 m_cutAfter;
    qint64 m_forwarded = 0;
};

// A real server the test command started: its address and account, or why there is none.
struct RealDavServer {
    QString name;
    QUrl url;
    QString user;
    QString password;
    QString missing; // why the server is not there (the suite fails with it)
    // Where a test makes its own address books.
    QString homePath;

    static RealDavServer byName(const QString &name)
    {
        RealDavServer s;
        s.name = name;
        const QString error = qEnvironmentVariable("CRVP_TEST_CARDDAV_ERROR");
        if (name == QLatin1String("radicale")) {
            s.url = QUrl(qEnvironmentVariable("CRVP_TEST_RADICALE_URL"));
            s.user = qEnvironmentVariable("CRVP_TEST_RADICALE_USER");
            s.password = qEnvironmentVariable("CRVP_TEST_RADICALE_PASSWORD");
            s.homePath = QLatin1Char('/') + s.user + QLatin1Char('/');
        } else {
            s.url = QUrl(qEnvironmentVariable("CRVP_TEST_XANDIKOS_URL"));
            s.homePath = QStringLiteral("/user/contacts/");
        }
        if (s.url.isEmpty())
            s.missing =
                QStringLiteral("no %1 server: run the tests through scripts/test.sh, or "
                               "source scripts/test-carddav.sh and run "
                               "start_test_carddav first%2")
                    .arg(name, error.isEmpty() ? QString()
                                               : QStringLiteral(" (") + error + QLatin1Char(')'));
        return s;
    }
};
