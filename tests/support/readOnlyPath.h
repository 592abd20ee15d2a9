#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Makes a file or folder unwritable while the object lives. Permission bits do not stop root,
// so root gets the file system's immutable attribute instead; where the file system has none,
// isEffective() is false and why() says so, and the test skips that case.
class ReadOnlyPath
{
public:
    explicit ReadOnlyPath(const QString &path) : m_path(path)
    {
        if (geteuid() != 0) {
            m_permissions = QFile::permissions(path);
            m_effective = QFile::setPermissions(
                path, m_permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                        QFileDevice::WriteGroup | QFileDevice::WriteOther));
            m_byPermissions = m_effective;
            if (!m_effective)
                m_why = QStringLiteral("cannot change the permissions of ") + path;
            return;
        }
        m_effective = setImmutable(true);
        if (!m_effective)
            m_why = QStringLiteral("running as root and the file system of %1 has no immutable "
                                   "attribute, so nothing can be made unwritable")
                        .arg(path);
    }
    ~ReadOnlyPath() { release(); }
    ReadOnlyPath(const ReadOnlyPath &) = delete;
    ReadOnlyPath &operator=(const ReadOnlyPath &) = delete;

    bool isEffective() const { return m_effective; }
    QString why() const { return m_why; }
    // Makes the path writable again before the object ends.
    void release()
    {
        if (!m_effective)
            return;
        if (m_byPermissions)
            QFile::setPermissions(m_path, m_permissions);
        else
            setImmutable(false);
        m_effective = false;
    }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_effective = false;
    bool m_byPermissions = false;
    QString m_why;
};
