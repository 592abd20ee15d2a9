#pragma once

#include <QObject>
#include <QString>

class Tmain;
class TgroupFilter;
class TsetTmpFilter;
namespace ContactFilter {
struct Filter;
}

// The filter commands of the main menu "Filter" and the grid's pop-up menu, and the search bar.
class FilterCommands : public QObject
{
    Q_OBJECT
public:
    explicit FilterCommands(Tmain *main);
    // Builds the menus and connects the search bar once the data module is there.
    void attach();

    enum class Outcome {
        Filtered,  // the statement found contacts
        EmptyKept, // nothing found and the user kept the empty list
        AllShown   // nothing found and the user chose to see all contacts
    };
    // The common step of every filter: loads statement into the list and shows the result in the
    // status bar; on an empty result the user may go back to all contacts, which also resets
    // activeFilter and status panel 0. Errors of the statement are thrown.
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
    void buildMenu(class QMenu *menu, const QString &prefix);
    void runSearch(const QString &text);
    void storePending();

    Tmain *m_main;
    TgroupFilter *m_groupFilter = nullptr;
    TsetTmpFilter *m_tmpFilter = nullptr;
    bool m_attached = false;
    // Live search: the statement of the newest keystroke, run once the keys queued meanwhile
    // have been handled, so that fast typing does not search for every intermediate text.
    QString m_liveStatement;
    class QTimer *m_liveTimer = nullptr;
};
