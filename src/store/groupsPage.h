#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class GroupsPage;
}
class QTreeWidget;
class QTreeWidgetItem;
class Tdata;
class Ttreeitem;

// The "Gruppen" page of the preferences: administers the group tree. The tree is filled again
// each time the page is shown.
class GroupsPage : public QWidget
{
    Q_OBJECT
public:
    explicit GroupsPage(QWidget *parent = nullptr);
    ~GroupsPage() override;

    void setData(Tdata *data) { m_data = data; }
    // Fills the tree with all groups, without images.
    void refill();

    // The buttons: a new top-level group, a new group below the selected node, renaming the
    // selected node, deleting the selected node with everything below it.
    void addNode();
    void addNodeUnder();
    void editNode();
    void deleteNode();

    QTreeWidget *admintree() const;
    // The naming dialog, made on first use.
    Ttreeitem *treeitem();
    Ui::GroupsPage *ui() const { return m_ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The selected node; without one the user is asked to choose one first.
    QTreeWidgetItem *selectedNode();
    void showTreeitem();

    std::unique_ptr<Ui::GroupsPage> m_ui;
    Tdata *m_data = nullptr;
    Ttreeitem *m_treeitem = nullptr;
};
