// The address book served to phones, over real TLS sockets on 127.0.0.1: discovery, the reports,
// reads and writes with their preconditions, logins and the limits against hostile clients.
#include "carddav/carddavServer.h"
#include "carddavServerTestClient.h"
#include "carddavServerTestSource.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Mixes properties the address book has with two it does not, getetag and x-unknown, so one
// request shows both what is found and what is reported missing.
const QByteArray PropfindBook = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:" xmlns:cs="http://calendarserver.org/ns/">
  <d:prop><d:resourcetype/><d:displayname/><cs:getctag/><d:sync-token/>
  <d:supported-report-set/><d:getetag/><d:x-unknown/></d:prop>
</d:propfind>)";

// An empty token produces an empty sync-token element, which asks for a first, full sync. An empty
// version leaves the version attribute out, and syncCollection expects vCard 4.0 back in that
// case. The token goes in unescaped, so it must not contain XML markup characters.
QByteArray syncReport(const QString &token, const QByteArray &version = QByteArray())
{
    QByteArray data = version.isEmpty() ? QByteArray("<card:address-data/>")
                                        : "<card:address-data content-type=\"text/vcard\" "
                                          "version=\"" +
                                              version + "\"/>";
    return R"(<?xml version="1.0" encoding="utf-8"?>
<d:sync-collection xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">
  <d:sync-token>)" +
           token.toUtf8() + R"(</d:sync-token><d:sync-level>1</d:sync-level>
  <d:prop><d:getetag/>)" +
           data + R"(</d:prop></d:sync-collection>)";
}

// The hrefs are written in the order given and without escaping, so callers pass them
// percent-encoded already. The order matters because multigetVersions checks the answers by
// position.
QByteArray multiget(const QStringList &hrefs, const QByteArray &version = "3.0")
{
    QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<card:addressbook-multiget xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">
  <d:prop><d:getetag/><card:address-data content-type="text/vcard" version=")" +
                      version + R"("/></d:prop>)";
    for (const QString &href : hrefs)
        body += "<d:href>" + href.toUtf8() + "</d:href>";
    return body + "</card:addressbook-multiget>";
}

// Depth 0 asks about the addressed resource alone and Depth 1 adds its direct children, so listing
// a book with two cards at Depth 1 gives three entries.
const QList<QPair<QByteArray, QByteArray>> Depth0{{"Depth", "0"}};
const QList<QPair<QByteArray, QByteArray>> Depth1{{"Depth", "1"}};
} // namespace

class TestCardDavServer : public QObject
{
    Q_OBJECT

private:
    // A running server with one registered phone and a client logged in as that phone. The member
    // order matters: members are destroyed in reverse, so the client goes first, then the server,
    // and only then the source and the directory the server was given.
    struct Fixture {
        QTemporaryDir dir;
        MemoryCardSource source;
        std::unique_ptr<CardDavServer> server;
        std::unique_ptr<DavClient> client;
        QString password;

        // Failures here end the program with qFatal, because QVERIFY would merely return from the
        // constructor and the test would go on with a null client.
        explicit Fixture(DavHttpServer::Limits limits = {})
        {
            server = std::make_unique<CardDavServer>(dir.path(), &source);
            // The limits are in place before start, so they hold from the first connection on.
            server->http().setLimits(limits);
            // The delay before a wrong password is answered grows from this base. The value 1
            // keeps tests that fail logins on purpose quick; stopWithWaitingConnections raises it
            // again.
            server->setDelayBase(1);
            QString error;
            password = server->devices().add(QStringLiteral("Annas iPhone"), &error);
            if (password.isEmpty())
                qFatal("device: %s", qPrintable(error));
            // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
            // number is known only after start, which is why the client is created last.
            if (!server->start(QHostAddress::LocalHost, 0))
                qFatal("start: %s", qPrintable(server->errorString()));
            client = std::make_unique<DavClient>(server->port(), server->fingerprint());
            client->setCredentials(QStringLiteral("Annas iPhone"), password);
        }
    };

private Q_SLOTS:
    void discovery();
    void propfindCards();
    void logins_data();
    void logins();
    void lockout();
    void plainHttpRefused();
    void syncCollection();
    void multigetVersions();
    void query_data();
    void query();
    void putAndDelete();
    void hostileXml_data();
    void hostileXml();
    void bodiesWithoutPassword();
    void hugePut();
    void thousandConnections();
    void stopWithWaitingConnections();
    void deviceAccounts();
    void certificate();
    void replay_data();
    void replay();
    void largeListings();
};

