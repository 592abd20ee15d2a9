#include "contactsModel.h"

#include "contactFields.h"
#include "dataModul.h"
#include "keyDigest.h"
#include "shell/clock.h"
#include "shell/dateFormat.h"

#include <QFont>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
constexpr int FetchBefore = 64;
constexpr int FetchAfter = 192;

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
} // namespace

ContactsModel::ContactsModel(Tdata *data, QObject *parent) : QAbstractTableModel(parent), m_data(data)
{
}

QString ContactsModel::columnName(int column)
{
    if (column >= FirstGridColumn && column <= LastGridColumn)
        return gridColumns()[column - FirstGridColumn];
    switch (column) {
    case Id: return QStringLiteral("id");
    case GenderId: return QStringLiteral("gender_id");
    case ServerKey: return QStringLiteral("server_key");
    case Created: return QStringLiteral("created");
    case Modified: return QStringLiteral("modified");
    default: return QString();
    }
}

int ContactsModel::columnOf(const QString &field)
{
    for (int c = FirstGridColumn; c < ColumnCount; ++c)
        if (columnName(c) == field)
            return c;
    return -1;
}

int ContactsModel::valueIndex(const QString &column) { return allColumns().indexOf(column); }

void ContactsModel::clear() { resetRows({}, false); }

void ContactsModel::resetRows(QVector<int> ids, bool open)
{
    beginResetModel();
    m_ids = std::move(ids);
    m_cache.clear();
    m_state = Browse;
    m_pendingRow = -1;
    m_pending.clear();
    m_open = open;
    m_currentRow = -1;
    endResetModel();
    Q_EMIT stateChanged();
}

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
    for (QChar c : body) {
        if (!quote.isNull()) {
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
    terms << term.trimmed();
    for (QString &t : terms)
        if (!t.startsWith(QLatin1Char('+')))
            t.prepend(QLatin1Char('+'));
    return QStringLiteral("ORDER BY ") + terms.join(QLatin1Char(','));
}

int ContactsModel::setStatement(const QString &query, const QString &order)
{
    QVector<int> ids;
    QSqlQuery q(m_data->database());
    q.setForwardOnly(true);
    // Ordered by the name index, SQLite would read a filtered list row by row in index order,
    // looking every row up in the table; for a filter a scan and a sort of the matches is many
    // times faster. The unfiltered list keeps the index, which holds all it needs.
    const bool unfiltered =
        query.simplified().compare(QLatin1String("SELECT * FROM contacts"), Qt::CaseInsensitive) == 0;
    const QString sql = QStringLiteral("SELECT id FROM (") + query + QStringLiteral(") ") +
                        (unfiltered ? order : unindexedOrder(order));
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

int ContactsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int ContactsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void ContactsModel::fetchAround(int row) const
{
    const int from = qMax(0, row - FetchBefore);
    const int to = qMin(int(m_ids.size()), row + FetchAfter);
    QStringList wanted;
    for (int r = from; r < to; ++r) {
        const int id = m_ids[r];
        if (id > 0 && !m_cache.contains(id))
            wanted << QString::number(id);
    }
    if (wanted.isEmpty())
        return;
    QSqlQuery q(m_data->database());
    q.setForwardOnly(true);
    // The ids are integers of our own list, so they can stand in the statement as they are.
    if (!q.exec(QStringLiteral("SELECT * FROM contacts WHERE id IN (") +
                wanted.join(QLatin1Char(',')) + QLatin1Char(')')))
        return;
    const QSqlRecord rec = q.record();
    QVector<int> map(allColumns().size());
    for (int i = 0; i < allColumns().size(); ++i)
        map[i] = rec.indexOf(allColumns()[i]);
    const int idField = rec.indexOf(QStringLiteral("id"));
    while (q.next()) {
        Values values(allColumns().size());
        for (int i = 0; i < map.size(); ++i)
            if (map[i] >= 0)
                values[i] = q.value(map[i]);
        m_cache.insert(q.value(idField).toInt(), std::move(values));
    }
}

const ContactsModel::Values *ContactsModel::rowValues(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return nullptr;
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

QVariant ContactsModel::value(int row, const QString &column) const
{
    const Values *values = rowValues(row);
    const int i = valueIndex(column);
    if (!values || i < 0 || i >= values->size())
        return QVariant();
    const QVariant v = values->at(i);
    if (column == QLatin1String("birthday"))
        return DateFormat::fromDbDate(v.toString());
    if (column == QLatin1String("created") || column == QLatin1String("modified"))
        return DateFormat::fromDbDateTime(v.toString());
    return v;
}

QVariant ContactsModel::toStored(const QString &column, const QVariant &value)
{
    if (column == QLatin1String("birthday")) {
        QDate d = value.typeId() == QMetaType::QDate ? value.toDate()
                                                      : DateFormat::fromDbDate(value.toString());
        if (!d.isValid() && value.typeId() == QMetaType::QDateTime)
            d = value.toDateTime().date();
        return d.isValid() ? QVariant(DateFormat::toDbDate(d)) : QVariant();
    }
    if (column == QLatin1String("created") || column == QLatin1String("modified")) {
        if (value.typeId() == QMetaType::QDateTime)
            return DateFormat::toDbDateTime(value.toDateTime());
        return value;
    }
    if (column == QLatin1String("gender_id") || column == QLatin1String("id"))
        return value.isNull() || value.toString().isEmpty() ? QVariant() : QVariant(value.toInt());
    return value.isNull() ? QVariant() : QVariant(value.toString());
}

bool ContactsModel::setValue(int row, const QString &column, const QVariant &value)
{
    const int i = valueIndex(column);
    if (i < 0 || row < 0 || row >= m_ids.size() || column == QLatin1String("id") ||
        column == QLatin1String("server_key"))
        return false;
    if (m_state != Browse && row != m_pendingRow)
        return false;
    const QVariant stored = toStored(column, value);
    if (m_state == Browse) {
        const Values *current = rowValues(row);
        if (!current)
            return false;
        // An empty field shows a NULL column as empty text; writing that back is no edit.
        if (current->at(i) == stored || current->at(i).toString() == stored.toString())
            return true;
        m_pending = *current;
        m_pendingRow = row;
        m_state = Editing;
        // Entering edit mode marks the record as modified now.
        m_pending[valueIndex(QStringLiteral("modified"))] =
            DateFormat::toDbDateTime(Clock::now());
        Q_EMIT stateChanged();
    }
    m_pending[i] = stored;
    // Only the changed column: a whole-row signal would make bound editors reload and lose
    // text that is typed but not yet handed over.
    const int col = columnOf(column);
    if (col >= 0)
        Q_EMIT dataChanged(index(row, col), index(row, col));
    Q_EMIT dataChanged(index(row, Indicator), index(row, Indicator));
    return true;
}

QVariant ContactsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return QVariant();
    const int row = index.row();
    const int col = index.column();
    if (col == Indicator) {
        if (role != Qt::DisplayRole)
            return QVariant();
        if (m_state == Inserting && row == m_pendingRow)
            return QStringLiteral("*");
        if (m_state == Editing && row == m_pendingRow)
            return QStringLiteral("✎");
        return row == m_currentRow ? QStringLiteral("▶") : QString();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const QString name = columnName(col);
    const QVariant v = value(row, name);
    if (name == QLatin1String("birthday"))
        return role == Qt::DisplayRole ? QVariant(DateFormat::shortDate(v.toDate())) : v;
    if (name == QLatin1String("created") || name == QLatin1String("modified"))
        return role == Qt::DisplayRole ? QVariant(DateFormat::dateTimeFull(v.toDateTime())) : v;
    if (role == Qt::DisplayRole && name == QLatin1String("memo")) {
        QString s = v.toString();
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return s.left(200);
    }
    return v;
}

bool ContactsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !m_editable)
        return false;
    return setValue(index.row(), columnName(index.column()), value);
}

QVariant ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::FontRole) {
        QFont font;
        font.setUnderline(section == m_sortedColumn);
        return font;
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (m_headers.contains(section))
        return m_headers.value(section);
    if (section == Indicator)
        return QString();
    return ContactFields::header(columnName(section));
}

