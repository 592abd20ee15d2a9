/*
 * Drives CarddavSync between MemoryLocal, a desktop side held in memory, and a server, then checks
 * contacts, sync state and token on both ends. Six of the tests use a real server, on which init()
 * creates a new address book; serverFaults and refusedCardIsSkipped answer with prepared text
 * instead. Tests that need a common base sync once before they edit. After that, local edits go
 * through MemoryLocal and foreign ones through the client in other, and a further sync has to
 * bring the two together. The MemoryLocal object must live through all syncs of a test, because it
 * carries the token and the state from one to the next.
 */
#include "davTestServers.h"
#include "memoryLocal.h"

#include "carddav/carddavClient.h"
#include "carddav/carddavSync.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The two-way sync against the real servers: both ways, edits, deletes, both sides on one
// contact, a stale token, a 412, and a connection cut half-way with the next sync completing.
class TestCarddavSync : public QObject
{
    Q_OBJECT

    template <typename Result, typename Call> Result await(Call call)
    {
        return awaitResult<Result>(call, 120000);
    }

    RealDavServer server;
    std::unique_ptr<CarddavClient> other; // another client of the same address book
    CarddavAccount account;

    bool makeBook()
    {
        // The process id and this counter give each test a path of its own, so cards from an
        // earlier test or run cannot turn up in the counts.
        static int serial = 0;
        QUrl url = server.url;
        url.setPath(server.homePath +
                    u"sync-%1-%2/"_s.arg(QCoreApplication::applicationPid()).arg(++serial));
        CarddavClient::Request mkcol;
        mkcol.method = "MKCOL";
        mkcol.url = url;
        mkcol.contentType = "application/xml; charset=utf-8";
        mkcol.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:mkcol xmlns:d=\"DAV:\" "
                     "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop><d:resourcetype>"
                     "<d:collection/><c:addressbook/></d:resourcetype></d:prop></d:set>"
                     "</d:mkcol>";
        const DavReply r = await<DavReply>([&](auto done) { other->send(mkcol, done); });
        account = CarddavAccount();
        account.name = u"Test"_s;
        account.url = server.url;
        account.user = server.user;
        account.addressBook = url;
        // Only 201, Created, will do: any other status means that the book was not newly made for
        // this test.
        return r.status == 201;
    }
    CarddavSyncSummary sync(MemoryLocal &local, ConflictRule rule = ConflictRule::Ask,
                            CarddavClient *via = nullptr)
    {
        // This client talks to the server directly and is used unless the caller passes one in
        // via, as cutConnection does to go through its proxy.
        CarddavClient client;
        client.setAccount(server.url, server.user, server.password);
        CarddavAccount a = account;
        a.conflicts = rule;
        CarddavSync s(via ? via : &client, &local, a);
        // The connection is made before start(), so the result is caught however soon the sync
        // ends.
        return await<CarddavSyncSummary>([&](auto done) {
            connect(&s, &CarddavSync::finished, this, done);
            s.start();
        });
    }
    // The server's cards by their FN.
    QMap<QString, MemoryLocal::Fields> onServer()
    {
        // Lists the book first, then fetches the listed cards with one multiget. It goes through
        // the second client, so the check does not depend on anything the sync reported.
        const DavMembers list =
            await<DavMembers>([&](auto done) { other->listMembers(account.addressBook, done); });
        QList<QUrl> urls;
        for (const DavMember &m : list.members)
            urls << m.url;
        QMap<QString, MemoryLocal::Fields> out;
        if (urls.isEmpty())
            return out;
        const DavCards cards =
            await<DavCards>([&](auto done) { other->multiget(account.addressBook, urls, done); });
        for (const DavCard &c : cards.cards) {
            MemoryLocal::Fields f;
            MemoryLocal::read(c.data, &f);
            // Cards are keyed by FN, and a second card with the same FN would replace the first.
            // Tests that compare sizes therefore give each person a different name.
            out.insert(f.value(u"FN"_s), f);
        }
        return out;
    }
    // Writes a card as another client would. Without an etag it is meant for a new card; a change
    // to an existing one passes the etag just read. A refused PUT is only logged and the URL is
    // returned all the same.
    QUrl putOnServer(const QString &name, const MemoryLocal::Fields &fields,
                     const QString &etag = QString())
    {
        const QUrl url = account.addressBook.resolved(QUrl(name + u".vcf"_s));
        const DavReply r = await<DavReply>(
            [&](auto done) { other->put(url, MemoryLocal::write(fields), etag, done); });
        if (!r.succeeded())
            qWarning() << "PUT" << url << CarddavClient::describe(r);
        return url;
    }
    QString etagOnServer(const QUrl &url)
    {
        const DavCards cards =
            await<DavCards>([&](auto done) { other->multiget(account.addressBook, {url}, done); });
        // An empty string means that the server returned no card for the URL.
        return cards.cards.isEmpty() ? QString() : cards.cards.first().etag;
    }

private Q_SLOTS:
    void init()
    {
        account = CarddavAccount();
        account.name = u"Test"_s;
        // A scripted server of the test's own.
        if (QByteArray(QTest::currentTestFunction()) == "serverFaults" ||
            QByteArray(QTest::currentTestFunction()) == "refusedCardIsSkipped")
            return;
        // From here on the row's tag is a server name. serverFaults has to leave before this
        // point, because its tags name faults.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        server = RealDavServer::byName(name);
        if (!server.missing.isEmpty())
            QFAIL(qPrintable(server.missing));
        other = std::make_unique<CarddavClient>();
        other->setAccount(server.url, server.user, server.password);
        QVERIFY(makeBook());
    }

