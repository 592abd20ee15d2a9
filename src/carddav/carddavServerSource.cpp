/*
 * Translates between the address book's card names and the store's contact keys, and answers
 * listing, reading, syncing and writing on top of that. Requests go from name to key through
 * keyOf, listings from key to name through nameOf; the two must keep agreeing, or a phone meets
 * the same contact under a second name. prepare comes first, since it makes the tables the other
 * methods read. put and remove turn a DbError into a 500 result, while the methods that list and
 * read cards let it through to the caller. The object holds only a reference to the Tdata, which
 * must outlive it.
 */
#include "carddavServerSource.h"

#include "store/carddavServerStore.h"
#include "store/contactFields.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/dbError.h"
#include "store/vCard.h"
#include "store/vCardWriter.h"
#include "store/writeScope.h"

#include <QBuffer>

namespace {
// Tokens that phones hold begin with this text; after a change to it changesSince no longer
// accepts them.
const QString TokenPrefix = QStringLiteral("urn:crvp:carddav:");

// A UID that can stand as the last segment of an href as it is.
bool usableAsName(const QString &uid)
{
    // A slash of either kind could be taken for a path separator. A UID that fails here, such as
    // "a/b", is not lost: nameOf falls back to the contact's key.
    return !uid.isEmpty() && uid.size() <= 200 && !uid.contains(QLatin1Char('/')) &&
           !uid.contains(QLatin1Char('\\'));
}

QString etagOf(qlonglong position)
{
    return QString::number(position);
}

// The UID exactly as the card gives it: the reader keeps only what follows the value's last
// colon, and "urn:uuid:…" must come back as it went in.
QString cardUid(const QByteArray &vcard)
{
    // A line break followed by a blank or tab continues the line before. The CRLF forms are
    // replaced first; the other way round, a stray carriage return would stay in the middle of the
    // value.
    QByteArray unfolded = vcard;
    unfolded.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
    for (QByteArray line : unfolded.split('\n')) {
        line = line.trimmed();
        const QByteArray upper = line.left(4).toUpper();
        if (upper != "UID:" && upper != "UID;")
            continue;
        // The scan starts right after "UID" and passes over colons inside a quoted parameter:
        // UID;X="a:b":urn:uuid:1 gives "urn:uuid:1", as the first colon outside quotes ends the
        // parameters.
        bool quoted = false;
        for (qsizetype i = 3; i < line.size(); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else if (line[i] == ':' && !quoted)
                return QString::fromUtf8(line.mid(i + 1)).trimmed();
        }
    }
    return QString();
}

bool hasAnyField(const Contact &c)
{
    // Blank text counts as empty. Groups and gender are held outside fields, so a card with
    // nothing but those is refused by put.
    for (const QString &f : c.fields)
        if (!f.trimmed().isEmpty())
            return true;
    return false;
}
} // namespace

StoreCardSource::StoreCardSource(Tdata &data, const QStringList &freeNames)
    : m_data(data), m_freeNames(freeNames)
{
}

bool StoreCardSource::prepare(QString *error)
{
    try {
        CardDavServerStore store(m_data);
        if (!store.ensureTables()) {
            *error = m_data.lastError();
            return false;
        }
        // Reads the book's id now, inside the try, so that a store that cannot give it fails here
        // and later calls find it cached.
        bookId();
        return true;
    } catch (const DbError &e) {
        *error = e.text();
        return false;
    }
}

QString StoreCardSource::bookId()
{
    if (m_bookId.isEmpty())
        m_bookId = CardDavServerStore(m_data).bookId();
    return m_bookId;
}

QString StoreCardSource::token(const QString &bookId, qlonglong position)
{
    // Book "b1" at position 42 gives "urn:crvp:carddav:b1:42"; changesSince strips everything up
    // to the last colon as a prefix and reads the 42 back.
    return TokenPrefix + bookId + QLatin1Char(':') + QString::number(position);
}

bool StoreCardSource::isBusy()
{
    // Called between the program's own steps: the connection is in a transaction only while
    // another part of the program lets events run in the middle of its writing.
    try {
        return CardDavServerStore(m_data).inTransaction();
    } catch (const DbError &) {
        // A store that cannot even say whether it is in a transaction counts as busy.
        return true;
    }
}

QString StoreCardSource::displayName()
{
    return QStringLiteral("Kontakte");
}

QString StoreCardSource::syncToken()
{
    return token(bookId(), CardDavServerStore(m_data).lastChange());
}

QString StoreCardSource::nameOf(const QString &key, const QHash<QString, QString> &hrefs,
                                const QHash<QString, QString> &uids) const
{
    // A stored href wins over the UID, and the UID over the key. A key without a UID row stands
    // for its own UID.
    const auto stored = hrefs.constFind(key);
    if (stored != hrefs.cend())
        return *stored;
    const QString uid = uids.value(key, key);
    return usableAsName(uid) ? uid : key;
}

