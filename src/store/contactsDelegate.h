#pragma once

#include <QStyledItemDelegate>

// In-place editors of the contact grid. An editor writes only when the user changed its value:
// a text is shown whole (the column width limits typing, not stored data), and the birthday
// editor of an empty cell, or of a stored text that is no date, starts empty.
class ContactsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
