#include "dbbackupForm.h"

#include "backupArchive.h"
#include "base/application.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dbconnectForm.h"
#include "store/recordCommands.h"
#include "ui_dbbackupForm.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {
// The values are used as page indexes of PageControl1, so their order must match the order of the
// pages in the form.
enum Page { StartPage, BackupPage, RestorePage, StatusPage };

// CRVP_WEBSITE must be a plain string literal, because the compiler joins it to the path inside
// QStringLiteral.
QString helpAddress()
{
    return QStringLiteral(CRVP_WEBSITE "/hilfe/datenwiederherstellung-und-replikation");
}
} // namespace

Tdbbackup::Tdbbackup(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tdbbackup>())
{
    m_ui->setupUi(this);
    m_ui->HtmlLabelVersionWarning->hide();
    connect(m_ui->Button1, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { Button1Click(); }); });
    connect(m_ui->Button3, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { Button3Click(); }); });
    connect(m_ui->Button2, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { Button2Click(); }); });
    // close() on a visible dialog goes through reject() to done(), as Escape and the title bar do,
    // so FormClose() needs no connection of its own.
    connect(m_ui->Button4, &QPushButton::clicked, this, [this] { close(); });
    connect(m_ui->buttonChooseFolder, &QToolButton::clicked, this, [this] { chooseFolder(); });
    connect(m_ui->buttonChooseFile, &QToolButton::clicked, this, [this] { chooseFile(); });
}

// Defined here because the unique_ptr needs the complete Ui::Tdbbackup to delete it, and the
// header merely declares that class.
Tdbbackup::~Tdbbackup() = default;

bool Tdbbackup::prepare(ContactList *list)
{
    if (!askStorePending(list, parentWidget()))
        return false;
    m_list = list;
    list->close();
    const QString note = Tdata::serverBackupNote(*list->settings());
    if (!note.isEmpty())
        Dialogs::information(parentWidget(), note);
    m_ui->AdvDirectoryEdit1->setText(list->settings()->text(Keys::Backup));
    m_ui->AdvFileNameEdit1->clear();
    m_ui->HtmlLabelVersionWarning->hide();
    m_ui->RadioButton1->setChecked(true);
    m_ui->ProgressBar1->setValue(0);
    m_ui->Label6->clear();
    m_ui->Button4->setEnabled(false);
    m_ui->PageControl1->setCurrentIndex(StartPage);
    return true;
}

void Tdbbackup::execFor(ContactList *list)
{
    if (prepare(list))
        exec();
}

void Tdbbackup::Button1Click()
{
    m_ui->PageControl1->setCurrentIndex(m_ui->RadioButton1->isChecked() ? BackupPage : RestorePage);
}

void Tdbbackup::showError(const QString &message)
{
    m_ui->Label6->setText(translate("stringError", "Fehler") + QStringLiteral(": ") + message);
}

