#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Tpreferences;
}
class GroupsPage;
class QTabWidget;
class Tdata;

// The preferences dialog. So far it holds the "Gruppen" page only.
class Tpreferences : public QDialog
{
    Q_OBJECT
public:
    explicit Tpreferences(QWidget *parent = nullptr);
    ~Tpreferences() override;

    void setData(Tdata *data);
    GroupsPage *groupsPage() const;
    QTabWidget *pages() const;
    Ui::Tpreferences *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::Tpreferences> m_ui;
};
