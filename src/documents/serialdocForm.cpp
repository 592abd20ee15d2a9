/*
 * Lets the user pick one serial-document action from a combo box and hands back its index. The
 * box's rows and SerialDocuments::Action share one numbering, which ties together the item texts,
 * the enabled states and reVal. Availability is kept in the items of the box's model, where
 * setActionAvailable() writes it and actionEnabled() reads it.
 */
#include "serialdocForm.h"

#include "base/localizer.h"
#include "serialDocuments.h"
#include "ui_serialdocForm.h"

#include <QStandardItemModel>

Tserialdoc::Tserialdoc(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tserialdoc>())
{
    m_ui->setupUi(this);
    // The larger of the layout's hint and the designed size, so that longer translations still
    // fit.
    setFixedSize(sizeHint().expandedTo(size()));
    QComboBox *box = m_ui->ComboBoxSelectAction;
    // The order must stay that of SerialDocuments::Action, because the row index is used as the
    // action.
    box->addItems({
        translate("stringWordBulk", "Ein MS Word Seriendokument generieren"),
        translate("stringLibreBulk", "Ein LibreOffice Seriendokument generieren"),
        translate("stringEmailBulk", "Eine Serien E-Mail generieren"),
        translate("stringOutlookTo", "Outlook An"),
        translate("stringOutlookCc", "Outlook CC"),
        translate("stringOutlookBcc", "Outlook BCC"),
        translate("stringStandardCc", "Standard E-Mailprogramm CC"),
        translate("stringStandardBcc", "Standard E-Mailprogramm BCC"),
        translate("stringSmsBulk", "Eine SMS an die Auswahl senden"),
    });
    // Serial e-mail and SMS are offered once the program registers their windows.
    setActionAvailable(SerialDocuments::SerialEmail, false);
    setActionAvailable(SerialDocuments::Sms, false);
    if (auto *model = qobject_cast<QStandardItemModel *>(box->model())) {
        const QString viaDesktop = translate("stringOutlookViaDesktop",
                                             "Öffnet eine neue E-Mail im Standard-E-Mailprogramm.");
        for (int i :
             {SerialDocuments::OutlookTo, SerialDocuments::OutlookCc, SerialDocuments::OutlookBcc})
            model->item(i)->setToolTip(viaDesktop);
    }
    box->setCurrentIndex(0);
    connect(m_ui->buttonGenerate, &QPushButton::clicked, this, [this] {
        // Set before accept(), so the choice is in place when the dialog's finish is signalled.
        reVal = m_ui->ComboBoxSelectAction->currentIndex();
        accept();
    });
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying the unique_ptr needs the complete Ui type, which the header only
// declares.
Tserialdoc::~Tserialdoc() = default;

void Tserialdoc::setActionAvailable(int index, bool available)
{
    auto *model = qobject_cast<QStandardItemModel *>(m_ui->ComboBoxSelectAction->model());
    // An index outside the list gives no item, and the call then does nothing.
    QStandardItem *item = model ? model->item(index) : nullptr;
    if (!item)
        return;
    item->setEnabled(available);
    QString reason;
    if (!available && index == SerialDocuments::SerialEmail)
        reason = translate("stringEmailBulkUnavailable",
                           "Serien-E-Mails stehen in dieser Version noch nicht zur Verfügung.");
    if (!available && index == SerialDocuments::Sms)
        reason = translate("stringSmsBulkUnavailable",
                           "SMS stehen in dieser Version noch nicht zur Verfügung.");
    // Set in every case: an empty reason clears the earlier tooltip once the action becomes
    // available.
    item->setToolTip(reason);
}

bool Tserialdoc::actionEnabled(int index) const
{
    const auto *model =
        qobject_cast<const QStandardItemModel *>(m_ui->ComboBoxSelectAction->model());
    return model && model->item(index) && model->item(index)->isEnabled();
}
