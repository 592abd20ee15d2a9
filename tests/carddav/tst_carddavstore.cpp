/*
 * Runs the CardDAV sync between a contact store and a real server and then compares what both ends
 * hold. init() sets up a fresh store and a new address book, and the test then changes contacts on
 * either side and calls sync(), which runs one whole CarddavSync. The desktop's part is played by
 * addContact() and editContact(), that of a second program by the client in other. Results are
 * read from the store through contactNamed() and from the server through onServer(). What one sync
 * remembers for the next lies in the store alone, because each run builds its client and its local
 * side anew.
 */
#include "davTestServers.h"
#include "providerStore.h"
#include "testDataRoot.h"

#include "base/settings.h"
#include "base/settingsCipher.h"
#include "carddav/carddavAccounts.h"
#include "carddav/carddavClient.h"
#include "carddav/carddavClientVerbs.h"
#include "carddav/carddavSync.h"
#include "carddav/carddavSyncStore.h"
#include "store/carddavState.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The sync on the store (the file, and a MariaDB store on the server run) with a real server:
// the contacts written through the one writer, the groups, the state in its own tables, the
// watermark, and `crvp carddav sync`.
class TestCarddavStore : public QObject
{
    Q_OBJECT
    QTemporaryDir phrases;
    std::unique_ptr<ProviderStore> provider;
    std::unique_ptr<TestStore> store;
    std::unique_ptr<Settings> settings;
    RealDavServer server;
    // Stands for another program on the same address book. sync() makes its own client, so nothing
    // this one has seen can help the sync along.
    std::unique_ptr<CarddavClient> other;
    CarddavAccount account;

    // Result cannot be deduced from the call, so the caller names it. The call gets a done
    // callback to hand to the request, and what reaches that callback is returned.
    template <typename Result, typename Call> Result await(Call call)
    {
        return awaitResult<Result>(call, 120000);
    }
    Tdata &data() { return *store->data; }

