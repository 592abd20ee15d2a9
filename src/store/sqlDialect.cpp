/*
 * Builds the SQL texts for a store kept in either SQLite or MariaDB and picks the form by the
 * Provider passed in; it runs no statement itself. One list of table descriptions, made at first
 * use, feeds the statements that create, read and fill the tables, so a column changed there
 * reaches them together. Where a function gives back several statements, run them in list order,
 * because later ones name tables or columns that earlier ones make. The MariaDB texts count on a
 * connection prepared with sessionSetup(), above all for how quotes and backslashes in literals
 * are read. The German name order is built from the same pieces for the ORDER BY terms and for the
 * indexes meant to serve them.
 */
#include "sqlDialect.h"

#include "contactFields.h"
#include "germanCollation.h"

#include <algorithm>

#include <QDateTime>
#include <QRegularExpression>

namespace SqlDialect {

namespace {
// The generated columns of the server's name order: the name as MariaDB compares it in German
// order (the sort key of germanText), invisible to SELECT * and to inserts without a column list.
const std::pair<const char *, int> serverOrderColumns[] = {{"lastname", 60}, {"firstname", 60}};
// Shared by serverNameOrder(), which creates the index, and serverNameOrderProbe(), which looks
// for it by this name.
const char serverOrderIndex[] = "contacts_name_order";
} // namespace

namespace {
// The values follow the member order of Column: name, kind, width, notNull, defaultZero. The width
// of 0 has no meaning for an integer.
Column integer(const char *name, bool notNull = false, bool defaultZero = false)
{
    return {QString::fromLatin1(name), Kind::Integer, 0, notNull, defaultZero};
}
// A width of 0 means unbounded: TEXT in SQLite, and an index on MariaDB then takes the first 100
// characters.
Column text(const char *name, int width = 0)
{
    return {QString::fromLatin1(name), Kind::Text, width};
}
// A moment is stored as text on MariaDB (LONGTEXT) and declared DATETIME in SQLite; utcNow()
// writes the same form to both.
Column moment(const char *name, bool notNull = false)
{
    return {QString::fromLatin1(name), Kind::Moment, 0, notNull};
}

// primaryKey names an integer key column and textKey a text one; a table sets one of them or
// neither, since both would yield two PRIMARY KEY clauses. A key over two columns is given as a
// unique index instead, which callers add to the returned table.
Table table(const char *name, const QList<Column> &columns, const QStringList &orderBy,
            const QString &primaryKey = {}, bool autoIncrement = false, const QString &textKey = {},
            const QList<Index> &indexes = {})
{
    Table t;
    t.name = QString::fromLatin1(name);
    t.columns = columns;
    t.orderBy = orderBy;
    t.primaryKey = primaryKey;
    t.autoIncrement = autoIncrement;
    t.textKey = textKey;
    t.indexes = indexes;
    return t;
}

// The column order set here is the order in which selectAll() reads values and insertRows()
// expects them bound, so moving a column moves its position in both.
QList<Table> makeTables()
{
    // The contact's fields as the field table gives them, in the order of the insert statement
    // (gender_id after the birthday); the row's own columns around them.
    QList<Column> contactColumns{integer("id", true)};
    // A column of the insert statement that is neither of the two special ones nor a field is
    // skipped here; the row's own columns are added by hand before and after the loop.
    for (const QString &column : ContactFields::insertColumns()) {
        if (column == ContactColumn::birthday)
            contactColumns.append(moment("birthday"));
        else if (column == ContactColumn::gender_id)
            contactColumns.append(integer("gender_id"));
        else if (ContactFields::isField(column))
            contactColumns.append({column, Kind::Text, ContactFields::width(column)});
    }
    contactColumns.append(moment("created", true));
    contactColumns.append(moment("modified", true));
    // Added by the upgrade, hence last.
    contactColumns.append(text("server_key", 32));
    const Table contacts = table(
        "contacts", contactColumns, {QStringLiteral("id")}, QStringLiteral("id"), true, {},
        {{QStringLiteral("contacts_name"),
          {QStringLiteral("lastname"), QStringLiteral("firstname"), QStringLiteral("street")}}});

    const Table groups = table("groups",
                               {integer("id", true), integer("parent", true, true),
                                integer("treelevel", true, true), text("name", 100)},
                               {QStringLiteral("id")}, QStringLiteral("id"), true);
    // Neither a key nor a unique index is declared, so this description does not rule out the same
    // pair twice. The first index serves lookups by contact, the second those by group.
    const Table contact2group =
        table("contact2group", {integer("contact_id"), integer("group_id")},
              {QStringLiteral("contact_id"), QStringLiteral("group_id")}, {}, false, {},
              {{QStringLiteral("contact2group_contact"),
                {QStringLiteral("contact_id"), QStringLiteral("group_id")}},
               {QStringLiteral("contact2group_group"), {QStringLiteral("group_id")}}});
    const Table gender = table("gender", {integer("id", true), text("name", 30)},
                               {QStringLiteral("id")}, QStringLiteral("id"));
    const Table crvp = table("crvp", {integer("dbversion")}, {QStringLiteral("dbversion")});
    const Table synchronization =
        table("synchronization", {text("client_id", 32), moment("sync_datetime")},
              {QStringLiteral("client_id"), QStringLiteral("sync_datetime")});
    // As the text key, client_id becomes VARCHAR(255) NOT NULL on MariaDB whatever its declared
    // width of 32, so there is one row per client.
    const Table syncWindow = table(
        "sync_window", {text("client_id", 32), integer("order_id", true), moment("sync_datetime")},
        {QStringLiteral("client_id")}, {}, false, QStringLiteral("client_id"));
    const Table protocol = table("protocol",
                                 {integer("order_id", true), text("server_key", 32),
                                  text("operation", 1), moment("protocol_datetime")},
                                 {QStringLiteral("order_id")}, QStringLiteral("order_id"), true);
    // A card's identity (its UID) where it is not the contact's key: cards made elsewhere carry
    // UIDs of any form, the phones' keys are 32 digits.
    Table contactUid =
        table("contact_uid", {text("server_key", 32), text("uid", 255)},
              {QStringLiteral("server_key")}, {}, false, QStringLiteral("server_key"));
    contactUid.addedLater = true;
    // On MariaDB the uid is unbounded text, so the unique index covers its first 255 characters
    // (1020 bytes at four bytes each), and uniqueness is judged on those.
    contactUid.uniqueIndexes = {{QStringLiteral("contact_uid_uid"), {QStringLiteral("uid")}}};
    // The href each card served over CardDAV has where it is not the contact's UID (a phone chose
    // it). A row outlives its contact, so that the sync report can still name a deleted card.
    Table carddavHref =
        table("carddav_href", {text("server_key", 32), text("name", 255)},
              {QStringLiteral("server_key")}, {}, false, QStringLiteral("server_key"));
    carddavHref.addedLater = true;
    carddavHref.uniqueIndexes = {{QStringLiteral("carddav_href_name"), {QStringLiteral("name")}}};
    // The CardDAV address book's identity (one row), so that a sync token of another store is
    // known as such.
    Table carddavBook = table("carddav_book", {integer("id", true), text("book_id", 32)},
                              {QStringLiteral("id")}, QStringLiteral("id"));
    carddavBook.addedLater = true;
    // CardDAV accounts: per account the collection's version and the change-log row up to which
    // the desktop's changes went out; per account and contact where its card is, its version
    // and the card as last synced, and whether a desktop change waits to be sent.
    Table carddavCollection =
        table("carddav_collection",
              {text("account", 64), text("sync_token", 0), text("ctag", 0),
               integer("watermark", true, true)},
              {QStringLiteral("account")}, {}, false, QStringLiteral("account"));
    carddavCollection.addedLater = true;
    Table carddavState = table("carddav_state",
                               {text("account", 64), text("server_key", 32), text("href", 0),
                                text("etag", 0), text("card", 0), integer("pending", true, true)},
                               {QStringLiteral("account"), QStringLiteral("server_key")});
    carddavState.addedLater = true;
    // Stands in for a key over two columns, which Table cannot express with its single key names.
    // On MariaDB it becomes `account`(64),`server_key`(32).
    carddavState.uniqueIndexes = {{QStringLiteral("carddav_state_key"),
                                   {QStringLiteral("account"), QStringLiteral("server_key")}}};
    return {contacts,    groups,   contact2group, gender,      crvp,        synchronization,
            syncWindow,  protocol, contactUid,    carddavHref, carddavBook, carddavCollection,
            carddavState};
}

QString joined(Provider provider, const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out.append(quoted(provider, name));
    return out.join(QLatin1Char(','));
}

// The table options of every MariaDB table: transactions, full Unicode, and comparisons of the
// stored bytes as SQLite makes them (binary, trailing blanks counting).
const char *const serverTableOptions =
    " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin";
} // namespace

// Every driver other than QMYSQL counts as SQLite, also that of a connection that was never set
// up.
Provider providerOf(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QMYSQL") ? Provider::MariaDB : Provider::SQLite;
}

QStringList Table::columnNames() const
{
    QStringList names;
    for (const Column &c : columns)
        names.append(c.name);
    return names;
}

// Compares the case exactly, so a name taken from free text has to be lowered first, as orderBy()
// does. The pointer leads into this table's own list and is valid as long as that list stays
// unchanged; nullptr means there is no such column.
const Column *Table::column(const QString &name) const
{
    for (const Column &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Built once, at the first call, and kept until the program ends, so references and column
// pointers taken from it stay valid.
const QList<Table> &storeTables()
{
    static const QList<Table> tables = makeTables();
    return tables;
}

// Gives the VARCHAR width on MariaDB, or 0 for LONGTEXT. Only the text key is bounded, because a
// primary key cannot cover unbounded text; 255 characters take at most 1020 bytes. The declared
// width of the other columns therefore sets no limit there and serves merely as the length of an
// index prefix.
int serverTextWidth(const Table &table, const Column &column)
{
    // An index on MariaDB may take at most 3072 bytes, 768 characters of utf8mb4.
    return column.name == table.textKey ? 255 : 0;
}

// The identifier goes in unchanged, so it must be a plain name without a backtick.
QString quoted(Provider provider, const QString &identifier)
{
    if (provider == Provider::MariaDB)
        return QLatin1Char('`') + identifier + QLatin1Char('`');
    return identifier;
}

// Both forms give UTC as text like "2024-03-05 14:07:09", so moments written by either product
// compare and sort alike as plain text.
QString utcNow(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("DATE_FORMAT(UTC_TIMESTAMP(),'%Y-%m-%d %H:%i:%s')");
    return QStringLiteral("datetime('now')");
}

// Two NULLs count as equal and NULL against a value as different, where "=" would give NULL and
// drop the row from a condition.
QString nullSafeEqual(Provider provider, const QString &left, const QString &right)
{
    return left +
           (provider == Provider::MariaDB ? QStringLiteral(" <=> ") : QStringLiteral(" IS ")) +
           right;
}

// Must run on a MariaDB connection before other texts made here: literal() doubles quotes but
// leaves backslashes alone, which is right only under NO_BACKSLASH_ESCAPES. The SET replaces the
// whole mode of the session, so a mode set earlier and not named here is gone. SQLite needs no
// setup and gets an empty list.
QStringList sessionSetup(Provider provider)
{
    if (provider != Provider::MariaDB)
        return {};
    // Strict: a value a column cannot take is an error, never a silent cut. An id of 0 is kept
    // as given instead of taken for "give the next one". Without InnoDB there are no
    // transactions: refused rather than made in another engine.
    // "||" joins texts and a backslash in a literal is a backslash, as in SQLite, so that
    // statements and literals made for both products mean the same on each.
    return {QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_nopad_bin"),
            QStringLiteral("SET SESSION sql_mode='STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO,"
                           "NO_ENGINE_SUBSTITUTION,ERROR_FOR_DIVISION_BY_ZERO,PIPES_AS_CONCAT,"
                           "NO_BACKSLASH_ESCAPES'")};
}

namespace {
// CREATE TABLE for a server store with the table's indexes; with `ifMissing` each statement
// leaves what is there.
QStringList serverTable(const Table &t, qint64 nextId, bool ifMissing)
{
    const Provider provider = Provider::MariaDB;
    QStringList statements;
    QStringList defs;
    for (const Column &c : t.columns) {
        QString def = quoted(provider, c.name) + QLatin1Char(' ');
        if (c.kind == Kind::Integer) {
            def += QStringLiteral("BIGINT");
        } else {
            // Moments come through here as well as texts, since only integers are told apart
            // above; not being a text key, they end up as LONGTEXT.
            const int width = serverTextWidth(t, c);
            def +=
                width > 0 ? QStringLiteral("VARCHAR(%1)").arg(width) : QStringLiteral("LONGTEXT");
        }
        if (c.notNull || c.name == t.primaryKey || c.name == t.textKey)
            def += QStringLiteral(" NOT NULL");
        if (c.defaultZero)
            def += QStringLiteral(" DEFAULT 0");
        if (t.autoIncrement && c.name == t.primaryKey)
            def += QStringLiteral(" AUTO_INCREMENT");
        defs.append(def);
    }
    // At most one of these two clauses applies to a table of makeTables(); the server rejects a
    // table with two primary keys.
    if (!t.primaryKey.isEmpty())
        defs.append(QStringLiteral("PRIMARY KEY (%1)").arg(quoted(provider, t.primaryKey)));
    if (!t.textKey.isEmpty())
        defs.append(QStringLiteral("PRIMARY KEY (%1)").arg(quoted(provider, t.textKey)));
    const QString exists = ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString();
    QString sql = QStringLiteral("CREATE TABLE %1%2 (%3)")
                      .arg(exists, quoted(provider, t.name), defs.join(QLatin1Char(','))) +
                  QLatin1String(serverTableOptions);
    // Carries an id counter over: with nextId 501 the next row gets 501 even if the highest id
    // present is 300, so ids of deleted rows are not given again. 0 and 1 leave the server's own
    // start.
    if (t.autoIncrement && nextId > 1)
        sql += QStringLiteral(" AUTO_INCREMENT=%1").arg(nextId);
    statements.append(sql);
    // Adds one CREATE INDEX statement. Integers and the VARCHAR text key are indexed whole, other
    // columns by a prefix, because the server refuses an index on LONGTEXT without a length.
    // `exists` is reused here, so the indexes are as tolerant of a repeated run as the table.
    const auto index = [&](const Index &index, const QString &kind) {
        QStringList parts;
        for (const QString &name : index.columns) {
            const Column *c = t.column(name);
            // Unbounded text is indexed by its start, as wide as SQLite declares the column.
            parts.append(c && c->kind != Kind::Integer && serverTextWidth(t, *c) == 0
                             ? QStringLiteral("%1(%2)")
                                   .arg(quoted(provider, name))
                                   .arg(c->width > 0 ? c->width : 100)
                             : quoted(provider, name));
        }
        statements.append(QStringLiteral("CREATE %1INDEX %2%3 ON %4 (%5)")
                              .arg(kind, exists, quoted(provider, index.name),
                                   quoted(provider, t.name), parts.join(QLatin1Char(','))));
    };
    for (const Index &i : t.indexes)
        index(i, QString());
    for (const Index &i : t.uniqueIndexes)
        index(i, QStringLiteral("UNIQUE "));
    // Runs after the table's creation, since it alters contacts to add the generated order columns
    // and their index.
    if (t.name == QLatin1String("contacts"))
        statements << serverNameOrder();
    return statements;
}
} // namespace

// Only MariaDB stores are made here; SQLite gets an empty list. The statements carry no IF NOT
// EXISTS, so a table already there makes them fail instead of being taken over. `nextIds` pairs a
// table's name with the next id it is to give.
QStringList createTables(Provider provider, const QList<std::pair<QString, qint64>> &nextIds)
{
    if (provider != Provider::MariaDB)
        return {};
    // The version table first: whatever else a copy has made, a store whose version table holds
    // no row is one the copy has not finished (the copy writes that row last).
    QList<Table> tables = storeTables();
    // Moves crvp to the front and keeps the rest in the order of makeTables().
    std::stable_partition(tables.begin(), tables.end(),
                          [](const Table &t) { return t.name == QLatin1String("crvp"); });
    QStringList statements;
    for (const Table &t : std::as_const(tables)) {
        // A table not named in nextIds keeps 0 and so the server's default counter; if one is
        // named twice, the last entry counts.
        qint64 next = 0;
        for (const auto &[table, id] : nextIds)
            if (table == t.name)
                next = id;
        statements << serverTable(t, next, false);
    }
    return statements;
}

// Adds a single table to an existing store. Running it again does no harm, but a table that is
// there with other columns stays as it is.
QStringList createTableIfMissing(Provider provider, const Table &t)
{
    if (provider == Provider::MariaDB)
        return serverTable(t, 0, true);
    QStringList defs;
    for (const Column &c : t.columns) {
        QString def = c.name + QLatin1Char(' ');
        // SQLite does not enforce a declared width: VARCHAR(32) takes longer texts too. The widths
        // matter as a description, and as prefix lengths on MariaDB.
        if (c.kind == Kind::Integer)
            def += QStringLiteral("INTEGER");
        else if (c.kind == Kind::Moment)
            def += QStringLiteral("DATETIME");
        else
            def +=
                c.width > 0 ? QStringLiteral("VARCHAR(%1)").arg(c.width) : QStringLiteral("TEXT");
        // The order of the clauses matters: SQLite accepts AUTOINCREMENT only right behind PRIMARY
        // KEY, and only on a column declared exactly INTEGER.
        if (c.name == t.primaryKey || c.name == t.textKey)
            def += QStringLiteral(" PRIMARY KEY");
        if (t.autoIncrement && c.name == t.primaryKey)
            def += QStringLiteral(" AUTOINCREMENT");
        // Left out for the integer primary key, which is SQLite's rowid and cannot hold NULL
        // anyway.
        if (c.notNull && c.name != t.primaryKey)
            def += QStringLiteral(" NOT NULL");
        if (c.defaultZero)
            def += QStringLiteral(" DEFAULT 0");
        defs.append(def);
    }
    QStringList statements{QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                               .arg(t.name, defs.join(QLatin1Char(',')))};
    for (const Index &i : t.indexes)
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                          .arg(i.name, t.name, i.columns.join(QLatin1Char(',')));
    for (const Index &i : t.uniqueIndexes)
        statements << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                          .arg(i.name, t.name, i.columns.join(QLatin1Char(',')));
    return statements;
}

// The order insert, update, delete is part of the contract: changeLogTriggers() pairs these names
// with its events by position.
QStringList changeLogTriggerNames()
{
    return {QStringLiteral("InsertContact"), QStringLiteral("UpdateContact"),
            QStringLiteral("DeleteContact")};
}

// Each changed contact row adds one row to protocol; its order_id is left out so that the database
// numbers it. There is no IF NOT EXISTS, so triggers of these names must be gone before the
// statements run.
QStringList changeLogTriggers(Provider provider)
{
    // `row` says which version of the contact supplies the key. A deleted row has only OLD and an
    // inserted one only NEW; an update logs the key from before the change, so a contact whose key
    // goes from A to B is logged as 'u' under A.
    const struct {
        const char *event;
        const char *row;
        char operation;
    } kinds[] = {{"INSERT", "NEW", 'i'}, {"UPDATE", "OLD", 'u'}, {"DELETE", "OLD", 'd'}};
    const QStringList names = changeLogTriggerNames();
    QStringList statements;
    // Runs over both lists in step, hence the fixed count of three.
    for (int i = 0; i < 3; ++i) {
        const auto &k = kinds[i];
        if (provider == Provider::MariaDB) {
            statements.append(
                QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON `contacts` FOR EACH ROW INSERT INTO "
                               "`protocol` (`server_key`,`operation`,`protocol_datetime`) VALUES "
                               "(%3.`server_key`,'%4',%5)")
                    .arg(quoted(provider, names[i]), QLatin1String(k.event), QLatin1String(k.row),
                         QString(QLatin1Char(k.operation)), utcNow(provider)));
        } else {
            statements.append(
                QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON contacts BEGIN INSERT INTO protocol "
                               "(server_key,operation,protocol_datetime) VALUES "
                               "(%3.server_key,'%4',%5); END;")
                    .arg(names[i], QLatin1String(k.event), QLatin1String(k.row),
                         QString(QLatin1Char(k.operation)), utcNow(provider)));
        }
    }
    return statements;
}

// A missing table is no error, and a dropped table takes its own indexes and triggers with it.
QString dropTable(Provider provider, const QString &table)
{
    return QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(provider, table));
}

