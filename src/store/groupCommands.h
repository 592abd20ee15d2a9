#pragma once

#include <QObject>

class Tmain;

// Group assignment of the current contact, the group button's hint and the preferences dialog.
class GroupCommands : public QObject
{
    Q_OBJECT
public:
    explicit GroupCommands(Tmain *main);
    void attach();

private:
    Tmain *m_main;
};
