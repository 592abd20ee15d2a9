#include "contactList.h"
#include "contactFields.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "contactsModel.h"
#include "dataModul.h"

ContactList::ContactList(Tdata *data, Settings *settings, QObject *parent)
    : QObject(parent), m_data(data), m_settings(settings),
      m_filterHint(ContactFilter::allContacts().hint)
{
    setObjectName(QStringLiteral("contactList"));
    ContactsModel *m = model();
    // The current row follows rows that are inserted or removed before it.
    connect(m, &QAbstractItemModel::modelReset, this, [this] { setCurrent(-1); });
    connect(m, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                if (m_currentRow >= first)
                    m_currentRow += last - first + 1;
            });
    connect(m, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (m_currentRow > last)
                    m_currentRow -= last - first + 1;
                else if (m_currentRow >= first)
                    setCurrent(-1);
            });
    // A progressive list is counted once its last id is read.
    connect(m, &ContactsModel::loadFinished, this, &ContactList::loaded);
}

ContactsModel *ContactList::model() const
{
    return m_data->contactsQuery();
}

int ContactList::count() const
{
    model()->finishLoading();
    return model()->rowCount();
}

bool ContactList::isOpen() const
{
    return model()->isOpen();
}

void ContactList::storePending()
{
    if (submit())
        // The stored values may name the contact differently now.
        setCurrent(m_currentRow);
}

bool ContactList::submit()
{
    if (m_editorCommit)
        m_editorCommit();
    if (!model()->hasPending())
        return false;
    model()->submitPending();
    // A contact deleted elsewhere may have left the list.
    m_currentRow = qMin(m_currentRow, model()->rowCount() - 1);
    // A new contact has its id only now.
    if (m_currentRow >= 0)
        m_currentRecord = model()->idAt(m_currentRow);
    return true;
}

bool ContactList::hasPending()
{
    if (m_editorCommit)
        m_editorCommit();
    return model()->hasPending();
}

int ContactList::reload()
{
    if (!m_data->isConnected()) {
        model()->clear();
        Q_EMIT loaded(0);
        throw DbError(Tdata::noConnectionText());
    }
    int n = 0;
    try {
        n = m_data->selectContacts(m_activeQuery, m_activeOrder);
    } catch (...) {
        // The list is closed now; the count must not go on naming the old one.
        Q_EMIT loaded(0);
        throw;
    }
    // A list still loading announces its count when it is known.
    if (!model()->isLoading())
        Q_EMIT loaded(n);
    return n;
}

QString ContactList::orderSql() const
{
    return SqlDialect::orderBy(m_data->dialect(), m_activeOrder, ContactColumn::id);
}

QString ContactList::selectionStatement() const
{
    return selectionStatement(m_data->dialect(), m_activeQuery, m_activeOrder);
}

QString ContactList::selectionStatement(SqlDialect::Provider provider, const QString &query,
                                        const QString &order)
{
    const QString from =
        query.trimmed().isEmpty() ? QStringLiteral("SELECT * FROM contacts") : query;
    // The derived table is named as the table it reads, so that an order naming contacts.<column>
    // holds; MariaDB wants a name for it.
    return QStringLiteral("SELECT * FROM (") + from + QStringLiteral(") AS contacts ") +
           SqlDialect::orderBy(provider, order, ContactColumn::id);
}

int ContactList::load(const QString &statement)
{
    submit();
    m_activeQuery = statement;
    return reload();
}

void ContactList::setFilter(const QString &activeFilter, bool active, const QString &hint)
{
    m_activeFilter = activeFilter;
    m_filterActive = active;
    m_filterHint = hint;
    Q_EMIT filterChanged(active, hint);
}

int ContactList::showAll()
{
    const ContactFilter::Filter all = ContactFilter::allContacts();
    const int n = load(all.statement);
    setFilter(all.activeFilter, false, all.hint);
    return n;
}

int ContactList::applyFilter(const ContactFilter::Filter &filter)
{
    const int n = load(filter.statement);
    setFilter(filter.activeFilter, true, filter.hint);
    return n;
}

bool ContactList::loadFirstList()
{
    m_activeOrder = QStringLiteral("ORDER BY lastname,firstname");
    if (m_settings->boolean(Keys::ShowBirthday) && m_data->countBirthdayToday() > 0) {
        applyFilter(ContactFilter::birthdayToday(m_data->dialect()));
        return true;
    }
    showAll();
    return false;
}

QString ContactList::orderFor(const QString &column) const
{
    if (column == ContactColumn::lastname)
        return QStringLiteral("ORDER BY lastname,firstname");
    if (column == ContactColumn::birthday)
        return m_settings->boolean(Keys::DateSort) ? SqlDialect::birthdayOrder(m_data->dialect())
                                                   : QStringLiteral("ORDER BY birthday");
    return QStringLiteral("ORDER BY ") + column;
}

int ContactList::sortBy(const QString &column)
{
    // Only the list's own columns can become part of the statement.
    if (ContactsModel::columnOf(column) < ContactsModel::FirstGridColumn ||
        ContactsModel::columnOf(column) > ContactsModel::LastGridColumn)
        return count();
    submit();
    m_activeOrder = orderFor(column);
    model()->setSortedColumn(ContactsModel::columnOf(column));
    return reload();
}

bool ContactList::reconnect()
{
    model()->clear();
    Q_EMIT loaded(0);
    if (!m_data->ConnectToServer())
        return false;
    m_activeOrder = QStringLiteral("ORDER BY lastname");
    model()->setSortedColumn(ContactsModel::columnOf(ContactColumn::lastname));
    // The list shows all contacts again, so the filter it had is gone as well.
    showAll();
    Q_EMIT reconnected();
    return true;
}

void ContactList::close()
{
    m_data->DisconnectFromServer();
    Q_EMIT loaded(0);
}

void ContactList::setCurrentRow(int row)
{
    ContactsModel *m = model();
    if (row >= m->rowCount())
        row = -1;
    if (m->hasPending() && m->pendingRow() != row) {
        // Storing may take the pending row out of the list; the contact asked for stays the goal.
        const int goal = m->idAt(row);
        try {
            submit();
            if (goal > 0 && m->idAt(row) != goal)
                row = m->rowOfId(goal);
        } catch (...) {
            // The contact that could not be stored stays the current one.
            m_currentRow = m->pendingRow();
            throw;
        }
    }
    setCurrent(row);
}

void ContactList::setCurrent(int row)
{
    m_currentRow = row;
    m_currentRecord = row >= 0 ? model()->idAt(row) : 0;
    Q_EMIT currentChanged(row);
}
