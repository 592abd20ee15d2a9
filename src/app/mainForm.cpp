/*
 * Builds the main window around one contact list, one grid and one detail form, and connects them
 * to the commands of the other features. The constructor sets up folders, settings, language and
 * widgets. setData then creates the list, the grid model and the command objects. activate, run
 * once after the first show, opens the database and loads the first list. A cursor move in the
 * grid goes to the list through gridRowChanged and comes back through listRowChanged, which moves
 * the form. Menus and tool bar come from static tables, and the row numbers of commandTable also
 * index m_commandActions.
 */
#include "mainForm.h"

#include <QPointer>

#include "backup/dbbackupForm.h"
#include "base/application.h"
#include "base/collapsiblePanel.h"
#include "base/colors.h"
#include "base/dialogs.h"
#include "base/errorLog.h"
#include "base/headerState.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/windowLocalizer.h"
#include "carddav/carddavAccountsForm.h"
#include "carddav/carddavServer.h"
#include "carddav/carddavServerForm.h"
#include "carddav/carddavServerSource.h"
#include "carddav/carddavServerVerbs.h"
#include "documents/documentCommands.h"
#include "documents/reportForm.h"
#include "documents/serialDocuments.h"
#include "exchange/contactImport.h"
#include "exchange/exchangeCommands.h"
#include "exchange/exportForm.h"
#include "exchange/importForm.h"
#include "exchange/stackForm.h"
#include "infoForm.h"
#include "mail/mailForm.h"
#include "mail/singlemailForm.h"
#include "platform/desktop.h"
#include "platform/outlook.h"
#include "preferencesForm.h"
#include "sqlmanager/sqlmanagerForm.h"
#include "store/contactActions.h"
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
#include "telephony/callService.h"
#include "web/analyzeForm.h"
#include "web/smsForm.h"
#include "web/webTemplates.h"
#include "web/websearchForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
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
    // A new pixmap has undefined content, so it is cleared to transparent before anything is
    // painted on it.
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Values 0 and 1 share the funnel and differ only in its fill, grey or orange. Values 2 and 3
    // draw a padlock.
    if (n <= 1) {
        p.setPen(QPen(QColor(70, 70, 70), 1));
        p.setBrush(n == 1 ? QColor(230, 140, 20) : QColor(200, 200, 200));
        const QPointF funnel[] = {{1.5, 2}, {14.5, 2}, {9.5, 8}, {9.5, 14}, {6.5, 12}, {6.5, 8}};
        p.drawPolygon(funnel, 6);
    } else {
        p.setPen(QPen(QColor(60, 60, 60), 1.6));
        p.setBrush(Qt::NoBrush);
        // The closed shackle spans x 4 to 12, centred over the body that runs from 2.5 to 13.5.
        // The open one spans x 8 to 15 and so stands off to the side. Angles count in sixteenths
        // of a degree, so 180 * 16 is the upper half circle.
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

} // namespace

