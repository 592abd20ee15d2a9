#pragma once

#include <QObject>
#include <QStringList>

class ContactForm;
class ContactList;
class QWidget;

// Files dropped onto the main window go into the current contact's folder; with contact images
// on, a picture may become the contact image instead.
class ContactFileDrop : public QObject
{
    Q_OBJECT
public:
    // parent is the window the questions and errors belong to.
    ContactFileDrop(ContactList *list, ContactForm *form, QWidget *parent);
    // The contact folder of the contact shown in the detail fields.
    static QString folderOf(const ContactForm *form);
    // Copies the files; every file that cannot be copied is reported. Nothing without a current
    // contact.
    void dropFiles(const QStringList &files);

Q_SIGNALS:
    // The folder's files changed.
    void filesChanged();

private:
    ContactList *m_list;
    ContactForm *m_form;
    QWidget *m_parent;
};
