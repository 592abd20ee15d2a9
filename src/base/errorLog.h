#pragma once

#include <QString>

// log.txt in the data folder: one line per unhandled error with date, time, message, error
// class and sender, separated by three blanks.
namespace ErrorLog {
bool append(const QString &logFile, const QString &message, const QString &errorClass,
            const QString &sender);
// The text shown to the user for an unhandled error.
QString userText(const QString &message);
} // namespace ErrorLog