void TestCardDavServer::discovery()
{
    Fixture f;
    DavReply r = f.client->send("OPTIONS", QStringLiteral("/"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("DAV"), QByteArray("1, 3, addressbook"));

    // The client hands the redirect back instead of following it, so status and target can be
    // checked directly.
    r = f.client->send("PROPFIND", QStringLiteral("/.well-known/carddav"), {}, Depth0);
    QCOMPARE(r.status, 301);
    QCOMPARE(r.header("Location"), QByteArray("/principal/"));

    // The same body goes to the root and to the principal. The root knows the principal but not
    // the home set, which must turn up as missing there; the principal then supplies it.
    const QByteArray principalProps = R"(<d:propfind xmlns:d="DAV:"
        xmlns:card="urn:ietf:params:xml:ns:carddav"><d:prop><d:current-user-principal/>
        <card:addressbook-home-set/><d:resourcetype/></d:prop></d:propfind>)";
    r = f.client->send("PROPFIND", QStringLiteral("/"), principalProps, Depth0);
    QCOMPARE(r.status, 207);
    QList<DavResponseEntry> entries = parseMultistatus(r.body);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].found.value(QStringLiteral("current-user-principal")),
             QStringLiteral("/principal/"));
    QVERIFY(entries[0].missing.contains(QStringLiteral("addressbook-home-set")));

    r = f.client->send("PROPFIND", QStringLiteral("/principal/"), principalProps, Depth0);
    entries = parseMultistatus(r.body);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].found.value(QStringLiteral("addressbook-home-set")),
             QStringLiteral("/addressbooks/"));
    QVERIFY(entries[0].childElements.contains(QStringLiteral("principal")));

    // Asked without the trailing slash on purpose. Depth 1 lists the home collection first and its
    // one address book second, so the checks below use index 1.
    r = f.client->send("PROPFIND", QStringLiteral("/addressbooks"), PropfindBook, Depth1);
    QCOMPARE(r.status, 207);
    entries = parseMultistatus(r.body);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1].href, QStringLiteral("/addressbooks/contacts/"));
    QVERIFY(entries[1].childElements.contains(QStringLiteral("addressbook")));
    QCOMPARE(entries[1].found.value(QStringLiteral("displayname")), QStringLiteral("Kontakte"));
    // Both change markers must equal the source's token, so a client that polls getctag and one
    // that uses sync-token notice the same changes.
    QCOMPARE(entries[1].found.value(QStringLiteral("getctag")), f.source.syncToken());
    QCOMPARE(entries[1].found.value(QStringLiteral("sync-token")), f.source.syncToken());
    // The report names sit inside the supported-report-set property, so they are looked up among
    // the nested element names and not among the plain values.
    QVERIFY(entries[1].childElements.contains(QStringLiteral("sync-collection")));
    QVERIFY(entries[1].childElements.contains(QStringLiteral("addressbook-multiget")));
    QVERIFY(entries[1].childElements.contains(QStringLiteral("addressbook-query")));
    // A property that is not there must not fail the request: the answer stays 207 and lists the
    // name as missing. An ETag belongs to a card, not to the book.
    QVERIFY(entries[1].missing.contains(QStringLiteral("getetag")));
    QVERIFY(entries[1].missing.contains(QStringLiteral("x-unknown")));

    // An empty body asks for everything.
    r = f.client->send("PROPFIND", QStringLiteral("/addressbooks/contacts/"), {}, Depth0);
    entries = parseMultistatus(r.body);
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries[0].found.contains(QStringLiteral("getctag")));

    // An unknown path is 404, while a known path with a method the server does not offer is 405.
    QCOMPARE(f.client->send("PROPFIND", QStringLiteral("/elsewhere/"), {}, Depth0).status, 404);
    QCOMPARE(f.client->send("MKCOL", QStringLiteral("/addressbooks/contacts/")).status, 405);
}

void TestCardDavServer::propfindCards()
{
    Fixture f;
    // The source returns the bare tag. In getetag it stands in double quotes, which the comparison
    // below adds.
    const QString etagA = f.source.set(QStringLiteral("a-1"), QStringLiteral("Anna Müller"));
    f.source.set(QStringLiteral("b 2"), QStringLiteral("Bernd"));
    DavReply r = f.client->send("PROPFIND", QStringLiteral("/addressbooks/contacts/"),
                                R"(<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/>
                                <d:getcontenttype/></d:prop></d:propfind>)",
                                Depth1);
    const QList<DavResponseEntry> entries = parseMultistatus(r.body);
    // The collection itself comes first, then the two cards, so the cards start at index 1.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[1].href, QStringLiteral("/addressbooks/contacts/a-1.vcf"));
    QCOMPARE(entries[1].found.value(QStringLiteral("getetag")), QLatin1Char('"') + etagA + '"');
    QVERIFY(entries[1].found.value(QStringLiteral("getcontenttype")).startsWith("text/vcard"));
    // The space in the card name must come out as %20, and the next request uses that very href to
    // show that it leads back to the card.
    QCOMPARE(entries[2].href, QStringLiteral("/addressbooks/contacts/b%202.vcf"));

    r = f.client->send("PROPFIND", QStringLiteral("/addressbooks/contacts/b%202.vcf"), {}, Depth0);
    QCOMPARE(r.status, 207);
    QCOMPARE(parseMultistatus(r.body).size(), 1);
    QCOMPARE(f.client->send("PROPFIND", QStringLiteral("/addressbooks/contacts/x.vcf")).status,
             404);
}

// The counted column says whether the attempt must raise a wrong-password counter. Only rows that
// carry a complete name and password do. A missing header, another scheme or a value without a
// colon gives nothing to check, so such a request must not bring a phone nearer to its lockout.
void TestCardDavServer::logins_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("counted");
    QTest::newRow("none") << QByteArray() << 401 << false;
    QTest::newRow("not basic") << QByteArray("Bearer abc") << 401 << false;
    QTest::newRow("no colon") << QByteArray("Basic ") + QByteArray("Annas iPhone").toBase64() << 401
                              << false;
    QTest::newRow("wrong password")
        << QByteArray("Basic ") + QByteArray("Annas iPhone:abcdefghijklmnopqrstuvwx").toBase64()
        << 401 << true;
    QTest::newRow("unknown device")
        << QByteArray("Basic ") + QByteArray("Other:abcdefghijklmnopqrstuvwx").toBase64() << 401
        << true;
}

void TestCardDavServer::logins()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    QFETCH(bool, counted);
    Fixture f;
    // Without this the client would send its valid login too, and the header from the row would
    // not be the only one.
    f.client->clearCredentials();
    QList<QPair<QByteArray, QByteArray>> headers = Depth0;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const DavReply r = f.client->send("PROPFIND", QStringLiteral("/"), {}, headers);
    QCOMPARE(r.status, status);
    // Each row expects the challenge header as well, since a client needs it to know that it
    // should ask for a password.
    QVERIFY(r.header("WWW-Authenticate").startsWith("Basic realm="));
    // The counters of both names are added because the rows fail under different names. The sum is
    // turned into a yes or no before it is compared, so the exact count does not matter here.
    QCOMPARE(f.server->wrongPasswords(QStringLiteral("Annas iPhone")) +
                     f.server->wrongPasswords(QStringLiteral("Other")) >
                 0,
             counted);
}

