#pragma once

#include <QFile>
#include <QHash>
#include <QLockFile>
#include <QString>
#include <QStringList>

class QTextDocument;

// The log of one run of a serial mail, data/mail-log/<run>.txt: UTF-8 lines of tab-separated
// fields, appended and flushed to the disk one by one, so that a run cut off at any point leaves
// a readable log.
//
//   crvp-mail-log 1
//   subject <TAB> <subject>
//   sending <TAB> <address> <TAB> <time> <TAB>
//   sent    <TAB> <address> <TAB> <time> <TAB> <server's answer>
//   failed  <TAB> <address> <TAB> <time> <TAB> <error>
//   end     <TAB> <TAB> <time> <TAB>
//
// "sending" is written before a message is handed to the server, "sent" once the server accepted
// it. A run without "end" was interrupted and can be resumed: every address counts as often as
// it was accepted, and only those messages are left out again. Beside the log, while the run is
// open, lie its message (RunMessage) and, while a process sends it, its lock (RunLock).
class SendLog
{
public:
    // The folder of the logs.
    static QString folder(const QString &dataFolder);
    // A new run named by the time and a random suffix (never two alike).
    static QString newRunName();
    // Runs without "end", newest first.
    static QStringList unfinishedRuns(const QString &dataFolder);

    struct State {
        bool valid = false;
        QString error;
        QString subject;
        bool finished = false;
        QHash<QString, int> sent; // key(address) -> messages accepted
        int sending = 0;          // messages started and never answered
    };
    // An address as the log compares it: as written to the log (tabs and line breaks as
    // blanks), trimmed, in lower case.
    static QString key(const QString &address);
    // Reads a run's log; a broken line is skipped, a file that is no log is an error.
    static State read(const QString &fileName);
    static QString fileName(const QString &dataFolder, const QString &run);

    // Opens a run's log for appending (creating it with its header when new); false with error()
    // when it cannot.
    bool open(const QString &dataFolder, const QString &run, const QString &subject);
    void sending(const QString &address);
    void sent(const QString &address, const QString &answer);
    void failed(const QString &address, const QString &error);
    // The run is over: "end", and its saved message is removed unless keepMessage (a run that
    // ended with failures keeps it, so that resuming it retries them with the same message).
    void end(bool keepMessage = false);
    QString error() const { return m_error; }
    QString run() const { return m_run; }

private:
    void append(const char *state, const QString &address, const QString &text);
    QFile m_file;
    QString m_dataFolder;
    QString m_run;
    QString m_error;
};

// Which recipients of a resumed run still need their message: each accepted message of an
// address in the log spares one recipient with that address.
class ResumeFilter
{
public:
    ResumeFilter() = default;
    explicit ResumeFilter(const SendLog::State &state) : m_left(state.sent) {}
    // True when the recipient was served already (and counts it off).
    bool alreadySent(const QString &address);

private:
    QHash<QString, int> m_left;
};

// The lock of a run while a process sends it or holds it for resuming: data/mail-log/<run>.lock.
// A lock left by a process that is gone is taken over (QLockFile's stale-lock detection; a live
// holder's lock never goes stale by its age).
class RunLock
{
public:
    RunLock(const QString &dataFolder, const QString &run);
    // False when another live process holds the run, with error() naming it.
    bool tryLock();
    void unlock() { m_lock.unlock(); }
    bool isLocked() const { return m_lock.isLocked(); }
    QString run() const { return m_run; }
    QString error() const { return m_error; }

private:
    QString m_run;
    QString m_error;
    QLockFile m_lock;
};

// The message of a run, kept beside its log so that resuming sends the same: <run>.zvt, a mail
// template (subject, HTML with the pictures embedded), and <run>.files/<n>/<name>, copies of the
// attachments in their order. Copies rather than paths: the originals may be edited, moved or
// deleted before the run is resumed, and the sender reads each attachment whole for every
// message anyway, so a copy made once costs less than one message. The run sends from the
// copies; SendLog::end() removes them.
namespace RunMessage {
QString templateFile(const QString &dataFolder, const QString &run);
QString attachmentFolder(const QString &dataFolder, const QString &run);
// Writes the message (the template through a temporary file renamed into place); *saved are the
// copies of the attachments. False with *error.
bool save(const QString &dataFolder, const QString &run, const QTextDocument &document,
          const QString &subject, const QStringList &attachments, QStringList *saved,
          QString *error);
// Reads the message back into document, *subject and the copies' paths; false with *error (the
// reason, also when nothing was saved).
bool load(const QString &dataFolder, const QString &run, QTextDocument *document, QString *subject,
          QStringList *attachments, QString *error);
void remove(const QString &dataFolder, const QString &run);
} // namespace RunMessage