    // Writes a contact in two steps, because the groups are set by the row id that insert() gives
    // back. Returns the server_key read from the new row, or an empty string if it cannot be read.
    QString addContact(const QString &last, const QString &first, const QString &memo = {},
                       const QStringList &groups = {})
    {
        Contact c;
        c[ContactField::lastname] = last;
        c[ContactField::firstname] = first;
        c[ContactField::memo] = memo;
        const qlonglong id = ContactWriter(data()).insert(c);
        // The account name given here is not the one the sync runs under, yet bothWaysWithGroups
        // expects these groups on the server's card.
        CarddavStateStore(data(), u"x"_s).setGroups(id, groups);
        QSqlQuery q(data().database());
        q.prepare(u"SELECT server_key FROM contacts WHERE id=?"_s);
        q.addBindValue(id);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }
    // Finds the key by last name and loads the contact with its groups through the state store.
    // Only the first matching row is used, so a test must give its contacts different last names.
    std::optional<Contact> contactNamed(const QString &last)
    {
        QSqlQuery q(data().database());
        q.prepare(u"SELECT server_key FROM contacts WHERE lastname=?"_s);
        q.addBindValue(last);
        if (!q.exec() || !q.next())
            return std::nullopt;
        return CarddavStateStore(data(), account.name).contact(q.value(0).toString());
    }
    int contactCount()
    {
        QSqlQuery q(data().database());
        // A failed query gives -1, which cannot be mistaken for an empty store.
        return q.exec(u"SELECT count(*) FROM contacts"_s) && q.next() ? q.value(0).toInt() : -1;
    }
    void editContact(const QString &last, ContactField::Index field, const QString &value)
    {
        const std::optional<Contact> was = contactNamed(last);
        // A failed check in a helper leaves only the helper. The test is recorded as failed, but
        // its own next statement still runs.
        QVERIFY(was);
        Contact c = *was;
        c[field] = value;
        // The copy still carries the modified value of the stored contact, and clearing it keeps
        // that old value out of the update.
        c.modified.clear();
        QCOMPARE(ContactWriter(data()).update(c, *was), 1);
    }
    // The server's cards as contacts, by last name.
    QMap<QString, Contact> onServer()
    {
        // Reads the book in two requests: the listing gives the URLs, the multiget gives the cards
        // behind them.
        const DavMembers list =
            await<DavMembers>([&](auto done) { other->listMembers(account.addressBook, done); });
        QList<QUrl> urls;
        for (const DavMember &m : list.members)
            urls << m.url;
        QMap<QString, Contact> out;
        // With no URLs there is nothing to ask a multiget for, so an empty book ends here.
        if (urls.isEmpty())
            return out;
        const DavCards cards =
            await<DavCards>([&](auto done) { other->multiget(account.addressBook, urls, done); });
        for (const DavCard &c : cards.cards) {
            Contact contact;
            CarddavSyncStore::readCard(c.data, &contact);
            // The map keeps one entry for each last name, so its size equals the number of cards
            // only while the names differ.
            out.insert(contact[ContactField::lastname], contact);
        }
        return out;
    }
    // Returns the card as the server stores it, with the URL and etag that a later PUT or DELETE
    // needs. If no card matches, the result is a default DavCard, which editOnServer() recognises
    // by its empty URL.
    DavCard serverCard(const QString &last)
    {
        const DavMembers list =
            await<DavMembers>([&](auto done) { other->listMembers(account.addressBook, done); });
        QList<QUrl> urls;
        for (const DavMember &m : list.members)
            urls << m.url;
        const DavCards cards =
            await<DavCards>([&](auto done) { other->multiget(account.addressBook, urls, done); });
        for (const DavCard &c : cards.cards) {
            Contact contact;
            CarddavSyncStore::readCard(c.data, &contact);
            if (contact[ContactField::lastname] == last)
                return c;
        }
        return {};
    }
    // Another client's change of one line of the server's card.
    void editOnServer(const QString &last, const QByteArray &from, const QByteArray &to)
    {
        const DavCard c = serverCard(last);
        QVERIFY(!c.url.isEmpty());
        QByteArray card = c.data;
        // replace() does nothing when the text is absent. Without this check the PUT would send
        // the card back unchanged and the test would go on without its edit.
        QVERIFY2(card.contains(from), card.constData());
        card.replace(from, to);
        QVERIFY(
            await<DavReply>([&](auto done) { other->put(c.url, card, c.etag, done); }).succeeded());
    }
    // Runs one sync from start to end. If the store cannot be opened, the reason comes back in the
    // summary's error, so callers look in one place for both kinds of failure.
    CarddavSyncSummary sync(ConflictRule rule = ConflictRule::Ask)
    {
        CarddavSyncStore local(data(), *settings, account.name);
        QString error;
        if (!local.open(&error)) {
            CarddavSyncSummary failed;
            failed.error = error;
            return failed;
        }
        CarddavClient client;
        client.setAccount(server.url, server.user, server.password);
        // The rule is set on a copy and so holds for this run only; the next call starts again
        // from Ask unless told otherwise.
        CarddavAccount a = account;
        a.conflicts = rule;
        CarddavSync s(&client, &local, a);
        // The signal is connected before start(), so that a sync which finishes at once is still
        // noticed.
        return await<CarddavSyncSummary>([&](auto done) {
            connect(&s, &CarddavSync::finished, this, done);
            s.start();
        });
    }

private Q_SLOTS:
    // Points the cipher's pass phrase file into a temporary folder before the first Settings
    // object is made, so the password that syncVerb saves does not involve the file of the user
    // running the tests.
    void initTestCase() { SettingsCipher::setPassPhraseFile(phrases.filePath(u"phrases"_s)); }
    void init()
    {
        provider = std::make_unique<ProviderStore>();
        store = std::make_unique<TestStore>();
        // The connection TestStore comes with is dropped first, because the provider prepares its
        // store under the same root and then connects the same Tdata to it.
        store->data->DisconnectFromServer();
        QCOMPARE(provider->place(store->root), QString());
        QCOMPARE(provider->connect(*store->data, store->root), QString());
        // This has to follow connect(), since the tables belong in the store the provider has just
        // connected.
        QVERIFY(store->data->ensureAddedTables());
        settings = std::make_unique<Settings>(store->root.prefIni());
        if (QTest::currentDataTag() == nullptr)
            return;
        // The tag of the data row is used as the server's name, so renaming a row in
        // servers_data() changes which server is looked up.
        server = RealDavServer::byName(QString::fromLatin1(QTest::currentDataTag()));
        if (!server.missing.isEmpty())
            QFAIL(qPrintable(server.missing));
        other = std::make_unique<CarddavClient>();
        other->setAccount(server.url, server.user, server.password);
        // cleanup() leaves the address book on the server, so its path must be new each time. The
        // process id separates runs and the counter separates tests within one run, as in
        // store-4711-1/ and store-4711-2/.
        static int serial = 0;
        QUrl url = server.url;
        url.setPath(server.homePath +
                    u"store-%1-%2/"_s.arg(QCoreApplication::applicationPid()).arg(++serial));
        // An extended MKCOL sets the resource type in the same request. A MKCOL without this body
        // would create a plain collection, not an address book.
        CarddavClient::Request mkcol{
            "MKCOL",
            url,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:mkcol xmlns:d=\"DAV:\" "
            "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop><d:resourcetype>"
            "<d:collection/><c:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>",
            "application/xml; charset=utf-8",
            -1,
            {}};
        QVERIFY(await<DavReply>([&](auto done) { other->send(mkcol, done); }).succeeded());
        account = CarddavAccount();
        account.name = u"Büro"_s;
        account.url = server.url;
        account.user = server.user;
        account.addressBook = url;
    }
    void cleanup()
    {
        // Takes things down in the reverse order of init(), so the store is gone before the
        // provider that connected it.
        other.reset();
        settings.reset();
        store.reset();
        provider.reset();
    }

