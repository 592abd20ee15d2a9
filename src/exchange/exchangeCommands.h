#pragma once

#include "fastExport.h"

#include <QString>

class ContactList;
class QWidget;

// The main window's commands of the exchange that need no window of their own: the fast export
// of the open contact (vCard 2.1 file, clipboard, the desktop's contacts program) and the export
// of the current selection as a vCard file.
class ExchangeCommands
{
public:
    ExchangeCommands(ContactList *list, QWidget *parent) : m_list(list), m_parent(parent) {}

    // The open contact as the form shows it, unsaved edits included.
    FastExport::Values currentValues() const;

    void fastExportVcard();
    void fastExportClipboard();
    // Hands a vCard 3.0 of the contact (a file in tmp/) to the default program for text/vcard.
    void fastExportContactsProgram();
    // Why the contacts program cannot be reached; empty when it can.
    static QString contactsProgramUnavailable();

    // The contacts of the list, in its order, as vCard 4.0 or 3.0 (chosen in the save dialog).
    void exportSelectionVcard();

private:
    ContactList *m_list;
    QWidget *m_parent;
};
