#include "contactFilter.h"

#include "base/localizer.h"
#include "contactFields.h"
#include "searchIndex.h"

#include <QStringList>

namespace ContactFilter {

namespace {
const QString SelectAll = QStringLiteral("SELECT * FROM contacts");
const QString GroupJoin =
    QStringLiteral(" LEFT JOIN contact2group on contacts.id=contact2group.contact_id where ");

Filter restricted(const QString &where, const QString &hint)
{
    return {SelectAll + QLatin1Char(' ') + where, where, hint};
}

// " <prefix><id> OR" for each id with the last "OR" cut off, so a blank stays at the end.
QString orList(const QString &prefix, const QList<int> &ids)
{
    QString out;
    for (int id : ids)
        out += QLatin1Char(' ') + prefix + QString::number(id) + QStringLiteral(" OR");
    out.chop(2);
    return out;
}
// The text with every lone half of a surrogate pair (a cut emoji) made U+FFFD: the driver
// would otherwise read the rest of the statement as a second one.
QString wellFormed(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size());
}
} // namespace

QString allStatement()
{
    return SelectAll;
}

QString literal(const QString &text)
{
    return SqlDialect::literal(text);
}

Filter allContacts()
{
    return {SelectAll, QString(), translate("stringAllDatasets", "Alle Datensätze")};
}

QString letterRangeCaption(int index)
{
    const QChar first(u'A' + 2 * index);
    const QChar second(u'A' + 2 * index + 1);
    return QString(first) + QStringLiteral(" - ") + second;
}

Filter letterRange(SqlDialect::Provider provider, int index)
{
    const QChar first(u'A' + 2 * index);
    const QChar second(u'A' + 2 * index + 1);
    const QString lastname = QStringLiteral("lastname");
    // The two blanks after OR are part of the statement as it always was.
    const QString where = QStringLiteral("WHERE ") +
                          SqlDialect::like(provider, lastname, first + QStringLiteral("%")) +
                          QStringLiteral(" OR  ") +
                          SqlDialect::like(provider, lastname, second + QStringLiteral("%"));
    return restricted(where, translate("stringAlphabetical", "Alphabetisch") + QLatin1Char(' ') +
                                 letterRangeCaption(index));
}

Filter postcodeRange(SqlDialect::Provider provider, const QString &prefix)
{
    const QString where =
        QStringLiteral("WHERE ") +
        SqlDialect::like(provider, QStringLiteral("postcode"), prefix + QLatin1Char('%'));
    return restricted(where, translate("stringZipcodeRange", "Postleitzahlbereich") +
                                 QLatin1Char(' ') + prefix + QLatin1Char('%'));
}

QString groupCondition(const QList<int> &groupIds, bool allGroups)
{
    if (groupIds.isEmpty())
        return QString();
    if (groupIds.size() == 1)
        return QStringLiteral(" contact2group.group_id=") + QString::number(groupIds.first());
    const QString list = orList(QStringLiteral("contact2group.group_id="), groupIds);
    if (!allGroups)
        return list;
    // Distinct groups are counted: a contact linked twice to the same group (an import can do
    // that) must not pass for a member of another group it is not linked to.
    QList<int> distinct;
    for (int id : groupIds)
        if (!distinct.contains(id))
            distinct.append(id);
    return QStringLiteral(" contacts.id IN ( SELECT contact2group.contact_id as id FROM "
                          "contact2group WHERE ") +
           list +
           QStringLiteral(" GROUP BY contact_id HAVING COUNT(DISTINCT contact2group.group_id) = ") +
           QString::number(distinct.size()) + QLatin1Char(')');
}

Filter groupFilter(const QString &condition)
{
    return {QStringLiteral("SELECT DISTINCT contacts.* FROM contacts") + GroupJoin + condition,
            GroupJoin + condition, QStringLiteral("Gruppenorientiert")};
}

Filter notGrouped()
{
    return restricted(QStringLiteral("WHERE id NOT IN (SELECT contact_id FROM contact2group)"),
                      translate("stringNotGrouped", "Nicht gruppiert"));
}

Filter birthdayToday(SqlDialect::Provider provider)
{
    return restricted(QStringLiteral("WHERE ") + SqlDialect::birthdayToday(provider),
                      translate("stringBirthdayToday", "Heute Geburtstag"));
}

