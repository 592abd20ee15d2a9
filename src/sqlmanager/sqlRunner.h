#pragma once

#include <QAbstractTableModel>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

class QThread;
struct sqlite3;

// The result of one statement: column names and rows; no columns for a statement without rows.
struct SqlResult {
    QStringList columns;
    QList<QVariantList> rows;
};

// Runs one statement at a time on a connection of its own to the database file, in a worker
// thread, so that a long statement neither freezes the window nor touches the program's
// connection, whose queries live on the main thread. cancel() interrupts it inside SQLite.
class SqlRunner : public QObject
{
    Q_OBJECT
public:
    explicit SqlRunner(const QString &databaseFile, QObject *parent = nullptr);
    ~SqlRunner() override; // cancels and waits
    // Runs the statements on the server store that `working` (an open QMYSQL connection) is
    // connected to, with a connection of the worker's own, instead of the file.
    void useServerOf(const QSqlDatabase &working);

    // Starts the statement; finished() follows. False while another one runs.
    bool start(const QString &statement);
    bool isRunning() const;
    // Interrupts the running statement; it finishes with an error.
    void cancel();
    // Waits for the running statement (for tests and closing windows).
    void wait();
    // The result of the last statement that succeeded.
    const SqlResult &result() const { return m_result; }
    // Rows changed by statements run so far (inserts, updates, deletes).
    qint64 changes() const { return m_changes; }

Q_SIGNALS:
    void finished(bool ok, const QString &error);

private:
    void work(const QString &statement);
    // A connection of this name to the server of useServerOf (not yet open).
    QSqlDatabase serverConnection(const QString &name) const;

    QString m_databaseFile;
    // The server's connection values (host, port, database, user, password, options), when the
    // store is on a server.
    QStringList m_server;
    int m_serverPort = 0;
    QString m_connectionName;
    QThread *m_thread = nullptr;
    SqlResult m_result;
    qint64 m_changes = 0;
    QString m_pendingError;
    mutable QMutex m_mutex;
    sqlite3 *m_handle = nullptr; // the worker's connection while a statement runs
    qint64 m_serverSession = 0;  // the worker's server session while it is open
    std::atomic<bool> m_cancelled{false};
};

// A read-only table over a SqlResult, header row from the column names.
class SqlResultModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setResult(const SqlResult &result);
    void clear() { setResult(SqlResult()); }
    const SqlResult &result() const { return m_result; }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    SqlResult m_result;
};

// Files of the SQL manager: statement files and the exports of a result.
namespace SqlFiles {
// Replaces the file name's extension (or adds one): "abfrage.sql" + ".txt" is "abfrage.txt".
QString withExtension(const QString &fileName, const QString &extension);
// Comma-separated data rows without the header; every value in double quotes (inner quotes
// doubled), an empty value as nothing; lines end in CR LF. The TXT export is the same.
bool writeCsv(const SqlResult &result, const QString &fileName, QString *error);
// An HTML page with the result as a table, header row included, every text escaped.
bool writeHtml(const SqlResult &result, const QString &fileName, QString *error);
// An Excel workbook (.xlsx): the header row in bold, numbers as numbers, texts as texts.
bool writeXlsx(const SqlResult &result, const QString &fileName, QString *error);
// Writes text as UTF-8 through a temporary file.
bool writeText(const QString &fileName, const QString &text, QString *error);
} // namespace SqlFiles
