/*
 * Checks the CardDAV client and its XML reader and writer at three levels. Plain data tests feed
 * DavXml fixed bodies; scripted loopback servers record in `seen` which method, headers and body
 * arrived; tests with a data row per real server run whole sequences of calls. Client calls are
 * asynchronous, so a test wraps them in `await`, which returns the result the client hands to the
 * `done` callback; only the cancel test gives its own callback. Real-server tests first create an
 * address book of their own, because the server keeps its state from one test to the next.
 */
#include "davTestServers.h"

#include "carddav/carddavClient.h"
#include "carddav/davXml.h"

#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Multistatus = "HTTP/1.1 207 Multi-Status\r\n";

// Answers with status 207 and an XML content type, the shape a PROPFIND or REPORT expects.
// Redirects and 404s go through ScriptedHttpServer::answer directly.
QByteArray davAnswer(const QByteArray &xml)
{
    return ScriptedHttpServer::answer(207, xml,
                                      {{"Content-Type", "application/xml; charset=utf-8"}});
}

// Builds one response with a single propstat of status 200. Both arguments go in as they are, so
// they must already be escaped XML, and the properties have to use the prefixes d: and card:,
// which only multistatus() declares.
QByteArray response(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Takes any number of response() results joined with +. A fragment parsed without this root would
// have undeclared prefixes.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:card=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + "</d:multistatus>";
}

// The name fills both FN and the family part of N: "Bär" gives FN:Bär and N:Bär;;;;. It is not
// escaped for vCard, so it must not hold a semicolon, comma or line break.
QByteArray card(const QString &uid, const QString &name)
{
    return u"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n"_s
        .arg(uid, name)
        .toUtf8();
}

} // namespace

// The CardDAV client against a scripted server (what exactly went over the wire), against a
// proxy that cuts answers short, and against the real servers the test command starts.
class TestCarddavClient : public QObject
{
    Q_OBJECT

    // Runs one asynchronous call to its end.
    template <typename Result, typename Call> Result await(Call call)
    {
        // Result cannot be deduced from a lambda that takes its callback as auto, so callers name
        // it, as in await<DavReply>. As this returns only when the call has ended, those lambdas
        // may capture locals by reference.
        return awaitResult<Result>(call, 30000);
    }

    // A new address book of its own on the real server, for one test.
    QUrl makeAddressBook(CarddavClient &client, const RealDavServer &server,
                         const QString &displayName)
    {
        // The process id keeps two runs against the same server apart and the serial keeps tests
        // of one run apart: process 4711 gets book-4711-1/, then book-4711-2/. The closing slash
        // matters, since the tests resolve card names against this address; without it "b.vcf"
        // would replace the book's segment instead of landing below it.
        static int serial = 0;
        QUrl url = server.url;
        url.setPath(server.homePath +
                    u"book-%1-%2/"_s.arg(QCoreApplication::applicationPid()).arg(++serial));
        CarddavClient::Request mkcol;
        mkcol.method = "MKCOL";
        mkcol.url = url;
        mkcol.contentType = "application/xml; charset=utf-8";
        // An extended MKCOL: the resource type in the body is what makes the new collection an
        // address book rather than a plain folder. The display name is put in unescaped, so it
        // must not contain & or <.
        mkcol.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:mkcol xmlns:d=\"DAV:\" "
                     "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop><d:resourcetype>"
                     "<d:collection/><c:addressbook/></d:resourcetype><d:displayname>" +
                     displayName.toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
        const DavReply r = await<DavReply>([&](auto done) { client.send(mkcol, done); });
        if (r.status != 201)
            qWarning() << "MKCOL" << url << r.status << r.error << r.body;
        // Any status but 201 gives an empty URL, which the calling test must check before it goes
        // on; the warning above keeps the server's own words for the log.
        return r.status == 201 ? url : QUrl();
    }

    // Stays outside the slots section because Qt Test would run a private slot as a test. The
    // three real-server tests call it from their _data slots.
    static void serverRows();
    void accountFor(CarddavClient &client, const RealDavServer &server)
    {
        client.setAccount(server.url, server.user, server.password);
    }

private Q_SLOTS:
    void readMultistatus_data();
    void readMultistatus();
    void readErrorConditions();
    void requestBodies();
    void discoveryFollowsRedirectsKeepingTheMethod();
    void credentialsStayWithTheAccountsHost();
    void passwordNeverInTheClear();
    void endlessRedirectsEnd();
    void silentServerTimesOut();
    void cancelReportsEveryRequest();
    void untrustedCertificate();

    void discoveryOnRealServer_data() { serverRows(); }
    void discoveryOnRealServer();
    void cardsOnRealServer_data() { serverRows(); }
    void cardsOnRealServer();
    void cutConnectionLeavesNoPartialResult_data() { serverRows(); }
    void cutConnectionLeavesNoPartialResult();
};

