/*
 * Builds the main window and connects the contact grid, the detail form, the menus and the status
 * bar with the contact list. The constructor makes the widgets and applies the settings; setData()
 * then attaches the database side, and activate() connects and loads once the window has been
 * shown. The current contact passes both ways between grid and list through gridRowChanged() and
 * listRowChanged(), with m_restoringRow breaking the circle. Menu actions are found by object
 * name, and tool buttons mirror them. Closing stores the window and grid state in the settings
 * once.
 */
#include "mainForm.h"

#include "application.h"
#include "backup/dbbackupForm.h"
#include "collapsiblePanel.h"
#include "colors.h"
#include "dialogs.h"
#include "documents/documentCommands.h"
#include "errorLog.h"
#include "exchange/exportForm.h"
#include "exchange/importForm.h"
#include "headerState.h"
#include "infoForm.h"
#include "localizer.h"
#include "platform/desktop.h"
#include "platform/outlook.h"
#include "preferencesForm.h"
#include "settings.h"
#include "sqlmanager/sqlmanagerForm.h"
#include "store/contactFields.h"
#include "store/contactFileDrop.h"
#include "store/contactFolder.h"
#include "store/contactForm.h"
#include "store/contactList.h"
#include "store/contactsDelegate.h"
#include "store/contactsGridModel.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/dbconnectForm.h"
#include "store/filterCommands.h"
#include "store/groupCommands.h"
#include "store/recordCommands.h"
#include "sync/syncForm.h"
#include "windowLocalizer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString AppTitle = QStringLiteral("Corvina pro");

// Status images: 0 no filter, 1 filter active, 2 fields unlocked, 3 fields locked.
QPixmap statusImage(int n)
{
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // 0 and 1 share the funnel shape and differ in colour; 2 and 3 share the padlock.
    if (n <= 1) {
        p.setPen(QPen(QColor(70, 70, 70), 1));
        p.setBrush(n == 1 ? QColor(230, 140, 20) : QColor(200, 200, 200));
        const QPointF funnel[] = {{1.5, 2}, {14.5, 2}, {9.5, 8}, {9.5, 14}, {6.5, 12}, {6.5, 8}};
        p.drawPolygon(funnel, 6);
    } else {
        p.setPen(QPen(QColor(60, 60, 60), 1.6));
        p.setBrush(Qt::NoBrush);
        // The locked shackle is centred over the body, the unlocked one is shifted to the right.
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle.
        if (n == 3)
            p.drawArc(QRectF(4, 1.5, 8, 10), 0, 180 * 16);
        else
            p.drawArc(QRectF(8, 0.5, 7, 9), 0, 180 * 16);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(n == 3 ? QColor(200, 60, 50) : QColor(70, 160, 70));
        p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
    }
    return pix;
}

// The object name matters: action() finds the action again by it. The parent must therefore be the
// window or something inside it.
QAction *makeAction(QObject *parent, const char *name, const QString &caption,
                    const QKeySequence &shortcut = QKeySequence(), bool enabled = true)
{
    auto *a = new QAction(caption, parent);
    a->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty())
        a->setShortcut(shortcut);
    a->setEnabled(enabled);
    return a;
}
} // namespace

// Runs before any data is attached, so contacts() is still null here and the steps that need the
// model are skipped; setData() makes up for them.
Tmain::Tmain(const Folders &f, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    // 1-2: the data root and its folders
    if (!f.found)
        Dialogs::error(nullptr, QStringLiteral("Config not found!"));
    // Has to come before anything that asks folders() for a path, such as the error log.
    setFolders(f);
    // 3: the settings file
    m_settings = std::make_unique<Settings>(f.prefIni());
    // The stored language; every window takes its texts when it is first shown.
    Localizer::instance().setFolder(f.res);
    WindowLocalizer::instance();
    Localizer::instance().activate(m_settings->text(Keys::Language));
    bool writeErrorShown = false;
    // "mutable" lets the lambda change its own copy of the flag, which lives on in the stored
    // handler after the constructor has returned.
    m_settings->ini().setWriteErrorHandler([this, writeErrorShown](const QString &text) mutable {
        // One message per session is enough; the program keeps running with what it has.
        if (!writeErrorShown)
            Dialogs::error(this, text);
        writeErrorShown = true;
    });
    for (const QString &problem : m_settings->problems())
        Dialogs::warning(nullptr, problem);

    // Texts this window takes from the data, the settings or composes itself.
    WindowLocalizer::exclude(
        this, {QStringLiteral("Caption"), QStringLiteral("statusPanel*"), QStringLiteral("DB*"),
               QStringLiteral("ImageContact"), QStringLiteral("labelDefinably*"),
               QStringLiteral("menuItemFilter*"), QStringLiteral("popupItemFilter*"),
               QStringLiteral("toolButtonGroup")});
    // Created before buildCentral(), which places the form's four content widgets into the panels.
    m_form = new ContactForm(this);
    // The menus come before the tool bar because each tool button looks up its action by name and
    // uses it at once. The grid and the status labels must exist before the edit lock is applied
    // further down.
    buildMenus();
    buildToolBar();
    buildCentral();
    buildStatusBar();

    // 4: caption; the last-name column is the sorted one
    setWindowTitle(AppTitle);
    // 5: window size, never larger than the screen it opens on
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Takes the stored size, the default size and the usable screen area; without a screen an
    // empty rectangle is passed.
    resize(boundedWindowSize(
        QSize(m_settings->integer(Keys::AppWidth), m_settings->integer(Keys::AppHeight)),
        QSize(Keys::AppWidth.def.toInt(), Keys::AppHeight.def.toInt()),
        screen ? screen->availableGeometry() : QRect()));
    // 6: edit lock
    if (!m_settings->boolean(Keys::Edit))
        disableFields();
    else
        enableFields();
    // 7: files dropped from the desktop
    setAcceptDrops(m_settings->boolean(Keys::Documents));
    // 8
    firstrun = true;
    // 11: the stored search field
    m_searchField->setCurrentIndex(
        m_settings->integer(Keys::SearchIndex, 0, m_searchField->count() - 1));
    // 12
    InitializeVisualisation();
}

