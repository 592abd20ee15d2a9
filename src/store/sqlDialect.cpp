#include "sqlDialect.h"

namespace SqlDialect {

namespace {
Column integer(const char *name, bool notNull = false, bool defaultZero = false)
{
    return {QString::fromLatin1(name), Kind::Integer, 0, notNull, defaultZero};
}
Column text(const char *name, int width = 0)
{
    return {QString::fromLatin1(name), Kind::Text, width};
}
Column moment(const char *name, bool notNull = false)
{
    return {QString::fromLatin1(name), Kind::Moment, 0, notNull};
}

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

QList<Table> makeTables()
{
    Table contacts = table(
        "contacts", {integer("id", true),       text("lastname", 60),      text("firstname", 60),
                     text("salutation", 20),    text("title", 40),         moment("birthday"),
                     integer("gender_id"),      text("street", 100),       text("postcode", 20),
                     text("city", 100),         text("country", 50),       text("phone", 50),
                     text("fax", 50),           text("mobil", 50),         text("mail", 100),
                     text("web", 100),          text("organisation", 120), text("work_street", 100),
                     text("work_postcode", 20), text("work_city", 100)},
        {QStringLiteral("id")}, QStringLiteral("id"), true, {},
        {{QStringLiteral("contacts_name"),
          {QStringLiteral("lastname"), QStringLiteral("firstname"), QStringLiteral("street")}}});
    for (int i = 1; i <= 10; ++i)
        contacts.columns.append({QStringLiteral("definably%1").arg(i), Kind::Text, 100});
    contacts.columns.append(text("memo"));
    contacts.columns.append(moment("created", true));
    contacts.columns.append(moment("modified", true));
    // Added by the upgrade, hence last.
    contacts.columns.append(text("server_key", 32));

    const Table groups = table("groups",
                               {integer("id", true), integer("parent", true, true),
                                integer("treelevel", true, true), text("name", 100)},
                               {QStringLiteral("id")}, QStringLiteral("id"), true);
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
    const Table syncWindow = table(
        "sync_window", {text("client_id", 32), integer("order_id", true), moment("sync_datetime")},
        {QStringLiteral("client_id")}, {}, false, QStringLiteral("client_id"));
    const Table protocol = table("protocol",
                                 {integer("order_id", true), text("server_key", 32),
                                  text("operation", 1), moment("protocol_datetime")},
                                 {QStringLiteral("order_id")}, QStringLiteral("order_id"), true);
    return {contacts, groups, contact2group, gender, crvp, synchronization, syncWindow, protocol};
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

QStringList Table::columnNames() const
{
    QStringList names;
    for (const Column &c : columns)
        names.append(c.name);
    return names;
}

const Column *Table::column(const QString &name) const
{
    for (const Column &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

const QList<Table> &storeTables()
{
    static const QList<Table> tables = makeTables();
    return tables;
}

int serverTextWidth(const Table &table, const Column &column)
{
    // An index on MariaDB may take at most 3072 bytes, 768 characters of utf8mb4.
    return column.name == table.textKey ? 255 : 0;
}

QString quoted(Provider provider, const QString &identifier)
{
    if (provider == Provider::MariaDB)
        return QLatin1Char('`') + identifier + QLatin1Char('`');
    return identifier;
}

QString utcNow(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("DATE_FORMAT(UTC_TIMESTAMP(),'%Y-%m-%d %H:%i:%s')");
    return QStringLiteral("datetime('now')");
}

QString nullSafeEqual(Provider provider, const QString &left, const QString &right)
{
    return left +
           (provider == Provider::MariaDB ? QStringLiteral(" <=> ") : QStringLiteral(" IS ")) +
           right;
}

QStringList sessionSetup(Provider provider)
{
    if (provider != Provider::MariaDB)
        return {};
    // Strict: a value a column cannot take is an error, never a silent cut. An id of 0 is kept
    // as given instead of taken for "give the next one". Without InnoDB there are no
    // transactions: refused rather than made in another engine.
    return {QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_nopad_bin"),
            QStringLiteral("SET SESSION sql_mode='STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO,"
                           "NO_ENGINE_SUBSTITUTION,ERROR_FOR_DIVISION_BY_ZERO'")};
}

QStringList createTables(Provider provider, const QList<std::pair<QString, qint64>> &nextIds)
{
    if (provider != Provider::MariaDB)
        return {};
    QStringList statements;
    for (const Table &t : storeTables()) {
        QStringList defs;
        for (const Column &c : t.columns) {
            QString def = quoted(provider, c.name) + QLatin1Char(' ');
            if (c.kind == Kind::Integer) {
                def += QStringLiteral("BIGINT");
            } else {
                const int width = serverTextWidth(t, c);
                def += width > 0 ? QStringLiteral("VARCHAR(%1)").arg(width)
                                 : QStringLiteral("LONGTEXT");
            }
            if (c.notNull || c.name == t.primaryKey || c.name == t.textKey)
                def += QStringLiteral(" NOT NULL");
            if (c.defaultZero)
                def += QStringLiteral(" DEFAULT 0");
            if (t.autoIncrement && c.name == t.primaryKey)
                def += QStringLiteral(" AUTO_INCREMENT");
            defs.append(def);
        }
        if (!t.primaryKey.isEmpty())
            defs.append(QStringLiteral("PRIMARY KEY (%1)").arg(quoted(provider, t.primaryKey)));
        if (!t.textKey.isEmpty())
            defs.append(QStringLiteral("PRIMARY KEY (%1)").arg(quoted(provider, t.textKey)));
        QString sql = QStringLiteral("CREATE TABLE %1 (%2)")
                          .arg(quoted(provider, t.name), defs.join(QLatin1Char(','))) +
                      QLatin1String(serverTableOptions);
        for (const auto &[table, next] : nextIds)
            if (table == t.name && t.autoIncrement && next > 1)
                sql += QStringLiteral(" AUTO_INCREMENT=%1").arg(next);
        statements.append(sql);
        for (const Index &index : t.indexes) {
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
            statements.append(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                  .arg(quoted(provider, index.name), quoted(provider, t.name),
                                       parts.join(QLatin1Char(','))));
        }
    }
    return statements;
}

QStringList changeLogTriggerNames()
{
    return {QStringLiteral("InsertContact"), QStringLiteral("UpdateContact"),
            QStringLiteral("DeleteContact")};
}

QStringList changeLogTriggers(Provider provider)
{
    const struct {
        const char *event;
        const char *row;
        char operation;
    } kinds[] = {{"INSERT", "NEW", 'i'}, {"UPDATE", "OLD", 'u'}, {"DELETE", "OLD", 'd'}};
    const QStringList names = changeLogTriggerNames();
    QStringList statements;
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

QString dropTable(Provider provider, const QString &table)
{
    return QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(provider, table));
}

QString existingTablesQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral(
            "SELECT table_name FROM information_schema.TABLES WHERE table_schema = DATABASE()");
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
}

QString columnsQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("SELECT column_name FROM information_schema.COLUMNS WHERE "
                              "table_schema = DATABASE() AND table_name = ? ORDER BY "
                              "ordinal_position");
    return QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid");
}

QString lastGivenIdQuery(Provider provider)
{
    if (provider == Provider::MariaDB)
        return QStringLiteral("SELECT AUTO_INCREMENT - 1 FROM information_schema.TABLES WHERE "
                              "table_schema = DATABASE() AND table_name = ?");
    return QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?");
}

QString selectAll(Provider provider, const Table &table)
{
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
        .arg(joined(provider, table.columnNames()), quoted(provider, table.name),
             joined(provider, table.orderBy));
}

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

QString beginReadOnly(Provider provider)
{
    return provider == Provider::MariaDB
               ? QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY")
               : QStringLiteral("BEGIN");
}

QString beginWrite(Provider provider)
{
    return provider == Provider::MariaDB ? QStringLiteral("START TRANSACTION")
                                         : QStringLiteral("BEGIN IMMEDIATE");
}

} // namespace SqlDialect
