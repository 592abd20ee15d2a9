#pragma once

#include "sqlDialect.h"

#include <QList>
#include <QString>

// The statements behind the filter commands and the search bar. Every function is pure: it
// turns plain inputs into SQL text. Text a user typed enters only as a quoted literal (see
// literal()), because activeFilter is copied into other statements as text and so cannot carry
// bound parameters.
namespace ContactFilter {

// One filter: the complete statement the list is loaded from, the same restriction as a fragment
// that can follow "FROM contacts " (empty for all contacts), and the hint of status panel 0.
struct Filter {
    QString statement;
    QString activeFilter;
    QString hint;
};

// The statement of the unfiltered list.
QString allStatement();

// A string literal holding text exactly: single quotes doubled, NUL characters dropped (the
// driver would end the statement at the first one), a lone half of a surrogate pair made U+FFFD.
// LIKE wildcards in text stay wildcards.
QString literal(const QString &text);

Filter allContacts();

// The thirteen last-name ranges "A - B" to "Y - Z"; index 0 to 12.
inline constexpr int LetterRangeCount = 13;
QString letterRangeCaption(int index);
Filter letterRange(SqlDialect::Provider provider, int index);

// Contacts whose postcode starts with prefix.
Filter postcodeRange(SqlDialect::Provider provider, const QString &prefix);

// The condition of the group filter for the checked group ids in tree order: any of the groups,
// or with allGroups only contacts linked to every one of them. Empty when no id is given.
QString groupCondition(const QList<int> &groupIds, bool allGroups);
Filter groupFilter(const QString &condition);

Filter notGrouped();
Filter birthdayToday(SqlDialect::Provider provider);

// The condition of the temporary filter for the checked contact ids in list order; empty when
// no id is given.
QString temporaryCondition(const QList<int> &contactIds);
Filter temporaryFilter(const QString &condition);

// The column of an entry of the search-field list (0 = lastname ... 28 = memo); lastname for an
// index out of range.
QString searchColumn(int fieldIndex);
// The statement of the search bar for text T with the selected field: "@" or "#" looks in every
// searchable column, "$" matches the start of the selected column, anything else a part of it.
// Empty for an empty text. With indexed (the database has its search index, see
// SearchIndex::exists) an "@"/"#" text the index can answer takes its candidates from the index
// and checks them with the same LIKE condition: the rows are exactly those of the plain scan.
QString searchStatement(SqlDialect::Provider provider, const QString &text, int fieldIndex,
                        bool indexed = false);
// True when the index can answer the "@"/"#" search for U (the text after the prefix): at least
// three characters and no LIKE wildcard.
bool indexCanAnswer(const QString &searchText);
// U as an FTS5 query of the index's terms: every three-character piece of U (NUL removed) as a
// string inside double quotes with every double quote doubled, joined by AND, so that no
// character of U is read as query syntax. The index keeps no positions, so it answers with the
// rows that hold every piece somewhere: candidates the LIKE condition decides on.
QString matchTrigrams(const QString &searchText);
// True when a key release in the search field starts a live search for this text.
bool startsLiveSearch(const QString &text);

// What follows "FROM contacts " for the contacts the search statement finds (every contact for
// an empty one) that are linked to any of the groups (no condition for none), then the order.
QString foundInGroups(const QString &searchStatement, const QList<int> &groupIds,
                      const QString &order);
// What follows "FROM contacts " for the contact whose id is idOrKey (all digits) or whose server
// key it is; the text enters the statement only as a number or a quoted literal.
QString byIdOrKey(const QString &idOrKey);

} // namespace ContactFilter