// The result can hold more than storeTables() knows, such as SQLite's own sqlite_sequence, so
// compare by name and not by count.
QString existingTablesQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral(
            "SELECT table_name FROM information_schema.TABLES WHERE table_schema = DATABASE()");
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
}

// Takes the table's name as its one bound value and gives the columns in the order of their
// definition. An unknown table yields no rows rather than an error.
QString columnsQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        // Generated columns are the server's own (the name order's): no copy or undo takes them.
        return QStringLiteral("SELECT column_name FROM information_schema.COLUMNS WHERE "
                              "table_schema = DATABASE() AND table_name = ? AND "
                              "is_generated = 'NEVER' ORDER BY ordinal_position");
    return QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid");
}

// Reads the counter, not the highest id present: after giving ids 1 to 5 and deleting 4 and 5 it
// still gives 5. One more than this is what createTables() takes as the next id. SQLite has no row
// for a table that has not given an id yet, and sqlite_sequence itself exists only once an
// AUTOINCREMENT table has been made.
QString lastGivenIdQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("SELECT AUTO_INCREMENT - 1 FROM information_schema.TABLES WHERE "
                              "table_schema = DATABASE() AND table_name = ?");
    return QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?");
}

// The columns come in the order insertRows() lists them, so a row read here can be bound there
// position by position.
QString selectAll(Provider provider, const Table &table)
{
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
        .arg(joined(provider, table.columnNames()), quoted(provider, table.name),
             joined(provider, table.orderBy));
}