    void merge_data();
    void merge();

    void servers_data();
    // Qt Test finds the data function by the test's name plus _data. Passing each on to
    // servers_data() runs the test once for each server listed there.
    void bothWaysWithGroups_data() { servers_data(); }
    void bothWaysWithGroups();
    void editsDeletesAndConflicts_data() { servers_data(); }
    void editsDeletesAndConflicts();
    void syncVerb_data() { servers_data(); }
    void syncVerb();
    void otherClients_data() { servers_data(); }
    void otherClients();
    void tenThousand_data();
    void tenThousand();
};

void TestCarddavStore::merge_data()
{
    // One field (the phone) and the groups: base, ours, theirs, the rule; merged, conflict.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<bool>("conflict");
    // The rule travels through the table as an int, and merge() casts it back to ConflictRule.
    const int ask = int(ConflictRule::Ask), server = int(ConflictRule::ServerWins),
              desktop = int(ConflictRule::DesktopWins);
    // Theirs still equals the base, so only ours counts as a change: 1, 2, 1 gives 2 without a
    // conflict.
    QTest::newRow("only ours changed") << "1"
                                       << "2"
                                       << "1" << ask << "2" << false;
    QTest::newRow("only theirs changed") << "1"
                                         << "1"
                                         << "3" << ask << "3" << false;
    // Both sides left the base but agree on 4, so there is nothing to decide and no conflict is
    // reported.
    QTest::newRow("both the same way") << "1"
                                       << "4"
                                       << "4" << ask << "4" << false;
    // Under Ask the merged contact still holds our value, 2. That a decision is open shows only in
    // the list of conflicts.
    QTest::newRow("both, ask") << "1"
                               << "2"
                               << "3" << ask << "2" << true;
    // The rule picks the value but does not hide the conflict: the field is named here too,
    // although the server's 3 is taken.
    QTest::newRow("both, server wins") << "1"
                                       << "2"
                                       << "3" << server << "3" << true;
    QTest::newRow("both, desktop wins") << "1"
                                        << "2"
                                        << "3" << desktop << "2" << true;
    QTest::newRow("ours emptied") << "1"
                                  << ""
                                  << "1" << ask << "" << false;
    QTest::newRow("no base, differing") << ""
                                        << "2"
                                        << "3" << server << "3" << true;
}