// Leaves a window without contacts and with its commands disabled, because the data and the list
// only arrive with setData. The steps depend on each other: setFolders comes before code that asks
// folders(), the settings before the language is activated, and the widgets before the calls that
// write stored values into them.
Tmain::Tmain(const Folders &f, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    // 1-2: the data root and its folders
    if (!f.found)
        Dialogs::error(nullptr, QStringLiteral("Config not found!"));
    setFolders(f);
    // 3: the settings file
    m_settings = std::make_unique<Settings>(f.prefIni());
    // The stored language; every window takes its texts when it is first shown.
    Localizer::instance().setFolder(f.res);
    WindowLocalizer::instance();
    Localizer::instance().activate(m_settings->text(Keys::Language));
    bool writeErrorShown = false;
    // The lambda is mutable because it keeps its own copy of the flag. The local variable is gone
    // once the constructor returns, while the handler goes on being called.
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
    // The order of these calls matters. buildToolBar looks up the actions that buildMenus made,
    // buildCentral puts the contents of m_form into the panels, and enableFields or disableFields
    // further down write to the grid and to a status label.
    m_form = new ContactForm(this);
    buildMenus();
    buildToolBar();
    buildCentral();
    buildStatusBar();

    // 4: caption; the last-name column is the sorted one
    setWindowTitle(AppTitle);
    // 5: window size, never larger than the screen it opens on
    const QScreen *screen = QGuiApplication::primaryScreen();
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

// The server is a child of the window, so Qt would delete it only after the members,
// m_carddavSource among them, are gone; hence the explicit delete. In main() the data module is
// declared after the window and dies before it, so nothing here may use m_data. storeState keeps
// to the settings, the grid header and the search box.
Tmain::~Tmain()
{
    // The server goes before the cards it serves.
    delete m_carddav;
    m_carddav = nullptr;
    Application::setQuietErrors({});
    if (!m_stateStored)
        storeState();
}

// Second half of the construction, to be called once before the window is activated. It creates
// what needs a data module and ends with wireActions, which makes the commands usable. Until then
// m_list and contacts() are null, which is why many methods test them.
void Tmain::setData(Tdata *data)
{
    m_data = data;
    m_data->setStoreSettings(m_settings.get());
    m_list = new ContactList(data, m_settings.get(), this);
    m_list->setEditorCommit([this] { m_form->commit(); });
    m_gridModel = new ContactsGridModel(m_list, this);
    // The model has to be set before the column calls below, since the header has no sections
    // without it, and before the selection model is connected, since the view makes a new
    // selection model for each model it is given.
    m_grid->setModel(m_gridModel);
    m_grid->setItemDelegate(new ContactsDelegate(m_grid));
    m_form->setModel(m_data->contactsQuery());
    // The window shows the first rows of a long list before the rest of it is read.
    contacts()->setProgressive(true);
    connect(contacts(), &ContactsModel::readFailed, this, &Tmain::setStatusMessage);
    // The columns from Id to the end are kept in the model for the form and other readers but are
    // not shown. InitializeVisualisation hides them again after it restores a stored layout.
    for (int c = ContactsModel::Id; c < ContactsModel::ColumnCount; ++c)
        m_grid->setColumnHidden(c, true);
    m_grid->setColumnWidth(ContactsModel::Indicator, 18);
    m_grid->horizontalHeader()->setSectionResizeMode(ContactsModel::Indicator, QHeaderView::Fixed);
    // The constructor has already applied the edit lock while there was no model to tell, so the
    // remembered state is passed on here.
    contacts()->setEditable(m_fieldsEnabled);
    contacts()->setSortedColumn(ContactsModel::columnOf(ContactColumn::lastname));

    m_records = new RecordCommands(m_list, m_form, this);
    m_drop = new ContactFileDrop(m_list, m_form, this);
    m_filters = new FilterCommands(m_list, this);
    m_filters->buildMenu(m_filterMenu, QStringLiteral("menuItem"));
    m_filters->buildMenu(m_gridPopup, QStringLiteral("popupItem"));
    m_filters->attachSearch(m_searchEdit, m_searchField, m_searchButton);
    m_groups = new GroupCommands(m_list, this);
    m_groups->attachGroupButton(m_groupButton);

    // From here on the grid cursor drives the list. The current row is -1 when the grid has no
    // valid current cell.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { gridRowChanged(current.row()); });
    // A reset leaves the view without a current cell. Selecting row 0 makes the first contact
    // current by the same path as a click, through gridRowChanged. An empty model gets no cursor.
    connect(contacts(), &QAbstractItemModel::modelReset, this, [this] {
        if (contacts()->rowCount() > 0)
            m_grid->setCurrentIndex(m_gridModel->index(0, ContactsModel::FirstGridColumn));
    });
    // The count of a list still loading is shown when its last id is read (ContactList::loaded).
    auto showCount = [this] {
        // While ids are still being read, rowCount is only a partial number, so the panel stays
        // blank instead of counting up.
        if (contacts()->isLoading())
            m_status[2]->clear();
        else
            setRecordCount(contacts()->rowCount());
    };
    connect(contacts(), &QAbstractItemModel::modelReset, this, showCount);
    connect(contacts(), &QAbstractItemModel::rowsInserted, this, showCount);
    connect(contacts(), &QAbstractItemModel::rowsRemoved, this, showCount);
    connect(contacts(), &ContactsModel::stateChanged, this, [this] { updateActions(); });
    connect(m_list, &ContactList::loaded, this, [this](int n) {
        setRecordCount(n);
        updateActions();
    });
    connect(m_list, &ContactList::filterChanged, this, &Tmain::setFilterStatus);
    connect(m_list, &ContactList::currentChanged, this, &Tmain::listRowChanged);
    connect(m_list, &ContactList::reconnected, this, [this] { loadGenderList(); });
    connect(m_drop, &ContactFileDrop::filesChanged, this, [this] { updateCurrentContact(); });
    // Long work in the data module reports through this signal without returning to the event
    // loop. An ordinary update would wait for that loop, so repaint draws the text at once.
    connect(m_data, &Tdata::progress, this, [this](const QString &text) {
        setStatusMessage(text);
        m_status[3]->repaint();
    });
    // A server store that cannot be reached is named in the status bar; what each action then
    // fails with is logged without a message box of its own. The next action tries again.
    connect(m_data, &Tdata::serverReachability, this,
            [this](const QString &problem) { setStatusMessage(problem.toHtmlEscaped()); });
    // Makes database errors quiet only while the data module names a server problem; all other
    // error classes are still shown. The QPointer turns null when the data module is destroyed,
    // which in main() happens before the window goes.
    Application::setQuietErrors([data = QPointer<Tdata>(m_data)](const QString &errorClass) {
        return errorClass == QLatin1String("DbError") && data && !data->serverProblem().isEmpty();
    });
    // Comes after the record, filter and group commands exist, because the handlers it connects
    // use them without a test.
    wireActions();
    InitializeVisualisation();
}

// Null until setData has run. Callers that can run earlier, such as enableFields and
// applySettingsTexts in the constructor, test the result.
ContactsModel *Tmain::contacts() const
{
    return m_data ? m_data->contactsQuery() : nullptr;
}

// Finds a command by its object name, which is the name in commandTable, and returns null for an
// unknown one. Renaming a row therefore also means changing the places that ask for it by name,
// such as toolButtonTable.
QAction *Tmain::action(const QString &objectName) const
{
    return findChild<QAction *>(objectName);
}

// Panels count from 1, as the settings keys do: panel(1) is m_panels[0] and panel(4) is
// m_panels[3]. Other numbers give null.
CollapsiblePanel *Tmain::panel(int n) const
{
    return n >= 1 && n <= 4 ? m_panels[n - 1] : nullptr;
}

// The menus in the order of the menu bar. A menu with a parent is a submenu of it, placed where
// a command row names it; "popup" menus belong to no bar and are attached elsewhere.
const std::vector<Tmain::MenuRow> &Tmain::menuTable()
{
    // The parent of a submenu only keeps it off the menu bar; buildMenus does not use it to place
    // the menu. To move menuItemFastExport to another menu, its row in commandTable has to move.
    static const std::vector<MenuRow> menus = {
        {"menuProgram", "Programm", nullptr},  {"menuDataset", "Datensatz", nullptr},
        {"menuTools", "Tools", nullptr},       {"menuItemFastExport", "Schnellexport", "menuTools"},
        {"menuInternet", "Internet", nullptr}, {"menuFilter", "Filter", nullptr},
        {"menuSupport", "Support", nullptr},   {"PopupMenuMaps", nullptr, "popup"},
    };
    return menus;
}

// One row per menu command, in the order of the menus. A row without a handler is shown
// disabled, its tooltip saying why; a row whose name is a submenu places that submenu.
const std::vector<Tmain::Command> &Tmain::commandTable()
{
    using K = QKeySequence;
    const auto ctrl = [](Qt::Key key) { return K(Qt::CTRL | key); };
    // A row without a name is a separator. The handlers capture nothing and get the window as an
    // argument, because this one table is shared and outlives any window. The optional last
    // function gives the reason why a command cannot be used here, or an empty text.
    static const std::vector<Command> commands = {
        {"menuProgram",
         "menuItemPReferences",
         "Einstellungen",
         {},
         Needs::Nothing,
         [](Tmain &w) { w.openPreferences(); }},
        {"menuProgram",
         "menuItemDatabase",
         "Datenbank",
         {},
         Needs::Nothing,
         [](Tmain &w) { w.openDatabaseDialog(); }},
        {"menuProgram", nullptr},
        {"menuProgram",
         "menuItemClose",
         "Beenden",
         {},
         Needs::Nothing,
         [](Tmain &w) { w.close(); }},

        {"menuDataset", "menuItemNewDataset", "Neuer Datensatz", K(Qt::Key_F2), Needs::Nothing,
         [](Tmain &w) { w.m_records->newRecord(); }},
        {"menuDataset", "menuItemDeleteDataset", "Datensatz löschen", K(Qt::Key_F3),
         Needs::CurrentContact, [](Tmain &w) { w.m_records->deleteRecord(); }},
        {"menuDataset", "menuItemSaveDataset", "Datensatz speichern", K(Qt::Key_F4), Needs::Nothing,
         [](Tmain &w) { w.m_records->saveRecord(); }},
        {"menuDataset", "menuItemGroupRecord", "Eingruppieren", K(Qt::Key_F5),
         Needs::CurrentContact, [](Tmain &w) { w.m_groups->groupRecord(); }},
        {"menuDataset", "menuItemCopyDataset", "Datensatz kopieren", ctrl(Qt::Key_D),
         Needs::CurrentContact, [](Tmain &w) { w.m_records->copyRecord(); }},

        {"menuTools", "menuItemDocument", "Dokument generieren", K(Qt::Key_F6),
         Needs::CurrentContact, [](Tmain &w) { w.m_documents->generateDocument(); }},
        {"menuTools", "menuItemSerialDocument", "Seriendokument", K(Qt::Key_F7),
         Needs::CurrentContact, [](Tmain &w) { w.m_documents->serialDocument(); }},
        {"menuTools", "menuItemPrint", "Druckreport", K(Qt::Key_F8), Needs::OpenList,
         [](Tmain &w) {
             // The report dialog is created with the window as its parent and found again by type
             // on the next call. This command and the report designer command therefore share one
             // Treport, whichever of them ran first.
             auto *dialog = w.findChild<Treport *>();
             dialog = dialog ? dialog : new Treport(w.m_list, &w);
             dialog->toolButtonPrintClick();
         }},
        {"menuTools", "menuItemBackup", "Sicherung", K(Qt::Key_F9), Needs::Nothing,
         [](Tmain &w) {
             auto *wizard = w.findChild<Tdbbackup *>();
             wizard = wizard ? wizard : new Tdbbackup(&w);
             wizard->execFor(w.m_list);
         }},
        {"menuTools", "menuItemReplikation", "Replikation", ctrl(Qt::Key_R), Needs::Nothing,
         [](Tmain &w) { Tsync::execFor(w.m_list, &w); }},
        {"menuTools",
         "menuItemCarddavServer",
         "Telefone über CardDAV",
         {},
         Needs::Nothing,
         [](Tmain &w) {
             auto *dialog = w.findChild<Tcarddavserver *>();
             // Making this dialog also makes the server object, through carddavServer(), but does
             // not start it. On later calls the dialog found above is used and the right-hand side
             // is not evaluated.
             dialog =
                 dialog ? dialog : new Tcarddavserver(w.carddavServer(), w.m_settings.get(), &w);
             dialog->exec();
         }},
        {"menuTools",
         "menuItemCardDav",
         "CardDAV-Konten",
         {},
         Needs::Nothing,
         [](Tmain &w) {
             auto *dialog = w.findChild<TcarddavAccounts *>();
             dialog = dialog ? dialog : new TcarddavAccounts(w.m_list, &w);
             dialog->exec();
         }},
        {"menuTools", "menuItemImport", "Import", ctrl(Qt::Key_I), Needs::Nothing,
         [](Tmain &w) { Timport(w.m_list, &w).showWizard(); }},
        {"menuTools", "menuItemExport", "Export", ctrl(Qt::Key_E), Needs::Nothing,
         [](Tmain &w) {
             Texporter exporter(w.m_list, &w);
             exporter.initAll();
             exporter.exec();
         }},
        {"menuTools",
         "menuItemExportVcard",
         "Auswahl als vCard exportieren",
         {},
         Needs::OpenList,
         [](Tmain &w) { ExchangeCommands(w.m_list, &w).exportSelectionVcard(); }},
        {"menuTools", "menuItemFastExport"},
        // "Outlook" hands the contact to the desktop's program for contacts.
        {"menuItemFastExport",
         "menuItemFastExportOutlook",
         "Outlook",
         {},
         Needs::CurrentContact,
         [](Tmain &w) { ExchangeCommands(w.m_list, &w).fastExportContactsProgram(); },
         [] { return ExchangeCommands::contactsProgramUnavailable(); }},
        {"menuItemFastExport",
         "menuItemFastExportVcard",
         "vCard",
         {},
         Needs::CurrentContact,
         [](Tmain &w) { ExchangeCommands(w.m_list, &w).fastExportVcard(); }},
        {"menuItemFastExport",
         "menuItemFastExportClipboard",
         "Zwischenablage",
         {},
         Needs::CurrentContact,
         [](Tmain &w) { ExchangeCommands(w.m_list, &w).fastExportClipboard(); }},
        {"menuTools", "menuItemBatchProcessing", "Stapelverarbeitung", ctrl(Qt::Key_Y),
         Needs::Nothing,
         [](Tmain &w) {
             Tstack stack(w.m_list, &w);
             stack.execFor();
         }},
        // Present but hidden: nothing in the program shows it.
        {"menuTools",
         "menuItemReportDesigner",
         "Reportdesigner",
         {},
         Needs::Nothing,
         [](Tmain &w) {
             auto *dialog = w.findChild<Treport *>();
             dialog = dialog ? dialog : new Treport(w.m_list, &w);
             dialog->menuItemReportDesignerClick();
         }},
        {"menuTools",
         "menuItemSqlManager",
         "SQL Manager",
         {},
         Needs::Nothing,
         [](Tmain &w) {
             auto *manager = w.findChild<Tsqlmanager *>();
             manager = manager ? manager : new Tsqlmanager(w.m_list, &w);
             manager->exec();
         }},

        {"menuInternet", "menuItemWebsearch", "Suche im Internet", K(Qt::Key_F10), Needs::Nothing,
         [](Tmain &w) { w.openWebsearch(); }},
        {"menuInternet", "Blockanalyse1", "Adresse analysieren", K(Qt::Key_F11), Needs::OpenList,
         [](Tmain &w) { w.openAnalyze(); }},
        {"menuInternet", "menuItemMaps", "Karte anzeigen", K(Qt::Key_F12), Needs::CurrentContact,
         [](Tmain &w) { w.showMap(); }},

        {"menuSupport", "menuItemOnlineHelp", "Dokumentation online", K(Qt::Key_F1), Needs::Nothing,
         [](Tmain &w) { w.openSupportAddress(w.settings().text(Keys::HelpUrl)); }},
        {"menuSupport", "menuItemPdfHelp", "Dokumentation (PDF)", ctrl(Qt::Key_P), Needs::Nothing,
         [](Tmain &w) {
             const QString file = folders().program + QStringLiteral("documentation_de.pdf");
             if (!Desktop::openFile(file))
                 Dialogs::error(&w, translate("messageCannotOpen", "%1 kann nicht geöffnet werden.")
                                        .arg(QDir::toNativeSeparators(file)));
         }},
        {"menuSupport", "menuItemTicketSystem", "Ticketsystem", ctrl(Qt::Key_B), Needs::Nothing,
         [](Tmain &w) {
             w.openSupportAddress(
                 translate(QStringLiteral("urlContact"), w.settings().text(Keys::ContactUrl)));
         }},
        {"menuSupport", "menuItemRemoteSupport", "Remote Support", ctrl(Qt::Key_T), Needs::Nothing,
         [](Tmain &w) {
             // The setting is trimmed, so one that holds only spaces counts as empty, and the
             // program of that name in the program folder is started instead.
             QString program = w.settings().text(Keys::RemoteSupport).trimmed();
             if (program.isEmpty())
                 program = folders().program + QStringLiteral("remote_support");
             QString error;
             if (!Desktop::startProgram(program, QString(), QString(), &error))
                 Dialogs::error(&w, translate("messageProgramNotStarted",
                                              "Das Programm %1 konnte nicht gestartet werden: %2")
                                        .arg(QDir::toNativeSeparators(program), error));
         }},
        {"menuSupport", nullptr},
        {"menuSupport", "menuItemAbout", "Über Corvina", ctrl(Qt::Key_O), Needs::Nothing,
         [](Tmain &w) { w.openInfo(); }},

        {"PopupMenuMaps",
         "menuItemMapsSearch",
         "Adressen suchen",
         {},
         Needs::Nothing,
         [](Tmain &w) { w.openWebsearch(); }},
        {"PopupMenuMaps",
         "menuItemMapsAnalyze",
         "Adresse analysieren",
         {},
         Needs::OpenList,
         [](Tmain &w) { w.openAnalyze(); }},
        {"PopupMenuMaps",
         "menuItemMapsShow",
         "Karte anzeigen",
         {},
         Needs::CurrentContact,
         [](Tmain &w) { w.showMap(); }},
    };
    return commands;
}

// The tool bar: each button triggers a command of the menus and follows its enabled state. The
// hints name the command's own shortcut.
const std::vector<Tmain::ToolButtonRow> &Tmain::toolButtonTable()
{
    // A row without a name is a separator. Each command named here must be the name of an action
    // in commandTable, since buildToolBar uses the action it finds without a test. A null hint
    // leaves the tooltip to other code.
    static const std::vector<ToolButtonRow> buttons = {
        {"toolButtonNewDataset", QStyle::SP_FileIcon, "Neuer Datensatz (F2)", "menuItemNewDataset"},
        {"toolButtonDeleteDataset", QStyle::SP_TrashIcon, "Datensatz löschen (F3)",
         "menuItemDeleteDataset"},
        {"toolButtonSaveDataset", QStyle::SP_DialogSaveButton, "Datensatz speichern (F4)",
         "menuItemSaveDataset"},
        {nullptr},
        // Its hint names the groups of the current contact (GroupCommands).
        {"toolButtonGroup", QStyle::SP_DirIcon, nullptr, "menuItemGroupRecord"},
        {nullptr},
        {"toolButtonGenerateDocument", QStyle::SP_FileDialogContentsView,
         "Dokument generieren (F6)", "menuItemDocument"},
        {"toolButtonSerialDocument", QStyle::SP_FileDialogDetailedView, "Seriendokument (F7)",
         "menuItemSerialDocument"},
        {"toolButtonPrint", QStyle::SP_ComputerIcon, "Druckreport (F8)", "menuItemPrint"},
        {nullptr},
        {"toolButtonMaps", QStyle::SP_DriveNetIcon, "Karte anzeigen (F12)", "menuItemMaps",
         "PopupMenuMaps"},
        {nullptr},
        {"toolButtonPreferences", QStyle::SP_FileDialogInfoView, "Einstellungen",
         "menuItemPReferences"},
    };
    return buttons;
}

QString Tmain::commandNotBuiltText()
{
    return translate("messageCommandNotBuilt", "In dieser Version nicht enthalten.");
}

void Tmain::buildMenus()
{
    QMenuBar *bar = menuBar();
    // Keyed by the names in menuTable, so that command rows can name both the menu they belong to
    // and a submenu they place.
    QHash<QByteArray, QMenu *> menus;
    for (const MenuRow &row : menuTable()) {
        const QString caption = row.caption ? QString::fromUtf8(row.caption) : QString();
        QMenu *menu = nullptr;
        if (!row.parent)
            menu = bar->addMenu(caption);
        else
            menu = new QMenu(caption, this);
        menu->setObjectName(QString::fromLatin1(row.name));
        // A disabled command says why in its tooltip.
        menu->setToolTipsVisible(true);
        // The submenu's entry in its parent menu gets the same name as the submenu. That way
        // action() finds it like an ordinary command; popup menus have no such entry and are left
        // out.
        if (row.parent && qstrcmp(row.parent, "popup") != 0)
            menu->menuAction()->setObjectName(QString::fromLatin1(row.name));
        menus.insert(row.name, menu);
    }
    // Both menus stay empty here. setData fills them through FilterCommands once there is a list
    // to filter.
    m_filterMenu = menus.value("menuFilter");
    m_gridPopup = new QMenu(this);
    m_gridPopup->setObjectName(QStringLiteral("PopupMenuGrid"));

    for (const Command &row : commandTable()) {
        QMenu *menu = menus.value(row.menu);
        // A command row must name a menu from menuTable. The check exists in debug builds only,
        // and the lines below use the pointer directly.
        Q_ASSERT(menu);
        QAction *a = nullptr;
        // The order of the tests decides what a row becomes: no name gives a separator, the name
        // of a menu places that submenu, and the rest become actions. Separators and submenus
        // leave the action null.
        if (!row.name) {
            menu->addSeparator();
        } else if (QMenu *submenu = menus.value(row.name)) {
            menu->addMenu(submenu);
            m_submenus.push_back(submenu);
        } else {
            a = new QAction(QString::fromUtf8(row.caption), this);
            a->setObjectName(QString::fromLatin1(row.name));
            if (!row.key.isEmpty())
                a->setShortcut(row.key);
            menu->addAction(a);
            if (qstrcmp(row.name, "menuItemReportDesigner") == 0)
                a->setVisible(false);
        }
        // Pushed for separators and submenus too, as null, so that m_commandActions[i] belongs to
        // commandTable()[i]. updateActions and wireActions rely on equal positions, and skipping a
        // row here would shift the commands after it.
        m_commandActions.push_back(a);
    }
    // Must follow the loop, because updateActions reads one entry for each row of the table. As
    // m_documents does not exist yet, it disables the commands.
    updateActions();
}

void Tmain::openSupportAddress(const QString &address)
{
    if (!Desktop::openUrl(address))
        Dialogs::error(
            this, translate("messageCannotOpen", "%1 kann nicht geöffnet werden.").arg(address));
}

void Tmain::wireActions()
{
    // Its existence is the sign updateActions takes for the commands being wired, so the call at
    // the end of this method is what first enables them.
    m_documents = new DocumentCommands(m_list, this);
    m_documents->setSerialHandler(SerialDocuments::Sms, [this] { smsDialog()->execFor(*m_list); });
    // Windows of features above the store and the documents, opened through their handlers.
    m_documents->setSerialHandler(SerialDocuments::SerialEmail, [this] {
        Tmail mail(m_list, this);
        mail.execFor();
    });
    m_actions = new ContactActions(m_form, m_settings.get(), this);
    m_actions->setMailHandler([this](const QString &address) {
        Tsinglemail mail(m_settings.get(), this);
        mail.openFor(address);
    });
    const auto &rows = commandTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].handler || !m_commandActions[i])
            continue;
        // The handler is copied into the connection and called with this window. It reads members
        // such as m_records when the command runs, not when it is connected.
        const auto handler = rows[i].handler;
        guardedConnect(m_commandActions[i], &QAction::triggered, this,
                       [this, handler] { handler(*this); });
    }
    updateActions();
}

