#pragma once

#include "iniFile.h"

#include <QList>
#include <QString>

// Every key of pref.ini is declared once, here, with its section, type and default. Code asks
// these declarations and never repeats a key string or a default.
struct SettingKey {
    enum Type { Text, Integer, Boolean, Encrypted };
    const char *section;
    QString key;
    Type type;
    QString def;
};

namespace Keys {
// section program
extern const SettingKey AppWidth, AppHeight, AppGrid, Edit, Documents, Images, Language,
    ShowBirthday, DateSort, WebAction, SyncPort, LocalMail, EmailReceiver1, EmailReceiver2,
    EmailFailover, Backup, Report, Label, ExportPath, ImportPath, Ecb, Icb;
// section user
extern const SettingKey UserOrganisation, UserLastname, UserFirstname, UserSalutation, UserTitle,
    UserStreet, UserPostcode, UserCity, UserCountry, UserPhone, UserFax, UserMobil, UserEmail,
    UserInternet, UserBank, UserBankcode, UserBankaccount, UserTax, UserUstid, UserDefinably;
// section fields
SettingKey labelDefinably(int n); // n = 1..10
SettingKey actionDefinably(int n); // n = 1..10
extern const SettingKey ActionPhone, ActionMobile, Handler1, Handler2, Parameter1, Parameter2;
// section smtp
extern const SettingKey SmtpServer, SmtpMail, SmtpUser, SmtpPassword, SmtpPort, SmtpIntervall,
    SmtpSsl;
// section isdn
extern const SettingKey IsdnMessage, IsdnSign, IsdnNumber, IsdnLog;
// section layout, n = 1..4
SettingKey tabCaption(int n);
SettingKey tabFont(int n);
SettingKey tabBackground(int n);
SettingKey tabCollaps(int n);
// section database
extern const SettingKey DbProvider, DbServer, DbPort, DbDatabase, DbUser, DbPassword;
// section label
extern const SettingKey LabelRFontName, LabelRFontSize, LabelRFontBold, LabelRFontItalic,
    LabelSFontName, LabelSFontSize, LabelSFontBold, LabelSFontItalic, LabelSender;
// section variables
extern const SettingKey SearchIndex, LabelUserDefinably, ReportTitle, ReportReport, IoText,
    IoField, OutEncoding, SearchNumber, SearchInvers, MapView;

// Every declared key, the numbered families expanded.
QList<SettingKey> all();
} // namespace Keys

// The program-wide settings object: the open pref.ini, read through the key declarations.
class Settings
{
public:
    explicit Settings(const QString &fileName);

    IniFile &ini() { return m_ini; }
    const IniFile &ini() const { return m_ini; }

    QString text(const SettingKey &k) const;
    int integer(const SettingKey &k) const;
    bool boolean(const SettingKey &k) const;

    bool setText(const SettingKey &k, const QString &value);
    bool setInteger(const SettingKey &k, int value);
    bool setBoolean(const SettingKey &k, bool value);

    // What is wrong with the file as it was read (unreadable, garbage lines, duplicate keys), one
    // message each, for the user; empty for a sound file.
    QStringList problems() const;

private:
    IniFile m_ini;
};
