/*
 * Defines the settings the program stores in its INI file, each as a SettingKey with section,
 * name, type and default, and the Settings methods that read and write them. A read hands the
 * key's section, name and default to the IniFile member, which answers with the default when the
 * file has no such entry. A write goes through the same member, whose change handler is turned
 * into the changed() signal. Passwords take a detour through SettingsCipher, with a pass phrase
 * looked up by section name. Defaults that are texts of the active language come from functions
 * instead of constants, so they follow a change of language.
 */
#include "settings.h"

#include "localizer.h"
#include "settingsCipher.h"

#include <QDir>
#include <QRegularExpression>

namespace {
// A SettingKey holds just the pointer to its section name, so these must live as long as the
// program. Each access converts them with fromLatin1(), so they must stay within Latin-1.
constexpr const char *Program = "program";
constexpr const char *User = "user";
constexpr const char *Fields = "fields";
constexpr const char *Smtp = "smtp";
constexpr const char *Isdn = "isdn";
constexpr const char *CallMonitor = "callmonitor";
constexpr const char *Layout = "layout";
constexpr const char *Database = "database";
// Under the plain name Label this constant would be hidden by Keys::Label for every key defined
// after that one.
constexpr const char *LabelSection = "label";
constexpr const char *Variables = "variables";
constexpr const char *Web = "web";
constexpr const char *CarddavServer = "carddavserver";

// The range fields min and max are not set here and keep the struct's own defaults; a key with a
// narrower range sets them afterwards, as SmtpIntervall does. Without def the default is the empty
// text, which the integer and boolean reads turn into 0 and false.
SettingKey key(const char *section, const char *name, SettingKey::Type type, const char *def = "")
{
    return SettingKey{section, QString::fromLatin1(name), type, QString::fromUtf8(def)};
}

// Line numbers for a message; a file full of garbage must not give a message of a thousand numbers.
QString lineList(const QList<int> &lines)
{
    QStringList numbers;
    for (int i = 0; i < lines.size() && i < 10; ++i)
        numbers << QString::number(lines[i]);
    // With 12 bad lines the text holds the first ten numbers and then the ellipsis; with exactly
    // ten it holds just the numbers.
    if (lines.size() > 10)
        numbers << QStringLiteral("…");
    return numbers.join(QStringLiteral(", "));
}

// Gives "0,0,…,0" with 31 zeros and 30 commas, no comma at either end.
QString zeros31()
{
    QStringList z;
    for (int i = 0; i < 31; ++i)
        z << QStringLiteral("0");
    return z.join(QLatin1Char(','));
}
} // namespace

