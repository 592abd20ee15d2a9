#pragma once

#include <QObject>

class Tmain;

// The record commands of the main window: new, save, delete and copy, and storing or asking
// about a pending contact when the cursor leaves it or the program closes.
class RecordCommands : public QObject
{
    Q_OBJECT
public:
    explicit RecordCommands(Tmain *main);
    // Connects the menu items once the data module is there.
    void attach();

    void newRecord();
    void saveRecord();
    // Asks first; false when the user declined or nothing was deleted.
    bool deleteRecord();
    void copyRecord();
    // Stores a pending new or edited contact; throws DbError and keeps it pending on failure.
    void storePending();
    // The close query: true when the program may close.
    bool closeQuery();

private:
    int currentRow() const;
    // False, after telling the user, while the edit lock is on.
    bool fieldsUnlocked();
    void selectRow(int row);

    Tmain *m_main;
};
