#include "contactsModel.h"
#include "contactWriter.h"
#include "writeScope.h"

#include "base/clock.h"
#include "base/dateFormat.h"
#include "base/errorLog.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "contactFields.h"
#include "dataModul.h"
#include "keyDigest.h"
#include "sqlDialect.h"
#include "sqliteRows.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

namespace {
constexpr int FetchBefore = 64;
constexpr int FetchAfter = 192;
// A progressive list reads this many ids at once, a few screens and more; the rest comes in
// slices of about SliceMs each, short enough that typing and scrolling are not held up.
int firstBlock = 4096;
constexpr int SliceMs = 12;

// The order of this list fixes the position of each value in a Values vector. The id has to come
// first, since submitPending and refreshRow write it to element 0.
const QStringList &allColumns()
{
    static const QStringList c = ContactFields::allColumns();
    return c;
}
const QStringList &gridColumns()
{
    static const QStringList c = ContactFields::gridColumns();
    return c;
}

// Two stored values are the same when both are NULL or both are the same text; NULL and empty
// text differ.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    // Bytes are compared as bytes, because converting them to text could make different contents
    // look equal.
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    // Comparing as text makes a number read from the database equal to the same number typed: 1
    // and "1" are no change.
    return a.toString() == b.toString();
}

bool isEmptyText(const QVariant &v)
{
    return !v.isNull() && v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

void prepare(QSqlQuery &q, const QString &sql)
{
    if (!q.prepare(sql))
        throw DbError(q.lastError());
}

DbError deletedElsewhere()
{
    return DbError(translate("messageContactDeletedElsewhere",
                             "Der Kontakt wurde inzwischen an anderer Stelle gelöscht. Er konnte "
                             "nicht gespeichert werden; die Eingaben sind noch vorhanden."));
}
} // namespace

ContactsModel::ContactsModel(Tdata *data, QObject *parent)
    : QAbstractTableModel(parent), m_data(data)
{
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, [this] { readIds(SliceMs); });
}

ContactsModel::~ContactsModel() = default;

void ContactsModel::setFirstBlock(int rows)
{
    firstBlock = qMax(1, rows);
}

// Grid columns are looked up by their distance from FirstGridColumn, so the enum range and
// gridColumns() must match in order and length. The indicator and unknown numbers give an empty
// name.
QString ContactsModel::columnName(int column)
{
    if (column >= FirstGridColumn && column <= LastGridColumn)
        return gridColumns()[column - FirstGridColumn];
    switch (column) {
    case Id:
        return ContactColumn::id;
    case GenderId:
        return ContactColumn::gender_id;
    case ServerKey:
        return ContactColumn::server_key;
    case Created:
        return ContactColumn::created;
    case Modified:
        return ContactColumn::modified;
    default:
        return QString();
    }
}

// The inverse of columnName, found by trying the columns from FirstGridColumn on; -1 when the
// field has no column in the model.
int ContactsModel::columnOf(const QString &field)
{
    for (int c = FirstGridColumn; c < ColumnCount; ++c)
        if (columnName(c) == field)
            return c;
    return -1;
}

// A position in a Values vector, not a model column: the two numberings are separate and must not
// be mixed. -1 for an unknown name.
int ContactsModel::valueIndex(const QString &column)
{
    return allColumns().indexOf(column);
}

void ContactsModel::clear()
{
    resetRows({}, false);
}

void ContactsModel::resetRows(QVector<int> ids, bool open, Reader reader)
{
    stopReading();
    beginResetModel();
    m_ids = std::move(ids);
    // Set before the reset is announced, so that those who hear it know the list is loading.
    m_reader = std::move(reader);
    if (m_reader)
        m_slices.start();
    m_cache.clear();
    m_unread.clear();
    m_readFailureReported = false;
    dropPending();
    m_open = open;
    endResetModel();
    Q_EMIT stateChanged();
}