QString temporaryCondition(const QList<int> &contactIds)
{
    // One IN list instead of a chain of ORs: SQLite limits the depth of an expression tree to
    // 1000, and people tick more contacts than that.
    if (contactIds.isEmpty())
        return QString();
    QStringList ids;
    ids.reserve(contactIds.size());
    for (int id : contactIds)
        ids << QString::number(id);
    return QStringLiteral(" id IN (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
}

Filter temporaryFilter(const QString &condition)
{
    const QString where = QStringLiteral(" WHERE ") + condition;
    return {SelectAll + where, where, translate("stringTmpFilter", "Temporär")};
}

QString searchColumn(int fieldIndex)
{
    const QString column = ContactFields::columnOfFieldNumber(fieldIndex + 1);
    return column.isEmpty() ? ContactColumn::lastname : column;
}

bool indexCanAnswer(const QString &searchText)
{
    if (searchText.contains(QLatin1Char('%')) || searchText.contains(QLatin1Char('_')))
        return false;
    // The index is made of three-character pieces; characters, not UTF-16 units, count (an
    // emoji is one character). NUL never reaches the statement, so it does not count either.
    QString text = searchText;
    text.remove(QChar(u'\0'));
    return text.toUcs4().size() >= 3;
}

QString matchTrigrams(const QString &searchText)
{
    QString text = wellFormed(searchText);
    text.remove(QChar(u'\0'));
    const QList<uint> chars = text.toUcs4();
    QStringList terms;
    for (qsizetype i = 0; i + 3 <= chars.size(); ++i) {
        QString piece =
            QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + i), 3);
        piece.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QString term = QLatin1Char('"') + piece + QLatin1Char('"');
        if (!terms.contains(term))
            terms << term;
    }
    return terms.join(QStringLiteral(" AND "));
}

QString searchStatement(SqlDialect::Provider provider, const QString &text, int fieldIndex,
                        bool indexed)
{
    if (text.isEmpty())
        return QString();
    QString where;
    const QChar first = text.at(0);
    if (first == u'@' || first == u'#') {
        const QString searchText = text.mid(1);
        const QString pattern = QLatin1Char('%') + searchText + QLatin1Char('%');
        QStringList terms;
        for (const QString &column : ContactFields::searchAllColumns())
            terms << SqlDialect::like(provider, column, pattern);
        where = terms.join(QStringLiteral(" OR "));
        // The index folds the case of umlauts, which LIKE does not: its rows are candidates
        // that the LIKE condition still decides on.
        if (indexed && provider == SqlDialect::Provider::SQLite && indexCanAnswer(searchText)) {
            const QString table = SearchIndex::tableName();
            where = QStringLiteral("id IN (SELECT rowid FROM %1 WHERE %1 MATCH %2) AND (%3)")
                        .arg(table, literal(matchTrigrams(searchText)), where);
        }
    } else if (first == u'$') {
        where =
            SqlDialect::like(provider, searchColumn(fieldIndex), text.mid(1) + QLatin1Char('%'));
    } else {
        where = SqlDialect::like(provider, searchColumn(fieldIndex),
                                 QLatin1Char('%') + text + QLatin1Char('%'));
    }
    return SelectAll + QStringLiteral(" WHERE ") + where;
}

bool startsLiveSearch(const QString &text)
{
    return text.size() > 1 && text.at(0) == u'#';
}

QString foundInGroups(const QString &searchStatement, const QList<int> &groupIds,
                      const QString &order)
{
    QStringList conditions;
    if (!searchStatement.isEmpty())
        conditions
            << QStringLiteral("contacts.id IN (SELECT id FROM (%1) AS found)").arg(searchStatement);
    if (!groupIds.isEmpty()) {
        QStringList ids;
        for (int id : groupIds)
            ids << QString::number(id);
        conditions << QStringLiteral("contacts.id IN (SELECT contact_id FROM contact2group WHERE "
                                     "group_id IN (%1))")
                          .arg(ids.join(QLatin1Char(',')));
    }
    const QString where = conditions.isEmpty()
                              ? QString()
                              : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    return where + QLatin1Char(' ') + order;
}

QString byIdOrKey(const QString &idOrKey)
{
    bool number = !idOrKey.isEmpty();
    for (const QChar c : idOrKey)
        number = number && c >= u'0' && c <= u'9';
    if (number && idOrKey.size() <= 18)
        return QStringLiteral("WHERE contacts.id=") + QString::number(idOrKey.toLongLong());
    return QStringLiteral("WHERE contacts.server_key=") + literal(idOrKey);
}

} // namespace ContactFilter
