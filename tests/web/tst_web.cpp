/*
 * Checks how the program builds its web requests and addresses, and how it reads the answers. The
 * network tests start a local TLS server, send a form through the helper post() and compare the
 * outcome and, in many cases, what the server recorded. The servers work in the test's own event
 * loop, which runs while post() waits. These tests depend on initTestCase(), which makes the
 * certificates and points SSL_CERT_FILE at their CA; a test that changes this variable must put it
 * back. The remaining tests call the encoding, parsing and template functions directly.
 */
#include "base/settings.h"
#include "httpsTestServer.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "testDataRoot.h"
#include "web/formPost.h"
#include "web/smsGateway.h"
#include "web/webAnswer.h"
#include "web/webTemplates.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using FormPost::Outcome;
Q_DECLARE_METATYPE(FormPost::Outcome)

namespace {
// A hostile server: once the request is in, it writes `start` and then `repeat` again and again
// for as long as the client reads, up to `cap` bytes in all, and then closes.
class FloodServer : public QObject
{
public:
    // repeat must not be empty, or the loop in more() would not end. The cap ends the flood when
    // the client does not break off, so that a failing test still finishes.
    FloodServer(const QSslConfiguration &conf, QByteArray start, QByteArray repeat, qint64 cap)
        : m_start(std::move(start)), m_repeat(std::move(repeat)), m_cap(cap)
    {
        m_server.setSslConfiguration(conf);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
    }
    qint64 written = 0;

private:
    void serve(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // The property marks the socket as flooding: further input from the client is then
            // ignored, and start is not sent a second time.
            if (socket->property("flooding").toBool() || !socket->readAll().contains("\r\n\r\n"))
                return;
            socket->setProperty("flooding", true);
            socket->write(m_start);
            written += m_start.size();
            more(socket);
        });
        // Paced by what really left for the client, so that `written` is what it was sent.
        auto *tls = qobject_cast<QSslSocket *>(socket);
        // A new block follows once less than 256 KiB wait in the two buffers of the socket. A
        // client that stops reading therefore stops the flood, and written runs ahead of what left
        // the socket by little more than 256 KiB plus one block.
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, tls] {
            if (tls->property("flooding").toBool() &&
                tls->bytesToWrite() + tls->encryptedBytesToWrite() < 256 * 1024)
                more(tls);
        });
    }
    void more(QTcpSocket *socket)
    {
        if (written >= m_cap) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray bytes;
        // Whole copies of repeat, so a header line or chunk is not cut between blocks: at 22 bytes
        // each, 2979 copies make 65538 bytes.
        while (bytes.size() < 64 * 1024)
            bytes += m_repeat;
        socket->write(bytes);
        written += bytes.size();
    }

    QSslServer m_server;
    QByteArray m_start, m_repeat;
    qint64 m_cap;
};
} // namespace

// Qt Test calls initTestCase() first, then the slots in the order they are declared; a slot named
// x_data() supplies the rows for x(). A failed QCOMPARE or QVERIFY returns from the function it
// stands in, so whatever must happen regardless has to come before it.
class TestWeb : public QObject
{
    Q_OBJECT

    TestCa m_ca;

    // Posts and waits for the one outcome.
    static Outcome post(const QUrl &url, const QByteArray &body, int timeoutMs = 30000,
                        qint64 maxAnswer = 1 << 20)
    {
        FormPost::Client client;
        client.setTimeout(timeoutMs);
        client.setMaxAnswerSize(maxAnswer);
        Outcome out;
        int count = 0;
        QObject::connect(&client, &FormPost::Client::finished, &client, [&](const Outcome &o) {
            out = o;
            ++count;
        });
        client.post(url, body);
        // Runs the event loop, in which the test servers work too. The 60 s exceed the default
        // time limit of 30 s, so the client's own limit ends a stuck request first.
        if (!QTest::qWaitFor([&] { return count > 0; }, 60000))
            qWarning("no outcome");
        // Waits a little longer so that a second outcome for the same request would be counted. A
        // wrong count gives a warning; the comparisons in the caller decide over the test.
        QTest::qWait(50);
        if (count != 1)
            qWarning("%d outcomes", count);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions.
        QVERIFY2(m_ca.make(), "openssl could not make the test CA");
        // OpenSSL takes its trusted certificates from the file named here, so clients accept the
        // certificates made by m_ca. It has to be set before the first post().
        qputenv("SSL_CERT_FILE", m_ca.caFile().toLocal8Bit());
    }

