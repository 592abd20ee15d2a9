/*
 * Turns the filter menu and the search bar into statements that the contact list loads. A menu
 * command gets its filter from ContactFilter and hands it to applyFilter, which runs
 * setGroupFilter and then records the filter's name and hint on the list. Searches go to
 * setGroupFilter directly, so they leave both as they were. Live typing takes a detour:
 * eventFilter puts the statement in m_liveStatement, and a timer runs it later. attachSearch may
 * come late or not at all; the menu commands work without a search bar.
 */
#include "filterCommands.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "contactFilter.h"
#include "contactList.h"
#include "dataModul.h"
#include "groupFilterForm.h"
#include "setTmpFilterForm.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

FilterCommands::FilterCommands(ContactList *list, QWidget *parent)
    : QObject(parent), m_list(list), m_parent(parent)
{
    setObjectName(QStringLiteral("filterCommands"));
    // With interval 0 the timeout comes once the waiting events are handled. Starting a running
    // timer restarts it, so three quick key releases lead to one search, with the statement of the
    // third.
    m_liveTimer = new QTimer(this);
    m_liveTimer->setSingleShot(true);
    m_liveTimer->setInterval(0);
    connect(m_liveTimer, &QTimer::timeout, this, [this] {
        // Compared at the timeout and not at the key release, so that a statement loaded in
        // between, say by Enter, is not loaded a second time.
        if (m_liveStatement != m_list->activeQuery())
            guarded(this, [this] { setGroupFilter(m_liveStatement); });
    });
}

void FilterCommands::attachSearch(QLineEdit *edit, QComboBox *field, QToolButton *button)
{
    m_searchEdit = edit;
    m_searchField = field;
    connect(button, &QToolButton::clicked, this, [this] { guarded(this, [this] { search(); }); });
    // eventFilter compares against m_searchEdit, so after a second call the keys of the earlier
    // field pass through unhandled.
    edit->installEventFilter(this);
}

void FilterCommands::buildMenu(QMenu *menu, const QString &prefix)
{
    // The actions belong to this object, not to the menu they are added to. The command is copied
    // into the connection because it runs long after this function has returned.
    auto add = [this, prefix](QMenu *to, const QString &name, const QString &caption,
                              auto command) {
        auto *a = new QAction(caption, this);
        a->setObjectName(prefix + name);
        connect(a, &QAction::triggered, this, [this, command] { guarded(this, command); });
        to->addAction(a);
    };
    add(menu, QStringLiteral("AllDatasets"), QStringLiteral("Alle Datensätze anzeigen"),
        [this] { showAllContacts(); });
    menu->addSeparator();
    auto *letters = menu->addMenu(QStringLiteral("Alphabetisch"));
    letters->menuAction()->setObjectName(prefix + QStringLiteral("Alphabetical"));
    for (int i = 0; i < ContactFilter::LetterRangeCount; ++i) {
        const QString caption = ContactFilter::letterRangeCaption(i);
        // Takes the first and fifth characters, so a caption must have at least five: "A - C"
        // would give the name "FilterAC" after the prefix.
        add(letters, QStringLiteral("Filter") + caption.at(0) + caption.at(4), caption,
            [this, i] { letterRange(i); });
    }
    add(menu, QStringLiteral("Zipcode"), QStringLiteral("Postleitzahlbereich"),
        [this] { postcodeRange(); });
    menu->addSeparator();
    add(menu, QStringLiteral("GroupFilter"), QStringLiteral("Gruppenorientiert"),
        [this] { groupFilter(); });
    add(menu, QStringLiteral("NotGrouped"), QStringLiteral("Nicht gruppiert"),
        [this] { notGrouped(); });
    add(menu, QStringLiteral("BirthdayToday"), QStringLiteral("Heute Geburtstag"),
        [this] { birthdayToday(); });
    add(menu, QStringLiteral("TmpFilter"), QStringLiteral("Temporär"),
        [this] { temporaryFilter(); });
}

// An error thrown by load() leaves before setFilter, so activeFilter and the hint stay as they
// were. Callers from the event loop therefore go through guarded().
FilterCommands::Outcome FilterCommands::setGroupFilter(const QString &statement)
{
    if (m_list->load(statement) > 0) {
        // Passes the present name and hint back unchanged; what this sets is the flag that a
        // filter is active. applyFilter replaces both afterwards.
        m_list->setFilter(m_list->activeFilter(), true, m_list->filterHint());
        return Outcome::Filtered;
    }
    if (Dialogs::question(m_parent,
                          translate("messageDatasetsNotFound",
                                    "Es wurden keine Datensätze für eine Gruppierung gefunden! "
                                    "Alle Datensätze anzeigen?")) != QMessageBox::Yes) {
        // The empty list is the filter's result, so the panel says a filter is active.
        m_list->setFilter(m_list->activeFilter(), true, m_list->filterHint());
        return Outcome::EmptyKept;
    }
    // Back to all contacts: activeFilter and the hint follow what is shown, so that an export or
    // report sees the same contacts as the list.
    m_list->showAll();
    // Clearing by code sends no key event, so it starts no new live search.
    if (m_searchEdit)
        m_searchEdit->clear();
    return Outcome::AllShown;
}