namespace Keys {
using T = SettingKey::Type;
// The constants are built during program start in the order they stand here, so static objects in
// other source files must not use them in their own initialisation.
const SettingKey AppWidth = key(Program, "app.width", T::Integer, "990");
const SettingKey AppHeight = key(Program, "app.height", T::Integer, "660");
const SettingKey AppGrid = key(Program, "app.grid", T::Text);
const SettingKey Edit = key(Program, "edit", T::Boolean, "0");
const SettingKey Documents = key(Program, "documents", T::Boolean, "0");
const SettingKey Images = key(Program, "images", T::Boolean, "0");
const SettingKey Language = key(Program, "language", T::Text, "german");
const SettingKey ShowBirthday = key(Program, "showbirthday", T::Boolean, "0");
const SettingKey DateSort = key(Program, "datesort", T::Boolean, "0");
const SettingKey WebAction = key(Program, "webaction", T::Integer, "0");
const SettingKey SyncPort = key(Program, "syncport", T::Text, "20800");
const SettingKey LocalMail = key(Program, "localmail", T::Boolean, "0");
// 13 is the field number that MailReceivers::fields() puts first in list 1. The 0 of the second
// receiver is offered by list 2 alone, as its first entry.
const SettingKey EmailReceiver1 = key(Program, "email.receiver1", T::Integer, "13");
const SettingKey EmailReceiver2 = key(Program, "email.receiver2", T::Integer, "0");
const SettingKey EmailFailover = key(Program, "email.failover", T::Boolean, "0");
// The Support menu: the online documentation, the contact page (the language files' urlContact
// wins) and the remote-support program (empty: remote_support in the program folder).
const SettingKey HelpUrl = key(Program, "help.url", T::Text, "https://crvp.example.org/doku");
const SettingKey ContactUrl =
    key(Program, "contact.url", T::Text, "https://crvp.example.org/kontakt");
const SettingKey RemoteSupport = key(Program, "remotesupport", T::Text);
const SettingKey Backup = key(Program, "backup", T::Text);
const SettingKey Report = key(Program, "report", T::Integer, "0");
const SettingKey Label = key(Program, "label", T::Integer, "0");
const SettingKey ExportPath = key(Program, "exportpath", T::Text);
const SettingKey ImportPath = key(Program, "importpath", T::Text);
// Built without key() because the default is computed and not a literal.
const SettingKey Ecb{Program, QStringLiteral("ecb"), T::Text, zeros31()};
const SettingKey Icb{Program, QStringLiteral("icb"), T::Text, zeros31()};

// The keys of this section have no default, so an empty answer from text() does not tell a missing
// entry from an empty one; exists() does.
const SettingKey UserOrganisation = key(User, "organisation", T::Text);
const SettingKey UserLastname = key(User, "lastname", T::Text);
const SettingKey UserFirstname = key(User, "firstname", T::Text);
const SettingKey UserSalutation = key(User, "salutation", T::Text);
const SettingKey UserTitle = key(User, "title", T::Text);
const SettingKey UserStreet = key(User, "street", T::Text);
const SettingKey UserPostcode = key(User, "postcode", T::Text);
const SettingKey UserCity = key(User, "city", T::Text);
const SettingKey UserCountry = key(User, "country", T::Text);
const SettingKey UserPhone = key(User, "phone", T::Text);
const SettingKey UserFax = key(User, "fax", T::Text);
const SettingKey UserMobil = key(User, "mobil", T::Text);
const SettingKey UserEmail = key(User, "email", T::Text);
const SettingKey UserInternet = key(User, "internet", T::Text);
const SettingKey UserBank = key(User, "bank", T::Text);
const SettingKey UserBankcode = key(User, "bankcode", T::Text);
const SettingKey UserBankaccount = key(User, "bankaccount", T::Text);
const SettingKey UserTax = key(User, "tax", T::Text);
const SettingKey UserUstid = key(User, "ustid", T::Text);
const SettingKey UserDefinably = key(User, "definably", T::Text);

// The defaults of the field names and panel captions are texts of the active language.
SettingKey labelDefinably(int n)
{
    // The default is looked up at each call, because a constant would keep the language of the
    // program start. While no language is active, labelDefinably(3) has the name
    // "label.definably3" and the default "Definierbar 3". A translation has to keep the %1, or all
    // ten fields get the same default.
    return SettingKey{Fields, QStringLiteral("label.definably%1").arg(n), T::Text,
                      translate("stringDefinably", "Definierbar %1").arg(n)};
}
SettingKey actionDefinably(int n)
{
    return SettingKey{Fields, QStringLiteral("action.definably%1").arg(n), T::Integer,
                      QStringLiteral("0")};
}
const SettingKey ActionPhone = key(Fields, "action.phone", T::Integer, "1");
const SettingKey ActionMobile = key(Fields, "action.mobile", T::Integer, "1");
const SettingKey Handler1 = key(Fields, "handler1", T::Text);
const SettingKey Handler2 = key(Fields, "handler2", T::Text);
const SettingKey Parameter1 = key(Fields, "parameter1", T::Text);
const SettingKey Parameter2 = key(Fields, "parameter2", T::Text);

const SettingKey SmtpServer = key(Smtp, "server", T::Text);
const SettingKey SmtpMail = key(Smtp, "mail", T::Text);
const SettingKey SmtpUser = key(Smtp, "user", T::Text);
// An encrypted key has to be read with secret() and written with setSecret(). text() would return
// the cipher text, and setText() would put the password into the file as it is.
const SettingKey SmtpPassword = key(Smtp, "password", T::Encrypted);
const SettingKey SmtpPort = key(Smtp, "port", T::Text);
// The lambda runs once, on the spot, so the range can be set while the key itself stays const.
// accepts() takes 0 to 20 for this key, both ends included.
const SettingKey SmtpIntervall = [] {
    SettingKey k = key(Smtp, "intervall", T::Integer, "0");
    k.min = 0;
    k.max = 20;
    return k;
}();
const SettingKey SmtpSsl = key(Smtp, "ssl", T::Integer, "0");

const SettingKey IsdnMessage = key(Isdn, "message", T::Boolean, "1");
const SettingKey IsdnSign = key(Isdn, "sign", T::Boolean, "0");
const SettingKey IsdnNumber = key(Isdn, "number", T::Text);
const SettingKey IsdnLog = key(Isdn, "log", T::Boolean, "1");
// The own country code, without "+" or "00": the caller lookup tries a national number also in
// its international form and the other way round.
const SettingKey IsdnCountryCode = key(Isdn, "countrycode", T::Text, "49");

// The network call monitor of a home router (its notice and log follow message and log above).
const SettingKey CallMonitorEnabled = key(CallMonitor, "enabled", T::Boolean, "0");
const SettingKey CallMonitorHost = key(CallMonitor, "host", T::Text);
// Port 0 is outside the range, so accepts() refuses it; 1 and 65535 are the outermost valid
// values.
const SettingKey CallMonitorPort = [] {
    SettingKey k = key(CallMonitor, "port", T::Integer, "1012");
    k.min = 1;
    k.max = 65535;
    return k;
}();

// The address book served to phones over CardDAV: started with the program when enabled, on the
// address of listen (empty: every address of the machine).
const SettingKey CarddavServerEnabled = key(CarddavServer, "enabled", T::Boolean, "0");
const SettingKey CarddavServerPort = [] {
    SettingKey k = key(CarddavServer, "port", T::Integer, "8843");
    k.min = 1;
    k.max = 65535;
    return k;
}();
const SettingKey CarddavServerListen = key(CarddavServer, "listen", T::Text);

SettingKey tabCaption(int n)
{
    // All four captions are looked up at each call, so the default follows the active language.
    const QString captions[] = {
        translate("stringPanelPersonal", "Persönlich"), translate("stringPanelPrivate", "Privat"),
        translate("stringPanelBusiness", "Dienstlich"), translate("stringPanelMisc", "Diverse")};
    // The clamp protects only the array index: n = 7 takes the fourth caption, but the entry name
    // is still "tab7.Caption". The valid panels are 1 to 4, as all() uses them.
    return SettingKey{Layout, QStringLiteral("tab%1.Caption").arg(n), T::Text,
                      captions[qBound(1, n, 4) - 1]};
}
SettingKey tabFont(int n)
{
    return SettingKey{Layout, QStringLiteral("tab%1.Font").arg(n), T::Text,
                      QStringLiteral("#FFFFFF")};
}
SettingKey tabBackground(int n)
{
    // This default is written with "$" while tabFont() uses "#". Both are handed on as plain text,
    // so the code that reads these settings has to deal with either notation.
    return SettingKey{Layout, QStringLiteral("tab%1.background").arg(n), T::Text,
                      QStringLiteral("$00C4CCD0")};
}
SettingKey tabCollaps(int n)
{
    // Without an entry in the file, panels 2 and 4 are true and the others false.
    return SettingKey{Layout, QStringLiteral("tab%1.collaps").arg(n), T::Boolean,
                      (n == 2 || n == 4) ? QStringLiteral("1") : QStringLiteral("0")};
}

const SettingKey DbProvider = key(Database, "provider", T::Text, "MySQL");
const SettingKey DbServer = key(Database, "server", T::Text);
const SettingKey DbPort = key(Database, "port", T::Integer, "3306");
const SettingKey DbDatabase = key(Database, "database", T::Text);
const SettingKey DbUser = key(Database, "user", T::Text);
const SettingKey DbPassword = key(Database, "password", T::Encrypted);
// 1: the server of this section is the working store instead of the local file.
const SettingKey DbUseServer = key(Database, "useserver", T::Boolean, "0");

const SettingKey LabelRFontName = key(LabelSection, "rFont.Name", T::Text, "Arial");
const SettingKey LabelRFontSize = key(LabelSection, "rFont.Size", T::Integer, "9");
const SettingKey LabelRFontBold = key(LabelSection, "rFont.Bold", T::Integer, "0");
const SettingKey LabelRFontItalic = key(LabelSection, "rFont.Italic", T::Integer, "0");
const SettingKey LabelSFontName = key(LabelSection, "sFont.Name", T::Text, "Arial");
const SettingKey LabelSFontSize = key(LabelSection, "sFont.Size", T::Integer, "7");
const SettingKey LabelSFontBold = key(LabelSection, "sFont.Bold", T::Integer, "0");
const SettingKey LabelSFontItalic = key(LabelSection, "sFont.Italic", T::Integer, "0");
const SettingKey LabelSender = key(LabelSection, "sender", T::Text);

// These keys share their section with the free name and value pairs of setVariable(). variables()
// therefore lists them too once the file holds them, and setVariable("io.text", …) changes the
// same entry as IoText.
const SettingKey SearchIndex = key(Variables, "search.index", T::Integer, "0");
const SettingKey LabelUserDefinably = key(Variables, "label.userDefinably", T::Text);
const SettingKey ReportTitle = key(Variables, "report.title", T::Text, "Adressenliste");
const SettingKey ReportReport = key(Variables, "report.report", T::Text);
const SettingKey IoText = key(Variables, "io.text", T::Text, ";");
const SettingKey IoField = key(Variables, "io.field", T::Text);
const SettingKey OutEncoding = key(Variables, "out.encoding", T::Integer, "0");
const SettingKey SearchNumber = key(Variables, "search.number", T::Text);
const SettingKey SearchInvers = key(Variables, "search.invers", T::Text);
const SettingKey MapView = key(
    Variables, "map.view", T::Text,
    "https://crvp.example.org/maps/crvp_v3.php?street=%@street%&city=%@city%&country=%@country%");

const SettingKey WebSmsServer = key(Web, "sms.server", T::Text, "https://crvp.example.org");
const SettingKey WebSmsEmail = key(Web, "sms.email", T::Text);
const SettingKey WebSmsPassword = key(Web, "sms.password", T::Encrypted);
const SettingKey WebAnalysisServer =
    key(Web, "analysis.server", T::Text, "https://crvp.example.org");

// The list is kept by hand: a new key has to be added here as well, or code that walks all keys
// misses it. The list is built anew at each call, and the translated defaults in it are those of
// the language active at that moment, so a stored copy goes stale when the language changes.
QList<SettingKey> all()
{
    QList<SettingKey> out{AppWidth,
                          AppHeight,
                          AppGrid,
                          Edit,
                          Documents,
                          Images,
                          Language,
                          ShowBirthday,
                          DateSort,
                          WebAction,
                          SyncPort,
                          LocalMail,
                          EmailReceiver1,
                          EmailReceiver2,
                          EmailFailover,
                          HelpUrl,
                          ContactUrl,
                          RemoteSupport,
                          Backup,
                          Report,
                          Label,
                          ExportPath,
                          ImportPath,
                          Ecb,
                          Icb,
                          UserOrganisation,
                          UserLastname,
                          UserFirstname,
                          UserSalutation,
                          UserTitle,
                          UserStreet,
                          UserPostcode,
                          UserCity,
                          UserCountry,
                          UserPhone,
                          UserFax,
                          UserMobil,
                          UserEmail,
                          UserInternet,
                          UserBank,
                          UserBankcode,
                          UserBankaccount,
                          UserTax,
                          UserUstid,
                          UserDefinably};
    // The numbered keys exist only as functions, so each number is asked for here: label and
    // action for fields 1 to 10, and further down four keys for each of the panels 1 to 4.
    for (int n = 1; n <= 10; ++n)
        out << labelDefinably(n) << actionDefinably(n);
    out << ActionPhone << ActionMobile << Handler1 << Handler2 << Parameter1 << Parameter2
        << SmtpServer << SmtpMail << SmtpUser << SmtpPassword << SmtpPort << SmtpIntervall
        << SmtpSsl << IsdnMessage << IsdnSign << IsdnNumber << IsdnLog << IsdnCountryCode
        << CallMonitorEnabled << CallMonitorHost << CallMonitorPort << CarddavServerEnabled
        << CarddavServerPort << CarddavServerListen;
    for (int n = 1; n <= 4; ++n)
        out << tabCaption(n) << tabFont(n) << tabBackground(n) << tabCollaps(n);
    out << DbProvider << DbServer << DbPort << DbDatabase << DbUser << DbPassword << DbUseServer
        << LabelRFontName << LabelRFontSize << LabelRFontBold << LabelRFontItalic << LabelSFontName
        << LabelSFontSize << LabelSFontBold << LabelSFontItalic << LabelSender << SearchIndex
        << LabelUserDefinably << ReportTitle << ReportReport << IoText << IoField << OutEncoding
        << SearchNumber << SearchInvers << MapView << WebSmsServer << WebSmsEmail << WebSmsPassword
        << WebAnalysisServer;
    return out;
}
} // namespace Keys

