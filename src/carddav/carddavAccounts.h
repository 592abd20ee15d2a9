#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class Settings;

// What a sync does with a field both sides changed since the last sync.
enum class ConflictRule { Ask, ServerWins, DesktopWins };

// One CardDAV account: where the server is, who logs in and which address book is synced. The
// password is not part of it: it is read when needed (CarddavAccounts::password).
struct CarddavAccount {
    QString name;
    QUrl url; // the address the user gave (the server's root, a principal, a book)
    QString user;
    QUrl addressBook; // the chosen address book
    QString addressBookName;
    ConflictRule conflicts = ConflictRule::Ask;
    QString certificate; // SHA-256 of a certificate the user accepted (lower-case hex)
};

// The accounts in pref.ini, one section "carddav NAME" each; the password through the settings
// cipher (pass phrase "carddav"), never in the clear.
namespace CarddavAccounts {

// 1 to 40 letters, digits, blanks, '.', '_' and '-', not starting or ending with a blank.
bool isValidName(const QString &name);
QString ruleName(ConflictRule rule);
std::optional<ConflictRule> ruleFromName(const QString &name);

QList<CarddavAccount> all(const Settings &settings);
std::optional<CarddavAccount> find(const Settings &settings, const QString &name);
// Writes the account (a new one or a change of the one of that name). password null keeps the
// stored one. Throws SettingsCipher::Error when the password cannot be enciphered; false with
// *error when pref.ini cannot be written or a value is not acceptable.
bool save(Settings &settings, const CarddavAccount &account, const QString *password,
          QString *error);
// The stored password; empty when none is stored. Throws SettingsCipher::Error (its text is for
// the user) when it cannot be deciphered.
QString password(const Settings &settings, const QString &name);
bool remove(Settings &settings, const QString &name);

} // namespace CarddavAccounts