Tsms *Tmain::smsDialog()
{
    // Made at the first use and kept for later ones; the window, as parent, deletes it.
    // websearchDialog, analyzeDialog and openInfo work the same way.
    if (!m_sms)
        m_sms = new Tsms(m_settings.get(), this);
    return m_sms;
}

Twebsearch *Tmain::websearchDialog()
{
    if (!m_websearch)
        m_websearch = new Twebsearch(m_settings.get(), this);
    return m_websearch;
}

Tanalyze *Tmain::analyzeDialog()
{
    if (!m_analyze) {
        // The analysed address is stored as the import stores a contact: key, time stamps,
        // protocol and search index as for every other new contact.
        m_analyze = new Tanalyze(
            m_list,
            [this](const WebAnswer::Address &a) {
                return ContactImport::importContact(*m_data,
                                                    TAdressRecord::fromContact(a.toContact()), 42);
            },
            this);
    }
    return m_analyze;
}

void Tmain::openWebsearch()
{
    websearchDialog()->exec();
}

void Tmain::openAnalyze()
{
    analyzeDialog()->exec();
}

void Tmain::showMap()
{
    // The toolbar's web action calls this without the check that the menu command has, so a
    // missing list or a missing current contact, row -1, is tested here.
    if (!m_list || m_list->currentRow() < 0)
        return;
    const QString url = WebTemplates::mapUrl(
        m_settings->text(Keys::MapView), m_form->text(ContactColumn::street),
        m_form->text(ContactColumn::postcode), m_form->text(ContactColumn::city),
        m_form->text(ContactColumn::country));
    // An empty address means there is no map to open, and the command then does nothing.
    if (!url.isEmpty())
        Desktop::openUrl(url);
}

