#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Tgroup;
}
class QTreeWidget;
class Tdata;

// Assigns one contact to groups: a check-box tree of all groups. Only "Schließen" stores the
// checked groups as the contact's links; closing the window in any other way stores nothing.
class Tgroup : public QDialog
{
    Q_OBJECT
public:
    explicit Tgroup(QWidget *parent = nullptr);
    ~Tgroup() override;

    // Fills the tree with all groups, the contact's groups checked, and expands it.
    void load(Tdata *data, int contactId);
    // "Schließen": replaces the contact's links by the checked groups and closes.
    void storeAndClose();

    int contactId() const { return m_contactId; }
    QTreeWidget *grouptree() const;
    Ui::Tgroup *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::Tgroup> m_ui;
    Tdata *m_data = nullptr;
    int m_contactId = 0;
};
