/*
 * Makes a throwaway certificate authority and runs a TLS server that speaks just enough HTTP/1.1
 * to test a client. TestCa::make() must succeed first; configuration() then turns the files it
 * left in a temporary directory into the settings a server needs. The server works in the caller's
 * event loop: it gathers a request until head and body are complete, appends it to requests, asks
 * the answer function what to send, and closes the connection after sending. A test must therefore
 * keep its event loop running while it waits.
 */
#pragma once

// An HTTPS server on 127.0.0.1 for the web suites, with certificates of a CA made by the openssl
// command line at test time. Each request is recorded as it arrived; the answer comes from a
// function of the request's path.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

struct TestRequest {
    QByteArray requestLine;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    // Second word of the request line, so "POST /cvn/sms HTTP/1.1" gives "/cvn/sms"; a query stays
    // part of it, and a line without blanks gives an empty path.
    QByteArray path() const { return requestLine.split(' ').value(1); }
};

// The test CA and two server certificates: one for 127.0.0.1 and localhost, one for another host.
class TestCa
{
public:
    bool make()
    {
        if (!m_dir.isValid())
            return false;
        // Runs in the temporary directory, so the file names in the arguments can be relative. A
        // missing openssl, more than 60 s or a non-zero exit code gives false.
        const auto run = [this](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(m_dir.path());
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(60000) && p.exitCode() == 0;
        };
        // -nodes leaves the private keys unencrypted, so openssl asks for no passphrase and the
        // keys load without one.
        const auto ec =
            QStringList{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                 QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                             QStringLiteral("-out"), QStringLiteral("ca.pem"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=crvp test CA"), QStringLiteral("-addext"),
                             QStringLiteral("basicConstraints=critical,CA:TRUE"),
                             QStringLiteral("-addext"),
                             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
            return false;
        return server(QStringLiteral("local"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), run) &&
               server(QStringLiteral("other"), QStringLiteral("DNS:other.example"), run);
    }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    // "local" or "other"
    QSslConfiguration configuration(const QString &name) const
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(
            QSslCertificate::fromPath(m_dir.filePath(name + QStringLiteral(".pem"))).value(0));
        QFile key(m_dir.filePath(name + QStringLiteral(".key")));
        key.open(QIODevice::ReadOnly);
        conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        return conf;
    }

private:
    // Needs ca.pem and ca.key, so the CA comes first. For "local" it leaves local.ext, local.key,
    // local.csr and local.pem; the extensions go through a file because openssl x509 -req does not
    // take them over from the request by default.
    template <typename Run> bool server(const QString &name, const QString &san, Run &run)
    {
        QFile ext(m_dir.filePath(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                  san.toLatin1() + "\n");
        ext.close();
        return run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    name + QStringLiteral(".key"), QStringLiteral("-out"),
                    name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=") + name}) &&
               run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), name + QStringLiteral(".ext")});
    }

    // Removed with its files when this object goes, so it must outlive the clients that read
    // caFile().
    QTemporaryDir m_dir;
};

class HttpsTestServer : public QObject
{
public:
    // The raw answer for a request; an empty answer closes the connection without one, and
    // a null one keeps it open and silent.
    using Answer = std::function<QByteArray(const TestRequest &)>;

    // Whatever the answer function captures by reference must outlive the server, which calls it
    // for every complete request.
    HttpsTestServer(const QSslConfiguration &conf, Answer answer) : m_answer(std::move(answer))
    {
        m_server.setSslConfiguration(conf);
        m_server.setHandshakeTimeout(20000);
        // The signal comes once the TLS handshake is done, so a client that refuses the
        // certificate does not reach serve(); the loop empties the queue.
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port; port() tells which, and gives 0 if listening
        // failed.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    // Writes each answer's head at once and then its body one byte every `ms` milliseconds.
    void setTrickle(int ms) { m_trickleMs = ms; }
    QString base(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("https://%1:%2").arg(host).arg(port());
    }
    QList<TestRequest> requests;

    // Takes Content-Length from the body, 15 for {"status":"ok"}. Lines in extraHeaders must each
    // end with \r\n, since the blank line follows directly.
    static QByteArray response(int status, const QByteArray &reason, const QByteArray &body,
                               const QByteArray &extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
               "\r\n" + body;
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Nothing is parsed until the blank line is there; a later piece starts the parse anew
            // from the whole buffer.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            TestRequest r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            r.requestLine = lines.value(0).trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length counts as 0, so a GET is complete with its head. With the
            // blank line found at 200 and a length of 3, 207 bytes are needed.
            const qsizetype length = r.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests << r;
            const QByteArray answer = m_answer(r);
            // QByteArray() is null and stops here; QByteArray("") is empty but not null, writes
            // nothing and closes below.
            if (answer.isNull())
                return;
            if (m_trickleMs > 0) {
                // Offset of the first body byte, so the answer must contain a blank line.
                const qsizetype head = answer.indexOf("\r\n\r\n") + 4;
                socket->write(answer.left(head));
                auto *timer = new QTimer(socket);
                timer->setProperty("sent", head);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, answer] {
                    const qsizetype sent = timer->property("sent").toLongLong();
                    socket->write(answer.mid(sent, 1));
                    timer->setProperty("sent", sent + 1);
                    // With an empty body the first tick already gets here and closes.
                    if (sent + 1 >= answer.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
                timer->start(m_trickleMs);
                return;
            }
            socket->write(answer);
            socket->flush();
            // Waits for unwritten bytes before it closes, so a long answer is not cut.
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
    Answer m_answer;
    int m_trickleMs = 0;
};
