// Clients nobody here wrote against the server on loopback: vdirsyncer syncing the address book
// into a folder and back, khard editing there. First sync, edits and deletes on both sides,
// umlauts, line breaks in the memo, groups.
#include "carddav/carddavServer.h"
#include "carddav/carddavServerSource.h"
#include "providerStore.h"
#include "store/contact.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"

#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs vdirsyncer and khard as child processes against a server that lives in the test itself.
// Contacts written to the store reach the folder cards/contacts by way of the server and
// vdirsyncer; khard changes the files there, and the next sync carries that back, where SQL
// queries check it. The test slots run in the order written and share one store and one folder:
// firstSync creates Anna and Bernd, newOnThePhoneSide adds Jürgen, and the later slots edit and
// delete them. A slot run alone therefore lacks its contacts.
class TestCardDavServerPeers : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProviderStore> provider;
    // Declared from the bottom up: the source works on the store's data and the server points to
    // the source, so destruction in reverse order is right even without cleanupTestCase.
    std::unique_ptr<TestStore> store;
    std::unique_ptr<StoreCardSource> source;
    std::unique_ptr<CardDavServer> server;
    // Holds both config files, vdirsyncer's status and the cards, and is the working directory of
    // the peers.
    QTemporaryDir dir;

    Tdata &data() { return *store->data; }
    QString path(const QString &name) const { return dir.filePath(name); }
    // "cards" is the local storage path in vdirsyncer.conf, and vdirsyncer keeps one subfolder per
    // collection, here "contacts". khard.conf names the same folder, which is how the two programs
    // share the cards.
    QString folder() const { return dir.filePath(QStringLiteral("cards/contacts")); }

    // Runs a peer program while the server keeps answering; its exit code, -1 when it hung.
    int run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
            QString *output = nullptr)
    {
        QProcess p;
        // Error output joins the normal output, so the warning below shows why a peer failed.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir.path());
        p.start(program, arguments);
        if (!p.waitForStarted(10000))
            return -1;
        p.write(input);
        // Closing the channel gives the peer an end of input. khard reads its YAML up to there,
        // and an unexpected question fails instead of waiting for the timeout.
        p.closeWriteChannel();
        QByteArray out;
        // qWaitFor keeps the event loop running. waitForFinished() would block this thread, where
        // the server object lives, and the peer would wait for an answer that cannot come.
        const bool finished = QTest::qWaitFor(
            [&] {
                out += p.readAll();
                return p.state() == QProcess::NotRunning;
            },
            120000);
        // Picks up what arrived between the last read in the loop and the end of the process.
        out += p.readAll();
        if (output)
            *output = QString::fromUtf8(out);
        if (!finished) {
            // Waits after the kill so that the QProcess is not destroyed while its program still
            // runs.
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (p.exitCode() != 0)
            qWarning("%s: %s", qPrintable(program), out.constData());
        // A crash counts as -1 like a hang, so comparing with 0 catches both as well as an
        // ordinary error code.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int vdirsyncer(const QStringList &arguments, const QByteArray &input = {})
    {
        return run(QStringLiteral("vdirsyncer"),
                   QStringList{QStringLiteral("-c"), path(QStringLiteral("vdirsyncer.conf"))} +
                       arguments,
                   input);
    }
    // One run carries changes in both directions, so the tests call it after an edit on either
    // side.
    int sync() { return vdirsyncer({QStringLiteral("sync")}); }
    int khard(const QStringList &arguments, const QByteArray &input = {}, QString *out = nullptr)
    {
        return run(QStringLiteral("khard"),
                   QStringList{QStringLiteral("-c"), path(QStringLiteral("khard.conf"))} +
                       arguments,
                   input, out);
    }

    // The cards in the folder, by file name, as text.
    QMap<QString, QString> folderCards() const
    {
        // Keyed and sorted by file name. A missing folder gives an empty map, and a file that
        // cannot be opened is left out.
        QMap<QString, QString> out;
        for (const QString &name : QDir(folder()).entryList({QStringLiteral("*.vcf")})) {
            QFile f(QDir(folder()).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out.insert(name, QString::fromUtf8(f.readAll()));
        }
        return out;
    }
    // Returns the first match in file name order, or an empty string when there is none. The text
    // may stand anywhere in the card: "Meier" would also match an organisation "Meier & Söhne".
    QString cardWith(const QString &text) const
    {
        const QMap<QString, QString> cards = folderCards();
        for (const QString &card : cards)
            if (card.contains(text))
                return card;
        return QString();
    }

    qlonglong addContact(const QString &last, const QString &first, const QString &memo = {})
    {
        Contact c;
        c[ContactField::lastname] = last;
        c[ContactField::firstname] = first;
        c[ContactField::memo] = memo;
        return ContactWriter(data()).insert(c);
    }
    // Takes the first row with exactly this last name, so the tests give each contact a different
    // one. No row gives nullopt, which the callers check before they use the contact.
    std::optional<Contact> contactNamed(const QString &last)
    {
        QSqlQuery q(data().database());
        q.prepare(QStringLiteral("SELECT * FROM contacts WHERE lastname=?"));
        q.bindValue(0, last);
        q.exec();
        if (!q.next())
            return std::nullopt;
        return Contact::fromRecord(q.record());
    }
    // Sorted by name, so the result can be compared with a fixed list; a contact in no group gives
    // an empty one.
    QStringList groupsOf(qlonglong id)
    {
        QSqlQuery q(data().database());
        q.prepare(QStringLiteral("SELECT g.name FROM contact2group l JOIN groups g ON "
                                 "g.id=l.group_id WHERE l.contact_id=? ORDER BY g.name"));
        q.bindValue(0, id);
        q.exec();
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"vdirsyncer", "khard"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("vdirsyncer and khard (Debian packages) are needed");
        provider = std::make_unique<ProviderStore>();
        store = std::make_unique<TestStore>();
        // Dropped first, so that the connection used from here on is the one made through the
        // provider.
        store->data->DisconnectFromServer();
        QCOMPARE(provider->place(store->root), QString());
        QCOMPARE(provider->connect(*store->data, store->root), QString());
        source = std::make_unique<StoreCardSource>(data(), QStringList());
        server = std::make_unique<CardDavServer>(store->root.folders().data, source.get());
        QString error;
        // The password returned here goes into vdirsyncer.conf below, with the device name as the
        // user name.
        const QString password = server->devices().add(QStringLiteral("vdirsyncer"), &error);
        // Port 0 lets the system choose, so the config can only be written after the start, when
        // port() is known.
        QVERIFY2(server->start(QHostAddress::LocalHost, 0), qPrintable(server->errorString()));

        QFile config(path(QStringLiteral("vdirsyncer.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // "from b" takes the collections from the server, and "a wins" lets the folder win when
        // both sides changed a card. The fingerprint lets vdirsyncer accept the server's
        // certificate without a known authority. Password and fingerprint are filled in last and
        // in one call, so a percent sign in them is not taken for a place marker.
        config.write(
            QStringLiteral("[general]\nstatus_path = \"%1/\"\n\n"
                           "[pair desk]\na = \"local\"\nb = \"server\"\n"
                           "collections = [\"from b\"]\nconflict_resolution = \"a wins\"\n\n"
                           "[storage local]\ntype = \"filesystem\"\npath = \"%2/\"\n"
                           "fileext = \".vcf\"\n\n"
                           "[storage server]\ntype = \"carddav\"\n"
                           "url = \"https://127.0.0.1:%3/\"\nusername = \"vdirsyncer\"\n"
                           "password = \"%4\"\nverify_fingerprint = \"%5\"\n")
                .arg(path(QStringLiteral("status")), path(QStringLiteral("cards")))
                .arg(server->port())
                .arg(password, server->fingerprint())
                .toUtf8());
        // Closing writes out the buffer before vdirsyncer reads the file; khardConfig is closed by
        // its destructor on return.
        config.close();
        QFile khardConfig(path(QStringLiteral("khard.conf")));
        QVERIFY(khardConfig.open(QIODevice::WriteOnly));
        // With /bin/false as editor, khard fails at once if it tries to open one, rather than
        // waiting for a user.
        khardConfig.write(QStringLiteral("[addressbooks]\n[[desk]]\npath = %1\n\n[general]\n"
                                         "default_action = list\neditor = /bin/false\n"
                                         "merge_editor = /bin/false\n")
                              .arg(folder())
                              .toUtf8());
    }
    void cleanupTestCase()
    {
        // Users go before what they use: server, source, store, then provider. Member order would
        // do the same, but only when the test object itself is destroyed.
        server.reset();
        source.reset();
        store.reset();
        provider.reset();
    }

    void firstSync()
    {
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"),
                                          QStringLiteral("Zeile eins\r\nZeile zwei"));
        addContact(QStringLiteral("Meier"), QStringLiteral("Bernd"));
        data().insertGroupTree(0, 0, QStringLiteral("Kunden"));
        QSqlQuery q(data().database());
        // saveContact2Tree takes group ids as strings, so the id of the new group is looked up by
        // its name.
        q.exec(QStringLiteral("SELECT id FROM groups WHERE name='Kunden'"));
        QVERIFY(q.next());
        data().saveContact2Tree(int(anna), {q.value(0).toString()});

        // Discovery from the server's root, then the first sync into the folder.
        QCOMPARE(vdirsyncer({QStringLiteral("discover")}, "y\ny\n"), 0);
        // vdirsyncer syncs only collections it has discovered, so this cannot come before the
        // discover call.
        QCOMPARE(sync(), 0);
        QCOMPARE(folderCards().size(), 2);
        const QString card = cardWith(QStringLiteral("Müller"));
        QVERIFY(card.contains(QStringLiteral("CATEGORIES:Kunden")));
        // The doubled backslash stands for a literal \n in the file: the memo's CR LF has become
        // the single escaped line break of a vCard.
        QVERIFY(card.contains(QStringLiteral("Zeile eins\\nZeile zwei")));
        QString listed;
        QCOMPARE(khard({QStringLiteral("list")}, {}, &listed), 0);
        QVERIFY2(listed.contains(QStringLiteral("Anna")) &&
                     listed.contains(QStringLiteral("Bernd")),
                 qPrintable(listed));
    }

    void newOnThePhoneSide()
    {
        const QByteArray yaml = "First name : Jürgen\nLast name : Groß\n"
                                "Email :\n    work : juergen@example.org\n"
                                "Phone :\n    cell : +49 170 555\n"
                                "Categories : Familie\nNote : |\n    eins\n    zwei\n";
        // khard takes the YAML from standard input, so no editor is needed; -a names the address
        // book section in khard.conf.
        QCOMPARE(khard({QStringLiteral("new"), QStringLiteral("-a"), QStringLiteral("desk")}, yaml),
                 0);
        QCOMPARE(sync(), 0);
        const std::optional<Contact> juergen = contactNamed(QStringLiteral("Groß"));
        QVERIFY(juergen);
        QCOMPARE((*juergen)[ContactField::firstname], QStringLiteral("Jürgen"));
        QCOMPARE((*juergen)[ContactField::mail], QStringLiteral("juergen@example.org"));
        QCOMPARE((*juergen)[ContactField::mobil], QStringLiteral("+49 170 555"));
        // The YAML block ends with a line break, but the memo must hold only the one between the
        // two lines.
        QCOMPARE((*juergen)[ContactField::memo], QStringLiteral("eins\nzwei"));
        // No slot here adds the group "Familie"; it has to come from the card's category.
        QCOMPARE(groupsOf(juergen->id), QStringList{QStringLiteral("Familie")});
        // A second sync changes nothing on either side.
        QCOMPARE(sync(), 0);
        // Anna, Bernd and Jürgen. A card that came back under a second file name would make it
        // four.
        QCOMPARE(folderCards().size(), 3);
    }

    void editsOnBothSides()
    {
        // The desktop edits Anna; the folder gets it.
        const std::optional<Contact> anna = contactNamed(QStringLiteral("Müller"));
        QVERIFY(anna);
        // A copy, because update() takes both the changed contact and the one it was read as.
        Contact edited = *anna;
        edited[ContactField::city] = QStringLiteral("Köln");
        QCOMPARE(ContactWriter(data()).update(edited, *anna), 1);
        QCOMPARE(sync(), 0);
        QVERIFY(cardWith(QStringLiteral("Müller")).contains(QStringLiteral("Köln")));

        // khard edits Bernd; the desktop gets it.
        const QByteArray yaml = "First name : Bernd\nLast name : Meier\n"
                                "Organisation : Meier & Söhne\n";
        // The YAML goes in by file this time, which leaves standard input free for the answer to
        // khard's question.
        QFile input(path(QStringLiteral("bernd.yaml")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write(yaml);
        input.close();
        // khard asks before it writes.
        QCOMPARE(khard({QStringLiteral("edit"), QStringLiteral("-i"), input.fileName(),
                        QStringLiteral("Bernd")},
                       "y\n"),
                 0);
        QCOMPARE(sync(), 0);
        const std::optional<Contact> bernd = contactNamed(QStringLiteral("Meier"));
        QVERIFY(bernd);
        QCOMPARE((*bernd)[ContactField::organisation], QStringLiteral("Meier & Söhne"));
    }

    void deletesOnBothSides()
    {
        const std::optional<Contact> bernd = contactNamed(QStringLiteral("Meier"));
        QVERIFY(bernd);
        QVERIFY(ContactWriter(data()).remove(bernd->id));
        QCOMPARE(sync(), 0);
        QVERIFY(cardWith(QStringLiteral("Meier")).isEmpty());
        // Three cards less Bernd leaves Anna and Jürgen, so the sync removed just the one file.
        QCOMPARE(folderCards().size(), 2);

        // --force skips the question, so no input is passed.
        QCOMPARE(
            khard({QStringLiteral("remove"), QStringLiteral("--force"), QStringLiteral("Groß")}),
            0);
        QCOMPARE(sync(), 0);
        QVERIFY(!contactNamed(QStringLiteral("Groß")));
        // Anna was deleted on neither side and must outlast both syncs.
        QVERIFY(contactNamed(QStringLiteral("Müller")));
    }
};

// Creates a QCoreApplication: the event loop the server needs, without widgets or a display.
QTEST_GUILESS_MAIN(TestCardDavServerPeers)
#include "tst_carddavserverpeers.moc"
