#include "formPost.h"

#include "base/localizer.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>

namespace FormPost {

QByteArray percentEncode(const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.append(c);
        } else {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

QByteArray formBody(const QList<std::pair<QByteArray, QString>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body.append('&');
        body.append(name).append('=').append(percentEncode(value));
    }
    return body;
}

QUrl endpoint(const QString &serverSetting, const QString &path)
{
    QUrl url(serverSetting.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

QString Outcome::message() const
{
    switch (kind) {
    case Transport:
        return translate("messagePostFailedCode", "Post failed with error #") +
               QString::number(error);
    case Status:
        return translate("messagePostFailedStatus", "Post failed with error: ") +
               QString::number(status) + QLatin1Char(' ') + reason;
    case TooLarge:
        return translate("messageWebAnswerTooLarge", "Die Antwort des Servers ist zu groß.");
    case NoAddress:
        return translate("messageWebNoAddress",
                         "Für diesen Dienst ist keine gültige HTTPS-Adresse eingestellt "
                         "(Einstellungen, Seite Kommunikation).");
    case Answer:
        break;
    }
    return {};
}

namespace {
// The system's trusted certificates, and those of the file SSL_CERT_FILE names when it is set.
QSslConfiguration tlsConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    const QString extra = qEnvironmentVariable("SSL_CERT_FILE");
    if (!extra.isEmpty())
        cas += QSslCertificate::fromPath(extra, QSsl::Pem);
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}
} // namespace

namespace {
int networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

qsizetype headEnd(const QByteArray &bytes, qsizetype *separator)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        *separator = 4;
        return crlf;
    }
    *separator = 2;
    return lf;
}
} // namespace

Client::Client(QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_running)
            fail(QNetworkReply::OperationCanceledError, QStringLiteral("time limit"));
    });
}

Client::~Client()
{
    abort();
}

void Client::dropSocket()
{
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void Client::abort()
{
    m_limit.stop();
    m_running = false;
    dropSocket();
    m_answer.clear();
    m_raw.clear();
    m_head.clear();
}

void Client::post(const QUrl &url, const QByteArray &body)
{
    abort();
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        Outcome o;
        o.kind = Outcome::NoAddress;
        QMetaObject::invokeMethod(
            this, [this, o] { Q_EMIT finished(o); }, Qt::QueuedConnection);
        return;
    }
    m_url = url;
    m_body = body;
    m_post = true;
    m_redirects = 0;
    m_resent = false;
    m_running = true;
    m_limit.start(m_timeoutMs);
    connectToServer();
}

void Client::connectToServer()
{
    dropSocket();
    m_received = 0;
    m_head.clear();
    m_headDone = false;
    m_status = 0;
    m_reason.clear();
    m_length = -1;
    m_chunked = false;
    m_raw.clear();
    m_chunkLeft = 0;
    m_chunkEnd = false;
    m_trailer = false;
    m_answer.clear();
    m_socket = new QSslSocket(this);
    m_socket->setSslConfiguration(tlsConfiguration());
    // The socket itself keeps no more than this unread, however fast the server sends.
    m_socket->setReadBufferSize(128 * 1024);
    connect(m_socket, &QSslSocket::encrypted, this, &Client::sendRequest);
    connect(m_socket, &QSslSocket::readyRead, this, &Client::readAnswer);
    connect(m_socket, &QSslSocket::disconnected, this, &Client::closed);
    connect(m_socket, &QSslSocket::errorOccurred, this, &Client::socketFailed);
    // The certificate must name the host of the address; a failed check ends the handshake.
    m_socket->connectToHostEncrypted(m_url.host(), quint16(m_url.port(443)));
}

void Client::sendRequest()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port(443) != 443)
        host += ':' + QByteArray::number(m_url.port());
    QByteArray request = (m_post ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: Mozilla/4.0\r\n"
                         "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                         "Connection: close\r\n";
    if (m_post)
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
    else
        request += "\r\n";
    m_socket->write(request);
}

void Client::readAnswer()
{
    while (m_socket && m_socket->bytesAvailable() > 0) {
        if (m_headDone) {
            const QByteArray bytes = m_socket->read(64 * 1024);
            m_received += bytes.size();
            if (!takeBody(bytes))
                return;
            continue;
        }
        // Never more than a head may hold, whatever the server sends.
        const QByteArray bytes =
            m_socket->read(std::max<qint64>(1, MaxHeaderBytes + 4 - m_head.size()));
        m_received += bytes.size();
        m_head += bytes;
        while (!m_headDone) {
            qsizetype separator = 0;
            const qsizetype end = headEnd(m_head, &separator);
            if (end < 0) {
                if (m_head.size() > MaxHeaderBytes) {
                    Outcome o;
                    o.kind = Outcome::TooLarge;
                    finish(o);
                    return;
                }
                break;
            }
            const QByteArray head = m_head.left(end);
            // After an interim answer the rest is the next head, else the body's start.
            m_head.remove(0, end + separator);
            if (!readHead(head))
                return;
            if (m_headDone) {
                const QByteArray rest = m_head;
                m_head.clear();
                if (!takeBody(rest))
                    return;
            }
        }
    }
}

