#pragma once

#include <QString>

#include <stdexcept>

// An error of a database statement, carrying the driver's text; it reaches the user through the
// central error handler unless the operation catches it.
struct DbError : std::runtime_error {
    explicit DbError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};
