#pragma once

#include "formPost.h"
#include "webAnswer.h"

#include <QDialog>
#include <functional>

class ContactList;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class Settings;

// "Adresse analysieren": a free-text address block goes to the analysis service; its parts come
// back into thirteen fields for the user to correct, and "Einfügen" stores them as a new contact.
class Tanalyze : public QDialog
{
    Q_OBJECT
public:
    // Stores an address as a new contact (the program hands in the import's path); false when
    // the database refused it.
    using Store = std::function<bool(const WebAnswer::Address &address)>;

    Tanalyze(ContactList *list, Store store, QWidget *parent = nullptr);

    void ButtonAnalyzeClick();
    void HttpClientRequestDone(const FormPost::Outcome &outcome);
    // Stores the fields; on success tells the user, loads the list again and closes.
    void ButtonAddClick();
    // Closing empties the fields and the address block, and drops a running request.
    void done(int result) override;

    // The fields as they stand, and filling them.
    WebAnswer::Address address() const;
    void setAddress(const WebAnswer::Address &address);
    FormPost::Client *client() const { return m_client; }

Q_SIGNALS:
    void requestDone();

private:
    ContactList *m_list;
    Store m_store;
    FormPost::Client *m_client;
    QPlainTextEdit *m_block;
    QList<QLineEdit *> m_fields; // in the order of WebAnswer::Address
};
