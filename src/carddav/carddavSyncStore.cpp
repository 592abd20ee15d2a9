/*
 * Turns contacts of the local database into vCards and back for a two-way sync, and keeps what an
 * account must remember between syncs: the collection's versions, a state per contact and a
 * watermark in the change log. open() has to come first, since it loads the collection values the
 * later calls use. changes() collects the keys to send, apply() and remove() write what the server
 * changed, and finishChanges() moves the watermark. m_upTo and m_ownEnd record which log rows are
 * done with, so that the sync does not take its own writes for the user's edits.
 */
#include "carddavSyncStore.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/dbError.h"
#include "store/vCard.h"
#include "store/vCardWriter.h"
#include "store/writeScope.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSqlQuery>

namespace {

QStringList sortedGroups(QStringList groups)
{
    groups.removeDuplicates();
    groups.sort();
    return groups;
}

// The order and repetition of groups do not count: {B, A, A} equals {A, B}. UID, key and time
// stamp are left out, so cards that differ only there hold the same contact.
bool sameContact(const Contact &a, const Contact &b)
{
    return a.fields == b.fields && a.genderId == b.genderId &&
           sortedGroups(a.groups) == sortedGroups(b.groups);
}

// Our own keys: 32 lower-case hexadecimal digits.
bool isKeyForm(const QString &uid)
{
    // A UUID written with hyphens has 36 characters and does not match, nor do upper-case digits.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(uid).hasMatch();
}

} // namespace

CarddavSyncStore::CarddavSyncStore(Tdata &data, Settings &settings, const QString &account)
    : m_data(data), m_settings(settings), m_account(account), m_store(data, account)
{
}

// Defined here because deleting m_batch needs the complete WriteScope, which the header only
// declares.
CarddavSyncStore::~CarddavSyncStore() = default;

// With m_ownEnd at 120 and the last log row at 120, a write that logs up to 123 moves m_ownEnd to
// 123. If a user's edit has taken row 121 before the write, m_ownEnd stays at 120, so the edit is
// not skipped; the sync's own rows after it are then read again next time. When write() throws,
// m_ownEnd does not move.
template <typename Write> void CarddavSyncStore::ownWrite(Write write)
{
    const qlonglong before = m_store.lastLogRow();
    write();
    if (before == m_ownEnd)
        m_ownEnd = m_store.lastLogRow();
}

void CarddavSyncStore::beginBatch()
{
    try {
        m_batch =
            std::make_unique<WriteScope>(m_data.database(), QStringLiteral("crvp_carddav_batch"));
    } catch (const DbError &) {
        m_batch.reset(); // each write is then a transaction of its own
    }
}

bool CarddavSyncStore::endBatch(bool commit)
{
    if (!m_batch)
        return true;
    // Moving the scope out leaves m_batch empty on every path, the failing one too.
    std::unique_ptr<WriteScope> batch = std::move(m_batch);
    try {
        if (commit) {
            batch->commit();
            return true;
        }
        batch->rollback();
    } catch (const DbError &) {
    }
    m_ownEnd = m_ownEndAtBatch;
    // Reached after a rollback or a fault: a batch given up counts as success when the caller
    // asked for that, a failed commit does not.
    return !commit;
}

bool CarddavSyncStore::open(QString *error)
{
    // The tables have to exist before the collection is read from them.
    if (!m_data.ensureAddedTables()) {
        *error = m_data.lastError();
        return false;
    }
    try {
        m_collection = m_store.collection();
    } catch (const DbError &e) {
        *error = e.text();
        return false;
    }
    return true;
}

QStringList CarddavSyncStore::freeNames() const
{
    QStringList names;
    for (int n = 1; n <= 10; ++n)
        names << m_settings.text(Keys::labelDefinably(n));
    return names;
}

QByteArray CarddavSyncStore::write(const Contact &contact) const
{
    // CardDAV obliges servers to take vCard 3.0, so cards are written in that version.
    return VCardWriter::card(contact, VCardWriter::Version::V30, freeNames());
}

bool CarddavSyncStore::readCard(const QByteArray &card, Contact *contact, QString *uid)
{
    // QBuffer wants a byte array it could write to, hence the copy of the const card.
    QByteArray bytes = card;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // Only the first card is read. When there is none, *contact and *uid stay as they were.
    TvCardReader reader(buffer);
    TvContact tv;
    if (!reader.next(&tv))
        return false;
    *contact = toContact(tv);
    if (uid)
        *uid = tv.UID;
    return true;
}

