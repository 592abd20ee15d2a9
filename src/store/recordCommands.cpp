/*
 * Carries the user's record commands from the window to the contact list, its model and the form,
 * and asks first where typed values or a contact could be lost. The constructor hands the model
 * three questions for the case that a contact was changed or deleted elsewhere, so the commands
 * need not handle those cases themselves. A new or copied contact begins as a pending row in the
 * model and is stored by a later storePending(). An earlier pending contact is therefore stored
 * before the next one is begun, and settled before the list closes.
 */
#include "recordCommands.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "contactFields.h"
#include "contactForm.h"
#include "contactList.h"
#include "contactsModel.h"
#include "dataModul.h"

#include <QPointer>
#include <QWidget>

bool askStorePending(ContactList *list, QWidget *parent)
{
    if (!list->hasPending())
        return true;
    const auto answer = Dialogs::question(
        parent, translate("messageSaveChanges", "Möchten Sie die aktuellen Änderungen speichern?"),
        true);
    if (answer == QMessageBox::Cancel)
        return false;
    // Cancel and No both return early, so whatever other answer the dialog gives is treated as Yes
    // and stored.
    if (answer == QMessageBox::No) {
        list->model()->revertPending();
        return true;
    }
    try {
        list->storePending();
    } catch (const std::exception &e) {
        // The contact could not be stored: stay open so that nothing is lost.
        Application::reportError(QString::fromUtf8(e.what()), QStringLiteral("DbError"), parent);
        return false;
    }
    return true;
}

RecordCommands::RecordCommands(ContactList *list, ContactForm *form, QWidget *parent)
    : QObject(parent), m_list(list), m_form(form), m_parent(parent)
{
    setObjectName(QStringLiteral("recordCommands"));
    // Another instance deleted the contact being edited: the user decides about the typed values
    // instead of being held on a contact that can never be stored.
    // The model may outlive this window.
    list->model()->setOrphanHandler([parent = QPointer<QWidget>(parent)] {
        // The QPointer turns null once the window is destroyed, so a late call passes a null
        // parent instead of a dangling one.
        const auto answer = Dialogs::question(
            parent.data(),
            translate("messageContactDeletedKeepAsNew",
                      "Der Kontakt wurde inzwischen an anderer Stelle gelöscht. Sollen Ihre "
                      "Eingaben als neuer Kontakt gespeichert werden? \"Nein\" verwirft sie."),
            true);
        // Only an explicit No drops the typed values; Cancel or any other answer maps to Keep.
        return answer == QMessageBox::Yes  ? ContactsModel::Orphan::KeepAsNew
               : answer == QMessageBox::No ? ContactsModel::Orphan::Drop
                                           : ContactsModel::Orphan::Keep;
    });
    // Another instance changed a field the user changed too: never written over unasked.
    list->model()->setConflictHandler([parent =
                                           QPointer<QWidget>(parent)](const QStringList &fields) {
        const auto answer = Dialogs::question(
            parent.data(),
            translate("messageContactChangedOverwrite",
                      "Der Kontakt wurde inzwischen an anderer Stelle geändert (%1). Sollen Ihre "
                      "Eingaben diese Änderung überschreiben? \"Nein\" verwirft Ihre Eingaben und "
                      "zeigt den gespeicherten Stand.")
                .arg(fields.join(QStringLiteral(", "))),
            true);
        return answer == QMessageBox::Yes  ? ContactsModel::Conflict::Overwrite
               : answer == QMessageBox::No ? ContactsModel::Conflict::Reload
                                           : ContactsModel::Conflict::Keep;
    });
    // Another instance changed the contact about to be deleted: the user sees what changed.
    list->model()->setDeleteConflictHandler(
        [parent = QPointer<QWidget>(parent)](const QStringList &fields) {
            // The result is a plain bool, so just Yes lets the delete go on and any other answer
            // keeps the contact.
            return Dialogs::question(
                       parent.data(),
                       translate("messageContactChangedDelete",
                                 "Der Kontakt wurde inzwischen an anderer Stelle geändert (%1). "
                                 "Soll er trotzdem gelöscht werden? \"Nein\" behält ihn und "
                                 "zeigt den gespeicherten Stand.")
                           .arg(fields.join(QStringLiteral(", ")))) == QMessageBox::Yes;
        });
}