// Puts a unary plus before each sort term. The value stays the same, but SQLite no longer matches
// the term to an index: "ORDER BY lastname,firstname" becomes "ORDER BY +lastname,+firstname".
// Text that does not start with ORDER BY is returned unchanged.
QString ContactsModel::unindexedOrder(const QString &order)
{
    static const QRegularExpression head(QStringLiteral("^\\s*ORDER\\s+BY\\s+"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(order);
    if (!m.hasMatch())
        return order;
    QStringList terms;
    QString term;
    int depth = 0;
    QChar quote;
    const QString body = order.mid(m.capturedLength());
    // Splits at commas outside quotes and parentheses. In "strftime('%m',birthday),
    // strftime('%d',birthday)" the inner commas are at depth 1, so two terms result and not four.
    for (QChar c : body) {
        if (!quote.isNull()) {
            // A doubled quote inside a literal closes it and opens it again with the next
            // character, so the text after it still counts as quoted.
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            terms << term.trimmed();
            term.clear();
            continue;
        }
        term += c;
    }
    // The last term has no comma behind it and is added here.
    terms << term.trimmed();
    for (QString &t : terms)
        if (!t.startsWith(QLatin1Char('+')))
            t.prepend(QLatin1Char('+'));
    return QStringLiteral("ORDER BY ") + terms.join(QLatin1Char(','));
}

bool ContactsModel::isUnfiltered(const QString &query)
{
    return query.simplified().compare(QLatin1String("SELECT * FROM contacts"),
                                      Qt::CaseInsensitive) == 0;
}

int ContactsModel::setStatement(const QString &query, const QString &order)
{
    stopReading();
    // Ordered by the name index, SQLite would read a filtered list row by row in index order,
    // looking every row up in the table; for a filter a scan and a sort of the matches is many
    // times faster. The unfiltered list keeps the index, which holds all it needs.
    const bool unfiltered = isUnfiltered(query);
    // The order of a server's list is its planner's business; its unfiltered list orders the
    // table itself, whose generated name order columns a derived table would not show.
    const bool sqlite = m_data->dialect() == SqlDialect::Provider::SQLite;
    const QString sql = !sqlite && unfiltered
                            ? QStringLiteral("SELECT id FROM contacts ") + order
                            : QStringLiteral("SELECT id FROM (") + query +
                                  QStringLiteral(") AS contacts ") +
                                  (unfiltered || !sqlite ? order : unindexedOrder(order));
    sqlite3 *db = sqliteHandle(m_data->connection());
    if (!db) {
        // Another driver: every id through Qt at once.
        QVector<int> ids;
        QSqlQuery q(m_data->connection());
        q.setForwardOnly(true);
        if (!q.exec(sql)) {
            const QString error = q.lastError().text();
            clear();
            throw DbError(error);
        }
        while (q.next())
            ids.append(q.value(0).toInt());
        m_query = query;
        m_order = order;
        resetRows(std::move(ids), true);
        return int(m_ids.size());
    }
    // The first block, or every id of a list that is not progressive. Inside a transaction the
    // caller's next statement may be anything, so the whole list is read there too.
    QVector<int> ids;
    const int wanted = m_progressive && sqlite3_get_autocommit(db) ? firstBlock : -1;
    Reader rows;
    bool more = false;
    try {
        rows = std::make_unique<SqliteRows>(m_data->connection(), sql);
        while ((wanted < 0 || ids.size() < wanted) && (more = rows->next()))
            ids.append(int(rows->integer(0)));
    } catch (const DbError &) {
        // The statement itself fails (a broken filter): nothing is listed.
        rows.reset();
        clear();
        throw;
    }
    m_query = query;
    m_order = order;
    if (!more)
        rows.reset();
    resetRows(std::move(ids), true, std::move(rows));
    return int(m_ids.size());
}

void ContactsModel::readIds(int budgetMs)
{
    if (!m_reader)
        return;
    QElapsedTimer clock;
    clock.start();
    QVector<int> more;
    bool unfinished = false;
    QString error;
    try {
        while ((unfinished = m_reader->next())) {
            more.append(int(m_reader->integer(0)));
            if (budgetMs >= 0 && (more.size() & 1023) == 0 && clock.elapsed() >= budgetMs)
                break;
        }
    } catch (const DbError &e) {
        error = e.text();
        unfinished = false;
    }
    if (!more.isEmpty()) {
        const int first = int(m_ids.size());
        beginInsertRows(QModelIndex(), first, first + int(more.size()) - 1);
        m_ids.append(more);
        endInsertRows();
    }
    if (unfinished)
        return;
    stopReading();
    // A read that ends early (a damaged page) keeps the rows read so far, as a row that cannot
    // be read shows empty.
    if (!error.isEmpty())
        reportReadFailure(error);
    Q_EMIT loadFinished(int(m_ids.size()));
}

void ContactsModel::finishLoading()
{
    readIds(-1);
}

void ContactsModel::stopReading()
{
    m_slices.stop();
    m_reader.reset();
}

int ContactsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int ContactsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Fills the cache around a row in one statement instead of one per row. It is reached from const
// reads such as data(), so it reports trouble by signal and does not throw.
void ContactsModel::fetchAround(int row) const
{
    const int from = qMax(0, row - FetchBefore);
    const int to = qMin(int(m_ids.size()), row + FetchAfter);
    QStringList wanted;
    for (int r = from; r < to; ++r) {
        const int id = m_ids[r];
        // Id 0 belongs to a new contact that has no record yet.
        if (id > 0 && !m_cache.contains(id) && !m_unread.contains(id))
            wanted << QString::number(id);
    }
    if (wanted.isEmpty())
        return;
    const QString error = fetchRows(wanted);
    bool lost = false;
    if (!error.isEmpty()) {
        // A damaged page need not blank a whole block: take each row that can still be read.
        for (const QString &id : std::as_const(wanted))
            if (!m_cache.contains(id.toInt()) && !fetchRows({id}).isEmpty())
                lost = true;
    }
    // Rows not delivered (deleted meanwhile, or unreadable) are not asked for again on every
    // paint; reloading the list tries once more.
    for (const QString &id : std::as_const(wanted))
        if (!m_cache.contains(id.toInt()))
            m_unread.insert(id.toInt());
    // Rows that were merely deleted bring no error and are not reported; lost is set only when a
    // single read failed as well.
    if (lost)
        reportReadFailure(error);
}

QString ContactsModel::fetchRows(const QStringList &ids) const
{
    // Reading beside the open id statement is fine: only writes need the list read first.
    QSqlQuery q(m_data->connection());
    q.setForwardOnly(true);
    // The ids are integers of our own list, so they can stand in the statement as they are.
    if (!q.exec(QStringLiteral("SELECT * FROM contacts WHERE id IN (") +
                ids.join(QLatin1Char(',')) + QLatin1Char(')')))
        return q.lastError().text();
    const QSqlRecord rec = q.record();
    QVector<int> map(allColumns().size());
    for (int i = 0; i < allColumns().size(); ++i)
        map[i] = rec.indexOf(allColumns()[i]);
    const int idField = rec.indexOf(ContactColumn::id);
    while (q.next()) {
        Values values(allColumns().size());
        for (int i = 0; i < map.size(); ++i)
            if (map[i] >= 0)
                values[i] = q.value(map[i]);
        m_cache.insert(q.value(idField).toInt(), std::move(values));
    }
    // A read can also fail part way through, at the first damaged page.
    return q.lastError().isValid() ? q.lastError().text() : QString();
}

// Painting asks for the same data again and again, so one message per loaded list has to do;
// resetRows clears the flag. It is set before the signal goes out, since a receiver may cause
// further reads.
void ContactsModel::reportReadFailure(const QString &text) const
{
    if (m_readFailureReported)
        return;
    m_readFailureReported = true;
    ErrorLog::append(folders().logFile(), text, QStringLiteral("DbError"),
                     QStringLiteral("contactsQuery"));
    Q_EMIT readFailed(translate("messageContactsUnreadable",
                                "Einige Kontakte der Liste konnten nicht gelesen werden und "
                                "bleiben leer: %1")
                          .arg(text));
}

// The pointer leads into the cache or the pending values and holds only until either changes, so
// callers copy what they need at once. Null means a row out of range or one that could not be
// read.
const ContactsModel::Values *ContactsModel::rowValues(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return nullptr;
    // The pending row comes before the cache, so readers see the edited values and a new row needs
    // no cache entry.
    if (m_state != Browse && row == m_pendingRow)
        return &m_pending;
    const int id = m_ids[row];
    auto it = m_cache.constFind(id);
    if (it == m_cache.constEnd()) {
        fetchAround(row);
        it = m_cache.constFind(id);
        if (it == m_cache.constEnd())
            return nullptr;
    }
    return &it.value();
}

// A NULL column, an unknown column and an unreadable row all come back as a null QVariant; a
// caller cannot tell them apart here.
QVariant ContactsModel::storedValue(int row, const QString &column) const
{
    const Values *values = rowValues(row);
    const int i = valueIndex(column);
    if (!values || i < 0 || i >= values->size())
        return QVariant();
    return values->at(i);
}

// Only the birthday and the two time columns are converted from their database text; the others
// are returned as stored.
QVariant ContactsModel::value(int row, const QString &column) const
{
    const QVariant v = storedValue(row, column);
    if (column == ContactColumn::birthday)
        return DateFormat::fromDbDate(v.toString());
    if (column == ContactColumn::created || column == ContactColumn::modified)
        return DateFormat::fromDbDateTime(v.toString());
    return v;
}

// The way back from value(): brings what an editor delivers into the form the database holds, so
// that sameValue compares like with like. Null stays NULL.
QVariant ContactsModel::toStored(const QString &column, const QVariant &value)
{
    if (column == ContactColumn::birthday) {
        // A birthday may arrive as a date, as database text or as a date with time. What gives no
        // valid date is stored as NULL.
        QDate d = value.typeId() == QMetaType::QDate ? value.toDate()
                                                     : DateFormat::fromDbDate(value.toString());
        if (!d.isValid() && value.typeId() == QMetaType::QDateTime)
            d = value.toDateTime().date();
        return d.isValid() ? QVariant(DateFormat::toDbDate(d)) : QVariant();
    }
    if (column == ContactColumn::created || column == ContactColumn::modified) {
        if (value.typeId() == QMetaType::QDateTime)
            return DateFormat::toDbDateTime(value.toDateTime());
        return value;
    }
    // Empty text has to become NULL here, because toInt would make it 0.
    if (column == ContactColumn::gender_id || column == ContactColumn::id)
        return value.isNull() || value.toString().isEmpty() ? QVariant() : QVariant(value.toInt());
    return value.isNull() ? QVariant() : QVariant(value.toString());
}

// Changes one column in memory; nothing reaches the database before submitPending. True also
// covers a value that was the same already, false means refused: the id and the key are not for
// callers to set, and an unreadable row cannot be edited.
bool ContactsModel::setValue(int row, const QString &column, const QVariant &value)
{
    const int i = valueIndex(column);
    if (i < 0 || row < 0 || row >= m_ids.size() || column == ContactColumn::id ||
        column == ContactColumn::server_key)
        return false;
    // There is room for one pending row, so another row can be changed only after that one has
    // been submitted or reverted.
    if (m_state != Browse && row != m_pendingRow)
        return false;
    QVariant stored = toStored(column, value);
    // Only a real difference turns browsing into editing; otherwise leaving a field untouched
    // would mark the contact as modified.
    if (m_state == Browse) {
        const Values *current = rowValues(row);
        if (!current)
            return false;
        // An empty field is how a NULL column looks; leaving it empty is no edit.
        if (sameValue(current->at(i), stored) || (current->at(i).isNull() && isEmptyText(stored)))
            return true;
        // Two copies are taken: m_original stays as it was for finding the changed columns,
        // m_pending takes the edits.
        m_original = *current;
        m_pending = *current;
        m_pendingRow = row;
        m_state = Editing;
        // Entering edit mode marks the record as modified now.
        m_pending[valueIndex(ContactColumn::modified)] = DateFormat::toDbDateTime(Clock::now());
        Q_EMIT stateChanged();
    }
    // During an edit, a column that was NULL goes back to NULL when emptied: NULL, then "abc",
    // then "" counts as unchanged again.
    if (m_state == Editing && m_original.at(i).isNull() && isEmptyText(stored))
        stored = m_original.at(i);
    m_pending[i] = stored;
    // Only the changed column: a whole-row signal would make bound editors reload and lose
    // text that is typed but not yet handed over.
    const int col = columnOf(column);
    // A field without a model column has no cell to repaint.
    if (col >= 0)
        Q_EMIT dataChanged(index(row, col), index(row, col));
    Q_EMIT dataChanged(index(row, Indicator), index(row, Indicator));
    // Every change taken back: the row is as stored, nothing to write or to ask about.
    if (m_state == Editing && changedIndices().isEmpty())
        revertPending();
    return true;
}

// Positions of the values that differ from those at the start of the edit. A new row has nothing
// to compare with and gives an empty list, as does browsing.
QList<int> ContactsModel::changedIndices() const
{
    QList<int> out;
    if (m_state != Editing)
        return out;
    // The modification time is the program's own, set when the edit began.
    const int modified = valueIndex(ContactColumn::modified);
    for (int i = 0; i < m_pending.size(); ++i)
        if (i != modified && !sameValue(m_original.at(i), m_pending.at(i)))
            out << i;
    return out;
}

QStringList ContactsModel::changedColumns() const
{
    QStringList out;
    for (int i : changedIndices())
        out << allColumns()[i];
    return out;
}

// Emits nothing by itself; the caller has to signal the state and the affected rows.
void ContactsModel::dropPending()
{
    m_state = Browse;
    m_pendingRow = -1;
    m_pending.clear();
    m_original.clear();
}

QVariant ContactsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return QVariant();
    const int row = index.row();
    const int col = index.column();
    // The indicator column is drawn by the grid.
    if (col == Indicator)
        return QVariant();
    // Both roles get an answer, but not the same one: dates are formatted text for display and
    // date values for editing, and the memo is shortened for display only.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const QString name = columnName(col);
    const QVariant v = value(row, name);
    if (name == ContactColumn::birthday) {
        if (role == Qt::EditRole)
            return v;
        // A stored text that is no date is shown as it is, so that it can be seen and fixed.
        return v.toDate().isValid() ? DateFormat::shortDate(v.toDate())
                                    : storedValue(row, name).toString();
    }
    if (name == ContactColumn::created || name == ContactColumn::modified)
        return role == Qt::DisplayRole ? QVariant(DateFormat::dateTimeFull(v.toDateTime())) : v;
    // The grid needs just the start of a memo on one line, so it is cut to 200 characters and line
    // breaks become blanks.
    if (role == Qt::DisplayRole && name == ContactColumn::memo) {
        QString s = v.toString().left(200);
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        s.replace(QLatin1Char('\r'), QLatin1Char(' '));
        return s;
    }
    return v;
}

// m_editable holds back views only; code calling setValue directly is not bound by it.
bool ContactsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !m_editable)
        return false;
    return setValue(index.row(), columnName(index.column()), value);
}