    void bothWays_data();
    void bothWays();
    void editsAndDeletes_data() { bothWays_data(); }
    void editsAndDeletes();
    void sameContactBothSides_data() { bothWays_data(); }
    void sameContactBothSides();
    void staleTokenAndPreconditionFailed_data() { bothWays_data(); }
    void staleTokenAndPreconditionFailed();
    void cutConnection_data() { bothWays_data(); }
    void cutConnection();
    void serverFaults_data();
    void serverFaults();
    void refusedCardIsSkipped();
    void deletedHereChangedThere_data() { bothWays_data(); }
    void deletedHereChangedThere();
};

void TestCarddavSync::bothWays_data()
{
    // The column is never read; it is there because Qt Test takes rows only after a column. The
    // tags choose the server.
    QTest::addColumn<int>("unused");
    QTest::newRow("radicale") << 0;
    QTest::newRow("xandikos") << 0;
}

void TestCarddavSync::bothWays()
{
    putOnServer(u"s1"_s, {{u"UID"_s, u"s1"_s},
                          {u"FN"_s, u"Server Eins"_s},
                          {u"NOTE"_s, u"Zeile 1\nZeile 2 äöü 😀"_s}});
    putOnServer(u"s2"_s, {{u"UID"_s, u"s2"_s}, {u"FN"_s, u"Server Zwei"_s}});
    MemoryLocal local;
    local.add({{u"FN"_s, u"Desktop Eins"_s}, {u"TEL"_s, u"+49 30 1234"_s}});
    local.add({{u"FN"_s, u"Desktop Zwei"_s}, {u"CATEGORIES"_s, u"Freunde,Büro"_s}});

    CarddavSyncSummary s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 2);
    QCOMPARE(s.sent, 2);
    // Each side started with two contacts of its own, so after one sync both hold four.
    QCOMPARE(local.contacts.size(), 4);
    QCOMPARE(local.contacts.value(local.keyOf(u"Server Eins"_s)).value(u"NOTE"_s),
             u"Zeile 1\nZeile 2 äöü 😀"_s);
    const auto cards = onServer();
    QCOMPARE(cards.size(), 4);
    QCOMPARE(cards.value(u"Desktop Eins"_s).value(u"TEL"_s), u"+49 30 1234"_s);
    QCOMPARE(cards.value(u"Desktop Zwei"_s).value(u"CATEGORIES"_s), u"Freunde,Büro"_s);
    // State is kept for contacts that came from the server as well as for those sent to it, so the
    // next run can tell that none of the four has changed.
    QCOMPARE(local.stateByKey.size(), 4);

    // Nothing changed: nothing moves, and what the sync wrote is not sent back.
    const int applied = local.applyCalls;
    s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 0);
    QCOMPARE(s.sent, 0);
    QCOMPARE(s.deleted, 0);
    // The local side was not even asked to apply an empty set of changes.
    QCOMPARE(local.applyCalls, applied);
}

