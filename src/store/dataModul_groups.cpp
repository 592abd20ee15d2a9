/*
 * Reads and writes the tree of contact groups and the links between contacts and groups. The tree
 * reads run one statement sorted by level and name and nest its rows in a single pass, which
 * relies on a parent's row coming before those of its children. The tree writes share the groups
 * query, so each of them prepares it anew and finishes it at the end. Deleting a subtree and
 * saving the groups of contacts run in a WriteScope that is rolled back on an error; the smaller
 * calls open none and leave that to their caller.
 */
#include "dataModul.h"
#include "writeScope.h"

#include "base/localizer.h"

// Group tree operations of the data module.

#include <QHash>
#include <QSqlError>
#include <QSqlRecord>

#include <optional>
#include <vector>

namespace {

// One row of a group statement, in statement order.
struct GroupRow {
    int id = 0;
    // A group at the top has 0 here, which is also what a NULL in the column reads as.
    int parent = 0;
    QString name;
    bool checked = false;
};

// Builds the forest the way the view used to be filled: each row goes under the node whose id is
// its parent, else it becomes a top-level node after the existing ones. The parent is found
// through a hash instead of scanning every node, so loading stays linear in the number of
// groups. A group appears once even when the statement repeats it (a duplicate link row of the
// contact joins it twice); it is then checked if any of its rows is.
class GroupForestBuilder
{
public:
    void add(const GroupRow &row, bool image)
    {
        const auto existing = m_index.constFind(row.id);
        if (existing != m_index.constEnd()) {
            m_nodes[*existing].node.checked |= row.checked;
            return;
        }
        const int index = int(m_nodes.size());
        Slot slot;
        slot.node.id = row.id;
        slot.node.name = row.name;
        slot.node.image = image;
        slot.node.checked = row.checked;
        m_nodes.push_back(std::move(slot));
        // A parent counts only when its row came earlier. From the rows 1 (parent 0), 4 (parent 1)
        // and 6 (parent 9), group 4 goes under 1, while 6, whose parent is not there, becomes a
        // root. Children are kept as slot numbers because pointers into m_nodes would break when
        // the vector grows.
        const auto parent = m_index.constFind(row.parent);
        if (parent != m_index.constEnd())
            m_nodes[*parent].children.push_back(index);
        else
            m_roots.push_back(index);
        // Entered only after the parent lookup: a group that names itself as its parent is not
        // found there and becomes a root. As its own child it would hang under no root and be
        // missing from the result.
        m_index.insert(row.id, index);
    }

    // Moves the nodes out of their slots, so a builder can be used for one result only. Roots and
    // children keep the order in which their rows were added.
    QList<GroupTreeNode> take()
    {
        QList<GroupTreeNode> result;
        result.reserve(qsizetype(m_roots.size()));
        for (int root : m_roots)
            result.append(build(root));
        return result;
    }

private:
    struct Slot {
        GroupTreeNode node;
        // These slot numbers are higher than the slot's own, since a child is added after its
        // parent. No cycle can arise from that, whatever the parent column holds, and build()
        // comes to an end.
        std::vector<int> children;
    };

    // A slot is listed once, either in m_roots or under one parent, so it is visited once and its
    // node can be moved instead of copied. The recursion goes as deep as the tree.
    GroupTreeNode build(int index)
    {
        Slot &slot = m_nodes[size_t(index)];
        GroupTreeNode node = std::move(slot.node);
        node.children.reserve(qsizetype(slot.children.size()));
        for (int child : slot.children)
            node.children.append(build(child));
        return node;
    }

    std::vector<Slot> m_nodes;
    std::vector<int> m_roots;
    QHash<int, int> m_index; // group id -> slot
};

// Group ids arrive as decimal texts; anything else must not end up in a link row.
qlonglong groupIdValue(const QString &text)
{
    bool ok = false;
    // Blanks around the number are accepted, so " 12 " gives 12. An empty text, "3a" or a number
    // too large for 64 bits throws, and the message quotes the text as it was given.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw DbError(translate("messageInvalidNumber", "Ungültige Nummer \"%1\".").arg(text));
    return value;
}

void prepare(QSqlQuery &query, const QString &sql)
{
    // The shared query may still hold the result of an earlier statement, which ends here before
    // the new text is set. A statement the database refuses throws at this point, before values
    // are bound.
    query.finish();
    if (!query.prepare(sql))
        throw DbError(query.lastError());
}

// Every group with the link of contact :P1 where there is one, by level and name; where
// narrows it (for example to the contact's own groups).
QString contactGroupsJoin(const QString &level, const QString &where)
{
    // The contact is matched in the ON part, so a group it is not linked to stays in the result
    // with a NULL contact_id; a condition on cg in `where` drops those rows. `where` must end in a
    // blank, as ORDER BY follows it directly. The level column goes in as text because a column
    // name cannot be bound.
    return QStringLiteral("SELECT g.id, g.parent, g.%1, g.name, cg.contact_id FROM ").arg(level) +
           QStringLiteral("groups g LEFT JOIN contact2group cg ON g.id=cg.group_id AND "
                          "cg.contact_id=:P1 ") +
           where + QStringLiteral("ORDER BY g.%1 ASC, g.name ASC").arg(level);
}
} // namespace

