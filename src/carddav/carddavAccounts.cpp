#include "carddavAccounts.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"

#include <QRegularExpression>

namespace CarddavAccounts {

namespace {

const QString SectionPrefix = QStringLiteral("carddav ");
const QString PassPhrase = QStringLiteral("carddav");

// The keys of an account's section, declared once.
const QString UrlKey = QStringLiteral("url");
const QString UserKey = QStringLiteral("user");
const QString PasswordKey = QStringLiteral("password");
const QString BookKey = QStringLiteral("addressbook");
const QString BookNameKey = QStringLiteral("addressbookname");
const QString ConflictsKey = QStringLiteral("conflicts");
const QString CertificateKey = QStringLiteral("certificate");

QString sectionOf(const QString &name)
{
    return SectionPrefix + name;
}

CarddavAccount read(const IniFile &ini, const QString &section)
{
    CarddavAccount a;
    a.name = section.mid(SectionPrefix.size());
    a.url = QUrl(ini.readString(section, UrlKey, QString()));
    a.user = ini.readString(section, UserKey, QString());
    a.addressBook = QUrl(ini.readString(section, BookKey, QString()));
    a.addressBookName = ini.readString(section, BookNameKey, QString());
    a.conflicts = ruleFromName(ini.readString(section, ConflictsKey, ruleName(ConflictRule::Ask)))
                      .value_or(ConflictRule::Ask);
    a.certificate = ini.readString(section, CertificateKey, QString());
    return a;
}

} // namespace

bool isValidName(const QString &name)
{
    static const QRegularExpression valid(
        QStringLiteral("^[\\p{L}\\p{N}._-](?:[\\p{L}\\p{N} ._-]{0,38}[\\p{L}\\p{N}._-])?$"));
    return valid.match(name).hasMatch();
}

QString ruleName(ConflictRule rule)
{
    switch (rule) {
    case ConflictRule::ServerWins:
        return QStringLiteral("server");
    case ConflictRule::DesktopWins:
        return QStringLiteral("desktop");
    case ConflictRule::Ask:
        break;
    }
    return QStringLiteral("ask");
}

std::optional<ConflictRule> ruleFromName(const QString &name)
{
    for (const ConflictRule r :
         {ConflictRule::Ask, ConflictRule::ServerWins, ConflictRule::DesktopWins})
        if (name.trimmed().compare(ruleName(r), Qt::CaseInsensitive) == 0)
            return r;
    return std::nullopt;
}

QList<CarddavAccount> all(const Settings &settings)
{
    QList<CarddavAccount> accounts;
    for (const QString &section : settings.ini().sections())
        if (section.startsWith(SectionPrefix, Qt::CaseInsensitive) &&
            isValidName(section.mid(SectionPrefix.size())))
            accounts.append(read(settings.ini(), section));
    return accounts;
}

std::optional<CarddavAccount> find(const Settings &settings, const QString &name)
{
    for (const CarddavAccount &a : all(settings))
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return std::nullopt;
}

bool save(Settings &settings, const CarddavAccount &account, const QString *password,
          QString *error)
{
    if (!isValidName(account.name)) {
        *error = translate("messageCardDavAccountName",
                           "Der Kontoname \"%1\" ist ungültig: erlaubt sind bis zu 40 Buchstaben, "
                           "Ziffern, Leerzeichen, Punkt, Unterstrich und Bindestrich.")
                     .arg(account.name);
        return false;
    }
    const QString scheme = account.url.scheme();
    if (!account.url.isValid() || account.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = translate("messageCardDavScheme", "%1 ist keine http- oder https-Adresse.")
                     .arg(account.url.toDisplayString(QUrl::RemoveUserInfo));
        return false;
    }
    // An existing account keeps its own spelling of the name.
    const std::optional<CarddavAccount> existing = find(settings, account.name);
    const QString section = sectionOf(existing ? existing->name : account.name);
    // Enciphered before anything is written, so that a cipher failure leaves the file as it was.
    QString stored;
    if (password && !password->isEmpty())
        stored = SettingsCipher::encrypt(*password, SettingsCipher::passPhrase(PassPhrase));
    IniFile &ini = settings.ini();
    ini.beginBatch();
    ini.writeString(section, UrlKey, account.url.toString(QUrl::RemoveUserInfo));
    ini.writeString(section, UserKey, account.user);
    if (password)
        ini.writeString(section, PasswordKey, stored);
    ini.writeString(section, BookKey, account.addressBook.toString(QUrl::RemoveUserInfo));
    ini.writeString(section, BookNameKey, account.addressBookName);
    ini.writeString(section, ConflictsKey, ruleName(account.conflicts));
    ini.writeString(section, CertificateKey, account.certificate);
    if (!ini.endBatch()) {
        *error = ini.lastError();
        return false;
    }
    return true;
}

QString password(const Settings &settings, const QString &name)
{
    const std::optional<CarddavAccount> account = find(settings, name);
    if (!account)
        return QString();
    const QString stored =
        settings.ini().readString(sectionOf(account->name), PasswordKey, QString()).trimmed();
    if (stored.isEmpty())
        return QString();
    const QString phrase = SettingsCipher::storedPassPhrase(PassPhrase);
    if (phrase.isEmpty())
        throw SettingsCipher::PassPhraseError(
            translate("messageSettingsNoPassPhrase",
                      "Das gespeicherte Passwort (%1) kann nicht gelesen werden, weil sein "
                      "Schlüssel in %2 fehlt. Bitte geben Sie das Passwort neu ein.")
                .arg(sectionOf(account->name) + QLatin1Char('/') + PasswordKey,
                     SettingsCipher::passPhraseFile()));
    return SettingsCipher::decrypt(stored, phrase);
}

bool remove(Settings &settings, const QString &name)
{
    const std::optional<CarddavAccount> account = find(settings, name);
    return account && settings.ini().eraseSection(sectionOf(account->name));
}

} // namespace CarddavAccounts
