#pragma once

#include <QString>
#include <stdexcept>

// Stored passwords in pref.ini: Base64 of a 16-byte random salt, the ciphertext and a 16-byte
// authentication code. AES-256-GCM with key and nonce derived from the pass phrase and the salt
// by PBKDF2-HMAC-SHA256; the plaintext is the UTF-16LE form of the password.
namespace SettingsCipher {

// Every failure of the cipher and its pass phrases; the text is meant for the user (translated).
struct Error : std::runtime_error {
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};
// A stored value that was tampered with or made with another pass phrase.
struct InvalidData : Error {
    InvalidData();
};
// The pass-phrase file cannot be read or written, or holds no phrase for a stored value.
struct PassPhraseError : Error {
    using Error::Error;
};

// An empty password is stored as an empty text.
QString encrypt(const QString &plain, const QString &passPhrase);
// Throws InvalidData when the text was tampered with or the pass phrase is wrong; an empty
// stored text gives an empty password.
QString decrypt(const QString &stored, const QString &passPhrase);

// The installation's pass phrases, one per settings section that holds a password. They are
// made when a password is first stored (random hexadecimal digits: 40 for "database", 26 for
// "smtp") and kept in a file readable by its owner only, outside the data folder.
// passPhrase() is for storing: it makes the phrase (and the file) when missing.
// storedPassPhrase() is for reading: it never makes anything and answers empty when there is no
// phrase. Both throw PassPhraseError when the file exists but cannot be read.
QString passPhrase(const QString &section);
QString storedPassPhrase(const QString &section);
// The file that keeps them; tests point it elsewhere.
QString passPhraseFile();
void setPassPhraseFile(const QString &fileName);

} // namespace SettingsCipher
