#pragma once

#include <QDialog>
#include <QList>
#include <memory>

namespace Ui {
class TsetTmpFilter;
}
class Tdata;

// The temporary filter: the user ticks contacts in a list of all contacts.
class TsetTmpFilter : public QDialog
{
    Q_OBJECT
public:
    explicit TsetTmpFilter(QWidget *parent = nullptr);
    ~TsetTmpFilter() override;

    // Fills the list with every contact, none ticked.
    void load(Tdata *data);
    // load() and shows the dialog modally; true when "Filtern" closed it.
    bool execFor(Tdata *data);
    // The ids of the ticked contacts in list order.
    QList<int> checkedIds() const;
    // The condition for the ticked contacts after "Filtern"; empty otherwise.
    QString buildquery() const { return m_buildquery; }
    Ui::TsetTmpFilter *ui() const { return m_ui.get(); }

    void accept() override;

private:
    std::unique_ptr<Ui::TsetTmpFilter> m_ui;
    QString m_buildquery;
};