QList<GroupTreeNode> Tdata::FillGroupTree(bool checks)
{
    const QString level = levelColumn();
    groupsQuery().finish();
    // Sorting by level brings a parent before its children, which the builder needs to nest them;
    // the name then sorts the siblings.
    exec(groupsQuery(),
         QStringLiteral("SELECT * FROM groups ORDER BY %1 ASC, name ASC;").arg(level));
    const QSqlRecord record = groupsQuery().record();
    // SELECT * leaves the order of the columns to the table, so their positions are looked up by
    // name, once before the loop.
    const int idField = record.indexOf(QStringLiteral("id"));
    const int parentField = record.indexOf(QStringLiteral("parent"));
    const int nameField = record.indexOf(QStringLiteral("name"));
    GroupForestBuilder builder;
    while (groupsQuery().next()) {
        GroupRow row;
        row.id = groupsQuery().value(idField).toInt();
        row.parent = groupsQuery().value(parentField).toInt();
        row.name = groupsQuery().value(nameField).toString();
        // The flag goes to the builder as the node's image; no node is checked here, since no
        // contact is involved.
        builder.add(row, checks);
    }
    groupsQuery().finish();
    return builder.take();
}

QList<GroupTreeNode> Tdata::FillContactTree(int contactId)
{
    const QString level = levelColumn();
    prepare(groupsQuery(), contactGroupsJoin(level, QString()));
    groupsQuery().bindValue(QStringLiteral(":P1"), contactId);
    exec(groupsQuery());
    GroupForestBuilder builder;
    while (groupsQuery().next()) {
        GroupRow row;
        // The positions follow the select list of contactGroupsJoin: id, parent, level, name,
        // contact_id. The level at position 2 serves the sorting alone and is not read.
        row.id = groupsQuery().value(0).toInt();
        row.parent = groupsQuery().value(1).toInt();
        row.name = groupsQuery().value(3).toString();
        const QVariant linked = groupsQuery().value(4);
        // NULL marks a group the contact is not in. It is tested first because NULL reads as 0 and
        // would match a contactId of 0.
        row.checked = !linked.isNull() && linked.toInt() == contactId;
        builder.add(row, true);
    }
    groupsQuery().finish();
    return builder.take();
}

void Tdata::insertGroupTree(int inParent, int inLevel, const QString &inName)
{
    // The level is stored as given and not compared with the parent's. The tree reads sort by it,
    // so a child whose level is not above its parent's can be read first and then appears at the
    // top.
    prepare(groupsQuery(),
            QStringLiteral("Insert INTO groups (parent,%1,name) VALUES (:parent,:level,:name)")
                .arg(levelColumn()));
    groupsQuery().bindValue(QStringLiteral(":parent"), inParent);
    groupsQuery().bindValue(QStringLiteral(":level"), inLevel);
    // An empty name is stored as an empty text, not as NULL.
    groupsQuery().bindValue(QStringLiteral(":name"), inName.isNull() ? QStringLiteral("") : inName);
    exec(groupsQuery());
    groupsQuery().finish();
}

void Tdata::updateGroupTree(int inID, const QString &inName)
{
    prepare(groupsQuery(), QStringLiteral("UPDATE groups SET name = :name WHERE id = :id"));
    groupsQuery().bindValue(QStringLiteral(":name"), inName.isNull() ? QStringLiteral("") : inName);
    groupsQuery().bindValue(QStringLiteral(":id"), inID);
    exec(groupsQuery());
    groupsQuery().finish();
}

void Tdata::deleteGroupTree(int inID)
{
    // Takes the group and its direct children, but no deeper levels; the links removed below are
    // those of the group itself. That is why deleteGroupSubtree calls this for the children first,
    // which clears their links and their own children too.
    prepare(groupsQuery(), QStringLiteral("DELETE FROM groups WHERE id = :id OR parent = :id"));
    groupsQuery().bindValue(QStringLiteral(":id"), inID);
    exec(groupsQuery());
    prepare(groupsQuery(), QStringLiteral("DELETE FROM contact2group WHERE group_id = :id"));
    groupsQuery().bindValue(QStringLiteral(":id"), inID);
    exec(groupsQuery());
    groupsQuery().finish();
}

