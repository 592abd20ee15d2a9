#pragma once

#include "contact.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Tdata;

// What the CardDAV sync keeps in the store for one account (tables carddav_collection and
// carddav_state), the change-log rows after its watermark, and the contacts and groups as the
// sync reads and writes them. Statements that fail throw DbError.
class CarddavStateStore
{
public:
    CarddavStateStore(Tdata &data, const QString &account);

    struct Collection {
        QString syncToken;
        QString ctag;
        qlonglong watermark = 0; // the last change-log row (order_id) the sync has dealt with
    };
    struct State {
        QString key;
        QString href;
        QString etag;
        QByteArray card;
        bool pending = false;
    };

    Collection collection();
    void setCollection(const QString &syncToken, const QString &ctag);
    void setWatermark(qlonglong orderId);
    QList<State> states();
    // Writes the state of a contact; pending is kept as it was.
    void setState(const State &state);
    void setPending(const QString &key, bool pending);
    void dropState(const QString &key);
    // Everything of the account.
    void removeAccount();

    // The keys of the change-log rows after `after`, each once, and the last row's order_id
    // (*upTo; `after` when there is none).
    QStringList changedKeys(qlonglong after, qlonglong *upTo);
    // The last change-log row's order_id (0 for an empty log).
    qlonglong lastLogRow();

    // The stored contact with this key, its groups among it.
    std::optional<Contact> contact(const QString &key);
    // Puts the contact into exactly these groups (by name; a name no group has becomes a new
    // group at the top).
    void setGroups(qlonglong contactId, const QStringList &names);

private:
    Tdata &m_data;
    QString m_account;
};