void TestCarddavSync::editsAndDeletes()
{
    MemoryLocal local;
    for (int i = 1; i <= 4; ++i)
        local.add({{u"FN"_s, u"Person %1"_s.arg(i)}, {u"TEL"_s, u"%1"_s.arg(i)}});
    // Brings the four persons to the server and leaves the state against which the later edits and
    // deletes are recognised.
    QVERIFY(sync(local).succeeded());
    const auto before = onServer();
    QCOMPARE(before.size(), 4);

    // The server changes 1 and deletes 2; the desktop changes 3 and deletes 4.
    const QString uid1 = before.value(u"Person 1"_s).value(u"UID"_s);
    // The sync stores a card it sends under its UID plus .vcf, so the test can build the URL from
    // the UID.
    const QUrl url1 = account.addressBook.resolved(QUrl(uid1 + u".vcf"_s));
    // A PUT replaces the whole card, so the change starts from a copy of all fields and not from
    // the phone alone.
    MemoryLocal::Fields changed = before.value(u"Person 1"_s);
    changed[u"TEL"_s] = u"111"_s;
    putOnServer(uid1, changed, etagOnServer(url1));
    const QUrl url2 =
        account.addressBook.resolved(QUrl(before.value(u"Person 2"_s).value(u"UID"_s) + u".vcf"_s));
    QVERIFY(await<DavReply>([&](auto done) {
                other->remove(url2, etagOnServer(url2), done);
            }).succeeded());
    local.edit(local.keyOf(u"Person 3"_s), u"TEL"_s, u"333"_s);
    local.erase(local.keyOf(u"Person 4"_s));

    const CarddavSyncSummary s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(s.fetched, 1);
    QCOMPARE(s.sent, 1);
    // One delete in each direction: Person 2 disappears here and Person 4 disappears on the
    // server.
    QCOMPARE(s.deleted, 2);
    const auto after = onServer();
    QCOMPARE(after.keys(), (QStringList{u"Person 1"_s, u"Person 3"_s}));
    QCOMPARE(after.value(u"Person 3"_s).value(u"TEL"_s), u"333"_s);
    QCOMPARE(local.contacts.size(), 2);
    QCOMPARE(local.contacts.value(local.keyOf(u"Person 1"_s)).value(u"TEL"_s), u"111"_s);

    // Deleted here while changed there: kept as changed. Changed here while deleted there: too.
    const QUrl url1Now = account.addressBook.resolved(QUrl(uid1 + u".vcf"_s));
    changed[u"TEL"_s] = u"1111"_s;
    putOnServer(uid1, changed, etagOnServer(url1Now));
    // Sets a delete here against the change just made on the server. Person 3 below gets the
    // reverse: deleted there, edited here.
    local.erase(local.keyOf(u"Person 1"_s));
    const QString uid3 = after.value(u"Person 3"_s).value(u"UID"_s);
    const QUrl url3 = account.addressBook.resolved(QUrl(uid3 + u".vcf"_s));
    QVERIFY(await<DavReply>([&](auto done) {
                other->remove(url3, etagOnServer(url3), done);
            }).succeeded());
    local.edit(local.keyOf(u"Person 3"_s), u"NOTE"_s, u"noch da"_s);
    const CarddavSyncSummary kept = sync(local);
    QVERIFY2(kept.succeeded(), qPrintable(kept.error));
    // In both cases the change wins over the delete, so two contacts remain on each side, each
    // with its latest edit.
    QCOMPARE(local.contacts.size(), 2);
    QCOMPARE(local.contacts.value(local.keyOf(u"Person 1"_s)).value(u"TEL"_s), u"1111"_s);
    const auto last = onServer();
    QCOMPARE(last.keys(), (QStringList{u"Person 1"_s, u"Person 3"_s}));
    QCOMPARE(last.value(u"Person 3"_s).value(u"NOTE"_s), u"noch da"_s);
}

