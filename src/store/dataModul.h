#pragma once

#include "dbError.h"
#include "folderLock.h"
#include "groupTreeNode.h"
#include "pickEntry.h"
#include "sqlDialect.h"
#include "sqliteHandle.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <functional>

class ContactsModel;
class Settings;

// The data module: owns the one database connection and the shared queries.
class Tdata : public QObject
{
    Q_OBJECT
public:
    explicit Tdata(QObject *parent = nullptr);
    ~Tdata() override;
    // Process-wide SQLite settings; they take effect only before SQLite's first use, so the
    // program entry calls this first (the constructor calls it too).
    static void configureSqlite();
    // The message for an operation that needs the database while none is connected.
    static QString noConnectionText();

    // The working database file; by default the data folder's crvp.sqlite.
    void setDatabaseFile(const QString &fileName) { m_databaseFile = fileName; }
    // How long a statement on the file waits for another writer's lock before it fails (3 s by
    // default, which a window's user can wait); takes effect at the next ConnectToServer.
    void setBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    QString databaseFile() const;

    // Where the working store is chosen: with settings whose section database says so
    // (useserver=1), ConnectToServer opens the MariaDB store they name instead of the file. The
    // settings must outlive the data module; without them it is always the file.
    void setStoreSettings(const Settings *settings) { m_storeSettings = settings; }
    // True when the settings make a server the working store.
    static bool usesServer(const Settings &settings);
    // The note that a backup of the data folder holds no contacts of the server store; empty
    // when the working store is the local file.
    static QString serverBackupNote(const Settings &settings);

    // Opens the working connection: to the local SQLite file, which must exist (the program
    // never creates it), or to the MariaDB store of the settings (see setStoreSettings), which
    // must hold a store (crvp migrate makes one). On failure the driver's text is in lastError()
    // and the result is false.
    bool ConnectToServer();
    void DisconnectFromServer();
    bool isConnected() const;
    // A server connection lost since it was last used (a server restart, a KILL, the idle
    // timeout) is opened again, with the session set up as ConnectToServer sets it up, at the
    // first use of the connection in an action: database(), connection(), the shared queries and
    // isConnected() ask the server once between two times the event loop waits for the user. False
    // when the server store cannot be reached now; serverProblem() says why, and the next action
    // tries again.
    bool checkServerConnection();
    // Why the server store cannot be reached now; empty while it can, and for the file.
    QString serverProblem() const { return m_serverProblem; }
    // For a run that reads or writes the file once from start to end (an import or export on the
    // command line): the file is no longer mapped into memory. The map makes the window's
    // repeated scans cheap, but a single pass gains nothing from it, and every page it touched
    // would count in the process's resident size, hundreds of MiB for a large file.
    void passOnce();
    // passOnce for a pass that only reads (an export): SQLite's page cache also goes back to its
    // default of 2 MiB. A sort of the whole list (ORDER BY, DISTINCT) takes as much memory as the
    // page cache may before it goes on in temporary files, so neither grows with the list.
    void readOnce();
    QString lastError() const { return m_lastError; }
    // True when the open database file cannot be written (read-only file or folder).
    bool isReadOnly() const { return m_readOnly; }

    // Tries a connection with the given values and disconnects again; the error text of a
    // failed attempt, empty on success.
    QString ConnectionTest(const QString &provider, const QString &server, const QString &database,
                           const QString &user, const QString &password, int port);

    int DBVersion();
    bool DBUpgrade(int inVersion);
    // The search index over the "@"/"#" columns (see SearchIndex). It is detected by its table
    // and triggers, not by dbversion, which other programs reading the file know as 0 and 1.
    bool hasSearchIndex() const;
    // Creates the index when it is missing, in one transaction, with progress texts; false with
    // lastError() when that failed, and then nothing is changed.
    bool ensureSearchIndex();
    // The index the list's name order is read from (SqlDialect::nameOrderIndex): made when
    // missing, and made again when the file's was built by another version of ICU's collator,
    // whose order may differ. A server store orders without it. False with lastError() when that
    // failed (the list then sorts the rows itself).
    bool ensureNameOrderIndex();
    bool hasNameOrderIndex() const;
    // Where each mobile device's next sync starts: table sync_window holds, per device, the last
    // change-log row (protocol.order_id) it has seen and the sync time written with it. Order ids
    // cannot tie, so changes logged in the second of a done-call are neither lost nor echoed.
    // Made when missing, in one transaction, from what the devices' sync times cover (see
    // syncBoundFromTime); like the search index it is found by its table, not by dbversion. False
    // with lastError() when that failed, and then nothing is changed.
    bool ensureSyncWindow();
    // An SQL expression for the last change-log row that a device whose last sync time is the SQL
    // expression `time` has seen, judged by the times alone: the row before the first one logged
    // at or after that time (a change of that very second counts as unseen), or the last row when
    // none is.
    static QString syncBoundFromTime(const QString &time);