void Tmain::webAction()
{
    // The setting chooses what a click on the maps button does: 1 analyses an address, 2 shows the
    // map, and 0 opens the search.
    switch (m_settings->integer(Keys::WebAction, 0, 2)) {
    case 1:
        // The button is enabled without regard to the list, so this does the check that
        // Needs::OpenList does for the menu command. showMap does its own.
        if (m_list && m_list->isOpen())
            openAnalyze();
        break;
    case 2:
        showMap();
        break;
    default:
        openWebsearch();
        break;
    }
}

void Tmain::updateActions()
{
    // Two states decide about most commands. An open list without contacts, for example, enables
    // the print command, which needs an open list, but not the delete command, which needs a
    // current contact, because currentRow() is -1.
    const bool open = m_list && m_list->isOpen();
    const bool current = m_list && m_list->currentRow() >= 0;
    const auto &rows = commandTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Null for separators and submenus; the submenus are handled after this loop.
        QAction *a = m_commandActions[i];
        if (!a)
            continue;
        const Command &row = rows[i];
        // Commands are wired once the list exists; a disabled command says why.
        const bool wired = row.handler && m_documents;
        // A command with a handler may still lack what it needs outside the program.
        const QString reason = row.unavailable && !row.unavailable().isEmpty() ? row.unavailable()
                               : !row.handler ? commandNotBuiltText()
                                              : QString();
        // New contacts stay enabled on a closed list so that F2 can say why nothing happens.
        a->setEnabled(wired && reason.isEmpty() &&
                      (row.needs == Needs::Nothing || (row.needs == Needs::OpenList && open) ||
                       (row.needs == Needs::CurrentContact && current)));
        if (!reason.isEmpty() && a->toolTip() != reason)
            a->setToolTip(reason);
    }
    // A submenu is open to the user while any of its commands is.
    for (QMenu *menu : m_submenus) {
        // Has to come after the loop over the commands, because it sums up the states just set. A
        // submenu without an enabled entry is disabled as a whole.
        bool any = false;
        for (const QAction *a : menu->actions())
            any = any || a->isEnabled();
        menu->menuAction()->setEnabled(any);
    }
}

