#pragma once

#include "carddavAccounts.h"
#include "carddavClient.h"
#include "carddavSync.h"
#include "store/contact.h"

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>

namespace Ui {
class TcarddavAccounts;
}
class ContactList;
class CarddavSyncStore;
class QLineEdit;
class QPlainTextEdit;

// A contact changed in the same fields on both sides: per field the server's and this
// desktop's value, and a text to edit that is stored (this desktop's value at first); the
// fields only one side changed are merged as they are.
class TcarddavConflict : public QDialog
{
    Q_OBJECT
public:
    TcarddavConflict(const CarddavConflict &conflict, QWidget *parent = nullptr);
    // The contact as resolved: the merged fields with the texts of the conflicting ones.
    Contact resolved() const;
    // Sets a conflicting field's text as the server's or this desktop's value.
    void takeServer(const QString &column);
    void takeDesktop(const QString &column);

    // Replaces exec() in tests: answers the dialog (true: apply).
    static void setTestAnswer(std::function<bool(TcarddavConflict &)> answer);
    bool ask();

private:
    void setText(const QString &column, const QString &text);
    Contact m_merged, m_ours, m_theirs;
    QStringList m_fields;
    QHash<QString, QWidget *> m_editors;
};

// The CardDAV accounts: a list of them, and for the one chosen its server address, user,
// password (never shown; left empty it stays as stored), the address book found by "Testen" and
// what a sync does with a field both sides changed. "Testen" runs the discovery without blocking
// the window; a certificate no authority signed is offered to be trusted by its fingerprint.
class TcarddavAccounts : public QDialog
{
    Q_OBJECT
public:
    explicit TcarddavAccounts(ContactList *list, QWidget *parent = nullptr);
    ~TcarddavAccounts() override;

    void buttonNewClick();
    void buttonRemoveClick();
    void buttonTestClick();
    void buttonSaveClick();
    void buttonSyncClick();
    void buttonCancelClick();
    void ListBoxAccountsChange();

    // True while a sync runs.
    bool isSyncing() const;
    // What the last sync did.
    const CarddavSyncSummary &lastSummary() const { return m_lastSummary; }

    // True while "Testen" waits for the server.
    bool isTesting() const;
    Ui::TcarddavAccounts *ui() const { return m_ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillAccounts(const QString &select);
    void showAccount(const CarddavAccount *account);
    void discovered(const DavDiscovery &found);
    void setStatus(const QString &text);
    void syncFinished(const CarddavSyncSummary &summary);
    void setSyncing(bool on);
    CarddavAccount accountFromFields() const;

    std::unique_ptr<Ui::TcarddavAccounts> m_ui;
    ContactList *m_list;
    CarddavClient *m_client;
    // The account shown: empty for a new one.
    QString m_shown;
    // A certificate accepted in this window, saved with the account.
    QString m_certificate;
    std::unique_ptr<CarddavSyncStore> m_syncStore;
    CarddavSync *m_sync = nullptr;
    CarddavSyncSummary m_lastSummary;
    int m_syncRounds = 0;
};
