/*
 * Locks a folder with flock() on a descriptor of the folder, which stays open for as long as the
 * lock is held. Each tryLock() opens its own descriptor, so two objects in one process conflict
 * just as two processes do.
 */
#include "folderLock.h"

#include "base/localizer.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::~FolderLock()
{
    unlock();
}

FolderLock::Result FolderLock::tryLock(const QString &folder, Mode mode)
{
    // A lock already held is given up first, so a failed attempt leaves the object unlocked.
    unlock();
    m_error.clear();
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Unsupported;
    }
    int rc;
    do {
        rc = ::flock(fd, (mode == Shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved at once, since close() may change errno before it is evaluated.
        const int error = errno;
        ::close(fd);
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return error == EWOULDBLOCK ? Busy : Unsupported;
    }
    m_fd = fd;
    return Locked;
}

void FolderLock::unlock()
{
    // Closing the descriptor releases the lock; the -1 makes a repeated call do nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString FolderLock::busyText(const QString &folder)
{
    return translate("messageDataFolderInUse",
                     "Der Datenordner %1 wird gerade von einer anderen Instanz des Programms "
                     "verwendet. Bitte beenden Sie diese zuerst.")
        .arg(QDir::toNativeSeparators(folder));
}