QVariant ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // A header set through setHeaderData takes precedence over the default one.
    if (m_headers.contains(section))
        return m_headers.value(section);
    if (section == Indicator)
        return QString();
    return ContactFields::header(columnName(section));
}

bool ContactsModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                  int role)
{
    if (orientation != Qt::Horizontal || role != Qt::EditRole)
        return false;
    m_headers.insert(section, value.toString());
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ContactsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Id, key and times stay without the flag, so views offer no editor for them.
    if (m_editable && index.column() >= FirstGridColumn && index.column() <= LastGridColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

// 0 stands for a row out of range and for a new contact not stored yet.
int ContactsModel::idAt(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return 0;
    return m_ids[row];
}

int ContactsModel::rowOfId(int id)
{
    finishLoading();
    return id > 0 ? int(m_ids.indexOf(id)) : -1;
}

QString ContactsModel::newKey() const
{
    return ContactWriter(*m_data).newKey();
}

// Opens a new pending row and returns where it went, which can differ from the row asked for. The
// contact exists only in the list until it is submitted.
int ContactsModel::insertNewRow(int row)
{
    // When the earlier pending row cannot be stored this throws, and no new row has been added
    // yet.
    if (m_state != Browse)
        submitPending();
    // Clamped after the submit, which can take a row out of the list. A row equal to the size
    // appends.
    row = qBound(0, row, int(m_ids.size()));
    Values values(allColumns().size());
    const QString now = DateFormat::toDbDateTime(Clock::now());
    values[valueIndex(ContactColumn::server_key)] = newKey();
    values[valueIndex(ContactColumn::created)] = now;
    values[valueIndex(ContactColumn::modified)] = now;
    beginInsertRows(QModelIndex(), row, row);
    // The id, the values and the state are all in place before endInsertRows, because views read
    // the new row as soon as that signals it.
    m_ids.insert(row, 0);
    m_pending = values;
    m_pendingRow = row;
    m_state = Inserting;
    endInsertRows();
    Q_EMIT stateChanged();
    return row;
}

void ContactsModel::submitPending()
{
    if (m_state == Browse)
        return;
    // A server that cannot be reached keeps the edit pending and says why.
    if (!m_data->checkServerConnection())
        throw DbError(m_data->serverProblem());
    if (m_state == Inserting) {
        const QStringList cols = ContactFields::insertColumns();
        QVariantList values;
        for (const QString &c : cols)
            values << m_pending[valueIndex(c)];
        const int id = int(ContactWriter(*m_data).insert(cols, values));
        m_ids[m_pendingRow] = id;
        m_pending[0] = id;
    } else if (updatePending(false) == 0) {
        // Gone, or changed elsewhere in a field the user changed too.
        QSqlQuery exists(m_data->database());
        prepare(exists, QStringLiteral("SELECT 1 FROM contacts WHERE id = :id"));
        exists.bindValue(QStringLiteral(":id"), m_ids[m_pendingRow]);
        if (!exists.exec())
            throw DbError(exists.lastError());
        if (!exists.next()) {
            resolveOrphan();
            return;
        }
        if (!resolveConflict())
            return;
    }
    const int row = m_pendingRow;
    Values written = m_pending;
    if (m_state == Editing) {
        // What the list held for the columns not written may be older than the row now is.
        written = m_cache.value(m_ids[row], m_original);
        for (int i : changedIndices())
            written[i] = m_pending[i];
        written[valueIndex(ContactColumn::modified)] =
            m_pending[valueIndex(ContactColumn::modified)];
    }
    m_cache.insert(m_ids[row], written);
    dropPending();
    Q_EMIT stateChanged();
    try {
        refreshRow(row);
    } catch (const DbError &e) {
        // The row is stored; only reading it back failed, and the list keeps what was written.
        reportReadFailure(e.text());
    }
}

int ContactsModel::updatePending(bool overwrite)
{
    // Only what the user changed: a column changed meanwhile by someone else stays theirs. And
    // only while the changed columns still hold what the edit began from, so that another
    // desktop's change of the same field is never written over unasked; the values compared are
    // the row as it was read, which no clock can make equal by chance.
    const QStringList changed = changedColumns();
    QVariantList values, was;
    for (const QString &c : changed) {
        values << m_pending[valueIndex(c)];
        was << m_original[valueIndex(c)];
    }
    return ContactWriter(*m_data).update(m_ids[m_pendingRow], changed, values,
                                         m_pending[valueIndex(ContactColumn::modified)].toString(),
                                         overwrite ? nullptr : &was);
}

bool ContactsModel::resolveConflict()
{
    const int row = m_pendingRow;
    const int id = m_ids[row];
    // The fields both sides changed, as the user knows them.
    QStringList fields;
    QSqlQuery q(m_data->database());
    prepare(q, QStringLiteral("SELECT * FROM contacts WHERE id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec() || !q.next())
        throw DbError(q.lastError());
    for (int i : changedIndices()) {
        const QString column = allColumns()[i];
        if (!sameValue(q.value(column), m_original.at(i)))
            fields << ContactFields::header(column);
    }
    q.finish();
    const Conflict choice = m_askConflict ? m_askConflict(fields) : Conflict::Keep;
    if (choice == Conflict::Keep)
        throw DbError(translate("messageContactChangedElsewhere",
                                "Der Kontakt wurde inzwischen an anderer Stelle geändert (%1). Er "
                                "wurde nicht gespeichert; die Eingaben sind noch vorhanden.")
                          .arg(fields.join(QStringLiteral(", "))));
    if (choice == Conflict::Reload) {
        dropPending();
        Q_EMIT stateChanged();
        refreshRow(row);
        return false;
    }
    if (updatePending(true) == 0)
        throw deletedElsewhere();
    return true;
}

// Reached when an UPDATE found no record. The callback chooses between keeping the edit, dropping
// the row and storing it as a new contact; without a callback the edit is kept and the error
// thrown.
void ContactsModel::resolveOrphan()
{
    const Orphan choice = m_askOrphan ? m_askOrphan() : Orphan::Keep;
    const int row = m_pendingRow;
    const int id = m_ids[row];
    if (choice == Orphan::Keep || m_state != Editing)
        throw deletedElsewhere();
    m_cache.remove(id);
    if (choice == Orphan::Drop) {
        // The record is already gone, so only the list has to forget the row. The pending state
        // ends first, so that nothing refers to the row while it is removed.
        dropPending();
        beginRemoveRows(QModelIndex(), row, row);
        m_ids.removeAt(row);
        endRemoveRows();
        Q_EMIT stateChanged();
        return;
    }
    // A new contact of its own: a fresh key and times, every other value as the row shows it.
    const QString now = DateFormat::toDbDateTime(Clock::now());
    m_pending[0] = QVariant();
    m_pending[valueIndex(QStringLiteral("server_key"))] = newKey();
    m_pending[valueIndex(QStringLiteral("created"))] = now;
    m_pending[valueIndex(QStringLiteral("modified"))] = now;
    m_ids[row] = 0;
    m_original.clear();
    // With this state submitPending takes its INSERT branch, which does not lead back here, so the
    // nested call goes one level deep.
    m_state = Inserting;
    try {
        submitPending();
    } catch (const DbError &) {
        // Stays the new contact it is now; the caller reports why it could not be stored.
        Q_EMIT stateChanged();
        throw;
    }
}

void ContactsModel::refreshRow(int row)
{
    const int id = idAt(row);
    if (id <= 0)
        return;
    // The refresh statement lists every column of the insert but the key, which never changes
    // and is kept from what the list already holds.
    QStringList cols = ContactFields::insertColumns();
    cols.removeAll(ContactColumn::server_key);
    QSqlQuery q(m_data->connection());
    prepare(q, QStringLiteral("SELECT ") + cols.join(QLatin1Char(',')) +
                   QStringLiteral(" FROM contacts WHERE id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec())
        throw DbError(q.lastError());
    if (!q.next())
        return;
    Values values = m_cache.value(id);
    if (values.size() != allColumns().size())
        values = Values(allColumns().size());
    values[0] = id;
    for (int i = 0; i < cols.size(); ++i)
        values[valueIndex(cols[i])] = q.value(i);
    m_cache.insert(id, values);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Throws the unsaved changes away without touching the database. A new row leaves the list; an
// edited one falls back to its cached values and is repainted whole.
void ContactsModel::revertPending()
{
    if (m_state == Browse)
        return;
    const int row = m_pendingRow;
    // Kept because dropPending resets the state that decides what happens next.
    const State was = m_state;
    dropPending();
    if (was == Inserting) {
        beginRemoveRows(QModelIndex(), row, row);
        m_ids.removeAt(row);
        endRemoveRows();
    } else {
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    Q_EMIT stateChanged();
}

bool ContactsModel::deleteRow(int row)
{
    if (row < 0 || row >= m_ids.size())
        return false;
    if (m_state == Inserting && row == m_pendingRow) {
        revertPending();
        return true;
    }
    const int id = m_ids[row];
    // Another desktop's change is never deleted unseen, as it is never written over unasked.
    const QStringList changed = changedSinceRead(row);
    if (!changed.isEmpty() && !m_askDeleteChanged)
        throw DbError(translate("messageContactChangedNotDeleted",
                                "Der Kontakt wurde inzwischen an anderer Stelle geändert (%1). Er "
                                "wurde nicht gelöscht.")
                          .arg(changed.join(QStringLiteral(", "))));
    if (!changed.isEmpty() && !m_askDeleteChanged(changed))
        return false;
    deleteContact(m_data->database(), id);
    if (m_state == Editing && row == m_pendingRow) {
        dropPending();
    } else if (m_state != Browse && m_pendingRow > row) {
        --m_pendingRow;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_ids.removeAt(row);
    m_cache.remove(id);
    endRemoveRows();
    Q_EMIT stateChanged();
    return true;
}

QStringList ContactsModel::changedSinceRead(int row)
{
    const int id = idAt(row);
    if (id <= 0 || !m_cache.contains(id))
        return {};
    const Values read = m_cache.value(id);
    refreshRow(row);
    const Values now = m_cache.value(id);
    QStringList fields;
    bool modified = false;
    for (int i = 1; i < allColumns().size() && i < read.size() && i < now.size(); ++i) {
        if (sameValue(read.at(i), now.at(i)))
            continue;
        if (allColumns()[i] == ContactColumn::modified)
            modified = true;
        else
            fields << ContactFields::header(allColumns()[i]);
    }
    if (fields.isEmpty() && modified)
        fields << ContactFields::header(ContactColumn::modified);
    return fields;
}

// Only records which header is marked; the sorting itself comes with the next setStatement. All
// headers are signalled, since the old column loses its mark as the new one gains it.
void ContactsModel::setSortedColumn(int column)
{
    m_sortedColumn = column;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void ContactsModel::deleteContact(QSqlDatabase db, int id)
{
    if (!ContactWriter(db).remove(id))
        throw DbError(translate("messageContactAlreadyDeleted",
                                "Der Kontakt wurde inzwischen an anderer Stelle gelöscht."));
}