// Covers a window that is destroyed without having been closed; after a normal close the state is
// already stored.
Tmain::~Tmain()
{
    if (!m_stateStored)
        storeState();
}

// Second stage of construction, meant to run once, because it creates the list, the models and the
// command objects and makes their connections. activate() does nothing until this has been called.
void Tmain::setData(Tdata *data)
{
    m_data = data;
    m_list = new ContactList(data, m_settings.get(), this);
    // Gives the list a way to have the form commit what is still being typed in one of its fields.
    m_list->setEditorCommit([this] { m_form->commit(); });
    m_gridModel = new ContactsGridModel(m_list, this);
    m_grid->setModel(m_gridModel);
    m_grid->setItemDelegate(new ContactsDelegate(m_grid));
    m_form->setModel(m_data->contactsQuery());
    // Read failures of the model appear in the status bar and do not open a dialog.
    connect(contacts(), &ContactsModel::readFailed, this, &Tmain::setStatusMessage);
    // The columns from Id onwards belong to the model but are not meant to be seen in the grid.
    for (int c = ContactsModel::Id; c < ContactsModel::ColumnCount; ++c)
        m_grid->setColumnHidden(c, true);
    m_grid->setColumnWidth(ContactsModel::Indicator, 18);
    m_grid->horizontalHeader()->setSectionResizeMode(ContactsModel::Indicator, QHeaderView::Fixed);
    // The constructor applied the edit lock before the model existed, so the model learns about it
    // here.
    contacts()->setEditable(m_fieldsEnabled);
    contacts()->setSortedColumn(ContactsModel::columnOf(QStringLiteral("lastname")));

    m_records = new RecordCommands(m_list, m_form, this);
    m_drop = new ContactFileDrop(m_list, m_form, this);
    m_filters = new FilterCommands(m_list, this);
    // The same filter commands fill the menu bar entry and the context menu of the grid; the
    // prefixes keep the object names of the two apart.
    m_filters->buildMenu(m_filterMenu, QStringLiteral("menuItem"));
    m_filters->buildMenu(m_gridPopup, QStringLiteral("popupItem"));
    m_filters->attachSearch(m_searchEdit, m_searchField, m_searchButton);
    m_groups = new GroupCommands(m_list, this);
    m_groups->attachGroupButton(m_groupButton);

    // Must follow setModel() above, since a view gets a new selection model with each model and a
    // connection to the old one would never fire.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { gridRowChanged(current.row()); });
    // A reset clears the grid's current index, so the first row is selected again. An empty list
    // leaves nothing selected.
    connect(contacts(), &QAbstractItemModel::modelReset, this, [this] {
        if (contacts()->rowCount() > 0)
            m_grid->setCurrentIndex(m_gridModel->index(0, ContactsModel::FirstGridColumn));
    });
    // Rows that are added or removed singly do not reload the list, so the count is also refreshed
    // on these signals.
    auto showCount = [this] { setRecordCount(contacts()->rowCount()); };
    connect(contacts(), &QAbstractItemModel::rowsInserted, this, showCount);
    connect(contacts(), &QAbstractItemModel::rowsRemoved, this, showCount);
    connect(contacts(), &ContactsModel::stateChanged, this, [this] { updateActions(); });
    connect(m_list, &ContactList::loaded, this, [this](int n) {
        setRecordCount(n);
        updateActions();
    });
    connect(m_list, &ContactList::filterChanged, this, &Tmain::setFilterStatus);
    connect(m_list, &ContactList::currentChanged, this, &Tmain::listRowChanged);
    // Another database may hold other gender entries, so they are read again.
    connect(m_list, &ContactList::reconnected, this, [this] { loadGenderList(); });
    connect(m_drop, &ContactFileDrop::filesChanged, this, [this] { updateCurrentContact(); });
    // repaint() draws at once. During a long database step the event loop does not run, and a
    // normal update would show the text only afterwards.
    connect(m_data, &Tdata::progress, this, [this](const QString &text) {
        setStatusMessage(text);
        m_status[3]->repaint();
    });
    // Comes after the list and the command objects, which the action handlers use.
    wireActions();
    // Second call after the one in the constructor: now that there is a model, the stored column
    // layout and the header texts can be applied.
    InitializeVisualisation();
}

// Null until setData() has run, so code that can run earlier tests the result.
ContactsModel *Tmain::contacts() const
{
    return m_data ? m_data->contactsQuery() : nullptr;
}

// Gives null for an unknown name. The callers in this class use the result without a test, so
// their names must match those passed to makeAction().
QAction *Tmain::action(const QString &objectName) const
{
    return findChild<QAction *>(objectName);
}

// Panels are numbered from 1 as in the settings keys; any number outside 1 to 4 gives null.
CollapsiblePanel *Tmain::panel(int n) const
{
    return n >= 1 && n <= 4 ? m_panels[n - 1] : nullptr;
}