// Needs rows * columns bound values, row after row: for groups with its four columns and rows = 2
// the text ends in VALUES (?,?,?,?),(?,?,?,?) and takes eight. `rows` must be at least 1, since 0
// leaves VALUES with nothing behind it.
QString insertRows(Provider provider, const Table &table, int rows)
{
    QString row = QStringLiteral("(?");
    for (int i = 1; i < table.columns.size(); ++i)
        row += QStringLiteral(",?");
    row += QLatin1Char(')');
    QStringList all;
    all.reserve(rows);
    for (int i = 0; i < rows; ++i)
        all.append(row);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(quoted(provider, table.name), joined(provider, table.columnNames()),
             all.join(QLatin1Char(',')));
}

// Gives several reads one unchanging view. MariaDB fixes that view at once and refuses writes;
// SQLite's BEGIN fixes it with the first read and does not itself forbid writing.
QString beginReadOnly(Provider provider)
{
    return provider == Provider::MariaDB
               ? QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY")
               : QStringLiteral("BEGIN");
}

// IMMEDIATE takes SQLite's write lock at the start, so a second writer is held up or refused here
// and not halfway through, when a read would have to turn into a write.
QString beginWrite(Provider provider)
{
    return provider == Provider::MariaDB ? QStringLiteral("START TRANSACTION")
                                         : QStringLiteral("BEGIN IMMEDIATE");
}