void TestCarddavSync::sameContactBothSides()
{
    MemoryLocal local;
    const QString key = local.add({{u"FN"_s, u"Anna"_s}, {u"TEL"_s, u"1"_s}, {u"NOTE"_s, u"a"_s}});
    // Records Anna with phone 1 and note a on both sides, the base from which the following merges
    // tell who changed what.
    QVERIFY(sync(local).succeeded());
    const QString uid = local.uid(key);
    const QUrl url = account.addressBook.resolved(QUrl(uid + u".vcf"_s));

    // Different fields on each side: both kept, on both sides.
    MemoryLocal::Fields theirs = onServer().value(u"Anna"_s);
    theirs[u"TEL"_s] = u"2"_s;
    putOnServer(uid, theirs, etagOnServer(url));
    local.edit(key, u"NOTE"_s, u"b"_s);
    // The server moved the phone from 1 to 2 and the desktop the note from a to b. Measured
    // against the base these are separate changes, so both ends must finish with 2 and b.
    CarddavSyncSummary s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(local.contacts.value(key).value(u"TEL"_s), u"2"_s);
    QCOMPARE(local.contacts.value(key).value(u"NOTE"_s), u"b"_s);
    QCOMPARE(onServer().value(u"Anna"_s).value(u"NOTE"_s), u"b"_s);
    QCOMPARE(onServer().value(u"Anna"_s).value(u"TEL"_s), u"2"_s);

    // The same field on both sides, rule "ask": left out, named, counted; nothing changes.
    theirs = onServer().value(u"Anna"_s);
    theirs[u"TEL"_s] = u"server"_s;
    putOnServer(uid, theirs, etagOnServer(url));
    local.edit(key, u"TEL"_s, u"desktop"_s);
    s = sync(local);
    QCOMPARE(s.conflicts, 1);
    QCOMPARE(s.conflictNames, QStringList{u"Anna"_s});
    // A conflict left open counts against success, so a caller that tests succeeded() alone still
    // learns that something is waiting.
    QVERIFY(!s.succeeded());
    QCOMPARE(local.contacts.value(key).value(u"TEL"_s), u"desktop"_s);
    QCOMPARE(onServer().value(u"Anna"_s).value(u"TEL"_s), u"server"_s);
    // Still there on the next sync, which finds it through the precondition.
    s = sync(local);
    QCOMPARE(s.conflicts, 1);
    QCOMPARE(onServer().value(u"Anna"_s).value(u"TEL"_s), u"server"_s);

    // The desktop wins, then the server wins.
    s = sync(local, ConflictRule::DesktopWins);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    // No new edit was needed: the same open conflict is now decided by the rule, and the desktop's
    // value replaces the one on the server.
    QCOMPARE(onServer().value(u"Anna"_s).value(u"TEL"_s), u"desktop"_s);
    // The card is read again because the sync has just rewritten it; the earlier copy still holds
    // the old phone.
    theirs = onServer().value(u"Anna"_s);
    theirs[u"TEL"_s] = u"server 2"_s;
    putOnServer(uid, theirs, etagOnServer(url));
    local.edit(key, u"TEL"_s, u"desktop 2"_s);
    s = sync(local, ConflictRule::ServerWins);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    // Under ServerWins the desktop's edit is given up, so the contact here takes the value the
    // server already has.
    QCOMPARE(local.contacts.value(key).value(u"TEL"_s), u"server 2"_s);
    QCOMPARE(onServer().value(u"Anna"_s).value(u"TEL"_s), u"server 2"_s);
}

