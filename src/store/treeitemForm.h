#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Ttreeitem;
}
class Tdata;

// Names a new or an existing group. The caller sets the mode before showing it:
// NewTopLevel, NewChild (below dataID, at level levelID) or Rename (dataID).
class Ttreeitem : public QDialog
{
    Q_OBJECT
public:
    enum Mode { NewTopLevel = 0, NewChild = 1, Rename = 2 };

    explicit Ttreeitem(QWidget *parent = nullptr);
    ~Ttreeitem() override;

    void setData(Tdata *data) { m_data = data; }
    // Sets the mode and its values; name goes into Edit1 (the current name when renaming).
    void prepare(Mode mode, int dataID = 0, int levelID = 0, const QString &name = QString());
    // "Speichern": inserts or renames with the text of Edit1 as entered, asks for a reload of
    // the tree when "Baum neu laden" is checked, and closes.
    void save();

    Mode mode() const { return m_mode; }
    int dataID() const { return m_dataID; }
    int levelID() const { return m_levelID; }
    Ui::Ttreeitem *ui() const { return m_ui.get(); }

    void done(int result) override;

Q_SIGNALS:
    // The group tree of the caller is to be filled again.
    void reloadTree();

private:
    std::unique_ptr<Ui::Ttreeitem> m_ui;
    Tdata *m_data = nullptr;
    Mode m_mode = NewTopLevel;
    int m_dataID = 0;
    int m_levelID = 0;
};