// Only creates the entries; what they do is connected in wireActions(). Entries made with "false"
// stay grey until wireActions() or updateActions() enables them.
void Tmain::buildMenus()
{
    QMenuBar *bar = menuBar();
    auto *program = bar->addMenu(QStringLiteral("Programm"));
    program->setObjectName(QStringLiteral("menuProgram"));
    program->addAction(makeAction(this, "menuItemPReferences", QStringLiteral("Einstellungen")));
    program->addAction(makeAction(this, "menuItemDatabase", QStringLiteral("Datenbank")));
    program->addSeparator();
    program->addAction(makeAction(this, "menuItemClose", QStringLiteral("Beenden")));

    auto *records = bar->addMenu(QStringLiteral("Datensatz"));
    records->setObjectName(QStringLiteral("menuDataset"));
    records->addAction(
        makeAction(this, "menuItemNewDataset", QStringLiteral("Neuer Datensatz"), Qt::Key_F2));
    records->addAction(
        makeAction(this, "menuItemDeleteDataset", QStringLiteral("Datensatz löschen"), Qt::Key_F3));
    records->addAction(
        makeAction(this, "menuItemSaveDataset", QStringLiteral("Datensatz speichern"), Qt::Key_F4));
    records->addAction(
        makeAction(this, "menuItemGroupRecord", QStringLiteral("Eingruppieren"), Qt::Key_F5));
    records->addAction(makeAction(this, "menuItemCopyDataset", QStringLiteral("Datensatz kopieren"),
                                  QKeySequence(Qt::CTRL | Qt::Key_D)));

    // Tools whose windows come later are present but disabled.
    auto *tools = bar->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->addAction(makeAction(this, "menuItemDocument", QStringLiteral("Dokument generieren"),
                                Qt::Key_F6, false));
    tools->addAction(makeAction(this, "menuItemSerialDocument", QStringLiteral("Seriendokument"),
                                Qt::Key_F7, false));
    tools->addAction(
        makeAction(this, "menuItemPrint", QStringLiteral("Druckreport"), Qt::Key_F8, false));
    tools->addAction(
        makeAction(this, "menuItemBackup", QStringLiteral("Sicherung"), Qt::Key_F9, false));
    tools->addAction(makeAction(this, "menuItemReplikation", QStringLiteral("Replikation"),
                                QKeySequence(Qt::CTRL | Qt::Key_R), false));
    tools->addAction(makeAction(this, "menuItemImport", QStringLiteral("Import"),
                                QKeySequence(Qt::CTRL | Qt::Key_I), false));
    tools->addAction(makeAction(this, "menuItemExport", QStringLiteral("Export"),
                                QKeySequence(Qt::CTRL | Qt::Key_E), false));
    auto *fast = tools->addMenu(QStringLiteral("Schnellexport"));
    // The name is set on the menu's action and not on the menu, so that action() can find the
    // submenu entry like any other.
    fast->menuAction()->setObjectName(QStringLiteral("menuItemFastExport"));
    fast->addAction(
        makeAction(this, "menuItemFastExportOutlook", QStringLiteral("Outlook"), {}, false));
    fast->addAction(
        makeAction(this, "menuItemFastExportVcard", QStringLiteral("vCard"), {}, false));
    fast->addAction(makeAction(this, "menuItemFastExportClipboard",
                               QStringLiteral("Zwischenablage"), {}, false));
    // The submenu is switched off as a whole, besides its single entries.
    fast->menuAction()->setEnabled(false);
    tools->addAction(makeAction(this, "menuItemBatchProcessing",
                                QStringLiteral("Stapelverarbeitung"),
                                QKeySequence(Qt::CTRL | Qt::Key_Y), false));
    tools->addAction(
        makeAction(this, "menuItemReportDesigner", QStringLiteral("Reportdesigner"), {}, false));
    tools->addAction(
        makeAction(this, "menuItemSqlManager", QStringLiteral("SQL Manager"), {}, false));

    auto *internet = bar->addMenu(QStringLiteral("Internet"));
    internet->setObjectName(QStringLiteral("menuInternet"));
    internet->addAction(makeAction(this, "menuItemWebsearch", QStringLiteral("Suche im Internet"),
                                   Qt::Key_F10, false));
    internet->addAction(makeAction(this, "Blockanalyse1", QStringLiteral("Adresse analysieren"),
                                   Qt::Key_F11, false));
    internet->addAction(
        makeAction(this, "menuItemMaps", QStringLiteral("Karte anzeigen"), Qt::Key_F12, false));

    m_filterMenu = bar->addMenu(QStringLiteral("Filter"));
    m_filterMenu->setObjectName(QStringLiteral("menuFilter"));
    // The filter menu and this context menu stay empty here; setData() has them filled once there
    // is a list.
    m_gridPopup = new QMenu(this);
    m_gridPopup->setObjectName(QStringLiteral("PopupMenuGrid"));

    auto *support = bar->addMenu(QStringLiteral("Support"));
    support->setObjectName(QStringLiteral("menuSupport"));
    support->addAction(makeAction(this, "menuItemOnlineHelp",
                                  QStringLiteral("Dokumentation online"), Qt::Key_F1, false));
    support->addAction(makeAction(this, "menuItemPdfHelp", QStringLiteral("Dokumentation (PDF)"),
                                  QKeySequence(Qt::CTRL | Qt::Key_P), false));
    support->addAction(makeAction(this, "menuItemTicketSystem", QStringLiteral("Ticketsystem"),
                                  QKeySequence(Qt::CTRL | Qt::Key_B), false));
    support->addAction(makeAction(this, "menuItemRemoteSupport", QStringLiteral("Remote Support"),
                                  QKeySequence(Qt::CTRL | Qt::Key_T), false));
    support->addSeparator();
    support->addAction(makeAction(this, "menuItemAbout", QStringLiteral("Über Corvina"),
                                  QKeySequence(Qt::CTRL | Qt::Key_O)));
}

