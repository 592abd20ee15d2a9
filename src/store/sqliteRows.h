#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A statement read row by row straight from the SQLite connection under a QSQLITE database, for
// the paths that read every contact: no cached result and no QVariant for each value.
class SqliteRows
{
public:
    // Prepares the statement. Throws DbError.
    SqliteRows(const QSqlDatabase &db, const QString &sql);
    ~SqliteRows();
    SqliteRows(const SqliteRows &) = delete;
    SqliteRows &operator=(const SqliteRows &) = delete;

    // Steps to the next row; false after the last. Throws DbError.
    bool next();
    // A column of the current row as QSqlQuery::value(column).toString() gives it through Qt's
    // SQLite driver: NULL as empty text, integers in decimal, real numbers as QVariant writes a
    // double.
    QString text(int column) const;
    // A column of the current row as an integer (0 for NULL or text that is no number).
    qint64 integer(int column) const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};
