#pragma once

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>

class ContactList;
class QListWidget;
namespace Ui {
class Tstack;
}

// The batch window "Stapelverarbeitung": a wizard of six pages that assigns chosen contacts to
// groups, deletes chosen contacts or duplicates, or moves all members of one group to another.
// Every operation runs in one transaction: it is done whole or not at all. On the duplicates
// page the checked entries can be merged into one contact instead (TmergeContacts).
class Tstack : public QDialog
{
    Q_OBJECT
public:
    explicit Tstack(ContactList *list, QWidget *parent = nullptr);
    ~Tstack() override;

    // Shows the first page with the progress at 0 and the list closed, modally; the list is
    // loaded again when the window closes. The connection stays open for the operations; without
    // one the user is told and nothing opens.
    int execFor();

    // The ids of the checked entries of a contact list widget, in list order.
    static QList<int> checkedIds(const QListWidget *list);

private:
    void buttonStack1Click();
    void buttonStack4Click();
    void buttonStack5Click();
    // Opens the merge window for the checked duplicates (at least two), or with fewer on the
    // kept contact of the last merge while that can be taken back; the list is filled again
    // when it closes.
    void buttonStackMergeClick();
    void buttonStackStartClick();
    void fillContacts(QListWidget *list, bool doubles);
    void done(int result) override;

    std::unique_ptr<Ui::Tstack> m_ui;
    ContactList *m_list;
};
