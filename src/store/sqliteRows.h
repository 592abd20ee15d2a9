#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlQuery;
struct sqlite3;
struct sqlite3_stmt;

// A statement read row by row straight from the SQLite connection under a QSQLITE database, for
// the paths that read every contact: no cached result and no QVariant for each value. On another
// driver (a MariaDB server) the rows come through a forward-only QSqlQuery, with the same values.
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
    std::unique_ptr<QSqlQuery> m_query;
};

// A statement run many times with new values straight on the SQLite connection under a QSQLITE
// database, for the writers of many rows: values are bound by position without Qt's placeholder
// bookkeeping, and stored as Qt's SQLite driver stores them (text as text, NULL as NULL, numbers
// as numbers, byte arrays as blobs). On another driver it is a prepared QSqlQuery.
class SqliteStatement
{
public:
    // Prepares the statement. Throws DbError.
    SqliteStatement(const QSqlDatabase &db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds the value of the parameter at position (0 for the first).
    void bind(int position, const QVariant &value);
    // Runs the statement with the bound values, then makes it ready for the next ones (the
    // bindings are cleared). Throws DbError.
    void exec();
    // The rowid (the auto-increment key) of the row the last exec inserted.
    qint64 lastInsertId() const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::unique_ptr<QSqlQuery> m_query;
    qint64 m_lastInsertId = 0;
};
