#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// The phones that may use the address book: each its own account, its name the user name, its
// password random and shown once, kept only as a salted PBKDF2 hash. The list lives in one file
// of the data folder (readable by its owner only) and is read again whenever another process
// (the window, a `crvp carddav` verb) changed it, so a revoked phone is refused at once.
class DavDevices
{
public:
    struct Device {
        QString name;
        QByteArray salt;
        QByteArray hash;
        int iterations = 0;
        QDateTime created;
        QDateTime lastSync; // invalid: never
    };
    static constexpr int PasswordLength = 24;
    static constexpr int Iterations = 20000;

    explicit DavDevices(const QString &dataFolder);

    static QString fileName(const QString &dataFolder);
    // Letters, digits, blank, "-", "_" and "."; 1 to 64 characters; not starting with a blank.
    static bool isValidName(const QString &name);
    static QString drawPassword();

    // Reads the file, parsing it again when its text changed. False with *error for a broken file
    // (the list is then empty, so nobody logs in).
    bool refresh(QString *error = nullptr);
    QList<Device> devices();
    bool contains(const QString &name);

    // Adds a device and returns its password; empty with *error for a bad or taken name or a
    // file that cannot be written.
    QString add(const QString &name, QString *error);
    bool remove(const QString &name, QString *error);
    // Whether the password is the device's. Right answers are remembered for this object's life
    // (as a digest), so a phone's many requests cost one key derivation.
    bool verify(const QString &name, const QString &password);
    // Notes a sync of the device, written at most once a minute per device; true when written.
    bool touch(const QString &name, const QDateTime &when);

private:
    static constexpr qsizetype MaxFileSize = 4 * 1024 * 1024;
    bool load(QString *error);
    bool parse(const QByteArray &text, QString *error);
    bool save(QString *error);
    static QByteArray derive(const QString &password, const QByteArray &salt, int iterations);

    QString m_file;
    QByteArray m_read; // the file's text as last read or written; null before
    QList<Device> m_devices;
    QHash<QString, QByteArray> m_verified;
};
