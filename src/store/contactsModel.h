#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class SqliteRows;
class Tdata;

// The browsed, editable contact list. It holds the ordered ids of the current statement and
// fetches the rows themselves in blocks when they are shown, so that a list of 100,000 contacts
// opens at once. Rows are written only through the insert, update and delete statements below;
// a row being inserted or edited stays pending until it is stored or reverted.
//
// A progressive list reads the first block of ids at once and the rest in short slices from the
// event loop, appending them as rows, so that the first rows of a million contacts show before
// the whole id list is read. While it reads, its statement is open on the working connection:
// everything else that uses the connection goes through Tdata, which has the list read to its
// end first, and so do this model's own writes.
class ContactsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Model columns: 0 the row indicator, 1..29 the grid columns, then hidden columns.
    enum Column {
        Indicator = 0,
        FirstGridColumn = 1,
        LastGridColumn = 29,
        Id = 30,
        GenderId,
        ServerKey,
        Created,
        Modified,
        ColumnCount
    };
    enum State { Browse, Inserting, Editing };

    ContactsModel(Tdata *data, QObject *parent = nullptr);
    ~ContactsModel() override;

    // Loads "SELECT id FROM (query) order" and returns the number of rows read so far (all of
    // them unless the list is progressive and still loading); throws DbError.
    int setStatement(const QString &query, const QString &order);
    // Progressive loading (see above); off by default, where setStatement reads every id.
    void setProgressive(bool progressive) { m_progressive = progressive; }
    bool isProgressive() const { return m_progressive; }
    // True while ids of the loaded statement are still to be read.
    bool isLoading() const { return m_reader != nullptr; }
    // Reads the remaining ids now; nothing when the list is complete.
    void finishLoading();
    // Ids a progressive list reads before setStatement returns (tests make it small).
    static void setFirstBlock(int rows);
    QString query() const { return m_query; }
    // The same ORDER BY with every term written "+term", which keeps SQLite from walking an
    // index to produce the order.
    static QString unindexedOrder(const QString &order);
    // True for the statement of the unfiltered list, "SELECT * FROM contacts".
    static bool isUnfiltered(const QString &query);
    QString order() const { return m_order; }
    bool isOpen() const { return m_open; }
    // Closes the list: no rows, pending changes dropped.
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Database column of a model column ("" for the indicator) and the reverse (-1 if none).
    static QString columnName(int column);
    static int columnOf(const QString &field);

    // The value of a column of a row, pending edits included; birthday as QDate (invalid
    // when empty or not a date), created and modified as QDateTime.
    QVariant value(int row, const QString &column) const;
    // The column exactly as stored (or pending): text, number or NULL, nothing converted.
    QVariant storedValue(int row, const QString &column) const;
    // Sets a column of a row as the user's edit. A value equal to the stored one is no edit,
    // and an edit that takes back every change leaves the row unchanged; empty text stands for
    // a NULL column. False when the row cannot be edited now.
    bool setValue(int row, const QString &column, const QVariant &value);
    int idAt(int row) const;
    // The row of a contact; the whole id list is read first. -1 when it is not listed.
    int rowOfId(int id);

    State state() const { return m_state; }
    int pendingRow() const { return m_state == Browse ? -1 : m_pendingRow; }
    bool hasPending() const { return m_state != Browse; }
    // Columns the user changed in the pending edited row (empty while browsing or inserting).
    QStringList changedColumns() const;

    // Adds a new row at position row (clamped) with a fresh key and time stamps; a pending
    // row is stored first. Returns the new row.
    int insertNewRow(int row);
    // Stores the pending row: a new one with every column, an edited one with the changed
    // columns and `modified` only. Throws DbError and keeps the row pending, also when the
    // contact no longer exists.
    void submitPending();
    void revertPending();
    // Deletes the contact of a row together with its group links; throws DbError. A contact
    // changed elsewhere since the list read it is deleted only when the delete-conflict handler
    // says so: false when it was kept (the row then shows it as stored now); without a handler it
    // is kept and DbError names the changed fields.
    bool deleteRow(int row);
    // Deletes a contact and its group links as one change: all or nothing. Throws DbError,
    // also when no contact has that id.
    static void deleteContact(QSqlDatabase db, int id);
    // Reads the row again from the database.
    void refreshRow(int row);

    // What becomes of an edited contact that was deleted elsewhere meanwhile: stored as a new
    // contact with every value the row shows, dropped (the row leaves the list), or kept pending
    // (storing throws DbError).
    enum class Orphan { KeepAsNew, Drop, Keep };
    // Asked when storing finds the edited contact gone; without it the contact is kept.
    void setOrphanHandler(std::function<Orphan()> ask) { m_askOrphan = std::move(ask); }
    // What becomes of an edit whose fields someone else changed since the row was read: the
    // user's values written over theirs, the user's edit dropped and the row read again, or the
    // edit kept pending (storing throws DbError).
    enum class Conflict { Overwrite, Reload, Keep };
    // Asked with the captions of the fields changed on both sides; without it the edit is kept.
    void setConflictHandler(std::function<Conflict(const QStringList &fields)> ask)
    {
        m_askConflict = std::move(ask);
    }

    // Asked with the captions of the fields changed elsewhere before such a contact is deleted;
    // true deletes it.
    void setDeleteConflictHandler(std::function<bool(const QStringList &fields)> ask)
    {
        m_askDeleteChanged = std::move(ask);
    }

    void setEditable(bool editable) { m_editable = editable; }
    bool isEditable() const { return m_editable; }
    // The column the list is sorted by (the grid underlines its header).
    void setSortedColumn(int column);
    int sortedColumn() const { return m_sortedColumn; }

