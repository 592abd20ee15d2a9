/*
 * Turns ticked contacts into a filter condition. load() rebuilds the list and stores each
 * contact's id in its item, checkedIds() reads the ids of the ticked items back, and accept()
 * builds the condition from them.
 */
#include "setTmpFilterForm.h"

#include "contactFilter.h"
#include "dataModul.h"
#include "ui_setTmpFilterForm.h"

TsetTmpFilter::TsetTmpFilter(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TsetTmpFilter>())
{
    m_ui->setupUi(this);
    // accept() is virtual, so this pointer to the base method still runs the override that builds
    // the condition.
    connect(m_ui->buttonFilter, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TsetTmpFilter::~TsetTmpFilter() = default;

void TsetTmpFilter::load(Tdata *data)
{
    // Dropped on every load, so that cancelling does not leave the condition of an earlier use.
    m_buildquery.clear();
    m_ui->clbContacts->clear();
    QList<PickEntry> entries;
    data->getContactList(entries);
    m_ui->clbContacts->setUpdatesEnabled(false);
    for (const PickEntry &entry : entries) {
        auto *item = new QListWidgetItem(entry.text);
        item->setData(Qt::UserRole, entry.id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        m_ui->clbContacts->addItem(item);
    }
    m_ui->clbContacts->setUpdatesEnabled(true);
}

bool TsetTmpFilter::execFor(Tdata *data)
{
    load(data);
    return exec() == QDialog::Accepted;
}

QList<int> TsetTmpFilter::checkedIds() const
{
    QList<int> ids;
    for (int i = 0; i < m_ui->clbContacts->count(); ++i) {
        const QListWidgetItem *item = m_ui->clbContacts->item(i);
        if (item->checkState() == Qt::Checked)
            ids.append(item->data(Qt::UserRole).toInt());
    }
    return ids;
}

void TsetTmpFilter::accept()
{
    // Must be set before the base call closes the dialog, so that it is ready when exec() returns.
    m_buildquery = ContactFilter::temporaryCondition(checkedIds());
    QDialog::accept();
}