void Tdata::deleteGroupSubtree(const GroupTreeNode &node)
{
    WriteScope transaction(database(), QStringLiteral("crvp_group_write"));
    try {
        // Post order without recursion: a node is deleted once all of its children are.
        struct Pending {
            const GroupTreeNode *node;
            qsizetype nextChild;
        };
        QList<Pending> stack{{&node, 0}};
        // For group 1 with the children 2 and 3, where 2 has the child 4, the deletes run in the
        // order 4, 2, 3, 1. The stack points into the caller's tree, which must stay unchanged
        // meanwhile.
        while (!stack.isEmpty()) {
            Pending &top = stack.last();
            if (top.nextChild < top.node->children.size()) {
                // nextChild moves on before the append, because appending may move the entries of
                // the stack and leave `top` dangling. After it, `top` is not used again in this
                // round.
                const GroupTreeNode *child = &top.node->children.at(top.nextChild++);
                stack.append({child, 0});
                continue;
            }
            // Copied out first, since removeLast() destroys the entry that `top` refers to.
            const int id = top.node->id;
            stack.removeLast();
            deleteGroupTree(id);
        }
        transaction.commit();
    } catch (...) {
        groupsQuery().finish();
        transaction.rollback();
        throw;
    }
}

void Tdata::saveContact2Tree(int contactId, const QStringList &groupIds)
{
    // Every id is converted before the scope opens, so an invalid text throws while the old links
    // are still untouched.
    QList<qlonglong> groups;
    groups.reserve(groupIds.size());
    for (const QString &id : groupIds)
        groups.append(groupIdValue(id));

    // Deleting the old links and inserting the new ones belong together: a failing insert must
    // not leave the contact with only part of its groups.
    WriteScope transaction(database(), QStringLiteral("crvp_group_write"));
    try {
        prepare(groupsQuery(), QStringLiteral("DELETE FROM contact2group WHERE contact_id=:P1"));
        groupsQuery().bindValue(QStringLiteral(":P1"), contactId);
        exec(groupsQuery());
        // Prepared once and run for each group with new values. With no groups the DELETE stands
        // alone, and the contact ends up in none.
        prepare(groupsQuery(), QStringLiteral("INSERT INTO contact2group (contact_id,group_id) "
                                              "VALUES (:P1,:P2)"));
        for (qlonglong group : groups) {
            groupsQuery().bindValue(QStringLiteral(":P1"), contactId);
            groupsQuery().bindValue(QStringLiteral(":P2"), group);
            exec(groupsQuery());
        }
        groupsQuery().finish();
        transaction.commit();
    } catch (...) {
        groupsQuery().finish();
        transaction.rollback();
        // Passed on so that an enclosing call learns of the failure: assignGroups then leaves
        // without its own commit.
        throw;
    }
}

bool Tdata::saveContacts2Tree(const QStringList &contactIds, const QStringList &groupIds)
{
    // The contact ids are all converted before the other overload opens its write scope, so a bad
    // one ends the call before anything is written.
    QList<qlonglong> contacts;
    try {
        for (const QString &id : contactIds)
            contacts.append(groupIdValue(id));
    } catch (const std::exception &e) {
        m_lastError = QString::fromUtf8(e.what());
        return false;
    }
    return saveContacts2Tree(contacts, groupIds);
}

// Only adds links: 2 contacts and 3 groups make 6 inserts. Unlike saveContact2Tree it keeps the
// links a contact has, and unlike addContactGroups it does not look for an existing one first.
bool Tdata::saveContacts2Tree(const QList<qlonglong> &contacts, const QStringList &groupIds)
{
    // Optional, so that the scope can be opened inside the try, where a failure to open it is
    // caught too, and still be reached in the catch, which rolls back only a scope that was
    // opened.
    std::optional<WriteScope> transaction;
    try {
        transaction.emplace(database(), QStringLiteral("crvp_group_write"));
        QList<qlonglong> groups;
        for (const QString &id : groupIds)
            groups.append(groupIdValue(id));
        prepare(groupsQuery(), QStringLiteral("INSERT INTO contact2group (contact_id,group_id) "
                                              "VALUES (:P1,:P2)"));
        for (qlonglong contact : contacts) {
            for (qlonglong group : groups) {
                groupsQuery().bindValue(QStringLiteral(":P1"), contact);
                groupsQuery().bindValue(QStringLiteral(":P2"), group);
                exec(groupsQuery());
            }
        }
        groupsQuery().finish();
        transaction->commit();
        return true;
    } catch (const std::exception &e) {
        m_lastError = QString::fromUtf8(e.what());
        groupsQuery().finish();
        if (transaction)
            transaction->rollback();
        return false;
    }
}

