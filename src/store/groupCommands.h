#pragma once

#include <QObject>

class ContactList;
class QToolButton;
class QWidget;
class Tgroup;

// Group assignment of the current contact and the group button's hint.
class GroupCommands : public QObject
{
    Q_OBJECT
public:
    // parent is the window the dialog belongs to.
    GroupCommands(ContactList *list, QWidget *parent);
    // The button whose hint lists the current contact's groups when the mouse enters it.
    void attachGroupButton(QToolButton *button);

    // "Eingruppieren": stores a pending contact, then opens the assignment dialog for the
    // current contact; nothing without a current contact.
    void groupRecord();
    // The hint of the group button: its text and the current contact's groups.
    void updateGroupHint();

    // The dialog, made on first use and kept.
    Tgroup *groupDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ContactList *m_list;
    QWidget *m_parent;
    QToolButton *m_button = nullptr;
    Tgroup *m_group = nullptr;
};