QString CarddavSyncStore::syncToken() const
{
    return m_collection.syncToken;
}

QString CarddavSyncStore::ctag() const
{
    return m_collection.ctag;
}

bool CarddavSyncStore::setCollection(const QString &syncToken, const QString &ctag)
{
    // The database goes first, so that after a fault the members still hold the old values.
    try {
        m_store.setCollection(syncToken, ctag);
    } catch (const DbError &) {
        return false;
    }
    m_collection.syncToken = syncToken;
    m_collection.ctag = ctag;
    return true;
}

QList<CarddavState> CarddavSyncStore::states() const
{
    QList<CarddavState> out;
    for (const CarddavStateStore::State &s : m_store.states())
        if (!s.href.isEmpty()) // a row only marking a new contact as pending
            out.append({s.key, QUrl(s.href), s.etag, s.card});
    return out;
}

// Gathers keys from three sources: contacts marked pending, the change log after the watermark
// and, while the watermark is 0, the whole contacts table. Whether a key counts as changed or
// deleted is decided by what the store holds now, so a contact added and edited twice appears
// once, as changed.
CarddavLocalChanges CarddavSyncStore::changes()
{
    CarddavLocalChanges c;
    m_taken.clear();
    m_keptNow.clear();
    QStringList keys;
    QSet<QString> withState;
    QSqlQuery q(m_data.database());
    try {
        const QList<CarddavStateStore::State> states = m_store.states();
        for (const CarddavStateStore::State &s : states) {
            // An href shows that the contact has a card on the server; only then does its
            // disappearance have to be sent as a deletion.
            if (!s.href.isEmpty())
                withState.insert(s.key);
            if (s.pending)
                keys.append(s.key);
        }
        keys += m_store.changedKeys(m_collection.watermark, &m_upTo);
        m_ownEnd = m_upTo;
        // Until a sync of the account went through, every contact is looked at, also those
        // from before the change log (a contact the server has already is no change).
        if (m_collection.watermark == 0) {
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT server_key FROM contacts")))
                while (q.next())
                    keys.append(q.value(0).toString());
        }
    } catch (const DbError &) {
        // Nothing read, nothing passed: the watermark stays where it is.
        m_upTo = m_ownEnd = m_collection.watermark;
        m_taken.clear();
        return c;
    }
    keys.removeDuplicates();
    try {
        for (const QString &key : std::as_const(keys)) {
            if (key.isEmpty())
                continue;
            // finishChanges() clears the pending mark of the keys noted here, except those
            // keepPending() was called for.
            m_taken.insert(key);
            if (m_store.contact(key))
                c.changed << key;
            else if (withState.contains(key))
                c.deleted << key;
            else
                m_store.dropState(key); // a new contact that never reached the server, gone
        }
    } catch (const DbError &) {
        // Returns a new, empty result instead of the partly filled one, and puts the marks back to
        // the watermark, so the next sync reads the same log rows again.
        m_upTo = m_ownEnd = m_collection.watermark;
        m_taken.clear();
        return CarddavLocalChanges();
    }
    return c;
}

bool CarddavSyncStore::finishChanges()
{
    try {
        // Watermark and pending marks change in one transaction: a watermark moved alone would
        // leave marks of contacts already sent, and marks cleared alone would lose contacts
        // waiting to be sent.
        WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_finish"));
        // With m_upTo at 120 and m_ownEnd at 123 the watermark becomes 123, past the sync's own
        // rows.
        m_store.setWatermark(qMax(m_upTo, m_ownEnd));
        for (const QString &key : std::as_const(m_taken))
            if (!m_keptNow.contains(key))
                m_store.setPending(key, false);
        scope.commit();
    } catch (const DbError &) {
        return false;
    }
    m_collection.watermark = qMax(m_upTo, m_ownEnd);
    m_taken.clear();
    m_keptNow.clear();
    return true;
}

bool CarddavSyncStore::keepPending(const QString &key)
{
    try {
        // A contact without a card on the server yet gets a row that only says so.
        m_store.setState({key, QString(), QString(), QByteArray(), true});
        m_store.setPending(key, true);
    } catch (const DbError &) {
        return false;
    }
    // Noted only once the mark is stored; finishChanges() then leaves it in place.
    m_keptNow.insert(key);
    return true;
}