// Makes a quoted text such as 'O''Brien' for places where no value is bound. Backslashes stay as
// they are, which both products read alike after sessionSetup().
QString literal(const QString &text)
{
    // The way through UCS-4 turns half a surrogate pair into the replacement character, so the
    // statement can be encoded as valid Unicode.
    const QList<uint> chars = text.toUcs4();
    QString out =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size());
    // A NUL would end the statement text early in SQLite, so it is dropped; like() does the same
    // for its own pattern.
    out.remove(QChar(u'\0'));
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

namespace {
// `expression` with each of the characters removed (SQLite's replace, one per character).
QString withoutChars(QString expression, QLatin1String chars)
{
    // Every character adds one level of nesting, and it is put between quotes unescaped, so the
    // list must not hold a quote.
    for (const char c : chars)
        expression = QStringLiteral("replace(%1,'%2','')").arg(expression, QChar::fromLatin1(c));
    return expression;
}
} // namespace

// Turns free text into a comparable number inside SQL. "Tel. +49 (0)30 / 123-45 priv" first loses
// "Tel. ", then everything from "priv" on, then "(0)", then the separators, and "+" becomes "00":
// 00493012345. A text without a digit or "+" gives an empty result. Both branches must keep the
// same steps, or a number is found on one product and missed on the other.
QString phoneDigits(Provider provider, const QString &column)
{
    // The regular expressions for MariaDB spell out the same two sets; a character added here has
    // to be added there too.
    static const QLatin1String digits("0123456789+");
    static const QLatin1String separators(" /-.()");
    if (provider == Provider::MariaDB) {
        // Drops what stands before the first digit or "+".
        const QString lead = QStringLiteral("regexp_replace(%1,'^[^0-9+]+','')").arg(column);
        const QString cut =
            QStringLiteral("regexp_replace(%1,'(?s)[^0-9+ /.()-].*$','')").arg(lead);
        // "(0)" has to go before the separators: once the brackets are stripped, its zero could
        // not be told from a digit of the number.
        return QStringLiteral(
                   "replace(regexp_replace(replace(%1,'(0)',''),'[ /.()-]',''),'+','00')")
            .arg(cut);
    }
    // SQLite has no regular expressions, and its parser allows only a shallow nesting of
    // functions (the lookup puts this into subqueries). The number starts at the first digit or
    // "+": the least position of any of them, each searched with itself appended so that a
    // missing one counts as the end. ltrim() of the wanted characters leaves what follows the
    // number, whose length is cut off.
    QStringList starts;
    // For "Tel. +49" the search for "+" gives 6 and that for "4" gives 7, while a missing digit
    // gives 9, one past the end; the least, 6, is the start. With none present, substr() starts
    // past the end and gives an empty text.
    for (const char c : digits)
        starts << QStringLiteral("instr(%1||'%2','%2')").arg(column, QChar::fromLatin1(c));
    const QString lead = QStringLiteral("substr(%1,min(%2))").arg(column, starts.join(u','));
    // In "30 12 priv" ltrim() leaves "priv", so 10 - 4 = 6 characters are kept: "30 12 " with its
    // trailing blank, which goes with the other separators.
    const QString cut = QStringLiteral("substr(%1,1,length(%1)-length(ltrim(%1,'%2%3')))")
                            .arg(lead, digits, separators);
    return QStringLiteral("replace(%1,'+','00')")
        .arg(withoutChars(QStringLiteral("replace(%1,'(0)','')").arg(cut), separators));
}

