#include "mailForm.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/signatureFile.h"
#include "base/windowLocalizer.h"
#include "mailEditor.h"
#include "store/contactList.h"
#include "ui_mailForm.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace MailWindow {

void addAttachment(QWidget *window, QTreeWidget *list)
{
    const QString file = Dialogs::getOpenFileName(window, QString(), QString(),
                                                  translate("stringAllFiles", "Alle Dateien (*)"));
    if (!file.isEmpty())
        addAttachment(list, file);
}

void addAttachment(QTreeWidget *list, const QString &file)
{
    auto *item = new QTreeWidgetItem(list, {QFileInfo(file).fileName()});
    item->setData(0, Qt::UserRole, file);
    item->setToolTip(0, file);
}

QStringList attachments(const QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return out;
}

bool signature(QString *text, QString *error)
{
    // No file is an empty signature, as the preferences show it: "Signatur anhängen" is on by
    // default and a new data root has none.
    const SignatureFile::Loaded loaded =
        SignatureFile::load(SignatureFile::fileName(folders().data));
    if (!loaded.error.isEmpty()) {
        *error = loaded.error;
        return false;
    }
    *text = loaded.text;
    return true;
}

} // namespace MailWindow

Tmail::Tmail(ContactList *list, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tmail>()), m_list(list)
{
    m_ui->setupUi(this);
    auto *host = new QVBoxLayout(m_ui->editorHost);
    host->setContentsMargins(0, 0, 0, 0);
    m_editor = new MailEditor(m_ui->editorHost);
    host->addWidget(m_editor);
    m_editor->setSubjectField([this] { return m_ui->Edit1->text(); },
                              [this](const QString &subject) { m_ui->Edit1->setText(subject); });
    m_ui->Splitter1->setStretchFactor(0, 3);
    m_ui->Splitter1->setStretchFactor(1, 1);
    static_cast<QVBoxLayout *>(layout())->setStretchFactor(m_ui->Splitter1, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("StatusPanel0"));
    m_count->setMinimumWidth(80);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, SmtpSender::StepCount);
    m_ui->HTMLStatusBar1->addWidget(m_count);
    m_ui->HTMLStatusBar1->addWidget(m_progress, 1);
    WindowLocalizer::exclude(
        this, QStringList{QStringLiteral("Edit1"), QStringLiteral("AdvListView1"),
                          QStringLiteral("AdvListView2"), QStringLiteral("StatusPanel0"),
                          QStringLiteral("ProgressBar1")} +
                  MailEditor::localizerExcluded());
    connect(m_ui->SpeedButtonAdd, &QToolButton::clicked, this,
            [this] { MailWindow::addAttachment(this, m_ui->AdvListView1); });
    connect(m_ui->SpeedButtonDelete, &QToolButton::clicked, this,
            [this] { delete m_ui->AdvListView1->currentItem(); });
    connect(m_ui->buttonSend, &QPushButton::clicked, this, &Tmail::buttonSendClick);
}

Tmail::~Tmail() = default;

void Tmail::Clearmail()
{
    m_editor->clear();
    m_running = false;
    m_ui->AdvListView1->clear();
    m_ui->AdvListView2->clear();
    m_ui->Edit1->clear();
    m_progress->setValue(0);
    m_resumeRun.clear();
    m_resume = ResumeFilter();
    m_lock.reset();
}

void Tmail::fill()
{
    Clearmail();
    Settings &settings = *m_list->settings();
    m_delaySend = settings.integer(Keys::SmtpIntervall);
    for (const SerialRecipient &r : SerialMail::selection(*m_list)) {
        auto *item = new QTreeWidgetItem(m_ui->AdvListView2, {r.text});
        item->setData(0, Qt::UserRole, r.fields);
        item->setCheckState(0, Qt::Checked);
    }
    m_count->setText(QString::number(m_ui->AdvListView2->topLevelItemCount()));
    // An interrupted run: the messages the server accepted are not sent again. A run whose lock
    // another live process holds (a "crvp mail" still sending, another window) is not ours to
    // offer or to end.
    for (const QString &run : SendLog::unfinishedRuns(folders().data)) {
        auto lock = std::make_unique<RunLock>(folders().data, run);
        if (!lock->tryLock())
            continue;
        const SendLog::State state = SendLog::read(SendLog::fileName(folders().data, run));
        int sent = 0;
        for (int n : state.sent)
            sent += n;
        const auto answer = Dialogs::question(
            this, translate("messageMailResume",
                            "Ein Serienmail-Versand („%1“) wurde unterbrochen; %2 E-Mails "
                            "wurden bereits angenommen. Beim nächsten Senden fortsetzen und "
                            "diese Empfänger auslassen?")
                      .arg(state.subject)
                      .arg(sent));
        if (answer == QMessageBox::Yes) {
            m_lock = std::move(lock);
            m_resumeRun = run;
            resumeMessage(run, state.subject);
        } else {
            // Declined: the run is closed so that it is not offered again.
            SendLog log;
            if (log.open(folders().data, run, {}))
                log.end();
        }
        break;
    }
}