    // Loads the contact list from inQuery, a blank and inOrder; the number of rows.
    int selectContacts(const QString &inQuery, const QString &inOrder);
    int countBirthdayToday();
    void selectGender();
    // The gender list as loaded by selectGender, in id order.
    QList<QPair<int, QString>> genderList() const { return m_gender; }
    void doSQL(const QString &inVal);
    QString getValue(const QString &inTable, const QString &inField, int inID);

    // Removes a contact and its group links; false when either statement failed.
    bool deleteContact(int id);

    // group tree
    QList<GroupTreeNode> FillGroupTree(bool checks);
    QList<GroupTreeNode> FillContactTree(int contactId);
    void insertGroupTree(int inParent, int inLevel, const QString &inName);
    void updateGroupTree(int inID, const QString &inName);
    void deleteGroupTree(int inID);
    // Deletes a node as the "Gruppen" page shows it: the children of every node first (post
    // order), each with deleteGroupTree, then the node itself; all or nothing.
    void deleteGroupSubtree(const GroupTreeNode &node);
    void saveContact2Tree(int contactId, const QStringList &groupIds);
    bool saveContacts2Tree(const QStringList &contactIds, const QStringList &groupIds);
    bool saveContacts2Tree(const QList<qlonglong> &contactIds, const QStringList &groupIds);
    QString getHtmlGroups(int contactId);
    // The ids of the groups with these names (of several with one name the first made); a name no
    // group has becomes a new group at the top. Blank names are passed over. Throws DbError.
    QStringList groupIdsForNames(const QStringList &names);
    // Links the contact to these groups where it is not yet a member. Throws DbError.
    void addContactGroups(qlonglong contactId, const QStringList &groupIds);
    // The id of the contact with this key; 0 when there is none.
    qlonglong contactIdOfKey(const QString &key);

    // Caller identification: the name of the first contact (lowest id) whose phone or mobile
    // number holds the same digits (phoneDigits) as one of callerNumberForms(number,
    // countryCode). The full name is first and last name joined by a blank, either of them
    // missing. Empty for an empty number or no match. With the phone index (ensurePhoneIndex)
    // this reads a few index pages per call.
    QString getCallingName(const QString &number, const QString &countryCode = QString());
    // The digits a number is compared by, as offices write numbers: text before and after the
    // number dropped ("Tel. 040 8899", "030 6677 (privat)"), the "(0)" after a country code
    // dropped ("+49 (0)30 4455"), blanks, slashes, dashes, dots and brackets removed, "+" as
    // "00" (SqlDialect::phoneDigits is the same rule in SQL).
    static QString phoneDigits(const QString &number);
    // The forms an incoming number may be stored in: its digits as received; a national number
    // ("0" and the area code) also as "00", the own country code and the number without its "0";
    // an international one of the own country ("00" and the country code) also as the national
    // "0" form. `countryCode` is given in digits ("49", "+49" and "0049" alike); an empty or
    // unreadable one gives the received form alone.
    static QStringList callerNumberForms(const QString &number, const QString &countryCode);
    // Creates the expression indexes over the normalised phone and mobile numbers when missing,
    // and makes them again when they have an earlier expression; false with lastError() when
    // that failed (the lookup then reads every row).
    bool ensurePhoneIndex();
    bool hasPhoneIndex() const;
    // Makes the key of every contact its own and keeps it so: a contact whose key another one
    // has too (the first of them keeps it) or whose key is empty gets a new key, logged as a new
    // contact for the phones (the old key's row is logged as changed by the trigger), and then
    // the unique index on the key is made. Nothing to do when the index is there. False with
    // lastError() when that failed, and then nothing is changed.
    bool ensureUniqueKeys();
    // Makes the tables added to the store since it was made (see SqlDialect::Table::addedLater)
    // when they are missing, on the file and on a server store. False with lastError() when that
    // failed.
    bool ensureAddedTables();

    // A card's identity: the UID stored for the contact with this key, or the key itself when
    // none is (our own cards carry the key as their UID). Empty for an empty key.
    QString uidOfKey(const QString &key);
    // The key of the contact a card's UID names: the key the UID was stored for, or the UID
    // itself when it is the key of a stored contact; empty when no contact has it.
    QString keyOfUid(const QString &uid);
    // Every stored UID by the contact's key (for writing many cards).
    QHash<QString, QString> contactUids();