// Binds the named actions to their handlers. It runs at the end of setData(), because a handler
// may use the list and the command objects without testing them.
void Tmain::wireActions()
{
    // A misspelt name would give a null action here, so each name must be one from buildMenus().
    auto on = [this](const char *name, auto body) {
        guardedConnect(action(QString::fromLatin1(name)), &QAction::triggered, this, body);
    };
    on("menuItemPReferences", [this] { openPreferences(); });
    on("menuItemDatabase", [this] { openDatabaseDialog(); });
    on("menuItemClose", [this] { close(); });
    on("menuItemAbout", [this] { openInfo(); });
    on("menuItemNewDataset", [this] { m_records->newRecord(); });
    on("menuItemSaveDataset", [this] { m_records->saveRecord(); });
    on("menuItemDeleteDataset", [this] { m_records->deleteRecord(); });
    on("menuItemCopyDataset", [this] { m_records->copyRecord(); });
    on("menuItemGroupRecord", [this] { m_groups->groupRecord(); });
    // Both handlers keep a copy of this pointer, so the object has to live as long as the actions
    // can be triggered.
    auto *documents = new DocumentCommands(m_list, this);
    on("menuItemDocument", [documents] { documents->generateDocument(); });
    on("menuItemSerialDocument", [documents] { documents->serialDocument(); });
    // Only the hint changes: where Outlook does not exist, the entry explains why it is not
    // available.
    if (!Outlook::available())
        action(QStringLiteral("menuItemFastExportOutlook"))->setToolTip(Outlook::unavailableText());
    on("menuItemReplikation", [this] { Tsync::execFor(m_list, this); });
    // Created disabled in buildMenus(); it is enabled now that a handler and a list exist.
    action(QStringLiteral("menuItemReplikation"))->setEnabled(true);
    // The importer is a temporary object and is gone as soon as showWizard() returns.
    on("menuItemImport", [this] { Timport(m_list, this).showWizard(); });
    on("menuItemExport", [this] {
        Texporter exporter(m_list, this);
        // The exporter is prepared completely before its dialog runs.
        exporter.initAll();
        exporter.exec();
    });
    action(QStringLiteral("menuItemImport"))->setEnabled(true);
    action(QStringLiteral("menuItemExport"))->setEnabled(true);
    on("menuItemBackup", [this] {
        // Looks for a wizard among the window's children first, so that one made earlier is used
        // again.
        auto *wizard = findChild<Tdbbackup *>();
        wizard = wizard ? wizard : new Tdbbackup(this);
        wizard->execFor(m_list);
    });
    on("menuItemSqlManager", [this] {
        // Reuses an existing window in the same way as the backup entry.
        auto *manager = findChild<Tsqlmanager *>();
        manager = manager ? manager : new Tsqlmanager(m_list, this);
        manager->exec();
    });
    action(QStringLiteral("menuItemBackup"))->setEnabled(true);
    action(QStringLiteral("menuItemSqlManager"))->setEnabled(true);
    // Sets the entries that need a current contact; with nothing selected yet they start out
    // disabled.
    updateActions();
}

// Enables the entries that work on one contact only while there is a current row. It runs on row
// changes, list loads and model state changes, and the tool buttons follow by themselves.
void Tmain::updateActions()
{
    // New contacts stay enabled on a closed list so that F2 can say why nothing happens.
    const bool current = m_list && m_list->currentRow() >= 0;
    for (const char *name : {"menuItemDeleteDataset", "menuItemCopyDataset", "menuItemGroupRecord",
                             "menuItemDocument", "menuItemSerialDocument"})
        action(QString::fromLatin1(name))->setEnabled(current);
}