    void percentEncodingKeepsOnlyLettersAndDigits()
    {
        // The text is turned to UTF-8 first: ü becomes the two bytes C3 BC. Blanks become %20, not
        // +, and even - . _ ~ are encoded, which a general URL encoder leaves alone.
        QCOMPARE(FormPost::percentEncode(QString::fromUtf8("aZ09 ü;-._~+&=%")),
                 QByteArray("aZ09%20%C3%BC%3B%2D%2E%5F%7E%2B%26%3D%25"));
        // Receivers are joined with ; before encoding, hence %3B between them. The & in the
        // password becomes %26 and cannot start a new field; blanks and line breaks at both ends
        // of the message are dropped.
        QCOMPARE(SmsGateway::body(QStringLiteral("a@b.de"), QStringLiteral("p&w=1"),
                                  {QStringLiteral("+49 170"), QStringLiteral("0151")},
                                  QString::fromUtf8(" \r\n Grüße aus Köln\n\t ")),
                 QByteArray("email=a%40b%2Ede&password=p%26w%3D1&receiver=%2B49%20170%3B0151&"
                            "message=Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln"));
        // Trimming affects the ends alone: the line break inside the address is kept as %0A.
        QCOMPARE(SmsGateway::analysisBody(QStringLiteral("\n\n  Max Muster\nWeg 1  \n\n")),
                 QByteArray("address=Max%20Muster%0AWeg%201"));
    }

