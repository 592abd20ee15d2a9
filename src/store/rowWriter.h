#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class SqliteStatement;
class QSqlQuery;
class QTemporaryFile;

// Inserts many rows into one table and collects the ids they got. On SQLite every row is one
// bound statement on the file (SqliteStatement). On a MariaDB server the rows are written to a
// temporary file of our own and loaded with one LOAD DATA LOCAL INFILE at flush(): the server
// parses and inserts them in one go (the table's triggers fire for each row). A value the column
// cannot take, which the server only warns about in a load, fails the flush as it fails an
// INSERT. Where the server or the client refuses local files, rows go in INSERT statements of up
// to a few hundred rows. Either way their ids are consecutive from the first one the server
// reports, which InnoDB guarantees for such an insert unless its auto-increment lock mode is
// "interleaved" (2): then every row is an INSERT of its own.
class RowWriter
{
public:
    // Throws DbError.
    RowWriter(QSqlDatabase db, const QString &table, const QStringList &columns);
    ~RowWriter();
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    // Adds a row: one value per column, missing ones NULL. Throws DbError.
    void add(const QVariantList &values);
    // Writes the rows still held back. Throws DbError.
    void flush();
    // The ids of the rows written so far, in the order they were added (after flush()).
    const QList<qlonglong> &ids() const { return m_ids; }
    // Whether the ids are collected (off by default: a large import that needs none keeps none).
    void collectIds(bool on) { m_collect = on; }

private:
    QString statement(int rows) const;
    bool startLoadFile();
    void appendToLoadFile(const QVariantList &values);
    void loadFile();

    QSqlDatabase m_db;
    QString m_table;
    QStringList m_columns;
    std::unique_ptr<SqliteStatement> m_sqlite;
    std::unique_ptr<QSqlQuery> m_full;          // the statement of a full batch, prepared once
    std::unique_ptr<QTemporaryFile> m_loadFile; // the rows of the next load, when loading
    QByteArray m_loadBuffer;                    // what is not yet written to m_loadFile
    int m_batch = 1;
    QVariantList m_pending;
    int m_pendingRows = 0;
    QList<qlonglong> m_ids;
    bool m_collect = false;
};
