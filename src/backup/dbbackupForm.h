#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Tdbbackup;
}
class ContactList;

// The backup wizard: makes an archive of the data folder or restores one. The database is
// disconnected while it is open; closing it reads pref.ini again (a restore may have replaced
// it), stores the chosen backup folder and reconnects, unless an archive of the older program
// generation was chosen: then the program must be restarted.
class Tdbbackup : public QDialog
{
    Q_OBJECT
public:
    explicit Tdbbackup(QWidget *parent = nullptr);
    ~Tdbbackup() override;

    // Disconnects (a pending contact is dealt with first; false when the user cancels), fills
    // the folder field and selects the first page.
    bool prepare(ContactList *list);
    // prepare() and the modal wizard.
    void execFor(ContactList *list);

    // "Weiter" on the first page.
    void Button1Click();
    // "Weiter" on the backup page: writes the archive.
    void Button3Click();
    // The check of the chosen archive, as after the file dialog: the warning for a valid one,
    // the error and an empty field for any other; false for an invalid archive.
    bool checkArchive();
    // "Weiter" on the restore page: checks again and restores.
    void Button2Click();

    bool prestart() const { return m_prestart; }
    Ui::Tdbbackup *ui() const { return m_ui.get(); }

    void done(int result) override;

private:
    void chooseFolder();
    void chooseFile();
    void showError(const QString &message);
    // Reads the settings again, stores the folder and reconnects or asks for a restart.
    void FormClose();

    std::unique_ptr<Ui::Tdbbackup> m_ui;
    ContactList *m_list = nullptr;
    // Set when an archive of the older generation was chosen; it stays set.
    bool m_prestart = false;
};
