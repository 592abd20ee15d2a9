#pragma once

#include "contact.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class Tdata;

// What the CardDAV server reads from and keeps in the store besides the contacts: the change
// log's positions (a card's ETag is the position of its contact's last change), the hrefs of
// cards where they are not the UID (kept after the contact is gone, for the sync report), the
// address book's own id, and the groups a card's categories name. Every call runs on the data
// module's connection; failures throw DbError.
class CardDavServerStore
{
public:
    explicit CardDavServerStore(Tdata &data);

    // Whether the connection is inside a transaction another part of the program opened (an import
    // or a sync that lets events run while it writes): a request must not write into it.
    bool inTransaction();

    // Makes the tables a store from before them lacks. False when that failed.
    bool ensureTables();
    // The address book's id: 32 hexadecimal digits, made on first use and kept in the store.
    QString bookId();

    // The change log's last and first positions; 0 when it is empty.
    qlonglong lastChange();
    qlonglong firstChange();
    // Per contact key, the position of its last change after `after`.
    QHash<QString, qlonglong> lastChanges(qlonglong after = 0);
    // The position of the last change of one contact; 0 when the log has none.
    qlonglong lastChangeOf(const QString &key);

    // The keys of all contacts, in id order.
    QStringList keys();
    bool exists(const QString &key);

    // The stored hrefs (the card's name without ".vcf") by key.
    QHash<QString, QString> hrefNames();
    // The key whose card has this stored href name; empty when none.
    QString keyOfHref(const QString &name);
    // Keeps name as the href of the key's card, taking it from any other key.
    void setHref(const QString &key, const QString &name);
    // Stores the hrefs not yet stored (one transaction).
    void keepHrefs(const QHash<QString, QString> &names);

    // The contact with this key, with its group names; none when it is gone.
    std::optional<Contact> contactByKey(const QString &key);
    // The ids of the groups with these names (the first such group by id), each missing one made
    // as a top-level group.
    QStringList groupIdsFor(const QStringList &names);

private:
    Tdata &m_data;
};