QString StoreCardSource::keyOf(const QString &name)
{
    // The reverse of nameOf, again with the stored href first. The key found may belong to a
    // contact that is gone, because hrefs outlive their contacts; callers must check that it still
    // exists.
    CardDavServerStore store(m_data);
    const QString stored = store.keyOfHref(name);
    if (!stored.isEmpty())
        return stored;
    return m_data.keyOfUid(name);
}

QList<CardSource::Entry> StoreCardSource::entries()
{
    CardDavServerStore store(m_data);
    // The three maps are read once and looked up for each key, which saves separate lookups for
    // every contact.
    const QHash<QString, qlonglong> changes = store.lastChanges();
    const QHash<QString, QString> hrefs = store.hrefNames();
    const QHash<QString, QString> uids = m_data.contactUids();
    QList<Entry> out;
    QHash<QString, QString> toKeep;
    for (const QString &key : store.keys()) {
        const QString name = nameOf(key, hrefs, uids);
        // A card named by a UID other than its key keeps that name once its UID row is gone.
        if (name != key && !hrefs.contains(key))
            toKeep.insert(key, name);
        out.append(Entry{name, etagOf(changes.value(key))});
    }
    // Listing therefore also writes: names worked out from a UID are stored here, so that a later
    // removal can still be reported under the name the phone knows.
    store.keepHrefs(toKeep);
    return out;
}

std::optional<CardSource::Entry> StoreCardSource::entry(const QString &name)
{
    // The entry carries the name as it was asked for, not the one nameOf would choose.
    const QString key = keyOf(name);
    CardDavServerStore store(m_data);
    if (key.isEmpty() || !store.exists(key))
        return std::nullopt;
    return Entry{name, etagOf(store.lastChangeOf(key))};
}

std::optional<CardSource::Card> StoreCardSource::card(const QString &name, Version version)
{
    const QString key = keyOf(name);
    if (key.isEmpty())
        return std::nullopt;
    CardDavServerStore store(m_data);
    std::optional<Contact> contact = store.contactByKey(key);
    if (!contact)
        return std::nullopt;
    // The writer names a card by its contact's key; a card made elsewhere keeps its own UID.
    contact->serverKey = m_data.uidOfKey(key);
    const QByteArray data = VCardWriter::card(
        *contact, version == Version::V3 ? VCardWriter::Version::V30 : VCardWriter::Version::V40,
        m_freeNames);
    return Card{etagOf(store.lastChangeOf(key)), data};
}

CardSource::Changes StoreCardSource::changesSince(const QString &since)
{
    Changes c;
    CardDavServerStore store(m_data);
    // Read before the changes are gathered: something written in between lies beyond the returned
    // token and is reported again next time instead of being missed.
    const qlonglong last = store.lastChange();
    // Without a token this is a first sync, answered with the full list and nothing removed.
    if (since.isEmpty()) {
        c.valid = true;
        c.changed = entries();
        c.token = token(bookId(), last);
        return c;
    }
    const QString prefix = TokenPrefix + bookId() + QLatin1Char(':');
    bool ok = false;
    const qlonglong from = since.startsWith(prefix) ? since.mid(prefix.size()).toLongLong(&ok) : -1;
    // A position the log never reached, or one whose following rows are gone, cannot be honoured.
    const qlonglong first = store.firstChange();
    // With a log from 10 to 50, position 9 is accepted because the next row, 10, is still there; 8
    // is refused because row 9 is gone, and 51 because the log never got there. A first position
    // of 0 switches the gap test off. The refused result goes back without valid being set.
    if (!ok || from < 0 || from > last || (first > 0 && from + 1 < first))
        return c;
    c.valid = true;
    const QHash<QString, qlonglong> changes = store.lastChanges(from);
    const QHash<QString, QString> hrefs = store.hrefNames();
    const QHash<QString, QString> uids = m_data.contactUids();
    QHash<QString, QString> toKeep;
    // The map has one entry per key, so a contact changed three times is reported once, with its
    // latest position. Whether it exists now decides the list: one created and deleted since the
    // token comes out as removed.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QString name = nameOf(it.key(), hrefs, uids);
        if (store.exists(it.key())) {
            if (name != it.key() && !hrefs.contains(it.key()))
                toKeep.insert(it.key(), name);
            c.changed.append(Entry{name, etagOf(it.value())});
        } else {
            c.removed.append(name);
        }
    }
    store.keepHrefs(toKeep);
    c.token = token(bookId(), last);
    return c;
}

