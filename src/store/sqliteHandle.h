#pragma once

#include <QSqlDatabase>

struct sqlite3;

// The SQLite connection under a QSQLITE database, for what Qt's driver does not offer (online
// backup, interrupting a statement, reading text columns as their stored UTF-8); null when the
// database is closed or no SQLite database.
sqlite3 *sqliteHandle(const QSqlDatabase &db);
