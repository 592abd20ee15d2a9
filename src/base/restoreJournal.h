#pragma once

#include <QString>
#include <QStringList>

// A restore replaces the files of the data folder one rename at a time. Before the first rename
// it writes a journal into the data folder that names the folder holding the new files, the
// folder taking the old ones and the files on both lists; it removes the journal once every new
// file is in place. A restore cut off in between (killed, a power cut) is undone at the next
// start, before anything reads the data folder: the new files go back to their folder and the
// old ones to their places, so the data folder holds exactly the files it held before.
// Only Qt Core and POSIX here, so that finding the data root can call it.
namespace RestoreJournal {

// Temporary files and folders of a backup or restore in the data folder start with this; a
// repair removes everything so named that it finds there.
QString tempPrefix();
// The journal's file name in the data folder.
QString journalName();

struct Switch {
    QString staging;       // folder inside the data folder holding the new files
    QString aside;         // folder inside the data folder that takes the old files
    QStringList moveAside; // files of the data folder to move aside (those missing are skipped)
    QStringList place;     // the new files, relative to staging and to the data folder
};

enum class Result {
    Done,          // the new files are in place; staging and aside are gone
    RolledBack,    // a rename failed; the previous files are back, staging and aside are gone
    RollBackFailed // a rename failed and so did putting back: the journal stays for the next start
};

// Runs the switch for a caller that holds the data folder exclusively. *reason says which
// rename failed.
Result switchFiles(const QString &dataFolder, const Switch &files, QString *reason);

// Undoes a switch that was cut off (its journal is there) and removes the temporary files and
// folders that cut-off backups or restores left in the data folder; for a caller that holds it
// exclusively. False when a journal stays because its files could not all be put back (or it
// cannot be read): *reason says why, *keptIn names the folder holding the previous files.
bool repair(const QString &dataFolder, QString *reason = nullptr, QString *keptIn = nullptr);

// repair() under the folder's exclusive lock, taken for the moment. Does nothing while another
// holder has the lock (an instance has the database open or a restore runs) or when the folder
// does not exist. Every start calls it before it reads the data folder.
bool recover(const QString &dataFolder, QString *reason = nullptr);

// Called before every step of a restore that changes the data folder. For the tests that cut a
// restore off at each step: with CRVP_RESTORE_KILL_AT_STEP=k in the environment, the process
// kills itself before its k-th step (1 is the first).
void beforeStep();

} // namespace RestoreJournal