Q_SIGNALS:
    void stateChanged();
    // Rows of the list could not be read; they show empty. Sent once per loaded list.
    void readFailed(const QString &text) const;
    // The whole id list of the loaded statement is read: count rows (also when a read failure
    // ended it early). Sent after setStatement has returned for a list that was still loading,
    // and never for a list that setStatement read whole.
    void loadFinished(int count);

private:
    using Values = QVector<QVariant>; // by ContactFields::allColumns() position
    using Reader = std::unique_ptr<SqliteRows>;
    // Replaces the rows; pending changes and the cache are dropped. A reader is the open id
    // statement of a list that goes on loading.
    void resetRows(QVector<int> ids, bool open, Reader reader = {});
    // Appends ids from the open statement for about budgetMs milliseconds (-1: to its end);
    // at the end the statement is finalized and loadFinished sent.
    void readIds(int budgetMs);
    void stopReading();
    const Values *rowValues(int row) const;
    void fetchAround(int row) const;
    // Reads rows by id into the cache; the error text of a failed read, empty on success.
    QString fetchRows(const QStringList &ids) const;
    void reportReadFailure(const QString &text) const;
    // Value indices where the pending edited row differs from the stored one (not `modified`).
    QList<int> changedIndices() const;
    // Back to browsing; the caller signals.
    void dropPending();
    // The edited contact is gone from the database: what the orphan handler chose.
    void resolveOrphan();
    // Fields of the edit were changed elsewhere: what the conflict handler chose; true when the
    // user's values were written over the others'.
    bool resolveConflict();
    // The captions of the fields of a row that differ in the database from what the list read;
    // the row is read again. Empty when nothing changed (or it is gone).
    QStringList changedSinceRead(int row);
    // Writes the changed columns of the edited row; unless `overwrite`, only while they still
    // hold what the edit began from. The number of rows written (0 or 1).
    int updatePending(bool overwrite);
    QString newKey() const;
    static int valueIndex(const QString &column);
    static QVariant toStored(const QString &column, const QVariant &value);

    Tdata *m_data;
    QString m_query;
    QString m_order;
    bool m_open = false;
    QVector<int> m_ids; // 0 for a row being inserted
    bool m_progressive = false;
    // The open id statement of a list still loading, and the timer that reads its slices.
    Reader m_reader;
    QTimer m_slices;
    mutable QHash<int, Values> m_cache;
    // Ids asked for once and not delivered: not asked for again until the list is reloaded.
    mutable QSet<int> m_unread;
    mutable bool m_readFailureReported = false;
    State m_state = Browse;
    int m_pendingRow = -1;
    Values m_pending;
    Values m_original; // the edited row as stored
    bool m_editable = true;
    std::function<Orphan()> m_askOrphan;
    std::function<Conflict(const QStringList &)> m_askConflict;
    std::function<bool(const QStringList &)> m_askDeleteChanged;
    int m_sortedColumn = -1;
    QHash<int, QString> m_headers;
};
