/*
 * Runs the group tree and the contact-to-group links against a database, with each test building a
 * Store of its own, so no test sees another's rows. A test fills the store through s.group and
 * s.link, calls the operation on s.data and reads the outcome back. Trees are compared as one
 * string made by describe, with children in brackets, and links as "contact:group" strings from
 * linkSet. Where an operation takes several statements, a trigger refuses one chosen row in the
 * middle, and the test checks that the earlier steps are undone as well.
 */
#include "groupStore.h"

#include <QtTest>

namespace {

// The assignment methods take ids as text, so ids({2, 1}) gives "2","1". Order and repetitions are
// kept as written.
QStringList ids(std::initializer_list<int> values)
{
    QStringList list;
    for (int v : values)
        list << QString::number(v);
    return list;
}

// The list comes in by value, so sorting it leaves the caller's untouched. The order is that of
// text, not numbers: "10:1" comes before "9:1". Expected links pass through here because QCOMPARE
// on lists also compares the order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestGroups : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The groups are created out of name order on purpose, Zeta before Alpha and b before a, so a
    // tree in creation order would fail.
    void treeOrderFollowsLevelThenName()
    {
        Store s;
        const int zeta = s.group(QStringLiteral("Zeta"));
        const int alpha = s.group(QStringLiteral("Alpha"));
        const int b = s.group(QStringLiteral("b"), alpha);
        const int a = s.group(QStringLiteral("a"), alpha);
        s.group(QStringLiteral("x"), a);
        s.group(QStringLiteral("z"), zeta);
        // Its parent is gone: it stays visible at the top level, after the level-0 groups.
        s.group(QStringLiteral("Orphan"), 999, 1);
        // A level that does not fit its parent's comes before the parent and stands alone.
        s.group(QStringLiteral("Early"), b, 0);

        // Level 0 comes first by name: Alpha, Early, Zeta. Orphan has level 1 and therefore
        // follows Zeta, although its name sorts before it. Early names b as its parent but has
        // level 0, so it is not nested under b.
        QCOMPARE(describe(s.data.FillGroupTree(false)),
                 QStringLiteral("Alpha[a[x],b],Early,Zeta[z],Orphan"));
        // The flag adds the mark "^" to every node; order and nesting stay the same.
        QCOMPARE(describe(s.data.FillGroupTree(true)),
                 QStringLiteral("Alpha^[a^[x^],b^],Early^,Zeta^[z^],Orphan^"));
        // The text form shows names only, so the ids are checked separately. The first child must
        // be a, although b was created before it.
        const QList<GroupTreeNode> tree = s.data.FillGroupTree(false);
        QCOMPARE(tree.first().id, alpha);
        QCOMPARE(tree.first().children.first().id, a);
    }

    // Three contacts share one tree: one linked to a child, one to a child and its parent, one to
    // nothing. The star in the expected text stands at the linked groups.
    void contactTreeChecksTheContactsGroups()
    {
        Store s;
        const int p = s.group(QStringLiteral("P"));
        const int a = s.group(QStringLiteral("A"), p);
        const int b = s.group(QStringLiteral("B"), p);
        s.group(QStringLiteral("Q"));
        s.link(7, a);
        // A repeated import leaves two identical rows: the group still appears once.
        s.link(7, a);
        s.link(8, b);
        s.link(8, p);

        // A link marks its own group and does not spread upwards: contact 7 is in A, and the
        // parent P stays without a star.
        QCOMPARE(describe(s.data.FillContactTree(7)), QStringLiteral("P^[A*^,B^],Q^"));
        QCOMPARE(describe(s.data.FillContactTree(8)), QStringLiteral("P*^[A^,B*^],Q^"));
        // A contact without any link rows still gets the whole tree, just with no star in it.
        QCOMPARE(describe(s.data.FillContactTree(9)), QStringLiteral("P^[A^,B^],Q^"));
    }