bool RecordCommands::canAdd()
{
    // The list is checked before the lock: with both in the way, the user hears of the closed list
    // first and of the lock at the next try.
    if (!m_list->isOpen()) {
        Dialogs::information(m_parent, translate("messageListClosed",
                                                 "Es ist keine Kontaktliste geöffnet. Bitte "
                                                 "wählen Sie einen Filter oder \"Alle Datensätze "
                                                 "anzeigen\"."));
        return false;
    }
    if (m_list->model()->isEditable())
        return true;
    // A new contact could not be typed into locked fields; say how to unlock them.
    Dialogs::information(m_parent, translate("messageFieldsLocked",
                                             "Die Eingabefelder sind gesperrt. Ein Klick auf das "
                                             "Schloss in der Statusleiste gibt sie frei."));
    return false;
}

void RecordCommands::newRecord()
{
    if (!canAdd())
        return;
    // If storing the earlier contact throws, no new row is inserted. The current row is read only
    // afterwards, so the position fits the list as it stands after the store.
    m_list->storePending();
    // With row 3 current the new row is asked for at 4, with no current row (-1) at 0. The row the
    // model returns is the one selected.
    const int row = m_list->model()->insertNewRow(m_list->currentRow() + 1);
    m_list->setCurrentRow(row);
    if (QWidget *w = m_form->fieldWidget(ContactColumn::lastname))
        w->setFocus();
}

void RecordCommands::saveRecord()
{
    // An exception from the store passes on to the caller here, unlike in askStorePending(), which
    // reports it itself.
    m_list->storePending();
}

bool RecordCommands::deleteRecord()
{
    ContactsModel *model = m_list->model();
    const int row = m_list->currentRow();
    if (row < 0)
        return false;
    const QString organisation = model->value(row, ContactColumn::organisation).toString();
    // Trimming removes the joining space when a name is missing: a lastname alone stands without a
    // leading space, and two empty names give an empty text, so the organisation is shown instead.
    QString name = (model->value(row, ContactColumn::firstname).toString() + QLatin1Char(' ') +
                    model->value(row, ContactColumn::lastname).toString())
                       .trimmed();
    if (name.isEmpty())
        name = organisation;
    const QString question =
        translate("messageDeleteDataset", "Soll der Kontakt \"%1\" wirklich gelöscht werden?")
            .arg(name);
    if (Dialogs::question(m_parent, question) != QMessageBox::Yes)
        return false;
    if (!model->deleteRow(row))
        return false;
    // The selection stays at the same position where it can: of five rows, deleting row 2 selects
    // row 2 again, deleting row 4 gives min(4, 3) = 3, and an emptied list gives -1.
    m_list->setCurrentRow(model->rowCount() > 0 ? qMin(row, model->rowCount() - 1) : -1);
    return true;
}

void RecordCommands::copyRecord()
{
    // Checked before anything is collected; newRecord() asks canAdd() again, which shows no
    // message once it passes.
    if (m_list->currentRow() < 0 || !canAdd())
        return;
    // The texts as shown, unsaved edits included; birthday and gender are not copied.
    QHash<QString, QString> texts;
    // Collected before newRecord() moves the current row, after which the form may no longer show
    // the contact being copied.
    for (const QString &column : ContactFields::copyColumns())
        texts.insert(column, m_form->text(column));
    newRecord();
    ContactsModel *model = m_list->model();
    const int row = model->pendingRow();
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        model->setValue(row, it.key(), it.value());
    // The values were set in the model directly, so the form is pointed at the row again once all
    // of them are in.
    m_form->setCurrentRow(row);
}

bool RecordCommands::closeQuery()
{
    return askStorePending(m_list, m_parent);
}
