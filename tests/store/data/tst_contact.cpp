/*
 * Checks that a contact keeps its values on each path it takes: field table against database
 * schema, query record into Contact, Contact into bind values, vCard and back, and ContactWriter's
 * insert and update. sample() supplies a contact whose fields all differ, so a swapped or dropped
 * field shows up as a wrong value. stored() reads a row afresh from the database, so the writer is
 * judged by what it left there and not by what it was given. Tests that need a database make their
 * own TestStore and share no rows.
 */
#include "testDataRoot.h"

#include "base/clock.h"
#include "store/contact.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/vCard.h"
#include "store/vCardWriter.h"

#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {
Contact sample()
{
    Contact c;
    // Each field holds its own position as text (v0, v1, ...), which makes two mixed-up fields
    // unequal.
    for (int i = 0; i < Contact::FieldCount; ++i)
        c.fields[i] = QStringLiteral("v%1").arg(i);
    // The birthday has to be a real date, because text that is no date is treated differently. The
    // city carries a non-ASCII letter so that an encoding error would show.
    c[ContactField::birthday] = QStringLiteral("1970-05-04");
    c[ContactField::work_city] = QStringLiteral("Köln");
    c.genderId = QStringLiteral("2");
    return c;
}

// The stored row of a contact.
Contact stored(Tdata &data, qlonglong id)
{
    QSqlQuery q(data.database());
    q.prepare(QStringLiteral("SELECT * FROM contacts WHERE id=?"));
    q.addBindValue(id);
    // A failed query and a missing row both give an empty Contact, so the caller notices either
    // one only when it compares the result.
    if (!q.exec() || !q.next())
        return Contact();
    return Contact::fromRecord(q.record());
}
} // namespace