void Tmain::buildToolBar()
{
    auto *tb = addToolBar(QStringLiteral("Werkzeuge"));
    tb->setObjectName(QStringLiteral("ToolBar1"));
    tb->setMovable(false);
    QStyle *s = style();
    // Makes a button that stands for a menu entry: the click triggers the action, so menu,
    // shortcut and button run the same handler.
    auto button = [&](const char *name, QStyle::StandardPixmap icon, const QString &hint,
                      const char *menuItem) {
        auto *b = new QToolButton(tb);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(s->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        if (menuItem) {
            QAction *a = action(QString::fromLatin1(menuItem));
            b->setEnabled(a->isEnabled());
            connect(b, &QToolButton::clicked, a, &QAction::trigger);
            // Copying the state once is not enough, because updateActions() changes it later; the
            // button follows each change of its action.
            connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
        }
        tb->addWidget(b);
        return b;
    };
    button("toolButtonNewDataset", QStyle::SP_FileIcon, QStringLiteral("Neuer Datensatz (F2)"),
           "menuItemNewDataset");
    button("toolButtonDeleteDataset", QStyle::SP_TrashIcon,
           QStringLiteral("Datensatz löschen (F3)"), "menuItemDeleteDataset");
    button("toolButtonSaveDataset", QStyle::SP_DialogSaveButton,
           QStringLiteral("Datensatz speichern (F4)"), "menuItemSaveDataset");
    tb->addSeparator();
    // Has no hint of its own here; the button is kept so that setData() can hand it to the group
    // commands.
    m_groupButton = button("toolButtonGroup", QStyle::SP_DirIcon, QString(), "menuItemGroupRecord");
    tb->addSeparator();
    button("toolButtonGenerateDocument", QStyle::SP_FileDialogContentsView,
           QStringLiteral("Dokument generieren (F5)"), "menuItemDocument");
    button("toolButtonSerialDocument", QStyle::SP_FileDialogDetailedView,
           QStringLiteral("Seriendokument (F8)"), "menuItemSerialDocument");
    button("toolButtonPrint", QStyle::SP_ComputerIcon, QStringLiteral("Druckreport (F10)"),
           "menuItemPrint");
    tb->addSeparator();
    // The button has two parts: a click on its face triggers "menuItemMaps", while the arrow opens
    // the small menu made below.
    auto *maps = button("toolButtonMaps", QStyle::SP_DriveNetIcon,
                        QStringLiteral("Karte anzeigen (F7)"), "menuItemMaps");
    auto *mapsMenu = new QMenu(maps);
    mapsMenu->setObjectName(QStringLiteral("PopupMenuMaps"));
    mapsMenu->addAction(
        makeAction(this, "menuItemMapsSearch", QStringLiteral("Adressen suchen"), {}, false));
    mapsMenu->addAction(
        makeAction(this, "menuItemMapsAnalyze", QStringLiteral("Adresse analysieren"), {}, false));
    mapsMenu->addAction(
        makeAction(this, "menuItemMapsShow", QStringLiteral("Karte anzeigen"), {}, false));
    maps->setMenu(mapsMenu);
    maps->setPopupMode(QToolButton::MenuButtonPopup);
    tb->addSeparator();
    button("toolButtonPreferences", QStyle::SP_FileDialogInfoView,
           QStringLiteral("Einstellungen (F11)"), "menuItemPReferences");

    auto *search = new QToolBar(QStringLiteral("Suche"), this);
    search->setObjectName(QStringLiteral("ToolBarSearch"));
    search->setMovable(false);
    // The break must come before the second bar is added, or both bars would share one row.
    addToolBarBreak();
    addToolBar(search);
    auto *l1 = new QLabel(QStringLiteral(" Suche: "), search);
    l1->setObjectName(QStringLiteral("labelSearch"));
    search->addWidget(l1);
    m_searchEdit = new QLineEdit(search);
    m_searchEdit->setObjectName(QStringLiteral("Edit1"));
    m_searchEdit->setMinimumWidth(260);
    search->addWidget(m_searchEdit);
    auto *l2 = new QLabel(QStringLiteral(" Datenfeld: "), search);
    l2->setObjectName(QStringLiteral("labelSearchField"));
    search->addWidget(l2);
    m_searchField = new QComboBox(search);
    m_searchField->setObjectName(QStringLiteral("ComboBox1"));
    // As wide as the longest field name of the language shown.
    m_searchField->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The order of the items is relied on elsewhere: the settings store the selected index, and
    // applySettingsTexts() renames the items 18 to 27. A field added before these would shift
    // both.
    for (const auto &field : ContactFields::fieldList())
        m_searchField->addItem(QString::fromUtf8(field.search));
    search->addWidget(m_searchField);
    m_searchButton = new QToolButton(search);
    m_searchButton->setObjectName(QStringLiteral("toolButtonSearch"));
    m_searchButton->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    m_searchButton->setToolTip(QStringLiteral("Suche starten"));
    search->addWidget(m_searchButton);
}

// Places the grid on the left and the scrollable detail panels on the right of a splitter. The
// form must exist, as its content widgets are moved into the panels.
void Tmain::buildCentral()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitterMain"));
    m_grid = new QTableView(splitter);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->verticalHeader()->setVisible(false);
    // The row height follows the font: a font height of 15 gives rows of 21 pixels.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->horizontalHeader()->setSectionsMovable(true);
    m_grid->horizontalHeader()->setHighlightSections(false);
    // Makes the view emit a signal for the context menu instead of handling the request itself.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->setWordWrap(false);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The position arrives in viewport coordinates and has to be converted, since a popup is
        // placed on the screen.
        m_gridPopup->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    // Runs inside guarded(), as sorting reads from the database and may fail.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int section) { guarded(this, [&] { gridHeaderDoubleClicked(section); }); });

    auto *scroll = new QScrollArea(splitter);
    scroll->setObjectName(QStringLiteral("scrollDetails"));
    scroll->setWidgetResizable(true);
    auto *details = new QWidget(scroll);
    details->setObjectName(QStringLiteral("detailArea"));
    auto *layout = new QVBoxLayout(details);
    layout->setContentsMargins(2, 2, 2, 2);
    const char *names[] = {"personPanel", "privatPanel", "workPanel", "miscPanel"};
    // Runs parallel to the names above: entry i belongs to panel i + 1, and the settings for
    // caption, colour and collapsed state use that number.
    QWidget *contents[] = {m_form->personContent(), m_form->privatContent(), m_form->workContent(),
                           m_form->miscContent()};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new CollapsiblePanel(details);
        m_panels[i]->setObjectName(QString::fromLatin1(names[i]));
        m_panels[i]->setContent(contents[i]);
        layout->addWidget(m_panels[i]);
    }
    // Takes up the spare height, so the panels stay together at the top when some are collapsed.
    layout->addStretch(1);
    scroll->setWidget(details);
    splitter->addWidget(m_grid);
    splitter->addWidget(scroll);
    // When the window grows, the grid gets the larger share, three parts to two.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);
}

// Builds the five status labels. They also hold their state: the filter hint, the record count and
// the message are read back from the labels by the matching getters.
void Tmain::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("HTMLStatusBar1"));
    for (int i = 0; i < 5; ++i) {
        m_status[i] = new QLabel(bar);
        m_status[i]->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        // The first two labels only carry 16-pixel images and can be narrow.
        m_status[i]->setMinimumWidth(i < 2 ? 22 : 60);
    }
    m_status[0]->setPixmap(statusImage(0));
    m_status[0]->setToolTip(translate("stringAllDatasets", "Alle Datensätze"));
    m_status[1]->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the click on the lock symbol is caught in eventFilter().
    m_status[1]->installEventFilter(this);
    // Rich text is needed for the link to the contact's files, whose activation is handled just
    // below.
    m_status[3]->setTextFormat(Qt::RichText);
    m_status[3]->setMinimumWidth(260);
    connect(m_status[3], &QLabel::linkActivated, this,
            [this] { Desktop::openFolder(currentContactFolder()); });
    bar->addWidget(m_status[0]);
    bar->addWidget(m_status[1]);
    bar->addWidget(m_status[2]);
    // The stretch factor gives this label the width that the others leave over.
    bar->addWidget(m_status[3], 1);
    bar->addWidget(m_status[4]);
}

