#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <utility>

// The statements and fragments of the store that differ between the database products it runs
// on. Every piece of SQL that is written for one product only is made here, chosen by the
// provider; code elsewhere asks for it by what it is for. Identifiers come from the table list
// below, never from outside input.
//
// SQLite is the local file (the schema of a new file is res/schema.sql and the data module's
// upgrade, which this table list mirrors); MariaDB is a server reached through Qt's QMYSQL driver.
namespace SqlDialect {

enum class Provider { SQLite, MariaDB };

// The provider of an open connection: MariaDB for Qt's QMYSQL driver, SQLite otherwise.
Provider providerOf(const QSqlDatabase &db);

// What a column holds. SQLite keeps any value in any column; the kind is what the program writes
// there, and on MariaDB it is the column's type.
enum class Kind {
    Integer, // INTEGER in SQLite (integer affinity), BIGINT on MariaDB
    Text,    // VARCHAR/TEXT in SQLite (text affinity), text on MariaDB
    Moment,  // DATE/DATETIME in SQLite (numeric affinity): 'YYYY-MM-DD[ HH:MM:SS]' as text,
             // text on MariaDB, so that any stored form survives (SQLite checks no dates)
};

struct Column {
    QString name;
    Kind kind;
    int width = 0; // the declared VARCHAR width in SQLite; 0 for unbounded or no text
    bool notNull = false;
    bool defaultZero = false;
};

struct Index {
    QString name;
    QStringList columns;
};

struct Table {
    QString name;
    QList<Column> columns; // in the order SQLite's upgraded schema has them
    // The columns that order the rows the same way on both products (the key, or all columns
    // where the table has none).
    QStringList orderBy;
    // The integer primary key, empty when the table has none.
    QString primaryKey;
    bool autoIncrement = false; // the key is given out by the database
    // A text primary key (sync_window.client_id).
    QString textKey;
    QList<Index> indexes; // those of res/schema.sql; the program's own SQLite indexes aside
    // Made by Tdata::ensureAddedTables when a store from before it lacks it (a file and a server
    // store alike); a store without it is not refused.
    bool addedLater = false;
    // Indexes that refuse a second row with the same values (made with the table).
    QList<Index> uniqueIndexes;