void TestCarddavSync::staleTokenAndPreconditionFailed()
{
    MemoryLocal local;
    const QString key = local.add({{u"FN"_s, u"Bernd"_s}, {u"TEL"_s, u"1"_s}});
    local.add({{u"FN"_s, u"Clara"_s}});
    QVERIFY(sync(local).succeeded());
    const QString goodToken = local.token;

    // A token the server never gave: the whole listing, and nothing doubled.
    local.token = goodToken + u"0"_s;
    CarddavSyncSummary s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    // The full listing names cards that are already known. None is fetched again, which shows that
    // known cards are recognised by the stored state and not by the token.
    QCOMPARE(s.fetched, 0);
    QCOMPARE(local.contacts.size(), 2);
    QCOMPARE(onServer().size(), 2);

    // The server's card changes, but the listing does not show it (the change came after the
    // token): the desktop's PUT meets 412 and merges.
    const QUrl url = account.addressBook.resolved(QUrl(local.uid(key) + u".vcf"_s));
    MemoryLocal::Fields theirs = onServer().value(u"Bernd"_s);
    theirs[u"NOTE"_s] = u"vom Server"_s;
    putOnServer(local.uid(key), theirs, etagOnServer(url));
    // A listing asked for without a token also returns the server's current token.
    const DavChanges now = await<DavChanges>(
        [&](auto done) { other->syncCollection(account.addressBook, QString(), done); });
    // With this token the server regards its latest change as already reported and will not list
    // it. Only the outdated etag sent with the PUT can still reveal it.
    local.token = now.syncToken;
    local.edit(key, u"TEL"_s, u"2"_s);
    // The PUT for the new phone is refused, the server's card is merged in, and the result goes
    // out again. That is why both ends are expected to hold the desktop's 2 and the server's note.
    s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(local.contacts.value(key).value(u"NOTE"_s), u"vom Server"_s);
    QCOMPARE(onServer().value(u"Bernd"_s).value(u"TEL"_s), u"2"_s);
    QCOMPARE(onServer().value(u"Bernd"_s).value(u"NOTE"_s), u"vom Server"_s);
}

void TestCarddavSync::cutConnection()
{
    // Notes that do not compress, so that the cut falls in the second batch whether the server
    // compresses its answers or not.
    for (int i = 0; i < 250; ++i) {
        // 750 random bytes become exactly 1000 Base64 characters, so the cards are close to equal
        // in size and one batch is a fair measure for the next. The text stays on one line and
        // contains no comma, semicolon or backslash to escape.
        QByteArray noise(750, Qt::Uninitialized);
        for (char &c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        putOnServer(u"c%1"_s.arg(i), {{u"UID"_s, u"c%1"_s.arg(i)},
                                      {u"FN"_s, u"Karte %1"_s.arg(i)},
                                      {u"NOTE"_s, QString::fromLatin1(noise.toBase64())}});
    }
    // Five contacts exist only here. They are part of the counts below: 5 plus what was fetched
    // after the cut, 255 at the end.
    MemoryLocal local;
    for (int i = 0; i < 5; ++i)
        local.add({{u"FN"_s, u"Neu %1"_s.arg(i)}});
    // Through a proxy that ends the connection in the middle of the second batch of cards: the
    // listing and one batch measured first, as the sync will ask for them.
    CuttingProxy measuring(server.url.port(), -1);
    // The probe makes the same two kinds of request as the sync, and the proxy counts the bytes
    // that pass.
    CarddavClient probe;
    QUrl probeUrl = server.url;
    probeUrl.setPort(measuring.port());
    probe.setAccount(probeUrl, server.user, server.password);
    QUrl probeBook = account.addressBook;
    // The book's URL needs the proxy's port as well; requests go to that URL, and with the
    // server's own port they would pass by the proxy uncounted.
    probeBook.setPort(measuring.port());
    const DavChanges listing =
        await<DavChanges>([&](auto done) { probe.syncCollection(probeBook, QString(), done); });
    QCOMPARE(listing.changed.size(), 250);
    const qint64 listed = measuring.forwarded();
    QList<QUrl> firstBatch;
    // The batch is taken in the order of the listing and at the sync's own batch size, so that it
    // resembles the first batch the sync will request.
    for (int i = 0; i < CarddavSync::BatchSize; ++i)
        firstBatch << listing.changed.at(i).url;
    QCOMPARE(await<DavCards>([&](auto done) {
                 probe.multiget(probeBook, firstBatch, done);
             }).cards.size(),
             CarddavSync::BatchSize);
    const qint64 batch = measuring.forwarded() - listed;
    // The limit is the listing, one whole batch and half of another. With 40,000 bytes for the
    // listing and 100,000 for a batch, the connection ends after 190,000, inside the second batch.
    CuttingProxy proxy(server.url.port(), listed + batch + batch / 2);
    CarddavClient client;
    QUrl viaProxy = server.url;
    viaProxy.setPort(proxy.port());
    client.setAccount(viaProxy, server.user, server.password);
    const CarddavAccount direct = account;
    // sync() copies the member account, so the book is pointed at the proxy there for one run. It
    // is put back straight afterwards, because the next sync and onServer() must reach the server
    // directly.
    account.addressBook.setPort(proxy.port());
    CarddavSyncSummary s = sync(local, ConflictRule::Ask, &client);
    account = direct;
    QVERIFY(!s.error.isEmpty());
    // Some cards arrived and some did not, which proves that the cut fell between the first batch
    // and the end.
    QVERIFY(s.fetched > 0 && s.fetched < 250);
    QCOMPARE(s.fetched % CarddavSync::BatchSize, 0); // whole batches, none in part
    QVERIFY(local.token.isEmpty());                  // no token for a sync not done
    QCOMPARE(local.contacts.size(), 5 + s.fetched);

    // The next sync finishes the work, without doubles.
    s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    // 250 cards from the server and the five added here. A card from the batch already applied, if
    // taken in twice, would push the count above 255.
    QCOMPARE(local.contacts.size(), 255);
    QCOMPARE(onServer().size(), 255);
    QVERIFY(!local.token.isEmpty());
}

void TestCarddavSync::serverFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("500 on the cards") << u"500"_s;
    // The handler has no branch for this value; it falls through to the empty answer at its end.
    QTest::newRow("no answer to the cards") << u"silent"_s;
    QTest::newRow("broken multistatus") << u"broken"_s;
}

