/*
 * Runs one SQL statement at a time on a worker thread, against a SQLite file or a MariaDB server,
 * and turns the rows into a table model or a CSV, HTML or XLSX file. start() launches work(),
 * which opens its own connection, collects the rows and leaves error, result and change count in
 * members; the thread's finished signal then brings control back to the runner's thread, which
 * emits finished(). The mutex guards the SQLite handle and the server session id, which cancel()
 * needs from the running worker. useServerOf() has to come before start(), since the copied
 * connection data decides which database work() opens.
 */
#include "sqlRunner.h"

#include "base/fileReplace.h"
#include "base/localizer.h"
#include "store/dataModul.h"
#include "store/germanCollation.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QThread>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <cstdio>

namespace {
// Keeps connection names distinct: Qt registers connections by name for the whole program, and
// adding a name twice replaces the first. A plain int, so runners have to be created on one
// thread.
int runnerCounter = 0;
} // namespace

SqlRunner::SqlRunner(const QString &databaseFile, QObject *parent)
    : QObject(parent), m_databaseFile(databaseFile),
      m_connectionName(QStringLiteral("sqlmanager%1").arg(++runnerCounter))
{
}

SqlRunner::~SqlRunner()
{
    // The worker uses this object's members, so it must have ended before they go; cancelling
    // first keeps the wait short.
    cancel();
    wait();
}

// Copies the parameters rather than the connection, because a QSqlDatabase may be used only in the
// thread that created it. The order of the five texts is the one serverConnection() indexes.
void SqlRunner::useServerOf(const QSqlDatabase &working)
{
    m_server = {working.hostName(), working.databaseName(), working.userName(), working.password(),
                working.connectOptions()};
    m_serverPort = working.port();
}

// Returns a connection that is not yet open. The worker and cancel() both call it, each with a
// name of its own, and each must let its copies go before removing that name.
QSqlDatabase SqlRunner::serverConnection(const QString &name) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(m_server[0]);
    db.setDatabaseName(m_server[1]);
    db.setUserName(m_server[2]);
    db.setPassword(m_server[3]);
    db.setConnectOptions(m_server[4]);
    db.setPort(m_serverPort);
    return db;
}

bool SqlRunner::isRunning() const
{
    return m_thread != nullptr;
}

bool SqlRunner::start(const QString &statement)
{
    // m_thread stays set until the finished handler has run, so a new statement cannot overwrite a
    // result that has not been announced.
    if (m_thread)
        return false;
    // Reset before the thread exists; a flag left from an earlier cancel would stop the new
    // statement at once.
    m_cancelled = false;
    m_thread = QThread::create([this, statement] { work(statement); });
    // With this object as context the handler runs in its thread, not in the worker. m_thread is
    // cleared before the signal goes out, so a receiver may call start() again.
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        m_thread = nullptr;
        Q_EMIT finished(m_pendingError.isEmpty(), m_pendingError);
    });
    m_thread->start();
    return true;
}

void SqlRunner::cancel()
{
    // Set before the handle is looked at, so that a worker still opening its connection finds the
    // flag before it executes the statement.
    m_cancelled = true;
    qint64 session = 0;
    {
        // The worker clears the handle under the same lock before it closes the connection, so the
        // interrupt cannot reach a closed database.
        QMutexLocker lock(&m_mutex);
        if (m_handle)
            sqlite3_interrupt(m_handle);
        session = m_serverSession;
    }
    if (session > 0) {
        // A server's statement is ended by another session of the same user; the connection is
        // made outside the lock, which the worker takes when its statement ends.
        const QString name = m_connectionName + QStringLiteral("_cancel");
        {
            QSqlDatabase db = serverConnection(name);
            if (db.open())
                QSqlQuery(db).exec(SqlDialect::cancelStatementOf(session));
            db.close();
        }
        // Qt wants no QSqlDatabase copy of the name left at this point, hence the inner block
        // around db.
        QSqlDatabase::removeDatabase(name);
    }
}