void TestCarddavClient::readMultistatus_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // a part of the reason, empty when it reads
    QTest::addColumn<int>("responses");

    // Two servers' spellings: a default namespace, and numbered prefixes.
    QTest::newRow("default namespace")
        << QByteArray("<?xml version='1.0' encoding='utf-8'?><multistatus xmlns=\"DAV:\">"
                      "<response><href>/crvp/</href><propstat><prop><current-user-principal>"
                      "<href>/crvp/</href></current-user-principal></prop><status>HTTP/1.1 200 "
                      "OK</status></propstat></response></multistatus>")
        << QString() << 1;
    // Here the status stands before the prop, in the row above after it, so the reader may not
    // depend on their order. The getctag element also changes the default namespace on itself, in
    // the middle of prefixed elements.
    QTest::newRow("prefixes, two propstats")
        << QByteArray("<ns0:multistatus xmlns:ns0=\"DAV:\" xmlns:ns1=\"urn:ietf:params:xml:ns:"
                      "carddav\"><ns0:response><ns0:href>/user/contacts/addressbook/</ns0:href>"
                      "<ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status><ns0:prop>"
                      "<ns0:resourcetype><ns0:collection /><ns1:addressbook /></ns0:resourcetype>"
                      "<ns0:displayname>B&#252;ro &amp; Co</ns0:displayname></ns0:prop>"
                      "</ns0:propstat><ns0:propstat><ns0:status>HTTP/1.1 404 Not Found"
                      "</ns0:status><ns0:prop><getctag xmlns=\"http://calendarserver.org/ns/\"/>"
                      "</ns0:prop></ns0:propstat></ns0:response></ns0:multistatus>")
        << QString() << 1;
    // Entity b is made of repeated references to a, so each further level of this kind would
    // multiply the text again. The expected reason names the DTD, and no response may come out.
    QTest::newRow("entity expansion")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><d:multistatus xmlns:d=\"DAV:\">"
                      "<d:response><d:href>&b;</d:href></d:response></d:multistatus>")
        << u"DTD"_s << 0;
    // Expanding x would put a local file's content into an href. It has to be refused for the same
    // reason as the row above, the DTD itself.
    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM "
                      "\"file:///etc/passwd\">]><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                      "<d:href>&x;</d:href></d:response></d:multistatus>")
        << u"DTD"_s << 0;
    QTest::newRow("undeclared entity")
        << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&x;</d:href>"
                      "</d:response></d:multistatus>")
        << u"line 1"_s << 0;
    // Well-formed and fully closed, 41 elements deep counting the root, so nothing but the depth
    // can be the reason for refusing it.
    QTest::newRow("too deep") << QByteArray("<d:multistatus xmlns:d=\"DAV:\">" +
                                            QByteArray("<x>").repeated(40) +
                                            QByteArray("</x>").repeated(40) + "</d:multistatus>")
                              << u"deeper"_s << 0;
    // The href and the etag's text are complete before the body ends, yet the row expects 0
    // responses: what was read before an error is not handed out.
    QTest::newRow("cut off") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                                           "/a</d:href><d:propstat><d:prop><d:getetag>\"1\"")
                             << u"malformed"_s << 0;
    // This parses as XML, like a login page sent in place of the answer, so the refusal has to
    // come from the missing root element and not from the syntax.
    QTest::newRow("no multistatus")
        << QByteArray("<html><body>Login</body></html>") << u"no multistatus"_s << 0;
    QTest::newRow("empty") << QByteArray() << u"empty"_s << 0;
    // A status with no href cannot be assigned to a resource, so the whole body is refused instead
    // of this one response being skipped.
    QTest::newRow("response without href")
        << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:status>HTTP/1.1 404 X"
                      "</d:status></d:response></d:multistatus>")
        << u"href"_s << 0;
}

void TestCarddavClient::readMultistatus()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(int, responses);
    const DavXml::Multistatus m = DavXml::readMultistatus(body);
    QCOMPARE(m.ok, error.isEmpty());
    // Contains is true for an empty search text, so rows that expect success are decided by the
    // line above and the count below; this line matters for the failing rows.
    QVERIFY2(m.error.contains(error, Qt::CaseInsensitive), qPrintable(m.error));
    QCOMPARE(m.responses.size(), responses);
    // The tag arrives as a char pointer; wrapping it in QByteArray compares the text and not the
    // addresses.
    if (QByteArray(QTest::currentDataTag()) == "prefixes, two propstats") {
        const DavXml::Response &r = m.responses.first();
        QVERIFY(r.isAddressBook());
        QVERIFY(r.isCollection());
        // The body spells this B&#252;ro &amp; Co, and 252 is the code of ü, so both kinds of
        // reference must come out decoded.
        QCOMPARE(r.text(DavXml::Dav, u"displayname"_s), u"Büro & Co"_s);
        // A property the server does not have is not found, though it is listed.
        QVERIFY(!r.found(DavXml::CalServer, u"getctag"_s));
        // The second propstat carries the 404. The entry stays in `properties` with that status,
        // while found() leaves it out, so callers who want a usable value go through found().
        QCOMPARE(r.properties.value(DavXml::name(DavXml::CalServer, u"getctag"_s)).status, 404);
    }
    if (QByteArray(QTest::currentDataTag()) == "default namespace")
        QCOMPARE(m.responses.first().found(DavXml::Dav, u"current-user-principal"_s)->hrefs,
                 QStringList{u"/crvp/"_s});
}

