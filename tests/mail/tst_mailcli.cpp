#include "mail/mailDocument.h"
#include "mail/sendLog.h"
#include "mailServer.h"
#include "testDataRoot.h"

#include <QImage>
#include <QJsonArray>
#include <QTextDocument>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString err;
};

Run run(const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM), args);
    p.waitForFinished(600000);
    return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardError())};
}

// Every envelope recipient the server received, with how often.
QHash<QString, int> received(const MailServer &server)
{
    QHash<QString, int> out;
    for (const QString &eml : server.messages()) {
        const QStringList env = MailServer::envelope(eml);
        for (qsizetype i = 1; i < env.size(); ++i)
            ++out[env[i]];
    }
    return out;
}

} // namespace

class tst_MailCli : public QObject
{
    Q_OBJECT
private:
    TestCa m_ca;

    void configure(const TestDataRoot &root, const MailServer &server)
    {
        root.setPref(QStringLiteral("smtp"), QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        root.setPref(QStringLiteral("smtp"), QStringLiteral("port"),
                     QString::number(server.port()));
        root.setPref(QStringLiteral("smtp"), QStringLiteral("mail"),
                     QStringLiteral("ich@example.org"));
        root.setPref(QStringLiteral("smtp"), QStringLiteral("ssl"), QStringLiteral("1"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_ca.make());
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_ca.ca()));
    }

    // The program is killed after 80 of 200 accepted messages; the resumed run sends the rest:
    // every recipient gets exactly one message.
    void killedRunResumes()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestDataRoot root;
        configure(root, server);
        QString sql;
        for (int i = 0; i < 200; ++i)
            sql += QStringLiteral(
                       "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
                       "('N%1','V%1','p%1@example.org','2024-01-01 10:00:00','2024-01-01 "
                       "10:00:00');\n")
                       .arg(i, 3, 10, QLatin1Char('0'));
        root.execSql(sql);
        QTemporaryDir dir;
        QFile body(dir.filePath(QStringLiteral("body.html")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write("<p>Hallo [#firstname] [#lastname]</p>");
        body.close();
        const QStringList args{QStringLiteral("mail"),
                               QStringLiteral("--subject"),
                               QStringLiteral("Rundbrief"),
                               QStringLiteral("--body"),
                               body.fileName(),
                               QStringLiteral("--data-root"),
                               root.root()};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CRVP_MAIL_KILL_AFTER"), QStringLiteral("80"));
        const Run killed = run(args, env);
        QCOMPARE(killed.status, QProcess::CrashExit);
        QCOMPARE(server.messages().size(), 80);

        const QStringList runs = SendLog::unfinishedRuns(root.root() + QStringLiteral("data"));
        QCOMPARE(runs.size(), 1);
        const Run resumed = run(args + QStringList{QStringLiteral("--resume"), runs.first()});
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
        QVERIFY2(resumed.err.contains(QStringLiteral("120 sent, 0 failed, 80 sent before")),
                 qPrintable(resumed.err));
        const QHash<QString, int> got = received(server);
        QCOMPARE(got.size(), 200);
        for (auto it = got.begin(); it != got.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QVERIFY(SendLog::unfinishedRuns(root.root() + QStringLiteral("data")).isEmpty());
        // Placeholders were filled per recipient.
        const QJsonObject first = MailServer::inspect(server.messages().first());
        const QString html = first.value(QStringLiteral("parts"))
                                 .toArray()
                                 .at(3)
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString();
        QVERIFY2(html.contains(QStringLiteral("Hallo V000 N000")), qPrintable(html));
    }

    // A template with a picture, sent to the contacts a search finds; a refused recipient fails
    // the verb with one line naming it, the others still get theirs.
    // A template reads as it is written: a subject whose line holds a carriage return (a file
    // edited elsewhere) is read with a blank there, so saving it again keeps the subject.
    void templateSubjectReadsAsWritten()
    {
        const QByteArray file = QByteArrayLiteral("crvp-mail-template 1\nsubject\tHallo\rWelt\t!\n"
                                                  "<html><body><p>Text</p></body></html>");
        QTextDocument doc;
        QString subject, error;
        QVERIFY(MailTemplate::read(file, &doc, &subject, &error));
        QCOMPARE(subject, QStringLiteral("Hallo Welt\t!"));
        QTextDocument again;
        QString subject2;
        QVERIFY(MailTemplate::read(MailTemplate::write(doc, subject), &again, &subject2, &error));
        QCOMPARE(subject2, subject);
        QCOMPARE(again.toPlainText(), QStringLiteral("Text"));
    }

    void templateSearchAndFailures()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--refuse"), QStringLiteral("bad@example.org")}));
        TestDataRoot root;
        configure(root, server);
        root.execSql(QStringLiteral(
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('Schmidt','Ute','ute@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('Schmidt','Bad','bad@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('Meier','Jo','jo@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"));
        QTemporaryDir dir;
        QTextDocument doc;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("p")), image);
        doc.setHtml(QStringLiteral("<p>Liebe [#firstname]</p><img src=\"p\">"));
        QFile zvt(dir.filePath(QStringLiteral("brief.zvt")));
        QVERIFY(zvt.open(QIODevice::WriteOnly));
        zvt.write(MailTemplate::write(doc, QStringLiteral("Grüße aus der Vorlage")));
        zvt.close();

        const Run r = run({QStringLiteral("mail"), zvt.fileName(), QStringLiteral("--search"),
                           QStringLiteral("Schmidt"), QStringLiteral("--data-root"), root.root()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("bad@example.org: ")), qPrintable(r.err));
        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(MailServer::envelope(messages[0]).value(1), QStringLiteral("ute@example.org"));
        const QJsonObject msg = MailServer::inspect(messages[0]);
        QCOMPARE(msg.value(QStringLiteral("headers"))
                     .toObject()
                     .value(QStringLiteral("Subject"))
                     .toString(),
                 QStringLiteral("Grüße aus der Vorlage"));
        const QJsonArray parts = msg.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 5);
        QVERIFY(parts.at(3)
                    .toObject()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("cid:IMAGE1")));
        QVERIFY(parts.at(3)
                    .toObject()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("Liebe Ute")));
        QCOMPARE(parts.at(4).toObject().value(QStringLiteral("cid")).toString(),
                 QStringLiteral("<IMAGE1>"));
        QCOMPARE(parts.at(4).toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("image/jpeg"));

        // Usage errors.
        QCOMPARE(run({QStringLiteral("mail"), QStringLiteral("--data-root"), root.root()}).exitCode,
                 2);
        QCOMPARE(run({QStringLiteral("mail"), zvt.fileName(), QStringLiteral("--to"),
                      QStringLiteral("a@x.de"), QStringLiteral("--search"), QStringLiteral("x"),
                      QStringLiteral("--data-root"), root.root()})
                     .exitCode,
                 2);
        // Something that is not a template.
        const Run broken =
            run({QStringLiteral("mail"), root.prefIni(), QStringLiteral("--to"),
                 QStringLiteral("a@x.de"), QStringLiteral("--data-root"), root.root()});
        QCOMPARE(broken.exitCode, 1);
        QVERIFY(broken.err.contains(QStringLiteral("pref.ini")));
    }
};

QTEST_GUILESS_MAIN(tst_MailCli)
#include "tst_mailcli.moc"