void TestCardDavServer::lockout()
{
    // The delay doubles with each failure: 250, 500, then 1000 for the third. The fiftieth would
    // be 250 times 2 to the 49th, far beyond an int, so the result has to stop at the cap of 8000.
    QCOMPARE(CardDavServer::delayFor(1, 250), 250);
    QCOMPARE(CardDavServer::delayFor(3, 250), 1000);
    QCOMPARE(CardDavServer::delayFor(50, 250), 8000);

    Fixture f;
    // The spy has to be connected before the first wrong attempt, or it would miss the signal.
    QSignalSpy locked(f.server.get(), &CardDavServer::lockedOut);
    // A second client for the same phone, so that f.client keeps the right password for the check
    // after the lockout.
    DavClient wrong(f.server->port(), f.server->fingerprint());
    wrong.setCredentials(QStringLiteral("Annas iPhone"), QStringLiteral("guess"));
    // Exactly the permitted number of failures. The last one is still answered like the others and
    // also triggers the lockout, which is signalled once and not per attempt.
    for (int i = 0; i < CardDavServer::MaxWrongPasswords; ++i)
        QCOMPARE(wrong.send("OPTIONS", QStringLiteral("/")).status, 401);
    QCOMPARE(locked.size(), 1);
    QVERIFY(f.server->isLockedOut(QStringLiteral("Annas iPhone")));
    // Now even the right password is refused, and the other phone still works.
    QCOMPARE(f.client->send("OPTIONS", QStringLiteral("/")).status, 401);
    QString error;
    // Added while the server is running: a new phone can log in without a restart, and a lockout
    // applies to one device name and not to the whole server.
    const QString other = f.server->devices().add(QStringLiteral("Pixel"), &error);
    DavClient pixel(f.server->port(), f.server->fingerprint());
    pixel.setCredentials(QStringLiteral("Pixel"), other);
    QCOMPARE(pixel.send("OPTIONS", QStringLiteral("/")).status, 200);
}

// Builds its own server instead of using Fixture, because the plain mode has to be set before
// start and the requests go over http.
void TestCardDavServer::plainHttpRefused()
{
    QTemporaryDir dir;
    MemoryCardSource source;
    CardDavServer server(dir.path(), &source);
    server.setPlain(true);
    QString error;
    const QString password = server.devices().add(QStringLiteral("Pixel"), &error);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
    // The login is correct, so the 403 below comes from the unencrypted connection and not from
    // the password.
    request.setRawHeader("Authorization",
                         "Basic " + (QStringLiteral("Pixel:") + password).toUtf8().toBase64());
    QNetworkReply *reply = nam.sendCustomRequest(request, "PROPFIND");
    // The reply finishes only while the event loop runs, so the wait has to keep processing events
    // instead of blocking.
    QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    // A challenge here would invite the client to send its password again, in clear text.
    QVERIFY(!reply->hasRawHeader("WWW-Authenticate"));
    delete reply;
}

void TestCardDavServer::syncCollection()
{
    Fixture f;
    f.source.set(QStringLiteral("a"), QStringLiteral("Anna"));
    f.source.set(QStringLiteral("b"), QStringLiteral("Bernd"));
    f.source.set(QStringLiteral("c"), QStringLiteral("Clara"));

    QString token;
    // With an empty token the answer holds the three cards and a token for the next call. The
    // collection itself is not among the entries, unlike in a PROPFIND at Depth 1.
    DavReply r = f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"),
                                syncReport(QString()), Depth0);
    QCOMPARE(r.status, 207);
    QList<DavResponseEntry> entries = parseMultistatus(r.body, &token);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(token, f.source.syncToken());
    QVERIFY(entries[0].found.value(QStringLiteral("address-data")).contains("VERSION:4.0"));
    QVERIFY(entries[0].found.value(QStringLiteral("address-data")).contains("FN:Anna"));

    // Nothing changed: nothing sent, the same token.
    QString again;
    entries = parseMultistatus(
        f.client
            ->send("REPORT", QStringLiteral("/addressbooks/contacts/"), syncReport(token), Depth0)
            .body,
        &again);
    QVERIFY(entries.isEmpty());
    QCOMPARE(again, token);

    // One card changes and one goes, while card a stays as it was and must not be sent again. That
    // makes two entries: b with its new data and c with only a 404 status, which tells the phone
    // to delete it.
    f.source.set(QStringLiteral("b"), QStringLiteral("Bernd Neu"));
    f.source.drop(QStringLiteral("c"));
    r = f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"),
                       syncReport(token, "3.0"), Depth0);
    QString next;
    entries = parseMultistatus(r.body, &next);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].href, QStringLiteral("/addressbooks/contacts/b.vcf"));
    QVERIFY(entries[0].found.value(QStringLiteral("address-data")).contains("VERSION:3.0"));
    QCOMPARE(entries[1].href, QStringLiteral("/addressbooks/contacts/c.vcf"));
    QVERIFY(entries[1].status.contains(QLatin1String("404")));
    // The new token has to differ, or the phone would be sent the same two changes at its next
    // sync.
    QVERIFY(next != token);

    // A token this source never made: the client must start over.
    for (const QString &bad : {QStringLiteral("urn:test:other-root:1"),
                               QStringLiteral("urn:test:a:999"), QStringLiteral("garbage")}) {
        r = f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"), syncReport(bad),
                           Depth0);
        // The status alone is not enough: valid-sync-token in the body is the condition name from
        // the WebDAV sync standard by which a client knows to drop its token and begin with an
        // empty one.
        QCOMPARE(r.status, 403);
        QVERIFY2(r.body.contains("valid-sync-token"), r.body.constData());
    }
    // Reports belong to the address book only.
    QCOMPARE(f.client->send("REPORT", QStringLiteral("/principal/"), syncReport(QString())).status,
             403);
}

