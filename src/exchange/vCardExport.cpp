#include "vCardExport.h"

#include "pieceFile.h"

#include "store/contactFields.h"
#include "store/dataModul.h"
#include "store/sqliteRows.h"

#include <QHash>

#include <algorithm>

namespace VCardExport {

namespace {
// The groups that give a card a category: each named group's id with the rank of its name in the
// database's order (equal names share a rank), and the names by rank. Loaded once per export;
// the contacts bring the ids of their groups.
struct GroupNames {
    QHash<qint64, int> rankOf;
    QStringList names;

    explicit GroupNames(Tdata &data)
    {
        SqliteRows rows(data.database(),
                        QStringLiteral("SELECT id, name, dense_rank() OVER (ORDER BY name) FROM "
                                       "groups WHERE name IS NOT NULL AND name<>''"));
        while (rows.next()) {
            const int rank = rows.text(2).toInt() - 1;
            rankOf.insert(rows.text(0).toLongLong(), rank);
            if (rank >= names.size())
                names.resize(rank + 1);
            names[rank] = rows.text(1);
        }
    }

    // The names of the groups in a comma-separated list of ids, each once, in name order.
    QStringList of(const QString &ids, QList<int> &ranks) const
    {
        ranks.clear();
        for (const QStringView id : QStringView(ids).split(QLatin1Char(','))) {
            bool ok = false;
            const auto rank = rankOf.constFind(id.toLongLong(&ok));
            if (ok && rank != rankOf.constEnd())
                ranks << rank.value();
        }
        std::sort(ranks.begin(), ranks.end());
        ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
        QStringList out;
        out.reserve(ranks.size());
        for (int r : ranks)
            out << names[r];
        return out;
    }
};
} // namespace

void forEachCard(Tdata &data, const QString &filter,
                 const std::function<bool(const VCardWriter::Card &card)> &card)
{
    data.workQuery().finish();
    const GroupNames groups(data);
    // A card made elsewhere goes out under the UID it came with.
    const QHash<QString, QString> uids = data.contactUids();
    // The card's values, then the server key and the modification time.
    QStringList columns = ContactFields::fieldColumns();
    columns << QString(ContactColumn::gender_id);
    QStringList selected;
    for (const QString &c :
         columns + QStringList{ContactColumn::server_key, ContactColumn::modified})
        selected << QStringLiteral("contacts.") + c;
    // The ids of the contact's groups come with its row, from the index of the links.
    const int groupColumn = int(columns.size()) + 3;
    SqliteRows rows(data.database(),
                    QStringLiteral("SELECT DISTINCT contacts.id,") +
                        selected.join(QLatin1Char(',')) +
                        QStringLiteral(",(SELECT group_concat(crvp_link.group_id) FROM "
                                       "contact2group crvp_link WHERE "
                                       "crvp_link.contact_id=contacts.id) FROM contacts ") +
                        filter);
    // One card for every row: its values are replaced in place.
    VCardWriter::Card c;
    QList<int> ranks;
    const int keyColumn = int(columns.size()) + 1;
    while (rows.next()) {
        for (qsizetype i = 0; i < columns.size(); ++i)
            c.values[columns[i]] = rows.text(int(i) + 1);
        c.id = rows.text(0);
        c.key = rows.text(keyColumn);
        c.uid = uids.isEmpty() ? QString() : uids.value(c.key);
        c.modified = rows.text(keyColumn + 1);
        c.categories = groups.of(rows.text(groupColumn), ranks);
        if (!card(c))
            return;
    }
}

bool writeFile(Tdata &data, const QString &fileName, const QString &filter,
               VCardWriter::Version version, const QStringList &freeNames, int *count,
               QString *error)
{
    PieceFile f(fileName);
    if (!f.open(error))
        return false;
    VCardWriter::Writer writer(version, freeNames);
    QByteArray text;
    int cards = 0;
    forEachCard(data, filter, [&](const VCardWriter::Card &c) {
        text.resize(0);
        writer.append(text, c);
        f.append(text);
        ++cards;
        return true;
    });
    if (!f.commit(error))
        return false;
    if (count)
        *count = cards;
    return true;
}

} // namespace VCardExport
