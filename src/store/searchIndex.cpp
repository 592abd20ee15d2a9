#include "searchIndex.h"
#include "sqlDialect.h"

#include "base/localizer.h"
#include "contactFields.h"
#include "dbError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <limits>

namespace SearchIndex {

namespace {
const QString Table = QStringLiteral("contacts_search");
const QString InsertTrigger = QStringLiteral("contacts_search_insert");
const QString DeleteTrigger = QStringLiteral("contacts_search_delete");
const QString UpdateTrigger = QStringLiteral("contacts_search_update");
const QString ReplaceTrigger = QStringLiteral("contacts_search_replace");
const QStringList Triggers{InsertTrigger, DeleteTrigger, UpdateTrigger, ReplaceTrigger};
// The bulk scope's change list and its triggers live in the connection's temp schema: nothing of
// them reaches the file, and they vanish with a rollback.
const QString Touched = QStringLiteral("contacts_search_touched");
const QString BulkInsertTrigger = QStringLiteral("contacts_search_bulk_insert");
const QString BulkDeleteTrigger = QStringLiteral("contacts_search_bulk_delete");
const QString BulkUpdateTrigger = QStringLiteral("contacts_search_bulk_update");
const QString BulkReplaceTrigger = QStringLiteral("contacts_search_bulk_replace");
const QStringList BulkTriggers{BulkInsertTrigger, BulkDeleteTrigger, BulkUpdateTrigger,
                               BulkReplaceTrigger};

// The index keeps which rows hold a term, neither where in them nor the column sizes: the search
// asks for all pieces of its text and LIKE checks the candidates, so positions would only make
// the file larger (2.6 times the file without the index with them, 1.3 times without).
const QString Options = QStringLiteral("detail=none, columnsize=0");

// Rows per statement while filling, so that the progress text moves on a large file.
constexpr int FillChunk = 50000;
// Updating one row's entries costs about as much as refilling this many rows (measured with
// bench_crvp's BM_SearchIndex* figures): above that share of the table a refill is cheaper.
constexpr qint64 RefillRatio = 10;

void run(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        throw DbError(q.lastError());
}

void run(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    run(q, sql);
}

qint64 number(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    run(q, sql);
    return q.next() ? q.value(0).toLongLong() : 0;
}

const QStringList &columns()
{
    static const QStringList list = ContactFields::searchAllColumns();
    return list;
}

// "prefix.lastname,prefix.firstname,..." (without prefix: the bare names).
QString columnList(const QString &prefix = QString())
{
    QStringList out;
    for (const QString &c : columns())
        out << (prefix.isEmpty() ? c : prefix + QLatin1Char('.') + c);
    return out.join(QLatin1Char(','));
}

QString indexInsert(const QString &row)
{
    return QStringLiteral("INSERT INTO %1(rowid,%2) VALUES (%3.id,%4);")
        .arg(Table, columnList(), row, columnList(row));
}

QString indexDelete(const QString &row)
{
    return QStringLiteral("INSERT INTO %1(%1,rowid,%2) VALUES ('delete',%3.id,%4);")
        .arg(Table, columnList(), row, columnList(row));
}

// An update of other columns (keys, times, gender) or one that writes the same texts again
// leaves the index alone.
QString changedCondition()
{
    QStringList terms{QStringLiteral("old.id IS NOT new.id")};
    for (const QString &c : columns())
        terms << QStringLiteral("old.%1 IS NOT new.%1").arg(c);
    return terms.join(QStringLiteral(" OR "));
}

void createTriggers(const QSqlDatabase &db)
{
    run(db, QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON contacts BEGIN %2 END;")
                .arg(InsertTrigger, indexInsert(QStringLiteral("new"))));
    run(db, QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON contacts BEGIN %2 END;")
                .arg(DeleteTrigger, indexDelete(QStringLiteral("old"))));
    // INSERT OR REPLACE removes the row it replaces without a delete trigger (recursive
    // triggers are off), so that row's entries go here. A plain insert that fails on the id
    // takes this step back with it.
    run(db, QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON contacts WHEN new.id > 0 AND "
                           "EXISTS (SELECT 1 FROM contacts WHERE id=new.id) BEGIN INSERT INTO "
                           "%2(%2,rowid,%3) SELECT 'delete',id,%3 FROM contacts WHERE id=new.id; "
                           "END;")
                .arg(ReplaceTrigger, Table, columnList()));
    run(db, QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF id,%2 ON contacts WHEN %3 BEGIN "
                           "%4 %5 END;")
                .arg(UpdateTrigger, columnList(), changedCondition(),
                     indexDelete(QStringLiteral("old")), indexInsert(QStringLiteral("new"))));
}

void dropTriggers(const QSqlDatabase &db)
{
    for (const QString &t : Triggers)
        run(db, QStringLiteral("DROP TRIGGER IF EXISTS main.") + t);
}