// Gives a condition that matches like SQLite's LIKE on both products: A-Z without regard to case,
// other letters exactly. The server's columns compare by bytes, so there the pattern is rewritten
// as a regular expression: "a%b" becomes (?s)^[aA].*[bB]$ and "%mei_r%" becomes
// (?s)[mM][eE][iI].[rR].
QString like(Provider provider, const QString &expression, const QString &pattern)
{
    if (provider != Provider::MariaDB)
        return expression + QStringLiteral(" LIKE ") + literal(pattern);
    // Anchored at both ends as LIKE is; a pattern that starts or ends with "%" needs no anchor
    // there. "(?s)" lets "." take a line break, which "_" matches in SQLite.
    QString text = pattern;
    text.remove(QChar(u'\0')); // as literal() drops it from SQLite's pattern
    // Works on whole code points, so that a character outside the basic plane is one element and
    // not two halves.
    const QList<uint> chars = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = chars.size();
    const bool open = begin < end && chars[begin] == '%';
    while (begin < end && chars[begin] == '%')
        ++begin;
    // Looked at after the leading "%" are skipped, so a pattern of nothing but "%" has no end left
    // to test and openEnd stays false; the condition before the closing "$" makes up for that.
    const bool openEnd = begin < end && chars[end - 1] == '%';
    while (end > begin && chars[end - 1] == '%')
        --end;
    QString re = QStringLiteral("(?s)");
    if (!open)
        re += QLatin1Char('^');
    for (qsizetype i = begin; i < end; ++i) {
        const uint c = chars[i];
        if (c == '%') {
            re += QStringLiteral(".*");
        } else if (c == '_') {
            re += QLatin1Char('.');
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // Spells out both cases of the letter, because the comparison itself tells them apart.
            const QChar lower = QChar(c).toLower();
            re += QLatin1Char('[') + lower + lower.toUpper() + QLatin1Char(']');
        } else if (c < 0x80 && !((c >= '0' && c <= '9'))) {
            // Every other ASCII character is taken literally, control characters as escapes.
            re += QStringLiteral("\\x{%1}").arg(c, 0, 16);
        } else {
            re += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        }
    }
    // The second part covers a pattern of "%" alone, which must match everything and so gets no
    // anchor; an empty pattern is not open and becomes (?s)^$.
    if (!openEnd && !(open && begin == end))
        re += QLatin1Char('$');
    // The \x{..} escapes reach the regular expression engine intact only because the session reads
    // a backslash in a literal as a plain character.
    return expression + QStringLiteral(" REGEXP ") + literal(re);
}

