#pragma once

#include "contactFilter.h"

#include <QObject>
#include <QString>
#include <functional>

class ContactsModel;
class Settings;
class Tdata;

// The contact list the user works on: the statement it is loaded from (activeQuery + activeOrder),
// the same restriction for other statements (activeFilter), the filter's name and the current
// contact. Every window that works on "the current selection" takes this object; the main window
// owns it and shows its signals in the status bar. No widgets here.
class ContactList : public QObject
{
    Q_OBJECT
public:
    ContactList(Tdata *data, Settings *settings, QObject *parent = nullptr);

    Tdata *data() const { return m_data; }
    Settings *settings() const { return m_settings; }
    ContactsModel *model() const;

    // The statement model.
    QString activeQuery() const { return m_activeQuery; }
    QString activeOrder() const { return m_activeOrder; }
    // activeOrder as the store's SQL writes it: names in German order, equal ones by id
    // (SqlDialect::orderBy). Statements over the list's contacts end with it.
    QString orderSql() const;
    QString activeFilter() const { return m_activeFilter; }
    // Every column of the contacts a query selects, in the given order (an empty query: all
    // contacts); the member form uses activeQuery and activeOrder.
    // `order` as activeOrder states it.
    static QString selectionStatement(SqlDialect::Provider provider, const QString &query,
                                      const QString &order);
    QString selectionStatement() const;
    int currentRecord() const { return m_currentRecord; }
    int currentRow() const { return m_currentRow; }
    bool filterActive() const { return m_filterActive; }
    QString filterHint() const { return m_filterHint; }
    // The number of contacts listed (0 while the list is closed); a list still loading is read to
    // its end first.
    int count() const;
    bool isOpen() const;

    // Editors that hold typed text not yet handed to the model register here; their contents are
    // handed over before the list stores a pending contact.
    void setEditorCommit(std::function<void()> commit) { m_editorCommit = std::move(commit); }
    // Hands typed text to the model and stores a pending new or edited contact; throws DbError and
    // keeps the contact pending when the database refuses it.
    void storePending();
    // True when a contact is pending after handing over the editors' text.
    bool hasPending();

    // Loads activeQuery + activeOrder; the number of rows read so far (all of them but in a
    // progressive list, see ContactsModel). loaded(count) follows when the count is known. Throws
    // DbError (the list is then closed and loaded(0) is signalled); without a connection the error
    // says so.
    int reload();
    // Loads a statement as the new activeQuery (activeFilter and the hint stay); the count.
    int load(const QString &statement);
    // All contacts, activeFilter empty, no filter active.
    int showAll();
    // Loads a filter's statement and takes over its activeFilter and hint.
    int applyFilter(const ContactFilter::Filter &filter);
    // Sets activeFilter and the hint without loading (the filter of the statement just loaded).
    void setFilter(const QString &activeFilter, bool active, const QString &hint);
    // The birthday filter when someone has a birthday today and showBirthday is on, otherwise all
    // contacts, sorted by name; true when the birthday filter was set.
    bool loadFirstList();
    // The ORDER BY for sorting by a column (lastname and birthday have their own rules).
    QString orderFor(const QString &column) const;
    // Stores a pending contact, then sorts the list by a column.
    int sortBy(const QString &column);
    // The database connection was replaced: opens it again and shows all contacts by last name
    // with no filter. False when the database cannot be opened (Tdata::lastError tells why).
    bool reconnect();
    // Closes the list (the connection is about to go); a pending contact must be dealt with first.
    void close();

    // Makes row the current one. Leaving a pending row stores it first; when that fails the
    // current row stays and DbError is thrown.
    void setCurrentRow(int row);

Q_SIGNALS:
    void loaded(int count);
    void filterChanged(bool active, const QString &hint);
    // The current row or its contact changed; -1 for none.
    void currentChanged(int row);
    void reconnected();

private:
    // storePending without announcing the current row again; true when something was stored.
    bool submit();
    void setCurrent(int row);

    Tdata *m_data;
    Settings *m_settings;
    QString m_activeQuery;
    QString m_activeOrder = QStringLiteral("ORDER BY lastname,firstname");
    QString m_activeFilter;
    bool m_filterActive = false;
    QString m_filterHint;
    int m_currentRecord = 0;
    int m_currentRow = -1;
    std::function<void()> m_editorCommit;
};
