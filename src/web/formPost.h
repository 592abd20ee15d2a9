#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <utility>

class QSslSocket;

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
// found before anything was sent (an empty or non-HTTPS URL gives NoAddress). The client speaks
// HTTP itself over a TLS socket, so that every byte of an answer, its status line and headers
// included, counts against a limit. Transport failures carry the codes of
// QNetworkReply::NetworkError (1 connection refused, 2 closed, 3 host not found, 5 time limit,
// 6 TLS, 10 too many redirects, 11 a redirect away from HTTPS).
class Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Sends the body; the previous request, if one is still running, is abandoned without an
    // outcome.
    void post(const QUrl &url, const QByteArray &body);
    bool isRunning() const { return m_running; }
    // Drops the running request, if any, without an outcome.
    void abort();

    // The time limit for the whole request in milliseconds (default 30 s): a server that keeps
    // sending a byte now and then is cut off too, with a Transport outcome.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // The largest answer body read (default 1 MiB).
    void setMaxAnswerSize(qint64 bytes) { m_maxAnswer = bytes; }

    static constexpr int MaxRedirects = 5;
    // The status line and headers of one answer together, and a chunk's size line.
    static constexpr qsizetype MaxHeaderBytes = 64 * 1024;

Q_SIGNALS:
    void finished(const FormPost::Outcome &outcome);

private:
    void connectToServer();
    void sendRequest();
    void readAnswer();
    void closed();
    void socketFailed();
    // Takes the status line and headers; false when the answer is finished with them.
    bool readHead(const QByteArray &head);
    // Moves what arrived of the body into m_answer; false when the answer is finished.
    bool takeBody(const QByteArray &bytes);
    void dropSocket();
    void fail(int networkError, const QString &text);
    void finish(Outcome outcome);

    QSslSocket *m_socket = nullptr;
    QTimer m_limit;
    bool m_running = false;
    int m_timeoutMs = 30000;
    qint64 m_maxAnswer = 1 << 20;
    // The request, as it stands after redirects.
    QUrl m_url;
    QByteArray m_body;
    bool m_post = true;
    int m_redirects = 0;
    bool m_resent = false;
    // The answer on the current connection.
    qint64 m_received = 0;
    QByteArray m_head;
    bool m_headDone = false;
    int m_status = 0;
    QString m_reason;
    qint64 m_length = -1; // Content-Length, -1 for none
    bool m_chunked = false;
    QByteArray m_raw; // chunked: what is not decoded yet
    qint64 m_chunkLeft = 0;
    bool m_chunkEnd = false; // the CRLF after a chunk's data is due
    bool m_trailer = false;  // after the last chunk
    QByteArray m_answer;
};

} // namespace FormPost
