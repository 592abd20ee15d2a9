#pragma once

#include <QDialog>
#include <QList>
#include <memory>

namespace Ui {
class TgroupFilter;
}
class Tdata;

// The group filter: the user ticks groups and chooses whether a contact must be in any or in all
// of them.
class TgroupFilter : public QDialog
{
    Q_OBJECT
public:
    explicit TgroupFilter(QWidget *parent = nullptr);
    ~TgroupFilter() override;

    // Fills the tree with every group, none ticked, and expands it.
    void load(Tdata *data);
    // load() and shows the dialog modally; true when "Filtern" closed it.
    bool execFor(Tdata *data);
    // The ids of the ticked groups in tree order.
    QList<int> checkedIds() const;
    // The condition for the ticked groups after "Filtern"; empty otherwise.
    QString buildquery() const { return m_buildquery; }
    Ui::TgroupFilter *ui() const { return m_ui.get(); }

    void accept() override;

private:
    std::unique_ptr<Ui::TgroupFilter> m_ui;
    QString m_buildquery;
};
