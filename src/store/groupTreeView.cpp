/*
 * Converts nested group nodes into tree widget items and reads ids and ticks back out of them.
 * Filling and reading are both depth first, so ids come back in the order shown. The id stored in
 * Qt::UserRole of column 0 is the link between an item and its group, and the lookups rely on it.
 */
#include "groupTreeView.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

namespace GroupTreeView {

namespace {

void addNodes(QTreeWidgetItem *parent, QTreeWidget *tree, const QList<GroupTreeNode> &nodes,
              bool checkBoxes, const QIcon &icon)
{
    QList<QTreeWidgetItem *> items;
    items.reserve(nodes.size());
    for (const GroupTreeNode &node : nodes) {
        auto *item = new QTreeWidgetItem(QStringList(node.name));
        item->setData(0, Qt::UserRole, node.id);
        if (node.image)
            item->setIcon(0, icon);
        if (checkBoxes) {
            // Membership in a group says nothing about its parent or children, so each box
            // stands alone.
            item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
            item->setCheckState(0, node.checked ? Qt::Checked : Qt::Unchecked);
        }
        addNodes(item, tree, node.children, checkBoxes, icon);
        items.append(item);
    }
    // Items are attached after their own subtrees are complete. A null parent marks the outermost
    // call, whose items become top-level ones.
    if (parent)
        parent->addChildren(items);
    else
        tree->addTopLevelItems(items);
}

void collectChecked(const QTreeWidgetItem *item, QStringList &ids)
{
    if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Checked)
        ids.append(QString::number(groupId(item)));
    // Children are visited even below an unchecked item: with 1 checked, its child 2 unchecked and
    // 2's child 3 checked, the result is "1", "3".
    for (int i = 0; i < item->childCount(); ++i)
        collectChecked(item->child(i), ids);
}

QTreeWidgetItem *find(QTreeWidgetItem *item, int id)
{
    if (groupId(item) == id)
        return item;
    for (int i = 0; i < item->childCount(); ++i) {
        if (QTreeWidgetItem *found = find(item->child(i), id))
            return found;
    }
    return nullptr;
}

} // namespace

void fill(QTreeWidget *tree, const QList<GroupTreeNode> &nodes, bool checkBoxes)
{
    const bool updates = tree->updatesEnabled();
    tree->setUpdatesEnabled(false);
    tree->clear();
    const QIcon icon = tree->style()->standardIcon(QStyle::SP_DirIcon);
    addNodes(nullptr, tree, nodes, checkBoxes, icon);
    // Restores the earlier state rather than plain true, so a caller that had switched updates off
    // keeps them off.
    tree->setUpdatesEnabled(updates);
}

QStringList checkedIds(const QTreeWidget *tree)
{
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collectChecked(tree->topLevelItem(i), ids);
    return ids;
}

int groupId(const QTreeWidgetItem *item)
{
    // An item without stored data also gives 0, because an invalid QVariant converts to 0.
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

QTreeWidgetItem *findGroup(const QTreeWidget *tree, int id)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem *found = find(tree->topLevelItem(i), id))
            return found;
    }
    return nullptr;
}

void expandAll(QTreeWidget *tree)
{
    tree->expandAll();
}

void collapseAll(QTreeWidget *tree)
{
    tree->collapseAll();
}

} // namespace GroupTreeView
