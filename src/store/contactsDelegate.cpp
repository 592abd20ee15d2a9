/*
 * Supplies the in-place editors of the contact grid and carries values between editor and model.
 * createEditor chooses the editor type from the column; setEditorData and setModelData recognise
 * that type by a cast, so the three have to agree. Values are read in stored form from the
 * ContactsModel beneath the proxies, but written through the model the view passes in, and for the
 * two own editor types only after a user change.
 */
#include "contactsDelegate.h"

#include "birthdayEdit.h"
#include "contactFields.h"
#include "contactsModel.h"

#include <QAbstractProxyModel>
#include <QLineEdit>

namespace {
QString columnOf(const QModelIndex &index)
{
    return ContactsModel::columnName(index.column());
}

// The column as stored, not as displayed.
QVariant storedValue(const QModelIndex &index)
{
    // The grid shows the list through a proxy that only decorates it.
    QModelIndex source = index;
    // Proxies may be stacked, so the index is mapped down until its model is no proxy.
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(source.model()))
        source = proxy->mapToSource(source);
    if (const auto *model = qobject_cast<const ContactsModel *>(source.model()))
        return model->storedValue(source.row(), columnOf(source));
    return index.data(Qt::EditRole);
}
} // namespace

QWidget *ContactsDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    const QString column = columnOf(index);
    if (column == ContactColumn::birthday) {
        auto *edit = new BirthdayEdit(parent);
        edit->setAutoFillBackground(true);
        return edit;
    }
    // The indicator column has no name; it and the columns behind the grid columns get the default
    // editor.
    if (column.isEmpty() || ContactsModel::columnOf(column) > ContactsModel::LastGridColumn)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *edit = new QLineEdit(parent);
    edit->setFrame(false);
    return edit;
}

void ContactsDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QVariant stored = storedValue(index);
    if (auto *birthday = qobject_cast<BirthdayEdit *>(editor)) {
        birthday->setBirthday(stored.isNull() ? QVariant() : QVariant(stored.toString()));
        return;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        const QString text = stored.toString();
        const int width = ContactFields::width(columnOf(index));
        // The limit has to be set before the text, because setText cuts at maxLength: 60 stored
        // characters in a field of width 40 raise the limit to 60. Without a width, QLineEdit's
        // own default applies.
        edit->setMaxLength(qMax(width > 0 ? width : QLineEdit().maxLength(), int(text.size())));
        edit->setText(text);
        // setModelData writes only when this flag is set, so showing a value must leave it
        // cleared.
        edit->setModified(false);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void ContactsDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    if (auto *birthday = qobject_cast<BirthdayEdit *>(editor)) {
        if (birthday->isEdited())
            model->setData(index, birthday->birthday());
        return;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        if (edit->isModified())
            model->setData(index, edit->text());
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}