void FilterCommands::applyFilter(const ContactFilter::Filter &filter)
{
    // showAll() has already reset the filter here; going on would label the full list with a
    // filter that found nothing. An empty list the user kept does get the filter's name and hint.
    if (setGroupFilter(filter.statement) == Outcome::AllShown)
        return;
    m_list->setFilter(filter.activeFilter, true, filter.hint);
}

void FilterCommands::showAllContacts()
{
    m_list->showAll();
}

void FilterCommands::letterRange(int index)
{
    // An index outside 0 to LetterRangeCount - 1 is ignored and the list stays as it is.
    if (index >= 0 && index < ContactFilter::LetterRangeCount)
        applyFilter(ContactFilter::letterRange(m_list->data()->dialect(), index));
}

void FilterCommands::postcodeRange()
{
    QString prefix;
    if (!Dialogs::getText(m_parent, translate("stringZipcodeRange", "Postleitzahlbereich"),
                          QString(), &prefix))
        return;
    applyFilter(ContactFilter::postcodeRange(m_list->data()->dialect(), prefix));
}

TgroupFilter *FilterCommands::groupFilterDialog()
{
    // The window owns the dialog as its parent and deletes it; this pointer just remembers it for
    // the next use.
    if (!m_groupFilter)
        m_groupFilter = new TgroupFilter(m_parent);
    return m_groupFilter;
}

TsetTmpFilter *FilterCommands::tmpFilterDialog()
{
    if (!m_tmpFilter)
        m_tmpFilter = new TsetTmpFilter(m_parent);
    return m_tmpFilter;
}

void FilterCommands::groupFilter()
{
    // Happens before the dialog opens, so the contact stays stored even when the user then
    // cancels.
    m_list->storePending();
    TgroupFilter *dialog = groupFilterDialog();
    if (!dialog->execFor(m_list->data()))
        return;
    const QString condition = dialog->buildquery();
    // Without a condition the list and its current filter stay untouched.
    if (!condition.isEmpty())
        applyFilter(ContactFilter::groupFilter(condition));
}

void FilterCommands::notGrouped()
{
    applyFilter(ContactFilter::notGrouped());
}

void FilterCommands::birthdayToday()
{
    applyFilter(ContactFilter::birthdayToday(m_list->data()->dialect()));
}

void FilterCommands::temporaryFilter()
{
    // Stored first, so that a new contact is among those offered.
    m_list->storePending();
    TsetTmpFilter *dialog = tmpFilterDialog();
    if (!dialog->execFor(m_list->data()))
        return;
    const QString condition = dialog->buildquery();
    if (!condition.isEmpty())
        applyFilter(ContactFilter::temporaryFilter(condition));
}

void FilterCommands::search()
{
    // The text is not trimmed: a single blank counts as a search term, and a missing search bar is
    // treated like an empty one.
    const QString text = m_searchEdit ? m_searchEdit->text() : QString();
    if (text.isEmpty()) {
        Dialogs::information(
            m_parent, translate("messageEmptySearch", "Bitte geben Sie einen Suchbegriff an!"));
        return;
    }
    // A search narrows what is shown but keeps activeFilter and the hint of the last filter.
    setGroupFilter(searchStatement(text));
}

// Shared by search() and the live search, so the same text and field give the same statement,
// which the timer's comparison relies on. Without a field list, index 0 is used.
QString FilterCommands::searchStatement(const QString &text) const
{
    // The index answers only where its triggers keep it complete; otherwise the plain scan.
    return ContactFilter::searchStatement(m_list->data()->dialect(), text,
                                          m_searchField ? m_searchField->currentIndex() : 0,
                                          m_list->data()->hasSearchIndex());
}

bool FilterCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_searchEdit)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded(this, [this] { search(); });
            // Swallows the key, so the line edit and the window behind it never see this Enter.
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter has run the search on its press already.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
        // Read on release because a filter sees the press before the edit does, when the text
        // still lacks the new character.
        const QString text = m_searchEdit->text();
        if (!ContactFilter::startsLiveSearch(text))
            return QObject::eventFilter(watched, event);
        // Keys that leave the text as it is (Shift, arrows) would only load the same list again.
        m_liveStatement = searchStatement(text);
        m_liveTimer->start();
    }
    return QObject::eventFilter(watched, event);
}
