#pragma once

#include <QSqlError>
#include <QString>

#include <stdexcept>

// An error of a database statement, carrying the driver's text; it reaches the user through the
// central error handler unless the operation catches it.
struct DbError : std::runtime_error {
    explicit DbError(const QString &text) : std::runtime_error(text.toStdString()) {}
    explicit DbError(const QSqlError &error) : DbError(textOf(error)) {}
    QString text() const { return QString::fromStdString(what()); }

    // The text of a statement's error. Qt's MariaDB driver reads the server's message of a
    // prepared statement as Latin-1 although the session sends UTF-8 (a trigger's "ü" arrives as
    // "Ã¼"); such a message is read again as the UTF-8 it was. A message read right, or one
    // whose bytes are no UTF-8, stays as it is.
    static QString textOf(const QSqlError &error)
    {
        const QString message = error.databaseText();
        if (!error.driverText().startsWith(QLatin1String("QMYSQL")))
            return error.text();
        bool wide = false;
        for (const QChar c : message) {
            if (c.unicode() > 0xFF)
                return error.text();
            wide = wide || c.unicode() > 0x7F;
        }
        if (!wide)
            return error.text();
        const QByteArray bytes = message.toLatin1();
        const QString decoded = QString::fromUtf8(bytes);
        if (decoded.toUtf8() != bytes)
            return error.text();
        return QSqlError(error.driverText(), decoded, error.type(), error.nativeErrorCode()).text();
    }
};