// Applies the settings that affect the appearance. It is called by the constructor, by setData()
// and after the preferences dialog closes, so it must cope with a missing model and with repeated
// calls.
void Tmain::InitializeVisualisation()
{
    const bool images = m_settings->boolean(Keys::Images);
    m_form->setImagesMode(images);
    applySettingsTexts();
    if (contacts()) {
        // The stored layout is restored once; later calls (after the preferences) keep the
        // columns as the user has moved and sized them since.
        if (!m_gridStateRestored) {
            // Marked as done even if the stored state turns out to be unusable, so that a later
            // call cannot overwrite the user's layout.
            m_gridStateRestored = true;
            // A damaged state is not restored: Qt's reader trusts every count in it.
            QHeaderView *header = m_grid->horizontalHeader();
            // The number of columns is passed along so that the stored state can be checked
            // against the present header.
            const QByteArray state =
                HeaderState::restorable(m_settings->text(Keys::AppGrid), header->count());
            if (!state.isEmpty())
                header->restoreState(state);
            // A restored layout carries its own visibility for each column, so the internal
            // columns are hidden again.
            for (int c = ContactsModel::Id; c < ContactsModel::ColumnCount; ++c)
                m_grid->setColumnHidden(c, true);
        }
    }
    for (int n = 1; n <= 4; ++n) {
        CollapsiblePanel *p = m_panels[n - 1];
        p->setColor(Colors::fromDelphi(m_settings->text(Keys::tabBackground(n))));
        p->setCollapsed(m_settings->boolean(Keys::tabCollaps(n)));
    }
}

// Writes the user-defined labels and captions into all places that show them. It is used again
// after a language change, which may have replaced these texts.
void Tmain::applySettingsTexts()
{
    QStringList labels;
    // The settings count the labels from 1 and the list counts from 0, so label 1 is labels[0].
    for (int n = 1; n <= 10; ++n)
        labels << m_settings->text(Keys::labelDefinably(n));
    m_form->setDefinableLabels(labels);
    // The ten free fields occupy the items 18 to 27 of the search box: label 1 goes to item 18 and
    // label 10 to item 27.
    for (int n = 0; n < 10; ++n)
        m_searchField->setItemText(18 + n, labels[n]);
    if (ContactsModel *model = contacts())
        for (int n = 0; n < 10; ++n)
            model->setHeaderData(ContactsModel::columnOf(QStringLiteral("definably%1").arg(n + 1)),
                                 Qt::Horizontal, labels[n]);
    // The caption is user text inside markup; it is escaped so that a "<" or "&" shows as typed.
    for (int n = 1; n <= 4; ++n)
        m_panels[n - 1]->setCaption(QStringLiteral("<IND x=\"10\"><FONT color=\"") +
                                    m_settings->text(Keys::tabFont(n)) + QStringLiteral("\"><B>") +
                                    m_settings->text(Keys::tabCaption(n)).toHtmlEscaped() +
                                    QStringLiteral("</B></FONT>"));
}

// Lets the base class handle the event first. The panels are tested because the constructor
// activates the language before buildCentral() has made them.
void Tmain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // After the window took the texts of a new language: what it composes itself follows.
    if (event->type() == QEvent::LanguageChange && m_panels[0]) {
        applySettingsTexts();
        // With a filter active the hint describes that filter and must not be replaced by the text
        // for all records.
        if (!m_filterActive)
            m_status[0]->setToolTip(translate("stringAllDatasets", "Alle Datensätze"));
        if (m_list)
            updateCurrentContact();
    }
}

void Tmain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Deferred until control is back in the event loop, so the window is on its way to the screen
    // before the database work begins. The call is guarded because no event handler of this class
    // surrounds it.
    if (firstrun)
        QTimer::singleShot(0, this, [this] { guarded(this, [this] { activate(); }); });
}

// The one-time start after the window is first shown: connect, upgrade if needed, make sure of the
// search index, load the first list and the gender list. A failure in one step is reported and the
// later steps still run as far as they can.
void Tmain::activate()
{
    // Without data the flag stays set, so a later show event tries again.
    if (!firstrun || !m_data)
        return;
    // Cleared before the first dialog, because a dialog runs its own event loop in which a second
    // queued call could arrive.
    firstrun = false;
    // 1: open and upgrade the database
    if (connectDatabase()) {
        if (m_data->isReadOnly())
            Dialogs::warning(this, translate("messageDatabaseReadOnly",
                                             "Die Datenbankdatei %1 ist schreibgeschützt. "
                                             "Änderungen können nicht gespeichert werden.")
                                       .arg(QDir::toNativeSeparators(m_data->databaseFile())));
        // A version that cannot be read is no reason to touch the schema.
        int version = 1;
        // Tells a version that was read from the preset 1. Both skip the upgrade, but only a
        // version that was read lets the index be created.
        bool versionRead = false;
        try {
            version = m_data->DBVersion();
            versionRead = true;
        } catch (const DbError &e) {
            Application::reportError(e.text(), QStringLiteral("DbError"), this);
        }
        // Zero or less calls for an upgrade. A version of 1 or more, or the preset after a failed
        // read, passes by.
        if (version <= 0) {
            Dialogs::information(
                this, translate("messageDatabaseUpdate",
                                "Es wird nun ein Update der Datenbank vorgenommen. Dies kann "
                                "einige je nach Datenbankgröße einige Zeit dauern!"));
            // Lets the closed dialog disappear from the screen before the upgrade blocks the event
            // loop.
            QCoreApplication::processEvents();
            const bool upgraded = m_data->DBUpgrade(version);
            if (upgraded)
                Dialogs::information(this, translate("messageDatabaseUpdateSuccess",
                                                     "Das Update der Datenbank war erfolgreich!"));
            else
                Dialogs::error(this, translate("messageDatabaseUpdateError",
                                               "Das Update der Datenbank ist fehlgeschlagen!") +
                                         QStringLiteral("\n\n") + m_data->lastError());
            setStatusMessage(QString());
            // The result steers the index step: version 0 becomes 1 after a successful upgrade and
            // the index is created, while after a failure it stays 0 and the index is left out.
            version = upgraded ? 1 : version;
        }
        // Without the index (read-only file, a failure) the search scans the table as before.
        const bool indexed =
            !versionRead || version < 1 || m_data->isReadOnly() || m_data->ensureSearchIndex();
        setStatusMessage(QString());
        // True also when the step was left out on purpose, so the message only follows a real
        // failure of ensureSearchIndex().
        if (!indexed) {
            // A missing index only makes searching slower, so it is logged and shown in the status
            // bar without a dialog.
            ErrorLog::append(folders().logFile(), m_data->lastError(), QStringLiteral("DbError"),
                             objectName());
            setStatusMessage(translate("messageSearchIndexFailed",
                                       "Der Suchindex konnte nicht angelegt werden; die Suche "
                                       "durchsucht alle Kontakte einzeln."));
        }
    }
    // 2-4: the first list, or today's birthdays
    if (m_data->isConnected()) {
        // A list that cannot be loaded is reported; the gender list and the focus still follow.
        try {
            // The return value tells whether the birthday filter was set, which is what the
            // message explains.
            if (m_list->loadFirstList())
                Dialogs::information(this,
                                     translate("messageBirthdayToday",
                                               "Einige Ihrer Kontakte haben heute Geburtstag. Der "
                                               "Filter für heutige Geburtstage wird gesetzt!"));
        } catch (const DbError &e) {
            Application::reportError(e.text(), QStringLiteral("DbError"), this);
        }
        // 5: the gender list
        loadGenderList();
    }
    // Reached with or without a connection.
    m_searchEdit->setFocus();
}