void Tdbbackup::Button3Click()
{
    // Trimmed as in FormClose(), so the folder written to and the folder stored agree. A blank
    // field leaves the wizard on this page.
    const QString folder = m_ui->AdvDirectoryEdit1->text().trimmed();
    if (folder.isEmpty())
        return;
    m_ui->PageControl1->setCurrentIndex(StatusPage);
    m_ui->Button4->setEnabled(false);
    m_ui->ProgressBar1->setValue(30);
    QString archive;
    QString error;
    // The bar moves while the archive is written; user input waits until it is done.
    const bool ok = Backup::createBackup(
        folders().data, folder, Clock::now(), &archive, &error, [this](int percent) {
            // Maps the archive's 0..100 onto the bar's 30..80: 0 gives 30, 50 gives 55, 100 gives
            // 80. The work runs in the GUI thread, so without processEvents the bar would not be
            // repainted until the end.
            m_ui->ProgressBar1->setValue(30 + percent / 2);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    if (ok) {
        m_ui->ProgressBar1->setValue(80);
        m_ui->Label6->setText(translate("stringBackup", "Sicherung") + QLatin1Char(' ') +
                              QFileInfo(archive).fileName() + QLatin1Char(' ') +
                              translate("stringSuccessfulDone", "erfolgreich erstellt"));
        m_ui->ProgressBar1->setValue(100);
    } else {
        showError(error);
    }
    // Enabled after a failure too, so that the user can read the error and close the wizard.
    m_ui->Button4->setEnabled(true);
}

// Judges by the archive's comment alone, which is quick enough to run at each choice; the entries
// themselves are checked by restoreBackup. Besides the result it leaves state behind: the warning
// label, the file field and m_prestart.
bool Tdbbackup::checkArchive()
{
    const QString file = m_ui->AdvFileNameEdit1->text();
    switch (Backup::archiveKind(file)) {
    case Backup::ArchiveKind::Previous:
        m_ui->HtmlLabelVersionWarning->setText(translate(
            "messageBackupVersionWarning",
            "<b>Achtung</b>: Sie stellen eine Sicherung einer alten Programmversion (2.x) "
            "wieder her. Bisherige Synchronisationen mit dem Smartphone werden ungültig.<br />"
            "Starten Sie die Anwendung in jedem Fall nach dem Einspielen der Sicherung neu!"));
        m_ui->HtmlLabelVersionWarning->show();
        // Remembered for FormClose(), which then asks for a restart instead of reconnecting.
        m_prestart = true;
        return true;
    case Backup::ArchiveKind::Current:
        // The label shows rich text: the translated warning goes in as markup, while the link's
        // caption is escaped because it stands as plain text inside the anchor.
        m_ui->HtmlLabelVersionWarning->setText(
            translate("messageBackupSyncWarning",
                      "<b>Achtung</b>: Bisherige Synchronisationen mit dem Smartphone werden "
                      "ungültig. Für eine korrekte Synchronisation müssen Sie alle Daten auf "
                      "synchronisierten Smartphones löschen! Weitere Informationen finden Sie "
                      "unter:<br />") +
            QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(helpAddress(),
                     translate("stringDataRecoveryLink", "Datenwiederherstellung und Replikation")
                         .toHtmlEscaped()));
        m_ui->HtmlLabelVersionWarning->show();
        return true;
    case Backup::ArchiveKind::Invalid:
        break;
    }
    m_ui->HtmlLabelVersionWarning->hide();
    Dialogs::error(this, translate("messageBackupWrongFile",
                                   "Das gewählte Archiv ist keine gültige Corvina pro Sicherung!"));
    // The empty field makes a later Button2Click() return at its first test.
    m_ui->AdvFileNameEdit1->clear();
    return false;
}

void Tdbbackup::Button2Click()
{
    // The order matters: an empty field returns silently, without the error box checkArchive()
    // would show. The check is repeated because the file may have changed since it was chosen.
    if (m_ui->AdvFileNameEdit1->text().isEmpty() || !checkArchive())
        return;
    const QString archive = m_ui->AdvFileNameEdit1->text();
    m_ui->PageControl1->setCurrentIndex(StatusPage);
    m_ui->Button4->setEnabled(false);
    QString error;
    // The kind is not asked for, since checkArchive() has already set m_prestart. The percentage
    // goes to the bar unscaled here, from the 0 that prepare() set.
    const bool ok =
        Backup::restoreBackup(folders().data, archive, &error, nullptr, [this](int percent) {
            m_ui->ProgressBar1->setValue(percent);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    if (ok) {
        m_ui->Label6->setText(
            translate("stringBackup", "Sicherung") + QLatin1Char(' ') +
            QFileInfo(archive).fileName() + QLatin1Char(' ') +
            translate("stringSuccessfulRestored", "erfolgreich wiederhergestellt"));
        m_ui->ProgressBar1->setValue(100);
    } else {
        showError(error);
    }
    m_ui->Button4->setEnabled(true);
}

void Tdbbackup::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, translate("stringBackupFolder", "Speicherpfad wählen"),
        m_ui->AdvDirectoryEdit1->text());
    // A cancelled dialog returns an empty string, and the previous folder stays.
    if (!folder.isEmpty())
        m_ui->AdvDirectoryEdit1->setText(folder);
}

void Tdbbackup::chooseFile()
{
    const QString file = Dialogs::getOpenFileName(
        this, translate("stringBackupFile", "Sicherungsdatei wählen"),
        m_ui->AdvDirectoryEdit1->text(),
        translate("stringZipFiles", "Zip-Archive (*.zip)") + QStringLiteral(";;") +
            translate("stringAllFiles", "Alle Dateien") + QStringLiteral(" (*)"));
    if (file.isEmpty())
        return;
    m_ui->AdvFileNameEdit1->setText(file);
    // The result is not needed here: an invalid file has already been reported and the field
    // cleared.
    checkArchive();
}

void Tdbbackup::FormClose()
{
    // Nothing to do when prepare() did not succeed or the closing work has already run.
    if (!m_list)
        return;
    Settings &settings = *m_list->settings();
    // The restored pref.ini is the one read and written from now on.
    settings.ini().load();
    const QString folder = m_ui->AdvDirectoryEdit1->text().trimmed();
    // Must follow the load, so that the folder is set on the settings just read and not replaced
    // by them.
    if (!folder.isEmpty())
        settings.setText(Keys::Backup, folder);
    // Cleared before the message boxes and the reconnect, so that a second done() meanwhile finds
    // nothing left to do.
    ContactList *list = m_list;
    m_list = nullptr;
    m_ui->ProgressBar1->setValue(0);
    m_ui->Label6->clear();
    // Returns without reconnecting: the list stays closed until the program is started again.
    if (m_prestart) {
        Dialogs::warning(parentWidget(), translate("messageRestartProgram",
                                                   "Bitte starten Sie das Programm umgehend neu!"));
        return;
    }
    if (!list->reconnect())
        reportConnectionFailure(parentWidget(), list->data()->lastError());
}

void Tdbbackup::done(int result)
{
    // Guarded so that a std::exception from the settings or the reconnect is reported and the
    // dialog still closes.
    guarded(this, [this] { FormClose(); });
    QDialog::done(result);
}
