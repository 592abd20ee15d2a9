/*
 * Turns a reported call into a name, a notice text and a log line. handle() takes the time once
 * and finds the name through the lookup; the notice and the log line, each switched by its own
 * setting, are then built from both. A failed lookup or log write shows in the returned Call and
 * does not stop the rest.
 */
#include "callerId.h"

#include "base/clock.h"
#include "base/codePage.h"
#include "base/dateFormat.h"
#include "base/localizer.h"
#include "base/settings.h"

#include <QFile>

CallerId::CallerId(Settings &settings, Lookup lookup, QString logFile)
    : m_settings(settings), m_lookup(std::move(lookup)), m_logFile(std::move(logFile))
{
}

// With "0" as the digit, "0030123" is looked up as "030123": one leading match goes, the rest
// stays. A setting of two or more characters switches the removal off.
QString CallerId::lookupNumber(const QString &calling) const
{
    const QString digit = m_settings.text(Keys::IsdnNumber);
    if (m_settings.boolean(Keys::IsdnSign) && !digit.isEmpty() && calling.startsWith(digit.at(0)) &&
        digit.size() == 1)
        return calling.mid(1);
    return calling;
}

QString CallerId::noticeText(const QDateTime &when, const QString &name, const QString &called)
{
    return QStringLiteral("      ") + DateFormat::shortDate(when.date()) + QStringLiteral(" - ") +
           DateFormat::longTime(when.time()) + QStringLiteral("<br>       ") +
           translate("stringCallFrom", "Anruf von:") + QLatin1Char(' ') + name + QLatin1Char(' ') +
           translate("stringCallTo", "an") + QLatin1Char(' ') + called + QStringLiteral("<br>");
}

QString CallerId::logLine(const QDateTime &when, const QString &name, const QString &called)
{
    return DateFormat::shortDate(when.date()) + QStringLiteral(" - ") +
           DateFormat::longTime(when.time()) + QLatin1Char('|') + name + QLatin1Char('|') + called;
}

bool CallerId::appendLog(const QString &fileName, const QString &line, QString *error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // A line break inside a name or number would split the record.
    QString clean = line;
    // Each character is replaced on its own, so a CR LF pair becomes two blanks.
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = CodePage::toAnsi(clean) + "\r\n";
    // The write may only reach QFile's buffer, so a full disk can show up as late as the flush;
    // both must succeed before the line counts as logged.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

CallerId::Call CallerId::handle(const QString &calling, const QString &called,
                                const QString &withheldName)
{
    Call call;
    call.when = Clock::now();
    call.calling = calling;
    call.called = called;
    if (calling.isEmpty()) {
        call.name = withheldName;
    } else if (m_lookup) {
        // The shortened number serves the lookup alone; call.calling keeps what was reported.
        try {
            call.name = m_lookup(lookupNumber(calling));
        } catch (const std::exception &) {
            // No database at hand: the call is still shown and logged, without a name.
            call.name.clear();
        }
    }
    if (m_settings.boolean(Keys::IsdnMessage))
        call.notice = noticeText(call.when, call.name, called);
    if (m_settings.boolean(Keys::IsdnLog))
        call.logged = appendLog(m_logFile, logLine(call.when, call.name, called), &call.logError);
    return call;
}