void TestCarddavClient::readErrorConditions()
{
    // Names come back qualified by namespace, built with DavXml::name, so the server's choice of
    // prefix does not matter to the comparison.
    QCOMPARE(DavXml::readErrorConditions("<?xml version='1.0'?>\n<error xmlns=\"DAV:\">"
                                         "<valid-sync-token /></error>"),
             QStringList{DavXml::name(DavXml::Dav, u"valid-sync-token"_s)});
    // One body has another root and the next is not XML at all. Both give an empty list, so a
    // caller can pass in whatever came with a failed request.
    QVERIFY(DavXml::readErrorConditions("<html>Forbidden</html>").isEmpty());
    QVERIFY(DavXml::readErrorConditions("Server got itself in trouble").isEmpty());

    // A sync-collection answer with removed members, a truncation mark and the new token.
    const DavXml::Multistatus m = DavXml::readMultistatus(
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/b/gone.vcf</d:href><d:status>"
        "HTTP/1.1 404 Not Found</d:status></d:response><d:response><d:href>/b/</d:href>"
        "<d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>"
        "<d:sync-token>http://example.org/sync/7</d:sync-token></d:multistatus>");
    QVERIFY(m.ok);
    QCOMPARE(m.syncToken, u"http://example.org/sync/7"_s);
    QCOMPARE(m.responses.size(), 2);
    // These statuses are direct children of the response, with no propstat around them. They
    // belong to the resource as a whole and therefore land in Response::status, not in a property.
    QCOMPARE(m.responses.at(0).status, 404);
    QCOMPARE(m.responses.at(1).status, 507);
}

void TestCarddavClient::requestBodies()
{
    // What we write, we read: the body is well-formed and names what was asked.
    const QByteArray sync =
        DavXml::syncCollection(u"tok&1"_s, {DavXml::name(DavXml::Dav, u"getetag"_s)});
    // A sync token is the server's own text and may hold any character, so it has to be escaped on
    // the way out: tok&1 becomes tok&amp;1.
    QVERIFY(sync.contains("<d:sync-token>tok&amp;1</d:sync-token>"));
    QVERIFY(sync.contains("<d:sync-level>1</d:sync-level>"));
    QVERIFY(sync.contains("<d:getetag/>"));
    const QByteArray get = DavXml::multiget({u"/a/b%20c.vcf"_s, u"/a/ü.vcf"_s});
    QVERIFY(get.contains("<card:addressbook-multiget"));
    // The escape must survive unchanged. Encoding it a second time would give b%2520c.vcf, which
    // names a different resource.
    QVERIFY(get.contains("<d:href>/a/b%20c.vcf</d:href>"));
    QVERIFY(get.contains("<card:address-data/>"));
    const QByteArray find =
        DavXml::propfind({DavXml::name(DavXml::CardDav, u"addressbook-home-set"_s)});
    QVERIFY(find.contains("<d:propfind"));
    QVERIFY(find.contains("<card:addressbook-home-set/>"));
}