void TestCardDavServer::multigetVersions()
{
    Fixture f;
    f.source.set(QStringLiteral("a"), QStringLiteral("Anna"));
    f.source.set(QStringLiteral("ü"), QStringLiteral("Jürgen"));
    const QString port = QString::number(f.server->port());
    // Four kinds of href in one request: a path, a full URL with an encoded name, a card that does
    // not exist, and a resource that exists but is no card. The last two must not spoil the
    // others: the whole is 207 and each of them gets its own 404, in the order asked.
    const DavReply r =
        f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"),
                       multiget({QStringLiteral("/addressbooks/contacts/a.vcf"),
                                 QStringLiteral("https://127.0.0.1:") + port +
                                     QStringLiteral("/addressbooks/contacts/%C3%BC.vcf"),
                                 QStringLiteral("/addressbooks/contacts/missing.vcf"),
                                 QStringLiteral("/principal/")}),
                       Depth0);
    QCOMPARE(r.status, 207);
    const QList<DavResponseEntry> entries = parseMultistatus(r.body);
    QCOMPARE(entries.size(), 4);
    QVERIFY(entries[0].found.value(QStringLiteral("address-data")).contains("VERSION:3.0"));
    // Asked for as a full URL, answered as a path. The name ü is C3 BC in UTF-8, hence %C3%BC.
    QCOMPARE(entries[1].href, QStringLiteral("/addressbooks/contacts/%C3%BC.vcf"));
    QVERIFY(entries[1].found.value(QStringLiteral("address-data")).contains("FN:Jürgen"));
    QVERIFY(entries[2].status.contains(QLatin1String("404")));
    QVERIFY(entries[3].status.contains(QLatin1String("404")));

    // GET takes the version from Accept.
    DavReply get = f.client->send("GET", QStringLiteral("/addressbooks/contacts/a.vcf"), {},
                                  {{"Accept", "text/vcard; version=3.0"}});
    QCOMPARE(get.status, 200);
    QVERIFY(get.body.contains("VERSION:3.0"));
    // The quotes are part of the ETag header value. A client has to send them back unchanged in
    // If-Match.
    QCOMPARE(get.header("ETag"), QByteArray("\"r1\""));
    // Without an Accept header the card comes as 4.0, the same default as in a sync report without
    // a version.
    get = f.client->send("GET", QStringLiteral("/addressbooks/contacts/a.vcf"));
    QVERIFY(get.body.contains("VERSION:4.0"));
    QCOMPARE(f.client->send("GET", QStringLiteral("/addressbooks/contacts/none.vcf")).status, 404);
}

// The rows are matched against the three cards set in query(): a is Anna Müller without an email,
// b is Bernd Meier with one, and c is Clara without one. The expected names are in the order the
// server lists them.
void TestCardDavServer::query_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QStringList>("expected");
    // Builds a filter on one property with one text condition. The attributes and the text go in
    // unescaped; empty attributes leave the server to its defaults.
    const auto textMatch = [](const char *prop, const char *attrs, const char *text) {
        return QByteArray("<card:prop-filter name=\"") + prop + "\"><card:text-match " + attrs +
               ">" + text + "</card:text-match></card:prop-filter>";
    };
    // MÜLL matches the middle of Müller only if Ü is folded as well, which a plain ASCII
    // comparison would not do.
    QTest::newRow("contains, umlaut case folded")
        << QByteArray("<card:filter>") +
               textMatch("FN", "collation=\"i;unicode-casemap\" match-type=\"contains\"", "MÜLL") +
               "</card:filter>"
        << QStringList{QStringLiteral("a")};
    // With no attributes the match is a case-insensitive search anywhere in the value: "er" is in
    // Müller and in Bernd, but not in Clara.
    QTest::newRow("default contains")
        << QByteArray("<card:filter>") + textMatch("FN", "", "er") + "</card:filter>"
        << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // The property name is written in lower case here, so names have to match regardless of case
    // too.
    QTest::newRow("starts-with, ascii") << QByteArray("<card:filter>") +
                                               textMatch("fn",
                                                         "collation=\"i;ascii-casemap\" "
                                                         "match-type=\"starts-with\"",
                                                         "bern") +
                                               "</card:filter>"
                                        << QStringList{QStringLiteral("b")};
    // The text differs from Bernd Meier in its capitals only. The octet collation compares
    // exactly, so no card is found.
    QTest::newRow("equals, octet is exact")
        << QByteArray("<card:filter>") +
               textMatch("FN", "collation=\"i;octet\" match-type=\"equals\"", "bernd meier") +
               "</card:filter>"
        << QStringList();
    QTest::newRow("negated") << QByteArray("<card:filter>") +
                                    textMatch("FN", "negate-condition=\"yes\"", "Anna") +
                                    "</card:filter>"
                             << QStringList{QStringLiteral("b"), QStringLiteral("c")};
    // Card b stores its address as item1.EMAIL, so the group prefix has to be ignored when the
    // property name is compared. Card b matches by email and c by name; a matches neither
    // condition.
    QTest::newRow("email in a group, anyof")
        << QByteArray("<card:filter test=\"anyof\">") + textMatch("EMAIL", "", "@firma.de") +
               textMatch("FN", "match-type=\"equals\"", "Clara") + "</card:filter>"
        << QStringList{QStringLiteral("b"), QStringLiteral("c")};
    // The email condition holds for b and the name condition for c, so no card meets both.
    QTest::newRow("allof") << QByteArray("<card:filter test=\"allof\">") +
                                  textMatch("EMAIL", "", "@firma.de") +
                                  textMatch("FN", "", "Clara") + "</card:filter>"
                           << QStringList();
    QTest::newRow("is-not-defined")
        << QByteArray("<card:filter><card:prop-filter name=\"EMAIL\"><card:is-not-defined/>"
                      "</card:prop-filter></card:filter>")
        << QStringList{QStringLiteral("a"), QStringLiteral("c")};
    // A query without a filter element is not an error and returns each card.
    QTest::newRow("no filter") << QByteArray()
                               << QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                              QStringLiteral("c")};
}

void TestCardDavServer::query()
{
    QFETCH(QByteArray, filter);
    QFETCH(QStringList, expected);
    Fixture f;
    f.source.set(QStringLiteral("a"), QStringLiteral("Anna Müller"));
    f.source.set(QStringLiteral("b"), QStringLiteral("Bernd Meier"),
                 QStringLiteral("item1.EMAIL;TYPE=work:bernd@firma.de"));
    f.source.set(QStringLiteral("c"), QStringLiteral("Clara"));
    const QByteArray body = R"(<card:addressbook-query xmlns:d="DAV:"
        xmlns:card="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/></d:prop>)" +
                            filter + "</card:addressbook-query>";
    const DavReply r =
        f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"), body, Depth1);
    QCOMPARE(r.status, 207);
    QStringList names;
    // Turns the hrefs back into card names, so the comparison covers the order and any unexpected
    // extra entry as well.
    for (const DavResponseEntry &e : parseMultistatus(r.body))
        names << CardDavPaths::cardName(e.href);
    QCOMPARE(names, expected);
}