namespace {
// The terms of an ORDER BY body, split at the commas outside brackets and quotes.
QStringList orderTerms(const QString &body)
{
    QStringList terms;
    QString term;
    // Commas count as separators at depth 0 only, so "coalesce(a,b) DESC, id" gives two terms and
    // not three.
    int depth = 0;
    QChar quote;
    for (QChar c : body) {
        // Inside quotes only the same quote character ends the text. A doubled quote closes and at
        // once reopens it, so 'it''s' stays in one piece.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            terms << term.trimmed();
            term.clear();
            continue;
        }
        term += c;
    }
    // The last term has no comma behind it. An empty body therefore yields one empty term, not an
    // empty list.
    terms << term.trimmed();
    return terms;
}

// Relies on makeTables() listing contacts; without that table the end of the loop would be
// undefined behaviour.
const Table &contactsTable()
{
    for (const Table &t : storeTables())
        if (t.name == QLatin1String("contacts"))
            return t;
    Q_UNREACHABLE();
}

// Begins the name of each SQLite name order index; nameOrderIndexes() finds them by it, so the
// name and the search must share this constant.
const QString germanPrefix = QStringLiteral("contacts_name_german_");
} // namespace

// Wraps an expression so that it sorts in German order. On MariaDB the cast also limits the
// comparison to the first `width` characters, 255 when no width is given; SQLite ignores the width
// but needs the collation registered on the connection that runs the statement.
QString germanText(Provider provider, const QString &expression, int width)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("CAST(%1 AS CHAR(%2) CHARACTER SET utf8mb4) COLLATE "
                              "utf8mb4_uca1400_nopad_as_cs")
            .arg(expression)
            .arg(width > 0 ? width : 255);
    return expression + QStringLiteral(" COLLATE ") + QLatin1String(GermanCollation::name);
}