bool ContactsModel::setHeaderData(int section, Qt::Orientation orientation,
                                  const QVariant &value, int role)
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
    if (m_editable && index.column() >= FirstGridColumn && index.column() <= LastGridColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

int ContactsModel::idAt(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return 0;
    return m_ids[row];
}

int ContactsModel::rowOfId(int id) const
{
    return id > 0 ? int(m_ids.indexOf(id)) : -1;
}

QString ContactsModel::newKey() const
{
    QSqlQuery q(m_data->database());
    for (int attempt = 0;; ++attempt) {
        const QString key = KeyDigest::forNewContact(attempt);
        q.prepare(QStringLiteral("SELECT 1 FROM contacts WHERE server_key=:k"));
        q.bindValue(QStringLiteral(":k"), key);
        // Without a server_key column (an old schema) any key will do.
        if (!q.exec() || !q.next())
            return key;
    }
}

int ContactsModel::insertNewRow(int row)
{
    if (m_state != Browse)
        submitPending();
    row = qBound(0, row, int(m_ids.size()));
    Values values(allColumns().size());
    const QString now = DateFormat::toDbDateTime(Clock::now());
    values[valueIndex(QStringLiteral("server_key"))] = newKey();
    values[valueIndex(QStringLiteral("created"))] = now;
    values[valueIndex(QStringLiteral("modified"))] = now;
    beginInsertRows(QModelIndex(), row, row);
    m_ids.insert(row, 0);
    m_pending = values;
    m_pendingRow = row;
    m_state = Inserting;
    if (m_currentRow >= row)
        ++m_currentRow;
    endInsertRows();
    Q_EMIT stateChanged();
    return row;
}

void ContactsModel::submitPending()
{
    if (m_state == Browse)
        return;
    QSqlQuery q(m_data->database());
    const QStringList cols = ContactFields::insertColumns();
    if (m_state == Inserting) {
        QStringList params;
        for (const QString &c : cols)
            params << QLatin1Char(':') + c;
        q.prepare(QStringLiteral("INSERT INTO contacts (") + cols.join(QLatin1Char(',')) +
                  QStringLiteral(") VALUES (") + params.join(QLatin1Char(',')) +
                  QLatin1Char(')'));
        for (const QString &c : cols)
            q.bindValue(QLatin1Char(':') + c, m_pending[valueIndex(c)]);
        if (!q.exec())
            throw DbError(q.lastError().text());
        const int id = q.lastInsertId().toInt();
        m_ids[m_pendingRow] = id;
        m_pending[0] = id;
    } else {
        QStringList sets;
        for (const QString &c : cols)
            if (c != QLatin1String("server_key"))
                sets << c + QStringLiteral(" = :") + c;
        q.prepare(QStringLiteral("UPDATE contacts SET ") + sets.join(QLatin1Char(',')) +
                  QStringLiteral(" WHERE id = :Old_id"));
        for (const QString &c : cols)
            if (c != QLatin1String("server_key"))
                q.bindValue(QLatin1Char(':') + c, m_pending[valueIndex(c)]);
        q.bindValue(QStringLiteral(":Old_id"), m_ids[m_pendingRow]);
        if (!q.exec())
            throw DbError(q.lastError().text());
    }
    const int row = m_pendingRow;
    m_cache.insert(m_ids[row], m_pending);
    m_state = Browse;
    m_pendingRow = -1;
    m_pending.clear();
    Q_EMIT stateChanged();
    refreshRow(row);
}

void ContactsModel::refreshRow(int row)
{
    const int id = idAt(row);
    if (id <= 0)
        return;
    // The refresh statement lists every column of the insert but the key, which never changes
    // and is kept from what the list already holds.
    QStringList cols = ContactFields::insertColumns();
    cols.removeAll(QStringLiteral("server_key"));
    QSqlQuery q(m_data->database());
    q.prepare(QStringLiteral("SELECT ") + cols.join(QLatin1Char(',')) +
              QStringLiteral(" FROM contacts WHERE id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec())
        throw DbError(q.lastError().text());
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

void ContactsModel::revertPending()
{
    if (m_state == Browse)
        return;
    const int row = m_pendingRow;
    const State was = m_state;
    m_state = Browse;
    m_pendingRow = -1;
    m_pending.clear();
    if (was == Inserting) {
        beginRemoveRows(QModelIndex(), row, row);
        m_ids.removeAt(row);
        if (m_currentRow > row)
            --m_currentRow;
        endRemoveRows();
    } else {
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    Q_EMIT stateChanged();
}

void ContactsModel::deleteRow(int row)
{
    if (row < 0 || row >= m_ids.size())
        return;
    if (m_state == Inserting && row == m_pendingRow) {
        revertPending();
        return;
    }
    const int id = m_ids[row];
    QSqlDatabase db = m_data->database();
    const bool ownTransaction = db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM contacts WHERE id = :Old_id"));
    q.bindValue(QStringLiteral(":Old_id"), id);
    bool ok = q.exec();
    QString error = q.lastError().text();
    if (ok) {
        // A deleted contact keeps no group links behind.
        q.prepare(QStringLiteral("DELETE FROM contact2group WHERE contact_id = :id"));
        q.bindValue(QStringLiteral(":id"), id);
        ok = q.exec();
        error = q.lastError().text();
    }
    if (!ok) {
        if (ownTransaction)
            db.rollback();
        throw DbError(error);
    }
    if (ownTransaction && !db.commit()) {
        error = db.lastError().text();
        db.rollback();
        throw DbError(error);
    }
    if (m_state == Editing && row == m_pendingRow) {
        m_state = Browse;
        m_pendingRow = -1;
        m_pending.clear();
    } else if (m_state != Browse && m_pendingRow > row) {
        --m_pendingRow;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_ids.removeAt(row);
    m_cache.remove(id);
    if (m_currentRow > row)
        --m_currentRow;
    else if (m_currentRow == row)
        m_currentRow = -1;
    endRemoveRows();
    Q_EMIT stateChanged();
}

void ContactsModel::setCurrentRow(int row)
{
    const int old = m_currentRow;
    m_currentRow = row;
    if (old >= 0 && old < m_ids.size())
        Q_EMIT dataChanged(index(old, Indicator), index(old, Indicator));
    if (row >= 0 && row < m_ids.size())
        Q_EMIT dataChanged(index(row, Indicator), index(row, Indicator));
}

void ContactsModel::setSortedColumn(int column)
{
    m_sortedColumn = column;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}