// A server that fails while the cards are fetched: nothing of that batch is applied, no token is
// kept, and once it answers again the next sync finishes the work.
void TestCarddavSync::serverFaults()
{
    QFETCH(QString, fault);
    // The handler captures this by reference, so setting it to false later repairs the server
    // without starting a new one.
    bool failing = true;
    const QByteArray listing =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop>"
        "<d:getetag>\"e1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response><d:sync-token>tok-1</d:sync-token></d:multistatus>";
    const QByteArray cards =
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:response>"
        "<d:href>/b/1.vcf</d:href><d:propstat><d:prop><d:getetag>\"e1\"</d:getetag>"
        "<c:address-data>BEGIN:VCARD\nVERSION:3.0\nUID:1\nFN:Eins\nEND:VCARD\n</c:address-data>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
    // A request is taken for the listing if its body names sync-collection; anything else counts
    // as a request for the cards. The listing succeeds even while the server is failing, so the
    // client does receive tok-1 before the fault.
    ScriptedHttpServer scripted([&](const SeenRequest &r) -> QByteArray {
        if (r.body.contains("sync-collection"))
            return ScriptedHttpServer::answer(207, listing);
        if (!failing)
            return ScriptedHttpServer::answer(207, cards);
        if (fault == u"500"_s)
            return ScriptedHttpServer::answer(500, "Internal Server Error");
        // The status still says 207, so the fault shows only in the XML, which breaks off
        // half-way.
        if (fault == u"broken"_s)
            return ScriptedHttpServer::answer(207, cards.left(cards.size() / 2));
        return QByteArray();
    });
    CarddavClient client;
    // Keeps the wait short in the row where the server never answers.
    client.setTimeout(500);
    account.addressBook = scripted.url(u"/b/"_s);
    MemoryLocal local;
    CarddavSync first(&client, &local, account);
    CarddavSyncSummary s = await<CarddavSyncSummary>([&](auto done) {
        connect(&first, &CarddavSync::finished, this, done);
        first.start();
    });
    QVERIFY(!s.error.isEmpty());
    QVERIFY(local.contacts.isEmpty());
    // tok-1 came with the listing but must not be kept. With it, the next sync would ask only for
    // later changes, and the card that failed to arrive would not be listed again.
    QVERIFY(local.token.isEmpty());
    QVERIFY(local.stateByKey.isEmpty());

    failing = false;
    // A new CarddavSync on the same client and local side: the failed run must leave neither of
    // them unusable.
    CarddavSync second(&client, &local, account);
    s = await<CarddavSyncSummary>([&](auto done) {
        connect(&second, &CarddavSync::finished, this, done);
        second.start();
    });
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(local.contacts.size(), 1);
    QCOMPARE(local.token, u"tok-1"_s);
}