// An empty result stands for a missing contact and for a database fault alike.
QByteArray CarddavSyncStore::card(const QString &key) const
{
    std::optional<Contact> c;
    try {
        c = m_store.contact(key);
    } catch (const DbError &) {
        return QByteArray();
    }
    if (!c)
        return QByteArray();
    // The card keeps the identity it came with (the key itself for our own contacts).
    const QString uid = m_data.uidOfKey(key);
    c->uid = uid == key ? QString() : uid;
    return write(*c);
}

QString CarddavSyncStore::displayName(const QByteArray &card) const
{
    Contact c;
    if (!readCard(card, &c))
        return QString();
    const QString last = c[ContactField::lastname], first = c[ContactField::firstname];
    if (!last.isEmpty() && !first.isEmpty())
        return last + QStringLiteral(", ") + first;
    // At most one of the two names is filled here, so joining them yields that one without a
    // comma.
    if (!last.isEmpty() || !first.isEmpty())
        return last + first;
    return c[ContactField::organisation];
}

bool CarddavSyncStore::sameContent(const QByteArray &a, const QByteArray &b) const
{
    // Comparing the parsed contacts ignores differences of layout and property order between the
    // server's text and ours. A card that cannot be read equals nothing, not even itself.
    Contact ca, cb;
    if (!readCard(a, &ca) || !readCard(b, &cb))
        return false;
    return sameContact(ca, cb);
}

QString CarddavSyncStore::uid(const QString &key) const
{
    return m_data.uidOfKey(key);
}

std::optional<QString> CarddavSyncStore::apply(const QString &key, const QUrl &href,
                                               const QString &etag, const QByteArray &card,
                                               QString *error)
{
    Q_UNUSED(href)
    Q_UNUSED(etag)
    Contact theirs;
    QString uid;
    if (!readCard(card, &theirs, &uid)) {
        *error = QStringLiteral("no vCard");
        return std::nullopt;
    }
    try {
        WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_apply"));
        ContactWriter writer(m_data);
        // An empty key means the caller knows no contact for this card, so the card's UID is
        // tried. A target whose contact is gone from the store leads to an insert as well.
        QString target = key;
        if (target.isEmpty())
            target = m_data.keyOfUid(uid);
        std::optional<Contact> was = target.isEmpty() ? std::nullopt : m_store.contact(target);
        qlonglong id = 0;
        ownWrite([&] {
            if (was) {
                // Starting from the stored contact keeps its id and key; only the content comes
                // from the server.
                Contact c = *was;
                c.fields = theirs.fields;
                c.genderId = theirs.genderId;
                c.modified.clear();
                writer.update(c, *was);
                id = was->id;
            } else {
                // A UID in our key form is taken as the key only while no contact answers to it.
                // Otherwise the key is left empty and the one the row received is read back below.
                Contact c = theirs;
                // A card of ours that comes back keeps its key.
                c.serverKey = isKeyForm(uid) && m_data.keyOfUid(uid).isEmpty() ? uid : QString();
                id = writer.insert(c);
                QSqlQuery q(m_data.database());
                q.prepare(QStringLiteral("SELECT server_key FROM contacts WHERE id=?"));
                q.addBindValue(id);
                if (!q.exec() || !q.next())
                    throw DbError(q.lastError());
                target = q.value(0).toString();
                // Ties the server's UID to the local key, so that a later card with this UID and
                // no known key finds the contact through keyOfUid().
                writer.setUid(target, uid);
            }
        });
        m_store.setGroups(id, theirs.groups);
        scope.commit();
        return target;
    } catch (const DbError &e) {
        *error = e.text();
        return std::nullopt;
    }
}

bool CarddavSyncStore::remove(const QString &key)
{
    try {
        WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_remove"));
        // Going through ownWrite() keeps this deletion from being read by the next changes() as
        // one the user made. Contact and state go in one transaction.
        ownWrite([&] { ContactWriter(m_data).removeByKey(key); });
        m_store.dropState(key);
        scope.commit();
    } catch (const DbError &) {
        return false;
    }
    return true;
}

bool CarddavSyncStore::setState(const CarddavState &state)
{
    try {
        // User name and password are cut from the address before it is stored. The state is
        // written as not pending, since it describes a card both sides agree on.
        m_store.setState(
            {state.key, state.href.toString(QUrl::RemoveUserInfo), state.etag, state.card, false});
    } catch (const DbError &) {
        return false;
    }
    return true;
}