    QStringList columnNames() const;
    const Column *column(const QString &name) const;
};

// The store's tables: contacts, groups, contact2group, gender, crvp (version), synchronization,
// sync_window and protocol (the change log), in the order a copy fills them.
const QList<Table> &storeTables();

// The statements that make one table of storeTables() with its indexes when it is missing, in
// the provider's form (on the file as the program's upgrade makes it).
QStringList createTableIfMissing(Provider provider, const Table &table);

// The width of a text column on MariaDB: 0 for unbounded (LONGTEXT, up to 4 GB); key columns get
// a VARCHAR of this many characters, since a key cannot be unbounded there.
int serverTextWidth(const Table &table, const Column &column);

// An identifier as the provider quotes it.
QString quoted(Provider provider, const QString &identifier);

// The current UTC time as text 'YYYY-MM-DD HH:MM:SS', the form SQLite's datetime('now') gives
// and the change log stores.
QString utcNow(Provider provider);
// NULL-safe equality: true for two NULLs, false for NULL and a value.
QString nullSafeEqual(Provider provider, const QString &left, const QString &right);

// Statements made by the dialect for a MariaDB store: sets up the session (strict, ids of 0 kept
// as given), the tables with the given next key of each auto-increment table (name -> id), and
// the indexes. SQLite's schema is made by res/schema.sql and the data module instead.
QStringList sessionSetup(Provider provider);
QStringList createTables(Provider provider, const QList<std::pair<QString, qint64>> &nextIds);
// The three change-log triggers on contacts: a protocol row for every insert ('i' with the new
// row's key), update ('u', the old key) and delete ('d', the old key), stamped with utcNow().
QStringList changeLogTriggers(Provider provider);
QStringList changeLogTriggerNames();
// Drops a store table (made by createTables) with its triggers.
QString dropTable(Provider provider, const QString &table);

// Which of these tables exist: a statement of one column, the table names.
QString existingTablesQuery(Provider provider);
// The columns of a table, one per row, in their order: a statement with the table name bound
// at position 0 (SQLite takes it as a table-valued function argument).
QString columnsQuery(Provider provider);
// The next id an auto-increment table gives out, minus one (SQLite: sqlite_sequence; MariaDB:
// the table's AUTO_INCREMENT - 1); one row with one column, the table name bound at position 0.
// No row when the table never gave one out.
QString lastGivenIdQuery(Provider provider);

// Every row of a table in its order, the columns of the table list.
QString selectAll(Provider provider, const Table &table);
// Insert of `rows` rows at once with positional placeholders, the columns of the table list.
QString insertRows(Provider provider, const Table &table, int rows);
// A read-only transaction over all tables, and its end.
QString beginReadOnly(Provider provider);
QString beginWrite(Provider provider);

// SQLite's LIKE: `pattern` (not yet a literal) with "%" for any run of characters and "_" for one,
// A-Z matched regardless of case and every other character exactly. On MariaDB, whose LIKE would
// follow the column's collation, it is the equivalent case-sensitive regular expression, so that
// both products find the same rows.
QString like(Provider provider, const QString &expression, const QString &pattern);
// The digits a stored phone number is compared by, as an expression over `column` (the same
// text is the expression of SQLite's phone index and of the caller lookup's condition): text
// before the first digit or "+" is dropped, and everything from the first character that is none
// of the digits, "+", blank, "/", "-", ".", "(" and ")" on; then "(0)" (the trunk zero written
// after a country code) is dropped, the blanks, slashes, dashes, dots and brackets removed and
// "+" read as "00". Tdata::phoneDigits is the same rule for a number in hand.
QString phoneDigits(Provider provider, const QString &column);
// A text as an SQL string literal: quotes doubled, NUL removed, a lone surrogate made U+FFFD (the
// MariaDB session takes backslashes literally, see sessionSetup).
QString literal(const QString &text);

// An ORDER BY of contacts as the program states it ("ORDER BY lastname,firstname", "ORDER BY
// t.city DESC") in the provider's SQL: every term that is a text column of contacts, alone or
// after a table name and with ASC or DESC, is compared in German name order (see
// GermanCollation; on MariaDB the column as a CHAR of its width in the UCA 14 collation that
// orders the same way), every other term stays as it is. A non-empty `tieBreak` (a column that
// tells rows apart, "id") is added as the last term, so that equal names keep one order on both
// products. An empty order stays empty.
// `overServerOrder`: the statement orders the contacts table itself on a store that has
// serverNameOrder(); the last and first name then come from its indexed columns.
QString orderBy(Provider provider, const QString &order, const QString &tieBreak = QString(),
                bool overServerOrder = false);
// A text expression compared in German name order; `width` is the characters MariaDB compares.
QString germanText(Provider provider, const QString &expression, int width);
// The SQLite index the list's name order is read from: its name carries the collator's version,
// so that a file indexed under another version is found out (nameOrderIndexes) and indexed
// again. Empty when ICU has no German collator.
QString nameOrderIndexName();
QString nameOrderIndex();
// The names of the name order indexes a file has, of whatever version; one column.
QString nameOrderIndexes();
// MariaDB: the generated columns of the last and first name in German order, and their index,
// for the list's start-up order (made with the table; added to a store made before); the number
// of such indexes the store has (0 or 1).
QStringList serverNameOrder();
QString serverNameOrderProbe();

// True when the stored date's day and month are today's, the desktop's local date (on MariaDB
// from the desktop's offset to UTC when the statement is made).
QString birthdayToday(Provider provider);
// Orders by the month, then the day of the stored birthday.
QString birthdayOrder(Provider provider);
// A one-row statement answering whether a table of that name exists: SQLite's temp schema for a
// temporary one. MariaDB lists no temporary tables, so the statement reads the table and fails
// when it is missing.
QString tableProbe(Provider provider, const QString &table, bool temporary);

// The write statements of a merge and its undo (see Tdata::mergeContacts).
// A temporary copy of `select`'s rows: on SQLite with untyped columns, so that every value keeps
// its storage class; on MariaDB with the source's column types.
QStringList temporaryCopy(Provider provider, const QString &table, const QStringList &columns,
                          const QString &select);
QString dropTemporary(Provider provider, const QString &table);
// Sets the listed columns of every contact whose id is in `copy` to the copy's values.
QString restoreContacts(Provider provider, const QStringList &columns, const QString &copy);
// The key of a group link row ("rowid" on SQLite); empty on MariaDB, whose links have none.
QString linkRowKey(Provider provider);

// The unique index of contacts by their sync key: no two contacts share a key, whatever writers
// run at once. Made by Tdata::ensureUniqueKeys once every duplicate has a key of its own.
QString serverKeyIndex(Provider provider);
// A row when the unique key index is there.
QString serverKeyIndexProbe(Provider provider);
// Drops the plain key index that earlier versions made (when it is there).
QString dropPlainServerKeyIndex(Provider provider);
// The id and key of every contact whose key another contact has too or that is empty, by key and
// id: the first of each key keeps it.
QString duplicateKeys();

// MariaDB: whether the session has a transaction open.
QString inTransactionQuery();
// MariaDB: InnoDB's auto-increment lock mode (2 when the ids of one multi-row insert may be
// interleaved with another session's).
QString autoIncrementLockModeQuery();
// MariaDB: loads the client's file into the table's columns, one row per line ended by LF, the
// fields separated by TAB, a backslash escaping TAB, LF, CR, NUL ("\0") and itself, "\N" for
// NULL, the text in UTF-8. The session's NO_BACKSLASH_ESCAPES (see sessionSetup) is assumed.
QString loadLocalFile(const QString &fileName, const QString &table, const QStringList &columns);
// MariaDB: the number of warnings of the last statement, and the first of them.
QString warningCountQuery();
QString firstWarningQuery();
// MariaDB: the first id the last insert gave (of its first row).
QString lastInsertIdQuery();
// MariaDB: the session's id, and the statement another session of the same user ends the
// session's running statement with.
QString sessionIdQuery();
QString cancelStatementOf(qint64 session);

} // namespace SqlDialect
