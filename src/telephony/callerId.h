#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class Settings;

// What the program does with an incoming call, whichever monitor reported it: find the caller's
// name, compose the notice and append the call to the call log (isdnlog.txt in the data folder),
// as the "isdn" settings say.
class CallerId
{
public:
    // The contact lookup (the store's getCallingName); it may throw, the name is empty then.
    using Lookup = std::function<QString(const QString &number)>;

    CallerId(Settings &settings, Lookup lookup, QString logFile);

    struct Call {
        QDateTime when;
        QString calling; // as reported; empty when withheld
        QString called;
        QString name;   // the caller's name, "n/a" or "unbekannt" for a withheld number
        QString notice; // the notice's text ("<br>" line breaks); empty when "message" is off
        bool logged = false;
        QString logError; // why the log line could not be written
    };

    // Handles a call: the name (a withheld number gives `withheldName`, no lookup), the notice
    // text when "message" is on, the log line when "log" is on.
    Call handle(const QString &calling, const QString &called, const QString &withheldName);

    // The number that is looked up: with "sign" on, a first character equal to "number" (the
    // outside-line digit) is removed.
    QString lookupNumber(const QString &calling) const;
    static QString noticeText(const QDateTime &when, const QString &name, const QString &called);
    // One line of the log, without its CR LF.
    static QString logLine(const QDateTime &when, const QString &name, const QString &called);
    // Appends a line to the log in the 8-bit code page, with CR LF; the file is created when
    // missing. False with `error` when it cannot be written.
    static bool appendLog(const QString &fileName, const QString &line, QString *error);
    QString logFile() const { return m_logFile; }

private:
    Settings &m_settings;
    Lookup m_lookup;
    QString m_logFile;
};
