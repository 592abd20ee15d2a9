#pragma once

#include "sendLog.h"
#include "serialMail.h"
#include "smtpSender.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class Tmail;
}
class ContactList;
class MailEditor;
class QProgressBar;
class QLabel;
class QTreeWidget;

// Attachments and the progress of the mail windows.
namespace MailWindow {
// "Anhang hinzufügen": a file chosen in the file dialog joins the list (full path as data).
void addAttachment(QWidget *window, QTreeWidget *list);
void addAttachment(QTreeWidget *list, const QString &file);
QStringList attachments(const QTreeWidget *list);
// The signature (empty when there is no file), or the error of a file that cannot be read,
// which stops the send.
bool signature(QString *text, QString *error);
} // namespace MailWindow

// The serial e-mail window: one mail, personalised and sent on its own to each checked
// recipient of the selection, the sender's copy first and then the list from its end.
class Tmail : public QDialog
{
    Q_OBJECT
public:
    Tmail(ContactList *list, QWidget *parent = nullptr);
    ~Tmail() override;

    // Empties editor, lists and subject.
    void Clearmail();
    // Fills the recipients from the list's selection and offers to resume an interrupted run
    // that no other process is sending.
    void fill();
    // fill() and the modal window.
    int execFor();
    // "Senden": starts a run.
    void buttonSendClick();
    // Closing during a run asks whether to stop it; stopped, the mail on its way is cancelled
    // and the run stays in the send log for resuming.
    void reject() override;

    MailEditor *editor() const { return m_editor; }
    bool running() const { return m_running; }
    QString runName() const { return m_log.run(); }
    int delaySend() const { return m_delaySend; }

Q_SIGNALS:
    // A run ended (all sent, or stopped by the user).
    void runEnded();

private:
    void sendNext();
    void mailDone(const SmtpSender::Result &result, const QString &address);
    // After the question whether to stop was answered "No": what waited for the answer.
    void goOn();
    void endRun(bool complete);
    // An interrupted run chosen for resuming: its saved message into the editor and the
    // attachment list, or only its subject with a notice when it kept none.
    void resumeMessage(const QString &run, const QString &subject);

    std::unique_ptr<Ui::Tmail> m_ui;
    MailEditor *m_editor;
    ContactList *m_list;
    QLabel *m_count;
    QProgressBar *m_progress;
    bool m_running = false;
    int m_whereIam = -1;
    int m_delaySend = 0;
    SerialContent m_content;
    SmtpAccount m_account;
    SendLog m_log;
    std::unique_ptr<RunLock> m_lock; // the run this window sends or holds for resuming
    QString m_resumeRun;
    ResumeFilter m_resume;
    QStringList m_failed; // addresses of this run the server did not accept
    QPointer<SmtpJob> m_job;
    QString m_jobAddress;
    int m_jobNumber = 0;      // tells a late report of a stopped mail from the current one's
    bool m_jobLogged = false; // the current mail's acceptance is in the log
    // While the window asks whether to stop, the run pauses: the mail on its way may finish,
    // but its outcome and the next mail wait for the answer.
    bool m_asking = false;
    bool m_nextWaiting = false;
    std::optional<std::pair<SmtpSender::Result, QString>> m_waitingResult;
};