// Reports a failure itself, so the caller only has to branch on the result.
bool Tmain::connectDatabase()
{
    if (m_data->ConnectToServer())
        return true;
    reportConnectionFailure(this, m_data->lastError());
    return false;
}

// Runs at start and after each reconnection. A DbError ends here as a warning; the form then keeps
// the list it had.
void Tmain::loadGenderList()
{
    // A database without the gender table still works.
    try {
        m_data->selectGender();
        m_form->setGenderList(m_data->genderList());
    } catch (const DbError &e) {
        Dialogs::warning(this, translate("messageGenderListError",
                                         "Die Geschlechterliste konnte nicht geladen werden:") +
                                   QLatin1Char('\n') + e.text());
    }
}

// The flag is kept besides the image because changeEvent() needs it to decide whether the hint may
// be translated anew.
void Tmain::setFilterStatus(bool active, const QString &hint)
{
    m_filterActive = active;
    m_status[0]->setPixmap(statusImage(active ? 1 : 0));
    m_status[0]->setToolTip(hint);
}

QString Tmain::filterHint() const
{
    return m_status[0]->toolTip();
}

void Tmain::setRecordCount(int count)
{
    m_status[2]->setText(QString::number(count));
}

QString Tmain::recordCountText() const
{
    return m_status[2]->text();
}

void Tmain::setStatusMessage(const QString &text)
{
    m_status[3]->setText(text);
}

QString Tmain::statusMessage() const
{
    return m_status[3]->text();
}

// Opens all three ways of editing: the form, the model and the grid's own editors. It is first
// called from the constructor, before there is a model, hence the test.
void Tmain::enableFields()
{
    m_fieldsEnabled = true;
    m_form->setReadOnly(false);
    if (contacts())
        contacts()->setEditable(true);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    m_status[1]->setPixmap(statusImage(2));
}

// Counterpart of enableFields(); the two must change the same places, or a field would stay
// editable while the lock symbol is shown.
void Tmain::disableFields()
{
    m_fieldsEnabled = false;
    m_form->setReadOnly(true);
    if (contacts())
        contacts()->setEditable(false);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_status[1]->setPixmap(statusImage(3));
}

void Tmain::toggleEditLock()
{
    // The stored setting is the state that gets switched, and it is written back at once, so the
    // next start opens with the same lock.
    if (m_settings->boolean(Keys::Edit)) {
        disableFields();
        setStatusMessage(translate("messageEditDissabled", "Eingabefelder deaktiviert"));
        m_settings->setBoolean(Keys::Edit, false);
    } else {
        enableFields();
        setStatusMessage(translate("messageEditEnabled", "Eingabefelder aktiviert"));
        m_settings->setBoolean(Keys::Edit, true);
    }
}