// Adds every contact to an empty index, in id order (appending is what the index writes
// fastest).
void fill(const QSqlDatabase &db, const Progress &progress)
{
    const qint64 total = number(db, QStringLiteral("SELECT count(*) FROM contacts"));
    QSqlQuery bound(db);
    QSqlQuery q(db);
    const QString insert = QStringLiteral("INSERT INTO %1(rowid,%2) SELECT id,%2 FROM contacts "
                                          "WHERE id > :low AND id <= :high ORDER BY id")
                               .arg(Table, columnList());
    qint64 done = 0;
    qint64 low = std::numeric_limits<qint64>::min();
    while (done < total) {
        if (progress)
            progress(translate("stringSearchIndexProgress", "Erstelle Suchindex %1 von %2")
                         .arg(done)
                         .arg(total));
        if (!bound.prepare(QStringLiteral("SELECT max(id), count(*) FROM (SELECT id FROM contacts "
                                          "WHERE id > :low ORDER BY id LIMIT %1)")
                               .arg(FillChunk)))
            throw DbError(bound.lastError());
        bound.bindValue(QStringLiteral(":low"), low);
        if (!bound.exec() || !bound.next())
            throw DbError(bound.lastError());
        const qint64 high = bound.value(0).toLongLong();
        const qint64 n = bound.value(1).toLongLong();
        bound.finish();
        if (n == 0)
            break;
        if (!q.prepare(insert))
            throw DbError(q.lastError());
        q.bindValue(QStringLiteral(":low"), low);
        q.bindValue(QStringLiteral(":high"), high);
        if (!q.exec())
            throw DbError(q.lastError());
        done += n;
        low = high;
    }
    if (progress)
        progress(translate("stringSearchIndexProgress", "Erstelle Suchindex %1 von %2")
                     .arg(total)
                     .arg(total));
}

} // namespace

QString tableName()
{
    return Table;
}

bool exists(const QSqlDatabase &db)
{
    // The index is SQLite's; a server store has none.
    if (SqlDialect::providerOf(db) != SqlDialect::Provider::SQLite)
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT count(*) FROM main.sqlite_master WHERE (type='table' AND "
                             "name=?) OR (type='trigger' AND name IN (?,?,?,?))"));
    q.addBindValue(Table);
    for (const QString &t : Triggers)
        q.addBindValue(t);
    return q.exec() && q.next() && q.value(0).toInt() == 1 + Triggers.size();
}

void ensure(QSqlDatabase db, const Progress &progress)
{
    if (exists(db))
        return;
    // A table without its triggers has missed changes: it is made again from scratch.
    dropTriggers(db);
    run(db, QStringLiteral("DROP TABLE IF EXISTS main.") + Table);
    run(db, QStringLiteral("CREATE VIRTUAL TABLE main.%1 USING fts5(%2, content='contacts', "
                           "content_rowid='id', tokenize='trigram', %3)")
                .arg(Table, columnList(), Options));
    fill(db, progress);
    createTriggers(db);
}

void rebuild(QSqlDatabase db, const Progress &progress)
{
    run(db, QStringLiteral("INSERT INTO %1(%1) VALUES ('delete-all')").arg(Table));
    fill(db, progress);
}

namespace {
QString tableSql(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT sql FROM main.sqlite_master WHERE type='table' AND name=?"));
    q.addBindValue(Table);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}
} // namespace

QString integrityError(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("INSERT INTO %1(%1) VALUES ('integrity-check')").arg(Table)))
        return q.lastError().text();
    // FTS5's own check does not compare an external-content index with its table: every entry
    // (term, row, column, position) is compared with those of an index made afresh.
    const QString fresh = QStringLiteral("contacts_search_fresh");
    const auto cleanUp = [&] {
        for (const QString &v : {QStringLiteral("contacts_search_vocab"),
                                 QStringLiteral("contacts_search_fresh_vocab"), fresh})
            q.exec(QStringLiteral("DROP TABLE IF EXISTS temp.") + v);
    };
    cleanUp();
    QString error;
    try {
        // Made with the options of the index it is compared with: an index of an earlier version
        // keeps its positions.
        run(q, QStringLiteral("CREATE VIRTUAL TABLE temp.%1 USING fts5(%2, content='', "
                              "tokenize='trigram'%3)")
                   .arg(fresh, columnList(),
                        tableSql(db).contains(QLatin1String("detail=none"))
                            ? QStringLiteral(", ") + Options
                            : QString()));
        run(q, QStringLiteral("INSERT INTO temp.%1(rowid,%2) SELECT id,%2 FROM main.contacts")
                   .arg(fresh, columnList()));
        run(q, QStringLiteral("CREATE VIRTUAL TABLE temp.contacts_search_vocab USING "
                              "fts5vocab(main, %1, instance)")
                   .arg(Table));
        run(q, QStringLiteral("CREATE VIRTUAL TABLE temp.contacts_search_fresh_vocab USING "
                              "fts5vocab(temp, %1, instance)")
                   .arg(fresh));
        const QString entries = QStringLiteral("SELECT term,doc,col,offset FROM temp.%1");
        const QString stale = entries.arg(QStringLiteral("contacts_search_vocab")) +
                              QStringLiteral(" EXCEPT ") +
                              entries.arg(QStringLiteral("contacts_search_fresh_vocab"));
        const QString missing = entries.arg(QStringLiteral("contacts_search_fresh_vocab")) +
                                QStringLiteral(" EXCEPT ") +
                                entries.arg(QStringLiteral("contacts_search_vocab"));
        run(q, QStringLiteral("SELECT 'stale', doc, term FROM (%1 LIMIT 1) UNION ALL "
                              "SELECT 'missing', doc, term FROM (%2 LIMIT 1)")
                   .arg(stale, missing));
        if (q.next())
            error = QStringLiteral("search index: %1 entry \"%2\" of contact %3")
                        .arg(q.value(0).toString(), q.value(2).toString(), q.value(1).toString());
        q.finish();
    } catch (const DbError &e) {
        error = e.text();
    }
    cleanUp();
    return error;
}