QString Tdata::getHtmlGroups(int contactId)
{
    const QString level = levelColumn();
    // The condition reduces the outer join to the contact's own groups. They arrive by level, so a
    // parent's line is in the list before a child looks for it.
    prepare(workQuery(), contactGroupsJoin(level, QStringLiteral("WHERE cg.contact_id=:P1 ")));
    workQuery().bindValue(QStringLiteral(":P1"), contactId);
    exec(workQuery());

    struct Line {
        int id;
        QString text;
    };
    QList<Line> lines;
    QHash<int, int> seen; // group id -> present; a duplicate link row must not list it twice
    while (workQuery().next()) {
        const int id = workQuery().value(0).toInt();
        const int parent = workQuery().value(1).toInt();
        const int depth = workQuery().value(2).toInt();
        if (seen.contains(id))
            continue;
        // One dash per level: level 2 gives "-- Name", and level 0 gives the name after a single
        // blank. qMax keeps a negative level from being used as a length.
        const QString text = QString(qMax(0, depth), QLatin1Char('-')) + QLatin1Char(' ') +
                             workQuery().value(3).toString();
        if (parent == 0) {
            lines.append({id, text});
            seen.insert(id, 1);
            continue;
        }
        // A contact has few groups: a scan of its own lines is cheap.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).id == parent) {
                // The line goes directly below the parent's, so of several siblings the one read
                // last stands first: Alpha and then Beta under Work give Work, Beta, Alpha.
                lines.insert(i + 1, {id, text});
                seen.insert(id, 1);
                break;
            }
        }
    }
    workQuery().finish();

    if (lines.isEmpty())
        return translate("stringNotGrouped", "Nicht gruppiert");
    QStringList texts;
    texts.reserve(lines.size());
    for (const Line &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

QStringList Tdata::groupIdsForNames(const QStringList &names)
{
    QStringList ids;
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        QSqlQuery q(database());
        // min() returns a row even when no group has the name, with NULL in it. Hence the test for
        // isNull() below and not for a missing row.
        prepare(q, QStringLiteral("SELECT min(id) FROM groups WHERE name=?"));
        q.addBindValue(name);
        exec(q);
        QVariant id = q.next() ? q.value(0) : QVariant();
        q.finish();
        if (id.isNull()) {
            // insertGroupTree returns no id, so the new group is read back by its name; as the one
            // made last it is taken by max(id).
            insertGroupTree(0, 0, name);
            prepare(q, QStringLiteral("SELECT max(id) FROM groups WHERE name=?"));
            q.addBindValue(name);
            exec(q);
            id = q.next() ? q.value(0) : QVariant();
            q.finish();
        }
        const QString text = id.toString();
        // Names that are equal once trimmed give one id: for "A" and " A " the second finds the
        // group the first one found or made. The ids keep the order in which the names first came.
        if (!text.isEmpty() && !ids.contains(text))
            ids << text;
    }
    return ids;
}

void Tdata::addContactGroups(qlonglong contactId, const QStringList &groupIds)
{
    // contactIdOfKey gives 0 for an unknown key, so its result can be passed on here and links
    // nothing.
    if (contactId <= 0)
        return;
    // Two queries, so that both statements stay prepared while the loop switches between them.
    QSqlQuery member(database()), link(database());
    prepare(member,
            QStringLiteral("SELECT 1 FROM contact2group WHERE contact_id=? AND group_id=?"));
    prepare(link, QStringLiteral("INSERT INTO contact2group (contact_id,group_id) VALUES (?,?)"));
    for (const QString &group : groupIds) {
        // The ids are converted one at a time and no scope is opened here, so a bad text throws
        // after the groups before it have been linked. A caller that needs all or nothing has to
        // open a scope around the call.
        const qlonglong g = groupIdValue(group);
        member.addBindValue(contactId);
        member.addBindValue(g);
        // Asked afresh for every group, after the inserts before it, so an id that is repeated in
        // groupIds is found linked the second time and gets no second row.
        exec(member);
        const bool linked = member.next();
        member.finish();
        if (linked)
            continue;
        link.addBindValue(contactId);
        link.addBindValue(g);
        exec(link);
    }
    link.finish();
}

qlonglong Tdata::contactIdOfKey(const QString &key)
{
    QSqlQuery q(database());
    // No order is asked for, so the single answer relies on the key being unique, which
    // ensureUniqueKeys provides. Where several contacts still share a key, the first row the
    // database returns is taken.
    prepare(q, QStringLiteral("SELECT id FROM contacts WHERE server_key=?"));
    q.addBindValue(key);
    exec(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}
