#pragma once

#include "smtpSender.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Tsinglemail;
}
class MailEditor;
class QProgressBar;
class Settings;

// The single e-mail window: one mail to the addresses of To, Cc and Bcc.
class Tsinglemail : public QDialog
{
    Q_OBJECT
public:
    Tsinglemail(Settings *settings, QWidget *parent = nullptr);
    ~Tsinglemail() override;

    void Clearmail();
    // Clearmail and the address in "An:"; with localmail the desktop's mail program gets a
    // mailto: link instead and the window stays closed.
    void openFor(const QString &address);
    // "Senden".
    void buttonSubmitClick();
    MailEditor *editor() const { return m_editor; }
    bool running() const { return m_running; }
    // Closing while the mail is on its way asks whether to stop it; stopped, it is not sent.
    void reject() override;

private:
    // The mail's outcome: the window closes on success, says why otherwise.
    void jobFinished(const SmtpSender::Result &result);

    std::unique_ptr<Ui::Tsinglemail> m_ui;
    MailEditor *m_editor;
    Settings *m_settings;
    QProgressBar *m_progress;
    bool m_running = false;
    QPointer<SmtpJob> m_job;
    // While the window asks whether to stop, the outcome of the mail waits for the answer.
    bool m_asking = false;
    std::optional<SmtpSender::Result> m_waitingResult;
};
