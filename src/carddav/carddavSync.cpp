/*
 * Runs one two-way sync between a CardDAV address book and the local store as a chain of
 * asynchronous requests. The server's changes come first (list, fetch in batches, merge, remove),
 * then the collection's token is stored, then the local changes are sent one at a time from
 * m_sendQueue. m_states mirrors the store's record of what the server last had, and m_changedKeys
 * and m_deletedKeys hold the local changes still to be dealt with, so a step that settles a
 * contact must update them together. Each network callback looks at m_cancelled first, and a run
 * ends through finish(), which may start a second look at the server.
 */
#include "carddavSync.h"

#include "base/localizer.h"

namespace {

QString hrefKey(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Without the final slash, resolving a card's name would replace the last part of the path:
// "x.vcf" against "/dav/book" gives "/dav/x.vcf", against "/dav/book/" it gives "/dav/book/x.vcf".
QUrl collectionUrl(QUrl url)
{
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

// Statuses by which the server refuses one card rather than failing as a whole.
bool refusesCard(int status)
{
    return status == 400 || status == 403 || status == 409 || status == 413 || status == 415 ||
           status == 422;
}

} // namespace

CarddavSync::CarddavSync(CarddavClient *client, CarddavLocal *local, const CarddavAccount &account,
                         QObject *parent)
    : QObject(parent), m_client(client), m_local(local), m_account(account)
{
    m_account.addressBook = collectionUrl(m_account.addressBook);
}

CarddavSync::~CarddavSync() = default;

// Returns a copy, so callers may remove the entry from m_states while they still use the result.
// The same goes for stateAt().
std::optional<CarddavState> CarddavSync::stateOf(const QString &key) const
{
    for (const CarddavState &s : m_states)
        if (s.key == key)
            return s;
    return std::nullopt;
}

std::optional<CarddavState> CarddavSync::stateAt(const QUrl &href) const
{
    const QString wanted = hrefKey(href);
    for (const CarddavState &s : m_states)
        if (hrefKey(s.href) == wanted)
            return s;
    return std::nullopt;
}

// Takes a fresh snapshot of the store and clears what an earlier run left. m_changes then stays as
// it is for the whole run and gives the order of sending, while the two key sets change as
// contacts are settled.
void CarddavSync::start()
{
    m_running = true;
    m_cancelled = false;
    m_summary = CarddavSyncSummary();
    m_states = m_local->states();
    m_changes = m_local->changes();
    m_changedKeys = QSet<QString>(m_changes.changed.begin(), m_changes.changed.end());
    m_deletedKeys = QSet<QString>(m_changes.deleted.begin(), m_changes.deleted.end());
    m_toFetch.clear();
    m_removed.clear();
    m_sendQueue.clear();
    m_newToken.clear();
    m_newCtag.clear();
    m_done = 0;
    m_total = 0;
    m_secondPass = false;
    m_wroteServer = false;
    listRemote();
}

// Does not end the run itself: the flag is picked up by the next callback or by sendNext(), which
// then calls finish().
void CarddavSync::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_client->cancel();
}

// The total is only an estimate, as cards found missing during the fetch are added later. With a
// total of 5, the sixth step reports 6 of 6.
void CarddavSync::step()
{
    ++m_done;
    Q_EMIT progress(m_done, qMax(m_total, m_done));
}

void CarddavSync::fail(const QString &error)
{
    m_summary.error = error;
    finish();
}

// Neither the local card nor its recorded state is touched, so the base of the merge stays the
// same until the conflict is decided.
void CarddavSync::conflict(const QString &key, const QByteArray &base, const QByteArray &ours,
                           const DavCard &theirs, const QStringList &fields)
{
    ++m_summary.conflicts;
    const QString name = m_local->displayName(ours);
    m_summary.conflictNames << name;
    m_summary.conflictDetails.append(
        {key, name, base, ours, theirs.data, theirs.url, theirs.etag, fields});
    // Kept for the next sync, which meets it again until the user decides.
    m_local->keepPending(key);
}

// Does nothing once the run has ended, so finished is emitted once per run. Local changes are
// closed with finishChanges() only if there was neither an error nor a cancel.
void CarddavSync::finish()
{
    if (!m_running)
        return;
    // What we wrote came after the token we hold: one more look at the server's changes takes a
    // token past our own writes (a server may leave out a card made and deleted since a token)
    // and brings in what others changed meanwhile.
    if (!m_cancelled && m_summary.error.isEmpty() && m_wroteServer && !m_secondPass) {
        // Set before listing again, so there is at most one extra pass however much that pass
        // itself writes. m_running stays true meanwhile.
        m_secondPass = true;
        m_wroteServer = false;
        m_states = m_local->states();
        return listRemote();
    }
    m_running = false;
    if (m_cancelled) {
        m_summary.cancelled = true;
        if (m_summary.error.isEmpty())
            m_summary.error = translate("messageCardDavCancelled", "Abgebrochen.");
    } else if (m_summary.error.isEmpty() && !m_local->finishChanges()) {
        m_summary.error =
            translate("messageCardDavStoreFailed", "Der Abgleich konnte nicht gespeichert werden.");
    }
    if (m_summary.error.isEmpty())
        Q_EMIT progress(qMax(m_total, 1), qMax(m_total, 1));
    Q_EMIT finished(m_summary);
}

// --- the server's changes -------------------------------------------------------------------

void CarddavSync::listRemote()
{
    syncCollection(m_local->syncToken());
}

// Calls itself for each further part of a long answer, gathering the parts in m_toFetch and
// m_removed. The token must differ from the one just used, or a server that repeats it would keep
// the loop going forever. A refused token or a server without this report leads to the full
// listing.
void CarddavSync::syncCollection(const QString &token)
{
    m_client->syncCollection(m_account.addressBook, token, [this, token](const DavChanges &c) {
        if (m_cancelled)
            return finish();
        if (c.tokenRefused || c.unsupported)
            return fullListing(c.error);
        if (!c.error.isEmpty())
            return fail(c.error);
        m_newToken = c.syncToken;
        m_toFetch += c.changed;
        m_removed += c.removed;
        // A long answer comes in parts: ask on from the part's token.
        if (c.truncated && !c.syncToken.isEmpty() && c.syncToken != token)
            return syncCollection(c.syncToken);
        // Moved to locals because remoteListed() fills the same two members again, this time with
        // the filtered entries.
        const QList<DavMember> changed = m_toFetch;
        const QList<QUrl> removed = m_removed;
        m_toFetch.clear();
        m_removed.clear();
        remoteListed(changed, removed);
    });
}

// Works out the changes without a token by comparing the whole listing with m_states: a card we
// have a state for but the server does not list counts as removed. Parts already gathered are
// thrown away, since the listing covers them.
void CarddavSync::fullListing(const QString &reason)
{
    Q_UNUSED(reason)
    m_toFetch.clear();
    m_removed.clear();
    m_client->collectionState(m_account.addressBook, [this](const DavCollectionState &s) {
        if (m_cancelled)
            return finish();
        if (!s.error.isEmpty())
            return fail(s.error);
        // Read before the members are listed, so a change made between the two requests is
        // reported again next time rather than missed.
        m_newToken = s.syncToken;
        m_newCtag = s.ctag;
        // A server without sync tokens says by its ctag whether anything changed at all.
        if (s.syncToken.isEmpty() && !s.ctag.isEmpty() && s.ctag == m_local->ctag() &&
            m_local->syncToken().isEmpty())
            return remoteListed({}, {});
        m_client->listMembers(m_account.addressBook, [this](const DavMembers &list) {
            if (m_cancelled)
                return finish();
            if (!list.error.isEmpty())
                return fail(list.error);
            QSet<QString> present;
            for (const DavMember &m : list.members)
                present.insert(hrefKey(m.url));
            QList<QUrl> removed;
            for (const CarddavState &s : std::as_const(m_states))
                if (!present.contains(hrefKey(s.href)))
                    removed.append(s.href);
            remoteListed(list.members, removed);
        });
    });
}

// Both ways of listing meet here. Of 200 listed members, of which 197 have the etag we hold, only
// 3 are fetched. A member without an etag cannot be compared and is fetched to be sure. Removals
// of cards we never had are ignored.
void CarddavSync::remoteListed(const QList<DavMember> &changed, const QList<QUrl> &removed)
{
    // A member at the version we hold is no change (our own PUT of the last sync, reported back).
    for (const DavMember &m : changed) {
        const std::optional<CarddavState> s = stateAt(m.url);
        if (s && !m.etag.isEmpty() && s->etag == m.etag)
            continue;
        m_toFetch.append(m);
    }
    for (const QUrl &url : removed)
        if (stateAt(url))
            m_removed.append(url);
    m_total =
        int(m_toFetch.size() + m_removed.size() + m_changedKeys.size() + m_deletedKeys.size());
    Q_EMIT progress(0, m_total);
    fetchNextBatch();
}

// Takes up to BatchSize addresses, applies the answer and calls itself from the callback until
// m_toFetch is empty; only then are removals handled. Cards the server reports as missing join
// those removals, so a card deleted between listing and fetching is treated like any other deleted
// one.
void CarddavSync::fetchNextBatch()
{
    if (m_toFetch.isEmpty())
        return applyRemoved();
    QList<QUrl> batch;
    while (!m_toFetch.isEmpty() && batch.size() < BatchSize)
        batch.append(m_toFetch.takeFirst().url);
    m_client->multiget(m_account.addressBook, batch, [this](const DavCards &cards) {
        if (m_cancelled)
            return finish();
        // The batch is applied as a whole or not at all; what came before stays applied.
        if (!cards.error.isEmpty())
            return fail(cards.error);
        m_local->beginBatch();
        for (const DavCard &card : cards.cards) {
            applyRemote(card);
            if (!m_running) {
                m_local->endBatch(false);
                return;
            }
            step();
        }
        if (!m_local->endBatch(true))
            return fail(translate("messageCardDavStoreFailed",
                                  "Der Abgleich konnte nicht gespeichert werden."));
        for (const QUrl &url : cards.missing)
            if (stateAt(url))
                m_removed.append(url);
        fetchNextBatch();
    });
}

// Brings one server card into the store. A contact that is unchanged here takes the server's card
// as it is; one changed here is merged, with the recorded server card as the common base. If the
// merge differs from the server's card, the key stays in m_changedKeys, so remoteDone() queues it
// for sending.
void CarddavSync::applyRemote(const DavCard &card)
{
    const std::optional<CarddavState> existing = stateAt(card.url);
    QString key = existing ? existing->key : QString();
    QByteArray toApply = card.data;
    bool sendBack = false;
    if (existing && m_changedKeys.contains(key)) {
        const QByteArray ours = m_local->card(key);
        // A contact marked as changed whose content still equals the base has no real change, so
        // the server's card simply replaces it.
        if (!ours.isEmpty() && !m_local->sameContent(ours, existing->card)) {
            const CarddavMerge merged =
                m_local->merge(existing->card, ours, card.data, m_account.conflicts);
            if (merged.unresolved) {
                conflict(key, existing->card, ours, card, merged.conflicts);
                m_changedKeys.remove(key);
                return;
            }
            toApply = merged.card;
            sendBack = !m_local->sameContent(merged.card, card.data);
        }
    } else if (existing && m_deletedKeys.contains(key)) {
        // Deleted here, changed there: the contact comes back as the server has it.
        m_deletedKeys.remove(key);
        m_local->dropState(key);
        m_states.removeIf([&](const CarddavState &s) { return s.key == key; });
        // With the state dropped and the key empty, the card is applied like one never seen
        // before. Its key has also left m_deletedKeys, so no DELETE follows.
        key.clear();
    }
    QString error;
    const std::optional<QString> applied =
        m_local->apply(key, card.url, card.etag, toApply, &error);
    // A card the store cannot take is noted as skipped, and the run goes on with the others.
    if (!applied) {
        m_summary.skipped << QStringLiteral("%1: %2").arg(card.url.path(QUrl::FullyDecoded), error);
        return;
    }
    ++m_summary.fetched;
    // The base of the next merge is the server's card, whatever the desktop made of it.
    const CarddavState state{*applied, card.url, card.etag, card.data};
    m_local->setState(state);
    m_states.removeIf([&](const CarddavState &s) { return s.key == *applied; });
    m_states.append(state);
    if (sendBack)
        m_changedKeys.insert(*applied);
    else
        m_changedKeys.remove(*applied);
}

// An address listed twice does no harm: the first round drops its state, and the second finds none
// and moves on.
void CarddavSync::applyRemoved()
{
    for (const QUrl &url : std::as_const(m_removed)) {
        const std::optional<CarddavState> s = stateAt(url);
        if (!s)
            continue;
        // Three cases: a real change here beats the deletion, and the key stays in m_changedKeys
        // to be sent without a state; a contact deleted on both sides only loses its state;
        // anything else is deleted here too.
        const QString key = s->key;
        const QByteArray ours = m_local->card(key);
        if (m_changedKeys.contains(key) && !ours.isEmpty() &&
            !m_local->sameContent(ours, s->card)) {
            // Changed here, deleted there: kept, and sent again as a new card.
            m_local->dropState(key);
        } else if (m_deletedKeys.remove(key)) {
            m_local->dropState(key);
        } else if (m_local->remove(key)) {
            ++m_summary.deleted;
            m_changedKeys.remove(key);
        } else {
            return fail(translate("messageCardDavStoreFailed",
                                  "Der Abgleich konnte nicht gespeichert werden."));
        }
        m_states.removeIf([&](const CarddavState &st) { return st.key == key; });
        step();
    }
    m_removed.clear();
    remoteDone();
}

// The token is stored only after the fetched cards and removals have been handled. Stored earlier,
// a failure in between would make the next sync start after changes that never arrived. A failure
// while sending no longer matters to it.
void CarddavSync::remoteDone()
{
    // Every change of the server up to the new token is in the store now.
    if (!m_local->setCollection(m_newToken, m_newCtag))
        return fail(translate("messageCardDavStoreFailed",
                              "Der Abgleich konnte nicht gespeichert werden."));
    // Goes through m_changes for its order, but queues only keys still in the set, since the
    // remote phase may have settled some. The prefix tells the two kinds apart: "c:abc" sends the
    // card abc, "d:abc" deletes it.
    for (const QString &key : std::as_const(m_changes.changed))
        if (m_changedKeys.contains(key))
            m_sendQueue << QStringLiteral("c:") + key;
    // Contacts merged in the remote phase, which were no desktop change before.
    QStringList merged;
    for (const QString &key : std::as_const(m_changedKeys))
        if (!m_changes.changed.contains(key))
            merged << QStringLiteral("c:") + key;
    // A QSet has no fixed order, so sorting keeps the order of sending the same from run to run.
    merged.sort();
    m_sendQueue << merged;
    for (const QString &key : std::as_const(m_changes.deleted))
        if (m_deletedKeys.contains(key))
            m_sendQueue << QStringLiteral("d:") + key;
    sendNext();
}

// --- the desktop's changes ------------------------------------------------------------------

void CarddavSync::sendNext()
{
    if (m_cancelled)
        return finish();
    if (m_sendQueue.isEmpty())
        return finish();
    const QString item = m_sendQueue.takeFirst();
    const QString key = item.mid(2);
    // Taken now: a later look at the server's changes does not queue it again.
    if (item.startsWith(QLatin1String("c:"))) {
        m_changedKeys.remove(key);
        sendChanged(key, 0);
    } else {
        m_deletedKeys.remove(key);
        sendDeleted(key);
    }
}

// Sends one card and, when the server's version has moved on, brings the two together and tries
// again. attempt starts at 0 and retries need it below 3, so a card is put at most four times
// before the run fails.
void CarddavSync::sendChanged(const QString &key, int attempt)
{
    const QByteArray ours = m_local->card(key);
    const std::optional<CarddavState> state = stateOf(key);
    // Gone meanwhile, or what the server already has (a sync's own write): nothing to send.
    if (ours.isEmpty() || (state && m_local->sameContent(ours, state->card))) {
        // Counts as a step even though nothing is sent, because the key was part of the total.
        step();
        return sendNext();
    }
    QUrl href;
    if (state) {
        href = state->href;
    } else {
        const QString uid = m_local->uid(key);
        // Percent-encoding keeps the uid a single path segment. Unencoded, "urn:uuid:1" would be
        // read as an absolute URL with the scheme urn; encoded, it becomes "urn%3Auuid%3A1.vcf"
        // inside the address book.
        href = m_account.addressBook.resolved(
            QUrl(QString::fromLatin1(QUrl::toPercentEncoding(uid.isEmpty() ? key : uid)) +
                     QStringLiteral(".vcf"),
                 QUrl::TolerantMode));
    }
    const QString etag = state ? state->etag : QString();
    // The callback keeps the bytes that were sent, as the store may hold something newer by the
    // time the answer arrives.
    m_client->put(href, ours, etag, [this, key, href, ours, attempt](const DavReply &reply) {
        if (m_cancelled)
            return finish();
        if (reply.succeeded()) {
            ++m_summary.sent;
            m_wroteServer = true;
            return reread(key, href, reply.etag(), ours);
        }
        if (reply.status == 412 && attempt < 3) {
            // Changed on the server since we read it (or a card of that name exists already).
            m_client->multiget(
                m_account.addressBook, {href}, [this, key, attempt](const DavCards &cards) {
                    if (m_cancelled)
                        return finish();
                    if (!cards.error.isEmpty()) {
                        m_local->keepPending(key);
                        return fail(cards.error);
                    }
                    if (cards.cards.isEmpty()) {
                        // Deleted meanwhile: ours is sent as a new card.
                        m_local->dropState(key);
                        m_states.removeIf([&](const CarddavState &s) { return s.key == key; });
                        return sendChanged(key, attempt + 1);
                    }
                    mergeWithServer(key, cards.cards.first(), attempt);
                });
            return;
        }
        // The recorded address no longer exists, so its state is dropped and the next attempt
        // builds a new address from the uid.
        if (reply.status == 404 && attempt < 3) {
            m_local->dropState(key);
            m_states.removeIf([&](const CarddavState &s) { return s.key == key; });
            return sendChanged(key, attempt + 1);
        }
        // The change stays pending in either case below. A refusal of this one card, such as 413,
        // skips it and goes on; any other failure, such as 401, ends the run.
        m_local->keepPending(key);
        if (reply.error.isEmpty() && refusesCard(reply.status)) {
            m_summary.skipped << QStringLiteral("%1: %2").arg(m_local->displayName(ours),
                                                              CarddavClient::describe(reply));
            step();
            return sendNext();
        }
        fail(CarddavClient::describe(reply));
    });
}

void CarddavSync::reread(const QString &key, const QUrl &href, const QString &etag,
                         const QByteArray &sent)
{
    // Servers rewrite what they are sent: the next merge's base is their version.
    m_client->multiget(m_account.addressBook, {href},
                       [this, key, href, etag, sent](const DavCards &cards) {
                           if (m_cancelled)
                               return finish();
                           // Starts from what was sent and the etag of the PUT, so a failed read
                           // does not undo a write that succeeded; the server's own version
                           // replaces these values if it came.
                           CarddavState state{key, href, etag, sent};
                           if (cards.error.isEmpty() && !cards.cards.isEmpty()) {
                               state.href = cards.cards.first().url;
                               state.etag = cards.cards.first().etag;
                               state.card = cards.cards.first().data;
                           }
                           m_local->setState(state);
                           m_states.removeIf([&](const CarddavState &s) { return s.key == key; });
                           m_states.append(state);
                           step();
                           sendNext();
                       });
}

// Settles a PUT refused with 412. Without a recorded state the merge gets an empty base. An
// unresolved conflict ends only this card's turn, and the queue goes on.
void CarddavSync::mergeWithServer(const QString &key, const DavCard &theirs, int attempt)
{
    const std::optional<CarddavState> state = stateOf(key);
    const QByteArray ours = m_local->card(key);
    const CarddavMerge merged =
        m_local->merge(state ? state->card : QByteArray(), ours, theirs.data, m_account.conflicts);
    if (merged.unresolved) {
        conflict(key, state ? state->card : QByteArray(), ours, theirs, merged.conflicts);
        step();
        return sendNext();
    }
    QString error;
    if (!m_local->apply(key, theirs.url, theirs.etag, merged.card, &error)) {
        m_local->keepPending(key);
        return fail(error);
    }
    // The server's card becomes the new base before the retry, so that sendChanged() puts the
    // merged card with the etag just read; the old etag would be refused again.
    const CarddavState base{key, theirs.url, theirs.etag, theirs.data};
    m_local->setState(base);
    m_states.removeIf([&](const CarddavState &s) { return s.key == key; });
    m_states.append(base);
    ++m_summary.fetched;
    // The merge brought nothing the server lacks, so there is nothing to send back.
    if (m_local->sameContent(merged.card, theirs.data)) {
        step();
        return sendNext();
    }
    sendChanged(key, attempt + 1);
}

// Without a state there is no known address or etag on the server, so there is nothing to delete
// there.
void CarddavSync::sendDeleted(const QString &key)
{
    const std::optional<CarddavState> state = stateOf(key);
    if (!state) {
        step();
        return sendNext();
    }
    const CarddavState s = *state;
    m_client->remove(s.href, s.etag, [this, s](const DavReply &reply) {
        if (m_cancelled)
            return finish();
        // A card already gone is as good as deleted, but only a deletion that really happened
        // counts as a write and calls for the second look.
        if (reply.succeeded() || reply.status == 404) {
            m_wroteServer = m_wroteServer || reply.succeeded();
            m_local->dropState(s.key);
            m_states.removeIf([&](const CarddavState &st) { return st.key == s.key; });
            ++m_summary.deleted;
            step();
            return sendNext();
        }
        if (reply.status == 412) {
            // Changed on the server: the contact comes back as it is there.
            m_client->multiget(m_account.addressBook, {s.href}, [this, s](const DavCards &cards) {
                if (m_cancelled)
                    return finish();
                if (!cards.error.isEmpty()) {
                    m_local->keepPending(s.key);
                    return fail(cards.error);
                }
                // Dropped first, so that applyRemote() finds no state and takes the card in as a
                // new contact. If the server has no card either, dropping the state is all that
                // was left to do.
                m_local->dropState(s.key);
                m_states.removeIf([&](const CarddavState &st) { return st.key == s.key; });
                if (!cards.cards.isEmpty())
                    applyRemote(cards.cards.first());
                if (!m_running)
                    return;
                step();
                sendNext();
            });
            return;
        }
        m_local->keepPending(s.key);
        fail(CarddavClient::describe(reply));
    });
}
