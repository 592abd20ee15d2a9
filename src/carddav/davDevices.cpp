/*
 * Keeps the devices that may sign in, each with a salted password hash, in one JSON file in the
 * data folder. Other processes may change that file, so queries first call refresh(), which parses
 * again only when the text differs from m_read, and changes call load(), which always parses,
 * before they edit m_devices and save(). verify() remembers passwords that passed, in memory only,
 * to spare the slow derivation on later requests.
 */
#include "davDevices.h"

#include "base/clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
// No characters that look alike when typed from the screen (0/O, 1/l/I).
constexpr char PasswordAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// An invalid time becomes an empty string, which parse() reads back as an invalid time: a device
// that has not synced yet. Fractions of a second are dropped.
QString stamp(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QString();
}
} // namespace

DavDevices::DavDevices(const QString &dataFolder) : m_file(fileName(dataFolder)) {}

QString DavDevices::fileName(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("carddav-devices.json"));
}

bool DavDevices::isValidName(const QString &name)
{
    // One character that is not a blank and up to 63 more make the limit of 64. Without the
    // Unicode option \w would refuse a name such as "Büro".
    static const QRegularExpression pattern(QStringLiteral("^[\\w\\-.][\\w \\-.]{0,63}$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // A colon would end the user name of Basic authentication.
    return pattern.match(name).hasMatch() && !name.endsWith(QLatin1Char(' '));
}

QString DavDevices::drawPassword()
{
    // sizeof counts the closing zero byte: 58 bytes hold 57 characters, and bounded(57) draws an
    // index from 0 to 56.
    const int count = int(sizeof PasswordAlphabet) - 1;
    QString password;
    for (int i = 0; i < PasswordLength; ++i)
        password += QLatin1Char(PasswordAlphabet[QRandomGenerator::system()->bounded(count)]);
    return password;
}

// PBKDF2 with HMAC-SHA-256, giving 32 bytes. The same password, salt and iteration count give the
// same bytes, which is what verify() relies on. An empty result means that the derivation failed.
QByteArray DavDevices::derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return QByteArray();
    return out;
}

bool DavDevices::refresh(QString *error)
{
    QFile file(m_file);
    // No file is the normal state before the first device is added, so it counts as an empty list
    // and not as an error.
    if (!file.exists()) {
        m_devices.clear();
        m_verified.clear();
        m_read = QByteArray();
        return true;
    }
    // The file is small and read whole: a change within the file system's time stamp step, of
    // the same size, is seen all the same.
    if (!file.open(QIODevice::ReadOnly)) {
        m_devices.clear();
        m_read = QByteArray();
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(m_file, file.errorString());
        return false;
    }
    // One byte more than allowed is enough for parse() to notice a file that is too large, without
    // reading all of it.
    const QByteArray text = file.read(MaxFileSize + 1);
    // A null and an empty QByteArray compare as equal, so the second test is needed: after load()
    // has reset m_read, an empty file must still go to parse().
    if (text == m_read && !m_read.isNull())
        return true;
    return parse(text, error);
}

bool DavDevices::load(QString *error)
{
    // Forgetting the text forces a new parse even when the file is unchanged, so m_devices holds
    // what the file says and no edit made only in memory.
    m_read = QByteArray();
    return refresh(error);
}

bool DavDevices::parse(const QByteArray &text, QString *error)
{
    // Remembered answers stay: each digest includes the device's salt, so a device removed or made
    // anew under the same name no longer matches.
    m_devices.clear();
    m_read = text;
    QJsonParseError parse;
    const QJsonDocument doc =
        text.size() > MaxFileSize ? QJsonDocument() : QJsonDocument::fromJson(text, &parse);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("The device list %1 is damaged: %2")
                         .arg(m_file, parse.errorString());
        return false;
    }
    for (const QJsonValue &value : doc.object().value(QStringLiteral("devices")).toArray()) {
        const QJsonObject o = value.toObject();
        Device d;
        d.name = o.value(QStringLiteral("name")).toString();
        d.salt = QByteArray::fromBase64(o.value(QStringLiteral("salt")).toString().toLatin1());
        d.hash = QByteArray::fromBase64(o.value(QStringLiteral("hash")).toString().toLatin1());
        d.iterations = o.value(QStringLiteral("iterations")).toInt();
        d.created =
            QDateTime::fromString(o.value(QStringLiteral("created")).toString(), Qt::ISODate);
        d.lastSync =
            QDateTime::fromString(o.value(QStringLiteral("lastSync")).toString(), Qt::ISODate);
        // An entry that fails one of these checks is left out without an error, and the next
        // save() writes the list without it. 32 bytes is the length derive() produces.
        if (isValidName(d.name) && d.salt.size() >= 16 && d.hash.size() == 32 &&
            d.iterations >= 1000)
            m_devices.append(d);
    }
    return true;
}

