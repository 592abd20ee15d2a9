#pragma once

#include <QObject>
#include <QString>

class ContactList;
class QComboBox;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;
class QWidget;
class TgroupFilter;
class TsetTmpFilter;
namespace ContactFilter {
struct Filter;
}

// The filter commands of the menu "Filter" and the grid's pop-up menu, and the search bar. They
// work on the contact list; the widgets they serve are handed in.
class FilterCommands : public QObject
{
    Q_OBJECT
public:
    // parent is the window the dialogs and questions belong to.
    FilterCommands(ContactList *list, QWidget *parent);
    // Adds the filter commands to a menu; prefix starts the actions' object names.
    void buildMenu(QMenu *menu, const QString &prefix);
    // The search bar: the text, the field list and the button.
    void attachSearch(QLineEdit *edit, QComboBox *field, QToolButton *button);

    enum class Outcome {
        Filtered,  // the statement found contacts
        EmptyKept, // nothing found and the user kept the empty list
        AllShown   // nothing found and the user chose to see all contacts
    };
    // The common step of every filter: loads statement into the list; on an empty result the user
    // may go back to all contacts, which also resets activeFilter and the filter's hint. Errors of
    // the statement are thrown.
    Outcome setGroupFilter(const QString &statement);
    // setGroupFilter, then activeFilter and the hint of the filter unless the user went back to
    // all contacts.
    void applyFilter(const ContactFilter::Filter &filter);

    // The commands.
    void showAllContacts();
    void letterRange(int index);
    void postcodeRange();
    void groupFilter();
    void notGrouped();
    void birthdayToday();
    void temporaryFilter();
    // "Suche starten" and Enter in the search field.
    void search();

    TgroupFilter *groupFilterDialog();
    TsetTmpFilter *tmpFilterDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString searchStatement(const QString &text) const;

    ContactList *m_list;
    QWidget *m_parent;
    QLineEdit *m_searchEdit = nullptr;
    QComboBox *m_searchField = nullptr;
    TgroupFilter *m_groupFilter = nullptr;
    TsetTmpFilter *m_tmpFilter = nullptr;
    // Live search: the statement of the newest keystroke, run once the keys queued meanwhile
    // have been handled, so that fast typing does not search for every intermediate text.
    QString m_liveStatement;
    QTimer *m_liveTimer = nullptr;
};