void TestCarddavStore::merge()
{
    QFETCH(QString, base);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(int, rule);
    QFETCH(QString, merged);
    QFETCH(bool, conflict);
    Contact b, o, t;
    b[ContactField::phone] = base;
    o[ContactField::phone] = ours;
    t[ContactField::phone] = theirs;
    // The memo changed on one side only, whatever happened to the phone.
    b[ContactField::memo] = o[ContactField::memo] = u"alt"_s;
    t[ContactField::memo] = u"neu"_s;
    // Groups are merged one by one, not as a single value. Theirs merely kept B, so our removal of
    // it stands, and the additions C and D both survive: A, C, D. The list of conflicts stays free
    // of them, although both sides changed their groups.
    b.groups = {u"A"_s, u"B"_s};
    o.groups = {u"A"_s, u"C"_s}; // B left, C joined
    t.groups = {u"A"_s, u"B"_s, u"D"_s};
    QStringList conflicts;
    const Contact m = CarddavSyncStore::mergeContacts(b, o, t, ConflictRule(rule), &conflicts);
    QCOMPARE(m[ContactField::phone], merged);
    QCOMPARE(conflicts, conflict ? QStringList{u"phone"_s} : QStringList());
    QCOMPARE(m[ContactField::memo], u"neu"_s);
    QCOMPARE(m.groups, (QStringList{u"A"_s, u"C"_s, u"D"_s}));
}

void TestCarddavStore::servers_data()
{
    // No test reads this column. Qt Test wants a column before it accepts rows, and here only the
    // row tags matter.
    QTest::addColumn<int>("unused");
    QTest::newRow("radicale") << 0;
    QTest::newRow("xandikos") << 0;
}