    void endpointTakesOnlyAnHttpsAddress_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url");
        QTest::newRow("host") << "https://gw.example.org"
                              << "https://gw.example.org/cvn/sms";
        QTest::newRow("port, slash") << "https://gw.example.org:8443/"
                                     << "https://gw.example.org:8443/cvn/sms";
        QTest::newRow("base path") << "https://gw.example.org/api"
                                   << "https://gw.example.org/api/cvn/sms";
        QTest::newRow("plain http") << "http://gw.example.org"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
        // A query, user info or a missing scheme is refused rather than stripped or completed.
        QTest::newRow("query") << "https://gw.example.org?x=1"
                               << "";
        QTest::newRow("user info") << "https://u:p@gw.example.org"
                                   << "";
        QTest::newRow("no scheme") << "gw.example.org"
                                   << "";
    }
    void endpointTakesOnlyAnHttpsAddress()
    {
        QFETCH(QString, setting);
        QFETCH(QString, url);
        QCOMPARE(FormPost::endpoint(setting, QStringLiteral("/cvn/sms")).toString(), url);
    }

    // The request as it arrives, byte for byte, and the three outcomes with their messages.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("body");
        const QByteArray ok = "{\"status\":\"ok\"}";
        // A 200 counts as an Answer with an empty message; an error reported inside the JSON, as
        // in the next row, does not change that.
        QTest::newRow("200 ok") << HttpsTestServer::response(200, "OK", ok) << int(Outcome::Answer)
                                << 200 << QString() << ok;
        QTest::newRow("200 error")
            << HttpsTestServer::response(200, "OK", "{\"status\":\"error\"}")
            << int(Outcome::Answer) << 200 << QString() << QByteArray("{\"status\":\"error\"}");
        // The body "no" is dropped, and the message is made of the status code and the reason.
        QTest::newRow("403") << HttpsTestServer::response(403, "Forbidden", "no")
                             << int(Outcome::Status) << 403
                             << "Post failed with error: 403 Forbidden" << QByteArray();
        QTest::newRow("500") << HttpsTestServer::response(500, "Internal Server Error", "")
                             << int(Outcome::Status) << 500
                             << "Post failed with error: 500 Internal Server Error" << QByteArray();
        // The connection ends before the announced body is complete.
        QTest::newRow("cut off") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
                                               "{\"status\":\"o")
                                 << int(Outcome::Transport) << 0 << "Post failed with error #2"
                                 << QByteArray();
        // Qt's HTTP layer sends a request once more when a connection closes without any answer.
        QTest::newRow("closed without answer") << QByteArray("") << int(Outcome::Transport) << 0
                                               << "Post failed with error #2" << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QByteArray, body);
        HttpsTestServer server(m_ca.configuration(QStringLiteral("local")),
                               [&](const TestRequest &) { return answer; });
        // Port 0 means that listening failed, which would otherwise show up as a client error.
        QVERIFY(server.port() != 0);
        const QByteArray sent = SmsGateway::body(
            QStringLiteral("me@example.org"), QString::fromUtf8("gehéim"),
            {QStringLiteral("0170123"), QStringLiteral("0151456")}, QString::fromUtf8(" Grüße "));
        const Outcome o = post(FormPost::endpoint(server.base(), QStringLiteral("/cvn/sms")), sent);
        QCOMPARE(int(o.kind), kind);
        QCOMPARE(o.status, status);
        QCOMPARE(o.message(), message);
        QCOMPARE(o.body, body);
        // The row with the empty answer arrives twice, the cut off row once, because part of an
        // answer had come back. The check also guards requests[0] below.
        QCOMPARE(server.requests.size(), answer.isEmpty() ? 2 : 1);
        const TestRequest &r = server.requests[0];
        QCOMPARE(r.requestLine, QByteArray("POST /cvn/sms HTTP/1.1"));
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.headers.value("user-agent"), QByteArray("Mozilla/4.0"));
        QCOMPARE(r.headers.value("accept"),
                 QByteArray("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
        QCOMPARE(r.body, QByteArray("email=me%40example%2Eorg&password=geh%C3%A9im&"
                                    "receiver=0170123%3B0151456&message=Gr%C3%BC%C3%9Fe"));
    }

    void connectionRefused()
    {
        // Binds a free port and gives it up again, so that the address is valid but nothing
        // listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        const Outcome o =
            post(QUrl(QStringLiteral("https://127.0.0.1:%1/cvn/sms").arg(port)), "x=1");
        QCOMPARE(int(o.kind), int(Outcome::Transport));
        // The number after # is the QNetworkReply error value, as redirects() spells it out by
        // name.
        QCOMPARE(o.message(), QStringLiteral("Post failed with error #1"));
    }

    void noHttpsAddressIsToldAsSuch()
    {
        // Both addresses still give an outcome through finished(), so a caller waiting for it is
        // not left hanging; its kind is NoAddress rather than Transport.
        for (const QUrl &url : {QUrl(), QUrl(QStringLiteral("http://127.0.0.1:1/cvn/sms"))}) {
            const Outcome o = post(url, "x=1");
            QCOMPARE(int(o.kind), int(Outcome::NoAddress));
            QVERIFY(o.message().contains(QStringLiteral("HTTPS")));
        }
    }

    // Five redirects are followed with the body sent again; a sixth is a failure.
    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("kind");
        // Both rows cost six requests: the first post and five followed redirects. With 5, /r/5
        // answers 200; with 6, it redirects once more and the client gives up before asking for
        // /r/6.
        QTest::newRow("5") << 5 << int(Outcome::Answer);
        QTest::newRow("6") << 6 << int(Outcome::Transport);
    }
    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(int, kind);
        HttpsTestServer server(
            m_ca.configuration(QStringLiteral("local")), [&](const TestRequest &r) {
                // For /cvn/sms mid(3) leaves "n/sms", which toInt() turns into 0, so the first
                // redirect goes to /r/1. For /r/4 it leaves "4" and leads to /r/5.
                const int n = r.path().mid(3).toInt(); // "/r/N"
                // 307 obliges the client to repeat method and body, unlike the 303 in
                // chunkedAnswersAndSeeOther().
                if (r.path() == "/cvn/sms" || n < hops)
                    return HttpsTestServer::response(307, "Temporary Redirect", "",
                                                     "Location: /r/" + QByteArray::number(n + 1) +
                                                         "\r\n");
                return HttpsTestServer::response(200, "OK", "{\"status\":\"ok\"}");
            });
        const Outcome o = post(QUrl(server.base() + QStringLiteral("/cvn/sms")), "a=1");
        QCOMPARE(int(o.kind), kind);
        if (kind == Outcome::Transport) {
            QCOMPARE(o.message(), QStringLiteral("Post failed with error #%1")
                                      .arg(int(QNetworkReply::TooManyRedirectsError)));
            QCOMPARE(server.requests.size(), 6);
        } else {
            QCOMPARE(server.requests.size(), 6);
            QCOMPARE(server.requests.last().body, QByteArray("a=1"));
            QCOMPARE(o.body, QByteArray("{\"status\":\"ok\"}"));
        }
    }

    // A certificate for another host, and one the client does not trust, are refused before
    // anything is sent.
    void certificateChecks()
    {
        // This certificate comes from the trusted CA and is wrong in its name alone, so the
        // refusal tests the host check and not the trust.
        HttpsTestServer other(m_ca.configuration(QStringLiteral("other")), [](const TestRequest &) {
            return HttpsTestServer::response(200, "OK", "{\"status\":\"ok\"}");
        });
        Outcome o = post(QUrl(other.base() + QStringLiteral("/cvn/sms")), "a=1");
        QCOMPARE(int(o.kind), int(Outcome::Transport));
        QCOMPARE(o.message(), QStringLiteral("Post failed with error #%1")
                                  .arg(int(QNetworkReply::SslHandshakeFailedError)));
        // A request is recorded once it is complete, so an empty list shows that the form, which
        // may hold a password, was not delivered.
        QVERIFY(other.requests.isEmpty());

        // Now the opposite case: the name fits and the CA is unknown.
        qunsetenv("SSL_CERT_FILE");
        HttpsTestServer local(m_ca.configuration(QStringLiteral("local")), [](const TestRequest &) {
            return HttpsTestServer::response(200, "OK", "{\"status\":\"ok\"}");
        });
        o = post(QUrl(local.base() + QStringLiteral("/cvn/sms")), "a=1");
        // Restored before the comparisons, because a failed one leaves the function and the later
        // tests would run without the CA.
        qputenv("SSL_CERT_FILE", m_ca.caFile().toLocal8Bit());
        QCOMPARE(int(o.kind), int(Outcome::Transport));
        QCOMPARE(o.error, int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY(local.requests.isEmpty());
        // The same server by its other name in the certificate.
        o = post(QUrl(local.base(QStringLiteral("localhost")) + QStringLiteral("/cvn/sms")), "a=1");
        // Also shows that the restored variable takes effect for a new client in the same process.
        QCOMPARE(int(o.kind), int(Outcome::Answer));
    }

    // A server that never answers, or trickles its answer a byte at a time, costs the time limit
    // of the whole request; one that answers without end the size limit: a clear message
    // either way.
    void limits()
    {
        HttpsTestServer silent(m_ca.configuration(QStringLiteral("local")),
                               [](const TestRequest &) { return QByteArray(); });
        const QByteArray slowAnswer = HttpsTestServer::response(200, "OK", QByteArray(300, ' '));
        HttpsTestServer trickle(m_ca.configuration(QStringLiteral("local")),
                                [&](const TestRequest &) { return slowAnswer; });
        trickle.setTrickle(20); // about 6 s for the whole answer
        for (const HttpsTestServer *server : {&silent, &trickle}) {
            QElapsedTimer timer;
            timer.start();
            // A byte every 20 ms would keep resetting a limit on idle time, so the trickle passes
            // these checks with a limit on the total alone.
            const Outcome o = post(QUrl(server->base() + QStringLiteral("/cvn/sms")), "a=1", 1000);
            QCOMPARE(int(o.kind), int(Outcome::Transport));
            QCOMPARE(o.message(), QStringLiteral("Post failed with error #%1")
                                      .arg(int(QNetworkReply::OperationCanceledError)));
            // Covers the 1 s limit and the 50 ms wait in post() with room to spare, yet lies under
            // the 6 s the trickle needs.
            QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        }

        // 3 MiB against the 1 MiB that post() allows by default.
        const QByteArray big(3 << 20, 'x');
        HttpsTestServer flood(
            m_ca.configuration(QStringLiteral("local")),
            [&](const TestRequest &) { return HttpsTestServer::response(200, "OK", big); });
        const Outcome o = post(QUrl(flood.base() + QStringLiteral("/cvn/sms")), "a=1");
        QCOMPARE(int(o.kind), int(Outcome::TooLarge));
        QVERIFY(o.body.isEmpty());
        QVERIFY(!o.message().isEmpty());
    }

    // A server that sends one header line, or header lines, or a status line without end is
    // cut off at the head's limit with the size message, long before the time limit and having
    // sent little; a head just under the limit is read.
    void headersAreLimited_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("repeat");
        // No line break follows, so a limit that looks at finished lines alone would miss it.
        QTest::newRow("one endless header line")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Pad: ") << QByteArray("aaaaaaaaaaaaaaaa");
        QTest::newRow("endless header lines")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Pad: aaaaaaaaaaaaaaaa\r\n");
        QTest::newRow("endless status line") << QByteArray("HTTP/1.1 200 ") << QByteArray("OK");
    }
    void headersAreLimited()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, repeat);
        // A cap of 256 MiB, 16 times the amount tolerated below, so the server does not end the
        // connection first.
        FloodServer server(m_ca.configuration(QStringLiteral("local")), start, repeat,
                           qint64(256) << 20);
        QElapsedTimer timer;
        timer.start();
        const Outcome o = post(QUrl(server.base() + QStringLiteral("/cvn/sms")), "a=1", 20000);
        QCOMPARE(int(o.kind), int(Outcome::TooLarge));
        QCOMPARE(o.message(), QString::fromUtf8("Die Antwort des Servers ist zu groß."));
        // Under the 20 s given to post(), so the size and not the time ended the request.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(server.written < (qint64(16) << 20), qPrintable(QString::number(server.written)));

        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n";
        // The last line is added while head is still more than 200 bytes short of the limit and is
        // itself under 100 bytes, so head and its closing blank line stay below MaxHeaderBytes.
        while (head.size() < FormPost::Client::MaxHeaderBytes - 200)
            head += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
        HttpsTestServer fits(m_ca.configuration(QStringLiteral("local")),
                             [&](const TestRequest &) { return head + "\r\n{\"status\":\"ok\"}"; });
        const Outcome read = post(QUrl(fits.base() + QStringLiteral("/cvn/sms")), "a=1");
        QCOMPARE(int(read.kind), int(Outcome::Answer));
        QCOMPARE(read.body, QByteArray("{\"status\":\"ok\"}"));
    }

    // A chunked answer is put together, and a chunked answer without end stops at the size
    // limit; "303 See Other" is followed with GET and no body.
    void chunkedAnswersAndSeeOther()
    {
        HttpsTestServer server(
            m_ca.configuration(QStringLiteral("local")), [](const TestRequest &r) {
                if (r.path() == "/cvn/sms")
                    return HttpsTestServer::response(303, "See Other", "", "Location: /done\r\n");
                // Sizes are hexadecimal: a stands for the 10 bytes of {"status": and 5 for those
                // of "ok"}. The ;x=1 is a chunk extension the client has to skip, and the chunk of
                // size 0 ends the body.
                return QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                  "Connection: close\r\n\r\n"
                                  "a;x=1\r\n{\"status\":\r\n5\r\n\"ok\"}\r\n0\r\n\r\n");
            });
        const Outcome o = post(QUrl(server.base() + QStringLiteral("/cvn/sms")), "a=1");
        QCOMPARE(int(o.kind), int(Outcome::Answer));
        QCOMPARE(o.body, QByteArray("{\"status\":\"ok\"}"));
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests[1].requestLine, QByteArray("GET /done HTTP/1.1"));
        QVERIFY(server.requests[1].body.isEmpty());

        // Hexadecimal 10 announces 16 bytes. After 65536 such chunks the body reaches the 1 MiB
        // that post() allows, about 1.4 MB on the wire and far from the cap of 256 MiB.
        FloodServer flood(m_ca.configuration(QStringLiteral("local")),
                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                          "10\r\naaaaaaaaaaaaaaaa\r\n", qint64(256) << 20);
        const Outcome endless = post(QUrl(flood.base() + QStringLiteral("/cvn/sms")), "a=1", 20000);
        QCOMPARE(int(endless.kind), int(Outcome::TooLarge));
    }

    void answerParser_data()
    {
        QTest::addColumn<QByteArray>("body");
        // valid means that the body is a JSON object, ok that its status is the string "ok".
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("surname");
        QTest::newRow("ok") << QByteArray("{\"status\":\"ok\",\"address\":{\"surname\":\"Müller\","
                                          "\"city\":\"Köln\"}}")
                            << true << true << QString::fromUtf8("Müller");
        // An address next to an error is not taken over.
        QTest::newRow("error") << QByteArray(
                                      "{\"status\":\"error\",\"address\":{\"surname\":\"X\"}}")
                               << true << false << QString();
        QTest::newRow("ok without address")
            << QByteArray("{\"status\":\"ok\"}") << true << true << QString();
        QTest::newRow("status no string")
            << QByteArray("{\"status\":1}") << true << false << QString();
        QTest::newRow("no JSON") << QByteArray("<html>Fehler</html>") << false << false
                                 << QString();
        QTest::newRow("truncated")
            << QByteArray("{\"status\":\"ok\",\"addr") << false << false << QString();
        QTest::newRow("array") << QByteArray("[\"ok\"]") << false << false << QString();
        QTest::newRow("empty") << QByteArray() << false << false << QString();
    }
    void answerParser()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(bool, ok);
        QFETCH(QString, surname);
        const WebAnswer::Parsed p = WebAnswer::parse(body);
        QCOMPARE(p.valid, valid);
        QCOMPARE(p.ok(), ok);
        QCOMPARE(p.address.surname, surname);
        QVERIFY(p.address.firstname.isEmpty());
    }

    // Each part of an analysed address lands in its contact field, the service's names mapped.
    void answerAsContact()
    {
        const WebAnswer::Parsed p = WebAnswer::parse(
            "{\"status\":\"ok\",\"address\":{\"surname\":\"S\",\"firstname\":\"F\","
            "\"salutation\":\"A\",\"title\":\"T\",\"organisation\":\"O\",\"street\":\"St\","
            "\"zipcode\":\"Z\",\"city\":\"C\",\"country\":\"L\",\"phone\":\"P\",\"fax\":"
            "\"X\",\"email\":\"E\",\"internet\":\"I\"}}");
        QVERIFY(p.hasAddress);
        const Contact c = p.address.toContact();
        // Listed in the order of Contact's fields, as the loop below walks them. surname arrives
        // as lastname, zipcode as postcode, email as mail and internet as web.
        const QStringList expected{QStringLiteral("lastname=S"),    QStringLiteral("firstname=F"),
                                   QStringLiteral("salutation=A"),  QStringLiteral("title=T"),
                                   QStringLiteral("street=St"),     QStringLiteral("postcode=Z"),
                                   QStringLiteral("city=C"),        QStringLiteral("country=L"),
                                   QStringLiteral("phone=P"),       QStringLiteral("fax=X"),
                                   QStringLiteral("mail=E"),        QStringLiteral("web=I"),
                                   QStringLiteral("organisation=O")};
        QStringList got;
        // Null fields are left out, so a field set without a matching part in the answer makes the
        // lists differ.
        for (int i = 0; i < Contact::FieldCount; ++i)
            if (!c.fields[i].isNull())
                got << QString::fromLatin1(ContactFields::fields[i].column) + QLatin1Char('=') +
                           c.fields[i];
        QCOMPARE(got, expected);
    }

    void searchTemplates_data()
    {
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("url");
        const QString t =
            QStringLiteral("https://s.example/q?name=%@searchName%&city=%@searchCity%");
        // ö is the single byte F6 here, as in Latin-1, while mapUrl() writes it as UTF-8, C3 B6.
        QTest::newRow("umlauts") << t << QString::fromUtf8("Müller") << QString::fromUtf8("Köln")
                                 << "https://s.example/q?name=M%FCller&city=K%F6ln";
        // Ö is passed through unencoded, the small ü and ß are not.
        QTest::newRow("capitals stay")
            << t << QString::fromUtf8("Öztürk") << QString::fromUtf8("Außen")
            << QString::fromUtf8("https://s.example/q?name=Özt%FCrk&city=Au%DFen");
        QTest::newRow("every occurrence")
            << QStringLiteral("https://s.example/%@searchName%/%@searchName%?c=%@searchCity%")
            << "a"
            << "b"
            << "https://s.example/a/a?c=b";
        QTest::newRow("case-sensitive")
            << QStringLiteral("https://s.example/?n=%@SEARCHNAME%") << "a"
            << "b"
            << "https://s.example/?n=%@SEARCHNAME%";
        // The percent signs of the value become %25, so filling in the city finds no placeholder
        // inside the name.
        QTest::newRow("placeholder in value")
            << t << "%@searchCity%"
            << "x"
            << "https://s.example/q?name=%25%40searchCity%25&city=x";
        QTest::newRow("no template") << QString() << "a"
                                     << "b" << QString();
    }
    void searchTemplates()
    {
        QFETCH(QString, tmpl);
        QFETCH(QString, name);
        QFETCH(QString, city);
        QFETCH(QString, url);
        QCOMPARE(WebTemplates::searchUrl(tmpl, name, city), url);
    }

    // No value can leave its place: the host, the path and the parameters stay those of the
    // template.
    void hostileValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ampersand") << "a&admin=1";
        QTest::newRow("hash") << "a#frag";
        QTest::newRow("slash") << "../../evil";
        QTest::newRow("question") << "a?x=1";
        QTest::newRow("at") << "user@evil.example";
        // € and the emoji lie outside Latin-1, so they have no single-byte form like that of ü in
        // a search value.
        QTest::newRow("umlauts") << QString::fromUtf8("ÄÖÜäöüß €😀");
        // Looks encoded already; it must come back as this text and not as A/.
        QTest::newRow("percent") << "%41%2F";
        QTest::newRow("plus space") << "a+b c";
        QTest::newRow("10000") << QString(10000, QLatin1Char('x')) + QStringLiteral("&y=1");
    }
    void hostileValues()
    {
        QFETCH(QString, value);
        // A failed check leaves just this lambda; the test is marked as failed and the calls after
        // it still run.
        const auto check = [&](const QString &built, int params) {
            // StrictMode refuses illegal characters, where the default mode would repair them and
            // hide a missing encoding.
            const QUrl url(built, QUrl::StrictMode);
            QVERIFY2(url.isValid(), qPrintable(built.left(200)));
            QCOMPARE(url.host(), QStringLiteral("s.example"));
            QVERIFY(!url.hasFragment());
            // An & let through from "a&admin=1" would give 4 parameters instead of 2 in the search
            // URL.
            QCOMPARE(QUrlQuery(url).queryItems().size(), params);
            QVERIFY(!url.path().contains(QStringLiteral("..")));
        };
        check(WebTemplates::searchUrl(
                  QStringLiteral("https://s.example/q/?n=%@searchName%&c=%@searchCity%"), value,
                  value),
              2);
        check(WebTemplates::inversUrl(QStringLiteral("https://s.example/r/?nr=%@searchNumber%"),
                                      value),
              1);
        // Four values but three parameters, since postcode and city share one.
        check(WebTemplates::mapUrl(
                  QStringLiteral("https://s.example/m.php?street=%@street%&city=%@city%"
                                 "&country=%@country%"),
                  value, value, value, value),
              3);
        // The search value decodes back to the text as the site reads it.
        const QString search = WebTemplates::searchValue(value);
        // The search value is checked for the four separators; the round trip below is done with
        // the map value.
        QVERIFY(!search.contains(QLatin1Char('&')) && !search.contains(QLatin1Char('#')) &&
                !search.contains(QLatin1Char('/')) && !search.contains(QLatin1Char('?')));
        const QString map = WebTemplates::mapValue(value);
        QString decoded = map;
        // Plus signs are turned back first: a plus of the text itself is encoded as %2B and would
        // become a blank if decoding came before.
        decoded.replace(QLatin1Char('+'), QLatin1Char(' '));
        QCOMPARE(QUrl::fromPercentEncoding(decoded.toLatin1()), value);
    }

    void mapUrl_data()
    {
        QTest::addColumn<QString>("street");
        QTest::addColumn<QString>("postcode");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("url");
        // The address of the default template in Keys::MapView, so a change of that default has to
        // be made here too.
        const QString base = QStringLiteral("https://crvp.example.org/maps/crvp_v3.php?");
        QTest::newRow("no country")
            << QString::fromUtf8("Schöne Aussicht 3") << "12345"
            << "Berlin"
            << "" << base + "street=Sch%C3%B6ne+Aussicht+3&city=12345+Berlin&country=";
        QTest::newRow("all")
            << QString::fromUtf8("Große Straße 1") << "50667" << QString::fromUtf8("Köln")
            << "Deutschland"
            << base + "street=Gro%C3%9Fe+Stra%C3%9Fe+1&city=50667+K%C3%B6ln&country=Deutschland";
        // The blank between postcode and city stays even when both are empty, hence the lone +.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "" << base + "street=&city=+&country=";
    }
    void mapUrl()
    {
        QFETCH(QString, street);
        QFETCH(QString, postcode);
        QFETCH(QString, city);
        QFETCH(QString, country);
        QFETCH(QString, url);
        QCOMPARE(WebTemplates::mapUrl(Keys::MapView.def, street, postcode, city, country), url);
        // The template's own text: blanks and the German letters as the address always had them.
        QCOMPARE(WebTemplates::mapUrl(QString::fromUtf8("https://m.example/karte für?s=%@street%"),
                                      QStringLiteral("a b"), {}, {}, {}),
                 QStringLiteral("https://m.example/karte+f%C3%BCr?s=a+b"));
    }

    // Receivers: the selection's contacts with a mobile number, in its order.
    void receiversOfTheSelection()
    {
        TestStore store;
        // Added in reverse order to show that the result follows the list and not the order of
        // insertion. The quotes belong to the argument; the number is read back without them.
        store.root.addContact(QStringLiteral("Zander"), QStringLiteral("Zoe"),
                              QStringLiteral("mobil"), QStringLiteral("'0170 1'"));
        store.root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"),
                              QStringLiteral("mobil"), QStringLiteral("'+49 151'"));
        store.root.addContact(QStringLiteral("Berg"), QStringLiteral("Bodo"));
        Settings settings(store.root.prefIni());
        ContactList list(store.data.get(), &settings);
        list.showAll();
        const QList<SmsGateway::Receiver> r = SmsGateway::receivers(list);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].caption, QStringLiteral("Adler, Anna"));
        QCOMPARE(r[0].mobil, QStringLiteral("+49 151"));
        QCOMPARE(r[1].caption, QStringLiteral("Zander, Zoe"));
    }
};

// Gives a QCoreApplication: the sockets and waits above need an event loop but no display.
QTEST_GUILESS_MAIN(TestWeb)
#include "tst_web.moc"