// Surrounding blanks are ignored, but the rest has to be a whole decimal number within min and
// max. For CallMonitorPort " 8080 " passes, while "70000", "12a" and the empty text fail. The
// setters do not call this, so a caller checks its input before writing.
bool SettingKey::accepts(const QString &text) const
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // ok has to be tested as well as the range: a failed conversion gives 0, which is a valid
    // value for a key such as SmtpIntervall.
    return ok && v >= min && v <= max;
}

Settings::Settings(const QString &fileName, QObject *parent) : QObject(parent), m_ini(fileName)
{
    // Capturing this is sound because the handler lives in m_ini, a member that is destroyed with
    // this object, and a QObject cannot be copied or moved to another address.
    m_ini.setChangeHandler(
        [this](const QString &section, const QString &key) { Q_EMIT changed(section, key); });
}

QString Settings::text(const SettingKey &k) const
{
    return m_ini.readString(QString::fromLatin1(k.section), k.key, k.def);
}

int Settings::integer(const SettingKey &k) const
{
    // A key with an empty default gives 0 here when the entry is missing or not a number.
    return m_ini.readInteger(QString::fromLatin1(k.section), k.key, k.def.toInt());
}

int Settings::integer(const SettingKey &k, int min, int max) const
{
    const int v = integer(k);
    // A value out of range is replaced by the default, not moved to the nearest limit: with the
    // limits 1 and 65535 a stored 70000 for CallMonitorPort gives 1012. The limits are the
    // arguments, not k.min and k.max, and the default is returned without being checked against
    // them.
    return v < min || v > max ? k.def.toInt() : v;
}