// The well-known address redirects with a relative Location; the client follows it with the
// same PROPFIND and body, and sends the credentials with every request, the first one too.
void TestCarddavClient::discoveryFollowsRedirectsKeepingTheMethod()
{
    // The path the discovery should take: /.well-known/carddav redirects to /dav/, which names the
    // principal /dav/p/, which names the home /dav/h/, whose listing holds one book. A request to
    // any other path gets a 404.
    ScriptedHttpServer server([](const SeenRequest &r) -> QByteArray {
        if (r.path == "/.well-known/carddav")
            return ScriptedHttpServer::answer(301, {}, {{"Location", "/dav/"}});
        if (r.path == "/dav/")
            return davAnswer(
                multistatus(response("/dav/", "<d:current-user-principal><d:href>/dav/p/</d:href>"
                                              "</d:current-user-principal>")));
        if (r.path == "/dav/p/")
            return davAnswer(multistatus(
                response("/dav/p/", "<card:addressbook-home-set><d:href>/dav/h/</d:href>"
                                    "</card:addressbook-home-set>")));
        if (r.path == "/dav/h/")
            return davAnswer(multistatus(response(
                "/dav/h/k/", "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>"
                             "<d:displayname>Kontakte</d:displayname>")));
        return ScriptedHttpServer::answer(404);
    });
    CarddavClient client;
    client.setAccount(server.url(), u"anna"_s, u"geheim"_s);
    const DavDiscovery d =
        await<DavDiscovery>([&](auto done) { client.discover(server.url(), done); });
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    QCOMPARE(d.principal, server.url(u"/dav/p/"_s));
    QCOMPARE(d.home, server.url(u"/dav/h/"_s));
    QCOMPARE(d.addressBooks.size(), 1);
    QCOMPARE(d.addressBooks.first().displayName, u"Kontakte"_s);
    // One request for each stop on that path, the redirect included, so there is no room for a
    // probe or a repeated question.
    QCOMPARE(server.seen.size(), 4);
    server.seen.removeLast(); // the home's listing asks for other properties at depth 1
    for (const SeenRequest &r : std::as_const(server.seen)) {
        QCOMPARE(r.method, QByteArray("PROPFIND"));
        QVERIFY(r.body.contains("current-user-principal") ||
                r.body.contains("addressbook-home-set"));
        // No answer of this server is a 401, so the header cannot be the reply to a challenge; the
        // client has to send it unasked.
        QCOMPARE(r.headers.value("authorization"), "Basic " + QByteArray("anna:geheim").toBase64());
        QCOMPARE(r.headers.value("depth"), QByteArray("0"));
    }
    // Entry 0 is the request that was redirected and entry 1 the one that followed. A client that
    // turned the 301 into a GET would lose the body here.
    QCOMPARE(server.seen.at(1).body, server.seen.at(0).body);

    // The whole way to the address books, with their names.
    ScriptedHttpServer full([](const SeenRequest &r) -> QByteArray {
        // The Location has no leading slash, so it resolves against the directory of the address
        // asked: /.well-known/carddav plus principals/me/ gives /.well-known/principals/me/. That
        // answer names the home set at once, without a principal step.
        if (r.path == "/.well-known/carddav")
            return ScriptedHttpServer::answer(308, {}, {{"Location", "principals/me/"}});
        if (r.path == "/.well-known/principals/me/")
            return davAnswer(multistatus(response("/.well-known/principals/me/",
                                                  "<card:addressbook-home-set><d:href>/books/"
                                                  "</d:href></card:addressbook-home-set>")));
        // Anything but depth 1 falls through to the 404, as only depth 1 lists what lies in the
        // home. Of the four responses, the home itself and cal/ are collections without the
        // address book type and must be left out.
        if (r.path == "/books/" && r.headers.value("depth") == "1")
            return davAnswer(multistatus(
                response("/books/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                response("/books/privat/", "<d:resourcetype><d:collection/><card:addressbook/>"
                                           "</d:resourcetype><d:displayname>Privat"
                                           "</d:displayname>") +
                response("/books/b%C3%BCro/",
                         "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>"
                         "<d:displayname>Büro</d:displayname><d:sync-token>s1</d:sync-token>") +
                response("/books/cal/", "<d:resourcetype><d:collection/></d:resourcetype>")));
        return ScriptedHttpServer::answer(404);
    });
    client.setAccount(full.url(), u"anna"_s, u"geheim"_s);
    const DavDiscovery found =
        await<DavDiscovery>([&](auto done) { client.discover(full.url(u""_s), done); });
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QCOMPARE(found.home, full.url(u"/books/"_s));
    QCOMPARE(found.addressBooks.size(), 2);
    QCOMPARE(found.addressBooks.at(0).displayName, u"Privat"_s);
    QCOMPARE(found.addressBooks.at(1).displayName, u"Büro"_s);
    // The href says b%C3%BCro; path() returns it decoded, and the bytes C3 BC are ü in UTF-8.
    QCOMPARE(found.addressBooks.at(1).url.path(), u"/books/büro/"_s);
    QCOMPARE(found.addressBooks.at(1).syncToken, u"s1"_s);
}

void TestCarddavClient::credentialsStayWithTheAccountsHost()
{
    // Created before the redirecting server, whose answer needs this one's port.
    ScriptedHttpServer other([](const SeenRequest &) {
        return davAnswer(multistatus(response("/x/", "<d:resourcetype><d:collection/>"
                                                     "<card:addressbook/></d:resourcetype>")));
    });
    ScriptedHttpServer server([&](const SeenRequest &) {
        // "localhost" is another host name than the account's 127.0.0.1.
        return ScriptedHttpServer::answer(
            307, {}, {{"Location", u"http://localhost:%1/x/"_s.arg(other.port()).toUtf8()}});
    });
    CarddavClient client;
    client.setAccount(server.url(), u"anna"_s, u"geheim"_s);
    const DavDiscovery d =
        await<DavDiscovery>([&](auto done) { client.discover(server.url(u"/start/"_s), done); });
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    // The redirect's target already describes itself as an address book, so the discovery can end
    // there with one request on either server.
    QCOMPARE(d.addressBooks.size(), 1);
    QCOMPARE(server.seen.size(), 1);
    QVERIFY(server.seen.first().headers.contains("authorization"));
    QCOMPARE(other.seen.size(), 1);
    QCOMPARE(other.seen.first().method, QByteArray("PROPFIND"));
    // The request itself does arrive at the other host, with its method kept; only the credentials
    // are held back.
    QVERIFY(!other.seen.first().headers.contains("authorization"));
}

