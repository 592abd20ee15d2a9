/*
 * Runs the window for one mail: it collects addresses, rendered text and attachments into a
 * MailMessage and hands it to an SmtpJob. The job works on its own thread and reports back through
 * queued signals, ending in jobFinished(). m_running marks a mail on its way and blocks a second
 * submit. When the user closes the window meanwhile, reject() asks first; a result arriving during
 * that question is parked in m_waitingResult and is either delivered afterwards or replaced by
 * what stop() returns.
 */
#include "singlemailForm.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/windowLocalizer.h"
#include "mailEditor.h"
#include "mailForm.h"
#include "platform/desktop.h"
#include "serialMail.h"
#include "ui_singlemailForm.h"

#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

Tsinglemail::Tsinglemail(Settings *settings, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tsinglemail>()), m_settings(settings)
{
    m_ui->setupUi(this);
    auto *host = new QVBoxLayout(m_ui->editorHost);
    host->setContentsMargins(0, 0, 0, 0);
    m_editor = new MailEditor(m_ui->editorHost);
    host->addWidget(m_editor);
    m_editor->setSubjectField([this] { return m_ui->Edit4->text(); },
                              [this](const QString &subject) { m_ui->Edit4->setText(subject); });
    static_cast<QVBoxLayout *>(layout())->setStretchFactor(m_ui->editorHost, 1);
    m_progress = new QProgressBar(this);
    // The bar is created in code, so it gets its object name here for the exclusion list below to
    // match.
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, SmtpSender::StepCount);
    m_ui->HTMLStatusBar1->addWidget(m_progress, 1);
    WindowLocalizer::exclude(this, QStringList{QStringLiteral("Edit1"), QStringLiteral("Edit2"),
                                               QStringLiteral("Edit3"), QStringLiteral("Edit4"),
                                               QStringLiteral("AdvListView1"),
                                               QStringLiteral("ProgressBar1")} +
                                       MailEditor::localizerExcluded());
    connect(m_ui->SpeedButtonAdd, &QToolButton::clicked, this,
            [this] { MailWindow::addAttachment(this, m_ui->AdvListView1); });
    // Deleting an item also takes it out of its widget; with no current item this deletes a null
    // pointer, which does nothing.
    connect(m_ui->SpeedButtonDelete, &QToolButton::clicked, this,
            [this] { delete m_ui->AdvListView1->currentItem(); });
    connect(m_ui->buttonSubmit, &QPushButton::clicked, this, &Tsinglemail::buttonSubmitClick);
}

// Defined here because unique_ptr needs the complete Ui::Tsinglemail to delete it, and the header
// only declares that class.
Tsinglemail::~Tsinglemail() = default;

void Tsinglemail::reject()
{
    if (m_asking) // the question is open already
        return;
    // The question runs its own event loop, so the mail goes on and jobFinished() can be called
    // while it is open. m_asking makes it park the result, which also keeps m_job alive until the
    // answer.
    if (m_running && m_job) {
        m_asking = true;
        const auto answer = Dialogs::question(
            this, translate("messageEmailStopSending",
                            "Die E-Mail wird gerade versendet. Versand abbrechen?"));
        m_asking = false;
        if (answer != QMessageBox::Yes) {
            // The mail ended while the question was open. Now that m_asking is false,
            // jobFinished() handles the parked result as if it had just arrived; without this call
            // the window would stay in the running state.
            if (m_waitingResult) {
                const SmtpSender::Result result = *m_waitingResult;
                m_waitingResult.reset();
                jobFinished(result);
            }
            return;
        }
        // The parked copy is not needed, since stop() returns the job's result even when the mail
        // is already finished.
        m_waitingResult.reset();
        // The job is there still: its outcome waited for the answer.
        m_job->disconnect(this);
        const SmtpSender::Result result = m_job->stop();
        delete m_job;
        m_running = false;
        m_progress->setValue(0);
        // The server may have taken it just before the stop reached it.
        if (result.ok)
            Dialogs::information(this, translate("messageEmailSendSuccess",
                                                 "Die E-Mail wurde erfolgreich versendet!"));
    }
    QDialog::reject();
}

