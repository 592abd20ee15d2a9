#pragma once

#include "store/sqlDialect.h"

#include <QString>

#include <functional>
#include <optional>

class Settings;

// Where a store lives, as the command line names it:
//   mariadb://USER@HOST[:PORT]/DATABASE   a database on a MariaDB server (port 3306 by default)
//   sqlite:FILE                           a store file
// A password never goes into the address (see resolvePassword).
struct StoreUrl {
    SqlDialect::Provider provider = SqlDialect::Provider::SQLite;
    QString file; // SQLite
    QString user, host, database;
    int port = 3306;

    bool isServer() const { return provider == SqlDialect::Provider::MariaDB; }
    // The address again, in its normal form (a relative file made absolute).
    QString text() const;

    // The address, or nothing with *error saying what is wrong with it.
    static std::optional<StoreUrl> parse(const QString &text, QString *error);
};

// Where the password of a server address comes from, in this order: the environment variable
// CRVP_DB_PASSWORD (for scripts); the password stored in the data root's settings (section
// database, through the settings cipher) when the address names the stored user on the stored
// server; a prompt without echo when standard input is a terminal. Nothing with *error when none
// of them gives one.
struct PasswordSources {
    const Settings *settings = nullptr;
    // Asks on the terminal; empty when standard input is no terminal (tests replace it).
    std::function<std::optional<QString>(const QString &prompt)> prompt = promptOnTerminal;

    static std::optional<QString> promptOnTerminal(const QString &prompt);
};
std::optional<QString> resolvePassword(const StoreUrl &url, const PasswordSources &sources,
                                       QString *error);
