#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>

// A trigram full-text index over the columns the "@"/"#" search looks in, so that a search of
// three or more characters reads a few index pages instead of every contact. It is an
// external-content FTS5 table (the texts stay in contacts only) kept in step by three triggers
// of its own. The index only proposes candidates: the search still checks them with its LIKE
// condition, because the index folds case beyond A-Z and cannot see LIKE wildcards.
//
// Every function runs on the caller's connection and throws DbError when a statement fails;
// the ones that write expect the caller's transaction around them, so a failure can be rolled
// back with everything else.
namespace SearchIndex {

using Progress = std::function<void(const QString &text)>;

// The FTS5 table; rowid is the contact's id.
QString tableName();

// True when the table and all three of its triggers are there. Without the triggers the index
// may be stale and must not be used.
bool exists(const QSqlDatabase &db);

// Creates the table and its triggers and fills it from contacts, unless exists() already; a
// table left without its triggers is made again. Reports "Erstelle Suchindex n von m" steps.
void ensure(QSqlDatabase db, const Progress &progress = {});

// Refills the index from contacts (after writes that bypassed the triggers).
void rebuild(QSqlDatabase db, const Progress &progress = {});

// Empty when the index is sound and holds exactly the entries of the contacts' current texts,
// otherwise the error text. Builds a second index in memory to compare with: seconds at 100,000
// contacts, meant for tests and repairs, not for every start.
QString integrityError(const QSqlDatabase &db);

// For writers of many rows in one transaction (import, first sync, restore, batch): replaces
// the per-row index triggers by cheap ones that only note which rows changed, and brings the
// index up to date once in finish(), either row by row or by refilling it, whichever is
// cheaper for the number of rows touched. Does nothing when the database has no index.
//
//     db.transaction();
//     SearchIndex::BulkWrite bulk(db);
//     ... many INSERT/UPDATE/DELETE on contacts ...
//     bulk.finish();
//     db.commit();
//
// finish() must run before the commit; a scope left without it (an exception, followed by the
// caller's rollback) changes nothing. Committing without finish() leaves the index without its
// triggers, which exists() reports, so searches fall back to the plain scan and the next
// ensure() makes the index again.
class BulkWrite
{
public:
    explicit BulkWrite(QSqlDatabase db);
    ~BulkWrite();
    BulkWrite(const BulkWrite &) = delete;
    BulkWrite &operator=(const BulkWrite &) = delete;

    void finish(const Progress &progress = {});
    // Rows whose index entries finish() brings up to date.
    qint64 touchedRows() const;
    // True when finish() refilled the whole index instead of updating the touched rows.
    bool refilled() const { return m_refilled; }

private:
    QSqlDatabase m_db;
    bool m_active = false;
    bool m_refilled = false;
};

} // namespace SearchIndex