// Rewrites an ORDER BY clause so that text columns of contacts sort in German order, and appends
// `tieBreak` unless a term already names it, which makes the order of equal names repeatable. On
// SQLite, "order by LastName desc" with the tie-break id becomes ORDER BY lastname COLLATE, the
// collation's name, then DESC,id. A text that does not start with ORDER BY comes back untouched,
// without the tie-break.
QString orderBy(Provider provider, const QString &order, const QString &tieBreak,
                bool overServerOrder)
{
    static const QRegularExpression head(QStringLiteral("^\\s*ORDER\\s+BY\\s+"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Takes a bare column with an optional qualifier and direction. A function call, a COLLATE or
    // a NULLS clause does not fit and is passed on as written.
    static const QRegularExpression plain(
        QStringLiteral("^(?:([A-Za-z_][A-Za-z0-9_]*)\\.)?([A-Za-z_][A-Za-z0-9_]*)"
                       "(?:\\s+(ASC|DESC))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(order);
    if (!m.hasMatch())
        return order;
    const Table &contacts = contactsTable();
    QStringList terms;
    // An empty tie-break counts as already present, so nothing is appended.
    bool tied = tieBreak.isEmpty();
    for (const QString &term : orderTerms(order.mid(m.capturedLength()))) {
        const QRegularExpressionMatch p = plain.match(term);
        const Column *column = p.hasMatch() ? contacts.column(p.captured(2).toLower()) : nullptr;
        // Only the unqualified name counts; after "c.id" the tie-break id is still appended, which
        // costs little and changes no order.
        if (column && column->name == tieBreak && p.captured(1).isEmpty())
            tied = true;
        // Expressions, unknown names, integers and moments keep their own order, as a German
        // collation has no use there.
        if (!column || column->kind != Kind::Text) {
            terms << term;
            continue;
        }
        const QString name = p.captured(1).isEmpty()
                                 ? column->name
                                 : p.captured(1) + QLatin1Char('.') + column->name;
        QString collated = germanText(provider, name, column->width);
        // With overServerOrder the rows must offer the generated columns lastname_order and
        // firstname_order. Sorting by these lets the server read its name order index instead of
        // computing a cast for every row. Qualified names keep the cast.
        if (overServerOrder && provider == Provider::MariaDB && p.captured(1).isEmpty())
            for (const auto &[orderColumn, width] : serverOrderColumns)
                if (column->name == QLatin1String(orderColumn))
                    collated = column->name + QStringLiteral("_order");
        // The direction has to follow the COLLATE clause, so it is put back last.
        if (!p.captured(3).isEmpty())
            collated += QLatin1Char(' ') + p.captured(3).toUpper();
        terms << collated;
    }
    if (!tied)
        terms << tieBreak;
    return QStringLiteral("ORDER BY ") + terms.join(QLatin1Char(','));
}

// Can be run again on a store that has the columns or the index already, as each part carries IF
// NOT EXISTS. Within the single ALTER the columns come before the index that names them.
QStringList serverNameOrder()
{
    const Provider p = Provider::MariaDB;
    QStringList parts;
    QStringList indexed;
    for (const auto &[column, width] : serverOrderColumns) {
        const QString name = QLatin1String(column) + QStringLiteral("_order");
        // The column's width and the cast inside germanText() are the same number, so the computed
        // value fits its column under the strict mode. VIRTUAL stores no copy in the row; the
        // sorted values live in the index.
        parts << QStringLiteral("ADD COLUMN IF NOT EXISTS %1 VARCHAR(%2) CHARACTER SET utf8mb4 "
                                "COLLATE utf8mb4_uca1400_nopad_as_cs AS (%3) VIRTUAL INVISIBLE")
                     .arg(quoted(p, name))
                     .arg(width)
                     .arg(germanText(p, quoted(p, QLatin1String(column)), width));
        indexed << quoted(p, name);
    }
    parts << QStringLiteral("ADD INDEX IF NOT EXISTS %1 (%2)")
                 .arg(quoted(p, QLatin1String(serverOrderIndex)), indexed.join(QLatin1Char(',')));
    return {QStringLiteral("ALTER TABLE %1 ").arg(quoted(p, QStringLiteral("contacts"))) +
            parts.join(QStringLiteral(", "))};
}

// Counts index columns, not indexes: the server lists one row per column, so an index over both
// names gives 2. Test for more than 0.
QString serverNameOrderProbe()
{
    return QStringLiteral("SELECT count(*) FROM information_schema.STATISTICS WHERE "
                          "table_schema = DATABASE() AND table_name = 'contacts' AND "
                          "index_name = '%1'")
        .arg(QLatin1String(serverOrderIndex));
}

// The collation's version is part of the name because an index holds its entries in the order of
// the collation that built it; under another version it would be searched in the wrong order. An
// empty name means that there is no version to build for.
QString nameOrderIndexName()
{
    const QString version = GermanCollation::version();
    return version.isEmpty() ? QString() : germanPrefix + version;
}

// Empty when there is no version, so the caller must not run the result unseen.
QString nameOrderIndex()
{
    const QString name = nameOrderIndexName();
    if (name.isEmpty())
        return QString();
    // The expressions must carry the same collation as the terms orderBy() makes, or SQLite sorts
    // by itself and leaves the index unused. The width plays no part in SQLite.
    return QStringLiteral("CREATE INDEX %1 ON contacts (%2, %3)")
        .arg(name, germanText(Provider::SQLite, QStringLiteral("lastname"), 0),
             germanText(Provider::SQLite, QStringLiteral("firstname"), 0));
}

// Finds the indexes of all collation versions, so that those not named nameOrderIndexName() can be
// recognised. substr() is used because LIKE would take the underscores in the prefix as wildcards.
QString nameOrderIndexes()
{
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND "
                          "tbl_name='contacts' AND substr(name,1,%1)='%2'")
        .arg(germanPrefix.size())
        .arg(germanPrefix);
}

// A contact without a birthday gives NULL and is not matched. Compared are day and month, as in
// '0506' for 5 June.
QString birthdayToday(Provider provider)
{
    // The offset is fixed when the text is made, so build it anew for each query rather than
    // keeping it across a clock change. At UTC+2 it is 7200 / 60 = 120 minutes: 23:30 UTC on 4
    // June counts as 5 June.
    if (provider == Provider::MariaDB)
        // The desktop's date, as SQLite's 'localtime' gives it: the server's clock in UTC moved by
        // the desktop's offset (MariaDB's session zones end at +13:00).
        return QStringLiteral("DATE_FORMAT(UTC_TIMESTAMP() + INTERVAL %1 MINUTE,'%d%m') = "
                              "DATE_FORMAT(birthday,'%d%m')")
            .arg(QDateTime::currentDateTime().offsetFromUtc() / 60);
    return QStringLiteral("strftime('%d%m','now','localtime') = strftime('%d%m',birthday)");
}

// Sorts by the calendar and leaves the year out: 1990-03-05 comes before 1950-11-01. The parts
// have two digits, so their order as text is right. Missing birthdays come first on both products.
QString birthdayOrder(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("ORDER BY DATE_FORMAT(birthday,'%m'), DATE_FORMAT(birthday,'%d')");
    return QStringLiteral("ORDER BY strftime('%m',birthday), strftime('%d',birthday)");
}

// The two products report a missing table differently: SQLite gives no row, MariaDB fails the
// statement, since the table itself is read. An existing table gives a row even when empty,
// because a count of 0 still meets ">= 0". `temporary` selects the schema in SQLite and has no
// effect on MariaDB.
QString tableProbe(Provider provider, const QString &table, bool temporary)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("SELECT 1 FROM DUAL WHERE (SELECT count(*) FROM %1) >= 0")
            .arg(quoted(provider, table));
    return QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type='table' AND name=%2")
        .arg(temporary ? QStringLiteral("temp") : QStringLiteral("main"), literal(table));
}

// On MariaDB the column names come from `select` and `columns` goes unused, so the select must
// yield those same names in that order. SQLite's copy is declared without types, so that values
// are kept without conversion; its table has to be made before the INSERT fills it.
QStringList temporaryCopy(Provider provider, const QString &table, const QStringList &columns,
                          const QString &select)
{
    const QString list = columns.join(QLatin1Char(','));
    if (provider == Provider::MariaDB)
        return {QStringLiteral("CREATE TEMPORARY TABLE %1 AS %2").arg(table, select)};
    return {QStringLiteral("CREATE TEMP TABLE %1 (%2)").arg(table, list),
            QStringLiteral("INSERT INTO %1 %2").arg(table, select)};
}

// TEMPORARY and the temp schema keep a permanent table of the same name from being dropped. There
// is no IF EXISTS, so a missing copy is an error.
QString dropTemporary(Provider provider, const QString &table)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("DROP TEMPORARY TABLE %1").arg(table);
    return QStringLiteral("DROP TABLE temp.%1").arg(table);
}

// Writes the listed columns back from a copy that must also hold id. Contacts absent from the copy
// stay as they are, and contacts deleted since are not brought back.
QString restoreContacts(Provider provider, const QStringList &columns, const QString &copy)
{
    if (provider == Provider::MariaDB) {
        QStringList sets;
        for (const QString &c : columns)
            sets << QStringLiteral("c.%1=s.%1").arg(c);
        return QStringLiteral("UPDATE contacts c JOIN %1 s ON s.id=c.id SET %2")
            .arg(copy, sets.join(QLatin1Char(',')));
    }
    const QString list = columns.join(QLatin1Char(','));
    // Without the WHERE, each contact missing from the copy would have these columns set to NULL,
    // because the subquery finds no row for it.
    return QStringLiteral("UPDATE contacts SET (%1)=(SELECT %1 FROM %2 s WHERE s.id=contacts.id) "
                          "WHERE id IN (SELECT id FROM %2)")
        .arg(list, copy);
}

// SQLite's rowid tells apart rows that are equal in every column. MariaDB offers no such column,
// and callers have to handle the empty name.
QString linkRowKey(Provider provider)
{
    return provider == Provider::MariaDB ? QString() : QStringLiteral("rowid");
}

// Creation fails while two contacts share a key, so the rows found by duplicateKeys() have to be
// settled first. Several NULL keys are allowed, several empty ones are not.
QString serverKeyIndex(Provider provider)
{
    // The key column is unbounded text on MariaDB, which indexes its start only: the keys are
    // 32 digits.
    if (provider == Provider::MariaDB)
        return QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS contacts_server_key_unique ON "
                              "contacts (server_key(32))");
    return QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS contacts_server_key_unique ON contacts (server_key)");
}

