/*
 * Appends unhandled errors to a text log and builds the matching message for the user. append()
 * reports failure through its result and shows nothing itself.
 */
#include "errorLog.h"

#include "clock.h"
#include "dateFormat.h"
#include "localizer.h"

#include <QFile>

bool ErrorLog::append(const QString &logFile, const QString &message, const QString &errorClass,
                      const QString &sender)
{
    QFile file(logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Read once, so that date and time belong to the same moment even around midnight.
    const QDateTime now = Clock::now();
    QString oneLine = message;
    // Windows line ends go first; otherwise their carriage returns would stay in the line.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString sep = QStringLiteral("   ");
    const QString line = DateFormat::shortDate(now.date()) + sep +
                         DateFormat::longTime(now.time()) + sep + oneLine + sep + errorClass + sep +
                         sender + QStringLiteral("\n");
    const QByteArray bytes = line.toUtf8();
    // The comparison counts UTF-8 bytes, not characters, so umlauts do not upset it.
    return file.write(bytes) == bytes.size();
}

QString ErrorLog::userText(const QString &message)
{
    return translate("stringProgramError", "Programmfehler") + QStringLiteral(" Corvina pro:\n") +
           message;
}
