/*
 * Runs the program behind CRVP_PROGRAM as a child process with its "mail" verb and judges it from
 * outside: by exit code, standard error, the messages a local MailServer took in and the files
 * left under a temporary data root. The tests that send mail start a server, point the data root's
 * SMTP preferences at it, insert contacts and then run the program, in several of them killing and
 * resuming it. What the tests have in common is a certificate authority made once at the start,
 * which reaches the child through the environment. One test stays in this process and checks
 * reading and writing of templates directly.
 */
#include "mail/mailDocument.h"
#include "mail/sendLog.h"
#include "mailServer.h"
#include "testDataRoot.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QLockFile>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest>

namespace {

// Outcome of one finished child process. The exit code means something only when status is
// NormalExit, so the tests that kill the program compare status and leave exitCode alone.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString err;
};

// The default environment is read anew at each call, so it holds the SSL_CERT_FILE that
// initTestCase sets in this process. A test that passes its own environment starts from
// systemEnvironment() too and so keeps that variable.
Run run(const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM), args);
    // Blocks for up to ten minutes. QProcess collects the error output during the wait, so reading
    // it afterwards yields all of it.
    p.waitForFinished(600000);
    return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardError())};
}

// Every envelope recipient the server received, with how often.
QHash<QString, int> received(const MailServer &server)
{
    QHash<QString, int> out;
    for (const QString &eml : server.messages()) {
        const QStringList env = MailServer::envelope(eml);
        // Recipients start at index 1, where the tests also read a single recipient with value(1).
        // A message to two addresses adds one to each, and an address not yet in the hash starts
        // from zero.
        for (qsizetype i = 1; i < env.size(); ++i)
            ++out[env[i]];
    }
    return out;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, after initTestCase. Each test
// builds its own server, data root and files, so none depends on what another one left behind.
class tst_MailCli : public QObject
{
    Q_OBJECT
private:
    // Filled once in initTestCase and handed to every server by pointer; as a member it outlives
    // the servers, which are local to the tests.
    TestCa m_ca;

    // Writes the preferences that lead the child to the local server. It asks the server for its
    // port, so the tests call it after start(). Calling it again on the same root redirects later
    // runs to another server, which bodyWithPictureAndRetriedFailure relies on.
    void configure(const TestDataRoot &root, const MailServer &server)
    {
        root.setPref(QStringLiteral("smtp"), QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        root.setPref(QStringLiteral("smtp"), QStringLiteral("port"),
                     QString::number(server.port()));
        // The sender's own address. Unless a run has --no-sender-copy, the tests expect one extra
        // message to arrive here, before those to the contacts.
        root.setPref(QStringLiteral("smtp"), QStringLiteral("mail"),
                     QStringLiteral("ich@example.org"));
        root.setPref(QStringLiteral("smtp"), QStringLiteral("ssl"), QStringLiteral("1"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests that follow.
        QVERIFY(m_ca.make());
        // SSL_CERT_FILE names the file of trusted authorities for OpenSSL. It is set in this
        // process so that the children inherit it and accept the server's certificate.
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
        // Both runs use the same arguments, the second with --resume added. Without the sender's
        // copy the number of messages equals the number of contacts, so 80 and 120 must add up to
        // 200.
        const QStringList args{QStringLiteral("mail"),
                               QStringLiteral("--subject"),
                               QStringLiteral("Rundbrief"),
                               QStringLiteral("--body"),
                               body.fileName(),
                               QStringLiteral("--data-root"),
                               root.root(),
                               QStringLiteral("--no-sender-copy")};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Goes into this copy of the environment alone. The resumed run gets the default
        // environment, without the variable, and so runs to its end.
        env.insert(QStringLiteral("CRVP_MAIL_KILL_AFTER"), QStringLiteral("80"));
        const Run killed = run(args, env);
        // QProcess reports a process ended by a signal as CrashExit; a program that merely gave up
        // with an error would be NormalExit and fail here.
        QCOMPARE(killed.status, QProcess::CrashExit);
        QCOMPARE(server.messages().size(), 80);

        // The interrupted run has to be found from its log on disk, since the process that knew
        // about it is gone. Its name is what --resume takes.
        const QStringList runs = SendLog::unfinishedRuns(root.root() + QStringLiteral("data"));
        QCOMPARE(runs.size(), 1);
        const Run resumed = run(args + QStringList{QStringLiteral("--resume"), runs.first()});
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
        QVERIFY2(resumed.err.contains(QStringLiteral("120 sent, 0 failed, 80 sent before")),
                 qPrintable(resumed.err));
        const QHash<QString, int> got = received(server);
        // Both checks are needed: 200 different addresses show that nobody was left out, and a
        // count of 1 for each shows that nobody was mailed twice.
        QCOMPARE(got.size(), 200);
        for (auto it = got.begin(); it != got.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QVERIFY(SendLog::unfinishedRuns(root.root() + QStringLiteral("data")).isEmpty());
        // Placeholders were filled per recipient.
        const QJsonObject first = MailServer::inspect(server.messages().first());
        // Index 3 is the HTML part, also for a body without a picture. The first message is
        // expected to be the one for contact 0, hence V000 and N000 below.
        const QString html = first.value(QStringLiteral("parts"))
                                 .toArray()
                                 .at(3)
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString();
        QVERIFY2(html.contains(QStringLiteral("Hallo V000 N000")), qPrintable(html));
    }

    // A run from a template with a picture and an attachment is killed twice; "--resume RUN"
    // without the template sends the run's saved message, taking over the lock the killed
    // process left, and refuses the run while another live process holds its lock. Every
    // recipient gets the same parts, the attachment as it was when the run started.
    void resumeSendsTheSavedMessage()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestDataRoot root;
        configure(root, server);
        // Five recipients spread over three runs: two before the first kill, one before the
        // second, and two in the run that finishes.
        const QStringList names{QStringLiteral("Anna"), QStringLiteral("Bert"),
                                QStringLiteral("Carl"), QStringLiteral("Dora"),
                                QStringLiteral("Emil")};
        QString sql;
        for (const QString &n : names)
            sql += QStringLiteral("INSERT INTO contacts (lastname,firstname,mail,created,modified) "
                                  "VALUES ('L%1','%1','%2@example.org','2024-01-01 10:00:00',"
                                  "'2024-01-01 10:00:00');\n")
                       .arg(n, n.toLower());
        root.execSql(sql);
        QTemporaryDir dir;
        QTextDocument doc;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The picture is registered under the URL "p", the same name the img tag uses, so the
        // document finds it without a file.
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("p")), image);
        doc.setHtml(
            QStringLiteral("<p>Liebe [#firstname],</p><p><b>bis bald</b></p><img src=\"p\">"));
        const QString zvt = dir.filePath(QStringLiteral("brief.zvt"));
        const QString attachment = dir.filePath(QStringLiteral("Programm.pdf"));
        // Truncate matters for the second call on the attachment, which has to replace the old
        // bytes completely.
        const auto write = [](const QString &file, const QByteArray &bytes) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        write(zvt, MailTemplate::write(doc, QStringLiteral("Einladung")));
        write(attachment, "%PDF-1.4 the programme");
        const QString data = root.root() + QStringLiteral("data");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CRVP_MAIL_KILL_AFTER"), QStringLiteral("2"));
        QCOMPARE(
            run({QStringLiteral("mail"), zvt, QStringLiteral("--attach"), attachment,
                 QStringLiteral("--data-root"), root.root(), QStringLiteral("--no-sender-copy")},
                env)
                .status,
            QProcess::CrashExit);
        const QStringList runs = SendLog::unfinishedRuns(data);
        QCOMPARE(runs.size(), 1);
        const QString runName = runs.first();
        // Must be the very file the program locks, because the test takes this lock itself further
        // down.
        const QString lockFile =
            SendLog::folder(data) + QLatin1Char('/') + runName + QStringLiteral(".lock");
        QVERIFY(QFileInfo::exists(lockFile)); // left by the killed process
        // What the run was started with changes or goes: it sends what it saved.
        QVERIFY(QFile::remove(zvt));
        write(attachment, "%PDF-1.4 edited later");
        // Neither template nor attachment is named here, so whatever arrives from now on can only
        // come from what the run saved.
        const QStringList resume{QStringLiteral("mail"),
                                 QStringLiteral("--resume"),
                                 runName,
                                 QStringLiteral("--data-root"),
                                 root.root(),
                                 QStringLiteral("--no-sender-copy")};
        // Replaces the earlier value of 2. The limit applies to each process by itself: one
        // message on top of the first two makes the three expected below.
        env.insert(QStringLiteral("CRVP_MAIL_KILL_AFTER"), QStringLiteral("1"));
        QCOMPARE(run(resume, env).status, QProcess::CrashExit);
        QCOMPARE(server.messages().size(), 3);

        {
            QLockFile live(lockFile); // this process sends the run now
            // The lock file of the second killed process is still there. QLockFile treats a lock
            // as stale when its owner no longer runs, so this succeeds. Leaving the block releases
            // the lock, without which the finishing run would be refused as well.
            QVERIFY(live.tryLock());
            QFile log(SendLog::fileName(data, runName));
            QVERIFY(log.open(QIODevice::ReadOnly));
            // Kept to show that a refused run leaves the log untouched, byte for byte.
            const QByteArray before = log.readAll();
            const Run refused = run(resume);
            QCOMPARE(refused.exitCode, 1);
            // The message has to name both the run and the process holding it, which here is the
            // test itself.
            QVERIFY2(refused.err.contains(runName) &&
                         refused.err.contains(QString::number(QCoreApplication::applicationPid())),
                     qPrintable(refused.err));
            log.seek(0);
            QCOMPARE(log.readAll(), before);
            QCOMPARE(server.messages().size(), 3);
        }

        const Run finished = run(resume);
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
        // Two from the first run and one from the second were sent before; two are left of five.
        QVERIFY2(finished.err.contains(QStringLiteral("2 sent, 0 failed, 3 sent before")),
                 qPrintable(finished.err));
        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 5);
        // Taken from the first message and then compared with all five, so messages from the three
        // separate runs must match part by part.
        QStringList expected;
        QSet<QString> to;
        for (const QString &eml : messages) {
            const QString address = MailServer::envelope(eml).value(1);
            to << address;
            const QString name =
                address.left(1).toUpper() + address.mid(1).section(QLatin1Char('@'), 0, 0);
            const QJsonObject msg = MailServer::inspect(eml);
            // Describes a message as a list of strings, the subject first and then one entry per
            // part. A part with text contributes that text with the recipient's name replaced by
            // NAME, since it would differ otherwise; a part without text contributes its SHA-256.
            // A missing file name adds nothing.
            QStringList parts{msg.value(QStringLiteral("headers"))
                                  .toObject()
                                  .value(QStringLiteral("Subject"))
                                  .toString()};
            for (const QJsonValue &v : msg.value(QStringLiteral("parts")).toArray()) {
                const QJsonObject p = v.toObject();
                parts << p.value(QStringLiteral("type")).toString() +
                             p.value(QStringLiteral("filename")).toString() +
                             (p.contains(QStringLiteral("text"))
                                  ? p.value(QStringLiteral("text"))
                                        .toString()
                                        .replace(name, QStringLiteral("NAME"))
                                  : p.value(QStringLiteral("sha256")).toString());
            }
            if (expected.isEmpty())
                expected = parts;
            QCOMPARE(parts, expected);
        }
        // Five messages to five different addresses means one for each.
        QCOMPARE(to.size(), 5);
        const QString all = expected.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("Liebe NAME,")), qPrintable(all));
        QVERIFY(all.contains(QStringLiteral("image/jpeg")));
        // Type, file name and hash are joined without a separator, as in the entries above. The
        // hash is that of the first contents, so an attachment read again after the edit would not
        // match.
        QVERIFY(
            all.contains(QStringLiteral("application/pdfProgramm.pdf") +
                         QString::fromLatin1(QCryptographicHash::hash("%PDF-1.4 the programme",
                                                                      QCryptographicHash::Sha256)
                                                 .toHex())));
        // The ended run keeps its log alone.
        QCOMPARE(QDir(SendLog::folder(data)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{runName + QStringLiteral(".txt")});

        // A run that saved no message (an older one) needs the message given again.
        {
            // Creates a log by hand with no saved message beside it. The block ends before the
            // program runs, so the log object is gone by then.
            SendLog log;
            QVERIFY(
                log.open(data, QStringLiteral("20240101-100000-000001"), QStringLiteral("Alt")));
        }
        // With no saved message and none on the command line the run cannot go on: it ends with
        // exit code 1, names the option to give, and the server still has five messages.
        const Run older = run({QStringLiteral("mail"), QStringLiteral("--resume"),
                               QStringLiteral("20240101-100000-000001"),
                               QStringLiteral("--data-root"), root.root()});
        QCOMPARE(older.exitCode, 1);
        QVERIFY2(older.err.contains(QStringLiteral("--body")), qPrintable(older.err));
        QCOMPARE(server.messages().size(), 5);
    }

    // Killed while the server holds its answer to QUIT, after it accepted the sender's copy: the
    // log has that copy as sent, so the resumed run mails everyone else once and nobody twice.
    // The held QUIT costs each mail a few seconds, not minutes.
    void killedWhileQuitIsHeld()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--hold-quit"), QStringLiteral("600")}));
        TestDataRoot root;
        configure(root, server);
        root.execSql(QStringLiteral(
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('A','Anna','anna@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('B','Bert','bert@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"));
        QTemporaryDir dir;
        QFile body(dir.filePath(QStringLiteral("body.html")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write("<p>Hallo [#firstname]</p>");
        body.close();
        // Here --no-sender-copy is left out on purpose: the sender's copy is the first message and
        // the one caught by the held QUIT.
        const QStringList args{QStringLiteral("mail"),
                               QStringLiteral("--subject"),
                               QStringLiteral("Rundbrief"),
                               QStringLiteral("--body"),
                               body.fileName(),
                               QStringLiteral("--data-root"),
                               root.root()};
        // Started directly because run() returns only after the end, while this test has to act in
        // the middle. With no environment set, the child inherits this process's, including
        // SSL_CERT_FILE.
        QProcess mail;
        mail.start(QStringLiteral(CRVP_PROGRAM), args);
        QVERIFY(mail.waitForStarted());
        // The first QUIT marks the moment wanted: the server has accepted the message, but the
        // client has no answer that closes the session. Killing earlier could hit a message not
        // yet accepted.
        QTRY_VERIFY_WITH_TIMEOUT(server.quits() == 1, 60000);
        mail.kill();
        QVERIFY(mail.waitForFinished());
        QCOMPARE(server.messages().size(), 1);
        QCOMPARE(MailServer::envelope(server.messages().first()).value(1),
                 QStringLiteral("ich@example.org"));

        const QString data = root.root() + QStringLiteral("data");
        const QStringList runs = SendLog::unfinishedRuns(data);
        QCOMPARE(runs.size(), 1);
        // Times the two remaining mails, whose QUIT is held as well. Staying under a minute shows
        // that the client does not wait for the server to let go.
        QElapsedTimer t;
        t.start();
        const Run resumed = run(args + QStringList{QStringLiteral("--resume"), runs.first()});
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
        QVERIFY2(resumed.err.contains(QStringLiteral("2 sent, 0 failed, 1 sent before")),
                 qPrintable(resumed.err));
        QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
        const QHash<QString, int> got = received(server);
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into more macro arguments.
        QCOMPARE(got, (QHash<QString, int>{{QStringLiteral("ich@example.org"), 1},
                                           {QStringLiteral("anna@example.org"), 1},
                                           {QStringLiteral("bert@example.org"), 1}}));
    }

    // An HTML body with a picture runs without a display. A run that ended with a refused
    // recipient can be resumed without the body: it sends the kept message, with the picture,
    // to that recipient alone, and the sender's copy went first, once.
    void bodyWithPictureAndRetriedFailure()
    {
        TestDataRoot root;
        root.execSql(QStringLiteral(
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('A','Anna','anna@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"
            "INSERT INTO contacts (lastname,firstname,mail,created,modified) VALUES "
            "('B','Bert','bert@example.org','2024-01-01 10:00:00','2024-01-01 10:00:00');\n"));
        QTemporaryDir dir;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // Saved next to body.html, which names the picture by a relative path.
        QVERIFY(image.save(dir.filePath(QStringLiteral("bild.png"))));
        QFile body(dir.filePath(QStringLiteral("body.html")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write("<p>Hallo [#firstname]</p><img src=\"bild.png\">");
        body.close();
        const QString data = root.root() + QStringLiteral("data");
        // Declared outside the block because the refusing server goes away at its end, while the
        // run's name is needed for the retry.
        QString runName;
        {
            MailServer refusing;
            QVERIFY(
                refusing.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                               {QStringLiteral("--refuse"), QStringLiteral("bert@example.org")}));
            configure(root, refusing);
            const Run first = run({QStringLiteral("mail"), QStringLiteral("--subject"),
                                   QStringLiteral("Bild"), QStringLiteral("--body"),
                                   body.fileName(), QStringLiteral("--data-root"), root.root()});
            QCOMPARE(first.status, QProcess::NormalExit);
            // One refused recipient makes the whole run fail with 1, though it ended normally and
            // the others were served.
            QCOMPARE(first.exitCode, 1);
            QVERIFY2(first.err.contains(QStringLiteral("bert@example.org: ")),
                     qPrintable(first.err));
            const QStringList messages = refusing.messages();
            // Three were tried: the sender's copy, Anna and Bert. The server accepted the first
            // two, and these are the "2 sent before" of the retry.
            QCOMPARE(messages.size(), 2);
            QCOMPARE(MailServer::envelope(messages[0]).value(1), QStringLiteral("ich@example.org"));
            QCOMPARE(MailServer::envelope(messages[1]).value(1),
                     QStringLiteral("anna@example.org"));
            // The name is read from the program's own output. Without a match captured(1) is
            // empty, which the next check catches.
            runName =
                QRegularExpression(QStringLiteral("mail run (\\S+)")).match(first.err).captured(1);
            QVERIFY(!runName.isEmpty());
            // Unlike a killed run, one that ended by itself has removed its lock, even with a
            // failure.
            QVERIFY(!QFileInfo::exists(SendLog::folder(data) + QLatin1Char('/') + runName +
                                       QStringLiteral(".lock")));
        }
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        // Same data root, new port: the retry goes to a server that refuses nobody and has
        // received nothing yet, so its message count is that of the retry alone.
        configure(root, server);
        const Run retried = run({QStringLiteral("mail"), QStringLiteral("--resume"), runName,
                                 QStringLiteral("--data-root"), root.root()});
        QVERIFY2(retried.exitCode == 0, qPrintable(retried.err));
        QVERIFY2(retried.err.contains(QStringLiteral("1 sent, 0 failed, 2 sent before")),
                 qPrintable(retried.err));
        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(MailServer::envelope(messages[0]).value(1), QStringLiteral("bert@example.org"));
        QStringList types;
        QString html;
        for (const QJsonValue &v :
             MailServer::inspect(messages[0]).value(QStringLiteral("parts")).toArray()) {
            types << v.toObject().value(QStringLiteral("type")).toString();
            if (types.last() == QLatin1String("text/html"))
                html = v.toObject().value(QStringLiteral("text")).toString();
        }
        QVERIFY2(types.contains(QStringLiteral("image/jpeg")), qPrintable(types.join(' ')));
        QVERIFY2(html.contains(QStringLiteral("Hallo Bert")), qPrintable(html));
        // Nothing is left to retry: the kept message is gone with the last failure.
        QVERIFY(!QFileInfo::exists(RunMessage::templateFile(data, runName)));
    }

    // A template with a picture, sent to the contacts a search finds; a refused recipient fails
    // the verb with one line naming it, the others still get theirs.
    // A template reads as it is written: a subject whose line holds a carriage return (a file
    // edited elsewhere) is read with a blank there, so saving it again keeps the subject.
    void templateSubjectReadsAsWritten()
    {
        // Only the first tab separates the key from the subject; the one before the exclamation
        // mark belongs to the text and must survive. The carriage return becomes a blank, giving
        // "Hallo Welt\t!".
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
        // A picture whose attribute is never closed is refused at once, not read as a picture
        // that the template saved again could not hold.
        QTextDocument broken;
        // The src attribute has no closing quote. Reading must return false and fill in the error,
        // whose exact wording is compared below.
        QVERIFY(!MailTemplate::read(QByteArrayLiteral("crvp-mail-template 1\nsubject\tHallo\n"
                                                      "<html><body><img src=\"data:image/png;"
                                                      "base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB"),
                                    &broken, &subject, &error));
        QCOMPARE(error, QStringLiteral("Ein Bild der Vorlage kann nicht gelesen werden."));
        // What Qt's HTML cannot write again (a picture without an address, text in a rule's
        // block) is gone when the template is read, not only after it was saved again.
        for (const char *name : {"unnamed-picture.zvt", "rule-text.zvt"}) {
            // CRVP_TEST_DATA has to be a string literal, because it is joined with the path behind
            // it at compile time.
            QFile f(QStringLiteral(CRVP_TEST_DATA "/fuzz/mailfiles/") + QLatin1String(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The first reading is compared with one after a save. In Qt's plain text a picture
            // stands as one placeholder character, so a picture lost in between would show up as
            // well as lost text.
            QTextDocument read, reread;
            QVERIFY(MailTemplate::read(f.readAll(), &read, &subject, &error));
            QVERIFY(
                MailTemplate::read(MailTemplate::write(read, subject), &reread, &subject2, &error));
            QCOMPARE(reread.toPlainText(), read.toPlainText());
        }
    }

    void templateSearchAndFailures()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--refuse"), QStringLiteral("bad@example.org")}));
        TestDataRoot root;
        configure(root, server);
        // Two contacts are called Schmidt, of whom one is refused; Meier does not match the search
        // and must get nothing. That leaves one message, to Ute.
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
        // No --subject is given below, so the subject has to come from the template. Its umlauts
        // also check that the header's encoding can be read back.
        zvt.write(MailTemplate::write(doc, QStringLiteral("Grüße aus der Vorlage")));
        zvt.close();

        const Run r = run({QStringLiteral("mail"), zvt.fileName(), QStringLiteral("--search"),
                           QStringLiteral("Schmidt"), QStringLiteral("--data-root"), root.root(),
                           QStringLiteral("--no-sender-copy")});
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
        // The HTML refers to the picture as cid:IMAGE1, and the picture's part carries the same id
        // in angle brackets, as MIME asks. If the two differ, a mail reader cannot show the
        // picture.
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
        // The template itself is valid, so the exit code 2 comes from giving --to together with
        // --search. Usage errors have this code, failed runs have 1.
        QCOMPARE(run({QStringLiteral("mail"), zvt.fileName(), QStringLiteral("--to"),
                      QStringLiteral("a@x.de"), QStringLiteral("--search"), QStringLiteral("x"),
                      QStringLiteral("--data-root"), root.root()})
                     .exitCode,
                 2);
        // Something that is not a template.
        const Run broken =
            run({QStringLiteral("mail"), root.prefIni(), QStringLiteral("--to"),
                 QStringLiteral("a@x.de"), QStringLiteral("--data-root"), root.root()});
        // The preferences file exists and can be read but is no template. That counts as a
        // failure, not as wrong usage, and the message has to name the file.
        QCOMPARE(broken.exitCode, 1);
        QVERIFY(broken.err.contains(QStringLiteral("pref.ini")));
    }
};

// Creates a QCoreApplication, so the tests need no display. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_MailCli)
#include "tst_mailcli.moc"
