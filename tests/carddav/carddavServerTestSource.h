/*
 * Keeps cards in a map and numbers each change with one counter, m_revision, so the tests can
 * foresee ETags and sync tokens. set() and drop() take the next number and move a name between
 * m_items and m_removed; put() and remove() check a client's request first and then go through
 * these two. changesSince() compares the number in a client's token with the numbers in both maps.
 * A card stored as the third change has the ETag "r3", and the sync token then ends in ":3".
 */
#pragma once

#include "carddav/carddavServer.h"

#include <QMap>

// A card source over a map, for the protocol tests: every change gets the next revision, the
// sync token names the source's own id and that revision, deletions are remembered.
class MemoryCardSource : public CardSource
{
public:
    explicit MemoryCardSource(const QString &id = QStringLiteral("a")) : m_id(id) {}

    // Stores a card as the desktop would; returns its ETag.
    QString set(const QString &name, const QString &fn, const QString &extraLines = QString())
    {
        Item &item = m_items[name];
        item.fn = fn;
        item.extra = extraLines;
        item.revision = ++m_revision;
        // A name stored again is no deletion any more; left in m_removed, changesSince() would
        // report it as changed and as removed.
        m_removed.remove(name);
        return etag(item);
    }
    void drop(const QString &name)
    {
        m_items.remove(name);
        m_removed.insert(name, ++m_revision);
    }
    // A PUT whose body contains this text is refused as unreadable.
    QByteArray refuseMarker = "X-UNREADABLE";
    int puts = 0;

    QString displayName() override { return QStringLiteral("Kontakte"); }
    QString syncToken() override { return token(m_revision); }
    QList<Entry> entries() override
    {
        QList<Entry> out;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
            out.append({it.key(), etag(*it)});
        return out;
    }
    std::optional<Entry> entry(const QString &name) override
    {
        auto it = m_items.constFind(name);
        if (it == m_items.cend())
            return std::nullopt;
        return Entry{name, etag(*it)};
    }
    std::optional<Card> card(const QString &name, Version version) override
    {
        auto it = m_items.constFind(name);
        if (it == m_items.cend())
            return std::nullopt;
        QString text =
            QStringLiteral("BEGIN:VCARD\r\nVERSION:%1\r\nUID:%2\r\nFN:%3\r\n")
                .arg(version == Version::V3 ? QStringLiteral("3.0") : QStringLiteral("4.0"), name,
                     it->fn);
        if (!it->extra.isEmpty())
            text += it->extra + QStringLiteral("\r\n");
        text += QStringLiteral("END:VCARD\r\n");
        return Card{etag(*it), text.toUtf8()};
    }
    Changes changesSince(const QString &since) override
    {
        Changes c;
        int from = 0;
        if (!since.isEmpty()) {
            // For the id "a", token(0) is "urn:test:a:0", so the prefix is "urn:test:a:" and
            // "urn:test:a:3" gives 3. A token with another prefix leaves ok false, and a number
            // above m_revision was not given out yet; both return before valid is set.
            const QString prefix = token(0).chopped(1);
            bool ok = false;
            from = since.startsWith(prefix) ? since.mid(prefix.size()).toInt(&ok) : -1;
            if (!ok || from > m_revision)
                return c;
        }
        c.valid = true;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
            if (it->revision > from)
                c.changed.append({it.key(), etag(*it)});
        // A client without a token, or with revision 0, holds no cards yet, so it is told of no
        // deletions.
        for (auto it = m_removed.cbegin(); it != m_removed.cend(); ++it)
            if (it.value() > from && from > 0)
                c.removed.append(it.key());
        c.token = syncToken();
        return c;
    }
    WriteResult put(const QString &name, const QByteArray &vcard) override
    {
        // Refused bodies count as well.
        ++puts;
        if (!vcard.startsWith("BEGIN:VCARD") || vcard.contains(refuseMarker))
            return WriteResult{415, {}, QStringLiteral("Not a vCard this store can read")};
        // Asked before set() inserts the name, or 201 could not be told from 204.
        const bool created = !m_items.contains(name);
        QString fn;
        // trimmed() takes off the \r that splitting at \n leaves. Of the body only FN is stored.
        for (const QByteArray &line : vcard.split('\n'))
            if (line.startsWith("FN:"))
                fn = QString::fromUtf8(line.mid(3).trimmed());
        return WriteResult{created ? 201 : 204, set(name, fn), {}};
    }
    WriteResult remove(const QString &name) override
    {
        // An unknown name uses up no revision, so the sync token stays as it was.
        if (!m_items.contains(name))
            return WriteResult{404, {}, {}};
        drop(name);
        return WriteResult{204, {}, {}};
    }

private:
    struct Item {
        QString fn;
        QString extra;
        int revision = 0;
    };
    QString token(int revision) const
    {
        return QStringLiteral("urn:test:%1:%2").arg(m_id).arg(revision);
    }
    static QString etag(const Item &item) { return QStringLiteral("r%1").arg(item.revision); }

    QString m_id;
    int m_revision = 0;
    QMap<QString, Item> m_items;
    QMap<QString, int> m_removed;
};
