#pragma once

#include "carddavSync.h"
#include "store/carddavState.h"
#include "store/contact.h"

#include <QSet>

#include <memory>

class Settings;
class WriteScope;
class Tdata;

// The desktop side of a CardDAV sync on the store: contacts read and written as vCards through
// the store's reader and writer and ContactWriter, the account's state in its own tables, the
// desktop's changes from the change log after the account's watermark.
class CarddavSyncStore : public CarddavLocal
{
public:
    CarddavSyncStore(Tdata &data, Settings &settings, const QString &account);
    ~CarddavSyncStore() override;

    // Makes the sync's tables where the store lacks them; false with *error.
    bool open(QString *error);

    QString syncToken() const override;
    QString ctag() const override;
    bool setCollection(const QString &syncToken, const QString &ctag) override;
    QList<CarddavState> states() const override;
    CarddavLocalChanges changes() override;
    bool finishChanges() override;
    bool keepPending(const QString &key) override;
    QByteArray card(const QString &key) const override;
    QString displayName(const QByteArray &card) const override;
    bool sameContent(const QByteArray &a, const QByteArray &b) const override;
    QString uid(const QString &key) const override;
    std::optional<QString> apply(const QString &key, const QUrl &href, const QString &etag,
                                 const QByteArray &card, QString *error) override;
    bool remove(const QString &key) override;
    bool setState(const CarddavState &state) override;
    bool dropState(const QString &key) override;
    CarddavMerge merge(const QByteArray &base, const QByteArray &ours, const QByteArray &theirs,
                       ConflictRule rule) const override;
    void beginBatch() override;
    bool endBatch(bool commit) override;

    // A card as a contact; false when it holds no card. *uid is the card's UID.
    static bool readCard(const QByteArray &card, Contact *contact, QString *uid = nullptr);
    // The field-by-field merge of two changed contacts against their common base: a field only
    // one side changed takes that side's value; one both changed differently is a conflict (its
    // column name in *conflicts), decided by the rule (ours for "ask"). A group is kept unless
    // one side removed it, added when either side added it.
    static Contact mergeContacts(const Contact &base, const Contact &ours, const Contact &theirs,
                                 ConflictRule rule, QStringList *conflicts);

    // The user's decision on a conflict: the contact takes the resolved values, the server's card
    // becomes the base, and the contact is sent with the next sync. False with *error.
    bool resolve(const CarddavConflict &conflict, const Contact &resolved, QString *error);

    // Forgets everything the store keeps for the account (its sync state; contacts stay).
    static bool forgetAccount(Tdata &data, const QString &account, QString *error);

private:
    QByteArray write(const Contact &contact) const;
    // Runs one of the sync's own writes and moves m_ownEnd past its change-log rows when nothing
    // else was logged in between.
    template <typename Write> void ownWrite(Write write);
    QStringList freeNames() const;

    Tdata &m_data;
    Settings &m_settings;
    QString m_account;
    mutable CarddavStateStore m_store;
    CarddavStateStore::Collection m_collection;
    qlonglong m_upTo = 0;
    // The change log up to here holds nothing but what was read at the start and the sync's own
    // writes since: the watermark moves here when the sync is done.
    qlonglong m_ownEnd = 0;
    qlonglong m_ownEndAtBatch = 0;
    QSet<QString> m_taken;
    QSet<QString> m_keptNow;
    std::unique_ptr<WriteScope> m_batch;
};