void TestCarddavStore::bothWaysWithGroups()
{
    // The comma inside the second group's name must survive CATEGORIES, where a comma separates
    // the groups. The memo adds line breaks and a character that takes two UTF-16 units.
    addContact(u"Müller"_s, u"Jürgen"_s, u"Zeile 1\r\nZeile 2\r\n😀 Emoji"_s,
               {u"Freunde"_s, u"Kunden, groß"_s});
    addContact(u"Schmidt"_s, u"Anna"_s);
    const QByteArray theirs = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:fremd-1@example.org\r\n"
                              "FN:Grete Weiß\r\nN:Weiß;Grete;;;\r\nTEL;TYPE=CELL:+49 170 1\r\n"
                              "CATEGORIES:Freunde,Verein\r\nNOTE:a\\nb\r\nEND:VCARD\r\n";
    // The file name differs from the UID, so the card's place cannot be worked out from its UID.
    // resolved() appends the name only because the book's URL ends in a slash; otherwise it would
    // replace the last path segment.
    const QUrl theirUrl = account.addressBook.resolved(QUrl(u"fremd-1.vcf"_s));
    QVERIFY(
        await<DavReply>([&](auto done) { other->put(theirUrl, theirs, {}, done); }).succeeded());

    CarddavSyncSummary s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 1);
    QCOMPARE(s.sent, 2);
    QCOMPARE(contactCount(), 3);

    // After the server's rewrite, the desktop's cards hold every field and group.
    const QMap<QString, Contact> cards = onServer();
    QCOMPARE(cards.size(), 3);
    const Contact m = cards.value(u"Müller"_s);
    QCOMPARE(m[ContactField::firstname], u"Jürgen"_s);
    // Either form of line end is accepted, so the check is on the lines of the memo and not on how
    // they are separated.
    QCOMPARE(m[ContactField::memo].split(QRegularExpression(u"\r?\n"_s)),
             (QStringList{u"Zeile 1"_s, u"Zeile 2"_s, u"😀 Emoji"_s}));
    QCOMPARE(m.groups, (QStringList{u"Freunde"_s, u"Kunden, groß"_s}));

    // The server's card became a contact with its groups (an existing one, a new one).
    const std::optional<Contact> w = contactNamed(u"Weiß"_s);
    QVERIFY(w);
    QCOMPARE((*w)[ContactField::firstname], u"Grete"_s);
    QCOMPARE((*w)[ContactField::mobil], u"+49 170 1"_s);
    QCOMPARE(w->groups, (QStringList{u"Freunde"_s, u"Verein"_s}));
    // The contact keeps the UID the other client chose instead of getting one of our own.
    QCOMPARE(data().uidOfKey(w->serverKey), u"fremd-1@example.org"_s);

    // The next sync moves nothing: what the sync wrote is not sent back.
    s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 0);
    QCOMPARE(s.sent, 0);
    QCOMPARE(s.deleted, 0);
    QCOMPARE(contactCount(), 3);

    // The watermark went past the sync's own writes: no desktop change is left to look at, until
    // the desktop changes something.
    CarddavSyncStore local(data(), *settings, account.name);
    QString error;
    // No sync runs on this object. It is opened only to ask which contacts the next sync would
    // regard as changed on the desktop.
    QVERIFY(local.open(&error));
    QVERIFY(local.changes().changed.isEmpty());
    editContact(u"Schmidt"_s, ContactField::city, u"Bonn"_s);
    // The same open object is asked a second time and now names the edited contact by its server
    // key, so the answer follows the store as it is at the call.
    QCOMPARE(local.changes().changed, QStringList{contactNamed(u"Schmidt"_s)->serverKey});
}

void TestCarddavStore::editsDeletesAndConflicts()
{
    addContact(u"Eins"_s, u"A"_s);
    addContact(u"Zwei"_s, u"B"_s);
    addContact(u"Drei"_s, u"C"_s);
    // This first sync gives both sides a common state. The merges below compare with it to tell
    // which side changed a field.
    QVERIFY(sync().succeeded());

    // Edits on both sides, of different contacts and of different fields of one.
    editContact(u"Eins"_s, ContactField::phone, u"111"_s);
    // The FN line serves as an anchor: it is replaced by itself plus a TEL line, which inserts a
    // phone number. HOME,VOICE is what ends up in the phone field checked below.
    editOnServer(u"Zwei"_s, "FN:B Zwei", "FN:B Zwei\r\nTEL;TYPE=HOME,VOICE:222");
    editContact(u"Drei"_s, ContactField::city, u"Köln"_s);
    editOnServer(u"Drei"_s, "FN:C Drei", "FN:C Drei\r\nTEL;TYPE=HOME,VOICE:333");
    CarddavSyncSummary s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(onServer().value(u"Eins"_s)[ContactField::phone], u"111"_s);
    QCOMPARE((*contactNamed(u"Zwei"_s))[ContactField::phone], u"222"_s);
    QCOMPARE((*contactNamed(u"Drei"_s))[ContactField::phone], u"333"_s);
    QCOMPARE((*contactNamed(u"Drei"_s))[ContactField::city], u"Köln"_s);
    // The merged contact must reach both ends, so the city typed on the desktop is looked for on
    // the server as well as beside the server's phone in the store.
    QCOMPARE(onServer().value(u"Drei"_s)[ContactField::city], u"Köln"_s);

    // The same field on both sides: asked for, so left out and named; nothing lost.
    editContact(u"Eins"_s, ContactField::phone, u"desktop"_s);
    // Matching only the colon and the number finds the value whatever parameters stand before it
    // on the TEL line.
    editOnServer(u"Eins"_s, ":111", ":server");
    s = sync();
    QCOMPARE(s.conflicts, 1);
    QCOMPARE(s.conflictNames, QStringList{u"Eins, A"_s});
    QCOMPARE((*contactNamed(u"Eins"_s))[ContactField::phone], u"desktop"_s);
    QCOMPARE(onServer().value(u"Eins"_s)[ContactField::phone], u"server"_s);
    // Nothing is edited in between. The conflict left open by the last run is still there, and
    // this run settles it in favour of the server.
    s = sync(ConflictRule::ServerWins);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE((*contactNamed(u"Eins"_s))[ContactField::phone], u"server"_s);

    // Deletes on both sides.
    const DavCard zwei = serverCard(u"Zwei"_s);
    QVERIFY(
        await<DavReply>([&](auto done) { other->remove(zwei.url, zwei.etag, done); }).succeeded());
    QVERIFY(ContactWriter(data()).removeByKey(contactNamed(u"Drei"_s)->serverKey));
    s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    // deleted counts both directions: Zwei removed from the store and Drei removed from the
    // server.
    QCOMPARE(s.deleted, 2);
    QCOMPARE(contactCount(), 1);
    QCOMPARE(onServer().keys(), QStringList{u"Eins"_s});
    QSqlQuery q(data().database());
    QVERIFY(q.exec(u"SELECT count(*) FROM carddav_state"_s) && q.next());
    // The state rows of the two deleted contacts are gone as well, which leaves the row for Eins.
    QCOMPARE(q.value(0).toInt(), 1);
}

