#pragma once

#include "carddavServer.h"

#include <QStringList>

class Tdata;

// The contacts of the store as the address book's cards. A card's name is its contact's UID (the
// key for our own contacts) unless a phone stored it under a name of its own; its ETag is the
// position of the contact's last change in the change log, and the sync token is the log's last
// position with the address book's id, so a token of another store or from beyond the log is
// refused. Cards are written in the vCard version asked for; a card that comes in is read by the
// store's vCard reader and written through the contact writer, its categories as the groups.
class StoreCardSource : public CardSource
{
public:
    // freeNames: the names of the ten free fields (see VCardWriter).
    StoreCardSource(Tdata &data, const QStringList &freeNames);

    // Makes the tables it needs; false when the store refused.
    bool prepare(QString *error) override;

    bool isBusy() override;
    QString displayName() override;
    QString syncToken() override;
    QList<Entry> entries() override;
    std::optional<Entry> entry(const QString &name) override;
    std::optional<Card> card(const QString &name, Version version) override;
    Changes changesSince(const QString &token) override;
    WriteResult put(const QString &name, const QByteArray &vcard) override;
    WriteResult remove(const QString &name) override;

    // "urn:crvp:carddav:BOOK:POSITION".
    static QString token(const QString &bookId, qlonglong position);

private:
    QString keyOf(const QString &name);
    QString nameOf(const QString &key, const QHash<QString, QString> &hrefs,
                   const QHash<QString, QString> &uids) const;
    QString bookId();

    Tdata &m_data;
    QStringList m_freeNames;
    QString m_bookId;
};
