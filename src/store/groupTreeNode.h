#pragma once

#include <QList>
#include <QString>

// One node of a group tree as the tree views show it.
struct GroupTreeNode {
    int id = 0;
    QString name;
    bool image = false;   // shows the group image
    bool checked = false; // check-box trees: the contact belongs to the group
    QList<GroupTreeNode> children;
};