bool Client::readHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    const int status = statusLine.value(1).toInt(&ok);
    if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("no HTTP status line"));
        return false;
    }
    if (status >= 100 && status < 200) {
        // An interim answer; the real one follows.
        return true;
    }
    m_headDone = true;
    m_status = status;
    m_reason = QString::fromUtf8(lines.value(0).trimmed().split(' ').mid(2).join(' '));
    QByteArray location;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            m_length = value.toLongLong(&ok);
            if (!ok || m_length < 0) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("bad Content-Length"));
                return false;
            }
        } else if (name == "transfer-encoding") {
            m_chunked = value.toLower().contains("chunked");
        } else if (name == "location") {
            location = value;
        }
    }
    if (m_chunked)
        m_length = -1;

    const bool redirect =
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        !location.isEmpty();
    if (redirect) {
        if (++m_redirects > MaxRedirects) {
            fail(QNetworkReply::TooManyRedirectsError, QStringLiteral("too many redirects"));
            return false;
        }
        const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
        if (!next.isValid() || next.scheme() != QLatin1String("https") || next.host().isEmpty()) {
            fail(QNetworkReply::InsecureRedirectError, QStringLiteral("redirect away from HTTPS"));
            return false;
        }
        // 307 and 308 repeat the post; the others ask for the new address with GET.
        if (status != 307 && status != 308)
            m_post = false;
        m_url = next;
        m_resent = false;
        connectToServer();
        return false;
    }
    if (status != 200) {
        Outcome o;
        o.kind = Outcome::Status;
        o.status = status;
        o.reason = m_reason;
        finish(o);
        return false;
    }
    if (m_length == 0) {
        Outcome o;
        o.kind = Outcome::Answer;
        o.status = 200;
        finish(o);
        return false;
    }
    return true;
}

bool Client::takeBody(const QByteArray &bytes)
{
    const auto tooLarge = [this] {
        Outcome o;
        o.kind = Outcome::TooLarge;
        finish(o);
        return false;
    };
    const auto complete = [this] {
        Outcome o;
        o.kind = Outcome::Answer;
        o.status = 200;
        o.body = m_answer;
        finish(o);
        return false;
    };
    if (!m_chunked) {
        m_answer += bytes;
        if (m_length >= 0 && m_answer.size() >= m_length) {
            m_answer.truncate(m_length);
            return m_answer.size() > m_maxAnswer ? tooLarge() : complete();
        }
        return m_answer.size() > m_maxAnswer ? tooLarge() : true;
    }
    m_raw += bytes;
    for (;;) {
        if (m_chunkLeft > 0) {
            const qsizetype take = qsizetype(std::min<qint64>(m_chunkLeft, m_raw.size()));
            m_answer += QByteArrayView(m_raw).first(take);
            m_raw.remove(0, take);
            m_chunkLeft -= take;
            if (m_answer.size() > m_maxAnswer)
                return tooLarge();
            if (m_chunkLeft > 0)
                return true;
            m_chunkEnd = true;
        }
        if (m_chunkEnd) {
            if (m_raw.size() < 2)
                return true;
            if (!m_raw.startsWith("\r\n")) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("bad chunk"));
                return false;
            }
            m_raw.remove(0, 2);
            m_chunkEnd = false;
        }
        const qsizetype eol = m_raw.indexOf("\r\n");
        if (eol < 0) {
            if (m_raw.size() > MaxHeaderBytes)
                return tooLarge();
            return true;
        }
        const QByteArray line = m_raw.left(eol);
        m_raw.remove(0, eol + 2);
        if (m_trailer) {
            if (line.isEmpty())
                return complete();
            continue;
        }
        bool ok = false;
        const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("bad chunk size"));
            return false;
        }
        if (size == 0)
            m_trailer = true;
        else
            m_chunkLeft = size;
    }
}

void Client::closed()
{
    if (!m_running || sender() != m_socket)
        return;
    // What is still buffered belongs to the answer.
    readAnswer();
    if (!m_running || sender() != m_socket)
        return;
    if (m_headDone && !m_chunked && m_length < 0) {
        // Without a length the answer ends with the connection.
        takeBody(QByteArray());
        if (!m_running)
            return;
        Outcome o;
        o.kind = Outcome::Answer;
        o.status = 200;
        o.body = m_answer;
        finish(o);
        return;
    }
    if (m_received == 0 && !m_resent) {
        // A kept connection the server closed without a word: the request is sent once more,
        // as HTTP clients do.
        m_resent = true;
        connectToServer();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("connection closed"));
}

void Client::socketFailed()
{
    if (!m_running || sender() != m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // disconnected() follows and decides.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            closed();
        return;
    }
    fail(networkError(error), m_socket->errorString());
}

void Client::fail(int networkError, const QString &text)
{
    Outcome o;
    o.kind = Outcome::Transport;
    o.error = networkError;
    o.errorText = text;
    finish(o);
}

void Client::finish(Outcome outcome)
{
    m_limit.stop();
    m_running = false;
    dropSocket();
    m_answer.clear();
    m_raw.clear();
    m_head.clear();
    Q_EMIT finished(outcome);
}

} // namespace FormPost