void Tmain::buildToolBar()
{
    auto *tb = addToolBar(QStringLiteral("Werkzeuge"));
    tb->setObjectName(QStringLiteral("ToolBar1"));
    tb->setMovable(false);
    QStyle *s = style();
    for (const ToolButtonRow &row : toolButtonTable()) {
        if (!row.name) {
            tb->addSeparator();
            continue;
        }
        auto *b = new QToolButton(tb);
        b->setObjectName(QString::fromLatin1(row.name));
        b->setIcon(s->standardIcon(row.icon));
        if (row.hint)
            b->setToolTip(QString::fromUtf8(row.hint));
        b->setAutoRaise(true);
        // The actions come from buildMenus, which has to run first.
        QAction *a = action(QString::fromLatin1(row.command));
        // The maps button runs what "webaction" chooses; it is usable once the commands are.
        if (qstrcmp(row.name, "toolButtonMaps") == 0) {
            // The maps button cannot follow its own command, which needs a current contact, while
            // the search it may open instead does not. It follows menuItemWebsearch, which needs
            // nothing and is therefore enabled as soon as the commands are wired.
            QAction *any = action(QStringLiteral("menuItemWebsearch"));
            b->setEnabled(any->isEnabled());
            guardedConnect(b, &QToolButton::clicked, this, [this] { webAction(); });
            connect(any, &QAction::changed, b, [b, any] { b->setEnabled(any->isEnabled()); });
        } else {
            // The button copies the action's state now and on each change. At this point the
            // actions are still disabled, so the change signal is what later enables the button.
            b->setEnabled(a->isEnabled());
            connect(b, &QToolButton::clicked, a, &QAction::trigger);
            connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
        }
        // With MenuButtonPopup a click on the button runs its action, and only the small arrow
        // beside it opens the menu.
        if (row.menu) {
            b->setMenu(findChild<QMenu *>(QString::fromLatin1(row.menu)));
            b->setPopupMode(QToolButton::MenuButtonPopup);
        }
        tb->addWidget(b);
    }
    // Kept for GroupCommands, which setData attaches to this button.
    m_groupButton = tb->findChild<QToolButton *>(QStringLiteral("toolButtonGroup"));

    auto *search = new QToolBar(QStringLiteral("Suche"), this);
    search->setObjectName(QStringLiteral("ToolBarSearch"));
    search->setMovable(false);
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
    // The position in this list is the item index, which the settings store as the search field.
    // applySettingsTexts also counts on the free fields standing at 18 to 27. Inserting or
    // reordering fields changes the meaning of both.
    for (const auto &field : ContactFields::fieldList())
        m_searchField->addItem(QString::fromUtf8(field.search));
    search->addWidget(m_searchField);
    m_searchButton = new QToolButton(search);
    m_searchButton->setObjectName(QStringLiteral("toolButtonSearch"));
    m_searchButton->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    m_searchButton->setToolTip(QStringLiteral("Suche starten"));
    search->addWidget(m_searchButton);
}

void Tmain::buildCentral()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitterMain"));
    m_grid = new QTableView(splitter);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->verticalHeader()->setVisible(false);
    // The row height follows the font: a font 15 pixels high gives rows of 21.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    // Whole rows, one at a time: the window works with exactly one current contact, and the
    // current cell's row stands for it.
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->horizontalHeader()->setSectionsMovable(true);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->setWordWrap(false);
    // The position arrives in the coordinates of the viewport, since the table is a scroll area,
    // so it is the viewport that maps it to the screen.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_gridPopup->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int section) { guarded(this, [&] { gridHeaderDoubleClicked(section); }); });

    auto *scroll = new QScrollArea(splitter);
    scroll->setObjectName(QStringLiteral("scrollDetails"));
    scroll->setWidgetResizable(true);
    auto *details = new QWidget(scroll);
    details->setObjectName(QStringLiteral("detailArea"));
    auto *layout = new QVBoxLayout(details);
    layout->setContentsMargins(2, 2, 2, 2);
    // Names and contents belong together by position, and that position plus 1 is the number used
    // by panel() and by the tab settings. A change of order here would give a panel the caption
    // and colour of another.
    const char *names[] = {"personPanel", "privatPanel", "workPanel", "miscPanel"};
    QWidget *contents[] = {m_form->personContent(), m_form->privatContent(), m_form->workContent(),
                           m_form->miscContent()};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new CollapsiblePanel(details);
        m_panels[i]->setObjectName(QString::fromLatin1(names[i]));
        m_panels[i]->setContent(contents[i]);
        layout->addWidget(m_panels[i]);
    }
    layout->addStretch(1);
    scroll->setWidget(details);
    // Both widgets already joined the splitter as its children. Adding them again fixes their
    // order, the grid at index 0 and the details at 1, which the stretch factors below refer to.
    splitter->addWidget(m_grid);
    splitter->addWidget(scroll);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);
}

