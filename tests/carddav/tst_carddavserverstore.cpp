// The address book served from the store, on the file and on the MariaDB store: the desktop's
// contacts as cards, ETags and sync tokens from the change log, deletions reported, a phone's
// cards read into contacts and groups, and edits on both sides never lost.
#include "carddav/carddavServer.h"
#include "carddav/carddavServerSource.h"
#include "carddavServerTestClient.h"
#include "providerStore.h"
#include "store/contact.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"
#include "store/writeScope.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {
const QList<QPair<QByteArray, QByteArray>> Depth1{{"Depth", "1"}};
const QList<QPair<QByteArray, QByteArray>> Vcard{{"Content-Type", "text/vcard"}};

// Builds the body of a sync-collection REPORT. An empty token gives an empty sync-token element,
// which asks for the full list instead of the changes. The token goes in unescaped, so it must
// hold no XML markup characters.
QByteArray syncReport(const QString &token)
{
    return "<d:sync-collection xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
           "<d:sync-token>" +
           token.toUtf8() +
           "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/>"
           "</d:prop></d:sync-collection>";
}

// Accepts the UID with or without a VALUE=text parameter. The line breaks on both sides make it
// match a whole line, so "ios-1" is not found in "UID:ios-12".
bool hasUid(const QByteArray &card, const QString &uid)
{
    return card.contains("\r\nUID:" + uid.toUtf8() + "\r\n") ||
           card.contains("\r\nUID;VALUE=text:" + uid.toUtf8() + "\r\n");
}

QString href(const QString &name)
{
    return CardDavPaths::cardHref(name);
}
} // namespace

// Drives a real server over the network interface and checks the result on both sides: the HTTP
// replies through client, the rows through data(). QtTest runs init() and cleanup() around each
// test function and each data row, so every case starts with its own store, server and paired
// device, and counts such as contactCount() == 1 can be exact.
class TestCardDavServerStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProviderStore> provider;
    std::unique_ptr<TestStore> store;
    // Built on the Tdata inside store and handed to the server as a plain pointer, so it must be
    // gone before store and must outlive server.
    std::unique_ptr<StoreCardSource> source;
    std::unique_ptr<CardDavServer> server;
    std::unique_ptr<DavClient> client;

    Tdata &data() { return *store->data; }

    // Inserts a contact as the desktop would, past the server. The first free field is always
    // filled, because editsOnBothSides() checks that a phone's edit leaves it alone.
    qlonglong addContact(const QString &last, const QString &first, const QString &memo = QString())
    {
        Contact c;
        c[ContactField::lastname] = last;
        c[ContactField::firstname] = first;
        c[ContactField::memo] = memo;
        c[ContactField::definably1] = QStringLiteral("Kundennummer 17");
        return ContactWriter(data()).insert(c);
    }
    // Reads the server_key the store gave the contact. For a contact made on the desktop this is
    // also the card's name in its href. An unknown id gives an empty string, so fetch the key
    // before deleting the row.
    QString keyOf(qlonglong id)
    {
        QSqlQuery q(data().database());
        q.prepare(QStringLiteral("SELECT server_key FROM contacts WHERE id=?"));
        q.bindValue(0, id);
        q.exec();
        return q.next() ? q.value(0).toString() : QString();
    }
    // Reads the row afresh on each call, so a test sees what the server has just written. With no
    // such key it returns a default Contact.
    Contact contact(const QString &key)
    {
        QSqlQuery q(data().database());
        q.prepare(QStringLiteral("SELECT * FROM contacts WHERE server_key=?"));
        q.bindValue(0, key);
        q.exec();
        return q.next() ? Contact::fromRecord(q.record()) : Contact();
    }
    // A failed query gives -1, which no expected count can equal.
    int contactCount()
    {
        QSqlQuery q(data().database());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM contacts"));
        return q.next() ? q.value(0).toInt() : -1;
    }
    // The cards of a sync report: name → ETag, the removed ones with an empty ETag.
    QMap<QString, QString> sync(const QString &token, QString *next, int *status = nullptr)
    {
        const DavReply r = client->send("REPORT", CardDavPaths::Book, syncReport(token), Depth1);
        if (status)
            *status = r.status;
        // Keyed by card name, so the order of the reply is lost and keys() comes back sorted. A
        // removed card has no getetag in its entry, and value() then yields the empty string the
        // callers test for.
        QMap<QString, QString> out;
        for (const DavResponseEntry &e : parseMultistatus(r.body, next))
            out.insert(CardDavPaths::cardName(QUrl::fromPercentEncoding(e.href.toUtf8())),
                       e.found.value(QStringLiteral("getetag")));
        return out;
    }

