#pragma once

#include <QObject>

class ContactForm;
class ContactList;
class QWidget;

// Asks whether a pending contact is to be stored before the list is closed: true when the list
// may close (stored, dropped, or nothing pending), false when the user cancelled or storing
// failed (the contact then stays pending and the failure has been shown).
bool askStorePending(ContactList *list, QWidget *parent);

// The record commands: new, save, delete and copy, and the question about a pending contact
// when the program closes.
class RecordCommands : public QObject
{
    Q_OBJECT
public:
    // parent is the window the questions belong to.
    RecordCommands(ContactList *list, ContactForm *form, QWidget *parent);

    void newRecord();
    void saveRecord();
    // Asks first; false when the user declined or nothing was deleted.
    bool deleteRecord();
    void copyRecord();
    // The close query: true when the program may close.
    bool closeQuery();

private:
    // False, after telling the user, while the edit lock is on or no list is open.
    bool canAdd();

    ContactList *m_list;
    ContactForm *m_form;
    QWidget *m_parent;
};
