#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class Contact;
class RowWriter;
class Tdata;

namespace SearchIndex {
class BulkWrite;
}

// The one place that writes rows of table contacts: new contacts one at a time or in batches,
// the changed columns of a stored one, deletions with their group links, and rows brought back
// from a copy (the undo of a merge). What each write sets besides the caller's values (the key,
// the creation and modification times) is decided here; the change log and the search index
// follow from the triggers on the table, so one write is one change-log row.
//
// Made on the data module, the writer asks Tdata::database() before every statement: a contact
// list that is still reading its ids reads them to the end first, so that its open statement
// never meets a write on the same connection. Made on a bare connection (a session of its own,
// as the sync server's requests and tests use), it writes on that one.
//
// Statements that fail throw DbError. Each call is one change on its own or, inside a caller's
// transaction, part of it.
class ContactWriter
{
public:
    explicit ContactWriter(Tdata &data);
    explicit ContactWriter(QSqlDatabase db);
    ~ContactWriter();
    ContactWriter(const ContactWriter &) = delete;
    ContactWriter &operator=(const ContactWriter &) = delete;

    // The connection the next statement runs on.
    QSqlDatabase database() const;

    // The time stamp form of created and modified, for now (from Clock).
    static QString now();
    // A key for a new contact (see KeyDigest::forNewContact): no stored contact has it, and no
    // other writer makes it at the same moment, whatever transaction it has open.
    QString newKey();

    // Stores a new contact with these columns; a new key and now as its creation and modification
    // times unless the columns give them. The new contact's id.
    qlonglong insert(const QStringList &columns, const QVariantList &values);

    // Stores a new contact with its fields and gender; its key and times when it has them, else a
    // new key and now (see above). Its group names are not written here. The new contact's id.
    qlonglong insert(const Contact &contact);
    // Writes the fields and the gender in which `contact` differs from `was`, as it was read,
    // guarded as update() with `was` below, and the modification time (contact.modified, else
    // now), on the contact with contact.id. No statement runs when nothing differs: 0, as for a
    // contact gone or changed meanwhile; see Contact::changedColumns.
    int update(const Contact &contact, const Contact &was);

    // The columns insert(const Contact &) and update(const Contact &, …) write.
    static QStringList contactColumns();

    // Writes these columns of the contact and its modification time. With `was`, only while each
    // of the columns still holds what `was` gives for it (a NULL matching a NULL), so that a
    // field another desktop changed meanwhile is never written over unasked. The number of rows
    // written: 0 when the contact is gone or the guard failed.
    int update(qlonglong id, const QStringList &columns, const QVariantList &values,
               const QString &modified, const QVariantList *was = nullptr);
    // The same for the contact with this key.
    int updateByKey(const QString &key, const QStringList &columns, const QVariantList &values,
                    const QString &modified);

    // Makes the key of every contact its own and keeps it so (see Tdata::ensureUniqueKeys).
    void makeKeysUnique();
    // Keeps `uid` as the identity of the card of the contact with this key (Tdata::uidOfKey); a
    // UID that is the key itself, or empty, is no extra row. A UID another contact holds is
    // taken over by this one.
    void setUid(const QString &key, const QString &uid);
    // Gives the contact another sync key (the change log records it as changed).
    void setKey(qlonglong id, const QString &key);

    // Writes those of these columns of the contact with this key whose stored values differ from
    // `contact`'s, with the modification time; nothing when none differs. The number of columns
    // written; -1 when no contact has the key.
    int updateChangedByKey(const QString &key, const Contact &contact, const QStringList &columns,
                           const QString &modified);

    // Deletes the contact and its group links, both as one change; false, changing nothing, when
    // it was not there.
    bool remove(qlonglong id);
    // Deletes the contacts with this key and their group links; false when there was none.
    bool removeByKey(const QString &key);

    // Brings back the contacts of `copy` (a table with these columns of contacts, id among them):
    // a row still there takes the copy's values, a row no longer there is inserted again with its
    // id.
    void restore(const QStringList &columns, const QString &copy);

    // Many new contacts in one go, with the columns given once: on the file every row is one bound
    // statement, on a server rows go in statements of a few hundred (see RowWriter). With the
    // search index rebuilt in bulk at finish(), which then must run before the caller's commit
    // (see SearchIndex::BulkWrite). The caller owns the transaction.
    class Batch
    {
    public:
        Batch(ContactWriter &writer, const QStringList &columns, bool bulkIndex);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

        // One contact: one value per column, missing ones NULL.
        void add(const QVariantList &values);
        // Writes what is held back and brings the search index up to date.
        void finish();
        // Writes what is held back (the rows then can be read and updated).
        void flushRows();
        void collectIds(bool on);
        // The new contacts' ids in the order they were added (after finish()).
        const QList<qlonglong> &ids() const;

    private:
        std::unique_ptr<SearchIndex::BulkWrite> m_bulk;
        std::unique_ptr<RowWriter> m_rows;
    };

private:
    QSqlQuery &statement(const QString &sql);
    void exec(QSqlQuery &q);
    int deleteLinks(const QString &where, const QVariant &value);
    void dropUid(const QString &where, const QVariant &value);

    std::function<QSqlDatabase()> m_database;
    QHash<QString, QSqlQuery> m_statements;
    int m_hasUids = 0; // whether the store has the UID table: 0 not known yet, 1 yes, -1 no
};
