#include "documentCommands.h"

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "letters.h"
#include "platform/desktop.h"
#include "serialDocuments.h"
#include "serialdocForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

namespace {
// The wait cursor while LibreOffice converts or a large template is filled.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore; the destructor
    // supplies it, also when a DocumentError leaves the block.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};
} // namespace

DocumentCommands::DocumentCommands(ContactList *list, QWidget *parent)
    : QObject(parent), m_list(list), m_parent(parent)
{
    setObjectName(QStringLiteral("documentCommands"));
}

Tserialdoc *DocumentCommands::serialDialog()
{
    if (!m_dialog) {
        m_dialog = new Tserialdoc(m_parent);
        for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it)
            m_dialog->setActionAvailable(it.key(), true);
    }
    return m_dialog;
}

void DocumentCommands::setSerialHandler(int action, std::function<void()> handler)
{
    const bool available = bool(handler);
    if (available)
        m_handlers.insert(action, std::move(handler));
    else
        m_handlers.remove(action);
    if (m_dialog)
        m_dialog->setActionAvailable(action, available);
}

// The flag picks both the desktop call and the failure text; only the file message names the
// target, since there the document exists and can be opened by hand.
void DocumentCommands::open(const QString &target, bool mail)
{
    const bool opened = mail ? Desktop::openUrl(target) : Desktop::openFile(target);
    if (opened)
        return;
    if (mail)
        Dialogs::error(m_parent, translate("messageNoMailProgram",
                                           "Es ist kein Standard-E-Mailprogramm eingerichtet, "
                                           "das die neue E-Mail öffnen kann."));
    else
        Dialogs::error(m_parent, translate("messageNoDefaultApplication",
                                           "Das Dokument wurde erstellt, aber es ist kein "
                                           "Programm eingerichtet, das Dateien dieser Art "
                                           "öffnet:\n%1")
                                     .arg(target));
}

void DocumentCommands::tellMended(int mended)
{
    if (mended > 0)
        Dialogs::information(
            m_parent, translate("messageMergeDataUnencodable",
                                "%1 Werte enthielten Zeichen, die die Seriendaten (Windows-1252) "
                                "nicht aufnehmen können; diese Zeichen wurden durch \"?\" ersetzt.")
                          .arg(mended));
}

void DocumentCommands::generateDocument()
{
    const QString templ =
        Dialogs::getOpenFileName(m_parent, translate("stringChooseTemplate", "Vorlage wählen"),
                                 folders().templates, Letters::templateFilter());
    if (templ.isEmpty())
        return;
    // Letters::generate refuses the same two cases by throwing; testing here gives a plain warning
    // before any edit is handed over or folder made.
    if (Letters::fillerFor(templ) == Letters::Filler::None || Letters::converterMissing(templ)) {
        Dialogs::warning(m_parent, Letters::unsupportedText(templ));
        return;
    }
    // The contact as the form shows it: typed text is handed to the model first.
    m_list->hasPending();
    // This comes before the values are read, because contactValues takes them from the model and
    // not from the form.
    const int row = m_list->currentRow();
    ContactsModel *model = m_list->model();
    // Without a current row (-1) each column answers an invalid QVariant, whose text is empty.
    const auto contact = Placeholders::contactValues(
        [&](const QString &column) { return row >= 0 ? model->value(row, column) : QVariant(); });
    QString output;
    {
        WaitCursor wait;
        output = Letters::generate(templ, folders().tmp,
                                   contact + Placeholders::senderValues(*m_list->settings()),
                                   Clock::now());
    }
    open(output, false);
}

void DocumentCommands::serialDocument()
{
    Tserialdoc *dialog = serialDialog();
    // The dialog object is reused, so the choice of the previous run has to be cleared; a value
    // still below 0 after exec() means that no action was chosen.
    dialog->reVal = -1;
    if (dialog->exec() != QDialog::Accepted || dialog->reVal < 0)
        return;
    runSerialAction(dialog->reVal);
}

void DocumentCommands::runSerialAction(int action)
{
    if (const auto handler = m_handlers.value(action)) {
        handler();
        return;
    }
    SerialDocuments serial(m_list, folders().data, folders().tmp);
    switch (action) {
    case SerialDocuments::WordMerge:
    case SerialDocuments::LibreOfficeMerge: {
        const bool word = action == SerialDocuments::WordMerge;
        const QString filter =
            word ? translate("stringWordDocuments", "Word Dokumente") +
                       QStringLiteral(" (*.doc *.docx)")
                 : translate("stringLibreOfficeDocuments", "Libre Office Dokumente") +
                       QStringLiteral(" (*.ott *.odt)");
        const QString templ =
            Dialogs::getOpenFileName(m_parent, translate("stringChooseTemplate", "Vorlage wählen"),
                                     folders().templates, filter);
        if (templ.isEmpty())
            return;
        SerialDocuments::Result r;
        {
            WaitCursor wait;
            r = word ? serial.wordMerge(templ, Clock::now())
                     : serial.libreOfficeMerge(templ, Clock::now());
        }
        tellMended(r.mended);
        open(r.document, false);
        return;
    }
    case SerialDocuments::OutlookTo:
    case SerialDocuments::OutlookCc:
    case SerialDocuments::OutlookBcc:
    case SerialDocuments::StandardCc:
    case SerialDocuments::StandardBcc: {
        const MailtoLink::Link link = serial.mailLink(SerialDocuments::Action(action));
        if (link.left > 0)
            Dialogs::information(
                m_parent, translate("messageMailtoTooLong",
                                    "Die E-Mail-Adressen passen nicht alle in den Aufruf des "
                                    "E-Mailprogramms: %1 Adressen wurden übernommen, die "
                                    "folgenden %2 nicht.")
                              .arg(link.taken)
                              .arg(link.left));
        open(link.url, true);
        return;
    }
    default:
        return;
    }
}
