#pragma once

#include "base/folders.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QStyle>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QToolButton;
class CallService;
class CollapsiblePanel;
class ContactFileDrop;
class ContactForm;
class ContactList;
class ContactsGridModel;
class ContactsModel;
class DocumentCommands;
class ContactActions;
class FilterCommands;
class GroupCommands;
class RecordCommands;
class Settings;
class Tdata;
class Tinfo;
class Tdbconnnect;
class Tpreferences;
class Tanalyze;
class Tsms;
class Twebsearch;

// The main window: a switchboard that owns the contact form, the record, filter and group
// commands and routes menu items, toolbar buttons and grid actions to them.
class Tmain : public QMainWindow
{
    Q_OBJECT
public:
    explicit Tmain(const Folders &folders, QWidget *parent = nullptr);
    ~Tmain() override;

    // The data module is created after the main window; it is handed over before the window
    // is shown.
    void setData(Tdata *data);
    Tdata *data() const { return m_data; }
    Settings &settings() const { return *m_settings; }
    // The contact list every command and window works on; null until setData.
    ContactList *contactList() const { return m_list; }
    // Caller identification (the ISDN and network call monitors); null until the first start.
    CallService *callService() const { return m_calls; }
    ContactsModel *contacts() const;
    ContactForm *contactForm() const { return m_form; }
    RecordCommands *recordCommands() const { return m_records; }
    ContactActions *contactActions() const { return m_actions; }
    FilterCommands *filterCommands() const { return m_filters; }
    GroupCommands *groupCommands() const { return m_groups; }
    Tpreferences *preferencesDialog();
    // The internet commands: the web search, the address analysis, the current contact's map,
    // and the maps button, which runs the one that "webaction" chooses.
    void openWebsearch();
    void openAnalyze();
    void showMap();
    void webAction();
    // The internet windows, made at first need and kept.
    Tsms *smsDialog();
    Twebsearch *websearchDialog();
    Tanalyze *analyzeDialog();

    bool firstrun = true;

    // Runs the first activation (database, upgrade, first list, gender list) once.
    void activate();
    // Brings the window to the front and opens the import wizard on each file, one after the
    // other (after the first activation when it has not run yet).
    void openFiles(const QStringList &files);
    // Applies the appearance settings: contact images, the labels of the definable fields, the
    // panels, and on its first call with the list the stored grid layout.
    void InitializeVisualisation();
    void enableFields();
    void disableFields();
    bool fieldsEnabled() const { return m_fieldsEnabled; }
    // Toggles the edit lock as a click on status panel 1 does.
    void toggleEditLock();

    // Opens the working connection; on failure the user is told and the result is false.
    bool connectDatabase();
    // Loads the gender list into the detail fields; a missing list is reported, not fatal.
    void loadGenderList();
    // Status bar panels.
    void setStatusMessage(const QString &text); // panel 3
    QString statusMessage() const;
    QString filterHint() const;
    bool filterImageActive() const { return m_filterActive; }
    QString recordCountText() const;

    // The window's widgets and actions by role, for the tests that drive the window; the command
    // classes are handed what they need when the window makes them and never ask the window.
    QTableView *grid() const { return m_grid; }
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QComboBox *searchField() const { return m_searchField; }
    QToolButton *searchButton() const { return m_searchButton; }
    QMenu *filterMenu() const { return m_filterMenu; }
    QMenu *gridPopupMenu() const { return m_gridPopup; }
    QToolButton *groupButton() const { return m_groupButton; }
    QAction *action(const QString &objectName) const;
    CollapsiblePanel *panel(int n) const; // 1..4