void TestCarddavClient::passwordNeverInTheClear()
{
    // TEST-NET-1: nothing may be sent there; the refusal comes before any connection.
    const QUrl url(u"http://192.0.2.1/dav/"_s);
    CarddavClient client;
    client.setAccount(url, u"anna"_s, u"geheim"_s);
    const DavReply r = await<DavReply>([&](auto done) {
        client.send({"PROPFIND", url, {}, {}, 0, {}}, done);
    });
    // Status 0 means that the call ended without a final HTTP answer, and `error` then tells why.
    // Looking for "https" in it tells this refusal apart from a mere failure to connect.
    QCOMPARE(r.status, 0);
    QVERIFY2(r.error.contains(u"https"_s), qPrintable(r.error));
    QVERIFY(CarddavClient::isLoopback(QUrl(u"http://localhost:1/"_s)));
    QVERIFY(CarddavClient::isLoopback(QUrl(u"http://127.3.0.1/"_s)));
    QVERIFY(CarddavClient::isLoopback(QUrl(u"http://[::1]/"_s)));
    // Begins like a loopback address but is an ordinary DNS name, so comparing the start of the
    // text would not do.
    QVERIFY(!CarddavClient::isLoopback(QUrl(u"http://127.0.0.1.example.org/"_s)));
}

void TestCarddavClient::endlessRedirectsEnd()
{
    // Each answer leads to a longer path: /a, /ax, /axx and so on. No address comes twice, so only
    // counting the redirects can end this, not remembering visited addresses.
    ScriptedHttpServer server([](const SeenRequest &r) {
        return ScriptedHttpServer::answer(302, {}, {{"Location", r.path + "x"}});
    });
    CarddavClient client;
    const DavReply r = await<DavReply>([&](auto done) {
        client.send({"PROPFIND", server.url(u"/a"_s), {}, {}, 0, {}}, done);
    });
    QCOMPARE(r.status, 0);
    QVERIFY(!r.error.isEmpty());
    // The first request plus eight followed redirects; the redirect in the ninth answer is not
    // followed any more. Changing the client's limit changes this number.
    QCOMPARE(server.seen.size(), 9);
}

void TestCarddavClient::silentServerTimesOut()
{
    ScriptedHttpServer server([](const SeenRequest &) { return QByteArray(); });
    CarddavClient client;
    client.setTimeout(300);
    const DavReply r = await<DavReply>([&](auto done) {
        client.send({"PROPFIND", server.url(), {}, {}, 0, {}}, done);
    });
    // A timeout and a cancellation both leave the status at 0, so the two flags are what a caller
    // can tell them apart by.
    QVERIFY(r.timedOut);
    QVERIFY(!r.cancelled);
    QCOMPARE(r.status, 0);
}

void TestCarddavClient::cancelReportsEveryRequest()
{
    ScriptedHttpServer server([](const SeenRequest &) { return QByteArray(); });
    CarddavClient client;
    QList<DavReply> replies;
    for (int i = 0; i < 3; ++i)
        client.send({"REPORT", server.url(), "<x/>", "application/xml", 1, {}},
                    [&](const DavReply &r) { replies << r; });
    // Waits, with the event loop running, until the server has seen the three requests, so that
    // cancel() meets requests under way and not ones still unsent.
    QTRY_COMPARE(server.seen.size(), 3);
    QCOMPARE(client.pendingRequests(), 3);
    client.cancel();
    // No event loop runs between cancel() and this line, so the callbacks must have been called
    // from within cancel() itself, once per request.
    QCOMPARE(replies.size(), 3);
    for (const DavReply &r : std::as_const(replies))
        QVERIFY(r.cancelled && r.status == 0);
    QCOMPARE(client.pendingRequests(), 0);
}