BulkWrite::BulkWrite(QSqlDatabase db) : m_db(std::move(db))
{
    if (!exists(m_db))
        return;
    dropTriggers(m_db);
    // First touch of a row wins: an update or delete keeps the texts the index holds for it
    // (indexed=1); a row first seen as inserted, or as the new id of an update, has no entries
    // yet (indexed=0).
    QStringList defs;
    for (const QString &c : columns())
        defs << c;
    run(m_db, QStringLiteral("CREATE TEMP TABLE %1 (id INTEGER PRIMARY KEY, indexed INTEGER, %2)")
                  .arg(Touched, defs.join(QLatin1Char(','))));
    // Inside a trigger the target may not name its schema; the temp table is found first.
    const QString keepOld = QStringLiteral("INSERT OR IGNORE INTO %1 (id,indexed,%2) VALUES "
                                           "(old.id,1,%3);")
                                .arg(Touched, columnList(), columnList(QStringLiteral("old")));
    const QString noteNew =
        QStringLiteral("INSERT OR IGNORE INTO %1 (id,indexed) VALUES (new.id,0);").arg(Touched);
    run(m_db, QStringLiteral("CREATE TEMP TRIGGER %1 AFTER INSERT ON main.contacts BEGIN %2 END;")
                  .arg(BulkInsertTrigger, noteNew));
    run(m_db, QStringLiteral("CREATE TEMP TRIGGER %1 AFTER DELETE ON main.contacts BEGIN %2 END;")
                  .arg(BulkDeleteTrigger, keepOld));
    run(m_db, QStringLiteral("CREATE TEMP TRIGGER %1 AFTER UPDATE OF id,%2 ON main.contacts WHEN "
                             "%3 BEGIN %4 %5 END;")
                  .arg(BulkUpdateTrigger, columnList(), changedCondition(), keepOld, noteNew));
    run(m_db,
        QStringLiteral("CREATE TEMP TRIGGER %1 BEFORE INSERT ON main.contacts WHEN new.id > 0 "
                       "AND EXISTS (SELECT 1 FROM contacts WHERE id=new.id) BEGIN "
                       "INSERT OR IGNORE INTO %2 (id,indexed,%3) SELECT id,1,%3 FROM "
                       "contacts WHERE id=new.id; END;")
            .arg(BulkReplaceTrigger, Touched, columnList()));
    m_active = true;
}

BulkWrite::~BulkWrite()
{
    if (!m_active)
        return;
    // Left without finish(): the caller is on its way to a rollback, which restores the index
    // triggers. The temp objects go now so they cannot outlive a commit on this connection.
    QSqlQuery q(m_db);
    for (const QString &t : BulkTriggers)
        q.exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.") + t);
    q.exec(QStringLiteral("DROP TABLE IF EXISTS temp.") + Touched);
}

qint64 BulkWrite::touchedRows() const
{
    return m_active ? number(m_db, QStringLiteral("SELECT count(*) FROM temp.") + Touched) : 0;
}

void BulkWrite::finish(const Progress &progress)
{
    if (!m_active)
        return;
    for (const QString &t : BulkTriggers)
        run(m_db, QStringLiteral("DROP TRIGGER temp.") + t);
    const qint64 touched = touchedRows();
    const qint64 total = number(m_db, QStringLiteral("SELECT count(*) FROM contacts"));
    m_refilled = touched * RefillRatio > total;
    if (m_refilled) {
        rebuild(m_db, progress);
    } else if (touched > 0) {
        run(m_db, QStringLiteral("INSERT INTO %1(%1,rowid,%2) SELECT 'delete',id,%2 FROM temp.%3 "
                                 "WHERE indexed=1 ORDER BY id")
                      .arg(Table, columnList(), Touched));
        run(m_db, QStringLiteral("INSERT INTO %1(rowid,%2) SELECT id,%2 FROM main.contacts WHERE "
                                 "id IN (SELECT id FROM temp.%3) ORDER BY id")
                      .arg(Table, columnList(), Touched));
    }
    run(m_db, QStringLiteral("DROP TABLE temp.") + Touched);
    createTriggers(m_db);
    m_active = false;
}

} // namespace SearchIndex