    // batch operations (dataModul_batch.cpp), each all or nothing; progress is told the number
    // of contacts done. Throw DbError.
    void assignGroups(const QList<int> &contactIds, const QStringList &groupIds,
                      const std::function<void(int)> &progress = {});
    void deleteContacts(const QList<int> &contactIds,
                        const std::function<void(int)> &progress = {});
    // Moves every membership of group inValA to group inValB; a contact in both keeps one link
    // to inValB. False with lastError() on a database error, and then nothing is changed.
    bool newCategory(int inValA, int inValB);
    // Merges duplicates in one transaction: `keep` gets `values` (column -> value; only these are
    // written), the modification time and the groups of all, the others are deleted; the change
    // log records both. The number it returns takes the merge back with undoMerge as long as the
    // connection is open: the rows, the kept contact's values and the group links as they were,
    // with their ids. Throw DbError.
    int mergeContacts(int keep, const QList<int> &others, const QVariantHash &values,
                      const QString &modified);
    void undoMerge(int merge);
    // Whether the connection still holds what undoMerge needs (it goes with the connection).
    bool canUndoMerge(int merge);
    // Every column of the contacts with these ids as stored, in the order of ids; an id that is
    // not there is left out. Throws DbError.
    QList<QVariantHash> contactRows(const QList<int> &ids);
    // The names of each contact's groups by contact id, in name order.
    QHash<int, QStringList> contactCategories();

    // pick lists
    void getContactList(QList<PickEntry> &list);
    void getContactDoubles(QList<PickEntry> &list);

    // The browsed, editable contact list.
    ContactsModel *contactsQuery() const { return m_contacts; }
    QSqlQuery &workQuery();
    // The working connection, for any statement: a contact list still reading its ids (see
    // ContactsModel) reads them to the end first, so that its open statement never meets a write,
    // a DROP or a VACUUM on the same connection.
    QSqlDatabase database() const;
    // The working connection as it is, for reads beside a list that is still loading.
    QSqlDatabase connection() const;
    // "SQLite" for the working connection to the local file, "MariaDB" to a server.
    QString provider() const { return m_provider; }
    // The dialect of the working connection's statements.
    SqlDialect::Provider dialect() const { return SqlDialect::providerOf(connection()); }
    // The group level column of the provider ("level" on InterBase).
    QString levelColumn() const;

    // Runs a statement and throws DbError when it fails.
    void exec(QSqlQuery &query, const QString &sql);
    void exec(QSqlQuery &query);

Q_SIGNALS:
    // Progress texts for the status bar ("Erstelle neue Tabellen ...", "Indexiere n"); an empty
    // text clears the panel.
    void progress(const QString &text);
    // The server store could not be reached (serverProblem()), or can be again (empty text).
    void serverReachability(const QString &problem);

private:
    // The shared queries; like database(), they have a loading contact list read to its end.
    QSqlQuery &groupsQuery();
    QSqlQuery &protocolQuery();
    // Has a loading contact list read its remaining ids (see database()).
    void finishListLoading() const;

    bool connectToFile();
    bool connectToStoreServer();
    // The session of a server connection just opened, as every statement expects it; false with
    // lastError() set when the server refused a step.
    bool setUpServerSession(QSqlDatabase db);
    // Lets the next action ask the server again.
    void armServerCheck();
    QSqlDatabase rawConnection() const { return QSqlDatabase::database(m_connectionName, false); }
    // Makes the named connection one of this driver (QSQLITE or QMYSQL).
    QSqlDatabase connectionWithDriver(const QString &driver);

    QString m_connectionName;
    QString m_databaseFile;
    int m_busyTimeout = 3000;
    const Settings *m_storeSettings = nullptr;
    QString m_provider = QStringLiteral("SQLite");
    QString m_lastError;
    bool m_readOnly = false;
    // The server store has the indexed name order columns (SqlDialect::serverNameOrder).
    bool m_serverNameOrder = false;
    // Connected to a server store by ConnectToServer and not disconnected since: a lost
    // connection is opened again.
    bool m_serverWanted = false;
    // The connection was asked in this action (see armServerCheck).
    bool m_serverChecked = false;
    QMetaObject::Connection m_idleWatch;
    QString m_serverProblem;
    // Held shared while connected, so that a restore sees that the database is in use.
    FolderLock m_folderLock;
    QSqlQuery m_workQuery;
    QSqlQuery m_groupsQuery;
    QSqlQuery m_protocolQuery;
    QList<QPair<int, QString>> m_gender;
    ContactsModel *m_contacts = nullptr;
};