void Tmail::resumeMessage(const QString &run, const QString &subject)
{
    QTextDocument saved;
    QString savedSubject, error;
    QStringList attachments;
    if (!RunMessage::load(folders().data, run, &saved, &savedSubject, &attachments, &error)) {
        m_ui->Edit1->setText(subject);
        Dialogs::warning(this, translate("messageMailResumeNoMessage",
                                         "Die Nachricht des unterbrochenen Versands kann nicht "
                                         "geladen werden:\n%1\n\nNur der Betreff wurde "
                                         "übernommen. Bitte Text, Bilder und Anhänge neu "
                                         "einfügen, bevor Sie senden.")
                                   .arg(error));
        return;
    }
    m_editor->setContent(saved, savedSubject);
    m_ui->Edit1->setText(savedSubject);
    for (const QString &file : std::as_const(attachments))
        MailWindow::addAttachment(m_ui->AdvListView1, file);
}

int Tmail::execFor()
{
    fill();
    return exec();
}

void Tmail::buttonSendClick()
{
    if (m_running)
        return;
    try {
        m_account = SmtpAccount::fromSettings(*m_list->settings());
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
        return;
    }
    m_content = SerialContent();
    m_content.subject = m_ui->Edit1->text();
    const MailEditor::Rendered r = m_editor->render(folders().tmp, m_content.subject);
    if (!r.error.isEmpty()) {
        Dialogs::error(this, r.error);
        return;
    }
    m_content.html = r.html;
    m_content.plainText = r.plainText;
    m_content.pictures = r.pictures;
    m_content.attachments = MailWindow::attachments(m_ui->AdvListView1);
    if (m_ui->CheckBox1->isChecked()) {
        QString error;
        if (!MailWindow::signature(&m_content.signature, &error)) {
            Dialogs::error(this, error);
            return;
        }
    }
    // Another press after a stopped run, or a resumed run: what the server accepted is not sent
    // again.
    const QString run = m_resumeRun.isEmpty() ? SendLog::newRunName() : m_resumeRun;
    m_resumeRun = run;
    if (!m_lock || m_lock->run() != run) {
        auto lock = std::make_unique<RunLock>(folders().data, run);
        if (!lock->tryLock()) {
            Dialogs::error(this, lock->error());
            return;
        }
        m_lock = std::move(lock);
    }
    // The message is kept beside the log, so that resuming the run sends the same; the run
    // sends the attachments' copies from then on.
    QString error;
    if (!RunMessage::save(folders().data, run, *m_editor->edit()->document(), m_content.subject,
                          m_content.attachments, &m_content.attachments, &error)) {
        Dialogs::error(this, error);
        return;
    }
    for (int i = 0; i < m_ui->AdvListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_ui->AdvListView1->topLevelItem(i);
        item->setData(0, Qt::UserRole, m_content.attachments.value(i));
        item->setToolTip(0, m_content.attachments.value(i));
    }
    m_failed.clear();
    m_resume = ResumeFilter(SendLog::read(SendLog::fileName(folders().data, run)));
    if (!m_log.open(folders().data, run, m_content.subject)) {
        Dialogs::error(this, m_log.error());
        return;
    }
    // The sender's copy is the last row; another press after a stopped run keeps that one row,
    // so that the copy is not sent twice.
    const SerialRecipient copy = SerialMail::senderCopy(m_account.sender);
    QTreeWidgetItem *last =
        m_ui->AdvListView2->topLevelItem(m_ui->AdvListView2->topLevelItemCount() - 1);
    QTreeWidgetItem *item = last && last->data(0, Qt::UserRole + 1).toBool() ? last : nullptr;
    if (!item) {
        item = new QTreeWidgetItem(m_ui->AdvListView2, {copy.text});
        item->setData(0, Qt::UserRole + 1, true);
    }
    item->setData(0, Qt::UserRole, copy.fields);
    item->setCheckState(0, Qt::Checked);
    m_whereIam = m_ui->AdvListView2->topLevelItemCount() - 1;
    m_running = true;
    sendNext();
}

