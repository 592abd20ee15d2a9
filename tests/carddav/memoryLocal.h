/*
 * Holds contacts as property maps and answers the sync engine from them, turning a map into a
 * vCard with write() and back with read(). The test's own edits go through add(), edit() and
 * erase(), which log the key; the engine's writes through apply() and remove() log nothing, so
 * they do not come back as desktop changes. changes() hands out the logged and pending keys and
 * remembers them in m_taken, and finishChanges() then clears just those. Between the two calls
 * keepPending() marks keys that have to come up again in the next run.
 */
#pragma once

// A desktop side for the sync engine's suite that keeps its contacts in memory as property
// maps: what the sync reads and writes is plain to see, and the engine's protocol with a real
// server is tested apart from the store.

#include "carddav/carddavSync.h"

#include <QMap>
#include <QSet>

class MemoryLocal : public CarddavLocal
{
public:
    using Fields = QMap<QString, QString>; // property name -> value (FN, N, TEL, NOTE, …)

    QMap<QString, Fields> contacts; // key -> fields (UID among them)
    // Filled by setState(). A deleted contact is reported only while its key has an entry here.
    QMap<QString, CarddavState> stateByKey;
    QString token, collectionTag;
    QSet<QString> changedKeys, deletedKeys, pending;
    int applyCalls = 0;
    // Shared by add() and apply(), so contacts made on either side get different keys.
    int nextKey = 1;

    // A desktop edit: logged as a change.
    QString add(const Fields &fields)
    {
        const QString key = QStringLiteral("k%1").arg(nextKey++);
        Fields f = fields;
        if (!f.contains(QStringLiteral("UID")))
            f.insert(QStringLiteral("UID"), QStringLiteral("uid-") + key);
        contacts.insert(key, f);
        changedKeys.insert(key);
        return key;
    }
    // The key has to exist: operator[] would otherwise create a contact that has no UID.
    void edit(const QString &key, const QString &property, const QString &value)
    {
        contacts[key][property] = value;
        changedKeys.insert(key);
    }
    // The state is left in place because changes() needs it to report the deletion. Taking the key
    // out of changedKeys leaves the deletion as its one logged change.
    void erase(const QString &key)
    {
        contacts.remove(key);
        changedKeys.remove(key);
        deletedKeys.insert(key);
    }
    QString keyOf(const QString &fn) const
    {
        for (auto it = contacts.begin(); it != contacts.end(); ++it)
            if (it->value(QStringLiteral("FN")) == fn)
                return it.key();
        return QString();
    }