// Sets up five labels: 0 shows the filter image, 1 the edit lock, 2 the number of contacts and 3
// messages or the file link of the contact. The methods below address them by these numbers.
void Tmain::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("HTMLStatusBar1"));
    for (int i = 0; i < 5; ++i) {
        m_status[i] = new QLabel(bar);
        m_status[i]->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        m_status[i]->setMinimumWidth(i < 2 ? 22 : 60);
    }
    m_status[0]->setPixmap(statusImage(0));
    m_status[0]->setToolTip(translate("stringAllDatasets", "Alle Datensätze"));
    m_status[1]->setCursor(Qt::PointingHandCursor);
    // A label has no click signal. eventFilter watches this one for the release of the mouse
    // button and then toggles the edit lock.
    m_status[1]->installEventFilter(this);
    // Rich text lets the file count of the current contact appear as a link, and a click on that
    // link opens the contact's folder.
    m_status[3]->setTextFormat(Qt::RichText);
    m_status[3]->setMinimumWidth(260);
    connect(m_status[3], &QLabel::linkActivated, this,
            [this] { Desktop::openFolder(currentContactFolder()); });
    bar->addWidget(m_status[0]);
    bar->addWidget(m_status[1]);
    bar->addWidget(m_status[2]);
    bar->addWidget(m_status[3], 1);
    bar->addWidget(m_status[4]);
}

// Applies the appearance settings and can be called repeatedly: from the constructor, where there
// is no model yet and the grid part is skipped, from setData, and after the preferences close.
void Tmain::InitializeVisualisation()
{
    const bool images = m_settings->boolean(Keys::Images);
    m_form->setImagesMode(images);
    applySettingsTexts();
    if (contacts()) {
        // The stored layout is restored once; later calls (after the preferences) keep the
        // columns as the user has moved and sized them since.
        if (!m_gridStateRestored) {
            // Set before the state is read, so a damaged or missing layout is not tried again
            // later either.
            m_gridStateRestored = true;
            // A damaged state is not restored: Qt's reader trusts every count in it.
            QHeaderView *header = m_grid->horizontalHeader();
            const QByteArray state =
                HeaderState::restorable(m_settings->text(Keys::AppGrid), header->count());
            if (!state.isEmpty())
                header->restoreState(state);
            // A restored header state brings its own hidden flags, which may show columns that are
            // not meant for the grid. They are hidden again whether or not a state was restored.
            for (int c = ContactsModel::Id; c < ContactsModel::ColumnCount; ++c)
                m_grid->setColumnHidden(c, true);
        }
    }
    // Colour and folded state come from the settings on each call, so a panel takes the stored
    // state again after the preferences close.
    for (int n = 1; n <= 4; ++n) {
        CollapsiblePanel *p = m_panels[n - 1];
        p->setColor(Colors::fromDelphi(m_settings->text(Keys::tabBackground(n))));
        p->setCollapsed(m_settings->boolean(Keys::tabCollaps(n)));
    }
}

void Tmain::applySettingsTexts()
{
    // Collects the names of the ten free fields and hands them to the form, the search box and the
    // grid header. Setting number 1 is labels[0], which becomes item 18 of the search box and the
    // header of definably1; number 10 is labels[9], item 27 and definably10.
    QStringList labels;
    for (int n = 1; n <= 10; ++n)
        labels << m_settings->text(Keys::labelDefinably(n));
    m_form->setDefinableLabels(labels);
    for (int n = 0; n < 10; ++n)
        m_searchField->setItemText(18 + n, labels[n]);
    if (ContactsModel *model = contacts())
        for (int n = 0; n < 10; ++n)
            model->setHeaderData(ContactsModel::columnOf(QStringLiteral("definably%1").arg(n + 1)),
                                 Qt::Horizontal, labels[n]);
    // The caption is markup, so the user's text is escaped before it goes in; otherwise a "<" or
    // "&" in it would be read as part of the markup.
    for (int n = 1; n <= 4; ++n)
        m_panels[n - 1]->setCaption(QStringLiteral("<IND x=\"10\"><FONT color=\"") +
                                    m_settings->text(Keys::tabFont(n)) + QStringLiteral("\"><B>") +
                                    m_settings->text(Keys::tabCaption(n)).toHtmlEscaped() +
                                    QStringLiteral("</B></FONT>"));
}

void Tmain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // After the window took the texts of a new language: what it composes itself follows.
    if (event->type() == QEvent::LanguageChange && m_panels[0]) {
        applySettingsTexts();
        // With an active filter the tooltip holds that filter's own hint, which must not be
        // replaced by the text for all contacts.
        if (!m_filterActive)
            m_status[0]->setToolTip(translate("stringAllDatasets", "Alle Datensätze"));
        if (m_list)
            updateCurrentContact();
    }
}

void Tmain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The zero timer lets the window appear before the database is opened. Several show events may
    // queue several calls; activate lets only the first one through.
    if (firstrun)
        QTimer::singleShot(0, this, [this] { guarded(this, [this] { activate(); }); });
}

