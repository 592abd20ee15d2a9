#pragma once

#include <QString>
#include <stdexcept>

// Stored passwords in pref.ini: Base64 of a 16-byte random salt, the ciphertext and a 16-byte
// authentication code. AES-256-GCM with key and nonce derived from the pass phrase and the salt
// by PBKDF2-HMAC-SHA256; the plaintext is the UTF-16LE form of the password.
namespace SettingsCipher {

struct InvalidData : std::runtime_error {
    InvalidData() : std::runtime_error("Invalid data") {}
};

// An empty password is stored as an empty text.
QString encrypt(const QString &plain, const QString &passPhrase);
// Throws InvalidData when the text was tampered with or the pass phrase is wrong; an empty
// stored text gives an empty password.
QString decrypt(const QString &stored, const QString &passPhrase);

// The installation's pass phrases, one per settings section that holds a password. They are
// made at first need (random hexadecimal digits: 40 for "database", 26 for "smtp") and kept in
// a file readable by its owner only, outside the data folder.
QString passPhrase(const QString &section);
// The file that keeps them; tests point it elsewhere.
QString passPhraseFile();
void setPassPhraseFile(const QString &fileName);

} // namespace SettingsCipher
