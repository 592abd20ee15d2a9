#pragma once

#include "mailMessage.h"

#include <QObject>
#include <QString>

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class Settings;

// The account of section smtp: where and as whom mails are sent.
struct SmtpAccount {
    QString host;
    QString port;            // a number or a service name ("smtp", "submission")
    QString sender;          // envelope sender and From
    QString user;            // empty: no authentication
    QString password;        // deciphered
    bool implicitTls = true; // ssl = 0: TLS from the start; else STARTTLS after EHLO

    // Reads the section; the password is deciphered (SettingsCipher::Error when it cannot be).
    static SmtpAccount fromSettings(const Settings &settings);
};

// Sends one message over SMTP with libcurl, IPv4, 15 seconds to connect. TLS is always required
// (implicit, or STARTTLS which a server must offer); certificates and host names are always
// verified, against the system's trusted certificates plus the file SSL_CERT_FILE names when it
// is set (a private CA). The login mechanism is the best one the server announces.
class SmtpSender
{
public:
    // The steps of one mail as the window shows them (0..7).
    enum Step { Connect = 1, Ehlo, StartTls, Auth, MailFrom, RcptTo, Data, Quit };

    struct Result {
        bool ok = false;
        QString error;  // for the user: what failed
        QString answer; // the server's last reply line
        bool cancelled = false;
    };

    explicit SmtpSender(SmtpAccount account);

    // Called from the sending thread at each completed protocol step.
    void setProgress(std::function<void(Step)> progress) { m_progress = std::move(progress); }
    // A flag another thread may set to stop the transfer: send() then ends within about a second
    // with cancelled set. The flag must outlive send().
    void setCancel(const std::atomic_bool *cancel) { m_cancel = cancel; }
    // Called from the sending thread as soon as the server accepted the message (its answer to
    // the end of DATA), before the connection is closed: a send log written here stays right
    // when the program is stopped while the server takes its time over QUIT. The answer to QUIT
    // is waited for a few seconds at most, less once the cancel flag is set.
    void setAccepted(std::function<void(const QString &answer)> accepted)
    {
        m_accepted = std::move(accepted);
    }

    Result send(const MailMessage &message) const;

    // The steps' total for a progress bar.
    static constexpr int StepCount = 7;

private:
    SmtpAccount m_account;
    std::function<void(Step)> m_progress;
    std::function<void(const QString &)> m_accepted;
    const std::atomic_bool *m_cancel = nullptr;
};

// Runs SmtpSender::send in a worker thread and reports back on the thread that made it.
class SmtpJob : public QObject
{
    Q_OBJECT
public:
    SmtpJob(const SmtpSender &sender, MailMessage message, QObject *parent = nullptr);
    // Waits for a mail still being sent (stop() first to cancel it).
    ~SmtpJob() override;
    void start();
    // Stops the transfer, waits for the worker and returns its result: cancelled, or what the
    // server answered when the mail got through first.
    SmtpSender::Result stop();

Q_SIGNALS:
    void step(int step);
    // The server accepted the message; finished follows once the connection is closed.
    void accepted(const QString &answer);
    void finished(const SmtpSender::Result &result);

private:
    SmtpSender m_sender;
    MailMessage m_message;
    std::atomic_bool m_cancel = false;
    SmtpSender::Result m_result; // written by the worker before it ends
    std::unique_ptr<QThread> m_thread;
};

Q_DECLARE_METATYPE(SmtpSender::Result)
