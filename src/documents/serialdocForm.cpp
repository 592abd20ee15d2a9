/*
 * Offers the serial-document actions in a combo box and hands the chosen one back as a list index.
 * The constructor fills the list, disables the entry that cannot be used and connects the buttons;
 * Generate stores the index in reVal and accepts, Cancel rejects. The enabled state is kept in the
 * list's item model, where actionEnabled() reads it.
 */
#include "serialdocForm.h"

#include "base/localizer.h"
#include "serialDocuments.h"
#include "ui_serialdocForm.h"

#include <QStandardItemModel>

Tserialdoc::Tserialdoc(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tserialdoc>())
{
    m_ui->setupUi(this);
    setFixedSize(sizeHint().expandedTo(size()));
    QComboBox *box = m_ui->ComboBoxSelectAction;
    // The entries must stand in the order of SerialDocuments::Action, because their index is used
    // as the action's value.
    box->addItems({
        translate("stringWordBulk", "Ein MS Word Seriendokument generieren"),
        translate("stringLibreBulk", "Ein LibreOffice Seriendokument generieren"),
        translate("stringEmailBulk", "Eine Serien E-Mail generieren"),
        translate("stringOutlookTo", "Outlook An"),
        translate("stringOutlookCc", "Outlook CC"),
        translate("stringOutlookBcc", "Outlook BCC"),
        translate("stringStandardCc", "Standard E-Mailprogramm CC"),
        translate("stringStandardBcc", "Standard E-Mailprogramm BCC"),
    });
    // Serial e-mail has no window yet.
    if (auto *model = qobject_cast<QStandardItemModel *>(box->model())) {
        QStandardItem *mail = model->item(SerialDocuments::SerialEmail);
        mail->setEnabled(false);
        mail->setToolTip(translate("stringEmailBulkUnavailable",
                                   "Serien-E-Mails stehen in dieser Version noch nicht zur "
                                   "Verfügung."));
        const QString viaDesktop = translate("stringOutlookViaDesktop",
                                             "Öffnet eine neue E-Mail im Standard-E-Mailprogramm.");
        for (int i :
             {SerialDocuments::OutlookTo, SerialDocuments::OutlookCc, SerialDocuments::OutlookBcc})
            model->item(i)->setToolTip(viaDesktop);
    }
    box->setCurrentIndex(0);
    connect(m_ui->buttonGenerate, &QPushButton::clicked, this, [this] {
        // Stored before accept(), so that whoever is told of the dialog's end already finds the
        // choice.
        reVal = m_ui->ComboBoxSelectAction->currentIndex();
        accept();
    });
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the generated Ui class is complete, as the unique_ptr needs that to delete
// it.
Tserialdoc::~Tserialdoc() = default;

bool Tserialdoc::actionEnabled(int index) const
{
    const auto *model =
        qobject_cast<const QStandardItemModel *>(m_ui->ComboBoxSelectAction->model());
    // An index outside the list has no item and gives false.
    return model && model->item(index) && model->item(index)->isEnabled();
}