class TestContact : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The table, its enum and the schema agree: every field is a column of contacts, in the
    // table's order, and the names of the enum are the columns'.
    void fieldTableMatchesSchema()
    {
        TestStore store;
        QSqlQuery q(store.data->database());
        // WHERE 0 returns no rows, but the record still describes all columns of the table.
        QVERIFY(q.exec(QStringLiteral("SELECT * FROM contacts WHERE 0")));
        const QSqlRecord r = q.record();
        for (int i = 0; i < Contact::FieldCount; ++i) {
            const QString column = QString::fromLatin1(ContactFields::fields[i].column);
            QVERIFY2(r.indexOf(column) >= 0, qPrintable(column));
            // The lookup by name must lead back to the same position. If two rows of the table
            // named the same column, one of the two positions would fail here.
            QCOMPARE(Contact::fieldIndex(column), i);
        }
        // The widths the form and the import cut to are the schema's.
        QSqlQuery types(store.data->database());
        // SQLite reports the declared type as text, width included, for example VARCHAR(32).
        QVERIFY(types.exec(QStringLiteral("SELECT name, type FROM pragma_table_info('contacts')")));
        QHash<QString, QString> typeOf;
        while (types.next())
            typeOf.insert(types.value(0).toString(), types.value(1).toString());
        for (const ContactFields::Field &f : ContactFields::fields) {
            const QString type = typeOf.value(QString::fromLatin1(f.column));
            const QString width = QStringLiteral("(%1)").arg(f.width);
            // Width 0 stands for a type declared without parentheses. Otherwise the type must end
            // with the whole bracket: for 32 that is "(32)", so VARCHAR(32) passes and
            // VARCHAR(132) does not.
            QVERIFY2(f.width == 0 ? !type.contains(QLatin1Char('(')) : type.endsWith(width),
                     qPrintable(QString::fromLatin1(f.column) + QLatin1Char(' ') + type));
        }
        // And every other column of the schema is one of the table's fields.
        const QStringList others{ContactColumn::id, ContactColumn::gender_id,
                                 ContactColumn::server_key, ContactColumn::created,
                                 ContactColumn::modified};
        // This is the opposite direction of the first loop: a column added to the schema but not
        // to the field table fails here and is named in the message.
        for (auto it = typeOf.cbegin(); it != typeOf.cend(); ++it)
            QVERIFY2(others.contains(it.key()) || Contact::fieldIndex(it.key()) >= 0,
                     qPrintable(it.key()));
        // The loops above use positions only and would not notice an enum in another order, so two
        // enum values are checked against their column names.
        QCOMPARE(Contact::fieldIndex(ContactColumn::work_city), int(ContactField::work_city));
        QCOMPARE(QString::fromLatin1(ContactFields::fields[ContactField::birthday].column),
                 QString(ContactColumn::birthday));
        QCOMPARE(ContactFields::fieldColumns().size(), Contact::FieldCount);
        // removeDuplicates() returns how many entries it removed, so 0 means that all names are
        // distinct.
        QCOMPARE(ContactFields::fieldColumns().removeDuplicates(), 0);
    }

    // Each name column of the table names each field once: a copied row would make two fields
    // share a placeholder or a sync member and one of them unreachable.
    void fieldTableNamesAreDistinct_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("placeholder") << 0;
        QTest::newRow("server member") << 1;
        QTest::newRow("client member") << 2;
        QTest::newRow("label of the search list") << 3;
    }
    void fieldTableNamesAreDistinct()
    {
        QFETCH(int, which);
        QStringList names;
        for (const ContactFields::Field &f : ContactFields::fields) {
            // The numbers of the data rows, 0 to 3, index this array, so both must keep the same
            // order.
            const char *name =
                std::array{f.placeholder, f.serverMember, f.clientMember, f.search}[size_t(which)];
            // A null pointer marks a field that has no name of this kind.
            if (name)
                names << QString::fromUtf8(name);
        }
        // At most one field may lack a name. Without this check a table full of null names would
        // pass the test for duplicates.
        QVERIFY(names.size() >= Contact::FieldCount - 1);
        // removeDuplicates() changes names in place; the copy keeps the full list for the bracket
        // check.
        const QStringList all = names;
        QCOMPARE(names.removeDuplicates(), 0);
        if (which == 0)
            for (const QString &n : all)
                QVERIFY2(n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')),
                         qPrintable(n));
    }

    void valueByColumnName_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("known");
        QTest::newRow("field") << QStringLiteral("work_city") << true;
        QTest::newRow("first") << QStringLiteral("lastname") << true;
        QTest::newRow("last") << QStringLiteral("memo") << true;
        QTest::newRow("key") << QStringLiteral("server_key") << true;
        QTest::newRow("gender") << QStringLiteral("gender_id") << true;
        QTest::newRow("created") << QStringLiteral("created") << true;
        QTest::newRow("modified") << QStringLiteral("modified") << true;
        // The last two rows show what is refused: a name that is no column, and a known column in
        // the wrong case.
        QTest::newRow("unknown") << QStringLiteral("work_country") << false;
        QTest::newRow("case") << QStringLiteral("Lastname") << false;
    }
    void valueByColumnName()
    {
        QFETCH(QString, column);
        QFETCH(bool, known);
        Contact c;
        QCOMPARE(c.set(column, QStringLiteral("x")), known);
        QCOMPARE(c.value(column), known ? QStringLiteral("x") : QString());
        // An unknown name must leave the contact untouched. For a known one this also proves that
        // the comparison takes in the key, the gender and the times, not just the fields.
        QCOMPARE(c == Contact(), !known);
    }

    // Whatever type the driver gives a column, the contact holds the stored text.
    void fromRecordTypes()
    {
        QSqlRecord r;
        // Builds a field with the type of its value, the way a database driver would describe a
        // column.
        auto add = [&r](const char *name, const QVariant &value) {
            QSqlField f(QString::fromLatin1(name), value.metaType());
            f.setValue(value);
            r.append(f);
        };
        add("id", QVariant(qlonglong(7)));
        add("birthday", QVariant(QDate(1970, 5, 4)));
        add("modified", QVariant(QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30))));
        add("created", QVariant(QStringLiteral("2001-02-03 04:05:06")));
        add("gender_id", QVariant(2));
        // A NULL text and, on the next line, an empty one: the contact has to keep the two apart.
        add("memo", QVariant(QMetaType::fromType<QString>()));
        add("lastname", QVariant(QLatin1String("")));
        add("unknown", QVariant(QStringLiteral("x")));
        const Contact c = Contact::fromRecord(r);
        QCOMPARE(c.id, 7);
        QCOMPARE(c[ContactField::birthday], QStringLiteral("1970-05-04"));
        QCOMPARE(c.modified, QStringLiteral("2026-03-01 10:20:30"));
        QCOMPARE(c.created, QStringLiteral("2001-02-03 04:05:06"));
        QCOMPARE(c.genderId, QStringLiteral("2"));
        // Comparing strings with == treats null and empty as equal, so isNull() is asked directly.
        QVERIFY(c[ContactField::memo].isNull());
        QVERIFY(!c[ContactField::lastname].isNull());
        QVERIFY(c[ContactField::lastname].isEmpty());
    }

    void bindValues()
    {
        Contact c;
        c[ContactField::lastname] = QLatin1String("");
        c[ContactField::birthday] = QLatin1String("");
        // The values come in the order of the requested names. Lastname and birthday hold empty
        // text while firstname and gender_id were never set, which shows where empty and NULL part
        // ways.
        const QVariantList v = c.values({QStringLiteral("lastname"), QStringLiteral("firstname"),
                                         QStringLiteral("birthday"), QStringLiteral("gender_id"),
                                         QStringLiteral("id")});
        QCOMPARE(v.size(), 5);
        QVERIFY(!v[0].isNull()); // empty text stays empty text
        QVERIFY(v[1].isNull());
        QVERIFY(v[2].isNull()); // a birthday without text is NULL
        QVERIFY(v[3].isNull());
        QVERIFY(v[4].isNull()); // not stored yet
    }

    // A contact written as a card and read back is the same contact: every field, the gender and
    // the groups; a birthday that is no date is kept as its text. The writer gives the same bytes
    // for a Contact as for the export's Card of the same values.
    void vCardRoundTrip_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("birthday");
        QTest::newRow("3.0") << int(VCardWriter::Version::V30) << QStringLiteral("1970-05-04");
        QTest::newRow("4.0") << int(VCardWriter::Version::V40) << QStringLiteral("1970-05-04");
        QTest::newRow("birthday text")
            << int(VCardWriter::Version::V40) << QStringLiteral("um 1970");
    }
    void vCardRoundTrip()
    {
        QFETCH(int, version);
        QFETCH(QString, birthday);
        Contact c = sample();
        c[ContactField::birthday] = birthday;
        // Line break, semicolon and comma have a meaning of their own in a vCard, so they survive
        // only if the writer escapes them and the reader undoes it.
        c[ContactField::memo] = QStringLiteral("zwei\nZeilen; mit, Zeichen");
        c.serverKey = QStringLiteral("k1");
        c.modified = QStringLiteral("2024-01-02 03:04:05");
        // The second group contains the comma that separates categories; read back carelessly it
        // would become two groups.
        c.groups = {QStringLiteral("Familie"), QStringLiteral("A, B")};
        const QStringList freeNames(10, QStringLiteral("Frei"));
        const auto v = VCardWriter::Version(version);
        const QByteArray bytes = VCardWriter::card(c, v, freeNames);

        // The same values again, this time looked up by column name, to compare the two ways into
        // the writer.
        VCardWriter::Card card;
        for (const QString &column : ContactWriter::contactColumns())
            card.values.insert(column, c.value(column));
        card.key = c.serverKey;
        card.modified = c.modified;
        card.categories = c.groups;
        QCOMPARE(VCardWriter::card(card, v, freeNames), bytes);

        // Each field's property in the table is one the card holds.
        const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
        for (const ContactFields::Field &f : ContactFields::fields) {
            const QString property = QString::fromLatin1(f.vcard);
            const bool found = std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
                // The name must be followed by a colon or by the semicolon that starts its
                // parameters. A bare prefix would let "NOTE:" count as the property "N".
                return l.startsWith(property + QLatin1Char(':')) ||
                       l.startsWith(property + QLatin1Char(';'));
            });
            // Only the birthday may be missing, and only in the row where it is no date.
            QVERIFY2(found || (ContactFields::is(f, ContactField::birthday) &&
                               birthday == QStringLiteral("um 1970")),
                     qPrintable(property));
        }

        TvCard read;
        read.insertFromBytes(bytes);
        QCOMPARE(read.vContacts.size(), 1);
        const Contact back = toContact(read.vContacts[0]);
        for (int i = 0; i < Contact::FieldCount; ++i)
            QCOMPARE(back.fields[i], c.fields[i]);
        QCOMPARE(back.genderId, c.genderId);
        QCOMPARE(back.groups, c.groups);
        // The card was written with the key k1, but reading it does not make that the contact's
        // server key.
        QVERIFY(back.serverKey.isEmpty());
    }

    void insertAndReadBack()
    {
        TestStore store;
        // A fixed time makes the stored timestamps predictable.
        Clock::setNowFunction([] { return QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30)); });
        ContactWriter writer(*store.data);
        const Contact c = sample();
        const qlonglong id = writer.insert(c);
        // Cleared before the first check, because a failing check leaves the method at once and
        // the fixed time would stay in force for later tests.
        Clock::setNowFunction({});
        QVERIFY(id > 0);
        const Contact back = stored(*store.data, id);
        QCOMPARE(back.fields, c.fields);
        QCOMPARE(back.genderId, c.genderId);
        QCOMPARE(back.id, id);
        // The sample has no key, so the writer made one of 32 characters.
        QCOMPARE(back.serverKey.size(), 32);
        QCOMPARE(back.created, QStringLiteral("2026-03-01 10:20:30"));
        QCOMPARE(back.modified, back.created);

        // A contact that brings its key and times keeps them.
        Contact keyed = sample();
        keyed.serverKey = QStringLiteral("0123456789abcdef0123456789abcdef");
        keyed.created = QStringLiteral("2001-02-03 04:05:06");
        keyed.modified = QStringLiteral("2002-02-03 04:05:06");
        const Contact kept = stored(*store.data, writer.insert(keyed));
        QCOMPARE(kept.serverKey, keyed.serverKey);
        QCOMPARE(kept.created, keyed.created);
        QCOMPARE(kept.modified, keyed.modified);
    }

    // Only the fields that differ are written, and only while they still hold what was read.
    void updateWritesChangedFieldsGuarded()
    {
        TestStore store;
        ContactWriter writer(*store.data);
        const qlonglong id = writer.insert(sample());
        // The row is read back instead of reusing sample(), so that the id, key and times given by
        // the insert are part of the comparison.
        const Contact was = stored(*store.data, id);

        Contact mine = was;
        mine[ContactField::work_city] = QStringLiteral("Bonn");
        mine[ContactField::birthday] = QString(); // cleared
        mine.modified = QStringLiteral("2030-01-01 00:00:00");
        // The modified time differs as well but is not reported as a changed column.
        QCOMPARE(mine.changedColumns(was, ContactWriter::contactColumns()),
                 (QStringList{QStringLiteral("birthday"), QStringLiteral("work_city")}));

        // Another desktop changed the street meanwhile: it is kept, the changed fields are written.
        QSqlQuery q(store.data->database());
        QVERIFY(
            q.exec(QStringLiteral("UPDATE contacts SET street='Elsewhere' WHERE id=%1").arg(id)));
        // The old street in was no longer matches the row, yet the write succeeds, because only
        // the columns being changed are compared with what was read.
        QCOMPARE(writer.update(mine, was), 1);
        Contact now = stored(*store.data, id);
        QCOMPARE(now[ContactField::work_city], QStringLiteral("Bonn"));
        QVERIFY(now[ContactField::birthday].isEmpty());
        QCOMPARE(now[ContactField::street], QStringLiteral("Elsewhere"));
        QCOMPARE(now.modified, mine.modified);

        // Nothing differs: nothing is written.
        QCOMPARE(writer.update(now, now), 0);
        QCOMPARE(stored(*store.data, id), now);

        // A field changed meanwhile that this write changes too: refused.
        Contact other = now;
        other[ContactField::street] = QStringLiteral("Mine");
        Contact stale = now;
        stale[ContactField::street] = QStringLiteral("What I read");
        QCOMPARE(writer.update(other, stale), 0);
        QCOMPARE(stored(*store.data, id)[ContactField::street], QStringLiteral("Elsewhere"));
    }
};

QTEST_GUILESS_MAIN(TestContact)
#include "tst_contact.moc"
