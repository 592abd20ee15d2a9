/*
 * Adds the row markers and the underlined header of the sorted column to the contact list's model.
 * Both are worked out from the list and its model when the view asks; the one thing remembered
 * here is the row last marked as current. Changes of the current row and of the pending state both
 * end in indicatorChanged, which has the affected indicator cells repainted.
 */
#include "contactsGridModel.h"

#include "contactList.h"
#include "contactsModel.h"

#include <QFont>

ContactsGridModel::ContactsGridModel(ContactList *list, QObject *parent)
    : QIdentityProxyModel(parent), m_list(list)
{
    setSourceModel(list->model());
    connect(list, &ContactList::currentChanged, this, &ContactsGridModel::indicatorChanged);
    connect(list->model(), &ContactsModel::stateChanged, this,
            [this] { indicatorChanged(m_list->currentRow()); });
}

void ContactsGridModel::indicatorChanged(int row)
{
    // The old row is repainted too, or its arrow would stay. Rows may have been removed since it
    // was remembered, hence the range checks.
    const int old = m_shownRow;
    m_shownRow = row;
    const int rows = rowCount();
    if (old >= 0 && old < rows)
        Q_EMIT dataChanged(index(old, ContactsModel::Indicator),
                           index(old, ContactsModel::Indicator));
    if (row >= 0 && row < rows)
        Q_EMIT dataChanged(index(row, ContactsModel::Indicator),
                           index(row, ContactsModel::Indicator));
    // The pending row need not be the current one and has a marker of its own.
    const int pending = m_list->model()->pendingRow();
    if (pending >= 0 && pending < rows)
        Q_EMIT dataChanged(index(pending, ContactsModel::Indicator),
                           index(pending, ContactsModel::Indicator));
}

QVariant ContactsGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != ContactsModel::Indicator)
        return QIdentityProxyModel::data(index, role);
    if (role != Qt::DisplayRole)
        return QVariant();
    const ContactsModel *model = m_list->model();
    const int row = index.row();
    // Tested before the current row: a row that is both current and edited shows the pencil, not
    // the arrow.
    if (row == model->pendingRow())
        return model->state() == ContactsModel::Inserting ? QStringLiteral("*")
                                                          : QStringLiteral("✎");
    return row == m_list->currentRow() ? QStringLiteral("▶") : QString();
}

QVariant ContactsGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::FontRole) {
        QFont font;
        font.setUnderline(section == m_list->model()->sortedColumn());
        return font;
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}