// A row means that the index is there, no row that it is not.
QString serverKeyIndexProbe(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("SELECT 1 FROM information_schema.statistics WHERE "
                              "table_schema=DATABASE() AND table_name='contacts' AND "
                              "index_name='contacts_server_key_unique' LIMIT 1");
    return QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND "
                          "name='contacts_server_key_unique'");
}

// MariaDB needs the table named, as index names belong to a table there; in SQLite they belong to
// the whole database.
QString dropPlainServerKeyIndex(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("DROP INDEX IF EXISTS contacts_server_key ON contacts");
    return QStringLiteral("DROP INDEX IF EXISTS contacts_server_key");
}

// Lists contacts with an empty key, even a single one, and those sharing a key. Equal keys stand
// together with the lowest id first: if 3 and 9 share a key and 5 has an empty one, the order is
// 5, 3, 9. NULL keys are not reported.
QString duplicateKeys()
{
    return QStringLiteral("SELECT id,server_key FROM contacts WHERE server_key='' OR server_key IN "
                          "(SELECT server_key FROM contacts GROUP BY server_key HAVING "
                          "count(*)>1) ORDER BY server_key,id");
}

// Matters to code that derives the ids of a LOAD DATA from the first one: in mode 2 sessions
// writing at the same time may take ids in between.
QString autoIncrementLockModeQuery()
{
    return QStringLiteral("SELECT @@innodb_autoinc_lock_mode");
}

// The file must be UTF-8 with tabs between fields, a line feed after each row, and tabs, line
// feeds and backslashes inside values escaped by a backslash; \N stands for NULL. `columns` gives
// the order of the fields. The lone backslash in ESCAPED BY is a complete literal only under
// NO_BACKSLASH_ESCAPES.
QString loadLocalFile(const QString &fileName, const QString &table, const QStringList &columns)
{
    QStringList quotedColumns;
    for (const QString &c : columns)
        quotedColumns << quoted(Provider::MariaDB, c);
    // All three values go in with one arg() call, so a "%2" within the file name is not taken for
    // a placeholder.
    return QStringLiteral("LOAD DATA LOCAL INFILE %1 INTO TABLE %2 CHARACTER SET utf8mb4 FIELDS "
                          "TERMINATED BY X'09' ENCLOSED BY '' ESCAPED BY '\\' LINES TERMINATED "
                          "BY X'0A' (%3)")
        .arg(literal(fileName), quoted(Provider::MariaDB, table),
             quotedColumns.join(QLatin1Char(',')));
}

// Needed after loadLocalFile(): with LOCAL the server turns bad values and duplicate keys into
// warnings, and the statement succeeds all the same. Ask on the same connection before running
// anything else, as later statements replace the list.
QString warningCountQuery()
{
    return QStringLiteral("SELECT @@warning_count");
}

QString firstWarningQuery()
{
    return QStringLiteral("SHOW WARNINGS LIMIT 1");
}

// Holds for the connection that did the insert. After an insert of several rows it is the first id
// given, not the last: 11 for rows 11, 12 and 13.
QString lastInsertIdQuery()
{
    return QStringLiteral("SELECT LAST_INSERT_ID()");
}

// Read this on the connection whose statements may have to be cancelled, before it is busy;
// cancelStatementOf() takes the number.
QString sessionIdQuery()
{
    return QStringLiteral("SELECT CONNECTION_ID()");
}

// Has to be sent over a second connection, because the first is waiting for its statement. QUERY
// ends that statement and leaves the connection open.
QString cancelStatementOf(qint64 session)
{
    return QStringLiteral("KILL QUERY %1").arg(session);
}

// Gives 1 while a transaction is open. Statements such as CREATE TABLE commit implicitly on
// MariaDB, so a transaction can be over without a COMMIT having been sent.
QString inTransactionQuery()
{
    return QStringLiteral("SELECT @@in_transaction");
}

} // namespace SqlDialect
