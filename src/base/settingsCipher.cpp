/*
 * Turns passwords into authenticated ciphertext and back, and looks after the pass phrases this
 * needs. To store, a caller gets a phrase from passPhrase(), which creates one if necessary, and
 * hands it to encrypt(). To read, it takes storedPassPhrase(), which creates nothing, and hands
 * that to decrypt(). Both directions go through derive(), so the same phrase and salt give the
 * same key and nonce. Failures leave as exceptions derived from SettingsCipher::Error.
 */
#include "settingsCipher.h"

#include "localizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {
// None of these numbers is written into a stored value. Changing any of them makes values that are
// already stored undecipherable.
constexpr int SaltSize = 16;
constexpr int TagSize = 16;
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int Iterations = 20000;

// Writes the low byte first whatever the byte order of the machine, so the bytes are the same on
// every platform: U+20AC becomes AC 20. A character outside the basic plane is two QChars and
// gives four bytes.
QByteArray utf16le(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The uchar casts keep a byte of 0x80 or more from being sign-extended into the other half. A
// trailing odd byte would be dropped here, so decrypt() rejects odd lengths first.
QString fromUtf16le(const QByteArray &b)
{
    QString s;
    s.reserve(b.size() / 2);
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        s.append(QChar(ushort(uchar(b[i]) | (uchar(b[i + 1]) << 8))));
    return s;
}

QString cipherFailed()
{
    return translate("messageCipherFailed",
                     "Das Passwort konnte nicht verschlüsselt werden (keine Zufallszahlen oder "
                     "Schlüsselableitung fehlgeschlagen).");
}

// Produces 44 bytes in one run: bytes 0 to 31 are the key, bytes 32 to 43 the nonce. The nonce
// therefore needs no place in the stored value, but GCM must not repeat a nonce under one key, so
// every encryption needs a fresh salt.
QByteArray derive(const QString &passPhrase, const QByteArray &salt)
{
    const QByteArray pass = utf16le(passPhrase);
    QByteArray out(KeySize + NonceSize, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), Iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw SettingsCipher::Error(cipherFailed());
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Holds the path set by setPassPhraseFile(); empty means the default location.
QString &overrideFile()
{
    static QString f;
    return f;
}

// Two digits come from each byte, rounded up: 26 digits need 13 bytes, while 5 would need 3 bytes
// and lose the sixth digit.
QString randomHex(int digits)
{
    QByteArray bytes((digits + 1) / 2, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        throw SettingsCipher::Error(cipherFailed());
    return QString::fromLatin1(bytes.toHex().left(digits)).toUpper();
}
} // namespace

QString SettingsCipher::encrypt(const QString &plain, const QString &passPhrase)
{
    if (plain.isEmpty())
        return QString();
    QByteArray salt(SaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltSize) != 1)
        throw SettingsCipher::Error(cipherFailed());
    const QByteArray km = derive(passPhrase, salt);
    const QByteArray in = utf16le(plain);
    // The smart pointer frees the context on every path, including the throws below.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    QByteArray tag(TagSize, Qt::Uninitialized);
    int len = 0, total = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(km.constData());
    // The order matters: cipher first, then nonce length, then key and nonce together. The nonce
    // starts at key + KeySize, as derive() laid it out.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, key + KeySize) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                          reinterpret_cast<const unsigned char *>(in.constData()),
                          int(in.size())) != 1)
        throw SettingsCipher::Error(cipherFailed());
    total = len;
    // The tag exists only once the final step has run, so it is fetched afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total,
                            &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) != 1)
        throw SettingsCipher::Error(cipherFailed());
    total += len;
    out.truncate(total);
    // decrypt() cuts the value apart by this order. A three-letter password gives 16 + 6 + 16 = 38
    // bytes, which is 52 Base64 characters.
    return QString::fromLatin1((salt + out + tag).toBase64());
}

