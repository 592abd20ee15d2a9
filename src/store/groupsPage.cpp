/*
 * Lets the user add, rename and delete groups in a tree that mirrors the data module. Adding and
 * renaming go through one shared naming dialog, whose reloadTree signal refills the tree, while
 * deleting asks, removes the subtree and refills directly. The buttons act on the selected item,
 * and the data module must be set before any of them is used. A refill replaces all items, so no
 * item pointer may be kept across it.
 */
#include "groupsPage.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "dataModul.h"
#include "groupTreeView.h"
#include "treeitemForm.h"
#include "ui_groupsPage.h"

#include <QStyle>

namespace {

// The node as the view shows it: the delete walks exactly what is visible here.
GroupTreeNode viewNode(const QTreeWidgetItem *item)
{
    GroupTreeNode node;
    node.id = GroupTreeView::groupId(item);
    node.name = item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        node.children.append(viewNode(item->child(i)));
    return node;
}

// Counts the ancestors: 0 for a top-level item, 2 for a grandchild of one.
int nodeDepth(const QTreeWidgetItem *item)
{
    int d = 0;
    for (const QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        ++d;
    return d;
}

} // namespace

GroupsPage::GroupsPage(QWidget *parent) : QWidget(parent), m_ui(std::make_unique<Ui::GroupsPage>())
{
    m_ui->setupUi(this);
    m_ui->speedButtonAddNode->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    m_ui->speedButtonAddNodeUnder->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    m_ui->speedButtonEditNode->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_ui->speedButtonDeleteNode->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    // The tool tips come from setupUi(), so this has to run after it.
    for (QToolButton *b : {m_ui->speedButtonAddNode, m_ui->speedButtonAddNodeUnder,
                           m_ui->speedButtonEditNode, m_ui->speedButtonDeleteNode})
        b->setAccessibleName(b->toolTip());

    // Routes a button's click to a member function through guarded(), so the four editing buttons
    // share one way of being called.
    auto bind = [this](QToolButton *button, void (GroupsPage::*fn)()) {
        connect(button, &QToolButton::clicked, this,
                [this, fn] { guarded(this, [this, fn] { (this->*fn)(); }); });
    };
    bind(m_ui->speedButtonAddNode, &GroupsPage::addNode);
    bind(m_ui->speedButtonAddNodeUnder, &GroupsPage::addNodeUnder);
    bind(m_ui->speedButtonEditNode, &GroupsPage::editNode);
    bind(m_ui->speedButtonDeleteNode, &GroupsPage::deleteNode);
    connect(m_ui->buttonExpand, &QToolButton::clicked, this,
            [this] { GroupTreeView::expandAll(m_ui->admintree); });
    connect(m_ui->buttonCollapse, &QToolButton::clicked, this,
            [this] { GroupTreeView::collapseAll(m_ui->admintree); });
    // The double-clicked item is not passed on; editNode() works on the selection.
    connect(m_ui->admintree, &QTreeWidget::itemDoubleClicked, this,
            [this] { guarded(this, [this] { editNode(); }); });
}

GroupsPage::~GroupsPage() = default;

QTreeWidget *GroupsPage::admintree() const
{
    return m_ui->admintree;
}

Ttreeitem *GroupsPage::treeitem()
{
    // The signal is connected only when the dialog is made; connecting on each call would refill
    // the tree several times per signal. The page is the parent and so deletes the dialog.
    if (!m_treeitem) {
        m_treeitem = new Ttreeitem(this);
        m_treeitem->setObjectName(QStringLiteral("Ttreeitem"));
        connect(m_treeitem, &Ttreeitem::reloadTree, this,
                [this] { guarded(this, [this] { refill(); }); });
    }
    // Handed over on each call, because setData() may have changed the pointer since the dialog
    // was made.
    m_treeitem->setData(m_data);
    return m_treeitem;
}

void GroupsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page shown before setData() has no module to read from and leaves the tree as it is.
    if (m_data)
        guarded(this, [this] { refill(); });
}

void GroupsPage::refill()
{
    GroupTreeView::fill(m_ui->admintree, m_data->FillGroupTree(false));
}

QTreeWidgetItem *GroupsPage::selectedNode()
{
    const QList<QTreeWidgetItem *> selected = m_ui->admintree->selectedItems();
    if (!selected.isEmpty())
        return selected.first();
    Dialogs::information(
        this, translate("messageChooseNodeFirst", "Bitte wählen Sie zuerst einen Knoten aus!"));
    return nullptr;
}

void GroupsPage::showTreeitem()
{
    // Window-modal: it keeps the preferences blocked without a nested event loop.
    m_treeitem->open();
}

void GroupsPage::addNode()
{
    // treeitem() has to run before showTreeitem(), which uses m_treeitem without creating it.
    treeitem()->prepare(Ttreeitem::NewTopLevel);
    showTreeitem();
}

void GroupsPage::addNodeUnder()
{
    const QTreeWidgetItem *node = selectedNode();
    if (!node)
        return;
    // The last argument is the depth of the new node: below a top-level node it is 0 + 1 = 1.
    treeitem()->prepare(Ttreeitem::NewChild, GroupTreeView::groupId(node), nodeDepth(node) + 1);
    showTreeitem();
}

void GroupsPage::editNode()
{
    const QTreeWidgetItem *node = selectedNode();
    if (!node)
        return;
    treeitem()->prepare(Ttreeitem::Rename, GroupTreeView::groupId(node), 0, node->text(0));
    showTreeitem();
}

void GroupsPage::deleteNode()
{
    const QTreeWidgetItem *node = selectedNode();
    if (!node)
        return;
    const QString question =
        translate("messageDeleteNode", "Soll der markierte Knoten wirklich gelöscht werden?") +
        QLatin1Char('\n') +
        translate("messageDeleteSubnodes",
                  "Alle Unterknoten und Zuordnungen werden ebenfalls gelöscht!");
    if (Dialogs::question(this, question) != QMessageBox::Yes)
        return;
    // viewNode() copies ids and names out of the items first, so nothing depends on them once
    // refill() deletes them.
    m_data->deleteGroupSubtree(viewNode(node));
    refill();
}