// A self-signed server: refused with its fingerprint, then trusted once pinned or once
// SSL_CERT_FILE names it.
void TestCarddavClient::untrustedCertificate()
{
    QTemporaryDir dir;
    const QString key = dir.filePath(u"key.pem"_s), cert = dir.filePath(u"cert.pem"_s);
    QProcess openssl;
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                   u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                   u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile keyFile(key), certFile(cert);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa);
    QVERIFY(!certificate.isNull() && !privateKey.isNull());

    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(privateKey);
    tls.setSslConfiguration(config);
    QVERIFY(tls.listen(QHostAddress::LocalHost));
    // Rises when the end of a request's headers is seen, so 0 after a refused connection tells
    // that the client did not get as far as sending its request and password.
    int answered = 0;
    connect(&tls, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket *s = tls.nextPendingConnection()) {
            s->setParent(&tls);
            connect(s, &QTcpSocket::readyRead, s, [s, &answered] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                ++answered;
                s->write(davAnswer(multistatus(response("/", "<d:displayname>x</d:displayname>"))));
            });
        }
    });
    const QUrl url(u"https://127.0.0.1:%1/"_s.arg(tls.serverPort()));
    const QString fingerprint =
        QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());

    CarddavClient client;
    client.setAccount(url, u"anna"_s, u"geheim"_s);
    DavReply r = await<DavReply>([&](auto done) {
        client.send({"PROPFIND", url, {}, {}, 0, {}}, done);
    });
    QCOMPARE(r.status, 0);
    // The refusal carries the SHA-256 fingerprint in hex, the same value that setPinnedCertificate
    // takes further down, so a caller can show it and pin it afterwards.
    QCOMPARE(r.certificateFingerprint, fingerprint);
    QVERIFY(!r.certificateErrors.isEmpty());
    QCOMPARE(answered, 0);

    // Another certificate's fingerprint does not let it through.
    client.setPinnedCertificate(QString(64, u'a'));
    // The pin just set has 64 digits, the length of a SHA-256 in hex, so it is turned down for its
    // value and not for its form.
    r = await<DavReply>([&](auto done) { client.send({"PROPFIND", url, {}, {}, 0, {}}, done); });
    QCOMPARE(r.status, 0);

    // Pins are often copied from other programs, so case and colons must not count: 12ab becomes
    // 12A:B here and still has to match.
    client.setPinnedCertificate(fingerprint.toUpper().replace(u"AB"_s, u"A:B"_s));
    r = await<DavReply>([&](auto done) { client.send({"PROPFIND", url, {}, {}, 0, {}}, done); });
    QVERIFY2(r.status == 207, qPrintable(r.error));
    // The two refused attempts added nothing; this is the first request the server has answered.
    QCOMPARE(answered, 1);

    // A null result means the variable was not set, which differs from set but empty; the
    // restoring code below needs that difference.
    const QByteArray before = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", cert.toLocal8Bit());
    // A new client, because the first one has the pin and would get through without the variable.
    CarddavClient trusting;
    trusting.setAccount(url, u"anna"_s, u"geheim"_s);
    r = await<DavReply>([&](auto done) { trusting.send({"PROPFIND", url, {}, {}, 0, {}}, done); });
    if (before.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", before);
    // Checked only after the environment is restored: a failing QVERIFY2 returns at once and would
    // leave the variable set for the tests that follow.
    QVERIFY2(r.status == 207, qPrintable(r.error));
}

void TestCarddavClient::serverRows()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("radicale") << u"radicale"_s;
    QTest::newRow("xandikos") << u"xandikos"_s;
}

void TestCarddavClient::discoveryOnRealServer()
{
    QFETCH(QString, name);
    const RealDavServer server = RealDavServer::byName(name);
    // Fails instead of skipping, so a server that could not be used does not look like a passed
    // test.
    if (!server.missing.isEmpty())
        QFAIL(qPrintable(server.missing));
    CarddavClient client;
    accountFor(client, server);
    // The check mark lies outside Latin-1, so the name comes back intact only if the whole way is
    // UTF-8.
    const QUrl book = makeAddressBook(client, server, u"Büro ✓"_s);
    QVERIFY(!book.isEmpty());

    // From the server's root, through /.well-known/carddav and its redirect.
    const DavDiscovery d =
        await<DavDiscovery>([&](auto done) { client.discover(server.url, done); });
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    QVERIFY(!d.principal.isEmpty());
    QCOMPARE(d.home.path(), server.homePath);
    // The home can also hold books made by other tests, so ours is searched for by address and the
    // size of the list is not checked.
    const auto it =
        std::find_if(d.addressBooks.begin(), d.addressBooks.end(), [&](const DavAddressBook &b) {
            return CarddavClient::sameResource(b.url, book);
        });
    QVERIFY(it != d.addressBooks.end());
    QCOMPARE(it->displayName, u"Büro ✓"_s);

    // The address book's own address finds just that one.
    const DavDiscovery direct =
        await<DavDiscovery>([&](auto done) { client.discover(book, done); });
    QVERIFY2(direct.error.isEmpty(), qPrintable(direct.error));
    QCOMPARE(direct.addressBooks.size(), 1);
    QVERIFY(CarddavClient::sameResource(direct.addressBooks.first().url, book));

    // A server that runs without a password has nothing to refuse. Otherwise one added letter
    // makes it wrong, and the 401 has to reach the caller through `failure`.
    if (!server.password.isEmpty()) {
        client.setAccount(server.url, server.user, server.password + u"x"_s);
        const DavDiscovery refused =
            await<DavDiscovery>([&](auto done) { client.discover(server.url, done); });
        QCOMPARE(refused.failure.status, 401);
        QVERIFY(!refused.error.isEmpty());
    }
}