private Q_SLOTS:
    void init()
    {
        provider = std::make_unique<ProviderStore>();
        store = std::make_unique<TestStore>();
        // TestStore comes with a connection of its own. It is dropped first, so that the provider
        // can place its store in the root and connect the same Tdata to it.
        store->data->DisconnectFromServer();
        QCOMPARE(provider->place(store->root), QString());
        QCOMPARE(provider->connect(*store->data, store->root), QString());
        // Names for ten free fields: the first is "Kundennummer", the loop from 2 to 10 adds nine
        // empty ones.
        QStringList freeNames{QStringLiteral("Kundennummer")};
        for (int n = 2; n <= 10; ++n)
            freeNames << QString();
        source = std::make_unique<StoreCardSource>(data(), freeNames);
        server = std::make_unique<CardDavServer>(store->root.folders().data, source.get());
        QString error;
        // The password is handed out only here, so it is kept for the client's credentials.
        const QString password = server->devices().add(QStringLiteral("Pixel"), &error);
        // Port 0 leaves the choice to the system; the client must therefore ask server->port()
        // after the start.
        QVERIFY2(server->start(QHostAddress::LocalHost, 0), qPrintable(server->errorString()));
        client = std::make_unique<DavClient>(server->port(), server->fingerprint());
        client->setCredentials(QStringLiteral("Pixel"), password);
    }
    // Takes things down against the order of init(): the server before the source it reads from,
    // the source before the store whose Tdata it uses, and the provider last, after the connection
    // to it is gone.
    void cleanup()
    {
        client.reset();
        server.reset();
        source.reset();
        store.reset();
        provider.reset();
    }

    void desktopContactsAsCards()
    {
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"),
                                          QStringLiteral("Zeile eins\nZeile zwei"));
        addContact(QStringLiteral("Meier"), QStringLiteral("Bernd"));
        data().insertGroupTree(0, 0, QStringLiteral("Kunden"));
        QSqlQuery q(data().database());
        // The group's id is looked up by name, since the link below needs it as text.
        q.exec(QStringLiteral("SELECT id FROM groups WHERE name='Kunden'"));
        QVERIFY(q.next());
        data().saveContact2Tree(int(anna), {q.value(0).toString()});
        const QString key = keyOf(anna);

        QString token;
        // An empty token asks for the whole book, so both contacts are listed, the one without a
        // group as well.
        const QMap<QString, QString> cards = sync(QString(), &token);
        QCOMPARE(cards.size(), 2);
        QVERIFY(cards.contains(key));
        QVERIFY(token.startsWith(QStringLiteral("urn:crvp:carddav:")));
        QVERIFY(!cards.value(key).isEmpty());

        DavReply get = client->send("GET", href(key));
        QCOMPARE(get.status, 200);
        QVERIFY(get.body.contains("VERSION:4.0"));
        QVERIFY(get.body.contains("FN:Anna Müller"));
        QVERIFY(hasUid(get.body, key));
        QVERIFY(get.body.contains("CATEGORIES:Kunden"));
        // The memo's line break must arrive as a backslash followed by n, since a raw break would
        // end the vCard property.
        QVERIFY(get.body.contains("NOTE:Zeile eins\\nZeile zwei"));
        QCOMPARE(get.header("ETag"), cards.value(key).toUtf8());
        // Without an Accept header the card above came as 4.0; asking for 3.0 by name must switch
        // the format.
        get = client->send("GET", href(key), {}, {{"Accept", "text/vcard; version=3.0"}});
        QVERIFY(get.body.contains("VERSION:3.0"));

        // The book lists the same cards with the same ETags.
        const DavReply list = client->send(
            "PROPFIND", CardDavPaths::Book,
            "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>", Depth1);
        const QList<DavResponseEntry> entries = parseMultistatus(list.body);
        // Three entries for two contacts, because the book itself comes first. entries[1] is then
        // Anna, who was inserted first.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[1].found.value(QStringLiteral("getetag")), cards.value(key));
    }

    void incrementalSync()
    {
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        const qlonglong bernd = addContact(QStringLiteral("Meier"), QStringLiteral("Bernd"));
        addContact(QStringLiteral("Schulz"), QStringLiteral("Clara"));
        QString token;
        const QMap<QString, QString> first = sync(QString(), &token);
        QCOMPARE(first.size(), 3);

        QString same;
        // With nothing changed the report is empty and the token stays the same, so a phone that
        // polls does not move on for nothing.
        QVERIFY(sync(token, &same).isEmpty());
        QCOMPARE(same, token);

        Contact was = contact(keyOf(anna));
        Contact now = was;
        now[ContactField::city] = QStringLiteral("Köln");
        // update() takes the new state and the state it was based on; 1 is the number of contacts
        // changed.
        QCOMPARE(ContactWriter(data()).update(now, was), 1);
        // Read before the removal, as keyOf() finds nothing once the row is gone.
        const QString berndKey = keyOf(bernd);
        QVERIFY(ContactWriter(data()).remove(bernd));

        QString next;
        const QMap<QString, QString> changes = sync(token, &next);
        // Anna was changed and Bernd removed. Clara was not touched and must not show up.
        QCOMPARE(changes.size(), 2);
        QVERIFY(changes.value(keyOf(anna)) != first.value(keyOf(anna)));
        QVERIFY(!changes.value(keyOf(anna)).isEmpty());
        QVERIFY(changes.contains(berndKey));
        QVERIFY(changes.value(berndKey).isEmpty()); // reported as removed
        QVERIFY(next != token);

        // Tokens this store cannot honour: from beyond its log, of another book, made up.
        int status = 0;
        // A token reads urn:crvp:carddav:book:number, so field 3, counted from 0, is the book's
        // id. With it the first bad token below fails on its number alone.
        const QString book = token.section(QLatin1Char(':'), 3, 3);
        for (const QString &bad :
             {QStringLiteral("urn:crvp:carddav:%1:999999").arg(book),
              QStringLiteral("urn:crvp:carddav:00000000000000000000000000000000:1"),
              QStringLiteral("http://example.org/sync/1")}) {
            sync(bad, nullptr, &status);
            // Each must be refused with an error. An empty success would let the phone believe it
            // is up to date.
            QCOMPARE(status, 403);
        }
    }

    void tokenOfAnotherRoot()
    {
        addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        TestStore other;
        StoreCardSource otherSource(*other.data, {});
        QString error;
        // prepare() has to succeed before the token is read. The token is well formed and comes
        // from a real store, so only the book it names can give it away.
        QVERIFY2(otherSource.prepare(&error), qPrintable(error));
        const QString foreign = otherSource.syncToken();
        int status = 0;
        sync(foreign, nullptr, &status);
        QCOMPARE(status, 403);
    }

    void phoneCards()
    {
        const int before = contactCount();
        // A new card from the phone, its href its UID, with groups.
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ios-1\r\nN:Neu;Nora;;;\r\n"
                                "FN:Nora Neu\r\nTEL;TYPE=CELL:+49 170 1234567\r\n"
                                "EMAIL;TYPE=INTERNET:nora@example.org\r\n"
                                "CATEGORIES:Familie,Kunden\r\nNOTE:Erste\\nZweite\r\nEND:VCARD\r\n";
        // If-None-Match with * allows the PUT only when nothing exists under this href, so it can
        // create a card but not overwrite one.
        DavReply r =
            client->send("PUT", href(QStringLiteral("ios-1")), card,
                         Vcard + QList<QPair<QByteArray, QByteArray>>{{"If-None-Match", "*"}});
        QCOMPARE(r.status, 201);
        QVERIFY(!r.header("ETag").isEmpty());
        QCOMPARE(contactCount(), before + 1);
        // The row is found through the UID the phone sent; its store key is not assumed to be the
        // same text.
        const QString key = data().keyOfUid(QStringLiteral("ios-1"));
        QVERIFY(!key.isEmpty());
        const Contact stored = contact(key);
        QCOMPARE(stored[ContactField::lastname], QStringLiteral("Neu"));
        QCOMPARE(stored[ContactField::mobil], QStringLiteral("+49 170 1234567"));
        QCOMPARE(stored[ContactField::memo], QStringLiteral("Erste\nZweite"));
        QSqlQuery q(data().database());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM contact2group l JOIN groups g ON "
                                 "g.id=l.group_id WHERE l.contact_id=? AND g.name IN "
                                 "('Familie','Kunden')"));
        q.bindValue(0, stored.id);
        q.exec();
        QVERIFY(q.next());
        // One link row for each of the two categories, so both groups exist and both hold the
        // contact.
        QCOMPARE(q.value(0).toInt(), 2);

        DavReply get = client->send("GET", href(QStringLiteral("ios-1")));
        QCOMPARE(get.status, 200);
        QVERIFY(hasUid(get.body, QStringLiteral("ios-1")));
        // The ETag from the PUT must be the one a later GET reports, or the phone would take its
        // own upload for a foreign change.
        QCOMPARE(get.header("ETag"), r.header("ETag"));

        // The same UID under another href is refused; a href of the phone's own choosing is kept.
        r = client->send("PUT", href(QStringLiteral("other")), card, Vcard);
        QCOMPARE(r.status, 409);
        // This UID holds colons and a slash and differs from the href. The card must be listed as
        // "abc", the name the phone chose, and not under its UID.
        r = client->send("PUT", href(QStringLiteral("abc")),
                         "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:x/y\r\nFN:Otto "
                         "Ort\r\nEND:VCARD\r\n",
                         Vcard);
        QCOMPARE(r.status, 201);
        QString token;
        QMap<QString, QString> cards = sync(QString(), &token);
        QVERIFY(cards.contains(QStringLiteral("abc")));
        QVERIFY(cards.contains(QStringLiteral("ios-1")));

        // Deleted on the desktop: the sync still names the phone's hrefs.
        QVERIFY(ContactWriter(data()).removeByKey(key));
        QVERIFY(ContactWriter(data()).removeByKey(data().keyOfUid(QStringLiteral("urn:uuid:x/y"))));
        // token is both argument and result. That works because sync() has built its request from
        // the old value before the reply overwrites it.
        cards = sync(token, &token);
        QCOMPARE(cards.keys(), (QStringList{QStringLiteral("abc"), QStringLiteral("ios-1")}));
        QVERIFY(cards.value(QStringLiteral("abc")).isEmpty());
        QCOMPARE(client->send("GET", href(QStringLiteral("abc"))).status, 404);
    }

    void editsOnBothSides()
    {
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        const QString key = keyOf(anna);
        const QByteArray etag = client->send("GET", href(key)).header("ETag");

        // The desktop changes the contact while the phone holds the old ETag.
        Contact was = contact(key);
        Contact desk = was;
        desk[ContactField::phone] = QStringLiteral("0221 12345");
        QCOMPARE(ContactWriter(data()).update(desk, was), 1);
        const QByteArray phoneEdit = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + key.toUtf8() +
                                     "\r\nN:Müller;Anna;;;\r\nFN:Anna Müller\r\n"
                                     "EMAIL:anna@example.org\r\nEND:VCARD\r\n";
        // The ETag predates the desktop's change, so If-Match fails with 412 and nothing of the
        // card is stored: the phone number stays and the mail address is not taken over.
        DavReply r = client->send("PUT", href(key), phoneEdit,
                                  Vcard + QList<QPair<QByteArray, QByteArray>>{{"If-Match", etag}});
        QCOMPARE(r.status, 412);
        QCOMPARE(contact(key)[ContactField::phone], QStringLiteral("0221 12345"));
        QCOMPARE(contact(key)[ContactField::mail], QString());

        // After its next sync it sends the merged card against the fresh ETag.
        const QByteArray fresh = client->send("GET", href(key)).header("ETag");
        QVERIFY(fresh != etag);
        const QByteArray merged = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + key.toUtf8() +
                                  "\r\nN:Müller;Anna;;;\r\nFN:Anna Müller\r\n"
                                  "TEL;TYPE=HOME:0221 12345\r\nEMAIL:anna@example.org\r\n"
                                  "END:VCARD\r\n";
        // Sent against the current ETag, the same kind of edit goes through. 204 says an existing
        // card was replaced, where a new one gives 201.
        r = client->send("PUT", href(key), merged,
                         Vcard + QList<QPair<QByteArray, QByteArray>>{{"If-Match", fresh}});
        QCOMPARE(r.status, 204);
        const Contact now = contact(key);
        QCOMPARE(now[ContactField::mail], QStringLiteral("anna@example.org"));
        QCOMPARE(now[ContactField::phone], QStringLiteral("0221 12345"));
        // A phone that drops our own properties leaves the fields only the desktop shows.
        QCOMPARE(now[ContactField::definably1], QStringLiteral("Kundennummer 17"));
        QCOMPARE(contactCount(), 1);
    }

    // Each row is a body the server must refuse, with the status and a piece of the text that
    // tells the user why.
    void unreadableCards_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("no vcard") << QByteArray("hello") << 400 << QByteArray("not a vCard");
        QTest::newRow("two cards") << QByteArray("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n"
                                                 "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n")
                                   << 400 << QByteArray("not several");
        // A well-formed card whose only content is a UID and an unknown property. It would make an
        // empty contact, so it is refused like a broken one.
        QTest::newRow("nothing kept")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:x\r\nX-FOO:bar\r\nEND:VCARD\r\n")
            << 400 << QByteArray("nothing this address book keeps");
    }
    void unreadableCards()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        const QString key = keyOf(anna);
        const Contact before = contact(key);
        // Each body goes once to an existing card and once to a new name, so that neither the
        // update nor the insert path lets it through.
        for (const QString &name : {key, QStringLiteral("new-card")}) {
            const DavReply r = client->send("PUT", href(name), body, Vcard);
            QCOMPARE(r.status, status);
            QVERIFY2(r.body.contains(reason), r.body.constData());
        }
        QCOMPARE(contact(key), before);
        QCOMPARE(contactCount(), 1);
    }

    void waitsForAnotherWrite()
    {
        addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:w-1\r\nFN:Wera "
                                "Wart\r\nEND:VCARD\r\n";
        {
            // Another part of the program writes and lets events run meanwhile (an import).
            WriteScope other(data().database(), QStringLiteral("crvp_test_other"));
            // While the other scope is open the server answers 503 instead of writing inside a
            // transaction that is not its own. The rollback below would otherwise take the phone's
            // card with it.
            const DavReply r = client->send("PUT", href(QStringLiteral("w-1")), card, Vcard);
            QCOMPARE(r.status, 503);
            QVERIFY(!r.header("Retry-After").isEmpty());
            // Reading is put off as well, so a phone does not get changes that may still be rolled
            // back.
            QCOMPARE(client->send("GET", href(keyOf(1))).status, 503);
            other.rollback();
        }
        // The same request succeeds once the scope has ended. The count of 2 is Anna and this
        // card, so the refused attempt left nothing behind.
        QCOMPARE(client->send("PUT", href(QStringLiteral("w-1")), card, Vcard).status, 201);
        QCOMPARE(contactCount(), 2);
    }

    void deleteFromPhone()
    {
        const qlonglong anna = addContact(QStringLiteral("Müller"), QStringLiteral("Anna"));
        const QString key = keyOf(anna);
        QString token;
        sync(QString(), &token);
        const QByteArray etag = client->send("GET", href(key)).header("ETag");
        // An If-Match value that is not the card's ETag must stop the deletion; the 204 on the
        // next line shows the card was still there.
        QCOMPARE(client->send("DELETE", href(key), {}, {{"If-Match", "\"1\"x"}}).status, 412);
        QCOMPARE(client->send("DELETE", href(key), {}, {{"If-Match", etag}}).status, 204);
        QCOMPARE(contactCount(), 0);
        const QMap<QString, QString> changes = sync(token, &token);
        // A deletion made through the server is reported like one from the desktop: the name is
        // listed, with no ETag.
        QCOMPARE(changes.keys(), QStringList{key});
        QVERIFY(changes.value(key).isEmpty());
        // The card is gone by now, so a repeated DELETE gets 404 and not another success.
        QCOMPARE(client->send("DELETE", href(key)).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestCardDavServerStore)
#include "tst_carddavserverstore.moc"