void TestCarddavStore::syncVerb()
{
    addContact(u"Verb"_s, u"Vera"_s);
    QString error;
    const QString password = server.password;
    // The command is given no account data, so the account and its password must be in the
    // settings before it runs.
    QVERIFY2(CarddavAccounts::save(*settings, account, &password, &error), qPrintable(error));
    // Runs the command line inside the test process, with a new CommandLine for each call. The
    // --data-root argument leads it to this test's store and settings.
    const auto crvp = [&](const QStringList &args, QString *out, QString *err) {
        CommandLine line({CarddavClientVerbs::syncVerb(), CarddavClientVerbs::removeVerb()});
        QTextStream o(out), e(err);
        return line.run(QStringList{u"crvp"_s, u"carddav"_s} + args +
                            QStringList{u"--data-root"_s, store->root.root()},
                        o, e, false);
    };
    // The verb opens the store itself: this test's connection lets go of it meanwhile.
    QString out, err;
    int status = crvp({u"sync"_s}, &out, &err);
    QVERIFY2(status == 0, qPrintable(err));
    // No account is named, and the run covers Büro, the one account saved above.
    QCOMPARE(out, u"Büro: fetched 0, sent 1, deleted 0, conflicts 0\n"_s);
    QCOMPARE(onServer().keys(), QStringList{u"Verb"_s});

    editOnServer(u"Verb"_s, "FN:Vera Verb", "FN:Vera Verb\r\nTEL;TYPE=HOME,VOICE:1");
    editContact(u"Verb"_s, ContactField::phone, u"2"_s);
    out.clear();
    err.clear();
    // Both sides gave the phone a different value just now, so this run ends in a conflict and
    // status 1. The name in lower case still finds the account Büro.
    status = crvp({u"sync"_s, u"büro"_s}, &out, &err);
    QCOMPARE(status, 1);
    QVERIFY2(err.contains(u"Verb, Vera"_s), qPrintable(err));
    // The summary line is printed even though the status is 1; the contact to look at is named in
    // the error output.
    QVERIFY(out.contains(u"conflicts 1"_s));

    out.clear();
    status = crvp({u"sync"_s, u"nobody"_s}, &out, &err);
    QCOMPARE(status, 1);
    status = crvp({u"remove"_s, u"Büro"_s}, &out, &err);
    QCOMPARE(status, 0);
    QSqlQuery q(data().database());
    QVERIFY(q.exec(u"SELECT count(*) FROM carddav_state"_s) && q.next());
    // Removing the account also clears its sync state from the store.
    QCOMPARE(q.value(0).toInt(), 0);
}