// One card goes through its whole life here, and each step relies on the state the one before it
// left behind, so the steps cannot be reordered.
void TestCardDavServer::putAndDelete()
{
    Fixture f;
    const QString path = QStringLiteral("/addressbooks/contacts/new.vcf");
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:new\r\nFN:Neu\r\nEND:VCARD\r\n";
    const QList<QPair<QByteArray, QByteArray>> vcard{{"Content-Type", "text/vcard"}};

    // If-None-Match with * means create only: it succeeds while the card does not exist and fails
    // from then on.
    DavReply r = f.client->send(
        "PUT", path, card, vcard + QList<QPair<QByteArray, QByteArray>>{{"If-None-Match", "*"}});
    QCOMPARE(r.status, 201);
    const QByteArray etag = r.header("ETag");
    QVERIFY(!etag.isEmpty());
    // Created twice: the second one would overwrite it.
    r = f.client->send("PUT", path, card,
                       vcard + QList<QPair<QByteArray, QByteArray>>{{"If-None-Match", "*"}});
    QCOMPARE(r.status, 412);

    // The desktop changes the card meanwhile: the phone's stale ETag gets 412, nothing written.
    f.source.set(QStringLiteral("new"), QStringLiteral("Vom Desktop"));
    // The counter is read after the desktop's change. If it is the same after the refused request,
    // the write never reached the source.
    const int puts = f.source.puts;
    r = f.client->send("PUT", path, card,
                       vcard + QList<QPair<QByteArray, QByteArray>>{{"If-Match", etag}});
    QCOMPARE(r.status, 412);
    QCOMPARE(f.source.puts, puts);
    QVERIFY(f.client->send("GET", path).body.contains("FN:Vom Desktop"));

    // The ETag is fetched anew because the desktop's change made the one from the creation stale.
    // Replacing a card answers 204, not 201, and the new ETag must differ so that the phone can go
    // on editing.
    const QByteArray current = f.client->send("GET", path).header("ETag");
    r = f.client->send("PUT", path, card,
                       vcard + QList<QPair<QByteArray, QByteArray>>{{"If-Match", current}});
    QCOMPARE(r.status, 204);
    QVERIFY(r.header("ETag") != current);

    // A card the store cannot read: the reason, and nothing changed.
    const QByteArray before = f.client->send("GET", path).body;
    // Sent without a precondition, so the refusal can only come from the card's content. The body
    // has to carry the reason, because the status is the same as for a wrong content type.
    r = f.client->send("PUT", path, "BEGIN:VCARD\r\nX-UNREADABLE:1\r\nEND:VCARD\r\n", vcard);
    QCOMPARE(r.status, 415);
    QVERIFY(r.body.contains("can read"));
    QCOMPARE(f.client->send("GET", path).body, before);
    // The card itself is fine and only the declared type is wrong.
    r = f.client->send("PUT", path, card, {{"Content-Type", "application/json"}});
    QCOMPARE(r.status, 415);

    r = f.client->send("DELETE", path, {}, {{"If-Match", "\"stale\""}});
    QCOMPARE(r.status, 412);
    // The inner GET runs before the DELETE is sent, as arguments are evaluated first, so the tag
    // is the current one.
    r = f.client->send("DELETE", path, {},
                       {{"If-Match", f.client->send("GET", path).header("ETag")}});
    QCOMPARE(r.status, 204);
    QCOMPARE(f.client->send("GET", path).status, 404);
    QCOMPARE(f.client->send("DELETE", path).status, 404);
    // If-Match with * demands that the card exists. It has just been deleted, so the PUT must fail
    // instead of creating it again.
    r = f.client->send("PUT", path, card,
                       vcard + QList<QPair<QByteArray, QByteArray>>{{"If-Match", "*"}});
    QCOMPARE(r.status, 412);
}

// Each row goes to PROPFIND and to REPORT and must get the same status from both. 400 stands for a
// document that is refused, 413 for one that is too large.
void TestCardDavServer::hostileXml_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // 200 elements nested inside the root, which a parser that recurses per level would pay for
    // with its stack.
    QByteArray deep;
    for (int i = 0; i < 200; ++i)
        deep += "<d:prop xmlns:d=\"DAV:\">";
    QTest::newRow("deep") << QByteArray("<d:propfind xmlns:d=\"DAV:\">") + deep << 400;
    // Grows to just over 3 MB of harmless, well-formed XML, so only the size can be the reason for
    // the 413.
    QByteArray huge = "<d:propfind xmlns:d=\"DAV:\"><d:prop>";
    while (huge.size() < 3 * 1024 * 1024)
        huge += "<d:getetag/>";
    QTest::newRow("huge") << huge + "</d:prop></d:propfind>" << 413;
    // Each entity holds the one below it sixteen times, so one &e; stands for 16 * 16 * 16 = 4096
    // copies of the text in a, and the three of them for 12288. The short document must be refused
    // instead of being expanded.
    QTest::newRow("entity expansion") << QByteArray(R"(<?xml version="1.0"?>
<!DOCTYPE d:propfind [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY e "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
]>
<d:propfind xmlns:d="DAV:"><d:prop><d:displayname>&e;&e;&e;</d:displayname></d:prop></d:propfind>)")
                                      << 400;
    // Resolving this entity would read a local file into the request, so the document has to be
    // refused as a whole.
    QTest::newRow("external entity")
        << QByteArray(R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY f SYSTEM "file:///etc/passwd">]>
<d:propfind xmlns:d="DAV:"><d:prop>&f;</d:prop></d:propfind>)")
        << 400;
    // Starts like a valid request but breaks off with both elements still open.
    QTest::newRow("not xml") << QByteArray("<d:propfind xmlns:d=\"DAV:\"><d:prop>") << 400;
    // Well-formed, but the root is neither a propfind nor a known report.
    QTest::newRow("wrong root") << QByteArray("<x xmlns=\"DAV:\"/>") << 400;
}

void TestCardDavServer::hostileXml()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    Fixture f;
    QCOMPARE(
        f.client->send("PROPFIND", QStringLiteral("/addressbooks/contacts/"), body, Depth0).status,
        status);
    QCOMPARE(
        f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"), body, Depth0).status,
        status);
    // The server is still there.
    QCOMPARE(f.client->send("OPTIONS", QStringLiteral("/")).status, 200);
}

