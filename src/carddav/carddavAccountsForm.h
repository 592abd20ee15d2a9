#pragma once

#include "carddavAccounts.h"
#include "carddavClient.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TcarddavAccounts;
}
class ContactList;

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
    void ListBoxAccountsChange();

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
    CarddavAccount accountFromFields() const;

    std::unique_ptr<Ui::TcarddavAccounts> m_ui;
    ContactList *m_list;
    CarddavClient *m_client;
    // The account shown: empty for a new one.
    QString m_shown;
    // A certificate accepted in this window, saved with the account.
    QString m_certificate;
};