    // In the groups column a parent has to stand before its children, because hint() looks up the
    // parent's id among the groups created so far.
    void hint_data()
    {
        QTest::addColumn<QStringList>("groups"); // "name" or "name<parent name"
        QTest::addColumn<QStringList>("linked");
        QTest::addColumn<QString>("expected");

        const QStringList pab{QStringLiteral("P"), QStringLiteral("A<P"), QStringLiteral("B<P"),
                              QStringLiteral("C<A")};
        QTest::newRow("no group") << pab << QStringList() << QStringLiteral("Nicht gruppiert");
        // A is linked but its parent P is not, and the text is the same as for no group at all: a
        // child is listed only beneath a linked parent.
        QTest::newRow("child without its parent")
            << pab << QStringList{QStringLiteral("A")} << QStringLiteral("Nicht gruppiert");
        // Siblings are expected with B before A, although A is created and linked first. Top-level
        // groups run the other way, ascending by name, as the row with Z and M shows.
        QTest::newRow("parent and two children")
            << pab << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("P")}
            << QStringLiteral(" P\n- B\n- A");
        // The depth shows in the prefix: a blank for the top level, "- " for a child, "-- " for a
        // grandchild. C is linked first but must appear directly after its parent A.
        QTest::newRow("grandchild follows its own parent")
            << pab
            << QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B"),
                           QStringLiteral("P")}
            << QStringLiteral(" P\n- B\n- A\n-- C");
        QTest::newRow("two top-level groups by name")
            << QStringList{QStringLiteral("Z"), QStringLiteral("M")}
            << QStringList{QStringLiteral("Z"), QStringLiteral("M")} << QStringLiteral(" M\n Z");
        QTest::newRow("duplicate link row listed once")
            << QStringList{QStringLiteral("P"), QStringLiteral("A<P")}
            << QStringList{QStringLiteral("P"), QStringLiteral("P"), QStringLiteral("A")}
            << QStringLiteral(" P\n- A");
    }

    void hint()
    {
        QFETCH(QStringList, groups);
        QFETCH(QStringList, linked);
        QFETCH(QString, expected);
        Store s;
        QHash<QString, int> byName;
        // "A<P" splits into "A" and "P", and the id of P is already in byName. A name without "<"
        // gets parent 0, which makes it a top-level group.
        for (const QString &g : groups) {
            const QStringList parts = g.split(QLatin1Char('<'));
            byName[parts[0]] = s.group(parts[0], parts.size() > 1 ? byName.value(parts[1]) : 0);
        }
        // Links are written in the order of the data row, so the expected text also shows that
        // this order does not decide the output.
        for (const QString &name : linked)
            s.link(5, byName.value(name));
        // Another contact's links must not show up.
        s.link(6, byName.value(groups.first().section(QLatin1Char('<'), 0, 0)));
        QCOMPARE(s.data.getHtmlGroups(5), expected);
    }

    // Covers two kinds of awkward name: one with quotes, which must be stored character for
    // character, and a null string, which must become empty text and not NULL.
    void renameAndEmptyNames()
    {
        Store s;
        const int g = s.group(QStringLiteral("Alt"));
        s.data.updateGroupTree(g, QStringLiteral("Neu 'x'"));
        QCOMPARE(s.scalar(QStringLiteral("SELECT name FROM groups WHERE id=%1").arg(g)).toString(),
                 QStringLiteral("Neu 'x'"));
        // A default-constructed QString is null, not merely empty. The column must still hold a
        // text afterwards, hence the isNull check.
        s.data.updateGroupTree(g, QString());
        QVERIFY(!s.scalar(QStringLiteral("SELECT name FROM groups WHERE id=%1").arg(g)).isNull());
        s.data.insertGroupTree(0, 0, QString());
        // NULL does not match name='', so a count of 2 shows that both the renamed and the newly
        // inserted group hold empty text.
        QCOMPARE(s.scalar(QStringLiteral("SELECT count(*) FROM groups WHERE name=''")).toInt(), 2);
    }

    // Two branches of three levels are deleted through their top node, while a second tree beside
    // them has to survive with its links.
    void subtreeDeleteRemovesAllLevelsAndLinks()
    {
        Store s;
        const int top = s.group(QStringLiteral("Top"));
        const int mid1 = s.group(QStringLiteral("Mid1"), top);
        const int mid2 = s.group(QStringLiteral("Mid2"), top);
        const int low1 = s.group(QStringLiteral("Low1"), mid1);
        const int low2 = s.group(QStringLiteral("Low2"), mid2);
        const int other = s.group(QStringLiteral("Other"));
        const int otherChild = s.group(QStringLiteral("OtherChild"), other);
        for (int g : {top, mid1, mid2, low1, low2, other, otherChild})
            s.link(1, g);
        // Contact 2 is linked to nothing but a group on the lowest level, so its link goes only if
        // links are removed at every depth and for every contact.
        s.link(2, low2);

        // The delete receives a node out of this tree, children included, so the tree has to be
        // read after all groups exist.
        const QList<GroupTreeNode> tree = s.data.FillGroupTree(false);
        s.data.deleteGroupSubtree(*find(tree, QStringLiteral("Top")));

        QCOMPARE(describe(s.data.FillGroupTree(false)), QStringLiteral("Other[OtherChild]"));
        QCOMPARE(s.linkSet(), sorted({QStringLiteral("1:%1").arg(other),
                                      QStringLiteral("1:%1").arg(otherChild)}));
    }

    // The trigger refuses just the top node. Without a common rollback, Mid and Low and their
    // links would be gone while Top remained.
    void failedSubtreeDeleteLeavesEverything()
    {
        Store s;
        const int top = s.group(QStringLiteral("Top"));
        const int mid = s.group(QStringLiteral("Mid"), top);
        const int low = s.group(QStringLiteral("Low"), mid);
        s.link(1, low);
        s.link(1, top);
        const QList<GroupTreeNode> tree = s.data.FillGroupTree(false);
        // The last step, the node itself, fails after its children are gone.
        s.run(refusingTrigger(QStringLiteral("keepTop"), QStringLiteral("BEFORE DELETE ON groups"),
                              QStringLiteral("OLD.id=%1").arg(top), QStringLiteral("Top bleibt")));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.deleteGroupSubtree(tree.first()));
        QCOMPARE(describe(s.data.FillGroupTree(false)), QStringLiteral("Top[Mid[Low]]"));
        // One link is on the deepest group and one on the top group, so both ends of the subtree
        // are covered.
        QCOMPARE(s.linkSet().size(), 2);
    }

    // Saving the groups of one contact replaces its former links. Contact 9 is there as a witness:
    // its link has to outlast all three calls for contact 4.
    void assignmentReplacesLinks()
    {
        Store s;
        const int g1 = s.group(QStringLiteral("G1"));
        const int g2 = s.group(QStringLiteral("G2"));
        const int g3 = s.group(QStringLiteral("G3"), g1);
        s.link(9, g1);

        s.data.saveContact2Tree(4, ids({g2, g1}));
        QCOMPARE(s.linkSet(),
                 sorted({QStringLiteral("9:%1").arg(g1), QStringLiteral("4:%1").arg(g2),
                         QStringLiteral("4:%1").arg(g1)}));
        s.data.saveContact2Tree(4, ids({g3}));
        QCOMPARE(s.linkSet(),
                 sorted({QStringLiteral("9:%1").arg(g1), QStringLiteral("4:%1").arg(g3)}));
        // An empty list is a valid assignment and means "in no group", so the contact's last link
        // is removed.
        s.data.saveContact2Tree(4, {});
        QCOMPARE(s.linkSet(), QStringList{QStringLiteral("9:%1").arg(g1)});
    }

    // The contact begins with a link to G1. If the old links were dropped and the refused insert
    // did not bring them back, the contact would end up in no group.
    void failedAssignmentKeepsOldLinks()
    {
        Store s;
        const int g1 = s.group(QStringLiteral("G1"));
        const int g2 = s.group(QStringLiteral("G2"));
        s.data.saveContact2Tree(4, ids({g1}));
        s.run(refusingTrigger(
            QStringLiteral("noG2"), QStringLiteral("BEFORE INSERT ON contact2group"),
            QStringLiteral("NEW.group_id=%1").arg(g2), QStringLiteral("kein G2")));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.saveContact2Tree(4, ids({g2})));
        // An id that is not a number has to raise the error as well, and the check below shows
        // that the stored link did not change.
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.saveContact2Tree(4, {QStringLiteral("1 OR 1=1")}));
        QCOMPARE(s.linkSet(), QStringList{QStringLiteral("4:%1").arg(g1)});
    }

    // Unlike the assignment for a single contact, the bulk call adds links and leaves existing
    // ones alone. Two contacts times two groups make four rows, and the repeated pair 1:g1 makes
    // the fifth.
    void bulkAssignmentInsertsEveryPairAgain()
    {
        Store s;
        const int g1 = s.group(QStringLiteral("G1"));
        const int g2 = s.group(QStringLiteral("G2"));
        QVERIFY(s.data.saveContacts2Tree(ids({1, 2}), ids({g1, g2})));
        QVERIFY(s.data.saveContacts2Tree(ids({1}), ids({g1})));
        QCOMPARE(s.linkSet(),
                 sorted({QStringLiteral("1:%1").arg(g1), QStringLiteral("1:%1").arg(g2),
                         QStringLiteral("2:%1").arg(g1), QStringLiteral("2:%1").arg(g2),
                         QStringLiteral("1:%1").arg(g1)}));
        QCOMPARE(describe(s.data.FillContactTree(1)), QStringLiteral("G1*^,G2*^"));
    }

    void failedBulkAssignmentLeavesNoLinks()
    {
        Store s;
        const int g1 = s.group(QStringLiteral("G1"));
        const int g2 = s.group(QStringLiteral("G2"));
        // The second contact's second link fails: three links were already written.
        s.run(refusingTrigger(QStringLiteral("failLink"),
                              QStringLiteral("BEFORE INSERT ON contact2group"),
                              QStringLiteral("NEW.contact_id=2 AND NEW.group_id=%1").arg(g2),
                              QStringLiteral("Verknüpfung abgelehnt")));
        // The bulk call reports failure by returning false and leaves the reason in lastError(),
        // whereas saveContact2Tree throws.
        QVERIFY(!s.data.saveContacts2Tree(ids({1, 2}), ids({g1, g2})));
        QVERIFY2(s.data.lastError().contains(QStringLiteral("Verknüpfung abgelehnt")),
                 qPrintable(s.data.lastError()));
        QCOMPARE(s.linkSet(), QStringList());
        s.run(QStringLiteral("DROP TRIGGER failLink"));

        // A later transaction of another operation commits only its own work.
        QVERIFY(s.data.database().transaction());
        s.data.insertGroupTree(0, 0, QStringLiteral("G3"));
        QVERIFY(s.data.database().commit());
        QCOMPARE(s.linkSet(), QStringList());
        QCOMPARE(s.committed(QStringLiteral("SELECT count(*) FROM contact2group")).toInt(), 0);
        // The three groups are G1 and G2 from the setup and G3 from the transaction just
        // committed.
        QCOMPARE(s.committed(QStringLiteral("SELECT count(*) FROM groups")).toInt(), 3);
        // Unusable ids are refused as a whole.
        QVERIFY(!s.data.saveContacts2Tree(ids({1}), {QString::number(g1), QStringLiteral("x")}));
        QCOMPARE(s.linkSet(), QStringList());
    }

    // The failed call has to take back its own link 1:g1, written before contact 2 was refused,
    // without ending the transaction that the caller opened. Rolling everything back would also
    // lose the group "Caller".
    void failedBulkAssignmentInsideCallersTransaction()
    {
        Store s;
        const int g1 = s.group(QStringLiteral("G1"));
        s.run(refusingTrigger(QStringLiteral("failLink"),
                              QStringLiteral("BEFORE INSERT ON contact2group"),
                              QStringLiteral("NEW.contact_id=2"), QStringLiteral("abgelehnt")));
        QVERIFY(s.data.database().transaction());
        s.data.insertGroupTree(0, 0, QStringLiteral("Caller"));
        QVERIFY(!s.data.saveContacts2Tree(ids({1, 2}), ids({g1})));
        QVERIFY(s.data.saveContacts2Tree(ids({3}), ids({g1})));
        QVERIFY(s.data.database().commit());
        // The caller's own work and the good call are stored, nothing of the failed one.
        QCOMPARE(s.linkSet(), QStringList{QStringLiteral("3:%1").arg(g1)});
        // G1 was there before the transaction and "Caller" was inserted inside it, which makes
        // two.
        QCOMPARE(s.committed(QStringLiteral("SELECT count(*) FROM groups")).toInt(), 2);
    }

    // With the table renamed, the statements on groups fail. Each method has to pass that on as a
    // DbError, since an empty tree or hint would look just like a store without groups.
    void statementErrorsReachTheCaller()
    {
        Store s;
        s.group(QStringLiteral("G1"));
        s.run(QStringLiteral("ALTER TABLE groups RENAME TO groups_old"));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.FillGroupTree(false));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.FillContactTree(1));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.getHtmlGroups(1));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.insertGroupTree(0, 0, QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.updateGroupTree(1, QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(DbError, s.data.deleteGroupTree(1));
    }
};

QTEST_MAIN(TestGroups)
#include "tst_groups.moc"
