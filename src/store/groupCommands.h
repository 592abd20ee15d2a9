#pragma once

#include <QObject>

class Tgroup;
class Tmain;
class Tpreferences;

// Group assignment of the current contact, the group button's hint and the preferences dialog.
class GroupCommands : public QObject
{
    Q_OBJECT
public:
    explicit GroupCommands(Tmain *main);
    // Connects the menu items and the group button once the data module is there.
    void attach();

    // "Eingruppieren": stores a pending contact, then opens the assignment dialog for the
    // current contact; nothing without a current contact.
    void groupRecord();
    // The hint of the group button: its text and the current contact's groups.
    void updateGroupHint();
    // "Einstellungen".
    void openPreferences();

    // The dialogs, made on first use and kept.
    Tgroup *groupDialog();
    Tpreferences *preferencesDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Tmain *m_main;
    Tgroup *m_group = nullptr;
    Tpreferences *m_preferences = nullptr;
    bool m_attached = false;
};