// Clients nobody here wrote on the same address book: vdirsyncer syncs it into a folder of
// .vcf files, khard edits one there, vdirsyncer brings the edit back; our next sync sees it, and
// khard sees ours.
void TestCarddavStore::otherClients()
{
    QTemporaryDir dir;
    const QString cards = dir.filePath(u"cards"_s);
    QVERIFY(QDir().mkpath(cards));
    const auto writeFile = [](const QString &name, const QString &text) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    // With collections = null the pair joins the folder directly to this one address book. All
    // four values go in with a single arg() call, which does not look for markers in text it has
    // inserted; chained calls could take a percent-encoded character in the URL for one.
    writeFile(dir.filePath(u"vdirsyncer.conf"_s),
              u"[general]\nstatus_path = \"%1/status/\"\n\n[pair book]\na = \"folder\"\n"
              "b = \"server\"\ncollections = null\nconflict_resolution = \"b wins\"\n\n"
              "[storage folder]\ntype = \"filesystem\"\npath = \"%2/\"\nfileext = \".vcf\"\n\n"
              "[storage server]\ntype = \"carddav\"\nurl = \"%3\"\n%4"_s.arg(
                  dir.path(), cards, account.addressBook.toString(),
                  server.user.isEmpty() ? QString()
                                        : u"username = \"%1\"\npassword = \"%2\"\n"_s.arg(
                                              server.user, server.password)));
    // khard works on the folder that vdirsyncer fills. With /bin/true as editor and merge editor
    // it cannot stop to wait for somebody to type.
    writeFile(dir.filePath(u"khard.conf"_s),
              u"[addressbooks]\n[[book]]\npath = %1/\n[general]\neditor = /bin/true\n"
              "merge_editor = /bin/true\n[vcard]\npreferred_version = 3.0\n"_s.arg(cards));
    const auto run = [&](const QString &program, const QStringList &args,
                         const QByteArray &input = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        p.write(input);
        // Closing the input lets a program that asks more than the given text answers see the end
        // of input instead of waiting.
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            qWarning().noquote() << program << args.join(u' ') << p.readAll();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QStringList vdir{u"-c"_s, dir.filePath(u"vdirsyncer.conf"_s)};
    const QStringList khard{u"-c"_s, dir.filePath(u"khard.conf"_s)};

    addContact(u"Roundtrip"_s, u"Rita"_s, u"Zeile 1\r\nZeile 2"_s, {u"Freunde"_s});
    QVERIFY(sync().succeeded());
    QVERIFY(run(u"/usr/bin/vdirsyncer"_s, vdir + QStringList{u"discover"_s}, "y\n"));
    QVERIFY(run(u"/usr/bin/vdirsyncer"_s, vdir + QStringList{u"sync"_s}));
    QCOMPARE(QDir(cards).entryList({u"*.vcf"_s}).size(), 1);

    // khard changes the organisation in the folder, vdirsyncer takes it to the server.
    QProcess show;
    show.start(u"/usr/bin/khard"_s,
               khard + QStringList{u"show"_s, u"--format"_s, u"yaml"_s, u"Rita"_s});
    // khard show is started directly and not through run(), because its standard output is needed
    // by itself, as YAML to be edited and read back.
    QVERIFY(show.waitForFinished(60000));
    QString yaml = QString::fromUtf8(show.readAllStandardOutput());
    QVERIFY2(yaml.contains(u"Last name: Roundtrip"_s), qPrintable(yaml));
    // In multiline mode ^ and $ match at each line, so only the Organisation line is replaced and
    // the rest of the contact goes back as khard wrote it.
    yaml.replace(QRegularExpression(u"^Organisation:.*$"_s, QRegularExpression::MultilineOption),
                 u"Organisation: Khard GmbH"_s);
    writeFile(dir.filePath(u"edit.yaml"_s), yaml);
    QVERIFY(run(u"/usr/bin/khard"_s,
                khard + QStringList{u"edit"_s, u"-i"_s, dir.filePath(u"edit.yaml"_s), u"Rita"_s},
                "y\n"));
    QVERIFY(run(u"/usr/bin/vdirsyncer"_s, vdir + QStringList{u"sync"_s}));

    CarddavSyncSummary s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 1);
    std::optional<Contact> rita = contactNamed(u"Roundtrip"_s);
    QVERIFY(rita);
    QCOMPARE((*rita)[ContactField::organisation], u"Khard GmbH"_s);
    // Memo and groups were not touched by khard's edit and must come through the whole trip
    // unchanged.
    QCOMPARE((*rita)[ContactField::memo].split(QRegularExpression(u"\r?\n"_s)),
             (QStringList{u"Zeile 1"_s, u"Zeile 2"_s}));
    QCOMPARE(rita->groups, QStringList{u"Freunde"_s});

    // Ours goes the other way.
    editContact(u"Roundtrip"_s, ContactField::city, u"Bonn"_s);
    s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.sent, 1);
    QVERIFY(run(u"/usr/bin/vdirsyncer"_s, vdir + QStringList{u"sync"_s}));
    show.start(u"/usr/bin/khard"_s,
               khard + QStringList{u"show"_s, u"--format"_s, u"yaml"_s, u"Rita"_s});
    QVERIFY(show.waitForFinished(60000));
    yaml = QString::fromUtf8(show.readAllStandardOutput());
    // Both values are checked: our change of the city must not have cost the organisation that
    // came from khard.
    QVERIFY2(yaml.contains(u"Bonn"_s) && yaml.contains(u"Khard GmbH"_s), qPrintable(yaml));
}

