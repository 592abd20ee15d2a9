#include "recordCommands.h"

#include "contactFields.h"
#include "contactForm.h"
#include "contactsModel.h"
#include "dataModul.h"
#include "shell/application.h"
#include "shell/dialogs.h"
#include "shell/localizer.h"
#include "shell/mainForm.h"

#include <QAction>
#include <QLineEdit>
#include <QTableView>

RecordCommands::RecordCommands(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("recordCommands"));
}

void RecordCommands::attach()
{
    auto bind = [this](const char *name, auto fn) {
        QAction *a = m_main->action(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, fn] { guarded(m_main, [this, fn] { (this->*fn)(); }); });
    };
    bind("menuItemNewDataset", &RecordCommands::newRecord);
    bind("menuItemSaveDataset", &RecordCommands::saveRecord);
    bind("menuItemDeleteDataset", &RecordCommands::deleteRecord);
    bind("menuItemCopyDataset", &RecordCommands::copyRecord);
}

int RecordCommands::currentRow() const
{
    const QModelIndex index = m_main->grid()->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void RecordCommands::selectRow(int row)
{
    ContactsModel *model = m_main->contacts();
    if (row >= 0 && row < model->rowCount())
        m_main->grid()->setCurrentIndex(model->index(row, ContactsModel::FirstGridColumn));
}

void RecordCommands::storePending()
{
    ContactsModel *model = m_main->contacts();
    if (!model)
        return;
    m_main->contactForm()->commit();
    if (model->hasPending()) {
        model->submitPending();
        m_main->setRecordCount(model->rowCount());
        m_main->updateCurrentContact();
    }
}

void RecordCommands::newRecord()
{
    ContactsModel *model = m_main->contacts();
    if (!model || !model->isOpen() || !fieldsUnlocked())
        return;
    storePending();
    const int row = model->insertNewRow(currentRow() + 1);
    selectRow(row);
    m_main->setRecordCount(model->rowCount());
    if (QWidget *w = m_main->contactForm()->fieldWidget(QStringLiteral("lastname")))
        w->setFocus();
}

void RecordCommands::saveRecord() { storePending(); }

bool RecordCommands::fieldsUnlocked()
{
    if (m_main->fieldsEnabled())
        return true;
    // A new contact could not be typed into locked fields; say how to unlock them.
    Dialogs::information(m_main, translate("messageFieldsLocked",
                                           "Die Eingabefelder sind gesperrt. Ein Klick auf das "
                                           "Schloss in der Statusleiste gibt sie frei."));
    return false;
}

bool RecordCommands::deleteRecord()
{
    ContactsModel *model = m_main->contacts();
    const int row = currentRow();
    if (!model || row < 0)
        return false;
    const QString organisation = model->value(row, QStringLiteral("organisation")).toString();
    QString name = (model->value(row, QStringLiteral("firstname")).toString() + QLatin1Char(' ') +
                    model->value(row, QStringLiteral("lastname")).toString())
                       .trimmed();
    if (name.isEmpty())
        name = organisation;
    const QString question =
        translate("messageDeleteDataset", "Soll der Kontakt \"%1\" wirklich gelöscht werden?").arg(name);
    if (Dialogs::question(m_main, question) != QMessageBox::Yes)
        return false;
    model->deleteRow(row);
    m_main->setRecordCount(model->rowCount());
    if (model->rowCount() > 0)
        selectRow(qMin(row, model->rowCount() - 1));
    else
        m_main->updateCurrentContact();
    return true;
}

void RecordCommands::copyRecord()
{
    ContactsModel *model = m_main->contacts();
    if (!model || currentRow() < 0 || !fieldsUnlocked())
        return;
    // The texts as shown, unsaved edits included; birthday and gender are not copied.
    ContactForm *form = m_main->contactForm();
    QHash<QString, QString> texts;
    for (const QString &column : ContactFields::copyColumns())
        texts.insert(column, form->text(column));
    newRecord();
    const int row = model->pendingRow();
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        model->setValue(row, it.key(), it.value());
    form->setCurrentRow(row);
}

bool RecordCommands::closeQuery()
{
    ContactsModel *model = m_main->contacts();
    if (!model)
        return true;
    m_main->contactForm()->commit();
    if (!model->hasPending())
        return true;
    const auto answer = Dialogs::question(
        m_main, translate("messageSaveChanges", "Möchten Sie die aktuellen Änderungen speichern?"), true);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::No) {
        model->revertPending();
        return true;
    }
    try {
        storePending();
    } catch (const std::exception &e) {
        // The contact could not be stored: stay open so that nothing is lost.
        Application::reportError(QString::fromUtf8(e.what()), QStringLiteral("DbError"), m_main);
        return false;
    }
    return true;
}