bool Settings::boolean(const SettingKey &k) const
{
    // The default text follows the same rule as a stored value: "1" gives true, "0" and the empty
    // text give false.
    return m_ini.readBool(QString::fromLatin1(k.section), k.key, k.def.toInt() != 0);
}

bool Settings::exists(const SettingKey &k) const
{
    return m_ini.valueExists(QString::fromLatin1(k.section), k.key);
}

QList<std::pair<QString, QString>> Settings::variables() const
{
    QList<std::pair<QString, QString>> out;
    for (const QString &line : m_ini.readSectionValues(QString::fromLatin1(Variables))) {
        // The first "=" ends the name, so a value may hold more of them, as the address in MapView
        // does. This relies on names without "=", which isVariable() ensures for those written
        // through setVariable().
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        out.append({line.left(eq), line.mid(eq + 1)});
    }
    return out;
}

bool Settings::isVariable(const QString &name, const QString &value)
{
    // Static, so the pattern is compiled once and not at each call.
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    const QString n = name.trimmed();
    // Accepts only what can stand on one line and be read back under the same name. A name "a=b"
    // would come back as "a" with a value starting "b=", a line break would start a new line, and
    // ";", "#" or "[" in front would make the line a comment or a heading. Names with surrounding
    // blanks are refused rather than trimmed, so the caller knows that the stored name is the one
    // it gave. The value may contain "=" but no line break.
    return !n.isEmpty() && n == name && !n.contains(QLatin1Char('=')) && !n.contains(lineBreak) &&
           !value.contains(lineBreak) && !n.startsWith(QLatin1Char(';')) &&
           !n.startsWith(QLatin1Char('#')) && !n.startsWith(QLatin1Char('['));
}