bool DavDevices::save(QString *error)
{
    QJsonArray list;
    for (const Device &d : std::as_const(m_devices))
        list.append(QJsonObject{{QStringLiteral("name"), d.name},
                                {QStringLiteral("salt"), QString::fromLatin1(d.salt.toBase64())},
                                {QStringLiteral("hash"), QString::fromLatin1(d.hash.toBase64())},
                                {QStringLiteral("iterations"), d.iterations},
                                {QStringLiteral("created"), stamp(d.created)},
                                {QStringLiteral("lastSync"), stamp(d.lastSync)}});
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("devices"), list}})
                                .toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and replaces the old list only in commit(), so a failed
    // write leaves the old list whole. The permissions are narrowed before the data is written, so
    // the hashes are not readable by other users in between.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_file, file.errorString());
        return false;
    }
    // Lets the next refresh() recognise our own text and skip parsing it.
    m_read = data;
    return true;
}

// When the file cannot be read or parsed for the first time, the list returned is empty.
QList<DavDevices::Device> DavDevices::devices()
{
    refresh();
    return m_devices;
}

bool DavDevices::contains(const QString &name)
{
    refresh();
    for (const Device &d : std::as_const(m_devices))
        if (d.name == name)
            return true;
    return false;
}

// Returns the new password, or an empty string with *error, which must not be null. Only the hash
// is stored, so the password cannot be shown again later. A file that exists but cannot be loaded
// stops the call, since saving would replace its devices with the new one alone.
QString DavDevices::add(const QString &name, QString *error)
{
    if (!isValidName(name)) {
        *error = QStringLiteral("Invalid device name \"%1\": use letters, digits, blanks, "
                                "\"-\", \"_\" and \".\" (at most 64)")
                     .arg(name);
        return QString();
    }
    // Another process may have changed the list since it was read.
    if (!load(error) && QFileInfo::exists(m_file))
        return QString();
    for (const Device &d : std::as_const(m_devices)) {
        // "phone" is refused beside "Phone", although verify() and remove() compare names exactly.
        if (d.name.compare(name, Qt::CaseInsensitive) == 0) {
            *error = QStringLiteral("A device named \"%1\" exists already").arg(d.name);
            return QString();
        }
    }
    Device d;
    d.name = name;
    d.salt.resize(16);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(d.salt.data()), int(d.salt.size())) != 1) {
        *error = QStringLiteral("No random numbers for the device's password");
        return QString();
    }
    d.iterations = Iterations;
    const QString password = drawPassword();
    d.hash = derive(password, d.salt, d.iterations);
    d.created = Clock::now();
    m_devices.append(d);
    // Takes the device out again when it has no hash or did not reach the file, so that no device
    // stays whose password the caller never received.
    if (d.hash.isEmpty() || !save(error)) {
        m_devices.removeLast();
        return QString();
    }
    return password;
}

bool DavDevices::remove(const QString &name, QString *error)
{
    // As in add(), a list that cannot be loaded is not written over.
    if (!load(error) && QFileInfo::exists(m_file))
        return false;
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].name != name)
            continue;
        m_devices.removeAt(i);
        m_verified.remove(name);
        return save(error);
    }
    *error = QStringLiteral("No device named \"%1\"").arg(name);
    return false;
}

bool DavDevices::verify(const QString &name, const QString &password)
{
    refresh();
    const Device *device = nullptr;
    for (const Device &d : std::as_const(m_devices))
        if (d.name == name)
            device = &d;
    if (!device || password.isEmpty())
        return false;
    // The digest covers salt and password, so it can be compared with the one kept from an earlier
    // success without running PBKDF2 again.
    const QByteArray remembered =
        QCryptographicHash::hash(device->salt + password.toUtf8(), QCryptographicHash::Sha256);
    const auto known = m_verified.constFind(name);
    if (known != m_verified.cend() && known->size() == remembered.size() &&
        CRYPTO_memcmp(known->constData(), remembered.constData(), size_t(remembered.size())) == 0)
        return true;
    const QByteArray hash = derive(password, device->salt, device->iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, but needs equal lengths. The
    // length test also turns away the empty result of a failed derivation.
    if (hash.size() != device->hash.size() ||
        CRYPTO_memcmp(hash.constData(), device->hash.constData(), size_t(hash.size())) != 0)
        return false;
    m_verified.insert(name, remembered);
    return true;
}

bool DavDevices::touch(const QString &name, const QDateTime &when)
{
    refresh();
    for (Device &d : m_devices) {
        if (d.name != name)
            continue;
        // Limits writing to once a minute per device: with a last sync at 10:00:00, a call at
        // 10:00:59 changes nothing and one at 10:01:00 is saved. A time before the last sync is
        // ignored too.
        if (d.lastSync.isValid() && d.lastSync.secsTo(when) < 60)
            return false;
        // Read again first: the file may hold a device added meanwhile.
        QString error;
        if (!load(&error))
            return false;
        // load() has rebuilt m_devices, so d and the outer loop must not be used any more; the
        // device is looked up again and the function returns from here.
        for (Device &fresh : m_devices)
            if (fresh.name == name)
                fresh.lastSync = when;
        return save(&error);
    }
    return false;
}