// A card the desktop side cannot read is named and skipped; the others sync.
void TestCarddavSync::refusedCardIsSkipped()
{
    const QByteArray listing =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop>"
        "<d:getetag>\"e1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response><d:response><d:href>/b/2.vcf</d:href><d:propstat><d:prop><d:getetag>\"e2\""
        "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:sync-token>tok-1</d:sync-token></d:multistatus>";
    // The second card is delivered with status 200 like the first; only its content, which is no
    // vCard, makes it unreadable.
    const QByteArray cards =
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
        "<d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop><d:getetag>\"e1\"</d:getetag>"
        "<c:address-data>BEGIN:VCARD\nVERSION:3.0\nUID:1\nFN:Eins\nEND:VCARD\n</c:address-data>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/b/2.vcf</d:href><d:propstat><d:prop><d:getetag>\"e2\"</d:getetag>"
        "<c:address-data>kein vCard</c:address-data></d:prop><d:status>HTTP/1.1 200 OK"
        "</d:status></d:propstat></d:response></d:multistatus>";
    ScriptedHttpServer scripted([&](const SeenRequest &r) {
        return ScriptedHttpServer::answer(207,
                                          r.body.contains("sync-collection") ? listing : cards);
    });
    CarddavClient client;
    account.addressBook = scripted.url(u"/b/"_s);
    MemoryLocal local;
    // Inside this test the name sync means this object and hides the member function of the same
    // name.
    CarddavSync sync(&client, &local, account);
    const CarddavSyncSummary s = await<CarddavSyncSummary>([&](auto done) {
        connect(&sync, &CarddavSync::finished, this, done);
        sync.start();
    });
    // A refused card is not an error of the run. It is reported in skipped and left out of
    // fetched, which counts only the card that was taken in.
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QCOMPARE(s.fetched, 1);
    QCOMPARE(s.skipped.size(), 1);
    // The entry starts with the card's path, so that it can be found on the server, followed by a
    // colon and further text.
    QVERIFY(s.skipped.first().startsWith(u"/b/2.vcf: "_s));
    QCOMPARE(local.contacts.size(), 1);
    // The token is kept in spite of the skipped card, so one unreadable card does not force a full
    // listing at each sync.
    QCOMPARE(local.token, u"tok-1"_s);
}

// Deleted on the desktop while another client changed it, the change not yet listed: the DELETE
// meets 412 and the contact comes back as the server has it.
void TestCarddavSync::deletedHereChangedThere()
{
    MemoryLocal local;
    const QString key = local.add({{u"FN"_s, u"Dora"_s}, {u"TEL"_s, u"1"_s}});
    // The contact has to be known on both sides first; otherwise erasing it would leave the sync
    // nothing to delete on the server.
    QVERIFY(sync(local).succeeded());
    const QString uid = local.uid(key);
    const QUrl url = account.addressBook.resolved(QUrl(uid + u".vcf"_s));
    MemoryLocal::Fields theirs = onServer().value(u"Dora"_s);
    theirs[u"TEL"_s] = u"2"_s;
    putOnServer(uid, theirs, etagOnServer(url));
    // Fetches a token newer than the other client's change, so the next listing is silent about it
    // and only the etag sent with the DELETE can show that the card has moved on.
    local.token = await<DavChanges>([&](auto done) {
                      other->syncCollection(account.addressBook, QString(), done);
                  }).syncToken;
    local.erase(key);
    const CarddavSyncSummary s = sync(local);
    QVERIFY2(s.succeeded(), qPrintable(s.error));
    QCOMPARE(local.contacts.size(), 1);
    // The contact is looked up by position, not by its old key, so the test leaves open under
    // which key it comes back.
    QCOMPARE(local.contacts.first().value(u"TEL"_s), u"2"_s);
    // The server's card must have outlived the refused DELETE with the other client's phone, 2,
    // still in it.
    QCOMPARE(onServer().value(u"Dora"_s).value(u"TEL"_s), u"2"_s);
}

QTEST_GUILESS_MAIN(TestCarddavSync)
#include "tst_carddavsync.moc"
