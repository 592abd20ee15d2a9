/*
 * Gives the mail tests a throwaway certificate authority and a real SMTP server in a child
 * process. TestCa writes keys and certificates into a temporary directory; MailServer passes the
 * paths of one certificate and its key to a Python script and learns the listening port from the
 * first line the script prints. From then on the results travel through the output folder:
 * messages(), envelope() and quits() read the files found there, and inspect() hands one message
 * to a second script that answers in JSON. make() has to succeed before start() is given a
 * certificate name, and start() before port() means anything.
 */
#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// The test CA and server certificates, made with the openssl command at test time.
struct TestCa {
    QTemporaryDir dir;
    QString ca() const { return dir.filePath(QStringLiteral("ca.pem")); }
    QString cert(const QString &name) const { return dir.filePath(name + QStringLiteral(".pem")); }
    QString key(const QString &name) const { return dir.filePath(name + QStringLiteral(".key")); }

    // True needs both an end within 60 seconds and exit code 0; if openssl cannot be started,
    // waitForFinished() returns false, so that counts as failure too.
    static bool run(const QStringList &args, const QString &in = {})
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        if (!in.isEmpty())
            p.write(in.toUtf8());
        // Gives openssl an end of file on stdin, so a command that reads its input does not wait
        // there until the timeout.
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    // A CA and two server certificates: "server" for 127.0.0.1, "other" for another host.
    bool make()
    {
        const QString d = dir.path() + QLatin1Char('/');
        // -nodes leaves the key without a passphrase, so nothing is prompted for. The CA has to
        // exist before the loop, which signs with its key.
        if (!run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  d + QStringLiteral("ca.key"), QStringLiteral("-out"), ca(),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=crvp test CA"), QStringLiteral("-addext"),
                  QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                  QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
            return false;
        for (const auto &[name, san] :
             {std::pair{QStringLiteral("server"), QStringLiteral("IP:127.0.0.1,DNS:localhost")},
              std::pair{QStringLiteral("other"), QStringLiteral("DNS:other.example")}}) {
            QFile ext(d + name + QStringLiteral(".ext"));
            if (!ext.open(QIODevice::WriteOnly))
                return false;
            ext.write("subjectAltName=" + san.toLatin1() +
                      "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
            // Flushes the buffered text to disk, because the signing command below opens the file
            // by its name.
            ext.close();
            // First a key and a signing request, then the signature; || skips signing when the
            // request failed.
            if (!run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), key(name),
                      QStringLiteral("-out"), d + name + QStringLiteral(".csr"),
                      QStringLiteral("-subj"), QStringLiteral("/CN=") + name}) ||
                !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      d + name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca(),
                      QStringLiteral("-CAkey"), d + QStringLiteral("ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-extfile"), ext.fileName(),
                      QStringLiteral("-out"), cert(name)}))
                return false;
        }
        return true;
    }
};

// A real SMTP server (aiosmtpd) on 127.0.0.1, started and stopped with this object.
class MailServer
{
public:
    static QString python() { return QStringLiteral("/usr/bin/python3"); }
    static QString script(const char *name)
    {
        return QStringLiteral(CRVP_MAIL_TEST_DIR "/") + QLatin1String(name);
    }

    // mode: plain, starttls, implicit; extra: --user U --password P, --refuse ADDRESS …
    bool start(const QString &mode, const TestCa *ca, const QString &certName = {},
               const QStringList &extra = {})
    {
        QStringList args{script("smtpserver.py"), m_out.path(), mode};
        // An empty name, as for the plain mode, starts the script without certificate options even
        // if a CA is passed.
        if (ca && !certName.isEmpty())
            args << QStringLiteral("--cert") << ca->cert(certName) << QStringLiteral("--key")
                 << ca->key(certName);
        args << extra;
        // The script's error output appears in the test's own, while stdout stays readable here
        // for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python(), args);
        if (!m_process.waitForStarted(10000))
            return false;
        // Up to 300 rounds of 100 ms, about 30 seconds, for one complete line.
        for (int i = 0; i < 300 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        // An empty or non-numeric line gives 0, which start() reports as failure.
        m_port = m_process.readLine().trimmed().toInt();
        return m_port > 0;
    }
    ~MailServer() { stop(); }
    void stop()
    {
        // Lets the destructor follow an explicit stop() without effect.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The script gets an end of file on stdin and 10 seconds to exit before it is killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    int port() const { return m_port; }
    // How many QUIT commands arrived (counted as they arrive, also while their answer is held).
    int quits() const
    {
        // Counts one line for each QUIT; as long as the file does not exist the count is 0.
        QFile f(m_out.filePath(QStringLiteral("quit")));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
    QString folder() const { return m_out.path(); }
    QStringList messages() const
    {
        QStringList out;
        for (const QString &f :
             QDir(m_out.path()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            out << m_out.filePath(f);
        return out;
    }
    // The envelope of a message: the sender, then the recipients.
    static QStringList envelope(const QString &eml)
    {
        QFile f(QString(eml).replace(QStringLiteral(".eml"), QStringLiteral(".env")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The message as Python's email package reads it.
    static QJsonObject inspect(const QString &eml)
    {
        QProcess p;
        p.start(python(), {script("inspect_mail.py"), eml});
        p.waitForFinished(60000);
        // Output that is not a JSON object yields an empty object, so a failed script shows up as
        // missing fields in the caller's comparisons.
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

private:
    // Deleted with its contents along with this object, so paths from messages() must be used
    // while the server object lives.
    QTemporaryDir m_out;
    QProcess m_process;
    int m_port = 0;
};
