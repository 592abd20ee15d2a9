/*
 * Builds a tabbed dialog from its generated layout and hands its data to the groups page.
 */
#include "preferencesForm.h"

#include "store/groupsPage.h"
#include "ui_preferencesForm.h"

Tpreferences::Tpreferences(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tpreferences>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Defaulted here, where the generated Ui class is complete, as unique_ptr needs to delete it.
Tpreferences::~Tpreferences() = default;

void Tpreferences::setData(Tdata *data)
{
    m_ui->TabSheetGroups->setData(data);
}

GroupsPage *Tpreferences::groupsPage() const
{
    return m_ui->TabSheetGroups;
}

QTabWidget *Tpreferences::pages() const
{
    // Still owned by the dialog; callers must not delete it.
    return m_ui->pageControl;
}
