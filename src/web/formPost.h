#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

// Form posts to the web services (SMS gateway, address analysis): an HTTPS POST of a
// form-encoded body, answered once with one of three outcomes.
namespace FormPost {

// Every byte of the UTF-8 text except ASCII letters and digits as "%" and two upper-case
// hexadecimal digits ("a b" gives "a%20b").
QByteArray percentEncode(const QString &value);
// name=value pairs joined by "&", each value percent-encoded; the names are written as given.
QByteArray formBody(const QList<std::pair<QByteArray, QString>> &fields);

// The service address from its setting (scheme, host and optional port, e.g.
// "https://gateway.example.org") and the fixed path; an invalid or non-HTTPS setting gives an
// empty URL.
QUrl endpoint(const QString &serverSetting, const QString &path);

struct Outcome {
    enum Kind {
        Transport, // no answer: connection, name lookup, TLS, timeout, redirects
        Status,    // an answer with a status other than 200
        Answer,    // status 200; body holds the answer
        TooLarge,  // the answer was cut off at the size limit
        NoAddress, // the setting holds no HTTPS address: nothing was sent
    };
    Kind kind = Transport;
    int error = 0;  // Transport: the network error's code
    int status = 0; // Status: the HTTP status and its reason phrase
    QString reason;
    QByteArray body;
    QString errorText; // Transport: the network layer's own description, for the log

    // The message for the user of every kind but Answer ("Post failed with error #6",
    // "Post failed with error: 403 Forbidden").
    QString message() const;
};

// One request at a time per object; finished() is emitted once per post, also for a failure
// found before anything was sent (an empty or non-HTTPS URL gives NoAddress).
class Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Sends the body; the previous request, if one is still running, is abandoned without an
    // outcome.
    void post(const QUrl &url, const QByteArray &body);
    bool isRunning() const { return m_reply != nullptr; }
    // Drops the running request, if any, without an outcome.
    void abort();

    // The time limit for the whole request in milliseconds (default 30 s): a server that keeps
    // sending a byte now and then is cut off too, with a Transport outcome.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // The largest answer body read (default 1 MiB).
    void setMaxAnswerSize(qint64 bytes) { m_maxAnswer = bytes; }

    static constexpr int MaxRedirects = 5;

Q_SIGNALS:
    void finished(const FormPost::Outcome &outcome);

private:
    void done();

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer m_limit;
    QByteArray m_answer;
    bool m_tooLarge = false;
    int m_timeoutMs = 30000;
    qint64 m_maxAnswer = 1 << 20;
};

} // namespace FormPost
