#include "filterCommands.h"

#include "contactFilter.h"
#include "dataModul.h"
#include "groupFilterForm.h"
#include "recordCommands.h"
#include "setTmpFilterForm.h"
#include "shell/application.h"
#include "shell/dialogs.h"
#include "shell/localizer.h"
#include "shell/mainForm.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

FilterCommands::FilterCommands(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("filterCommands"));
}

void FilterCommands::attach()
{
    if (m_attached)
        return;
    m_attached = true;
    buildMenu(m_main->filterMenu(), QStringLiteral("menuItem"));
    buildMenu(m_main->gridPopupMenu(), QStringLiteral("popupItem"));
    connect(m_main->searchButton(), &QToolButton::clicked, this,
            [this] { guarded(m_main, [this] { search(); }); });
    m_main->searchEdit()->installEventFilter(this);
    m_liveTimer = new QTimer(this);
    m_liveTimer->setSingleShot(true);
    m_liveTimer->setInterval(0);
    connect(m_liveTimer, &QTimer::timeout, this, [this] {
        if (m_liveStatement != m_main->activeQuery)
            guarded(m_main, [this] { setGroupFilter(m_liveStatement); });
    });
}

void FilterCommands::buildMenu(QMenu *menu, const QString &prefix)
{
    auto add = [this, prefix](QMenu *to, const QString &name, const QString &caption,
                              auto command) {
        auto *a = new QAction(caption, this);
        a->setObjectName(prefix + name);
        connect(a, &QAction::triggered, this, [this, command] { guarded(m_main, command); });
        to->addAction(a);
    };
    add(menu, QStringLiteral("AllDatasets"), QStringLiteral("Alle Datensätze anzeigen"),
        [this] { showAllContacts(); });
    menu->addSeparator();
    auto *letters = menu->addMenu(QStringLiteral("Alphabetisch"));
    letters->menuAction()->setObjectName(prefix + QStringLiteral("Alphabetical"));
    for (int i = 0; i < ContactFilter::LetterRangeCount; ++i) {
        const QString caption = ContactFilter::letterRangeCaption(i);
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

void FilterCommands::storePending()
{
    // A contact being edited is stored before the list it belongs to is replaced; if that
    // fails the error reaches the user and the list stays as it is.
    if (RecordCommands *records = m_main->recordCommands())
        records->storePending();
}

FilterCommands::Outcome FilterCommands::setGroupFilter(const QString &statement)
{
    storePending();
    m_main->activeQuery = statement;
    const int n = m_main->data()->selectContacts(m_main->activeQuery, m_main->activeOrder);
    if (n > 0) {
        m_main->setFilterStatus(true, m_main->filterHint());
        m_main->setRecordCount(n);
        return Outcome::Filtered;
    }
    m_main->setRecordCount(0);
    if (Dialogs::question(m_main,
                          translate("messageDatasetsNotFound",
                                    "Es wurden keine Datensätze für eine Gruppierung gefunden! "
                                    "Alle Datensätze anzeigen?")) != QMessageBox::Yes) {
        // The empty list is the filter's result, so the panel says a filter is active.
        m_main->setFilterStatus(true, m_main->filterHint());
        return Outcome::EmptyKept;
    }
    // Back to all contacts: the status panel and activeFilter follow what is shown, so that an
    // export or report sees the same contacts as the list.
    const ContactFilter::Filter all = ContactFilter::allContacts();
    m_main->activeQuery = all.statement;
    m_main->reloadContacts();
    m_main->activeFilter = all.activeFilter;
    m_main->setFilterStatus(false, all.hint);
    m_main->searchEdit()->clear();
    return Outcome::AllShown;
}

void FilterCommands::applyFilter(const ContactFilter::Filter &filter)
{
    if (setGroupFilter(filter.statement) == Outcome::AllShown)
        return;
    m_main->activeFilter = filter.activeFilter;
    m_main->setFilterStatus(true, filter.hint);
}

void FilterCommands::showAllContacts()
{
    storePending();
    const ContactFilter::Filter all = ContactFilter::allContacts();
    m_main->activeQuery = all.statement;
    m_main->reloadContacts();
    m_main->activeFilter = all.activeFilter;
    m_main->setFilterStatus(false, all.hint);
}

void FilterCommands::letterRange(int index)
{
    if (index >= 0 && index < ContactFilter::LetterRangeCount)
        applyFilter(ContactFilter::letterRange(index));
}

void FilterCommands::postcodeRange()
{
    QString prefix;
    if (!Dialogs::getText(m_main, translate("stringZipcodeRange", "Postleitzahlbereich"),
                          QString(), &prefix))
        return;
    applyFilter(ContactFilter::postcodeRange(prefix));
}

TgroupFilter *FilterCommands::groupFilterDialog()
{
    if (!m_groupFilter)
        m_groupFilter = new TgroupFilter(m_main);
    return m_groupFilter;
}

TsetTmpFilter *FilterCommands::tmpFilterDialog()
{
    if (!m_tmpFilter)
        m_tmpFilter = new TsetTmpFilter(m_main);
    return m_tmpFilter;
}

void FilterCommands::groupFilter()
{
    storePending();
    TgroupFilter *dialog = groupFilterDialog();
    if (!dialog->execFor(m_main->data()))
        return;
    const QString condition = dialog->buildquery();
    if (!condition.isEmpty())
        applyFilter(ContactFilter::groupFilter(condition));
}

void FilterCommands::notGrouped() { applyFilter(ContactFilter::notGrouped()); }

void FilterCommands::birthdayToday() { applyFilter(ContactFilter::birthdayToday()); }

void FilterCommands::temporaryFilter()
{
    // Stored first, so that a new contact is among those offered.
    storePending();
    TsetTmpFilter *dialog = tmpFilterDialog();
    if (!dialog->execFor(m_main->data()))
        return;
    const QString condition = dialog->buildquery();
    if (!condition.isEmpty())
        applyFilter(ContactFilter::temporaryFilter(condition));
}

void FilterCommands::search()
{
    const QString text = m_main->searchEdit()->text();
    if (text.isEmpty()) {
        Dialogs::information(m_main, translate("messageEmptySearch",
                                               "Bitte geben Sie einen Suchbegriff an!"));
        return;
    }
    runSearch(text);
}

void FilterCommands::runSearch(const QString &text)
{
    // A search narrows what is shown but keeps activeFilter and the hint of the last filter.
    setGroupFilter(ContactFilter::searchStatement(text, m_main->searchField()->currentIndex(),
                                                  m_main->data()->hasSearchIndex()));
}

bool FilterCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_main->searchEdit())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded(m_main, [this] { search(); });
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter has run the search on its press already.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
        const QString text = m_main->searchEdit()->text();
        if (!ContactFilter::startsLiveSearch(text))
            return QObject::eventFilter(watched, event);
        // Keys that leave the text as it is (Shift, arrows) would only load the same list again.
        m_liveStatement = ContactFilter::searchStatement(
            text, m_main->searchField()->currentIndex(), m_main->data()->hasSearchIndex());
        m_liveTimer->start();
    }
    return QObject::eventFilter(watched, event);
}