// Brings the data up once: connect, upgrade, indexes, gender list, first list, call monitors,
// CardDAV server and waiting files. A failure is reported or logged and the remaining steps still
// run, so the window stays usable without a database.
void Tmain::activate()
{
    // Without data the flag stays set, so a later call can still do the work. Clearing it just
    // below also tells openFiles that wizards may open from now on.
    if (!firstrun || !m_data)
        return;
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
        // Kept apart from the number, because version starts at 1. A failed read therefore looks
        // like a current schema and skips the upgrade, while this flag keeps the index steps below
        // from running.
        bool versionRead = false;
        try {
            version = m_data->DBVersion();
            versionRead = true;
        } catch (const DbError &e) {
            Application::reportError(e.text(), QStringLiteral("DbError"), this);
        }
        if (version <= 0) {
            Dialogs::information(
                this, translate("messageDatabaseUpdate",
                                "Es wird nun ein Update der Datenbank vorgenommen. Dies kann "
                                "einige je nach Datenbankgröße einige Zeit dauern!"));
            // Lets the closed message box disappear and the window repaint before the upgrade
            // occupies the thread.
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
            // After a successful upgrade the value 1 lets the index and table steps run in this
            // same start. After a failed one it stays at 0 or below, and those steps are skipped.
            version = upgraded ? 1 : version;
        }
        // Without the index (read-only file, a failure) the search scans the table as before.
        const bool indexed =
            !versionRead || version < 1 || m_data->isReadOnly() || m_data->ensureSearchIndex();
        // The caller lookup's index is made here with the search index, before the list is
        // loaded: a long list goes on reading its ids after the first rows are shown.
        if (versionRead && version >= 1 && !m_data->isReadOnly() &&
            (!m_data->ensurePhoneIndex() || !m_data->ensureNameOrderIndex()))
            ErrorLog::append(folders().logFile(), m_data->lastError(), QStringLiteral("DbError"),
                             objectName());
        // Two contacts sharing a sync key would both take a phone's change of one of them.
        if (versionRead && version >= 1 && !m_data->isReadOnly() &&
            (!m_data->ensureAddedTables() || !m_data->ensureUniqueKeys()))
            ErrorLog::append(folders().logFile(), m_data->lastError(), QStringLiteral("DbError"),
                             objectName());
        setStatusMessage(QString());
        // False only when the search index was tried and failed. For a read-only file, an unread
        // version or a failed upgrade it was not tried; indexed is then true and no message
        // appears.
        if (!indexed) {
            ErrorLog::append(folders().logFile(), m_data->lastError(), QStringLiteral("DbError"),
                             objectName());
            setStatusMessage(translate("messageSearchIndexFailed",
                                       "Der Suchindex konnte nicht angelegt werden; die Suche "
                                       "durchsucht alle Kontakte einzeln."));
        }
    }
    // 5: the gender list, read before the first list for the same reason as the indexes
    if (m_data->isConnected())
        loadGenderList();
    // 2-4: the first list, or today's birthdays
    if (m_data->isConnected()) {
        // A list that cannot be loaded is reported; the gender list and the focus still follow.
        try {
            if (m_list->loadFirstList())
                Dialogs::information(this,
                                     translate("messageBirthdayToday",
                                               "Einige Ihrer Kontakte haben heute Geburtstag. Der "
                                               "Filter für heutige Geburtstage wird gesetzt!"));
        } catch (const DbError &e) {
            Application::reportError(e.text(), QStringLiteral("DbError"), this);
        }
    }
    // 6: caller identification
    startCallMonitors();
    startCarddavServer();
    m_searchEdit->setFocus();
    // 7: the files the program was started with
    openFiles({});
}

