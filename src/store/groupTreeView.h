#pragma once

#include "dataModul.h"

#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

// Puts group trees of the data module into tree widgets and reads them back. Each item carries
// its group's id in Qt::UserRole and the group's name as its text.
namespace GroupTreeView {

// Clears the widget and fills it with the nodes; with checkBoxes every item gets a check box,
// checked when its node is.
void fill(QTreeWidget *tree, const QList<GroupTreeNode> &nodes, bool checkBoxes = false);
// The ids of the checked items as decimal texts, in tree order (depth first).
QStringList checkedIds(const QTreeWidget *tree);
// The group id of an item; 0 for none.
int groupId(const QTreeWidgetItem *item);
// The item of a group, or nullptr.
QTreeWidgetItem *findGroup(const QTreeWidget *tree, int id);
void expandAll(QTreeWidget *tree);
void collapseAll(QTreeWidget *tree);

} // namespace GroupTreeView
