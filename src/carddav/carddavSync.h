#pragma once

#include "carddavAccounts.h"
#include "carddavClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the sync knows of one contact since the last sync: where its card is on the server, the
// version (ETag) and the card as it was then, which a field-by-field merge needs as the common
// base of both sides.
struct CarddavState {
    QString key; // the contact's server_key
    QUrl href;
    QString etag;
    QByteArray card;
};

// The desktop's changes since the last sync of this account.
struct CarddavLocalChanges {
    QStringList changed; // contacts added or changed (keys)
    QStringList deleted; // contacts deleted (keys)
};

// A contact both sides changed, merged field by field.
struct CarddavMerge {
    QByteArray card;         // the merged card (valid when conflicts is empty or resolved)
    QStringList conflicts;   // fields both sides changed differently, by their names
    bool unresolved = false; // conflicts left for the user (rule "ask")
};

// The desktop side of a sync: the store, the contacts as cards and the sync's own state. All
// calls are made on the thread that runs the sync; each write is whole or not at all.
class CarddavLocal
{
public:
    virtual ~CarddavLocal() = default;

    virtual QString syncToken() const = 0;
    virtual QString ctag() const = 0;
    // The collection's version once every change of the server up to it is applied.
    virtual bool setCollection(const QString &syncToken, const QString &ctag) = 0;

    virtual QList<CarddavState> states() const = 0;
    // What the desktop changed since the last sync (the change log after the account's
    // watermark, and the contacts left pending by an earlier sync).
    virtual CarddavLocalChanges changes() = 0;
    // The desktop's changes read by changes() are done with (sent, or kept pending by
    // keepPending): the watermark moves past them, and past the sync's own writes.
    virtual bool finishChanges() = 0;
    // A contact whose desktop change could not be sent this time (a conflict left for the
    // user, a fault): the next sync takes it again.
    virtual bool keepPending(const QString &key) = 0;

    // The contact as a card now; empty when there is no such contact.
    virtual QByteArray card(const QString &key) const = 0;
    // A name for messages ("Müller, Anna").
    virtual QString displayName(const QByteArray &card) const = 0;
    // Whether two cards hold the same contact (the same fields and groups).
    virtual bool sameContent(const QByteArray &a, const QByteArray &b) const = 0;
    // The UID a new card on the server is named after.
    virtual QString uid(const QString &key) const = 0;

    // Writes the server's card into the store: over the contact `key`, or as a new contact when
    // key is empty (or the card's UID names none); records the state; returns the contact's key.
    // nullopt with *error when the card cannot be read or the store refuses it.
    virtual std::optional<QString> apply(const QString &key, const QUrl &href, const QString &etag,
                                         const QByteArray &card, QString *error) = 0;
    // The server deleted the card: the contact and its state go.
    virtual bool remove(const QString &key) = 0;
    virtual bool setState(const CarddavState &state) = 0;
    virtual bool dropState(const QString &key) = 0;

    // The writes between these two are one transaction (a batch of the server's cards): all of
    // them or, when commit is false or the end fails, none. A failing write inside undoes only
    // itself.
    virtual void beginBatch() {}
    virtual bool endBatch(bool commit)
    {
        Q_UNUSED(commit)
        return true;
    }

    // base is the card as last synced (empty when there is none).
    virtual CarddavMerge merge(const QByteArray &base, const QByteArray &ours,
                               const QByteArray &theirs, ConflictRule rule) const = 0;
};

// A contact both sides changed in the same field, left for the user: the card as last synced,
// ours now, and the server's with its place and version.
struct CarddavConflict {
    QString key;
    QString name;
    QByteArray base;
    QByteArray ours;
    QByteArray theirs;
    QUrl href;
    QString etag;
    QStringList fields;
};

// What one sync did.
struct CarddavSyncSummary {
    int fetched = 0;   // cards taken from the server
    int sent = 0;      // cards written to the server
    int deleted = 0;   // contacts or cards deleted, on either side
    int conflicts = 0; // contacts left for the user
    QStringList conflictNames;
    QList<CarddavConflict> conflictDetails;
    QStringList skipped; // cards our reader refused, with the reason
    QString error;       // why the sync stopped; empty when it ran to the end
    bool cancelled = false;
    bool succeeded() const { return error.isEmpty() && conflicts == 0 && !cancelled; }
};

// One two-way sync of an account's address book: the server's changes since the stored token
// (sync-collection; without one, or when the server refuses it, the ctag and the ETag listing),
// fetched in batches of cards; then the desktop's changes, each re-read after its PUT. A contact
// both sides changed is merged field by field; fields both changed follow the account's rule.
// A fault stops the sync where it is: what was applied stays applied, the token moves only when
// every change of the server is in, and the desktop's changes not sent are sent next time.
class CarddavSync : public QObject
{
    Q_OBJECT
public:
    CarddavSync(CarddavClient *client, CarddavLocal *local, const CarddavAccount &account,
                QObject *parent = nullptr);
    ~CarddavSync() override;

    static constexpr int BatchSize = 100;

    void start();
    void cancel();
    bool isRunning() const { return m_running; }
    const CarddavSyncSummary &summary() const { return m_summary; }

Q_SIGNALS:
    void progress(int done, int total);
    void finished(const CarddavSyncSummary &summary);

private:
    void listRemote();
    void syncCollection(const QString &token);
    void fullListing(const QString &reason);
    void remoteListed(const QList<DavMember> &changed, const QList<QUrl> &removed);
    void fetchNextBatch();
    void applyRemote(const DavCard &card);
    void applyRemoved();
    void remoteDone();
    void sendNext();
    void sendChanged(const QString &key, int attempt);
    void sendDeleted(const QString &key);
    void reread(const QString &key, const QUrl &href, const QString &etag, const QByteArray &sent);
    void mergeWithServer(const QString &key, const DavCard &theirs, int attempt);
    void fail(const QString &error);
    void conflict(const QString &key, const QByteArray &base, const QByteArray &ours,
                  const DavCard &theirs, const QStringList &fields);
    void finish();
    std::optional<CarddavState> stateOf(const QString &key) const;
    std::optional<CarddavState> stateAt(const QUrl &href) const;
    void step();

    CarddavClient *m_client;
    CarddavLocal *m_local;
    CarddavAccount m_account;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_secondPass = false;
    bool m_wroteServer = false;
    CarddavSyncSummary m_summary;

    QList<CarddavState> m_states;
    CarddavLocalChanges m_changes;
    QSet<QString> m_changedKeys;
    QSet<QString> m_deletedKeys;
    QString m_newToken;
    QString m_newCtag;
    QList<DavMember> m_toFetch;
    QList<QUrl> m_removed;
    int m_total = 0;
    int m_done = 0;
    QStringList m_sendQueue; // "c:KEY" or "d:KEY"
};