    // The contact folder of the contact shown in the detail fields.
    QString currentContactFolder() const;
    // Copies dropped files into the current contact's folder.
    void dropFiles(const QStringList &files);
    // Refreshes caption, files link and image for the current row.
    void updateCurrentContact();
    // Stores the window state (size, grid columns, search field) in the settings.
    void storeState();
    // Stores the grid's column states (app.grid).
    void storeGridState();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    // What a command needs before it can run.
    enum class Needs { Nothing, OpenList, CurrentContact };
    // A menu of the menu bar (parent null), a submenu (parent: its menu) or a popup ("popup").
    struct MenuRow {
        const char *name;
        const char *caption; // German; other languages by object name
        const char *parent;
    };
    // One menu command. Without a handler it is shown disabled with `unavailable()` or, without
    // that, the text that it is not part of this version. A row without a name is a separator;
    // a row named after a submenu places it.
    struct Command {
        const char *menu;
        const char *name = nullptr;
        const char *caption = nullptr; // German (UTF-8); other languages by object name
        QKeySequence key = {};
        Needs needs = Needs::Nothing;
        void (*handler)(Tmain &) = nullptr;
        QString (*unavailable)() = nullptr;
    };
    // One tool-bar button and the command it triggers; a row without a name is a separator.
    struct ToolButtonRow {
        const char *name;
        QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
        const char *hint = nullptr; // German (UTF-8)
        const char *command = nullptr;
        const char *menu = nullptr; // a popup menu of more commands
    };
    static const std::vector<MenuRow> &menuTable();
    static const std::vector<Command> &commandTable();
    static const std::vector<ToolButtonRow> &toolButtonTable();
    // The reason shown on commands this version does not contain.
    static QString commandNotBuiltText();

private:
    void buildMenus();
    // The texts taken from the settings: field names, search-field entries, panel captions.
    void applySettingsTexts();
    // Connects every command of the table to its handler, once.
    void wireActions();
    void openSupportAddress(const QString &address);
    // Enables each command of the table whose needs are met.
    void updateActions();
    void setFilterStatus(bool active, const QString &hint); // panel 0
    void setRecordCount(int count);                         // panel 2
    void buildToolBar();
    void buildCentral();
    void buildStatusBar();
    void openDatabaseDialog();
    void openInfo();
    void openPreferences();
    // Makes the phone index and starts the call monitors.
    void startCallMonitors();
    void gridHeaderDoubleClicked(int section);
    // The grid's cursor moved to row; the list follows, or the cursor goes back.
    void gridRowChanged(int row);
    // The list's current row changed; the grid and the detail fields follow.
    void listRowChanged(int row);

    std::unique_ptr<Settings> m_settings;
    Tdata *m_data = nullptr;
    ContactList *m_list = nullptr;
    ContactsGridModel *m_gridModel = nullptr;
    ContactForm *m_form = nullptr;
    RecordCommands *m_records = nullptr;
    ContactFileDrop *m_drop = nullptr;
    QStringList m_filesToOpen; // for the import wizard, see openFiles()
    bool m_importing = false;
    FilterCommands *m_filters = nullptr;
    GroupCommands *m_groups = nullptr;
    DocumentCommands *m_documents = nullptr;
    ContactActions *m_actions = nullptr;
    Tinfo *m_info = nullptr;
    Tdbconnnect *m_dbconnect = nullptr;
    Tpreferences *m_preferences = nullptr;
    CallService *m_calls = nullptr;
    Tsms *m_sms = nullptr;
    Twebsearch *m_websearch = nullptr;
    Tanalyze *m_analyze = nullptr;

    QTableView *m_grid = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QComboBox *m_searchField = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_groupButton = nullptr;
    QMenu *m_filterMenu = nullptr;
    QMenu *m_gridPopup = nullptr;
    // The action of each row of commandTable() (null for separators and submenus).
    std::vector<QAction *> m_commandActions;
    std::vector<QMenu *> m_submenus;
    CollapsiblePanel *m_panels[4] = {};
    QLabel *m_status[5] = {};
    bool m_fieldsEnabled = true;
    bool m_filterActive = false;
    bool m_stateStored = false;
    bool m_restoringRow = false;
    bool m_gridStateRestored = false;
};