// PUT, sync-collection, multiget and DELETE with their preconditions, on both servers.
void TestCarddavClient::cardsOnRealServer()
{
    QFETCH(QString, name);
    const RealDavServer server = RealDavServer::byName(name);
    if (!server.missing.isEmpty())
        QFAIL(qPrintable(server.missing));
    CarddavClient client;
    accountFor(client, server);
    const QUrl book = makeAddressBook(client, server, u"Karten"_s);
    QVERIFY(!book.isEmpty());
    // The name holds an encoded space, so the addresses in the sync, multiget and PUT steps below
    // must agree on how it is written.
    const QUrl a = book.resolved(QUrl(u"a%20b.vcf"_s));
    const QUrl b = book.resolved(QUrl(u"b.vcf"_s));

    // Without a token the sync asks for the full state, which is empty for a new book. The later
    // syncs form a chain, each starting from the token of the one before, so that each answer
    // holds just the changes made between the two.
    const DavChanges empty =
        await<DavChanges>([&](auto done) { client.syncCollection(book, QString(), done); });
    QVERIFY2(empty.error.isEmpty(), qPrintable(empty.error));
    QVERIFY(empty.changed.isEmpty());
    QVERIFY(!empty.syncToken.isEmpty());

    // The empty etag says that no version is known, so the card must be new. That is why the same
    // call further down, once the card exists, gets a 412.
    DavReply put =
        await<DavReply>([&](auto done) { client.put(a, card(u"uid-a"_s, u"Ärger"_s), {}, done); });
    QVERIFY2(put.status == 201 || put.status == 204, qPrintable(CarddavClient::describe(put)));
    put = await<DavReply>([&](auto done) { client.put(b, card(u"uid-b"_s, u"Bär"_s), {}, done); });
    QVERIFY(put.succeeded());
    // A second "new" card at the same address is refused.
    put = await<DavReply>([&](auto done) { client.put(a, card(u"uid-a"_s, u"X"_s), {}, done); });
    QCOMPARE(put.status, 412);

    const DavChanges first =
        await<DavChanges>([&](auto done) { client.syncCollection(book, empty.syncToken, done); });
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.changed.size(), 2);
    QVERIFY(first.removed.isEmpty());
    // The order of the changes is not fixed, so the etag is looked up by address. It is the
    // condition for the two updates below.
    QString etagA;
    for (const DavMember &m : first.changed)
        if (CarddavClient::sameResource(m.url, a))
            etagA = m.etag;
    QVERIFY(!etagA.isEmpty());

    const DavCards cards = await<DavCards>([&](auto done) { client.multiget(book, {a, b}, done); });
    QVERIFY2(cards.error.isEmpty(), qPrintable(cards.error));
    QCOMPARE(cards.cards.size(), 2);
    for (const DavCard &c : cards.cards) {
        QVERIFY(!c.etag.isEmpty());
        // The cards may come in any order too; the address decides which name the data has to
        // contain.
        QVERIFY(c.data.contains(CarddavClient::sameResource(c.url, a) ? "Ärger" : "Bär"));
    }

    // A change of the version we know goes through; one of an older version is refused.
    put = await<DavReply>(
        [&](auto done) { client.put(a, card(u"uid-a"_s, u"Ärger 2"_s), etagA, done); });
    QVERIFY2(put.succeeded(), qPrintable(CarddavClient::describe(put)));
    // etagA is deliberately not renewed: the update just before replaced that version, so the same
    // etag that was right a moment ago is now out of date.
    put = await<DavReply>(
        [&](auto done) { client.put(a, card(u"uid-a"_s, u"Ärger 3"_s), etagA, done); });
    QCOMPARE(put.status, 412);

    const DavChanges second =
        await<DavChanges>([&](auto done) { client.syncCollection(book, first.syncToken, done); });
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    // Only the accepted update of a shows up. b has not changed since the last token, and the
    // refused write left no trace.
    QCOMPARE(second.changed.size(), 1);
    QVERIFY(CarddavClient::sameResource(second.changed.first().url, a));
    QVERIFY(second.changed.first().etag != etagA);

    // The quotes are part of an ETag's value, hence the escaped ones inside the string.
    DavReply gone = await<DavReply>([&](auto done) { client.remove(b, u"\"stale\""_s, done); });
    QCOMPARE(gone.status, 412);
    const DavMembers members =
        await<DavMembers>([&](auto done) { client.listMembers(book, done); });
    QVERIFY2(members.error.isEmpty(), qPrintable(members.error));
    // Both cards are still there, so the refused delete removed nothing. This listing also
    // supplies the current etag of b for the delete that must succeed.
    QCOMPARE(members.members.size(), 2);
    QString etagB;
    for (const DavMember &m : members.members)
        if (CarddavClient::sameResource(m.url, b))
            etagB = m.etag;
    gone = await<DavReply>([&](auto done) { client.remove(b, etagB, done); });
    QVERIFY2(gone.succeeded(), qPrintable(CarddavClient::describe(gone)));

    const DavChanges third =
        await<DavChanges>([&](auto done) { client.syncCollection(book, second.syncToken, done); });
    QVERIFY2(third.error.isEmpty(), qPrintable(third.error));
    QVERIFY(third.changed.isEmpty());
    // A deleted card is reported by its address alone and must not turn up among the changed ones
    // as well.
    QCOMPARE(third.removed.size(), 1);
    QVERIFY(CarddavClient::sameResource(third.removed.first(), b));

    const DavCollectionState state =
        await<DavCollectionState>([&](auto done) { client.collectionState(book, done); });
    QVERIFY2(state.error.isEmpty(), qPrintable(state.error));
    QVERIFY(!state.syncToken.isEmpty());

    // A token the server never gave: list everything anew.
    const DavChanges refused = await<DavChanges>(
        [&](auto done) { client.syncCollection(book, third.syncToken + u"0bogus"_s, done); });
    // The refusal has a flag of its own, so a caller can tell it from other failures and start
    // again with an empty token.
    QVERIFY(refused.tokenRefused);
    QVERIFY(refused.changed.isEmpty());
}