CardSource::WriteResult StoreCardSource::put(const QString &name, const QByteArray &vcard)
{
    if (!vcard.toUpper().contains("BEGIN:VCARD") || !vcard.toUpper().contains("END:VCARD"))
        return WriteResult{400, {}, QStringLiteral("The body is not a vCard")};
    // QBuffer works on a byte array it can modify and only points to it, hence a copy that lives
    // as long as the reader.
    QByteArray bytes = vcard;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TvCardReader reader(buffer);
    TvContact read;
    if (!reader.next(&read))
        return WriteResult{400,
                           {},
                           reader.error().isEmpty() ? QStringLiteral("The vCard could not be read")
                                                    : reader.error()};
    TvContact second;
    if (reader.next(&second))
        return WriteResult{400, {}, QStringLiteral("One vCard per address, not several")};
    Contact incoming = toContact(read);
    if (!hasAnyField(incoming))
        return WriteResult{400,
                           {},
                           QStringLiteral("The vCard holds nothing this address book keeps "
                                          "(no name, organisation, address, number or e-mail)")};
    const QString given = cardUid(vcard);
    const QString uid = given.isEmpty() ? name : given;

    try {
        CardDavServerStore store(m_data);
        ContactWriter writer(m_data);
        const QString existing = keyOf(name);
        std::optional<Contact> was =
            existing.isEmpty() ? std::nullopt : store.contactByKey(existing);
        // was is empty for an unknown name and also for a known name whose contact is gone; both
        // lead to an insert. Only then can the UID clash with another contact, and one that no
        // longer exists does not block it.
        if (!was) {
            const QString owner = m_data.keyOfUid(uid);
            if (!owner.isEmpty() && store.exists(owner))
                return WriteResult{
                    409, {}, QStringLiteral("A card with the UID %1 exists already").arg(uid)};
        }
        WriteScope scope(m_data.database(), QStringLiteral("crvp_carddav_put"));
        QString key;
        qlonglong id = 0;
        if (was) {
            key = existing;
            // The card replaces the contents, but id, key and creation time stay those of the
            // stored contact.
            Contact next = incoming;
            next.id = was->id;
            next.serverKey = key;
            next.created = was->created;
            // A client that drops the properties it does not know (ours, X-CRVP-…) leaves
            // the fields only this program shows as they were.
            if (read.Extensions.isEmpty()) {
                // fieldList and Contact::fields share their index. A card that brings at least one
                // extension skips this step, so a field it leaves out is then taken as emptied.
                const QList<ContactFields::Field> &fields = ContactFields::fieldList();
                for (int i = 0; i < fields.size(); ++i)
                    if (QByteArray(fields[i].vcard).startsWith(VCardWriter::ExtensionPrefix))
                        next.fields[size_t(i)] = was->fields[size_t(i)];
                next.genderId = was->genderId;
            }
            next.modified = ContactWriter::now();
            writer.update(next, *was);
            id = was->id;
        } else {
            // A new contact gets a key of the store's own making; the phone's UID is recorded
            // beside it and found again through keyOfUid.
            key = writer.newKey();
            incoming.serverKey = key;
            id = writer.insert(incoming);
            writer.setUid(key, uid);
        }
        // The name is stored only when nameOf would not arrive at it alone: UID "abc" put at "abc"
        // needs no row, put at "abc.vcf" it does.
        if (name != (usableAsName(uid) ? uid : key))
            store.setHref(key, name);
        const QStringList groupIds = store.groupIdsFor(incoming.groups);
        if (!was || was->groups != incoming.groups)
            m_data.saveContact2Tree(int(id), groupIds);
        scope.commit();
        // The ETag is read after the commit, so it covers the group changes too and matches what
        // the next listing shows.
        return WriteResult{was ? 204 : 201, etagOf(store.lastChangeOf(key)), {}};
    } catch (const DbError &e) {
        return WriteResult{500, {}, e.text()};
    }
}

// Answers 404 both for a name never seen and for a contact already deleted. The href is stored
// before the deletion because afterwards nameOf could only fall back to the key, and changesSince
// would report a name the phone never had.
CardSource::WriteResult StoreCardSource::remove(const QString &name)
{
    try {
        const QString key = keyOf(name);
        CardDavServerStore store(m_data);
        if (key.isEmpty() || !store.exists(key))
            return WriteResult{404, {}, {}};
        // The href stays known after the contact (and its UID) are gone.
        if (name != key && store.keyOfHref(name).isEmpty())
            store.setHref(key, name);
        ContactWriter(m_data).removeByKey(key);
        return WriteResult{204, {}, {}};
    } catch (const DbError &e) {
        return WriteResult{500, {}, e.text()};
    }
}
