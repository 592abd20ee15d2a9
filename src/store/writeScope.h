#pragma once

#include <QSqlDatabase>
#include <QString>

// The statements of one call written all or not at all. Outside a transaction the scope is a
// transaction of its own; inside a caller's transaction it is a savepoint, so that a failure
// takes back exactly this call's rows and neither leaves them for the caller's commit nor undoes
// the caller's work. Left without commit() (an exception), it rolls back.
//
// SQLite's SAVEPOINT is both at once: outside a transaction it begins one. A MariaDB session
// takes a SAVEPOINT outside a transaction without complaint and then commits every statement on
// its own, so there the scope asks the session first and begins a transaction when none is open.
class WriteScope
{
public:
    // Begins the scope; `name` is the savepoint's (an identifier of the program). Throws DbError.
    WriteScope(QSqlDatabase db, const QString &name);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    // Ends the scope keeping its rows. Throws DbError.
    void commit();
    // Takes the rows back (what the destructor does when commit() was not called).
    void rollback();

private:
    enum class Mode { None, Own, Savepoint };
    QSqlDatabase m_db;
    QString m_name;
    Mode m_mode = Mode::None;
};
