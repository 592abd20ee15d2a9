/*
 * Lets the user tick groups and turns the ticks into a filter condition. Loading resets both the
 * condition and the tree, and accepting builds the condition from the ticked ids, so a caller runs
 * the dialog first and reads the condition afterwards.
 */
#include "groupFilterForm.h"

#include "contactFilter.h"
#include "dataModul.h"
#include "groupTreeView.h"
#include "ui_groupFilterForm.h"

TgroupFilter::TgroupFilter(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TgroupFilter>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonExpand, &QToolButton::clicked, this,
            [this] { GroupTreeView::expandAll(m_ui->grouptree); });
    connect(m_ui->buttonCollapse, &QToolButton::clicked, this,
            [this] { GroupTreeView::collapseAll(m_ui->grouptree); });
    // The call through the pointer is virtual, so it lands in the override below and the condition
    // is ready before exec() returns.
    connect(m_ui->buttonFilter, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TgroupFilter::~TgroupFilter() = default;

void TgroupFilter::load(Tdata *data)
{
    // A cancelled run would otherwise still hand out the condition of an earlier accepted one.
    m_buildquery.clear();
    GroupTreeView::fill(m_ui->grouptree, data->FillGroupTree(true), true);
    GroupTreeView::expandAll(m_ui->grouptree);
}

bool TgroupFilter::execFor(Tdata *data)
{
    load(data);
    return exec() == QDialog::Accepted;
}

QList<int> TgroupFilter::checkedIds() const
{
    QList<int> ids;
    for (const QString &id : GroupTreeView::checkedIds(m_ui->grouptree))
        ids.append(id.toInt());
    return ids;
}

void TgroupFilter::accept()
{
    m_buildquery = ContactFilter::groupCondition(checkedIds(), m_ui->checkBoxAnd->isChecked());
    QDialog::accept();
}
