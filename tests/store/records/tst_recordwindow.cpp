#include "testDataRoot.h"

#include "shell/dialogs.h"
#include "shell/mainForm.h"
#include "store/contactList.h"
#include "shell/settings.h"
#include "store/birthdayEdit.h"
#include "store/contactForm.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

// The record commands driven through the main window as a user drives them.
class TestRecordWindow : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDataRoot> root;
    std::unique_ptr<Tmain> main;
    std::unique_ptr<Tdata> data;

    QVariant db(const QString &sql) { return queryValue(root->database(), sql); }
    ContactsModel *model() { return main->contacts(); }
    QLineEdit *field(const char *name) { return main->findChild<QLineEdit *>(QLatin1String(name)); }
    void trigger(const char *action) { main->action(QLatin1String(action))->trigger(); }
    // pref: "key=value" pairs of section program, separated by blanks.
    void start(const QString &pref = QString())
    {
        root->setPref(QStringLiteral("program"), QStringLiteral("edit"), QStringLiteral("1"));
        for (const QString &pair : pref.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            root->setPref(QStringLiteral("program"), pair.section(QLatin1Char('='), 0, 0),
                          pair.section(QLatin1Char('='), 1));
        QVERIFY(startProgram(root->folders(), main, data));
    }
    void type(const char *name, const QString &text)
    {
        QLineEdit *e = field(name);
        e->setFocus();
        e->selectAll();
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init()
    {
        Dialogs::clearShown();
        root = std::make_unique<TestDataRoot>();
    }
    void cleanup()
    {
        main.reset();
        data.reset();
        root.reset();
    }

    void createEditCopyDelete()
    {
        start();
        trigger("menuItemNewDataset");
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        type("DBEditLastname", QStringLiteral("Muster"));
        type("DBEdit1", QStringLiteral("Erika"));
        type("DBEdit12", QStringLiteral("Muster AG"));
        trigger("menuItemSaveDataset");
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QCOMPARE(db(QStringLiteral("SELECT lastname||','||firstname FROM contacts")).toString(), QStringLiteral("Muster,Erika"));
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(), QStringLiteral("i"));
        QCOMPARE(main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(db(QStringLiteral("SELECT organisation FROM contacts")).toString(), QStringLiteral("Muster AG"));
        QCOMPARE(main->windowTitle(), QStringLiteral("Corvina pro - Muster AG"));
        const int id = main->contactList()->currentRecord();
        QVERIFY(id > 0);

        // An edit is stored when the user saves; the birthday comes from the date picker.
        type("DBEdit12", QString());
        main->contactForm()->birthdayEdit()->setBirthday(QDate(1970, 5, 17));
        main->contactForm()->commit();
        trigger("menuItemSaveDataset");
        QCOMPARE(db(QStringLiteral("SELECT birthday FROM contacts")).toString(), QStringLiteral("1970-05-17"));
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(), QStringLiteral("i,u"));
        QCOMPARE(main->windowTitle(), QStringLiteral("Corvina pro - Erika Muster"));

        // A copy takes the texts but not the birthday and stays unsaved until stored.
        trigger("menuItemCopyDataset");
        QCOMPARE(model()->state(), ContactsModel::Inserting);
        QCOMPARE(field("DBEditLastname")->text(), QStringLiteral("Muster"));
        QVERIFY(main->contactForm()->birthdayEdit()->isEmpty());
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
        trigger("menuItemSaveDataset");
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 2);
        QCOMPARE(db(QStringLiteral("SELECT count(DISTINCT server_key) FROM contacts")).toInt(), 2);
        QVERIFY(db(QStringLiteral("SELECT birthday FROM contacts WHERE id<>%1").arg(id)).isNull());

        // Deleting asks with the contact's name; "No" keeps it.
        Dialogs::setNextAnswer(QMessageBox::No);
        trigger("menuItemDeleteDataset");
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("Erika Muster")));
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 2);
        Dialogs::setNextAnswer(QMessageBox::Yes);
        trigger("menuItemDeleteDataset");
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
        QCOMPARE(db(QStringLiteral("SELECT group_concat(operation) FROM protocol")).toString(), QStringLiteral("i,u,i,d"));
        QCOMPARE(main->recordCountText(), QStringLiteral("1"));
    }

    void leavingRowStoresAndFailureKeepsIt()
    {
        root->addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        root->addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        type("DBEdit6", QStringLiteral("Bonn"));
        main->contactForm()->commit();
        QCOMPARE(model()->state(), ContactsModel::Editing);
        main->grid()->setCurrentIndex(model()->index(1, 1));
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QCOMPARE(db(QStringLiteral("SELECT city FROM contacts WHERE lastname='Adler'")).toString(), QStringLiteral("Bonn"));

        // A refused update keeps the edit and the cursor on its row.
        root->execSql(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON contacts BEGIN SELECT RAISE(ABORT,'gesperrt'); END;"));
        type("DBEdit6", QStringLiteral("Hamm"));
        main->contactForm()->commit();
        main->grid()->setCurrentIndex(model()->index(0, 1));
        QCOMPARE(model()->state(), ContactsModel::Editing);
        QCOMPARE(main->grid()->currentIndex().row(), 1);
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("gesperrt")));
        QCOMPARE(field("DBEdit6")->text(), QStringLiteral("Hamm"));

        // Closing with the pending edit: Cancel keeps the window, No drops the edit.
        Dialogs::setNextAnswer(QMessageBox::Cancel);
        QVERIFY(!main->close());
        Dialogs::setNextAnswer(QMessageBox::No);
        QVERIFY(main->close());
        QVERIFY(db(QStringLiteral("SELECT city FROM contacts WHERE lastname='Becker'")).isNull());
    }

    void sortingByHeader_data()
    {
        QTest::addColumn<bool>("datesort");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("birthday by year") << false << "birthday" << QStringList{"Alt", "Jung", "Ohne"}.mid(0, 3);
        QTest::newRow("birthday by month and day") << true << "birthday" << QStringList{"Jung", "Alt"};
        QTest::newRow("city") << false << "city" << QStringList{"Jung", "Alt"};
    }
    void sortingByHeader()
    {
        QFETCH(bool, datesort);
        QFETCH(QString, column);
        QFETCH(QStringList, order);
        root->addContact(QStringLiteral("Alt"), QString(), QStringLiteral("birthday,city"), QStringLiteral("'1950-03-10','Zell'"));
        root->addContact(QStringLiteral("Jung"), QString(), QStringLiteral("birthday,city"), QStringLiteral("'1990-01-05','Aachen'"));
        if (order.size() == 3)
            root->addContact(QStringLiteral("Ohne"), QString(), QStringLiteral("city"), QStringLiteral("'Zz'"));
        start(datesort ? QStringLiteral("datesort=1") : QString());
        // Move the column first: sorting follows the field, not the position.
        QHeaderView *header = main->grid()->horizontalHeader();
        const int section = ContactsModel::columnOf(column);
        header->moveSection(header->visualIndex(section), 1);
        Q_EMIT header->sectionDoubleClicked(section);
        QStringList names;
        for (int r = 0; r < model()->rowCount(); ++r)
            names << model()->value(r, QStringLiteral("lastname")).toString();
        if (column == QLatin1String("birthday") && !datesort)
            QCOMPARE(names.mid(names.size() - 2), QStringList({"Alt", "Jung"})); // NULL first
        else
            QCOMPARE(names.mid(0, order.size()), order);
        QCOMPARE(model()->sortedColumn(), section);
        QVERIFY(model()->headerData(section, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
        QVERIFY(!model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().underline());
    }

    void filesLinkAndDroppedFiles()
    {
        root->addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        start(QStringLiteral("documents=1 images=1"));
        QCOMPARE(main->statusMessage(), QString());
        const QString folder = root->root() + QStringLiteral("contactfiles/MusterErika");
        QDir().mkpath(folder);
        const QString src = root->root() + QStringLiteral("tmp/");
        auto write = [](const QString &name, const QByteArray &bytes) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write(folder + QStringLiteral("/profile.jpg"), "old");
        write(src + QStringLiteral("new.jpg"), "new");
        write(src + QStringLiteral("brief.txt"), "Hallo");
        // Yes for the picture: the existing profile image stays.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        main->dropFiles({src + QStringLiteral("new.jpg"), src + QStringLiteral("brief.txt")});
        QFile old(folder + QStringLiteral("/profile.jpg"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QVERIFY(QFile::exists(folder + QStringLiteral("/brief.txt")));
        QCOMPARE(main->statusMessage(), QStringLiteral("<a href=\"#\"> 2 Dateien vorhanden</a>"));
        // No: the picture is an ordinary file.
        Dialogs::setNextAnswer(QMessageBox::No);
        main->dropFiles({src + QStringLiteral("new.jpg")});
        QVERIFY(QFile::exists(folder + QStringLiteral("/new.jpg")));
        QCOMPARE(main->statusMessage(), QStringLiteral("<a href=\"#\"> 3 Dateien vorhanden</a>"));
        // A file that cannot be read is reported; the one of the same name stays.
        Dialogs::clearShown();
        main->dropFiles({src + QStringLiteral("missing.txt"), src + QStringLiteral("brief.txt")});
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(Dialogs::lastText().startsWith(QStringLiteral("Fehler beim kopieren der Datei!")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/brief.txt")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/missing.txt.part")));
    }

    void pageKeysAndTheEditLock()
    {
        root->addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        root->addContact(QStringLiteral("Becker"), QStringLiteral("Bernd"));
        start();
        main->searchEdit()->setFocus();
        QTest::keyClick(main->searchEdit(), Qt::Key_PageDown);
        QCOMPARE(main->grid()->currentIndex().row(), 1);
        QCOMPARE(main->contactForm()->text(QStringLiteral("lastname")), QStringLiteral("Becker"));
        QTest::keyClick(main->searchEdit(), Qt::Key_PageUp);
        QCOMPARE(main->grid()->currentIndex().row(), 0);

        // Locked fields: a new contact is refused with a hint, deleting still asks.
        main->toggleEditLock();
        QVERIFY(!main->fieldsEnabled());
        Dialogs::clearShown();
        trigger("menuItemNewDataset");
        QCOMPARE(model()->state(), ContactsModel::Browse);
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("gesperrt")));
        Dialogs::setNextAnswer(QMessageBox::Yes);
        trigger("menuItemDeleteDataset");
        QCOMPARE(db(QStringLiteral("SELECT count(*) FROM contacts")).toInt(), 1);
    }
};

QTEST_MAIN(TestRecordWindow)
#include "tst_recordwindow.moc"
