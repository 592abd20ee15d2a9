/*
 * Gives the group tests a database of their own and compact text forms to compare results with.
 * Store opens the database when it is constructed, and its helpers write rows and read values back
 * through the connection of data. A failed setup, scalar() or run() ends the whole process through
 * qFatal instead of failing a single test. describe() and find() work on the trees that data
 * returns.
 */
#pragma once

#include "testDataRoot.h"

#include "store/dataModul.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

// A version-1 database with the data module connected to it.
struct Store {
    // Declared before data, so it is destroyed after data and outlasts the object working on its
    // database.
    TestDataRoot root;
    Tdata data;

    Store()
    {
        data.setDatabaseFile(root.database());
        if (!data.ConnectToServer() || !data.DBUpgrade(0))
            qFatal("cannot open the test database: %s", qPrintable(data.lastError()));
    }

    // Inserts a group row as it is, so that broken trees can be made too; returns its id.
    int group(const QString &name, int parent = 0, int level = -1)
    {
        // Parent 0 gives level 0, and a parent on level 1 gives level 2. A parent id without a row
        // needs an explicit level, because levelOf() ends the run when it finds no row.
        if (level < 0)
            level = parent == 0 ? 0 : levelOf(parent) + 1;
        data.insertGroupTree(parent, level, name);
        return scalar(QStringLiteral("SELECT max(id) FROM groups")).toInt();
    }

    int levelOf(int id)
    {
        return scalar(QStringLiteral("SELECT treelevel FROM groups WHERE id=%1").arg(id)).toInt();
    }

    void link(int contact, int group)
    {
        run(QStringLiteral("INSERT INTO contact2group (contact_id,group_id) VALUES (%1,%2)")
                .arg(contact)
                .arg(group));
    }

    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(data.database());
        if (!q.exec(sql) || !q.next())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return q.value(0);
    }

    void run(const QString &sql)
    {
        QSqlQuery q(data.database());
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }

    // The link rows as "contact:group" in row order.
    QStringList links()
    {
        QStringList rows;
        QSqlQuery q(data.database());
        // Rowid order lets tests check the order in which links were written; duplicate rows stay
        // separate entries.
        q.exec(QStringLiteral("SELECT contact_id, group_id FROM contact2group ORDER BY rowid"));
        while (q.next())
            rows << q.value(0).toString() + QLatin1Char(':') + q.value(1).toString();
        return rows;
    }
};

// A forest written as "name[children],name" with "*" after checked and "^" after imaged nodes.
inline QString describe(const QList<GroupTreeNode> &nodes, bool marks = true)
{
    QStringList parts;
    for (const GroupTreeNode &n : nodes) {
        QString s = n.name;
        if (marks && n.checked)
            s += QLatin1Char('*');
        if (marks && n.image)
            s += QLatin1Char('^');
        if (!n.children.isEmpty())
            s += QLatin1Char('[') + describe(n.children, marks) + QLatin1Char(']');
        parts << s;
    }
    return parts.join(QLatin1Char(','));
}

// Searches depth first and returns the first match, or null. The pointer refers into the given
// list, so that list must outlive it.
inline const GroupTreeNode *find(const QList<GroupTreeNode> &nodes, const QString &name)
{
    for (const GroupTreeNode &n : nodes) {
        if (n.name == name)
            return &n;
        if (const GroupTreeNode *found = find(n.children, name))
            return found;
    }
    return nullptr;
}