bool Tmain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_status[1] && event->type() == QEvent::MouseButtonRelease) {
        toggleEditLock();
        // The click is used up here and is not passed on to the label.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Tells the list that the user has moved to another row in the grid. Changing the row may first
// store the contact being left, and this can throw.
void Tmain::gridRowChanged(int row)
{
    // Set while listRowChanged() moves the grid cursor itself; without this test the two methods
    // would call each other in a circle.
    if (m_restoringRow || !m_list)
        return;
    try {
        m_list->setCurrentRow(row);
    } catch (const std::exception &e) {
        // Leaving a contact that cannot be stored: the cursor goes back and nothing is lost.
        listRowChanged(m_list->currentRow());
        Application::reportError(QString::fromUtf8(e.what()), Application::errorClass(e), this);
    }
}

// Follows the list: moves the grid cursor if it stands elsewhere, then updates the form, the title
// and the actions. It also serves to put the cursor back when a row could not be left.
void Tmain::listRowChanged(int row)
{
    const QModelIndex index = m_grid->currentIndex();
    if (row >= 0 && (!index.isValid() || index.row() != row)) {
        m_restoringRow = true;
        // Keeps the column the user was in. An invalid index has column -1, which qMax turns into
        // 1.
        m_grid->setCurrentIndex(m_gridModel->index(row, qMax(1, index.column())));
        m_restoringRow = false;
    }
    // Also called with a row below 0, so that the form learns that no contact is current.
    m_form->setCurrentRow(row);
    updateCurrentContact();
    updateActions();
}

// Refreshes the window title, the file link and the picture for the current contact. It also runs
// when files of the contact have changed and after a language change.
void Tmain::updateCurrentContact()
{
    ContactsModel *model = contacts();
    const int row = m_list ? m_list->currentRow() : -1;
    // With no usable row everything goes back to neutral, or the window would still show the
    // previous contact.
    if (!model || row < 0 || row >= model->rowCount()) {
        setWindowTitle(AppTitle);
        setStatusMessage(QString());
        if (m_settings->boolean(Keys::Images))
            m_form->showImage(QString());
        return;
    }
    // The organisation takes precedence in the title; only when it is empty are first and last
    // name used.
    const QString organisation = model->value(row, QStringLiteral("organisation")).toString();
    if (!organisation.isEmpty())
        setWindowTitle(AppTitle + QStringLiteral(" - ") + organisation);
    else
        setWindowTitle(AppTitle + QStringLiteral(" - ") +
                       model->value(row, QStringLiteral("firstname")).toString() +
                       QLatin1Char(' ') + model->value(row, QStringLiteral("lastname")).toString());
    const QString folder = currentContactFolder();
    // Replaces whatever message stood in the status bar with the link to the contact's files.
    setStatusMessage(ContactFolder::filesLink(ContactFolder::fileCount(folder)));
    // The folder is only searched for a picture when pictures are switched on.
    if (m_settings->boolean(Keys::Images)) {
        QString image = ContactFolder::profileImage(folder);
        if (image.isEmpty())
            image = folders().program + QStringLiteral("placeholder.png");
        m_form->showImage(image);
    }
}

// Derived from the form's contact each time and not stored, so it cannot point to an earlier
// contact.
QString Tmain::currentContactFolder() const
{
    return ContactFileDrop::folderOf(m_form);
}

void Tmain::dropFiles(const QStringList &files)
{
    // The drop handler is made in setData(); files dropped earlier are ignored.
    if (m_drop)
        m_drop->dropFiles(files);
}

// Qt delivers a drop only if the drag was accepted here. What the URLs point to is checked later,
// in dropEvent().
void Tmain::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Tmain::dropEvent(QDropEvent *event)
{
    QStringList files;
    // Keeps local files only; folders and remote addresses are passed over without a message.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    guarded(this, [&] { dropFiles(files); });
    event->acceptProposedAction();
}

// Page Up and Page Down move by one contact and not by a screenful when the key reaches the
// window.
void Tmain::keyPressEvent(QKeyEvent *event)
{
    ContactsModel *model = contacts();
    if (model && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        const int step = event->key() == Qt::Key_PageUp ? -1 : 1;
        const int from = m_list->currentRow();
        // Held inside the list: with ten rows, Page Down on row 9 gives 9 again and nothing moves,
        // while Page Up on row 4 gives 3.
        const int row = qBound(0, from + step, model->rowCount() - 1);
        // Moves the grid cursor and not the list directly, so the change takes the usual way
        // through gridRowChanged() with its error handling.
        if (row != from && row >= 0)
            m_grid->setCurrentIndex(
                m_gridModel->index(row, qMax(1, m_grid->currentIndex().column())));
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Sorts by the field of the column, which needs an open database. A column without a field name is
// ignored.
void Tmain::gridHeaderDoubleClicked(int section)
{
    if (!m_list || !m_data->isConnected())
        return;
    const QString field = ContactsModel::columnName(section);
    if (!field.isEmpty())
        m_list->sortBy(field);
}

void Tmain::openDatabaseDialog()
{
    // Made on first use and kept for the next time.
    if (!m_dbconnect)
        m_dbconnect = new Tdbconnnect(this);
    m_dbconnect->execFor(m_list);
}

// Creates the dialog once, but hands over the list or the data on each call, since the dialog may
// have been made before setData() ran.
Tpreferences *Tmain::preferencesDialog()
{
    if (!m_preferences) {
        m_preferences = new Tpreferences(this);
        m_preferences->setObjectName(QStringLiteral("Tpreferences"));
        // Stores the present column layout in the settings before the dialog works with them;
        // without a data root there is no file to write to.
        connect(m_preferences, &Tpreferences::opening, this, [this] {
            if (folders().found)
                storeGridState();
        });
        // Changed appearance settings apply when the dialog closes.
        guardedConnect(m_preferences, &QDialog::finished, this, [this] {
            // Dropping files depends on a setting that may just have been changed, and
            // InitializeVisualisation() does not cover it.
            setAcceptDrops(m_settings->boolean(Keys::Documents));
            InitializeVisualisation();
        });
    }
    if (m_list)
        m_preferences->setContactList(m_list);
    else
        m_preferences->setData(m_data);
    return m_preferences;
}

void Tmain::openPreferences()
{
    // Does not wait for the dialog; the changes are applied by the handler for its finished
    // signal.
    preferencesDialog()->open();
}

void Tmain::openInfo()
{
    if (!m_info)
        m_info = new Tinfo(this);
    m_info->exec();
}

// Asks the record commands first, and a refusal keeps the window open. m_records is made in
// setData(), so that must have run before the window is closed.
void Tmain::closeEvent(QCloseEvent *event)
{
    if (!m_records->closeQuery()) {
        event->ignore();
        return;
    }
    // Done while the window still has its final size and columns; the destructor then sees the
    // flag and does not store again.
    storeState();
    event->accept();
}

void Tmain::storeGridState()
{
    // The header state is binary, so it is stored as Base64, which fits on one line of the
    // settings file.
    m_settings->setText(Keys::AppGrid,
                        QString::fromLatin1(m_grid->horizontalHeader()->saveState().toBase64()));
}

void Tmain::storeState()
{
    // Set before the early return, so the destructor does not try again when there is nowhere to
    // write.
    m_stateStored = true;
    // Without a data root there is no settings file to keep the state in.
    if (!folders().found)
        return;
    // The size of a maximised window is not stored, so the last normal size remains for the next
    // start.
    if (!isMaximized() && !isFullScreen()) {
        m_settings->setText(Keys::AppWidth, QString::number(width()));
        m_settings->setText(Keys::AppHeight, QString::number(height()));
    }
    storeGridState();
    // The constructor reads this index back and limits it to the number of fields there are then.
    m_settings->setInteger(Keys::SearchIndex, m_searchField->currentIndex());
}