void Tsinglemail::Clearmail()
{
    m_editor->clear();
    m_running = false;
    m_ui->AdvListView1->clear();
    for (QLineEdit *e : {m_ui->Edit1, m_ui->Edit2, m_ui->Edit3, m_ui->Edit4})
        e->clear();
    m_progress->setValue(0);
}

void Tsinglemail::openFor(const QString &address)
{
    Clearmail();
    m_ui->Edit1->setText(address);
    // In the link "x?bcc=y" becomes "x%3Fbcc%3Dy", while the characters "@,;+" stay as typed so
    // that several addresses remain separated.
    if (m_settings->boolean(Keys::LocalMail)) {
        // The address is percent-encoded: it cannot add header fields to the link.
        const QString url = QStringLiteral("mailto:") +
                            QString::fromLatin1(QUrl::toPercentEncoding(address, "@,;+"));
        if (!Desktop::openUrl(url))
            Dialogs::error(this, translate("messageNoMailProgram",
                                           "Kein E-Mail-Programm hat die Adresse übernommen."));
        return;
    }
    exec();
}

// Each check that can fail comes before m_running is set, so an early return leaves the window
// ready for another try with its contents unchanged.
void Tsinglemail::buttonSubmitClick()
{
    if (m_running)
        return;
    MailMessage m;
    m.to = MailAddresses::split(m_ui->Edit1->text());
    m.cc = MailAddresses::split(m_ui->Edit2->text());
    m.bcc = MailAddresses::split(m_ui->Edit3->text());
    m.subject = m_ui->Edit4->text();
    SmtpAccount account;
    try {
        account = SmtpAccount::fromSettings(*m_settings);
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
        return;
    }
    m.from = account.sender;
    if (m.envelope().isEmpty()) {
        Dialogs::error(this, translate("messageMailNoAddress", "Absender oder Empfänger fehlt."));
        return;
    }
    const MailEditor::Rendered r = m_editor->render(folders().tmp, m.subject);
    if (!r.error.isEmpty()) {
        Dialogs::error(this, r.error);
        return;
    }
    m.html = r.html;
    m.plainText = r.plainText;
    m.pictures = r.pictures;
    m.attachments = MailWindow::attachments(m_ui->AdvListView1);
    if (m_ui->CheckBox1->isChecked()) {
        QString signature, error;
        if (!MailWindow::signature(&signature, &error)) {
            Dialogs::error(this, error);
            return;
        }
        m.html = SerialMail::withSignature(m.html, signature);
    }
    m_running = true;
    m_progress->setValue(0);
    m_job = new SmtpJob(SmtpSender(account), m, this);
    // The bar moves one place per reported step and ignores the step's number, because some steps
    // are skipped (STARTTLS with implicit TLS) and EHLO comes twice with STARTTLS. qMin() stops it
    // at the end.
    connect(m_job, &SmtpJob::step, m_progress, [this](int step) {
        m_progress->setValue(qMin(m_progress->value() + 1, SmtpSender::StepCount));
        Q_UNUSED(step);
    });
    connect(m_job, &SmtpJob::finished, this, &Tsinglemail::jobFinished);
    m_job->start();
}

void Tsinglemail::jobFinished(const SmtpSender::Result &result)
{
    // A queued call posted before reject() disconnected the job can still arrive; the QPointer is
    // null by then because the job was deleted.
    if (!m_job) // stopped
        return;
    if (m_asking) {
        m_waitingResult = result;
        return;
    }
    // Deleted later rather than at once, since this slot may be running for a signal of that job.
    m_job->deleteLater();
    m_progress->setValue(0);
    m_running = false;
    if (!result.ok) {
        Dialogs::error(this,
                       translate("messageEmailSendFailed", "Die E-Mail wurde nicht versendet: %1")
                           .arg(result.error));
        return;
    }
    Dialogs::information(
        this, translate("messageEmailSendSuccess", "Die E-Mail wurde erfolgreich versendet!"));
    accept();
}