// On return the thread has ended and finished() has been emitted, from inside this call. Must run
// in the thread this object lives in.
void SqlRunner::wait()
{
    if (!m_thread)
        return;
    m_thread->wait();
    // The finished signal is queued to this thread; deliver it now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Leaving out user input keeps clicks and keys from starting something new in the middle of
    // the wait.
    while (m_thread)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The worker's body: connection and query are created, used and destroyed in this thread. The
// outer block ends their life before the connection name is removed.
void SqlRunner::work(const QString &statement)
{
    SqlResult result;
    QString error;
    qint64 changed = 0;
    {
        const bool server = !m_server.isEmpty();
        QSqlDatabase db =
            server ? serverConnection(m_connectionName)
                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        if (!server) {
            db.setDatabaseName(m_databaseFile);
            // Waits up to three seconds for a lock held by another connection before the statement
            // fails as busy.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
        }
        if (server) {
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                // The working connection's session: the same statements mean the same here.
                QSqlQuery setup(db);
                // After the first failure the remaining setup statements are skipped and its text
                // is kept.
                for (const QString &sql : SqlDialect::sessionSetup(SqlDialect::Provider::MariaDB))
                    if (error.isEmpty() && !setup.exec(sql))
                        error = setup.lastError().text();
                // The session's id, for cancel() to end its statement from another one.
                if (error.isEmpty() && setup.exec(SqlDialect::sessionIdQuery()) && setup.next()) {
                    QMutexLocker lock(&m_mutex);
                    m_serverSession = setup.value(0).toLongLong();
                }
            }
        }
        if (!error.isEmpty()) {
            // The server refused the connection or its session.
        } else if (!server && !QFileInfo(m_databaseFile).isFile()) {
            error = translate("messageDatabaseFileMissing", "Die Datenbankdatei %1 fehlt.")
                        .arg(QDir::toNativeSeparators(m_databaseFile));
        } else if (!server && !db.open()) {
            error = db.lastError().text();
        } else {
            // Writing contacts updates the name order index, and statements may sort by it.
            if (!server)
                GermanCollation::install(db);
            {
                QMutexLocker lock(&m_mutex);
                m_handle = sqliteHandle(db);
            }
            QSqlQuery query(db);
            // Rows are read once from first to last, so the driver need not cache them for going
            // back.
            query.setForwardOnly(true);
            // The flag covers a cancel that came before the handle was published. Once it is set,
            // a failing statement is reported as "interrupted" whatever the driver says.
            if (m_cancelled || !query.exec(statement)) {
                error = m_cancelled ? QStringLiteral("interrupted") : query.lastError().text();
            } else if (query.isSelect()) {
                const QSqlRecord record = query.record();
                for (int i = 0; i < record.count(); ++i)
                    result.columns << record.fieldName(i);
                while (query.next()) {
                    QVariantList row;
                    row.reserve(record.count());
                    for (int i = 0; i < record.count(); ++i)
                        row << query.value(i);
                    result.rows << row;
                }
                // next() returns false at the end and on a failure alike; only the error tells
                // them apart. Rows read before a failure are dropped with the local result.
                if (query.lastError().isValid())
                    error = query.lastError().text();
            } else {
                // The driver answers -1 when the count is unknown, which must not lower the total.
                changed = qMax(0, query.numRowsAffected());
            }
            // Releases the statement before the connection closes; handle and session are
            // withdrawn before that too, so a late cancel() finds nothing to end.
            query = QSqlQuery();
            QMutexLocker lock(&m_mutex);
            m_handle = nullptr;
            m_serverSession = 0;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    // Read by the main thread once the thread has finished.
    m_pendingError = error;
    // A failed statement leaves the previous result in place; a successful one without rows
    // replaces it with an empty one.
    if (error.isEmpty())
        m_result = std::move(result);
    // Added to the total, not assigned: 3 changed rows and then 4 make 7.
    m_changes += changed;
}

// Row and column counts may both change, so views are told to drop their indexes through a full
// reset.
void SqlResultModel::setResult(const SqlResult &result)
{
    beginResetModel();
    m_result = result;
    endResetModel();
}

int SqlResultModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_result.rows.size());
}

int SqlResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_result.columns.size());
}

QVariant SqlResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // The row must exist, but a row shorter than the header gives an empty value for the absent
    // columns.
    return m_result.rows.at(index.row()).value(index.column());
}

QVariant SqlResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_result.columns.value(section);
    return section + 1;
}

