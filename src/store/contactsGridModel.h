#pragma once

#include <QIdentityProxyModel>

class ContactList;

// The contact list as the grid shows it: the row indicator (cursor, new, edited) and the
// underlined header of the sorted column are decorations of the grid, added here on top of the
// list's model.
class ContactsGridModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    ContactsGridModel(ContactList *list, QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void indicatorChanged(int row);

    ContactList *m_list;
    int m_shownRow = -1;
};