QString SettingsCipher::decrypt(const QString &stored, const QString &passPhrase)
{
    if (stored.trimmed().isEmpty())
        return QString();
    // Strict decoding refuses foreign characters instead of skipping them; surrounding blanks are
    // tolerated.
    auto decoded = QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Below 32 bytes the salt and tag would overlap and the ciphertext length would be negative.
    if (!decoded || decoded.decoded.size() < SaltSize + TagSize)
        throw InvalidData();
    const QByteArray &all = decoded.decoded;
    const QByteArray salt = all.left(SaltSize);
    const QByteArray cipher = all.mid(SaltSize, all.size() - SaltSize - TagSize);
    QByteArray tag = all.right(TagSize);
    const QByteArray km = derive(passPhrase, salt);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int len = 0, total = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(km.constData());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, key + KeySize) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                          reinterpret_cast<const unsigned char *>(cipher.constData()),
                          int(cipher.size())) != 1)
        throw InvalidData();
    total = len;
    // The tag must be set before the final step, which compares it. Until that succeeds the bytes
    // in out are unverified, so nothing is returned earlier.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total,
                            &len) != 1)
        throw InvalidData();
    total += len;
    out.truncate(total);
    if (out.size() % 2 != 0)
        throw InvalidData();
    return fromUtf16le(out);
}

QString SettingsCipher::passPhraseFile()
{
    if (!overrideFile().isEmpty())
        return overrideFile();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/hvd/crvp/passphrases");
}

void SettingsCipher::setPassPhraseFile(const QString &fileName)
{
    overrideFile() = fileName;
}

SettingsCipher::InvalidData::InvalidData() : Error(translate("messageInvalidData", "Invalid data"))
{
}

namespace {
// The lines of the pass-phrase file; none when it does not exist.
QStringList readPhrases(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return {};
    // A phrase file that cannot be read must not be replaced by new phrases: every stored
    // password would be lost with it.
    const QString reason = QFileInfo(fileName).isFile()
                               ? QString()
                               : translate("stringPassPhraseNoFile", "keine gewöhnliche Datei");
    if (!reason.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw SettingsCipher::PassPhraseError(
            translate("messagePassPhraseUnreadable",
                      "Die Schlüsseldatei %1 kann nicht gelesen werden: %2")
                .arg(QDir::toNativeSeparators(fileName),
                     reason.isEmpty() ? file.errorString() : reason));
    // Two short lines; anything beyond a few KiB is not a phrase file.
    return QString::fromLatin1(file.read(4096)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The prefix includes the equals sign, so "smtp" does not match a line starting "smtp2=". The
// first line with a non-blank phrase wins, and trimming also removes a carriage return.
QString phraseIn(const QStringList &lines, const QString &section)
{
    const QString prefix = section + QLatin1Char('=');
    for (const QString &line : lines)
        if (line.startsWith(prefix) && !line.mid(prefix.size()).trimmed().isEmpty())
            return line.mid(prefix.size()).trimmed();
    return QString();
}
} // namespace

QString SettingsCipher::storedPassPhrase(const QString &section)
{
    return phraseIn(readPhrases(passPhraseFile()), section);
}

QString SettingsCipher::passPhrase(const QString &section)
{
    const QString fileName = passPhraseFile();
    QStringList lines = readPhrases(fileName);
    const QString found = phraseIn(lines, section);
    if (!found.isEmpty())
        return found;
    const QString phrase = randomHex(section == QLatin1String("database") ? 40 : 26);
    // The file is rewritten as a whole, so the lines already read must go back in or the other
    // sections would lose their phrases.
    lines.append(section + QLatin1Char('=') + phrase);
    const QString folder = QFileInfo(fileName).absolutePath();
    // Only a folder created here gets owner-only permissions; an existing one keeps its own.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    // The data goes to a temporary file that replaces the old one at commit(), so a failed write
    // leaves the existing phrases intact.
    QSaveFile out(fileName);
    const QByteArray bytes = lines.join(QLatin1Char('\n')).toLatin1() + '\n';
    // Owner-only before the first byte is written, so the phrases are never readable by others.
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(bytes) != bytes.size() || !out.commit())
        throw PassPhraseError(translate("messagePassPhraseUnwritable",
                                        "Die Schlüsseldatei %1 kann nicht geschrieben werden: %2")
                                  .arg(QDir::toNativeSeparators(fileName), out.errorString()));
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return phrase;
}