bool Settings::setVariable(const QString &name, const QString &value)
{
    // False has two meanings for the caller: here nothing was stored at all, whereas a false from
    // writeString() means the value is in memory and still waits to reach the disk. Calling
    // isVariable() first tells them apart.
    if (!isVariable(name, value))
        return false;
    return m_ini.writeString(QString::fromLatin1(Variables), name, value);
}

QStringList Settings::problems() const
{
    // The three checks are independent, so the list holds from none to three messages, in this
    // order; an empty list means there is nothing to tell the user.
    QStringList out;
    const QString file = QDir::toNativeSeparators(m_ini.fileName());
    // The form of arg() with two texts fills %1 and %2 in one pass. Two chained calls would also
    // replace a "%2" that happens to be part of the file path.
    if (!m_ini.loadError().isEmpty())
        out << translate("messageSettingsUnreadable",
                         "Die Einstellungsdatei %1 konnte nicht gelesen werden (%2). Es gelten die "
                         "Voreinstellungen, und die Datei wird nicht verändert.")
                   .arg(file, m_ini.loadError());
    if (!m_ini.invalidLines().isEmpty())
        out << translate("messageSettingsInvalidLines",
                         "Die Einstellungsdatei %1 enthält ungültige Zeilen (Zeile %2). Sie werden "
                         "übergangen und bleiben erhalten.")
                   .arg(file, lineList(m_ini.invalidLines()));
    if (!m_ini.duplicateLines().isEmpty())
        out << translate("messageSettingsDuplicateKeys",
                         "Die Einstellungsdatei %1 enthält doppelte Schlüssel (Zeile %2). Es gilt "
                         "jeweils der erste Eintrag.")
                   .arg(file, lineList(m_ini.duplicateLines()));
    return out;
}

