#pragma once

#include "iniFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <limits>
#include <utility>

// Every key of pref.ini is declared once, here, with its section, type and default. Code asks
// these declarations and never repeats a key string or a default.
struct SettingKey {
    enum Type { Text, Integer, Boolean, Encrypted };
    const char *section;
    QString key;
    Type type;
    QString def;
    // Integer keys: the whole numbers the key accepts.
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();

    // Whether a text is a whole number the key accepts (within min..max).
    bool accepts(const QString &text) const;
};

namespace Keys {
// section program
extern const SettingKey AppWidth, AppHeight, AppGrid, Edit, Documents, Images, Language,
    ShowBirthday, DateSort, WebAction, SyncPort, LocalMail, EmailReceiver1, EmailReceiver2,
    EmailFailover, HelpUrl, ContactUrl, RemoteSupport, Backup, Report, Label, ExportPath,
    ImportPath, Ecb, Icb;
// section user
extern const SettingKey UserOrganisation, UserLastname, UserFirstname, UserSalutation, UserTitle,
    UserStreet, UserPostcode, UserCity, UserCountry, UserPhone, UserFax, UserMobil, UserEmail,
    UserInternet, UserBank, UserBankcode, UserBankaccount, UserTax, UserUstid, UserDefinably;
// section fields
SettingKey labelDefinably(int n);  // n = 1..10
SettingKey actionDefinably(int n); // n = 1..10
extern const SettingKey ActionPhone, ActionMobile, Handler1, Handler2, Parameter1, Parameter2;
// section smtp
extern const SettingKey SmtpServer, SmtpMail, SmtpUser, SmtpPassword, SmtpPort, SmtpIntervall,
    SmtpSsl;
// section isdn
extern const SettingKey IsdnMessage, IsdnSign, IsdnNumber, IsdnLog, IsdnCountryCode;
// section callmonitor
extern const SettingKey CallMonitorEnabled, CallMonitorHost, CallMonitorPort;
// section carddavserver
extern const SettingKey CarddavServerEnabled, CarddavServerPort, CarddavServerListen;
// section layout, n = 1..4
SettingKey tabCaption(int n);
SettingKey tabFont(int n);
SettingKey tabBackground(int n);
SettingKey tabCollaps(int n);
// section database
extern const SettingKey DbProvider, DbServer, DbPort, DbDatabase, DbUser, DbPassword, DbUseServer;
// section label
extern const SettingKey LabelRFontName, LabelRFontSize, LabelRFontBold, LabelRFontItalic,
    LabelSFontName, LabelSFontSize, LabelSFontBold, LabelSFontItalic, LabelSender;
// section variables
extern const SettingKey SearchIndex, LabelUserDefinably, ReportTitle, ReportReport, IoText, IoField,
    OutEncoding, SearchNumber, SearchInvers, MapView;
// section web: the addresses (scheme, host, port) of the SMS gateway and the address analysis,
// and the gateway account
extern const SettingKey WebSmsServer, WebSmsEmail, WebSmsPassword, WebAnalysisServer;

// Every declared key, the numbered families expanded.
QList<SettingKey> all();
} // namespace Keys

// The program-wide settings object: the open pref.ini, read through the key declarations.
// Every write that changes what the file holds is announced by changed(), whether it came
// through the typed setters or through ini().
class Settings : public QObject
{
    Q_OBJECT
public:
    explicit Settings(const QString &fileName, QObject *parent = nullptr);

    IniFile &ini() { return m_ini; }
    const IniFile &ini() const { return m_ini; }

    QString text(const SettingKey &k) const;
    int integer(const SettingKey &k) const;
    // The declared default when the stored number lies outside min..max.
    int integer(const SettingKey &k, int min, int max) const;
    bool boolean(const SettingKey &k) const;
    // Whether the file holds the key at all.
    bool exists(const SettingKey &k) const;

    bool setText(const SettingKey &k, const QString &value);
    bool setInteger(const SettingKey &k, int value);
    bool setBoolean(const SettingKey &k, bool value);

    // Keys of type Encrypted keep the cipher's Base64 text in the file (text() answers that);
    // these two decipher and encipher it with the installation's pass phrase of the key's
    // section. Nothing stored is an empty password and needs no pass phrase. secret() never
    // creates the pass-phrase file; it throws SettingsCipher::Error, whose text is meant for the
    // user, when a stored value cannot be read (no or unreadable pass-phrase file, "Invalid
    // data"), and the caller goes on with an empty password. setSecret() makes the pass phrase
    // at first need and throws SettingsCipher::Error before anything is written when it cannot.
    QString secret(const SettingKey &k) const;
    bool setSecret(const SettingKey &k, const QString &plain);

    // The free name=value pairs of section variables (the program's own keys among them), in file
    // order, and writing one of them.
    // A name must be a key the file can hold (no "=", no line break, no comment or section mark
    // at its start) and the value a single line; anything else is refused without writing.
    QList<std::pair<QString, QString>> variables() const;
    bool setVariable(const QString &name, const QString &value);
    static bool isVariable(const QString &name, const QString &value);

    // Gathers the writes made during its life into one write of the file, which re-reads the
    // file and changes only the lines of these keys (IniFile::beginBatch).
    class Batch
    {
    public:
        explicit Batch(Settings &settings) : m_ini(settings.ini()) { m_ini.beginBatch(); }
        ~Batch() { m_ini.endBatch(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        IniFile &m_ini;
    };

    // What is wrong with the file as it was read (unreadable, garbage lines, duplicate keys), one
    // message each, for the user; empty for a sound file.
    QStringList problems() const;

Q_SIGNALS:
    // A write changed the key's value in the file; key is empty when a whole section was erased.
    void changed(const QString &section, const QString &key);

private:
    IniFile m_ini;
};
