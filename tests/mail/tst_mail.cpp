/*
 * Checks address and header handling, SMTP sending, the background job, serial mail and the send
 * log, using a local server wherever a mail has to travel. initTestCase() makes the certificates
 * and publishes the CA before the other tests run. A sending test typically starts its own
 * MailServer, builds an account from its port, sends through SmtpSender or SmtpJob, and compares
 * the result with what the server wrote to its folder. Functions ending in _data supply rows, and
 * the test of the same name runs once for each row. Between tests only m_ca, m_files and the
 * environment variable are shared.
 */
#include "mail/mailMessage.h"
#include "mail/sendLog.h"
#include "mail/serialMail.h"
#include "mail/smtpSender.h"
#include "mailServer.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Hex text, so that it can be compared directly with the hash strings inspect() returns.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// WriteOnly truncates, so a second call with the same name replaces the content. The full path
// comes back, ready for use as a picture or an attachment.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return f.fileName();
}

// The leaf and container parts of a parsed message, in order.
QList<QJsonObject> parts(const QJsonObject &message)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : message.value(QStringLiteral("parts")).toArray())
        out << v.toObject();
    return out;
}

// A missing key or a value that is not a string gives an empty string, so a comparison with an
// expected text fails cleanly.
QString field(const QJsonObject &o, const char *name)
{
    return o.value(QLatin1String(name)).toString();
}

} // namespace

class tst_Mail : public QObject
{
    Q_OBJECT
private:
    TestCa m_ca;
    // Shared by the tests, so file names must not clash; "missing.pdf" must never be created here,
    // as one test relies on its absence.
    QTemporaryDir m_files;

