#include "formPost.h"

#include "base/localizer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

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

Client::Client(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_limit.setSingleShot(true);
    // Aborting ends the reply with OperationCanceledError, which done() reports.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
}

Client::~Client()
{
    abort();
}

void Client::abort()
{
    m_limit.stop();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void Client::post(const QUrl &url, const QByteArray &body)
{
    abort();
    m_answer.clear();
    m_tooLarge = false;
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        Outcome o;
        o.kind = Outcome::NoAddress;
        QMetaObject::invokeMethod(
            this, [this, o] { Q_EMIT finished(o); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Mozilla/4.0"));
    request.setRawHeader("Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setSslConfiguration(tlsConfiguration());
    m_reply = m_manager->post(request, body);
    m_limit.start(m_timeoutMs);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_reply || m_tooLarge)
            return;
        // Only the final answer's body is kept; a redirect's body is dropped with it.
        m_answer += reply->read(m_maxAnswer + 1 - m_answer.size());
        if (m_answer.size() > m_maxAnswer) {
            m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            done();
    });
}

void Client::done()
{
    m_limit.stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    Outcome o;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (m_tooLarge) {
        o.kind = Outcome::TooLarge;
    } else if ((error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
               !status.isValid()) {
        // Network, TLS, timeout and redirect failures; an answer that never came is one too.
        o.kind = Outcome::Transport;
        o.error =
            error == QNetworkReply::NoError ? int(QNetworkReply::UnknownNetworkError) : int(error);
        o.errorText = reply->errorString();
    } else if (status.toInt() == 200) {
        o.kind = Outcome::Answer;
        o.status = 200;
        m_answer += reply->read(m_maxAnswer + 1 - m_answer.size());
        if (m_answer.size() > m_maxAnswer) {
            o.kind = Outcome::TooLarge;
        } else {
            o.body = m_answer;
        }
    } else {
        o.kind = Outcome::Status;
        o.status = status.toInt();
        o.reason = QString::fromUtf8(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    }
    m_answer.clear();
    Q_EMIT finished(o);
}

} // namespace FormPost
