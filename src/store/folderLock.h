#pragma once

#include <QString>

// An advisory lock on a folder, held through an open descriptor of the folder itself, so that no
// file has to be made (a read-only data folder can be locked as well) and nothing stays behind
// when the process dies. Every connection to the database holds it shared; a restore, which
// replaces the files under the connections' feet, takes it exclusively and so learns whether
// anyone else, in this or another process, has the database open. The lock goes with the object.
class FolderLock
{
public:
    enum Mode { Shared, Exclusive };
    enum Result { Locked, Busy, Unsupported };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Tries the lock without waiting. Busy: another holder has it in a conflicting mode.
    // Unsupported: the folder cannot be opened or the file system has no locks; the caller goes
    // on without one (errorText() says why).
    Result tryLock(const QString &folder, Mode mode);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString errorText() const { return m_error; }

    // The message for a folder whose lock another holder has.
    static QString busyText(const QString &folder);

private:
    int m_fd = -1;
    QString m_error;
};