bool Settings::setText(const SettingKey &k, const QString &value)
{
    // The value is written as given, without a check against the key's type or range. The result
    // is that of IniFile, so after a false the reads already answer with the new value.
    return m_ini.writeString(QString::fromLatin1(k.section), k.key, value);
}

bool Settings::setInteger(const SettingKey &k, int value)
{
    return m_ini.writeInteger(QString::fromLatin1(k.section), k.key, value);
}

bool Settings::setBoolean(const SettingKey &k, bool value)
{
    return m_ini.writeBool(QString::fromLatin1(k.section), k.key, value);
}

QString Settings::secret(const SettingKey &k) const
{
    // The check works in debug builds only. In a release build a key of another type would go on
    // to the decryption.
    Q_ASSERT(k.type == SettingKey::Encrypted);
    const QString stored = text(k);
    // No password stored is a normal state, so it is answered before the pass phrase is looked up;
    // otherwise a fresh installation without a phrase would run into the exception below.
    if (stored.trimmed().isEmpty())
        return QString();
    // The phrase belongs to the section, not to the single key, so the smtp, database and web
    // passwords each ask with their own section name. Reading has to use the same name as
    // setSecret().
    const QString phrase = SettingsCipher::storedPassPhrase(QString::fromLatin1(k.section));
    // A missing phrase is thrown and not answered with an empty text, which the caller could not
    // tell from "no password set". Callers have to be ready to catch it; the message names the
    // entry, for example "smtp/password", and the file that should hold the phrase.
    if (phrase.isEmpty())
        throw SettingsCipher::PassPhraseError(
            translate("messageSettingsNoPassPhrase",
                      "Das gespeicherte Passwort (%1) kann nicht gelesen werden, weil sein "
                      "Schlüssel in %2 fehlt. Bitte geben Sie das Passwort neu ein.")
                .arg(QString::fromLatin1(k.section) + QLatin1Char('/') + k.key,
                     QDir::toNativeSeparators(SettingsCipher::passPhraseFile())));
    return SettingsCipher::decrypt(stored, phrase);
}

bool Settings::setSecret(const SettingKey &k, const QString &plain)
{
    Q_ASSERT(k.type == SettingKey::Encrypted);
    // An empty password is stored as nothing and needs no pass phrase.
    if (plain.isEmpty())
        return setText(k, QString());
    // The text is encrypted before setText() is entered, so if the cipher throws, the stored
    // password stays as it was. Only the empty text takes the short way above: a password of
    // blanks is encrypted like any other and is not mistaken for a missing one by secret().
    return setText(k, SettingsCipher::encrypt(
                          plain, SettingsCipher::passPhrase(QString::fromLatin1(k.section))));
}