void TestCardDavServer::bodiesWithoutPassword()
{
    Fixture f;
    // The request announces 50 MB and sends the headers only: the answer comes at once, and no
    // byte of a body is taken.
    RawTls raw(f.server->port());
    QVERIFY(raw.waitEncrypted());
    raw.write("PUT /addressbooks/contacts/x.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: text/vcard\r\nContent-Length: 52428800\r\n\r\n");
    const QByteArray answer = raw.readAnswer();
    QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
    QCOMPARE(f.server->http().bufferedBytes(), 0);
    // The connection has to be closed after the refusal: on an open one, the server would have to
    // read the announced 50 MB before it could find the next request.
    QVERIFY(raw.waitClosed());
    QCOMPARE(f.source.puts, 0);

    // With "Expect: 100-continue" the client is never asked for its body.
    RawTls expect(f.server->port());
    QVERIFY(expect.waitEncrypted());
    expect.write("PUT /addressbooks/contacts/x.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n");
    // The first thing to arrive must be the 401. A "100 Continue" before it would have asked for
    // the body.
    QVERIFY(expect.readAnswer().startsWith("HTTP/1.1 401"));
}

void TestCardDavServer::hugePut()
{
    DavHttpServer::Limits limits;
    limits.maxBodySize = 4 * 1024 * 1024;
    Fixture f(limits);
    // The login is right, so the refusals below come from the size and not from a missing
    // password.
    const QByteArray auth = "Authorization: Basic " +
                            (QStringLiteral("Annas iPhone:") + f.password).toUtf8().toBase64() +
                            "\r\n";

    // 100 MB announced: refused from its length.
    RawTls announced(f.server->port());
    QVERIFY(announced.waitEncrypted());
    announced.write("PUT /addressbooks/contacts/x.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                    "Content-Type: text/vcard\r\nContent-Length: 104857600\r\n\r\n");
    const QByteArray answer = announced.readAnswer();
    QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
    QCOMPARE(f.server->http().bufferedBytes(), 0);

    // 100 MB in chunks without a length: the connection ends once the limit is passed.
    RawTls chunked(f.server->port());
    QVERIFY(chunked.waitEncrypted());
    chunked.write("PUT /addressbooks/contacts/x.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                  "Content-Type: text/vcard\r\nTransfer-Encoding: chunked\r\n\r\n");
    // A chunk is its length in hexadecimal, a line break, the data and another line break. For 1
    // MB the length line reads 100000.
    const QByteArray block(1024 * 1024, 'x');
    const QByteArray chunk = QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
    qint64 sent = 0;
    // Ends when the server closes the connection or, if it never does, after 100 MB. The closing
    // zero chunk is never sent, so the request is never complete.
    while (chunked.isOpen() && sent < 100 * 1024 * 1024) {
        chunked.writeAll(chunk);
        sent += block.size();
        // Checked after each chunk, because the limit must hold while data streams in and not just
        // at the end.
        QVERIFY(f.server->http().bufferedBytes() <= limits.maxBodySize);
    }
    QVERIFY(chunked.waitClosed());
    // With a limit of 4 MB the fifth chunk goes over it. The allowance up to 20 MB covers data
    // already on its way in socket buffers before this side notices the close.
    QVERIFY2(sent < 20 * 1024 * 1024, QByteArray::number(sent).constData());
    QCOMPARE(f.source.puts, 0);
    // The buffer is released when the server handles the closed connection in its event loop, so
    // the check has to wait for it.
    QTRY_COMPARE(f.server->http().bufferedBytes(), 0);
    QCOMPARE(f.client->send("OPTIONS", QStringLiteral("/")).status, 200);
}

void TestCardDavServer::thousandConnections()
{
    DavHttpServer::Limits limits;
    limits.maxConnections = 16;
    Fixture f(limits);
    // Plain TCP sockets that never begin a TLS handshake, so they occupy connections without
    // sending a byte.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 1000; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, f.server->port());
    }
    // They connect and say nothing; the server keeps within its limit and closes the rest.
    QTest::qWait(200);
    QVERIFY(QTest::qWaitFor(
        [&] {
            int open = 0;
            for (const auto &s : sockets)
                open += s->state() == QAbstractSocket::ConnectedState;
            // This side can see more open sockets than the limit, since the system completes a TCP
            // connection before the server has accepted or dropped it. The 64 on top of the 16
            // leave room for that; the server's own count below has to keep to 16.
            return open <= 16 + 64;
        },
        10000));
    QVERIFY(f.server->http().connectionCount() <= 16);
    sockets.clear();
    // The places must be free again before the last request, or it could be turned away for the
    // same limit.
    QTRY_VERIFY_WITH_TIMEOUT(f.server->http().connectionCount() == 0, 10000);
    const DavReply r = f.client->send("OPTIONS", QStringLiteral("/"));
    QVERIFY2(r.status == 200, qPrintable(QString::number(r.error)));
}

void TestCardDavServer::stopWithWaitingConnections()
{
    Fixture f;
    // Replaces the short delay set by Fixture, so the answer to the wrong password is still
    // pending when the server is stopped.
    f.server->setDelayBase(60000);
    // One request waits for its delayed answer, another is half sent.
    RawTls waiting(f.server->port());
    QVERIFY(waiting.waitEncrypted());
    waiting.write("OPTIONS / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                  QByteArray("Annas iPhone:wrong").toBase64() + "\r\n\r\n");
    RawTls half(f.server->port());
    QVERIFY(half.waitEncrypted());
    // A correct login with 1000 bytes announced and 11 sent, so the server holds a partial body
    // and waits for the rest.
    half.write("PUT /addressbooks/contacts/x.vcf HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
               (QStringLiteral("Annas iPhone:") + f.password).toUtf8().toBase64() +
               "\r\nContent-Length: 1000\r\n\r\nBEGIN:VCARD");
    // These two waits make sure both situations really exist before stop is called: the wrong
    // password has been counted and part of the body is buffered. Without them stop could run
    // before the server had read anything.
    QTRY_COMPARE(f.server->wrongPasswords(QStringLiteral("Annas iPhone")), 1);
    QTRY_VERIFY(f.server->http().bufferedBytes() > 0);
    QElapsedTimer timer;
    timer.start();
    f.server->stop();
    // Far below the delay of 60000, so stop must drop the pending answer instead of waiting for
    // it.
    QVERIFY(timer.elapsed() < 2000);
    QVERIFY(!f.server->isListening());
    QVERIFY(waiting.waitClosed());
    QVERIFY(half.waitClosed());
    // The partial card must be thrown away and not stored.
    QCOMPARE(f.source.puts, 0);
    // And it starts again.
    QVERIFY(f.server->start(QHostAddress::LocalHost, 0));
}

void TestCardDavServer::deviceAccounts()
{
    QTemporaryDir dir;
    DavDevices devices(dir.path());
    QString error;
    // The password is returned here, and an empty result means the device was refused. The file
    // does not contain it in clear text, as checked below.
    const QString password = devices.add(QStringLiteral("Annas iPhone"), &error);
    QVERIFY2(password.size() >= 20, qPrintable(error));
    // Names are unique regardless of case. A colon is refused because Basic logins separate name
    // and password with it. An empty name and one of 65 characters are refused too.
    QVERIFY(devices.add(QStringLiteral("annas iphone"), &error).isEmpty());
    QVERIFY(devices.add(QStringLiteral("a:b"), &error).isEmpty());
    QVERIFY(devices.add(QString(), &error).isEmpty());
    QVERIFY(devices.add(QStringLiteral("x").repeated(65), &error).isEmpty());
    const QString second = devices.add(QStringLiteral("Pixel 7"), &error);
    QVERIFY(second != password);

    QFile file(DavDevices::fileName(dir.path()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(!stored.contains(password.toUtf8()));
    // Masks out everything but the read rights of the group and of others; the remainder has to be
    // empty.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    file.close();

    // Another process (a verb) sees them, and a removal there reaches this one.
    DavDevices other(dir.path());
    QVERIFY(other.verify(QStringLiteral("Annas iPhone"), password));
    // A valid password of another device does not count: passwords belong to one name.
    QVERIFY(!other.verify(QStringLiteral("Annas iPhone"), second));
    QVERIFY(!other.verify(QStringLiteral("Annas iPhone"), QString()));
    QVERIFY(devices.remove(QStringLiteral("Annas iPhone"), &error));
    // The removal was made through the other object and nobody called refresh, so verify has to
    // notice the changed file by itself.
    QVERIFY(!other.verify(QStringLiteral("Annas iPhone"), password));
    QVERIFY(other.verify(QStringLiteral("Pixel 7"), second));
    QVERIFY(!devices.remove(QStringLiteral("Annas iPhone"), &error));

    const QDateTime when(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    // touch returns true only when it has stored the time. Pixel 7 is the one device left, so it
    // is at index 0, and reading it through the other object shows that the time reached the file.
    QVERIFY(other.touch(QStringLiteral("Pixel 7"), when));
    QCOMPARE(devices.devices().value(0).lastSync, when);
    // A phone's many requests of one sync write the file once.
    QVERIFY(!other.touch(QStringLiteral("Pixel 7"), when.addSecs(30)));
    QCOMPARE(devices.devices().value(0).lastSync, when);
    QVERIFY(other.touch(QStringLiteral("Pixel 7"), when.addSecs(61)));
    QCOMPARE(devices.devices().value(0).lastSync, when.addSecs(61));
    QVERIFY(!other.touch(QStringLiteral("nobody"), when.addSecs(120)));

    // A broken file lets nobody in.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{broken");
    file.close();
    // A new object, so no device list from an earlier read can answer. The password was valid a
    // moment ago and must be refused now that the list cannot be read.
    DavDevices broken(dir.path());
    QVERIFY(!broken.refresh(&error));
    QVERIFY(!broken.verify(QStringLiteral("Pixel 7"), second));
}

void TestCardDavServer::certificate()
{
    QTemporaryDir dir;
    DavCertificate first;
    QString error;
    QVERIFY2(first.ensure(dir.path(), &error), qPrintable(error));
    // A SHA-256 fingerprint has 32 bytes, each written as two digits with a colon between them: 64
    // digits and 31 colons, 95 characters.
    QVERIFY(first.fingerprint().size() == 32 * 3 - 1);
    QCOMPARE(QFileInfo(DavCertificate::keyFile(dir.path())).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    const QSslCertificate cert(first.certificatePem());
    // A phone that connects by IP address compares it with these entries, so a certificate without
    // one would not match.
    QVERIFY(!cert.subjectAlternativeNames().values(QSsl::IpAddressEntry).isEmpty());
    // Kept: the second start shows the same fingerprint.
    DavCertificate second;
    QVERIFY(second.ensure(dir.path(), &error));
    QCOMPARE(second.fingerprint(), first.fingerprint());

    // The one a client sees is the one shown.
    Fixture f;
    RawTls raw(f.server->port());
    QVERIFY(raw.waitEncrypted());
    // The fingerprint is taken over the DER form of the certificate received in the handshake, and
    // upper case with colons is the form the server shows.
    const QByteArray der = raw.socket().peerCertificate().toDer();
    QCOMPARE(QString::fromLatin1(
                 QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper()),
             f.server->fingerprint());
}

void TestCardDavServer::replay_data()
{
    QTest::addColumn<QString>("file");
    const QDir dir(QStringLiteral(CRVP_TEST_DATA "/carddavserver"));
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files))
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    // Without this check an empty or misplaced folder would give no rows, and the test would pass
    // without having replayed anything.
    QVERIFY(dir.entryList({QStringLiteral("*.txt")}).size() >= 2);
}

// A recorded conversation (tests/data/carddavserver/*.txt): "desktop set NAME FN" and "desktop drop
// NAME" change the cards as the desktop would; "> METHOD PATH", header lines, a blank line and
// the body make a request; "< STATUS" is the answer expected, followed by headers it must have,
// "~ TEXT" the body must contain, "!~ TEXT" it must not, "# responses N" its number of
// <response> elements. In a request, $TOKEN is the last sync-token answered and $HREFS the cards
// of the last multistatus, as <href> elements.
void TestCardDavServer::replay()
{
    QFETCH(QString, file);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    Fixture f;
    QString token;
    QStringList hrefs;
    int i = 0;
    // Gives an empty string past the end, so a file that ends early fails the check for "< " below
    // instead of reading out of range.
    auto at = [&](int n) { return n < lines.size() ? lines[n] : QString(); };
    while (i < lines.size()) {
        const QString line = lines[i];
        if (line.startsWith(QLatin1String("desktop set "))) {
            // The card name ends at the first space and the rest is the full name: "a Anna Müller"
            // sets card a to Anna Müller.
            const QString rest = line.mid(12);
            f.source.set(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
            ++i;
            continue;
        }
        if (line.startsWith(QLatin1String("desktop drop "))) {
            f.source.drop(line.mid(13).trimmed());
            ++i;
            continue;
        }
        // Anything outside a request or a desktop line is skipped, so the recordings can hold
        // remarks and blank lines.
        if (!line.startsWith(QLatin1String("> "))) {
            ++i;
            continue;
        }
        const QString method = line.mid(2).section(QLatin1Char(' '), 0, 0);
        const QString path = line.mid(2).section(QLatin1Char(' '), 1, 1);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The value is what follows the first colon, so values with colons of their own stay
        // whole. The blank line is needed even for a request without a body; otherwise the "< "
        // line would be read as a header.
        for (++i; i < lines.size() && !at(i).isEmpty(); ++i)
            headers.append({at(i).section(QLatin1Char(':'), 0, 0).toUtf8(),
                            at(i).section(QLatin1Char(':'), 1).trimmed().toUtf8()});
        QStringList bodyLines;
        // The body runs up to the "< " line and not to the next blank line, so it may contain
        // blank lines.
        for (++i; i < lines.size() && !at(i).startsWith(QLatin1String("< ")); ++i)
            bodyLines << at(i);
        // Lines are joined with CRLF as in a vCard. Trimming removes the blank line before the
        // answer, and for a PUT also the final line end, which is then put back.
        QString body = bodyLines.join(QStringLiteral("\r\n")).trimmed();
        if (!body.isEmpty() && method == QLatin1String("PUT"))
            body += QStringLiteral("\r\n");
        QString hrefElements;
        // Each element names its own namespace, so the list fits into a recorded body whatever
        // prefix that body uses.
        for (const QString &href : std::as_const(hrefs))
            hrefElements +=
                QStringLiteral("<href xmlns=\"DAV:\">") + href + QStringLiteral("</href>");
        // Before the first answer with a token, $TOKEN becomes empty, which asks for a full sync.
        body.replace(QLatin1String("$TOKEN"), token).replace(QLatin1String("$HREFS"), hrefElements);
        const DavReply r = f.client->send(method.toUtf8(), path, body.toUtf8(), headers);
        const QByteArray where = (method + QLatin1Char(' ') + path).toUtf8();
        QVERIFY2(at(i).startsWith(QLatin1String("< ")), where.constData());
        // The rest of the line has to be a bare number: with "207 Multi-Status" the conversion
        // would give 0 and the check would fail.
        QVERIFY2(r.status == at(i).mid(2).toInt(),
                 (where + " answered " + QByteArray::number(r.status) + "\n" + r.body).constData());
        for (++i; i < lines.size() && !at(i).isEmpty(); ++i) {
            const QString expect = at(i);
            if (expect.startsWith(QLatin1String("~ ")))
                QVERIFY2(r.body.contains(expect.mid(2).toUtf8()),
                         (where + " lacks " + expect.toUtf8() + "\n" + r.body).constData());
            else if (expect.startsWith(QLatin1String("!~ ")))
                QVERIFY2(!r.body.contains(expect.mid(3).toUtf8()),
                         (where + " has " + expect.toUtf8()).constData());
            else if (expect.startsWith(QLatin1String("# responses ")))
                QVERIFY2(r.body.count("<d:response>") == expect.mid(12).toInt(),
                         (where + " " + expect.toUtf8() + "\n" + r.body).constData());
            else
                QVERIFY2(r.header(expect.section(QLatin1Char(':'), 0, 0).toUtf8().constData()) ==
                             expect.section(QLatin1Char(':'), 1).trimmed().toUtf8(),
                         (where + " header " + expect.toUtf8()).constData());
        }
        // An answer without a token or without cards keeps the earlier values for later requests.
        // Only entries with an ETag count as cards, which leaves out deleted ones and the
        // collection itself.
        if (r.status == 207) {
            QString answered;
            const QList<DavResponseEntry> entries = parseMultistatus(r.body, &answered);
            if (!answered.isEmpty())
                token = answered;
            QStringList cards;
            for (const DavResponseEntry &e : entries)
                if (e.found.contains(QStringLiteral("getetag")))
                    cards << e.href;
            if (!cards.isEmpty())
                hrefs = cards;
        }
    }
}

void TestCardDavServer::largeListings()
{
    // Long listings go out a slice at a time; the client sees one whole document.
    Fixture f;
    for (int i = 0; i < 1000; ++i)
        f.source.set(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')),
                     QStringLiteral("Kontakt %1 Müller").arg(i));
    DavReply r = f.client->send(
        "PROPFIND", QStringLiteral("/addressbooks/contacts/"),
        R"(<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>)", Depth1);
    QCOMPARE(r.status, 207);
    QList<DavResponseEntry> entries = parseMultistatus(r.body);
    // The 1000 cards and the collection itself. The sync report below leaves the collection out
    // and gives 1000.
    QCOMPARE(entries.size(), 1001);
    QCOMPARE(entries.last().href, QStringLiteral("/addressbooks/contacts/c0999.vcf"));

    QString token;
    r = f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"), syncReport(QString()),
                       Depth0);
    QCOMPARE(r.status, 207);
    entries = parseMultistatus(r.body, &token);
    QCOMPARE(entries.size(), 1000);
    QCOMPARE(token, f.source.syncToken());
    // Looks into each card because the ü takes two bytes in UTF-8 and would be damaged if a slice
    // were cut or converted in the middle of it.
    for (const DavResponseEntry &e : std::as_const(entries))
        QVERIFY(e.found.value(QStringLiteral("address-data")).contains("Müller"));

    // Many changes with deletions among them.
    for (int i = 0; i < 500; ++i)
        f.source.set(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Neu"));
    for (int i = 900; i < 1000; ++i)
        f.source.drop(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')));
    QString next;
    r = f.client->send("REPORT", QStringLiteral("/addressbooks/contacts/"), syncReport(token),
                       Depth0);
    entries = parseMultistatus(r.body, &next);
    QCOMPARE(entries.size(), 600);
    QVERIFY(entries.last().status.contains(QLatin1String("404")));
    QCOMPARE(next, f.source.syncToken());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCardDavServer)
#include "tst_carddavserver.moc"
