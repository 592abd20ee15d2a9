/*
 * Copies a whole store between SQLite files and MariaDB databases and compares the copy value by
 * value; the same reading code yields checksums per table. A Side is one open connection, its
 * Cursor turns rows into Values that do not depend on the provider, and a target Side takes them
 * through insert() and flush(). migrate() checks the source, prepares the target, copies and
 * verifies in one transaction, and only then makes the copy count: by a rename for a file, by the
 * version row on a server. Helpers throw Failure, which checksums() and migrate() turn into error
 * text.
 */
#include "storeMigration.h"

#include "store/dataModul.h"
#include "store/dataRoot.h"
#include "store/folderLock.h"
#include "store/germanCollation.h"
#include "store/searchIndex.h"
#include "store/sqliteHandle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

using SqlDialect::Column;
using SqlDialect::Kind;
using SqlDialect::Provider;
using SqlDialect::Table;

namespace StoreMigration {

namespace {
// Carries a message for the user up to checksums() or migrate(), which catch this type only; an
// exception of another type passes through both.
struct Failure : std::runtime_error {
    explicit Failure(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

using Row = QList<Value>;

// Values read from the server are gathered into one statement of this many rows or bytes: a
// round trip per row would take most of the time.
constexpr int BatchRows = 200;
// Whichever limit is reached first ends a batch. The test comes after a row was added, so a batch
// can exceed this size by part of its last row.
constexpr qsizetype BatchBytes = 2 * 1024 * 1024;

// QString::fromUtf8 replaces bad bytes without a word, so a decoder that remembers errors is asked
// instead.
bool validUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would keep it
    // and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call returns a lazy result: only storing it as a QString runs the decoding, and
    // hasError() tells nothing before that.
    const QString text = decoder(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// Names a row in messages by the columns its table is ordered by: table t with key id gives "t row
// id=integer 5". The row must hold its values in the table's column order.
QString keyOf(const Table &t, const Row &row)
{
    QStringList parts;
    for (const QString &name : t.orderBy) {
        const qsizetype i = t.columnNames().indexOf(name);
        parts.append(name + QLatin1Char('=') + row.value(i).describe());
    }
    return t.name + QStringLiteral(" row ") + parts.join(QStringLiteral(", "));
}

// Walks a table's rows once. next() overwrites the row it is given, returns false at the end and
// throws when reading fails, so a broken read is not taken for a short table. A cursor has to be
// gone before its Side closes the connection.
class Cursor
{
public:
    virtual ~Cursor() = default;
    virtual bool next(Row &row) = 0;
};

// One end of a copy: a connection to a store of either provider.
class Side
{
public:
    // Qt registers connections by name for the whole process; a fresh UUID lets source and target
    // be open at the same time.
    explicit Side(const StoreUrl &url)
        : m_url(url),
          m_name(QStringLiteral("crvp-migrate-") + QUuid::createUuid().toString(QUuid::Id128))
    {
    }
    // Runs after the derived destructor, and also when a derived constructor throws, in which case
    // the connection may not exist yet.
    virtual ~Side()
    {
        {
            // Lives in a block of its own because removeDatabase() expects that no QSqlDatabase
            // object uses the connection any more.
            QSqlDatabase d = db();
            if (d.isOpen())
                d.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    Provider provider() const { return m_url.provider; }
    QString label() const { return m_url.text(); }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    void exec(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql))
            throw Failure(label() + QStringLiteral(": ") + q.lastError().text());
    }
    QSqlQuery query(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        // Has to be set before the query runs. Rows are read once and in order, so Qt need not
        // keep those already passed.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw Failure(label() + QStringLiteral(": ") + q.lastError().text());
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw Failure(label() + QStringLiteral(": ") + q.lastError().text());
        return q;
    }
    QStringList tableNames()
    {
        QSqlQuery q = query(SqlDialect::existingTablesQuery(provider()));
        QStringList names;
        while (q.next())
            names.append(q.value(0).toString());
        return names;
    }
    QStringList columns(const QString &table)
    {
        QSqlQuery q = query(SqlDialect::columnsQuery(provider()), {table});
        QStringList names;
        while (q.next())
            names.append(q.value(0).toString());
        return names;
    }
    qint64 count(const Table &t)
    {
        QSqlQuery q =
            query(QStringLiteral("SELECT count(*) FROM ") + SqlDialect::quoted(provider(), t.name));
        return q.next() ? q.value(0).toLongLong() : 0;
    }
    // The highest key an auto-increment table gave out, also for rows deleted since.
    qint64 lastGivenId(const Table &t)
    {
        if (!t.autoIncrement)
            return 0;
        // A file whose tables never gave out a key has no sqlite_sequence at all.
        if (provider() == Provider::SQLite &&
            !tableNames().contains(QStringLiteral("sqlite_sequence")))
            return 0;
        QSqlQuery q = query(SqlDialect::lastGivenIdQuery(provider()), {t.name});
        // With 0 a server copy starts the table's keys at 1, and a file copy leaves its counter
        // alone.
        return q.next() ? q.value(0).toLongLong() : 0;
    }

    // verify() walks two stores in step, so both providers have to return a table's rows in the
    // same order.
    virtual std::unique_ptr<Cursor> rows(const Table &t) = 0;
    // May only queue the row: flush() has to follow the last insert() before the rows are read
    // back or committed.
    virtual void insert(const Table &t, const Row &row) = 0;
    virtual void flush() {}

protected:
    StoreUrl m_url;
    QString m_name;
};

// Reads through SQLite's own interface, so a value keeps the storage class it was saved with,
// whatever type its column declares, and a text keeps its exact bytes.
class SqliteCursor : public Cursor
{
public:
    SqliteCursor(sqlite3 *db, const QString &sql, int columns, const QString &label)
        : m_db(db), m_columns(columns), m_label(label)
    {
        // When this throws, the destructor does not run; SQLite leaves the statement null on an
        // error, so there is nothing to finalize.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK)
            throw Failure(m_label + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db)));
    }
    ~SqliteCursor() override { sqlite3_finalize(m_stmt); }
    bool next(Row &row) override
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
            throw Failure(m_label + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
        row.resize(m_columns);
        for (int i = 0; i < m_columns; ++i) {
            Value &v = row[i];
            // The caller reuses the row, so the previous content is wiped first. A NULL takes the
            // default branch below and stays in this state.
            v = Value();
            switch (sqlite3_column_type(m_stmt, i)) {
            case SQLITE_INTEGER:
                v.kind = Value::Integer;
                v.integer = sqlite3_column_int64(m_stmt, i);
                break;
            case SQLITE_FLOAT:
                v.kind = Value::Real;
                v.real = sqlite3_column_double(m_stmt, i);
                break;
            case SQLITE_TEXT: {
                v.kind = Value::Text;
                // The text is fetched before its length, since sqlite3_column_bytes() measures the
                // form the last access produced. The pointer is valid only until the next step, so
                // the bytes are copied.
                const auto *text = sqlite3_column_text(m_stmt, i);
                v.bytes = QByteArray(reinterpret_cast<const char *>(text),
                                     sqlite3_column_bytes(m_stmt, i));
                break;
            }
            case SQLITE_BLOB: {
                v.kind = Value::Blob;
                const void *blob = sqlite3_column_blob(m_stmt, i);
                v.bytes =
                    QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(m_stmt, i));
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    int m_columns;
    QString m_label;
};

// A store file, read-only as a source and writable as a target. Rows are read and inserted through
// the raw handle, which belongs to Qt's connection and must not be closed here.
class SqliteSide : public Side
{
public:
    SqliteSide(const StoreUrl &url, bool readOnly) : Side(url)
    {
        // Tested first because SQLite creates a missing file when it may write.
        if (!QFileInfo(url.file).isFile())
            throw Failure(QStringLiteral("%1: the file does not exist").arg(label()));
        // A restore replaces the data folder's files only while nobody holds this lock.
        if (readOnly && m_lock.tryLock(QFileInfo(url.file).absolutePath(), FolderLock::Shared) ==
                            FolderLock::Busy)
            throw Failure(label() + QStringLiteral(": ") +
                          FolderLock::busyText(QFileInfo(url.file).absolutePath()));
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(url.file);
        d.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT="
                                                      "5000")
                                     : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!d.open())
            throw Failure(label() + QStringLiteral(": ") + d.lastError().text());
        // Opening is lazy: reading the schema proves that the file is a database.
        query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        m_handle = sqliteHandle(d);
        if (!m_handle)
            throw Failure(label() + QStringLiteral(": no SQLite handle"));
        // Rows written into the file go into its name order index too.
        if (!GermanCollation::install(m_handle))
            throw Failure(label() + QStringLiteral(": no German collator"));
    }
    // The statements have to be finalized while the connection is open; the base destructor closes
    // it afterwards.
    ~SqliteSide() override
    {
        for (sqlite3_stmt *s : std::as_const(m_inserts))
            sqlite3_finalize(s);
    }

    std::unique_ptr<Cursor> rows(const Table &t) override
    {
        return std::make_unique<SqliteCursor>(m_handle, SqlDialect::selectAll(provider(), t),
                                              int(t.columns.size()), label());
    }
    void insert(const Table &t, const Row &row) override
    {
        // A reference into the hash: the statement is prepared at a table's first row, stored in
        // place and used again for the rows after it.
        sqlite3_stmt *&stmt = m_inserts[t.name];
        if (!stmt && sqlite3_prepare_v2(
                         m_handle, SqlDialect::insertRows(provider(), t, 1).toUtf8().constData(),
                         -1, &stmt, nullptr) != SQLITE_OK)
            fail();
        // Parameters count from 1, row positions from 0. SQLITE_TRANSIENT makes SQLite copy the
        // bytes, so they need not outlive the call.
        for (int i = 0; i < row.size(); ++i) {
            const Value &v = row[i];
            int rc = SQLITE_OK;
            switch (v.kind) {
            case Value::Null:
                rc = sqlite3_bind_null(stmt, i + 1);
                break;
            case Value::Integer:
                rc = sqlite3_bind_int64(stmt, i + 1, v.integer);
                break;
            case Value::Real:
                rc = sqlite3_bind_double(stmt, i + 1, v.real);
                break;
            case Value::Text:
                // The bytes as they are: a text that is no valid UTF-8 stays what it was.
                rc = sqlite3_bind_text64(stmt, i + 1, v.bytes.constData(),
                                         sqlite3_uint64(v.bytes.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            case Value::Blob:
                rc = sqlite3_bind_blob64(stmt, i + 1, v.bytes.constData(),
                                         sqlite3_uint64(v.bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            if (rc != SQLITE_OK)
                fail();
        }
        // Kept aside because the statement is reset whatever the outcome; the reset leaves the
        // step's error message on the handle for the text below.
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE)
            throw Failure(
                QStringLiteral("%1: %2: %3")
                    .arg(label(), keyOf(t, row), QString::fromUtf8(sqlite3_errmsg(m_handle))));
    }

private:
    [[noreturn]] void fail()
    {
        throw Failure(label() + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_handle)));
    }
    // Taken only for a source, and held until this object goes.
    FolderLock m_lock;
    sqlite3 *m_handle = nullptr;
    QHash<QString, sqlite3_stmt *> m_inserts;
};

// Takes a value's kind from the table's column, Integer or else Text, so a server source never
// yields a Real or a Blob. The table is held by reference and must outlive the cursor.
class ServerCursor : public Cursor
{
public:
    ServerCursor(QSqlQuery query, const Table &t) : m_query(std::move(query)), m_table(t) {}
    bool next(Row &row) override
    {
        // False means the end or an error. Without the look at lastError() a lost connection would
        // pass for the end of the table.
        if (!m_query.next()) {
            if (m_query.lastError().isValid())
                throw Failure(m_query.lastError().text());
            return false;
        }
        row.resize(m_table.columns.size());
        for (int i = 0; i < row.size(); ++i) {
            const QVariant v = m_query.value(i);
            Value &out = row[i];
            out = Value();
            if (v.isNull())
                continue;
            if (m_table.columns[i].kind == Kind::Integer) {
                out.kind = Value::Integer;
                out.integer = v.toLongLong();
            } else {
                // Bytes from the driver are kept as they are and strings are encoded to UTF-8, so
                // that they compare with the text bytes of a store file.
                out.kind = Value::Text;
                out.bytes =
                    v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
            }
        }
        return true;
    }

private:
    QSqlQuery m_query;
    const Table &m_table;
};

// A MariaDB database. Rows are queued and sent together, so an error may show only at a later
// insert() or at flush(), and rows still queued when the object goes are lost.
class ServerSide : public Side
{
public:
    ServerSide(const StoreUrl &url, const QString &password) : Side(url)
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QMYSQL")))
            throw Failure(QStringLiteral("%1: Qt's MariaDB driver (QMYSQL, package "
                                         "libqt6sql6-mysql) is not installed")
                              .arg(label()));
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_name);
        d.setHostName(url.host);
        d.setPort(url.port);
        d.setDatabaseName(url.database);
        d.setUserName(url.user);
        d.setPassword(password);
        d.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
        if (!d.open())
            throw Failure(QStringLiteral("cannot connect to %1: %2")
                              .arg(label(), d.lastError().text().trimmed()));
        for (const QString &sql : SqlDialect::sessionSetup(provider()))
            exec(sql);
    }

    std::unique_ptr<Cursor> rows(const Table &t) override
    {
        return std::make_unique<ServerCursor>(query(SqlDialect::selectAll(provider(), t)), t);
    }
    void insert(const Table &t, const Row &row) override
    {
        // A statement serves one table, so rows waiting for another table go out first. Tables are
        // compared by address and the pointer is kept until the flush: pass elements of a list
        // that stays alive, not temporary copies.
        if (m_pendingTable && m_pendingTable != &t)
            flush();
        m_pendingTable = &t;
        m_pending.append(row);
        // An estimate with 8 bytes on top of each value's content: an integer and a text of 100
        // bytes add 8 + 108 = 116.
        for (const Value &v : row)
            m_pendingBytes += v.bytes.size() + 8;
        if (m_pending.size() >= BatchRows || m_pendingBytes >= BatchBytes)
            flush();
    }
    // Binds the queued values by position, row after row: 3 rows of 4 columns make 12 values for
    // one statement. The queue is emptied only after the server took it.
    void flush() override
    {
        if (m_pending.isEmpty())
            return;
        const Table &t = *m_pendingTable;
        QSqlQuery q(db());
        if (!q.prepare(SqlDialect::insertRows(provider(), t, int(m_pending.size()))))
            throw Failure(label() + QStringLiteral(": ") + q.lastError().text());
        for (const Row &row : std::as_const(m_pending)) {
            for (int i = 0; i < row.size(); ++i) {
                // Relies on refusal() having turned away reals, blobs and broken UTF-8: what is
                // neither NULL nor Integer is sent as a string, which keeps only valid text
                // unchanged.
                const Value &v = row[i];
                const bool integer = t.columns[i].kind == Kind::Integer;
                if (v.kind == Value::Null)
                    q.addBindValue(integer ? QVariant(QMetaType::fromType<qlonglong>())
                                           : QVariant(QMetaType::fromType<QString>()));
                else if (v.kind == Value::Integer)
                    q.addBindValue(qlonglong(v.integer));
                else
                    q.addBindValue(QString::fromUtf8(v.bytes));
            }
        }
        if (!q.exec())
            throw Failure(QStringLiteral("%1: table %2, %3 rows from %4: %5")
                              .arg(label(), t.name)
                              .arg(m_pending.size())
                              .arg(keyOf(t, m_pending.first()), q.lastError().text()));
        m_pending.clear();
        m_pendingBytes = 0;
    }

private:
    const Table *m_pendingTable = nullptr;
    QList<Row> m_pending;
    qsizetype m_pendingBytes = 0;
};

std::unique_ptr<Side> openSource(const StoreUrl &url, const QString &password)
{
    if (url.isServer())
        return std::make_unique<ServerSide>(url, password);
    return std::make_unique<SqliteSide>(url, true);
}

// Why a MariaDB column cannot hold the value as it is; empty when it can. SQLite takes every
// value into every column, so a copy to a file never refuses one.
QString refusal(const Table &t, const Column &c, const Value &v)
{
    // The primary key and the text key refuse NULL even when their column is not marked notNull.
    if (v.kind == Value::Null)
        return c.notNull || c.name == t.primaryKey || c.name == t.textKey
                   ? QStringLiteral("NULL in a column that requires a value")
                   : QString();
    // Nothing is converted: the text 12 or the real 12.0 in an integer column is refused, since
    // the copy would not equal its source.
    if (c.kind == Kind::Integer)
        return v.kind == Value::Integer
                   ? QString()
                   : QStringLiteral("%1 in an integer column").arg(v.describe());
    if (v.kind != Value::Text)
        return QStringLiteral("%1 in a text column (the server keeps only text there)")
            .arg(v.describe());
    if (!validUtf8(v.bytes))
        return QStringLiteral("%1 that is no valid UTF-8").arg(v.describe());
    // A width of 0 sets no limit. The length counts UTF-16 units, so a character outside the basic
    // plane counts as two.
    const int width = SqlDialect::serverTextWidth(t, c);
    if (width > 0 && QString::fromUtf8(v.bytes).size() > width)
        return QStringLiteral("%1, longer than the key column's %2 characters")
            .arg(v.describe())
            .arg(width);
    return QString();
}

const QString VersionTable = QStringLiteral("crvp");

// A server store whose version table is there but holds no row: a copy that did not get to its
// end, since the copy makes that table first and writes its row last.
bool unfinishedServerCopy(Side &side)
{
    if (!side.tableNames().contains(VersionTable))
        return false;
    QSqlQuery q = side.query(QStringLiteral("SELECT count(*) FROM ") +
                             SqlDialect::quoted(side.provider(), VersionTable));
    return q.next() && q.value(0).toLongLong() == 0;
}

// Runs before anything is made on the target. Tables that storeTables() does not name are neither
// examined nor copied.
void checkSource(Side &source)
{
    if (source.provider() == Provider::MariaDB && unfinishedServerCopy(source))
        throw Failure(QStringLiteral("%1 is an unfinished copy (its version table holds no row): "
                                     "copy the store into it again with crvp migrate")
                          .arg(source.label()));
    const QStringList present = source.tableNames();
    QStringList missing;
    for (const Table &t : SqlDialect::storeTables())
        if (!present.contains(t.name))
            missing.append(t.name);
    if (!missing.isEmpty())
        throw Failure(QStringLiteral("%1 lacks the tables %2: open it with the program once, which "
                                     "brings it up to date, then copy it")
                          .arg(source.label(), missing.join(QStringLiteral(", "))));
    for (const Table &t : SqlDialect::storeTables()) {
        const QStringList have = source.columns(t.name);
        QStringList unknown, lacking;
        for (const QString &c : have)
            if (!t.column(c))
                unknown.append(c);
        for (const QString &c : t.columnNames())
            if (!have.contains(c))
                lacking.append(c);
        // A column the copy does not know would be lost without a word.
        if (!unknown.isEmpty())
            throw Failure(QStringLiteral("%1: table %2 has columns the store does not know (%3); "
                                         "they would not be copied")
                              .arg(source.label(), t.name, unknown.join(QStringLiteral(", "))));
        if (!lacking.isEmpty())
            throw Failure(QStringLiteral("%1: table %2 lacks the columns %3")
                              .arg(source.label(), t.name, lacking.join(QStringLiteral(", "))));
    }
}

// Feeds a value as one kind byte, an 8-byte length and the content. The length keeps neighbours
// apart: "ab", "c" and "a", "bc" would otherwise hash alike. The kind separates NULL from an empty
// text and the integer 42 from the text 42. A change to this form or to the numbers of the kinds
// makes new sums incomparable with earlier ones.
void addToSum(QCryptographicHash &hash, const Value &v)
{
    QByteArray canonical;
    switch (v.kind) {
    case Value::Null:
        break;
    case Value::Integer:
        canonical = QByteArray::number(v.integer);
        break;
    case Value::Real: {
        // The bit pattern goes in rather than a printed number, so no rounding plays a part: 1.0
        // becomes 3ff0000000000000.
        quint64 bits = 0;
        std::memcpy(&bits, &v.real, sizeof bits);
        canonical = QByteArray::number(bits, 16).rightJustified(16, '0');
        break;
    }
    case Value::Text:
    case Value::Blob:
        canonical = v.bytes;
        break;
    }
    char head[9];
    head[0] = char(v.kind);
    // A fixed byte order makes the sums agree between machines.
    qToBigEndian<quint64>(quint64(canonical.size()), head + 1);
    hash.addData(QByteArrayView(head, sizeof head));
    hash.addData(canonical);
}

// The sum depends on the row order. Rows need no mark between them, since each has the same number
// of values; an empty table gives 0 rows and the hash of no data.
TableSum sumOf(Side &side, const Table &t)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    TableSum sum;
    sum.table = t.name;
    const auto cursor = side.rows(t);
    Row row;
    while (cursor->next(row)) {
        ++sum.rows;
        for (const Value &v : std::as_const(row))
            addToSum(hash, v);
    }
    sum.sha256 = hash.result().toHex();
    return sum;
}

// Reads both stores' rows of a table in key order side by side; the first difference fails.
TableSum verify(Side &source, Side &target, const Table &t)
{
    QCryptographicHash sourceHash(QCryptographicHash::Sha256);
    QCryptographicHash targetHash(QCryptographicHash::Sha256);
    const auto a = source.rows(t);
    const auto b = target.rows(t);
    Row ra, rb;
    TableSum sum;
    sum.table = t.name;
    for (;;) {
        // Both cursors advance before anything is decided. With 5 rows in the source and 4 on the
        // target, the fifth round has only moreA set and reports fewer rows.
        const bool moreA = a->next(ra);
        const bool moreB = b->next(rb);
        if (!moreA && !moreB)
            break;
        if (moreA != moreB)
            throw Failure(
                QStringLiteral("check failed: table %1 has %2 rows on the target")
                    .arg(t.name, moreA ? QStringLiteral("fewer") : QStringLiteral("more")));
        ++sum.rows;
        for (int i = 0; i < ra.size(); ++i) {
            if (!(ra[i] == rb[i]))
                throw Failure(
                    QStringLiteral("check failed: %1, column %2: %3 on the source, %4 "
                                   "on the target")
                        .arg(keyOf(t, ra), t.columns[i].name, ra[i].describe(), rb[i].describe()));
            addToSum(sourceHash, ra[i]);
            addToSum(targetHash, rb[i]);
        }
    }
    const QByteArray s = sourceHash.result().toHex();
    if (s != targetHash.result().toHex())
        throw Failure(QStringLiteral("check failed: the checksums of table %1 differ").arg(t.name));
    sum.sha256 = s;
    return sum;
}

// Where a copy into `file` makes the new store until it is whole: beside the target, so that
// the rename into place stays on one file system.
QString unfinishedFileOf(const QString &file)
{
    return file + QStringLiteral("-unfinished");
}

// SQLite's rollback journal goes too: left beside a new file of the same name, it could be played
// back into that file. A file that is not there is no error.
void removeWorkFile(const QString &workFile)
{
    QFile::remove(workFile);
    QFile::remove(workFile + QStringLiteral("-journal"));
}

// A new store file: res/schema.sql, the data module's upgrade (version table, keys, change log
// with its triggers, sync window, search index) and the phone index, as the program makes them.
void makeStoreFile(const QString &file, const QString &res)
{
    QString error;
    if (!DataRoot::runSchemaFile(file, res, &error))
        throw Failure(QStringLiteral("sqlite:%1: %2").arg(file, error));
    // The data module connects to the file by itself and is disconnected before migrate() opens
    // the file as a Side. The chain below stops at the first step that fails, so lastError()
    // belongs to that step.
    Tdata data;
    data.setDatabaseFile(file);
    if (!data.ConnectToServer() || !data.DBUpgrade(0) || !data.ensurePhoneIndex() ||
        !data.ensureNameOrderIndex())
        throw Failure(QStringLiteral("sqlite:%1: %2").arg(file, data.lastError()));
    data.DisconnectFromServer();
}

// What a copy into a store file does inside its transaction around the rows: the rows the
// schema brought (the gender list, the version) go, the change-log triggers are taken off while
// the protocol is copied as it is and put back unchanged, and the search index is filled once.
class FileTarget
{
public:
    // Has to run inside the write transaction and before the first row is copied, since it drops
    // triggers and empties the tables.
    explicit FileTarget(SqliteSide &side) : m_side(side)
    {
        for (const QString &name : SqlDialect::changeLogTriggerNames()) {
            QSqlQuery q = side.query(
                QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?"),
                {name});
            if (!q.next())
                throw Failure(side.label() + QStringLiteral(": the new file lacks trigger ") +
                              name);
            m_triggers.append(q.value(0).toString());
            // Ends the read of sqlite_master before the DROP changes that table.
            q.finish();
            side.exec(QStringLiteral("DROP TRIGGER ") + name);
        }
        // The triggers are off by now, so these deletes leave no entries in the change log.
        for (const Table &t : SqlDialect::storeTables())
            side.exec(QStringLiteral("DELETE FROM ") + t.name);
        m_bulk = std::make_unique<SearchIndex::BulkWrite>(side.db());
    }
    // To be called once, after the last row and before the check and the commit.
    void finish(const QList<std::pair<QString, qint64>> &lastGiven)
    {
        for (const auto &[table, id] : lastGiven) {
            if (id <= 0)
                continue;
            // The inserts raise a counter only to the highest key copied. If the source gave out
            // 57 but row 50 is the last one left, this lifts 50 to 57, and the next new row gets
            // 58, not a key used before. max() keeps a higher counter.
            QSqlQuery q = m_side.query(
                QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?"),
                {id, table});
            // SQLite counts matched rows even when their value stays the same, so 0 means that the
            // table has no counter yet.
            if (q.numRowsAffected() == 0)
                m_side.query(
                    QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"),
                    {table, id});
        }
        for (const QString &sql : std::as_const(m_triggers))
            m_side.exec(sql);
        // migrate() catches Failure only, so an error of the search index is turned into one and
        // leads to the same cleanup.
        try {
            m_bulk->finish();
        } catch (const std::exception &e) {
            throw Failure(m_side.label() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        m_bulk.reset();
    }

private:
    SqliteSide &m_side;
    QStringList m_triggers;
    std::unique_ptr<SearchIndex::BulkWrite> m_bulk;
};
} // namespace

// The kinds have to match first: the integer 1, the real 1.0 and the text 1 are three different
// values.
bool Value::operator==(const Value &o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Null:
        return true;
    case Integer:
        return integer == o.integer;
    case Real:
        // Compared bit by bit, in line with addToSum(): a NaN equals itself, while 0.0 and -0.0
        // differ.
        return std::memcmp(&real, &o.real, sizeof real) == 0;
    default:
        return bytes == o.bytes;
    }
}

QString Value::describe() const
{
    switch (kind) {
    case Null:
        return QStringLiteral("NULL");
    case Integer:
        return QStringLiteral("integer %1").arg(integer);
    case Real:
        // 17 significant digits tell any two doubles apart; 0.1 shows as 0.10000000000000001.
        return QStringLiteral("real %1").arg(real, 0, 'g', 17);
    case Blob:
        return QStringLiteral("blob of %1 bytes").arg(bytes.size());
    case Text:
        break;
    }
    // Cut by bytes, so a character split at the limit shows as a replacement character. The size
    // given below is still that of the whole value.
    QString shown = QString::fromUtf8(bytes.left(40));
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    // The size is filled in first and both strings in one call, so a %2 or %3 inside the shown
    // text is not taken for a placeholder.
    return QStringLiteral("text of %1 bytes '%2%3'")
        .arg(bytes.size())
        .arg(shown, bytes.size() > 40 ? QStringLiteral("…") : QString());
}

QString TableSum::line() const
{
    return QStringLiteral("%1 %2 %3").arg(table).arg(rows).arg(QString::fromLatin1(sha256));
}

// On failure the list is empty and *error says why; on success *error is left alone. The pointer
// must not be null.
QList<TableSum> checksums(const StoreUrl &url, const QString &password, QString *error)
{
    try {
        auto side = openSource(url, password);
        // One transaction spans all tables, so the sums belong together instead of each table
        // being read on its own.
        side->exec(SqlDialect::beginReadOnly(side->provider()));
        QList<TableSum> sums;
        for (const Table &t : SqlDialect::storeTables())
            sums.append(sumOf(*side, t));
        side->exec(QStringLiteral("ROLLBACK"));
        return sums;
    } catch (const Failure &f) {
        *error = f.text();
        return {};
    }
}

// Sets ok as its very last step. A Failure fills error, empties tables and takes back what this
// run made, while problems is kept so that the caller can list the refused values.
Result migrate(const Options &o)
{
    Result result;
    // Declared in this order because locals are destroyed in reverse: fileTarget refers to target
    // and has to go before it.
    std::unique_ptr<Side> source;
    std::unique_ptr<Side> target;
    std::unique_ptr<FileTarget> fileTarget;
    QStringList madeTables;                            // on a server target
    enum { NoFile, NewFile, EmptyFile } file = NoFile; // on a file target
    // A file is made under this name and renamed to the target once it is whole and checked, so
    // that a copy stopped anywhere (even killed) leaves the target as it was.
    const QString workFile = o.to.isServer() ? QString() : unfinishedFileOf(o.to.file);
    bool inTransaction = false;
    try {
        source = openSource(o.from, o.fromPassword);
        // Stays open until the end, because the copy and the later check have to read the same
        // state; a change in between would look like a copy error.
        source->exec(SqlDialect::beginReadOnly(source->provider()));
        checkSource(*source);
        qint64 total = 0;
        QList<std::pair<QString, qint64>> lastGiven;
        for (const Table &t : SqlDialect::storeTables()) {
            total += source->count(t);
            if (t.autoIncrement)
                lastGiven.append({t.name, source->lastGivenId(t)});
        }

        if (o.to.isServer()) {
            target = std::make_unique<ServerSide>(o.to, o.toPassword);
            QStringList present;
            const QStringList names = target->tableNames();
            for (const Table &t : SqlDialect::storeTables())
                if (names.contains(t.name))
                    present.append(t.name);
            if (!present.isEmpty() && unfinishedServerCopy(*target)) {
                // What an earlier copy left: nobody works on it (the program refuses a store
                // without its version row), so it is made again from the start.
                for (const QString &name : std::as_const(present))
                    target->exec(SqlDialect::dropTable(Provider::MariaDB, name));
                result.replacedUnfinished = true;
            } else if (!present.isEmpty()) {
                throw Failure(QStringLiteral("%1 is not empty: it holds the tables %2; migrate "
                                             "copies only into a database without them")
                                  .arg(o.to.text(), present.join(QStringLiteral(", "))));
            }
            QList<std::pair<QString, qint64>> nextIds;
            // The source tells the last key given out, the new table needs the next one: 57
            // becomes 58.
            for (const auto &[table, id] : lastGiven)
                nextIds.append({table, id + 1});
            for (const QString &sql : SqlDialect::createTables(Provider::MariaDB, nextIds)) {
                // Runs before the transaction because MariaDB commits implicitly at CREATE TABLE.
                // A rollback would not remove these tables, so those made are listed, each after
                // it succeeded, for the cleanup below.
                target->exec(sql);
                // Split at backticks, part 1 is the name inside the first pair.
                if (sql.startsWith(QLatin1String("CREATE TABLE")))
                    madeTables.append(sql.section(QLatin1Char('`'), 1, 1));
            }
        } else {
            const QFileInfo info(o.to.file);
            // An empty file is accepted like a new one, and stays empty until the rename at the
            // end.
            if (info.exists() && (!info.isFile() || info.size() > 0))
                throw Failure(QStringLiteral("%1 exists and is not empty: migrate writes only "
                                             "into a new or empty file")
                                  .arg(o.to.text()));
            if (info.exists() &&
                info.absoluteFilePath() == QFileInfo(o.from.file).absoluteFilePath())
                throw Failure(QStringLiteral("the source and the target are the same file"));
            // Has to come before removeWorkFile(), which would delete the source.
            if (QFileInfo(workFile).absoluteFilePath() == QFileInfo(o.from.file).absoluteFilePath())
                throw Failure(QStringLiteral("the source is the unfinished copy of the target"));
            // From here on a failure removes the work file. The refusals above leave NoFile, so an
            // earlier unfinished file survives them.
            file = info.exists() ? EmptyFile : NewFile;
            // An earlier copy's unfinished file goes: it was never the target.
            if (QFileInfo::exists(workFile))
                result.replacedUnfinished = true;
            removeWorkFile(workFile);
            makeStoreFile(workFile, o.res);
            StoreUrl work = o.to;
            work.file = workFile;
            target = std::make_unique<SqliteSide>(work, false);
        }
        // The rows and their check share this transaction; the flag is set only once it has begun,
        // so the handler rolls back only what is open.
        target->exec(SqlDialect::beginWrite(target->provider()));
        inTransaction = true;
        if (!o.to.isServer())
            fileTarget = std::make_unique<FileTarget>(static_cast<SqliteSide &>(*target));

        // On a server the version row is written last, after the commit and the triggers.
        const bool versionLast = o.to.isServer();
        QList<Row> versionRows;
        qint64 done = 0;
        for (const Table &t : SqlDialect::storeTables()) {
            const auto cursor = source->rows(t);
            Row row;
            while (cursor->next(row)) {
                // After the first problem no further row is inserted, but reading goes on so that
                // the user sees the other problems in the same run.
                if (o.to.isServer()) {
                    for (int i = 0; i < row.size(); ++i) {
                        const QString why = refusal(t, t.columns[i], row[i]);
                        // The list stops at 50 entries: a 51st problem overwrites the 50th with
                        // the closing mark, which leaves 49 named ones.
                        if (!why.isEmpty() && result.problems.size() < 50)
                            result.problems.append(QStringLiteral("%1, column %2: %3")
                                                       .arg(keyOf(t, row), t.columns[i].name, why));
                        else if (!why.isEmpty())
                            result.problems.last() = QStringLiteral("… and more");
                    }
                }
                // The version row is checked like the others but held back, since with it an
                // incomplete store would look whole.
                if (versionLast && t.name == VersionTable)
                    versionRows.append(row);
                else if (result.problems.isEmpty())
                    target->insert(t, row);
                // Reports every 1000 rows and at the last one: 2500 rows give calls at 1000, 2000
                // and 2500.
                if (o.progress && (++done % 1000 == 0 || done == total))
                    o.progress(done, total);
            }
        }
        // Sends the rows still queued for the last table; without it the check would find fewer
        // rows on a server.
        target->flush();
        if (!result.problems.isEmpty())
            throw Failure(QStringLiteral("%1 cannot hold some values of %2 as they are (listed "
                                         "above); nothing was copied")
                              .arg(o.to.text(), o.from.text()));
        if (fileTarget)
            fileTarget->finish(lastGiven);

        const Table *versionTable = nullptr;
        // Checked before the COMMIT, so a difference still rolls the copied rows back.
        for (const Table &t : SqlDialect::storeTables()) {
            if (versionLast && t.name == VersionTable)
                versionTable = &t;
            else
                result.tables.append(verify(*source, *target, t));
        }
        target->exec(QStringLiteral("COMMIT"));
        inTransaction = false;
        if (versionTable) {
            // Made after the rows, or the inserts would be logged as changes, and after the
            // COMMIT, because CREATE TRIGGER commits implicitly.
            for (const QString &sql : SqlDialect::changeLogTriggers(Provider::MariaDB))
                target->exec(sql);
            // A file whose version table is empty is at version 1.
            const bool sourceHasVersion = !versionRows.isEmpty();
            if (!sourceHasVersion) {
                Value one;
                one.kind = Value::Integer;
                one.integer = 1;
                versionRows.append(Row{one});
            }
            // One statement, so the rows come all at once: from here on the store is whole.
            for (const Row &row : std::as_const(versionRows))
                target->insert(*versionTable, row);
            target->flush();
            // A version row made up above has no counterpart in the source, and verify() would
            // report more rows on the target, so it is only summed.
            const TableSum sum = sourceHasVersion ? verify(*source, *target, *versionTable)
                                                  : sumOf(*target, *versionTable);
            // The copy is whole and checked: an error further down must not drop its tables.
            madeTables.clear();
            // The loop above left this table out, so its index in storeTables() is also its place
            // among the sums. The search ends because versionTable was found in that same list.
            qsizetype at = 0;
            while (SqlDialect::storeTables()[at].name != VersionTable)
                ++at;
            result.tables.insert(at, sum);
        }
        // Closes the connection first, so that SQLite is done with the file before its name
        // changes.
        target.reset();
        if (!workFile.isEmpty()) {
            fileTarget.reset();
            // Replaces an empty file at the target in one step, where QFile::rename refuses a name
            // that is taken.
            if (std::rename(QFile::encodeName(workFile).constData(),
                            QFile::encodeName(o.to.file).constData()) != 0)
                throw Failure(QStringLiteral("%1: %2").arg(
                    o.to.text(), QString::fromLocal8Bit(std::strerror(errno))));
            file = NoFile;
        }
        source->exec(QStringLiteral("ROLLBACK"));
        result.ok = true;
    } catch (const Failure &f) {
        result.error = f.text();
        result.tables.clear();
        // Goes before the rollback and before target, because an unfinished bulk write still uses
        // that connection.
        fileTarget.reset();
        if (target && inTransaction) {
            // A bare query whose error is ignored: Side::exec() would throw out of this handler
            // and the first error would be lost.
            QSqlQuery q(target->db());
            q.exec(QStringLiteral("ROLLBACK"));
        }
        if (target && !madeTables.isEmpty()) {
            QSqlQuery q(target->db());
            // Dropped in reverse, so the version table, made first, goes last. While it stands
            // there without a row, a later run recognises the rest as an unfinished copy.
            for (auto it = madeTables.crbegin(); it != madeTables.crend(); ++it)
                q.exec(SqlDialect::dropTable(Provider::MariaDB, *it));
        }
        target.reset();
        // The file made for the copy goes again; the target was never touched.
        if (file != NoFile)
            removeWorkFile(workFile);
    }
    return result;
}

} // namespace StoreMigration