void Tmain::openFiles(const QStringList &files)
{
    // Files go into a queue first, and a call with an empty list means "carry on with the queue".
    // With two files at the start, both wait until activate has run. The first then opens a
    // wizard, and its end leads back here for the second.
    m_filesToOpen += files;
    // The first call from main() without files does not raise the window. A later start without
    // files does, because firstrun is false by then.
    if (!files.isEmpty() || !firstrun) {
        // Brought to the front for a later start on the same data root.
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
    }
    // The list opens on the first activation; one wizard at a time.
    if (firstrun || m_importing || m_filesToOpen.isEmpty())
        return;
    auto *wizard = new Timport(m_list, this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    // Set before the wizard opens, so that files handed over by another start while it runs only
    // join the queue.
    m_importing = true;
    connect(wizard, &QDialog::finished, this, [this] {
        m_importing = false;
        // The next wizard waits for the event loop, so this one has finished closing before
        // another opens.
        QTimer::singleShot(0, this, [this] { openFiles({}); });
    });
    // If the first file cannot be opened, the rest of the queue is dropped as well. The wizard was
    // not shown, so it will not delete itself on closing and is deleted here.
    if (!wizard->openFile(m_filesToOpen.takeFirst())) {
        m_importing = false;
        m_filesToOpen.clear();
        wizard->deleteLater();
    }
}

void Tmain::startCallMonitors()
{
    // The monitors are made once; changed network settings reach them through applyNetworkSettings
    // when the preferences close.
    if (m_calls)
        return;
    // Without the phone index (read-only file, a failure; made at start-up) the lookup reads
    // every contact.
    m_calls = new CallService(
        *m_settings,
        [this](const QString &number) {
            // The monitors run even when no database could be opened, so the connection is checked
            // for each call; without one the name is empty.
            return m_data->isConnected()
                       ? m_data->getCallingName(number, m_settings->text(Keys::IsdnCountryCode))
                       : QString();
        },
        folders().data + QStringLiteral("isdnlog.txt"), this);
    m_calls->attachStatusBar(statusBar());
    m_calls->start();
}

// Makes the server on the first request without starting it. It keeps a plain pointer to the
// source, so the source is created first and must outlive it, which the destructor ensures. Needs
// m_data, so setData must have run.
CardDavServer *Tmain::carddavServer()
{
    if (!m_carddav) {
        QStringList freeNames;
        for (int n = 1; n <= 10; ++n)
            freeNames << m_settings->text(Keys::labelDefinably(n));
        m_carddavSource = std::make_unique<StoreCardSource>(*m_data, freeNames);
        m_carddav = new CardDavServer(folders().data, m_carddavSource.get(), this);
    }
    return m_carddav;
}

void Tmain::startCarddavServer()
{
    // Never without the user having turned it on.
    if (!m_settings->boolean(Keys::CarddavServerEnabled) || carddavServer()->isListening())
        return;
    QHostAddress address;
    QString error;
    // Either step can fail. A bad listen address fills error and start is not reached; a failed
    // start leaves error empty.
    if (!CarddavServerVerbs::listenAddress(m_settings->text(Keys::CarddavServerListen), &address,
                                           &error) ||
        !carddavServer()->start(address,
                                quint16(m_settings->integer(Keys::CarddavServerPort, 1, 65535)))) {
        // Picks the text that fits the failed step: the address error if there is one, otherwise
        // the server's own.
        const QString reason = error.isEmpty() ? carddavServer()->errorString() : error;
        ErrorLog::append(folders().logFile(), reason, QStringLiteral("CardDavServer"),
                         QStringLiteral("Tmain"));
        setStatusMessage(translate("messageCarddavStartFailed",
                                   "Der CardDAV-Server konnte nicht gestartet werden: %1")
                             .arg(reason));
    }
}

bool Tmain::connectDatabase()
{
    if (m_data->ConnectToServer())
        return true;
    reportConnectionFailure(this, m_data->lastError());
    return false;
}

void Tmain::loadGenderList()
{
    // A database without the gender table still works.
    try {
        // Also runs after a reconnect, since another database may bring another gender list.
        m_data->selectGender();
        m_form->setGenderList(m_data->genderList());
    } catch (const DbError &e) {
        Dialogs::warning(this, translate("messageGenderListError",
                                         "Die Geschlechterliste konnte nicht geladen werden:") +
                                   QLatin1Char('\n') + e.text());
    }
}

void Tmain::setFilterStatus(bool active, const QString &hint)
{
    // Remembered so that a change of language can tell whether the tooltip belongs to a filter.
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

void Tmain::enableFields()
{
    // Remembered as well as applied, because the first call comes from the constructor, before
    // there is a model; setData passes the state on to it.
    m_fieldsEnabled = true;
    m_form->setReadOnly(false);
    if (contacts())
        contacts()->setEditable(true);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    m_status[1]->setPixmap(statusImage(2));
}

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
    // The stored setting is the state that counts. It is switched together with the fields, so the
    // next click reverses it and the next start opens with the same lock.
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
        // The event ends here; everything else goes on to the base class.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Tmain::gridRowChanged(int row)
{
    // While listRowChanged moves the cursor itself, the signal it causes must not go back to the
    // list.
    if (m_restoringRow || !m_list)
        return;
    // Changing the row can store the contact being left, and that can throw. If the cursor goes
    // from row 5 to 8 and storing fails, the list is still at 5, and listRowChanged(5) puts the
    // grid back there before the error is shown.
    try {
        m_list->setCurrentRow(row);
    } catch (const std::exception &e) {
        // Leaving a contact that cannot be stored: the cursor goes back and nothing is lost.
        listRowChanged(m_list->currentRow());
        Application::reportError(QString::fromUtf8(e.what()), Application::errorClass(e), this);
    }
}

void Tmain::listRowChanged(int row)
{
    const QModelIndex index = m_grid->currentIndex();
    // Moves the grid only if it stands elsewhere, as after a jump made by a command. The column is
    // kept but is at least 1, since an invalid index has column -1. Row -1 leaves the grid as it
    // is.
    if (row >= 0 && (!index.isValid() || index.row() != row)) {
        m_restoringRow = true;
        m_grid->setCurrentIndex(m_gridModel->index(row, qMax(1, index.column())));
        m_restoringRow = false;
    }
    // The form must move first, because updateCurrentContact finds the contact's folder through
    // the form.
    m_form->setCurrentRow(row);
    updateCurrentContact();
    updateActions();
}

void Tmain::updateCurrentContact()
{
    ContactsModel *model = contacts();
    const int row = m_list ? m_list->currentRow() : -1;
    // Without a usable row, title, status and picture are emptied. The row can also lie past the
    // end while the model has fewer rows than the list's cursor assumes.
    if (!model || row < 0 || row >= model->rowCount()) {
        setWindowTitle(AppTitle);
        setStatusMessage(QString());
        if (m_settings->boolean(Keys::Images))
            m_form->showImage(QString());
        return;
    }
    const QString organisation = model->value(row, ContactColumn::organisation).toString();
    // The organisation takes precedence: with one set, the title ends in its name; without one, in
    // first and last name, such as "Ann Lee".
    if (!organisation.isEmpty())
        setWindowTitle(AppTitle + QStringLiteral(" - ") + organisation);
    else
        setWindowTitle(AppTitle + QStringLiteral(" - ") +
                       model->value(row, ContactColumn::firstname).toString() + QLatin1Char(' ') +
                       model->value(row, ContactColumn::lastname).toString());
    const QString folder = currentContactFolder();
    setStatusMessage(ContactFolder::filesLink(ContactFolder::fileCount(folder)));
    // The form is given a picture only in images mode. A contact without one gets the placeholder
    // from the program folder, so the previous contact's picture does not stay.
    if (m_settings->boolean(Keys::Images)) {
        QString image = ContactFolder::profileImage(folder);
        if (image.isEmpty())
            image = folders().program + QStringLiteral("placeholder.png");
        m_form->showImage(image);
    }
}

QString Tmain::currentContactFolder() const
{
    return ContactFileDrop::folderOf(m_form);
}

void Tmain::dropFiles(const QStringList &files)
{
    // The object that stores dropped files exists only after setData; before that a drop has no
    // effect.
    if (m_drop)
        m_drop->dropFiles(files);
}

void Tmain::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepts anything that carries addresses. Which of them are usable files is decided only when
    // they are dropped.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Tmain::dropEvent(QDropEvent *event)
{
    // Keeps only existing local files; folders and web addresses in the same drop are left out.
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    guarded(this, [&] { dropFiles(files); });
    event->acceptProposedAction();
}

void Tmain::keyPressEvent(QKeyEvent *event)
{
    ContactsModel *model = contacts();
    if (model && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // The page keys step by one contact, not by a screenful. They arrive here only when the
        // focused widget has not used them itself.
        const int step = event->key() == Qt::Key_PageUp ? -1 : 1;
        const int from = m_list->currentRow();
        // Held within the list: PageUp on row 0 gives 0 again, which equals the starting row, so
        // nothing moves. Otherwise the grid cursor is set, and the change takes the same way as a
        // click, including the storing of the contact being left.
        const int row = qBound(0, from + step, model->rowCount() - 1);
        if (row != from && row >= 0)
            m_grid->setCurrentIndex(
                m_gridModel->index(row, qMax(1, m_grid->currentIndex().column())));
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Tmain::gridHeaderDoubleClicked(int section)
{
    if (!m_list || !m_data->isConnected())
        return;
    // Sections that stand for no contact field give an empty name and do not sort.
    const QString field = ContactsModel::columnName(section);
    if (!field.isEmpty())
        m_list->sortBy(field);
}

void Tmain::openDatabaseDialog()
{
    if (!m_dbconnect)
        m_dbconnect = new Tdbconnnect(this);
    m_dbconnect->execFor(m_list);
}

Tpreferences *Tmain::preferencesDialog()
{
    if (!m_preferences) {
        m_preferences = new Tpreferences(this);
        m_preferences->setObjectName(QStringLiteral("Tpreferences"));
        // Writes the present column layout to the settings before the dialog works with them,
        // provided there is a data root to keep them in.
        connect(m_preferences, &Tpreferences::opening, this, [this] {
            if (folders().found)
                storeGridState();
        });
        // Changed appearance settings apply when the dialog closes.
        guardedConnect(m_preferences, &QDialog::finished, this, [this] {
            // InitializeVisualisation does not restore the columns a second time, so the layout on
            // the screen survives the dialog.
            setAcceptDrops(m_settings->boolean(Keys::Documents));
            InitializeVisualisation();
            if (m_calls)
                m_calls->applyNetworkSettings();
        });
    }
    // Done on each call, not just the first, so a dialog made before the list existed gets the
    // list later.
    if (m_list)
        m_preferences->setContactList(m_list);
    else
        m_preferences->setData(m_data);
    return m_preferences;
}

void Tmain::openPreferences()
{
    preferencesDialog()->open();
}

void Tmain::openInfo()
{
    if (!m_info)
        m_info = new Tinfo(this);
    m_info->exec();
}

void Tmain::closeEvent(QCloseEvent *event)
{
    // A refusal, for example over a contact that is not yet stored, keeps the window open and
    // leaves the settings untouched.
    if (!m_records->closeQuery()) {
        event->ignore();
        return;
    }
    storeState();
    event->accept();
}

void Tmain::storeGridState()
{
    // The header state is binary and the settings hold text, so it is stored as Base64.
    // HeaderState::restorable checks it when it is read again.
    m_settings->setText(Keys::AppGrid,
                        QString::fromLatin1(m_grid->horizontalHeader()->saveState().toBase64()));
}

void Tmain::storeState()
{
    // Set even if nothing can be stored, so that the destructor does not try again after
    // closeEvent has been here.
    m_stateStored = true;
    // Without a data root there is no settings file to keep the state in.
    if (!folders().found)
        return;
    // The size of a maximised or full-screen window is not written, so the last stored normal size
    // stays valid for the next start.
    if (!isMaximized() && !isFullScreen()) {
        m_settings->setText(Keys::AppWidth, QString::number(width()));
        m_settings->setText(Keys::AppHeight, QString::number(height()));
    }
    storeGridState();
    m_settings->setInteger(Keys::SearchIndex, m_searchField->currentIndex());
}
