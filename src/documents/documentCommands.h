#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class ContactList;
class Tserialdoc;
class QWidget;

// The commands "Dokument generieren" and "Seriendokument" on the contact list: they ask for the
// template, run the core operations and hand the result to the desktop.
class DocumentCommands : public QObject
{
    Q_OBJECT
public:
    // parent is the window the dialogs belong to.
    DocumentCommands(ContactList *list, QWidget *parent);

    // Fills a template with the current contact (edits not yet stored included) and the
    // sender data, and opens the result.
    void generateDocument();
    // Shows Tserialdoc and runs the chosen action on the list's selection.
    void serialDocument();
    // Runs one action of Tserialdoc.
    void runSerialAction(int action);
    Tserialdoc *serialDialog();
    // An action whose window belongs to a feature above this one (serial e-mail, SMS): the
    // program registers what opens it, and the dialog offers the action from then on.
    void setSerialHandler(int action, std::function<void()> handler);

private:
    // Opens a file or link with the desktop; tells the user when no application took it.
    void open(const QString &target, bool mail);
    void tellMended(int mended);

    ContactList *m_list;
    QWidget *m_parent;
    Tserialdoc *m_dialog = nullptr;
    QHash<int, std::function<void()>> m_handlers;
};