    static QByteArray write(const Fields &f)
    {
        QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        for (auto it = f.begin(); it != f.end(); ++it) {
            QString v = it.value();
            // Backslashes come first; the other way round, the one just written for a line break
            // would be doubled.
            v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            v.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            out += (it.key() + QLatin1Char(':') + v).toUtf8() + "\r\n";
        }
        // A missing N is derived from FN: "Anna" gives "N:Anna;;;;". apply() and sameContent()
        // drop an N of this form again, so it does not count as a value.
        if (!f.contains(QStringLiteral("N")))
            out += "N:" + f.value(QStringLiteral("FN")).toUtf8() + ";;;;\r\n";
        return out + "END:VCARD\r\n";
    }
    // Unfolds and reads NAME[;params]:value lines; false for what is no vCard.
    static bool read(const QByteArray &card, Fields *fields)
    {
        QString text = QString::fromUtf8(card);
        // Line ends are made \n first, since the two unfolding replacements below look for \n
        // followed by a blank or tab.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1String("\n "), QString());
        text.replace(QLatin1String("\n\t"), QString());
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty() ||
            lines.first().trimmed().compare(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive) != 0)
            return false;
        for (const QString &line : lines) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            // "TEL;TYPE=home" becomes "TEL"; the parameters are dropped.
            QString name = line.left(colon).section(QLatin1Char(';'), 0, 0).toUpper();
            if (name.contains(QLatin1Char('.'))) // a group prefix ("item1.TEL")
                name = name.section(QLatin1Char('.'), 1);
            // The frame and the writer's own lines are no content, so cards differing only in
            // these compare as equal.
            if (name == QLatin1String("BEGIN") || name == QLatin1String("END") ||
                name == QLatin1String("VERSION") || name == QLatin1String("PRODID") ||
                name == QLatin1String("REV"))
                continue;
            QString value = line.mid(colon + 1);
            value.replace(QLatin1String("\\n"), QLatin1String("\n"));
            value.replace(QLatin1String("\\N"), QLatin1String("\n"));
            value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            // A property that occurs twice keeps its last value.
            fields->insert(name, value);
        }
        return fields->contains(QStringLiteral("FN"));
    }

    QString syncToken() const override { return token; }
    QString ctag() const override { return collectionTag; }
    bool setCollection(const QString &t, const QString &c) override
    {
        token = t;
        collectionTag = c;
        return true;
    }
    QList<CarddavState> states() const override { return stateByKey.values(); }
    CarddavLocalChanges changes() override
    {
        CarddavLocalChanges c;
        // A pending key that was also deleted is left to the second loop.
        const QSet<QString> changed = changedKeys + (pending - deletedKeys);
        for (const QString &k : changed)
            if (contacts.contains(k))
                c.changed << k;
        // Without a state there is nothing to delete on the server: a contact added and erased
        // before its first sync lands in neither list, yet m_taken still gets its key.
        for (const QString &k : deletedKeys + pending)
            if (!contacts.contains(k) && stateByKey.contains(k))
                c.deleted << k;
        // QSet has no fixed order; sorting makes the lists the same on each run.
        c.changed.sort();
        c.deleted.sort();
        m_taken = changedKeys + deletedKeys + pending;
        return c;
    }
    bool finishChanges() override
    {
        // Only what changes() handed out is done with; the engine's own writes never count.
        for (const QString &k : std::as_const(m_taken)) {
            changedKeys.remove(k);
            deletedKeys.remove(k);
            // A key kept again in this run stays pending; one handed out and not kept is settled.
            if (!m_keptNow.contains(k))
                pending.remove(k);
        }
        m_taken.clear();
        m_keptNow.clear();
        return true;
    }
    bool keepPending(const QString &key) override
    {
        pending.insert(key);
        m_keptNow.insert(key);
        return true;
    }
    QByteArray card(const QString &key) const override
    {
        return contacts.contains(key) ? write(contacts.value(key)) : QByteArray();
    }
    QString displayName(const QByteArray &card) const override
    {
        Fields f;
        read(card, &f);
        return f.value(QStringLiteral("FN"));
    }
    // Compares the fields after dropping an N that merely repeats FN, so a card written here
    // equals one that came without N.
    bool sameContent(const QByteArray &a, const QByteArray &b) const override
    {
        Fields fa, fb;
        read(a, &fa);
        read(b, &fb);
        if (fa.value(QStringLiteral("N")) ==
            fa.value(QStringLiteral("FN")) + QStringLiteral(";;;;"))
            fa.remove(QStringLiteral("N"));
        if (fb.value(QStringLiteral("N")) ==
            fb.value(QStringLiteral("FN")) + QStringLiteral(";;;;"))
            fb.remove(QStringLiteral("N"));
        return fa == fb;
    }
    QString uid(const QString &key) const override
    {
        return contacts.value(key).value(QStringLiteral("UID"));
    }
    std::optional<QString> apply(const QString &key, const QUrl &href, const QString &etag,
                                 const QByteArray &card, QString *error) override
    {
        Q_UNUSED(href)
        Q_UNUSED(etag)
        ++applyCalls;
        Fields f;
        if (!read(card, &f)) {
            *error = QStringLiteral("no vCard");
            return std::nullopt;
        }
        QString k = key;
        if (k.isEmpty()) {
            // A card without a key is matched by UID first, which keeps a contact known on both
            // sides from being stored twice.
            for (auto it = contacts.begin(); it != contacts.end(); ++it)
                if (it->value(QStringLiteral("UID")) == f.value(QStringLiteral("UID")))
                    k = it.key();
            if (k.isEmpty())
                k = QStringLiteral("k%1").arg(nextKey++);
        }
        if (f.value(QStringLiteral("N")) == f.value(QStringLiteral("FN")) + QStringLiteral(";;;;"))
            f.remove(QStringLiteral("N"));
        // Replaces the whole contact: fields the card lacks are gone afterwards.
        contacts.insert(k, f);
        return k;
    }
    bool remove(const QString &key) override
    {
        contacts.remove(key);
        stateByKey.remove(key);
        return true;
    }
    bool setState(const CarddavState &state) override
    {
        stateByKey.insert(state.key, state);
        return true;
    }
    bool dropState(const QString &key) override
    {
        stateByKey.remove(key);
        return true;
    }
    // Merges property by property against the common base. With TEL 1 in the base, ours 2 and
    // theirs 1 give 2, ours 1 and theirs 3 give 3, and ours 2 and theirs 3 are a conflict. A
    // missing property reads as empty, so removing one counts as a change.
    CarddavMerge merge(const QByteArray &base, const QByteArray &ours, const QByteArray &theirs,
                       ConflictRule rule) const override
    {
        Fields b, o, t, out;
        read(base, &b);
        read(ours, &o);
        read(theirs, &t);
        CarddavMerge m;
        QSet<QString> names;
        for (const Fields *f : {&b, &o, &t})
            for (auto it = f->begin(); it != f->end(); ++it)
                names.insert(it.key());
        for (const QString &n : names) {
            const QString bv = b.value(n), ov = o.value(n), tv = t.value(n);
            QString v;
            if (ov == tv || tv == bv)
                v = ov;
            else if (ov == bv)
                v = tv;
            else {
                m.conflicts << n;
                // Under Ask our value goes into the card for the time being, and unresolved tells
                // the caller that the question is open.
                v = rule == ConflictRule::ServerWins ? tv : ov;
                m.unresolved = m.unresolved || rule == ConflictRule::Ask;
            }
            // An empty result means the property was removed, so it is left out of the card.
            if (!v.isEmpty())
                out.insert(n, v);
        }
        m.card = write(out);
        return m;
    }

private:
    QSet<QString> m_taken, m_keptNow;
};