// Answers cut off after a number of bytes: every call fails as a whole, with no partial result.
void TestCarddavClient::cutConnectionLeavesNoPartialResult()
{
    QFETCH(QString, name);
    const RealDavServer server = RealDavServer::byName(name);
    if (!server.missing.isEmpty())
        QFAIL(qPrintable(server.missing));
    CarddavClient direct;
    accountFor(direct, server);
    const QUrl book = makeAddressBook(direct, server, u"Abbruch"_s);
    QVERIFY(!book.isEmpty());
    QList<QUrl> urls;
    // Each card holds the 200 letters twice, in FN and in N, so 40 cards make over 16000
    // characters before any compression, enough for a cut in the middle to fall among the cards.
    for (int i = 0; i < 40; ++i) {
        const QUrl url = book.resolved(QUrl(u"c%1.vcf"_s.arg(i)));
        const DavReply r = await<DavReply>([&](auto done) {
            direct.put(url,
                       card(u"uid-%1"_s.arg(i), u"Name %1 %2"_s.arg(i).arg(QString(200, u'x'))), {},
                       done);
        });
        QVERIFY(r.succeeded());
        urls << url;
    }
    // With -1 nothing is cut. This first run shows that the proxy itself does no harm and measures
    // the full answer.
    CuttingProxy proxy(server.url.port(), -1);
    QUrl viaProxy = book;
    viaProxy.setPort(proxy.port());
    QList<QUrl> proxied;
    for (const QUrl &u : urls) {
        QUrl p = u;
        p.setPort(proxy.port());
        proxied << p;
    }
    // Book, cards and account all move to the proxy's port, so that the client sees a single
    // server and its requests pass through the proxy.
    CarddavClient client;
    QUrl account = server.url;
    account.setPort(proxy.port());
    client.setAccount(account, server.user, server.password);
    const DavCards whole =
        await<DavCards>([&](auto done) { client.multiget(viaProxy, proxied, done); });
    QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
    QCOMPARE(whole.cards.size(), 40);
    // Read while the multiget is still the only call made through this proxy, so it is the size to
    // derive the cuts from.
    const qint64 size = proxy.forwarded();
    // The first cut ends inside the status line, after "HTTP/1.1 2", the second in the middle of
    // the answer, the third just short of its end. Each one gets a new proxy, and so a new port,
    // which is why the addresses and the account are rebuilt on every round.
    for (const qint64 cut : {qint64(10), size / 2, size - 5}) {
        CuttingProxy cutting(server.url.port(), cut);
        QUrl cutBook = book;
        cutBook.setPort(cutting.port());
        QUrl cutAccount = server.url;
        cutAccount.setPort(cutting.port());
        client.setAccount(cutAccount, server.user, server.password);
        QList<QUrl> cutUrls;
        for (const QUrl &u : urls) {
            QUrl p = u;
            p.setPort(cutting.port());
            cutUrls << p;
        }
        const DavCards broken =
            await<DavCards>([&](auto done) { client.multiget(cutBook, cutUrls, done); });
        // A cut in a compressed answer's trailer may leave every card whole (a body ended by
        // the close has no length to check against); anything less is an error.
        if (cut <= size / 2)
            QVERIFY2(!broken.error.isEmpty(), qPrintable(u"cut after %1"_s.arg(cut)));
        // All or nothing: with an error there are no cards, without one there are all 40. The cuts
        // at 10 and at half the size have already been required to fail; only the last may go
        // either way.
        if (!broken.error.isEmpty())
            QVERIFY(broken.cards.isEmpty());
        else
            QCOMPARE(broken.cards.size(), 40);
        const DavChanges changes =
            await<DavChanges>([&](auto done) { client.syncCollection(cutBook, QString(), done); });
        // Of the three cuts only the one at 10 lies below a quarter of the size. With the longer
        // ones the listing may arrive whole, so nothing is demanded of it there.
        if (cut < size / 4) // the listing is shorter than the cards
            QVERIFY(!changes.error.isEmpty() && changes.changed.isEmpty());
    }
}

// Runs the slots under a QCoreApplication, which supplies the event loop without needing a
// display. The moc output is included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCarddavClient)
#include "tst_carddavclient.moc"
