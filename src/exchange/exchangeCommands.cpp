/*
 * Exports contacts from the main window's list as vCards or clipboard text. The fast exports start
 * from currentValues(), a map of the open contact's columns to text, which goes to a chosen file,
 * the clipboard or a temporary file that the desktop opens. The selection export instead stores
 * pending edits and lets VCardExport read the contacts from the data module through the list's
 * filter. An empty file name from a save dialog ends a command without output.
 */
#include "exchangeCommands.h"

#include "contactExport.h"
#include "store/vCardWriter.h"
#include "vCardExport.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "platform/desktop.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {
const QString VcardMime = QStringLiteral("text/vcard");
}

// Copies the current row of the model into a map of column to text, with gender_id added to the
// columns of fieldColumns(). Without a current row the map stays empty.
FastExport::Values ExchangeCommands::currentValues() const
{
    FastExport::Values values;
    // Typed text is handed to the model first.
    m_list->hasPending();
    const int row = m_list->currentRow();
    if (row < 0)
        return values;
    ContactsModel *model = m_list->model();
    QStringList columns = ContactFields::fieldColumns();
    columns << QString(ContactColumn::gender_id);
    for (const QString &c : columns)
        values.insert(c, model->value(row, c).toString());
    return values;
}

// The values are read before the dialog opens because the proposed file name is made from them. A
// failed write leaves this method as std::runtime_error, so the caller has to be ready for it; the
// other exports here show a dialog themselves.
void ExchangeCommands::fastExportVcard()
{
    const FastExport::Values values = currentValues();
    QString fileName = Dialogs::getSaveFileName(
        m_parent, QStringLiteral("vCard"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(FastExport::proposedFileName(values)),
        QStringLiteral("vCard (*.vcf)"));
    if (fileName.isEmpty())
        return;
    fileName = FastExport::withVcfExtension(fileName);
    QString error;
    if (!ContactExport::writeFile(fileName, FastExport::vCard21(values), &error))
        throw std::runtime_error(error.toStdString());
}

void ExchangeCommands::fastExportClipboard()
{
    const FastExport::Values values = currentValues();
    QString templ, error;
    const bool withTemplate = FastExport::readClipboardTemplate(folders().data, &templ, &error);
    // A false result without an error text is no failure: clipboardText then gets a null pointer
    // instead of a template.
    if (!error.isEmpty()) {
        Dialogs::error(m_parent, error);
        return;
    }
    QGuiApplication::clipboard()->setText(
        FastExport::clipboardText(values, withTemplate ? &templ : nullptr));
}

QString ExchangeCommands::contactsProgramUnavailable()
{
    if (!Desktop::defaultApplication(VcardMime).isEmpty())
        return QString();
    return translate("stringVcardProgramMissing",
                     "Auf diesem System ist kein Programm für Kontakte (text/vcard) eingerichtet.");
}

void ExchangeCommands::fastExportContactsProgram()
{
    const FastExport::Values values = currentValues();
    VCardWriter::Card card;
    card.values = values;
    const QByteArray bytes = VCardWriter::card(
        card, VCardWriter::Version::V30,
        m_list->settings() ? ContactExport::freeFieldNames(*m_list->settings()) : QStringList());
    const QString fileName = QDir(folders().tmp).filePath(VCardWriter::fileNameFor(card));
    QString error;
    if (!ContactExport::writeFile(fileName, bytes, &error)) {
        Dialogs::error(m_parent, error);
        return;
    }
    // The file is written by now, so a failure here is either a desktop without a program for the
    // type or a program that did not open the file; the message tells the two apart.
    if (!Desktop::openFile(fileName))
        Dialogs::error(m_parent, contactsProgramUnavailable().isEmpty()
                                     ? translate("messageVcardProgramFailed",
                                                 "Das Programm für Kontakte konnte die Datei "
                                                 "\"%1\" nicht öffnen.")
                                           .arg(fileName)
                                     : contactsProgramUnavailable());
}

void ExchangeCommands::exportSelectionVcard()
{
    const QString v4 = QStringLiteral("vCard 4.0 (*.vcf)");
    const QString v3 = QStringLiteral("vCard 3.0 (*.vcf)");
    // Preset to 4.0, and the test further down is for the 3.0 text, so any other filter the dialog
    // reports gives a 4.0 file.
    QString selected = v4;
    QString fileName = Dialogs::getSaveFileName(
        m_parent, translate("stringExportVcard", "Auswahl als vCard exportieren"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        v4 + QStringLiteral(";;") + v3, &selected);
    if (fileName.isEmpty())
        return;
    fileName = FastExport::withVcfExtension(fileName);
    // Comes after the dialog, so that a cancelled export stores nothing, and before the write,
    // which reads from the data module and not from the form.
    m_list->storePending();
    int count = 0;
    QString error;
    if (!VCardExport::writeFile(
            *m_list->data(), fileName, ContactExport::listFilter(*m_list),
            selected == v3 ? VCardWriter::Version::V30 : VCardWriter::Version::V40,
            m_list->settings() ? ContactExport::freeFieldNames(*m_list->settings()) : QStringList(),
            &count, &error)) {
        Dialogs::error(m_parent, error);
        return;
    }
    Dialogs::information(
        m_parent, translate("messageExportCount", "%1 Kontakte wurden exportiert.").arg(count));
}
