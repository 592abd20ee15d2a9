#pragma once

#include "contactMerge.h"

#include <QDialog>
#include <QList>
#include <QVariantHash>

#include <memory>
#include <optional>

class ContactList;
namespace Ui {
class TmergeContacts;
}

// The window "Kontakte zusammenführen": two or more contacts side by side, one column per
// contact and one row per field that is filled in any of them. A click on a cell makes its value
// the merged contact's; by default the first value that is not empty wins, and the memos of all
// are joined (the longer first) in the column "Zusammengeführt". The combo box chooses which
// contact is kept (the oldest by default). "Zusammenführen" stores the merge with the contacts'
// files and loads the list again; "Rückgängig" takes the last merge back, in this window or in
// one opened later, until the program ends (ContactMerge::lastMerge says when it still can).
class TmergeContacts : public QDialog
{
    Q_OBJECT
public:
    TmergeContacts(ContactList *list, const QList<int> &ids, QWidget *parent = nullptr);
    ~TmergeContacts() override;

    // The value each shown field gets, column -> value, as chosen now.
    QVariantHash chosenValues() const;
    // Makes the value of contact `contact` (its column, 0-based) win for field `column`;
    // contact == contactCount() chooses the joined memo.
    void choose(const QString &column, int contact);
    int contactCount() const { return int(m_rows.size()); }
    // The ids of the contacts shown, oldest first.
    QList<int> ids() const;
    // True after a merge that has not been taken back.
    bool merged() const { return m_last.has_value(); }

    void mergeClick();
    void undoClick();

private:
    void load(const QList<int> &ids);
    void fill();
    int rowOf(const QString &column) const;
    // The text a cell shows for a stored value: the gender by its name.
    QString shownValue(const QString &column, const QVariant &value) const;

    std::unique_ptr<Ui::TmergeContacts> m_ui;
    ContactList *m_list;
    QList<QVariantHash> m_rows;
    QStringList m_columns; // the column of each table row
    QList<int> m_choice;   // the chosen contact of each table row
    QList<QPair<int, QString>> m_genders;
    std::optional<ContactMerge::Merge> m_last;
    QList<int> m_lastIds;
};