bool CarddavSyncStore::dropState(const QString &key)
{
    try {
        m_store.dropState(key);
    } catch (const DbError &) {
        return false;
    }
    return true;
}

Contact CarddavSyncStore::mergeContacts(const Contact &base, const Contact &ours,
                                        const Contact &theirs, ConflictRule rule,
                                        QStringList *conflicts)
{
    // Whatever is not merged below, such as id and key, stays ours.
    Contact out = ours;
    const QStringList columns = ContactFields::fieldColumns();
    const auto pick = [&](const QString &b, const QString &o, const QString &t,
                          const QString &name) {
        // Base "1", ours "" and theirs "1" gives "", so a value cleared on the desktop stays
        // cleared. With an empty base, a value only one side has is taken, and two different
        // values are a conflict.
        if (o == t || t == b)
            return o;
        if (o == b)
            return t;
        conflicts->append(name);
        return rule == ConflictRule::ServerWins ? t : o;
    };
    for (int i = 0; i < Contact::FieldCount; ++i)
        out.fields[i] = pick(base.fields[i], ours.fields[i], theirs.fields[i], columns.value(i));
    out.genderId = pick(base.genderId, ours.genderId, theirs.genderId, QStringLiteral("gender_id"));
    QStringList groups;
    // Base {A, B}, ours {A, C} and theirs {A, B, D} gives {A, C, D}: B was in the base and we
    // removed it, while C and D are new.
    for (const QString &g : ours.groups + theirs.groups) {
        const bool inBase = base.groups.contains(g);
        const bool keep = (ours.groups.contains(g) && theirs.groups.contains(g)) || !inBase;
        if (keep && !groups.contains(g))
            groups.append(g);
    }
    out.groups = sortedGroups(groups);
    return out;
}

CarddavMerge CarddavSyncStore::merge(const QByteArray &base, const QByteArray &ours,
                                     const QByteArray &theirs, ConflictRule rule) const
{
    Contact b, o, t;
    QString uidOurs;
    // Without a base an empty contact stands in, so every filled field counts as added.
    if (!base.isEmpty())
        readCard(base, &b);
    readCard(ours, &o, &uidOurs);
    readCard(theirs, &t);
    CarddavMerge m;
    Contact merged = mergeContacts(b, o, t, rule, &m.conflicts);
    // Conflicts are listed under each rule, but only "ask" leaves them open; the other rules have
    // already picked a value.
    m.unresolved = !m.conflicts.isEmpty() && rule == ConflictRule::Ask;
    merged.uid = uidOurs;
    m.card = write(merged);
    return m;
}

bool CarddavSyncStore::resolve(const CarddavConflict &conflict, const Contact &resolved,
                               QString *error)
{
    try {
        WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_resolve"));
        const std::optional<Contact> was = m_store.contact(conflict.key);
        if (!was) {
            *error =
                translate("messageCardDavContactGone", "Der Kontakt ist nicht mehr vorhanden.");
            return false;
        }
        Contact c = *was;
        c.fields = resolved.fields;
        c.genderId = resolved.genderId;
        c.modified.clear();
        // Runs outside ownWrite(), so m_ownEnd does not move past it: the resolved contact is a
        // desktop change that still has to be sent.
        ContactWriter(m_data).update(c, *was);
        m_store.setGroups(was->id, resolved.groups);
        // With the server's card as the new base, the next merge sees the resolved values as
        // changed by us alone, and the same conflict does not come back unless the server's card
        // changes again.
        m_store.setState({conflict.key, conflict.href.toString(QUrl::RemoveUserInfo), conflict.etag,
                          conflict.theirs, true});
        m_store.setPending(conflict.key, true);
        scope.commit();
    } catch (const DbError &e) {
        *error = e.text();
        return false;
    }
    return true;
}

bool CarddavSyncStore::forgetAccount(Tdata &data, const QString &account, QString *error)
{
    // Static and usable without open(), so it makes sure of the tables itself. *error must not be
    // null.
    if (!data.ensureAddedTables()) {
        *error = data.lastError();
        return false;
    }
    try {
        WriteScope scope(data.database(), QStringLiteral("crvp_carddav_forget"));
        CarddavStateStore(data, account).removeAccount();
        scope.commit();
    } catch (const DbError &e) {
        *error = e.text();
        return false;
    }
    return true;
}