namespace SqlFiles {

// Replaces the last extension; the new one brings its own dot. "a.b/data.sql" with ".csv" gives
// "a.b/data.csv", as dots in the folder are not looked at. A leading dot is part of the name:
// ".profile" becomes ".profile.csv".
QString withExtension(const QString &fileName, const QString &extension)
{
    const QFileInfo info(fileName);
    const QString name = info.fileName();
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString folder = fileName.left(fileName.size() - name.size());
    return folder + base + extension;
}

// QSaveFile writes to a temporary file and renames it on commit, so a failure leaves an existing
// target as it was. error may be null.
bool writeText(const QString &fileName, const QString &text, QString *error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Writes the data rows without the column names. Null and empty values both become an empty cell
// without quotes; other values are quoted with inner quotes doubled, so 5" becomes "5""".
bool writeCsv(const SqlResult &result, const QString &fileName, QString *error)
{
    QString text;
    for (const QVariantList &row : result.rows) {
        QStringList cells;
        for (const QVariant &value : row) {
            const QString cell = value.isNull() ? QString() : value.toString();
            cells << (cell.isEmpty()
                          ? QString()
                          : QLatin1Char('"') +
                                QString(cell).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                                QLatin1Char('"'));
        }
        text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return writeText(fileName, text, error);
}

bool writeHtml(const SqlResult &result, const QString &fileName, QString *error)
{
    QString html =
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\">"
                       "<title>SQL-Manager</title></head>\n<body>\n<table border=\"1\">\n"
                       "<tr>");
    // Column names and values are escaped, so markup in the data appears as text.
    for (const QString &column : result.columns)
        html += QStringLiteral("<th>") + column.toHtmlEscaped() + QStringLiteral("</th>");
    html += QStringLiteral("</tr>\n");
    for (const QVariantList &row : result.rows) {
        html += QStringLiteral("<tr>");
        for (const QVariant &value : row)
            html +=
                QStringLiteral("<td>") + value.toString().toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");
    return writeText(fileName, html, error);
}

bool writeXlsx(const SqlResult &result, const QString &fileName, QString *error)
{
    auto failed = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // A sheet holds 1,048,576 rows, the header included.
    if (result.rows.size() >= 1048576)
        return failed(translate("messageXlsxTooManyRows",
                                "Das Ergebnis hat mehr Zeilen, als ein Tabellenblatt fasst."));
    // Written beside the target and renamed when complete.
    QTemporaryFile temp(QFileInfo(fileName).absolutePath() + QStringLiteral("/.XXXXXX.xlsx"));
    if (!temp.open())
        return failed(temp.errorString());
    // Only the unique name is needed from here on; the library opens the file itself.
    temp.close();
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    lxw_workbook *workbook = workbook_new(tempName.constData());
    if (!workbook)
        return failed(translate("messageXlsxFailed", "Die Datei %1 kann nicht geschrieben werden.")
                          .arg(QDir::toNativeSeparators(fileName)));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format *bold = workbook_add_format(workbook);
    format_set_bold(bold);
    for (int c = 0; c < result.columns.size(); ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), result.columns.at(c).toUtf8().constData(),
                               bold);
    // Row 0 holds the header, so record r goes to sheet row r + 1.
    for (int r = 0; r < result.rows.size(); ++r) {
        const QVariantList &row = result.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const QVariant &value = row.at(c);
            if (value.isNull())
                continue;
            // Numeric types become number cells that a spreadsheet can calculate with; other
            // types, dates among them, are written as text.
            const auto type = value.typeId();
            if (type == QMetaType::Int || type == QMetaType::LongLong ||
                type == QMetaType::Double || type == QMetaType::UInt ||
                type == QMetaType::ULongLong) {
                worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), value.toDouble(),
                                       nullptr);
            } else {
                // A cell holds at most 32,767 characters.
                worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c),
                                       value.toString().left(32767).toUtf8().constData(), nullptr);
            }
        }
    }
    // The file is written here, and the workbook is freed even on an error, so neither it nor its
    // sheet may be used afterwards.
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR)
        return failed(QString::fromUtf8(lxw_strerror(closed)));
    if (!FileReplace::moveIntoPlace(temp.fileName(), fileName, nullptr))
        return failed(translate("messageXlsxFailed", "Die Datei %1 kann nicht geschrieben werden.")
                          .arg(QDir::toNativeSeparators(fileName)));
    // The file has moved to its final name, so the temporary name is no longer this object's to
    // delete.
    temp.setAutoRemove(false);
    return true;
}

} // namespace SqlFiles