void Tmail::sendNext()
{
    while (m_whereIam >= 0) {
        QTreeWidgetItem *item = m_ui->AdvListView2->topLevelItem(m_whereIam);
        SerialRecipient r;
        r.fields = item->data(0, Qt::UserRole).toStringList();
        if (item->checkState(0) != Qt::Checked || r.address().isEmpty() ||
            m_resume.alreadySent(r.address())) {
            --m_whereIam;
            m_count->setText(QString::number(m_whereIam + 1));
            continue;
        }
        m_ui->AdvListView2->setCurrentItem(item);
        m_progress->setValue(0);
        m_log.sending(r.address());
        m_job = new SmtpJob(SmtpSender(m_account),
                            SerialMail::message(m_content, r, m_account.sender), this);
        connect(m_job, &SmtpJob::step, m_progress, [this] {
            m_progress->setValue(qMin(m_progress->value() + 1, SmtpSender::StepCount));
        });
        const QString address = r.address();
        m_jobAddress = address;
        m_jobLogged = false;
        const int number = ++m_jobNumber;
        // "sent" goes into the log when the server accepts the mail, not only after QUIT: a
        // run stopped or killed in between does not send it again.
        connect(m_job, &SmtpJob::accepted, this, [this, address, number](const QString &answer) {
            if (number != m_jobNumber || !m_job || m_jobLogged)
                return;
            m_log.sent(address, answer);
            m_jobLogged = true;
        });
        connect(m_job, &SmtpJob::finished, this,
                [this, address, number](const SmtpSender::Result &result) {
                    if (number == m_jobNumber)
                        mailDone(result, address);
                });
        m_job->start();
        return;
    }
    endRun(true);
}

void Tmail::mailDone(const SmtpSender::Result &result, const QString &address)
{
    if (!m_running || !m_job) // stopped while the mail was on its way
        return;
    if (m_asking) {
        m_waitingResult = std::pair{result, address};
        return;
    }
    m_job->deleteLater();
    m_progress->setValue(0);
    if (result.ok) {
        if (!m_jobLogged)
            m_log.sent(address, result.answer);
        m_jobLogged = true;
    } else {
        m_log.failed(address, result.error);
        m_failed << address;
        const auto answer = Dialogs::question(
            this, translate("messageMailRecipientFailed",
                            "Die E-Mail an %1 wurde nicht versendet:\n%2\n\nMit den übrigen "
                            "Empfängern fortfahren?")
                      .arg(address, result.error));
        if (answer != QMessageBox::Yes) {
            endRun(false);
            return;
        }
    }
    --m_whereIam;
    m_count->setText(QString::number(m_whereIam + 1));
    if (m_whereIam < 0) {
        endRun(true);
        return;
    }
    // The pause between two mails keeps the window responsive; none before the first.
    QTimer::singleShot(m_delaySend * 1000, this, [this] {
        if (!m_running)
            return;
        if (m_asking)
            m_nextWaiting = true;
        else
            sendNext();
    });
}

void Tmail::goOn()
{
    if (m_waitingResult) {
        const auto [result, address] = *m_waitingResult;
        m_waitingResult.reset();
        mailDone(result, address);
    } else if (m_nextWaiting) {
        m_nextWaiting = false;
        sendNext();
    }
}

void Tmail::reject()
{
    if (m_asking) // the question is open already
        return;
    if (m_running) {
        m_asking = true;
        const auto answer = Dialogs::question(
            this, translate("messageMailStopRun",
                            "Der Serienmail-Versand läuft noch. Anhalten? Beim nächsten Öffnen "
                            "kann er fortgesetzt werden."));
        m_asking = false;
        if (answer != QMessageBox::Yes) {
            goOn();
            return;
        }
        m_waitingResult.reset();
        m_nextWaiting = false;
        if (m_job) {
            m_job->disconnect(this);
            const SmtpSender::Result result = m_job->stop();
            if (result.ok && !m_jobLogged) // accepted before the stop reached it
                m_log.sent(m_jobAddress, result.answer);
            delete m_job;
        }
        endRun(false);
    }
    // The run stays in the log; another process or the next opening may resume it.
    m_lock.reset();
    QDialog::reject();
}

void Tmail::endRun(bool complete)
{
    m_running = false;
    if (!complete) {
        Q_EMIT runEnded();
        return;
    }
    if (!m_failed.isEmpty()) {
        // The run stays open in the log: another "Senden", or resuming at the next opening,
        // sends only what the server did not accept.
        Q_EMIT runEnded();
        QStringList named = m_failed.mid(0, 10);
        if (m_failed.size() > named.size())
            named << QStringLiteral("…");
        Dialogs::warning(this, translate("messageEmailsSendFailed",
                                         "Die E-Mails an %1 Empfänger wurden nicht versendet:\n%2"
                                         "\n\nAlle anderen wurden angenommen. Ein erneutes "
                                         "„Senden“ versendet nur diese noch einmal.")
                                   .arg(m_failed.size())
                                   .arg(named.join(QLatin1Char('\n'))));
        return;
    }
    m_log.end();
    m_lock.reset();
    m_resumeRun.clear();
    Q_EMIT runEnded();
    Dialogs::information(
        this, translate("messageEmailsSendSuccess", "Die E-Mails wurden erfolgreich gesendet!"));
    accept();
}