    // The host is the IP address listed in the "server" certificate. User and password must equal
    // those in authArgs(); tests that start the server without a login clear the user afterwards.
    SmtpAccount account(const MailServer &server, bool implicitTls) const
    {
        SmtpAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = QString::number(server.port());
        a.sender = QStringLiteral("absender@example.org");
        a.user = QStringLiteral("user");
        // Holds a blank, a quote and shell characters, so the login succeeds only if the text
        // reaches the server unchanged.
        a.password = QStringLiteral("geheim \"$(x)");
        a.implicitTls = implicitTls;
        return a;
    }
    // Passed as a list, so the password needs no quoting on its way to the script. A change here
    // has to be made in account() as well.
    QStringList authArgs() const
    {
        return {QStringLiteral("--user"), QStringLiteral("user"), QStringLiteral("--password"),
                QStringLiteral("geheim \"$(x)")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the test functions. The variable is set here because
        // OpenSSL has to find the CA when the first TLS connection is made.
        QVERIFY(m_ca.make());
        // The private CA joins the system's trusted certificates, as for a company's own CA.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_ca.ca()));
    }

    void addressesSplitOutsideQuotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("addresses");
        // Surrounding blanks are trimmed and empty pieces dropped: the ";; " at the end adds no
        // entry, so three remain.
        QTest::newRow("comma and semicolon")
            << QStringLiteral(" a@x.de, b@x.de ;c@x.de;; ")
            << QStringList{QStringLiteral("a@x.de"), QStringLiteral("b@x.de"),
                           QStringLiteral("c@x.de")}
            << QStringList{QStringLiteral("a@x.de"), QStringLiteral("b@x.de"),
                           QStringLiteral("c@x.de")};
        // The comma after Müller and the semicolon after Hans stand inside quotes and do not
        // split; the comma after ">" does, which leaves two entries.
        QTest::newRow("separators in quotes")
            << QStringLiteral("\"Müller, Hans; Dr.\" <hm@x.de>, b@x.de")
            << QStringList{QStringLiteral("\"Müller, Hans; Dr.\" <hm@x.de>"),
                           QStringLiteral("b@x.de")}
            << QStringList{QStringLiteral("hm@x.de"), QStringLiteral("b@x.de")};
        QTest::newRow("empty") << QString() << QStringList() << QStringList();
    }
    void addressesSplitOutsideQuotes()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, addresses);
        const QStringList split = MailAddresses::split(text);
        QCOMPARE(split, entries);
        QStringList bare;
        for (const QString &e : split)
            bare << MailAddresses::address(e);
        QCOMPARE(bare, addresses);
    }

    // A line break inside a value would end the header and turn the rest into a new one, here a
    // Bcc. Pure ASCII and text with umlauts are both tested because they are written in different
    // forms.
    void headerValuesCannotAddHeaders()
    {
        QCOMPARE(MailText::headerValue(QStringLiteral("Hallo")), QByteArray("Hallo"));
        const QByteArray v = MailText::headerValue(QStringLiteral("x\r\nBcc: evil@x.de"));
        QVERIFY(!v.contains('\n') && !v.contains('\r'));
        const QByteArray u = MailText::headerValue(QStringLiteral("Grüße \r\nBcc: e@x.de"));
        // The prefix of a base64 encoded word in UTF-8. This form, too, has to stay on one line.
        QVERIFY(u.startsWith("=?UTF-8?B?"));
        QVERIFY(!u.contains('\n'));
    }

    // The whole message as a mail program reads it: structure, Content-IDs, charsets, headers,
    // attachments byte for byte, Bcc only in the envelope; over STARTTLS with a login.
    void messageAsReadByPython()
    {
        MailServer server;
        QVERIFY(
            server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"), authArgs()));
        // Random bytes can include NUL, lone CR or LF and values above 127, so the hash at the end
        // matches only if the transfer encoding loses nothing.
        QByteArray binary(70000, '\0');
        for (char &c : binary)
            c = char(QRandomGenerator::global()->bounded(256));
        MailMessage m;
        m.to << QStringLiteral("\"Müller, Hans\" <hans@example.org>");
        m.cc << QStringLiteral("cc@example.org");
        m.bcc << QStringLiteral("geheim@example.org");
        m.subject = QStringLiteral("Grüße zum Jubiläum – 2024");
        m.plainText = QStringLiteral("Hallo [#firstname], Grüße für 5 €");
        m.html = QStringLiteral("<html><body><p>Grüße</p><img src=\"cid:IMAGE1\"><img "
                                "src=\"cid:IMAGE2\"></body></html>");
        // The order matters: the first picture answers to cid:IMAGE1 in the HTML, the second to
        // cid:IMAGE2.
        m.pictures << writeFile(m_files, QStringLiteral("1.jpg"), "\xff\xd8one")
                   << writeFile(m_files, QStringLiteral("2.jpg"), "\xff\xd8two");
        // The text file mixes CR LF and a bare LF on purpose; its hash would change if line ends
        // were unified on the way.
        m.attachments << writeFile(m_files, QStringLiteral("daten.bin"), binary)
                      << writeFile(m_files, QStringLiteral("Übersicht.txt"), "a\r\nb\n");
        QList<int> steps;
        SmtpSender sender(account(server, false));
        // Filled by reference while send() runs; send() returns only with the final result, so the
        // list can be checked right after it.
        sender.setProgress([&](SmtpSender::Step s) { steps << int(s); });
        const SmtpSender::Result r = sender.send(m);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Either the server's goodbye (221) or its acceptance of the mail (250) may be left as the
        // last answer.
        QVERIFY(r.answer.startsWith(QStringLiteral("221")) ||
                r.answer.startsWith(QStringLiteral("250")));
        using S = SmtpSender;
        // EHLO comes twice because SMTP discards what was learned before STARTTLS, and login
        // methods may be offered only once encrypted. RcptTo is reported once although there are
        // three recipients.
        QCOMPARE(steps, (QList<int>{S::Connect, S::Ehlo, S::StartTls, S::Ehlo, S::Auth, S::MailFrom,
                                    S::RcptTo, S::Data, S::Quit}));

        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 1);
        // Sender first, then To, Cc and Bcc in that order, each as a bare address without its
        // display name.
        QCOMPARE(
            MailServer::envelope(messages[0]),
            (QStringList{QStringLiteral("absender@example.org"), QStringLiteral("hans@example.org"),
                         QStringLiteral("cc@example.org"), QStringLiteral("geheim@example.org")}));
        const QJsonObject msg = MailServer::inspect(messages[0]);
        const QJsonObject h = msg.value(QStringLiteral("headers")).toObject();
        QCOMPARE(field(h, "Subject"), m.subject);
        QCOMPARE(field(h, "To"), QStringLiteral("\"Müller, Hans\" <hans@example.org>"));
        QCOMPARE(field(h, "Cc"), QStringLiteral("cc@example.org"));
        QCOMPARE(field(h, "From"), QStringLiteral("absender@example.org"));
        QCOMPARE(field(h, "X-Mailer"), QStringLiteral("Corvina pro"));
        QVERIFY(!field(h, "Date").isEmpty());
        QVERIFY(field(h, "Message-ID").endsWith(QStringLiteral("@example.org>")));
        QVERIFY(!h.contains(QStringLiteral("Bcc")));
        // Searches the raw bytes as well, so that the hidden address cannot turn up under some
        // other header.
        QFile raw(messages[0]);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("geheim@"));
        QCOMPARE(msg.value(QStringLiteral("defects")).toArray().size(), 0);

        const QList<QJsonObject> p = parts(msg);
        // Each entry is the nesting depth followed by the type, so "2image/jpeg" is a picture two
        // levels down. The indexes p[1] to p[8] below rely on this list; a mismatch ends the test
        // before they are used.
        QStringList shape;
        for (const QJsonObject &o : p)
            shape << QString::number(o.value(QStringLiteral("depth")).toInt()) + field(o, "type");
        QCOMPARE(
            shape,
            (QStringList{QStringLiteral("0multipart/mixed"), QStringLiteral("1multipart/related"),
                         QStringLiteral("2multipart/alternative"), QStringLiteral("3text/plain"),
                         QStringLiteral("3text/html"), QStringLiteral("2image/jpeg"),
                         QStringLiteral("2image/jpeg"), QStringLiteral("1application/octet-stream"),
                         QStringLiteral("1text/plain")}));
        // The type parameter of multipart/related names the type of its root part, here the
        // container with the two text versions.
        QCOMPARE(field(p[1], "param_type"), QStringLiteral("multipart/alternative"));
        // Umlauts, ß and € all exist in windows-1252, so this text does not need UTF-8.
        QCOMPARE(field(p[3], "charset"), QStringLiteral("windows-1252"));
        QCOMPARE(field(p[3], "cte"), QStringLiteral("quoted-printable"));
        QCOMPARE(field(p[3], "text"), m.plainText);
        QCOMPARE(field(p[4], "charset"), QStringLiteral("windows-1252"));
        QCOMPARE(field(p[4], "text"), m.html);
        QCOMPARE(field(p[5], "cid"), QStringLiteral("<IMAGE1>"));
        QCOMPARE(field(p[6], "cid"), QStringLiteral("<IMAGE2>"));
        QCOMPARE(field(p[5], "disposition"), QStringLiteral("inline"));
        // Checking the second picture's content along with its Content-ID shows that the two were
        // not swapped.
        QCOMPARE(field(p[6], "sha256"), QString::fromLatin1(sha256("\xff\xd8two")));
        QCOMPARE(field(p[7], "disposition"), QStringLiteral("attachment"));
        QCOMPARE(field(p[7], "filename"), QStringLiteral("daten.bin"));
        QCOMPARE(field(p[7], "sha256"), QString::fromLatin1(sha256(binary)));
        QCOMPARE(field(p[8], "filename"), QStringLiteral("Übersicht.txt"));
        QCOMPARE(field(p[8], "sha256"), QString::fromLatin1(sha256("a\r\nb\n")));
    }

    // Without attachments the related container is the message; a text windows-1252 cannot hold
    // goes as UTF-8 rather than with "?"; over implicit TLS.
    void relatedAtTopAndUtf8WhenNeeded()
    {
        MailServer server;
        QVERIFY(
            server.start(QStringLiteral("implicit"), &m_ca, QStringLiteral("server"), authArgs()));
        MailMessage m;
        m.to << QStringLiteral("a@example.org");
        m.subject = QStringLiteral("Test");
        // Ł, ź and → are missing from windows-1252, while the ß in the HTML is not. One message
        // therefore carries both charsets, which shows that the choice is made for each part.
        m.plainText = QStringLiteral("Łódź → ok");
        m.html = QStringLiteral("<p>Straße</p>");
        const SmtpSender::Result r = SmtpSender(account(server, true)).send(m);
        QVERIFY2(r.ok, qPrintable(r.error));
        // value(0) gives an empty path if nothing arrived; the size check below then fails before
        // p is indexed.
        const QList<QJsonObject> p = parts(MailServer::inspect(server.messages().value(0)));
        QCOMPARE(p.size(), 4);
        QCOMPARE(field(p[0], "type"), QStringLiteral("multipart/related"));
        QCOMPARE(field(p[2], "charset"), QStringLiteral("utf-8"));
        QCOMPARE(field(p[2], "text"), m.plainText);
        QCOMPARE(field(p[3], "charset"), QStringLiteral("windows-1252"));
        QCOMPARE(field(p[3], "text"), m.html);
    }

    // An empty password keeps the right one from account(). The expected text is only part of the
    // error and is compared without regard to case.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<bool>("implicitTls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("expected"); // in the error text
        // 535 is the SMTP code for rejected credentials.
        QTest::newRow("login refused") << "starttls"
                                       << "server" << false << "wrong"
                                       << "a@example.org"
                                       << "535";
        // The whole answer is expected, code and text, so that a user can see why the mailbox was
        // refused.
        QTest::newRow("recipient refused") << "starttls"
                                           << "server" << false << ""
                                           << "refused@example.org"
                                           << "550 5.1.1 mailbox unavailable";
        // The issuer is trusted here and only the host name is wrong, so a client that checked
        // just the chain would send the mail and fail this row.
        QTest::newRow("certificate of another host") << "starttls"
                                                     << "other" << false << ""
                                                     << "a@example.org"
                                                     << "certificate";
        QTest::newRow("implicit, another host") << "implicit"
                                                << "other" << true << ""
                                                << "a@example.org"
                                                << "certificate";
        // The account asks for STARTTLS and the server does not offer it: sending has to fail
        // instead of going on unencrypted. The empty certificate name makes start() leave out the
        // certificate options.
        QTest::newRow("server without TLS") << "plain"
                                            << "" << false << ""
                                            << "a@example.org"
                                            << "STARTTLS";
    }
    void failuresAreReported()
    {
        QFETCH(QString, mode);
        QFETCH(QString, cert);
        QFETCH(bool, implicitTls);
        QFETCH(QString, password);
        QFETCH(QString, to);
        QFETCH(QString, expected);
        MailServer server;
        // All rows start with the same login and refusal options; --refuse matters only for the
        // row that writes to that address.
        QVERIFY(server.start(mode, &m_ca, cert,
                             authArgs() + QStringList{QStringLiteral("--refuse"),
                                                      QStringLiteral("refused@example.org")}));
        SmtpAccount a = account(server, implicitTls);
        if (!password.isEmpty())
            a.password = password;
        MailMessage m;
        m.to << to;
        m.subject = QStringLiteral("x");
        const SmtpSender::Result r = SmtpSender(a).send(m);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(expected, Qt::CaseInsensitive), qPrintable(r.error));
        // The reason is the server's answer to the failed step, never its goodbye.
        QVERIFY2(!r.error.contains(QStringLiteral("221")), qPrintable(r.error));
        // However far the dialogue got, a failed send must leave no message on the server.
        QCOMPARE(server.messages().size(), 0);
    }

    void serverDownIsReported()
    {
        // Leaving the inner block stops the server, so the port is one that was just in use and
        // that it no longer listens on. A fixed number might belong to some other program.
        int port = 0;
        {
            MailServer server;
            QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
            port = server.port();
        }
        SmtpAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = QString::number(port);
        a.sender = QStringLiteral("s@example.org");
        MailMessage m;
        m.to << QStringLiteral("a@example.org");
        QElapsedTimer t;
        t.start();
        const SmtpSender::Result r = SmtpSender(a).send(m);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QStringLiteral("connect"), Qt::CaseInsensitive),
                 qPrintable(r.error));
        // A refused connection is known at once, so the bound catches a sender that sits out a
        // long timeout instead.
        QVERIFY(t.elapsed() < 20000);
    }

    void unreadableAttachmentStopsBeforeConnecting()
    {
        // No server is started for this test. An error naming missing.pdf, rather than the
        // connection, shows that attachments are read first, so a bad path never leaves a
        // half-finished dialogue.
        SmtpAccount a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = QStringLiteral("1");
        a.sender = QStringLiteral("s@example.org");
        MailMessage m;
        m.to << QStringLiteral("a@example.org");
        m.attachments << m_files.filePath(QStringLiteral("missing.pdf"));
        const SmtpSender::Result r = SmtpSender(a).send(m);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QStringLiteral("missing.pdf")), qPrintable(r.error));
    }

    // A server that holds its answer to QUIT: the acceptance is reported before QUIT is sent,
    // the sender gives up on QUIT after a few seconds, and a stop cuts the wait at once.
    void acceptedBeforeQuit()
    {
        MailServer server;
        // No login options are passed here, which is why the user is cleared from the account
        // below.
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--hold-quit"), QStringLiteral("600")}));
        SmtpAccount a = account(server, false);
        a.user.clear();
        MailMessage m;
        m.to << QStringLiteral("a@example.org");
        SmtpSender sender(a);
        QStringList accepted;
        // -1 stands for a callback that never ran; the 0 expected later means it ran while the
        // server had seen no QUIT.
        int quitsAtAcceptance = -1;
        // Runs in the middle of send(), so it captures the server's QUIT count at the moment of
        // acceptance. Reading it after send() would already give 1.
        sender.setAccepted([&](const QString &answer) {
            accepted << answer;
            quitsAtAcceptance = server.quits();
        });
        QElapsedTimer t;
        t.start();
        const SmtpSender::Result r = sender.send(m);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Shows that send() does not wait for the held answer, yet still succeeds because the mail
        // had been accepted.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(accepted.size(), 1);
        QVERIFY2(accepted.first().startsWith(QStringLiteral("250")), qPrintable(accepted.first()));
        QCOMPARE(quitsAtAcceptance, 0);
        // QUIT was sent exactly once even though its answer never came in time.
        QCOMPARE(server.quits(), 1);
        QCOMPARE(server.messages().size(), 1);

        // Stopped while QUIT waits: the job ends at once, with the mail accepted.
        SmtpJob job{SmtpSender(a), m};
        // Connected before start(), so that an early signal is not missed.
        QSignalSpy acceptedSpy(&job, &SmtpJob::accepted);
        job.start();
        // The count runs on from the first send, which left it at 1. Reaching 2 means the job's
        // QUIT has arrived and is being held, so stop() below really interrupts that wait and not
        // an earlier step.
        QTRY_VERIFY_WITH_TIMEOUT(server.quits() == 2, 30000);
        QElapsedTimer stopping;
        stopping.start();
        // stop() hands back the result itself; it stays ok, since reporting a failure here would
        // invite sending an accepted mail again.
        const SmtpSender::Result stopped = job.stop();
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(stopped.ok);
        // The signal comes from the worker thread and may still be queued, so the event loop has
        // to run before the spy counts it.
        QTRY_COMPARE(acceptedSpy.size(), 1);
        QCOMPARE(server.messages().size(), 2);
    }

    // The worker thread reports each step and the end on the caller's thread.
    void jobReportsOnCallersThread()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        SmtpAccount a = account(server, false);
        a.user.clear();
        MailMessage m;
        m.to << QStringLiteral("a@example.org");
        SmtpJob job{SmtpSender(a), m};
        QList<int> steps;
        // With "this" as context the lambda is to run in the test object's thread, which the
        // comparison confirms. A failed QCOMPARE leaves only the lambda, but the test is still
        // marked as failed.
        connect(&job, &SmtpJob::step, this, [&](int s) {
            QCOMPARE(QThread::currentThread(), thread());
            steps << s;
        });
        // Has to exist before start(), or a quick end could go unnoticed. Its wait() also runs the
        // event loop that delivers the queued step signals.
        QSignalSpy done(&job, &SmtpJob::finished);
        job.start();
        QVERIFY(done.wait(30000));
        QVERIFY(done.at(0).at(0).value<SmtpSender::Result>().ok);
        QCOMPARE(steps.first(), int(SmtpSender::Connect));
        QCOMPARE(steps.last(), int(SmtpSender::Quit));
        QCOMPARE(server.messages().size(), 1);
    }

    // Placeholders take the recipient's texts, escaped for HTML; the signature follows
    // unreplaced, the plain text keeps its placeholders.
    void serialMessageForOneRecipient()
    {
        // The fields go by position: 0 is the address, 1 the last name and 2 the first name, as
        // the expected HTML below shows.
        SerialRecipient r;
        r.fields << QStringLiteral("k@example.org") << QStringLiteral("Kunz & <Söhne>")
                 << QStringLiteral("Eva");
        // Filling up with empty texts makes index 26 exist and gives the remaining placeholders an
        // empty value.
        while (r.fields.size() < SerialMail::FieldCount)
            r.fields << QString();
        // Index 26 belongs to [#definably10]. [#definably1] stays empty and leaves two blanks in a
        // row in the result; it must not match the front of [#definably10] and leave a stray 0.
        r.fields[26] = QStringLiteral("D10");
        SerialContent c;
        c.subject = QStringLiteral("S");
        c.plainText = QStringLiteral("Hallo [#firstname]");
        // [#Lastname] with a capital L is no known placeholder and has to stay as it is.
        c.html = QStringLiteral("<html><body>[#firstname] [#lastname] [#mail] [#definably10] "
                                "[#definably1] [#Lastname]</body></html>");
        c.signature = QStringLiteral("<b>[#lastname]</b>");
        const MailMessage m = SerialMail::message(c, r, QStringLiteral("s@example.org"));
        QCOMPARE(m.to, QStringList{QStringLiteral("k@example.org")});
        QCOMPARE(m.plainText, c.plainText);
        // "Kunz & <Söhne>" arrives escaped, so it cannot open a tag. The signature goes in just
        // before </body>, after <br> and a line break, with its own [#lastname] untouched.
        QCOMPARE(m.html,
                 QStringLiteral("<html><body>Eva Kunz &amp; &lt;Söhne&gt; k@example.org D10 "
                                " [#Lastname]<br>\r\n<b>[#lastname]</b></body></html>"));
    }

    void sendLogResume()
    {
        QTemporaryDir data;
        SendLog log;
        // The tab in the subject comes back as a blank when the log is read below.
        QVERIFY(log.open(data.path(), QStringLiteral("run1"), QStringLiteral("Betreff\tx")));
        for (const char *a : {"a@x.de", "B@x.de", "b@x.de"}) {
            log.sending(QLatin1String(a));
            log.sent(QLatin1String(a), QStringLiteral("250 ok"));
        }
        log.sending(QStringLiteral("c@x.de"));
        log.failed(QStringLiteral("c@x.de"), QStringLiteral("550 no"));
        log.sending(QStringLiteral("d@x.de"));
        // The log is still open and end() has not been called, so the entries must already be in
        // the file, as they would have to be after a crash.
        QCOMPARE(SendLog::unfinishedRuns(data.path()), QStringList{QStringLiteral("run1")});
        const SendLog::State s =
            SendLog::read(SendLog::fileName(data.path(), QStringLiteral("run1")));
        QVERIFY(s.valid);
        QVERIFY(!s.finished);
        QCOMPARE(s.subject, QStringLiteral("Betreff x"));
        QCOMPARE(s.sending, 1);
        ResumeFilter f(s);
        QVERIFY(f.alreadySent(QStringLiteral("a@x.de")));
        QVERIFY(!f.alreadySent(QStringLiteral("a@x.de")));
        QVERIFY(f.alreadySent(QStringLiteral("b@x.de")));
        QVERIFY(f.alreadySent(QStringLiteral("b@x.de")));
        QVERIFY(!f.alreadySent(QStringLiteral("b@x.de")));
        // Neither a refused address nor one with an unknown outcome counts as served.
        QVERIFY(!f.alreadySent(QStringLiteral("c@x.de")));
        QVERIFY(!f.alreadySent(QStringLiteral("d@x.de")));
        // Marks the run as complete, so it is no longer offered for resuming although its
        // directory is still there.
        log.end();
        QVERIFY(SendLog::unfinishedRuns(data.path()).isEmpty());

        // Broken logs: a clear answer, no resume offered.
        writeFile(m_files, QStringLiteral("garbage.txt"), QByteArray(100, '\0'));
        QVERIFY(!SendLog::read(m_files.filePath(QStringLiteral("garbage.txt"))).valid);
    }

    // An address is recognised as served however the log had to write it.
    void resumeKnowsAddressesAsLogged_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("tab inside") << QStringLiteral("a\tb@x.de");
        QTest::newRow("line break inside") << QStringLiteral("a\nb@x.de");
        QTest::newRow("CR LF at the end") << QStringLiteral("ab@x.de\r\n");
        // Combines a leading tab with capitals, so cleaning and ignoring case have to work
        // together.
        QTest::newRow("tab first, capitals") << QStringLiteral("\tAB@X.de");
    }
    void resumeKnowsAddressesAsLogged()
    {
        QFETCH(QString, address);
        QTemporaryDir data;
        {
            // The block destroys the log before it is read, without end(), as in a run that was
            // broken off.
            SendLog log;
            QVERIFY(log.open(data.path(), QStringLiteral("run1"), QStringLiteral("S")));
            log.sending(address);
            log.sent(address, QStringLiteral("250 ok"));
        }
        ResumeFilter f(SendLog::read(SendLog::fileName(data.path(), QStringLiteral("run1"))));
        QVERIFY(f.alreadySent(address));
        // One logged success serves one entry, also for a rewritten address.
        QVERIFY(!f.alreadySent(address));
    }
};

// Creates a QCoreApplication, which gives the queued signals their event loop without needing a
// display.
QTEST_GUILESS_MAIN(tst_Mail)
#include "tst_mail.moc"