void TestCarddavStore::tenThousand_data()
{
    QTest::addColumn<int>("unused");
    // Only radicale is listed, because the test writes straight into its storage folder.
    QTest::newRow("radicale") << 0;
}

// An address book of 10,000 cards (written into radicale's storage folder, as radicale keeps
// it): the first sync brings them all, the next moves nothing.
void TestCarddavStore::tenThousand()
{
    const QString storage = qEnvironmentVariable("CRVP_TEST_RADICALE_STORAGE");
    QVERIFY2(!storage.isEmpty(), "CRVP_TEST_RADICALE_STORAGE is not set");
    // Maps the book's URL path to its folder. The home path ends in a slash, and starting one
    // character earlier keeps that slash: with user u, home /u/ and book /u/store-1-2/, mid(2)
    // gives /store-1-2/ and the folder is storage/u/store-1-2/.
    const QString folder =
        storage + u'/' + server.user + account.addressBook.path().mid(server.homePath.size() - 1);
    QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
    for (int i = 0; i < 10000; ++i) {
        QFile f(folder + u"/t%1.vcf"_s.arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first arg() fills each %1 with the card's number and the second fills %2 with its
        // last digit. That makes ten groups of 1000 cards, and card 9999 falls into Gruppe 9.
        f.write(u"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:t%1\r\nFN:Vorname%1 Nachname%1\r\n"
                "N:Nachname%1;Vorname%1;;;\r\nTEL;TYPE=HOME,VOICE:+49 221 %1\r\n"
                "CATEGORIES:Gruppe %2\r\nEND:VCARD\r\n"_s.arg(i)
                    .arg(i % 10)
                    .toUtf8());
    }
    CarddavSyncSummary s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 10000);
    QCOMPARE(contactCount(), 10000);
    QCOMPARE((*contactNamed(u"Nachname9999"_s)).groups, QStringList{u"Gruppe 9"_s});
    s = sync();
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched + s.sent + s.deleted, 0);
}

QTEST_GUILESS_MAIN(TestCarddavStore)
#include "tst_carddavstore.moc"
