/*
 * Shows one contact's group links as a check-box tree and writes the checked ids back through the
 * data module. load() has to come first, since it supplies the module and the contact id, and that
 * id doubles as the mark that the tree is valid.
 */
#include "groupForm.h"

#include "base/application.h"
#include "dataModul.h"
#include "groupTreeView.h"
#include "ui_groupForm.h"

Tgroup::Tgroup(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tgroup>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonExpand, &QToolButton::clicked, this,
            [this] { GroupTreeView::expandAll(m_ui->grouptree); });
    connect(m_ui->buttonCollapse, &QToolButton::clicked, this,
            [this] { GroupTreeView::collapseAll(m_ui->grouptree); });
    connect(m_ui->buttonClose, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { storeAndClose(); }); });
}

Tgroup::~Tgroup() = default;

QTreeWidget *Tgroup::grouptree() const
{
    return m_ui->grouptree;
}

void Tgroup::load(Tdata *data, int contactId)
{
    // Until the tree is loaded there is nothing to store: an empty or stale tree must never
    // replace a contact's links.
    m_data = data;
    m_contactId = 0;
    m_ui->grouptree->clear();
    GroupTreeView::fill(m_ui->grouptree, data->FillContactTree(contactId), true);
    GroupTreeView::expandAll(m_ui->grouptree);
    // Set last: if reading the groups throws, the id stays 0 and storeAndClose() writes nothing.
    m_contactId = contactId;
}

void Tgroup::storeAndClose()
{
    if (m_data && m_contactId > 0)
        m_data->saveContact2Tree(m_contactId, GroupTreeView::checkedIds(m_ui->grouptree));
    // An exception while saving skips this line, so the dialog stays open with its ticks.
    accept();
}
