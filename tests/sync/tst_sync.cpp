#include "providerStore.h"
#include "syncClient.h"
#include "testDataRoot.h"

#include "base/clock.h"
#include "base/folders.h"
#include "store/dataModul.h"
#include "sync/CRVPWebServerIndex.h"
#include "sync/syncMerge.h"
#include "sync/wireFormat.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// The product this run of the suite is on (see ProviderStore).
const SqlDialect::Provider P = ProviderStore::provider();
} // namespace

// The sync server answered over real sockets on 127.0.0.1, on a real store: the database file,
// or a copy of it on the test server on the server run.
class TestSync : public QObject
{
    Q_OBJECT
    std::unique_ptr<ProviderStore> provider;
    std::unique_ptr<TestStore> store;
    std::unique_ptr<SyncServer> server;
    quint16 port = 0;

    QSqlDatabase db() const { return store->data->database(); }
    void sql(const QString &statement)
    {
        QSqlQuery q(db());
        if (!q.exec(statement))
            QFAIL(qPrintable(q.lastError().text() + u": "_s + statement));
    }
    QVariant value(const QString &statement)
    {
        QSqlQuery q(db());
        if (!q.exec(statement) || !q.next())
            return QVariant();
        return q.value(0);
    }
    int count(const QString &table) { return value(u"SELECT count(*) FROM "_s + table).toInt(); }
    // A desktop contact with key k; the triggers log it.
    void addContact(const QString &key, const QString &lastname)
    {
        sql(u"INSERT INTO contacts (lastname,firstname,server_key,created,modified) VALUES "
            u"('%1','Desk','%2','2024-01-01 10:00:00','2024-01-01 10:00:00')"_s.arg(lastname, key));
    }
    // Contacts Name1 .. Name<count> with the keys k1 .. k<count>, logged by the triggers; with
    // `memoLength` x and the number as their memo, if any.
    void addNumbered(int count, int memoLength = 0)
    {
        const QString memo = QString(memoLength, u'x');
        QVERIFY(db().transaction());
        for (int first = 1; first <= count; first += 500) {
            QStringList rows;
            for (int i = first; i <= count && i < first + 500; ++i)
                rows << u"('Name%1',%2,'k%1','2024-01-01 10:00:00','2024-01-01 10:00:00')"_s.arg(i)
                            .arg(memoLength ? u"'%1%2'"_s.arg(memo).arg(i) : u"NULL"_s);
            sql(u"INSERT INTO contacts (lastname,memo,server_key,created,modified) VALUES "_s +
                rows.join(u','));
        }
        QVERIFY(db().commit());
    }
    HttpReply get(const QByteArray &target) { return HttpClient(port).request("GET", target); }
    HttpReply post(const QByteArray &target, const QByteArray &body)
    {
        return HttpClient(port).request("POST", target, body);
    }
    // A client change object with the app's member names.
    static QJsonObject change(const QString &key, const QString &op, const QString &surname)
    {
        return QJsonObject{{u"server_key"_s, key},
                           {u"operation"_s, op},
                           {u"surname"_s, surname},
                           {u"firstname"_s, u"App"_s}};
    }
    static QByteArray body(const QJsonArray &contacts)
    {
        return QJsonDocument(QJsonObject{{u"contacts"_s, contacts}}).toJson();
    }
    // Everything except the change log, which the failure cases compare.
    QString snapshot()
    {
        QStringList rows;
        QSqlQuery q(db());
        q.exec(
            u"SELECT id,lastname,firstname,mobil,birthday,server_key FROM contacts ORDER BY id"_s);
        while (q.next())
            rows << u"%1|%2|%3|%4|%5|%6"_s.arg(
                q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                q.value(3).toString(), q.value(4).isNull() ? u"NULL"_s : q.value(4).toString(),
                q.value(5).toString());
        q.exec(u"SELECT client_id,sync_datetime FROM synchronization ORDER BY 1,2"_s);
        while (q.next())
            rows << q.value(0).toString() + u"@"_s + q.value(1).toString();
        return rows.join(u'\n');
    }
    static QStringList keysAndOps(const QJsonObject &answer)
    {
        QStringList out;
        for (const QJsonValue &v : answer.value(u"contacts"_s).toArray())
            out << v[u"server_key"_s].toString() + u":"_s + v[u"operation"_s].toString();
        return out;
    }

private Q_SLOTS:
    void init()
    {
        provider = std::make_unique<ProviderStore>();
        store = std::make_unique<TestStore>();
        store->data->DisconnectFromServer();
        QCOMPARE(provider->place(store->root), QString());
        QCOMPARE(provider->connect(*store->data, store->root), QString());
        server = std::make_unique<SyncServer>(store->data.get());
        server->setPassword(u"1234"_s);
        QCOMPARE(server->start(0), SyncServer::StartResult::Listening);
        server->registerHandlers();
        port = server->port();
    }
    void cleanup()
    {
        Clock::setNowFunction({});
        server.reset();
        store.reset();
        provider.reset();
    }

    // The escaping rule: only the quote, the backslash and NUL are escaped; control characters
    // and non-ASCII text travel as their UTF-8 bytes.
    void writerEscaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << u"Meier"_s << QByteArray("\"Meier\"");
        QTest::newRow("umlaut") << u"Müller"_s << QByteArray("\"M\xc3\xbcller\"");
        QTest::newRow("quote") << u"Der \"Chef\""_s << QByteArray("\"Der \\\"Chef\\\"\"");
        QTest::newRow("backslash") << u"a\\b"_s << QByteArray("\"a\\\\b\"");
        QTest::newRow("nul") << QString(u"a\0b"_s) << QByteArray("\"a\\u0000b\"");
        QTest::newRow("line break and tab")
            << u"eins\r\nzwei\t/"_s << QByteArray("\"eins\r\nzwei\t/\"");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
    }
    void writerEscaping()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QByteArray out;
        Wire::appendString(out, text);
        QCOMPARE(out, json);
        // What the app's JSON reader gets back is the text itself.
        QCOMPARE(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(),
                 text.isNull() ? QString(u""_s) : text);
    }

    // A surrogate escape without its pair is read as what UTF-8 storage makes of it ("?"), so
    // the text stored is the text the server sends back.
    void readerLoneSurrogate()
    {
        QList<Wire::Change> contacts;
        QString error;
        QVERIFY(Wire::readContacts(R"({"contacts":[{"surname":"a\udef0b","memo":"\ud83d\ude00"}]})",
                                   contacts, &error));
        QCOMPARE(contacts.size(), 1);
        const QString name = contacts.at(0).fields[0];
        QVERIFY(name.isValidUtf16());
        QCOMPARE(name, u"a?b"_s);
        QCOMPARE(contacts.at(0).fields[Wire::FieldCount - 1], u"\U0001F600"_s);
        QByteArray out;
        Wire::appendServerContact(out, contacts.at(0), false);
        QCOMPARE(QJsonDocument::fromJson(out).object()[u"last_name"_s].toString(), name);
    }

    // A number in a text member is kept as the body spells it, not as what a double makes of it;
    // where the body cannot be told apart (two "contacts" arrays), the number's JSON value.
    void numbersKeepTheirText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("fields"); // mobile, definably1, definably2, memo
        QTest::newRow("long integer")
            << QByteArray(R"({"contacts":[{"mobile":12345678901234567890,"definably1":-0,)"
                          R"("definably2":0.10,"memo":1E+2}]})")
            << QStringList{u"12345678901234567890"_s, u"-0"_s, u"0.10"_s, u"1E+2"_s};
        QTest::newRow("escaped names, spaces, later entry")
            << QByteArray(
                   "\xEF\xBB\xBF { \"contacts\" : [ {\"x\":[1,{\"m\":\"]\"}]} , {\"mobil\\u0065\" "
                   ": 4915112345678901234 ,\"definably1\":\"7\",\"definably2\":true,"
                   "\"memo\":[1,\"a\"]} ] } ")
            << QStringList{u"4915112345678901234"_s, u"7"_s, u"true"_s, u"[1,\"a\"]"_s};
        QTest::newRow("named twice") << QByteArray(R"({"contacts":[{"mobile":1,"mobile":2.50}]})")
                                     << QStringList{u"2.50"_s, QString(), QString(), QString()};
        QTest::newRow("two arrays") << QByteArray(R"({"contacts":[],"contacts":[{"mobile":0.10}]})")
                                    << QStringList{u"0.1"_s, QString(), QString(), QString()};
    }
    void numbersKeepTheirText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, fields);
        QList<Wire::Change> contacts;
        QString error;
        QVERIFY2(Wire::readContacts(json, contacts, &error), qPrintable(error));
        QVERIFY(!contacts.isEmpty());
        const Wire::Change &c = contacts.constLast();
        QCOMPARE((QStringList{c.fields[11], c.fields[18], c.fields[19], c.fields[28]}), fields);
    }

    // Through the server: the number is stored as that text.
    void numberStoredAsText()
    {
        QCOMPARE(
            post(
                "/firstclient?password=1234",
                R"({"contacts":[{"server_key":"n","surname":"Zahl","mobile":12345678901234567890}]})")
                .json()[u"status"_s],
            u"ok"_s);
        QCOMPARE(value(u"SELECT mobil FROM contacts WHERE server_key='n'"_s).toString(),
                 u"12345678901234567890"_s);
        // On the server the column's type makes it a text; the file would keep a number.
        if (P == SqlDialect::Provider::SQLite)
            QCOMPARE(value(u"SELECT typeof(mobil) FROM contacts WHERE server_key='n'"_s).toString(),
                     u"text"_s);
    }

    // Matching the phone's changes with the desktop's goes by key: tens of thousands on each side
    // take a moment, and every rule still applies to the right pair.
    void largeMerge()
    {
        Wire::ChangeSet server, client;
        const int serverCount = 100000, clientCount = 40000;
        const QString ops[] = {u"u"_s, u"d"_s, u"i"_s};
        for (int i = 0; i < serverCount; ++i) {
            Wire::Change c;
            c.serverKey = u"k%1"_s.arg(i);
            c.operation = ops[i % 3];
            server.contacts.append(std::move(c));
        }
        // The phone changed every second one of the first 80,000: "u" and "d" in turn.
        for (int i = 0; i < clientCount; ++i) {
            Wire::Change c;
            c.serverKey = u"k%1"_s.arg(2 * i);
            c.operation = i % 2 == 0 ? u"u"_s : u"d"_s;
            client.contacts.append(std::move(c));
        }
        QElapsedTimer timer;
        timer.start();
        SyncMerge::compareServerClientData(server, client);
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QSet<QString> sent;
        for (const Wire::Change &c : std::as_const(server.contacts))
            sent.insert(c.serverKey);
        int expectedSent = 0;
        for (int k = 0; k < serverCount; ++k) {
            const bool changedOnPhone = k % 2 == 0 && k / 2 < clientCount;
            const QString phoneOp = (k / 2) % 2 == 0 ? u"u"_s : u"d"_s;
            const QString &serverOp = ops[k % 3];
            const bool dropped =
                changedOnPhone && ((serverOp == u"d"_s && phoneOp == u"u"_s) || serverOp == u"u"_s);
            if (!dropped)
                ++expectedSent;
            QCOMPARE(sent.contains(u"k%1"_s.arg(k)), !dropped);
        }
        QCOMPARE(server.contacts.size(), expectedSent);
        QCOMPARE(client.contacts.size(), clientCount);
        for (int i = 0; i < clientCount; ++i) {
            const Wire::Change &c = client.contacts.at(i);
            QCOMPARE(c.serverKey, u"k%1"_s.arg(2 * i));
            // Deleted on the desktop, edited on the phone: the phone's version comes back as new.
            const bool revived = ops[(2 * i) % 3] == u"d"_s && i % 2 == 0;
            QCOMPARE(c.operation, revived ? u"i"_s : (i % 2 == 0 ? u"u"_s : u"d"_s));
        }
    }

    // A long exchange keeps the event loop running: timers fire while the request is handled.
    void longExchangeKeepsWindowAlive()
    {
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        addNumbered(30000);
        QJsonArray changes;
        for (int i = 1; i <= 10000; ++i)
            changes.append(change(u"k%1"_s.arg(3 * i), u"u"_s, u"Phone"_s));
        int ticksWhileBusy = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (server->isBusy())
                ++ticksWhileBusy;
        });
        ticker.start();
        HttpClient client(port);
        client.send("POST", "/regularclient?device=dev&password=1234", body(changes));
        const HttpReply r = client.receive(120000);
        QCOMPARE(r.json()[u"contacts"_s].toArray().size(), 30000);
        QCOMPARE(value(u"SELECT count(*) FROM contacts WHERE lastname='Phone'"_s).toInt(), 10000);
        QVERIFY2(ticksWhileBusy > 0, "no timer ran during the exchange");
    }

    // The greetings answer anyone, in any letter case; every other path or method is a 404.
    void greetingsAndUnknownPaths()
    {
        for (const QByteArray path : {"/", "/index", "/INDEX", "/Index?x=1"}) {
            const HttpReply r = get(path);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QByteArray("hello from Corvina pro replication"));
            QCOMPARE(r.header("Content-Type"), QByteArray("text/html; charset=UTF-8"));
            QVERIFY(!r.hasHeader("Server"));
        }
        QCOMPARE(get("/nothing").status, 404);
        QCOMPARE(get("/regularclient?password=1234").status, 404);
        QCOMPARE(post("/test?password=1234", "{}").status, 404);
        QCOMPARE(post("/", "{}").status, 404);
        QCOMPARE(get("/TEST?password=1234").json().value(u"status"_s).toString(), u"ok"_s);
    }

    // Every endpoint with a wrong password: status 200, the password error, the Server header where
    // it belongs, the connection closed, and nothing read or changed.
    void wrongPassword_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("serverHeader");
        QTest::newRow("test") << QByteArray("GET") << QByteArray("/test") << true;
        QTest::newRow("firstclient get") << QByteArray("GET") << QByteArray("/firstclient") << true;
        QTest::newRow("firstclientdone")
            << QByteArray("GET") << QByteArray("/firstclientdone") << true;
        QTest::newRow("regularclientdone")
            << QByteArray("GET") << QByteArray("/regularclientdone") << true;
        QTest::newRow("firstclient post")
            << QByteArray("POST") << QByteArray("/firstclient") << false;
        QTest::newRow("regularclient")
            << QByteArray("POST") << QByteArray("/regularclient") << false;
    }
    void wrongPassword()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, serverHeader);
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        const QString before = snapshot();
        QSignalSpy line(server.get(), &SyncServer::connectionLine);
        const QByteArray payload = body({change(u"k1"_s, u"i"_s, u"Neu"_s)});
        for (const QByteArray password : {"4321", "", "1234%20", "01234"}) {
            HttpClient client(port);
            client.send(method, path + "?device=dev&model=Phone&timestamp=1&password=" + password,
                        method == "POST" ? payload : QByteArray());
            const HttpReply r = client.receive();
            QCOMPARE(r.status, 200);
            QCOMPARE(
                r.body,
                QByteArray(
                    "{\"server\":\"crvp\",\"status\":\"error\",\"message\":\"Wrong password!\"}"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
            QCOMPARE(r.hasHeader("Server"), serverHeader);
            if (serverHeader)
                QCOMPARE(r.header("Server"), QByteArray("Corvina pro"));
            QVERIFY(r.closed);
        }
        QCOMPARE(snapshot(), before);
        // The connection test and the uploads show the model even to a wrong password.
        if (path == "/test" || method == "POST")
            QCOMPARE(line.last().at(0).toString(), u"Phone"_s);
        else
            QVERIFY(line.isEmpty());
    }

    // After 20 wrong passwords the pairing password stops working, the right one included.
    void lockout()
    {
        QSignalSpy locked(server.get(), &SyncServer::lockedOut);
        for (int i = 0; i < SyncServer::MaxWrongPasswords - 1; ++i)
            QCOMPARE(get("/test?password=" + QByteArray::number(1000 + i)).json()[u"status"_s],
                     u"error"_s);
        QCOMPARE(get("/test?password=1234").json()[u"status"_s], u"ok"_s);
        QVERIFY(locked.isEmpty());
        QCOMPARE(get("/test?password=9999").json()[u"status"_s], u"error"_s);
        QCOMPARE(locked.size(), 1);
        QCOMPARE(get("/test?password=1234").json()[u"message"_s], u"Wrong password!"_s);
        QCOMPARE(get("/firstclient?password=1234").json()[u"message"_s], u"Wrong password!"_s);
        QCOMPARE(locked.size(), 1);
    }

    // A new device: upload with the app's member names, download with the server's, then the
    // done-call records its sync time in UTC.
    void firstExchange()
    {
        addContact(u"d1"_s, u"Desk \"Quote\""_s);
        sql(u"UPDATE contacts SET mobil='0171',birthday='1970-05-04',"
            u"memo='Zeile 1\nZeile 2' WHERE server_key='d1'"_s);
        QSignalSpy line(server.get(), &SyncServer::connectionLine);
        QJsonObject full{{u"server_key"_s, u"a1"_s},       {u"surname"_s, u"Müller"_s},
                         {u"firstname"_s, u"Jörg"_s},      {u"mobile"_s, u"0160"_s},
                         {u"email"_s, u"j@example.org"_s}, {u"birthday"_s, u"1980-01-02"_s},
                         {u"definably10"_s, 42},           {u"memo"_s, QJsonValue::Null}};
        // The server's own names are not read back, and an empty birthday is NULL.
        QJsonObject ownNames{{u"server_key"_s, u"a2"_s},
                             {u"last_name"_s, u"Own"_s},
                             {u"mobil"_s, u"0170"_s},
                             {u"birthday"_s, u""_s}};
        QJsonObject noBirthday{{u"server_key"_s, u"a3"_s}, {u"surname"_s, u"Ohne"_s}};
        HttpReply r = post("/firstclient?device=dev&model=Pixel+7&password=1234",
                           body({full, ownNames, noBirthday}));
        QCOMPARE(r.body, QByteArray("{\"server\":\"crvp\",\"status\":\"ok\",\"message\":\"\"}"));
        QVERIFY(!r.hasHeader("Server"));
        QVERIFY(r.closed);
        QCOMPARE(line.last().at(0).toString(), u"Pixel 7"_s);
        QCOMPARE(value(u"SELECT lastname||'|'||firstname||'|'||mobil||'|'||mail||'|'||birthday||'|'"
                       u"||definably10||'|'||(memo IS NULL) FROM contacts WHERE server_key='a1'"_s)
                     .toString(),
                 u"Müller|Jörg|0160|j@example.org|1980-01-02|42|0"_s);
        QCOMPARE(value(u"SELECT coalesce(lastname,'')||'|'||mobil||'|'||(birthday IS NULL) FROM "
                       u"contacts WHERE server_key='a2'"_s)
                     .toString(),
                 u"||1"_s);
        QCOMPARE(value(u"SELECT birthday IS NULL FROM contacts WHERE server_key='a3'"_s).toInt(),
                 1);

        r = get("/firstclient?device=dev&password=1234");
        QCOMPARE(r.header("Server"), QByteArray("Corvina pro"));
        QVERIFY(r.closed);
        const QJsonObject answer = r.json();
        QCOMPARE(answer.keys(),
                 (QStringList{u"contacts"_s, u"message"_s, u"server"_s, u"status"_s}));
        QCOMPARE(answer[u"server"_s], u"crvp"_s);
        const QJsonArray contacts = answer[u"contacts"_s].toArray();
        QCOMPARE(contacts.size(), 4);
        const QJsonObject desk = contacts.at(0).toObject();
        QCOMPARE(desk.size(), 30);
        QCOMPARE(desk[u"last_name"_s], u"Desk \"Quote\""_s);
        QCOMPARE(desk[u"first_name"_s], u"Desk"_s);
        QCOMPARE(desk[u"mobil"_s], u"0171"_s);
        QCOMPARE(desk[u"birthday"_s], u"1970-05-04"_s);
        QCOMPARE(desk[u"title"_s], u""_s);
        QVERIFY(!desk.contains(u"mobile"_s) && !desk.contains(u"surname"_s));
        // On the wire: the quote escaped, the line break and the umlaut as they are.
        QVERIFY(r.body.contains("\"last_name\":\"Desk \\\"Quote\\\"\""));
        QVERIFY(r.body.contains("\"memo\":\"Zeile 1\nZeile 2\""));
        QVERIFY(r.body.contains("\"last_name\":\"M\xc3\xbcller\""));
        QVERIFY(!r.body.contains("\\u00") && !r.body.contains(": ") && !r.body.contains("\n\""));

        Clock::setNowFunction(
            [] { return QDateTime(QDate(2024, 6, 1), QTime(12, 0, 5), Qt::UTC); });
        r = get("/firstclientdone?device=dev&password=1234&timestamp=99");
        QCOMPARE(r.json()[u"status"_s], u"ok"_s);
        QCOMPARE(line.last().at(0).toString(), u"Synchronisation abgeschlossen"_s);
        QCOMPARE(
            value(u"SELECT sync_datetime FROM synchronization WHERE client_id='dev'"_s).toString(),
            u"2024-06-01 12:00:05"_s);
        // Uploading the same contacts again updates them: a key names one contact only. A second
        // done-call adds a row.
        post("/firstclient?device=dev&password=1234", body({full}));
        QCOMPARE(value(u"SELECT count(*) FROM contacts WHERE server_key='a1'"_s).toInt(), 1);
        get("/firstclientdone?device=dev&password=1234");
        QCOMPARE(count(u"synchronization"_s), 2);
    }

    void emptyDatabaseAndEmptyUpload()
    {
        QCOMPARE(
            get("/firstclient?password=1234").body,
            QByteArray("{\"contacts\":[],\"server\":\"crvp\",\"status\":\"ok\",\"message\":\"\"}"));
        QCOMPARE(post("/firstclient?password=1234", "{\"contacts\":[]}").json()[u"status"_s],
                 u"ok"_s);
        QCOMPARE(count(u"contacts"_s), 0);
    }

    // Stored bytes that are no UTF-8 still give an answer a JSON parser reads; a NUL inside a
    // stored text is escaped. Only the file keeps such bytes in a text: the server's text
    // columns take UTF-8 alone.
    void storedBytesOnTheWire()
    {
        addContact(u"k1"_s, u"x"_s);
        sql(u"UPDATE contacts SET memo=CAST(X'610062' AS CHAR),city=NULL WHERE server_key='k1'"_s);
        const bool anyBytes = P == SqlDialect::Provider::SQLite;
        if (anyBytes)
            sql(u"UPDATE contacts SET lastname=CAST(X'4DFC6C6C6572' AS TEXT) WHERE server_key='k1'"_s);
        const HttpReply r = get("/firstclient?password=1234");
        QVERIFY(r.body.contains("\"memo\":\"a\\u0000b\""));
        const QJsonObject contact = r.json()[u"contacts"_s].toArray().at(0).toObject();
        QCOMPARE(contact[u"last_name"_s].toString(), anyBytes ? u"M\uFFFDller"_s : u"x"_s);
        QCOMPARE(contact[u"memo"_s].toString(), QString(u"a\0b"_s));
        QCOMPARE(contact[u"city"_s].toString(), u""_s);
        QCOMPARE(contact[u"server_key"_s].toString(), u"k1"_s);
    }

    // An answer of several MiB goes out in pieces: complete, in order, with a Content-Length
    // that matches.
    void largeAnswer()
    {
        addNumbered(5000, 700);
        const HttpReply r = get("/firstclient?password=1234");
        QVERIFY(r.complete);
        QVERIFY(r.body.size() > 3 * 1024 * 1024);
        QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
        const QJsonArray contacts = r.json()[u"contacts"_s].toArray();
        QCOMPARE(contacts.size(), 5000);
        for (int i = 0; i < contacts.size(); ++i) {
            const QJsonObject c = contacts.at(i).toObject();
            QCOMPARE(c[u"server_key"_s].toString(), u"k%1"_s.arg(i + 1));
            QCOMPARE(c[u"memo"_s].toString(), QString(700, u'x') + QString::number(i + 1));
        }
        QCOMPARE(r.json()[u"status"_s], u"ok"_s);
    }

    // The full download is written to a spool file as the rows are read and sent from there:
    // the file is gone once the answer is out, and also when the device drops the connection
    // half-way; the server answers the next request all the same.
    void firstClientSpoolRemoved()
    {
        addNumbered(30000, 700);
        // The spool lies in the data root's folder for temporary files, as a file without a name
        // where the system offers that: what counts is the files of that folder held open.
        QVERIFY(QFileInfo(folders().tmp).isDir());
        const QString tmp = QFileInfo(folders().tmp).canonicalFilePath() + u'/';
        const auto spools = [tmp] {
            QStringList open;
            const QDir fds(u"/proc/self/fd"_s);
            for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
                if (const QString target = QFile::symLinkTarget(fds.filePath(fd));
                    target.startsWith(tmp))
                    open << target;
            return open;
        };
        const QStringList before = spools();
        const HttpReply r = get("/firstclient?password=1234");
        QVERIFY(r.complete);
        QCOMPARE(r.json()[u"contacts"_s].toArray().size(), 30000);
        QTRY_COMPARE(spools(), before);

        // A device that takes only a little of the answer and then goes.
        QTcpSocket dropped;
        dropped.setReadBufferSize(4096);
        dropped.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(dropped.waitForConnected(5000));
        dropped.write("GET /firstclient?password=1234 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY(spools().size() > before.size());
        QTRY_VERIFY(dropped.bytesAvailable() > 0);
        dropped.abort();
        QTRY_COMPARE(spools(), before);
        QVERIFY(get("/firstclient?password=1234").complete);
    }

    // The conflict rules of a regular exchange: which server change is sent, and what the
    // client's change does to the desktop.
    void conflicts_data()
    {
        QTest::addColumn<QString>("serverOp");
        QTest::addColumn<QString>("clientOp");
        QTest::addColumn<bool>("serverChangeSent");
        QTest::addColumn<QString>("desktop"); // lastnames with key k after the exchange
        QTest::newRow("u against u") << "u"
                                     << "u" << false << "Client";
        QTest::newRow("d against u") << "d"
                                     << "u" << false << "Client";
        QTest::newRow("u against d") << "u"
                                     << "d" << false << "";
        QTest::newRow("i against u") << "i"
                                     << "u" << true << "Client";
        QTest::newRow("i against d") << "i"
                                     << "d" << true << "";
        QTest::newRow("d against d") << "d"
                                     << "d" << true << "";
        // The device's insert names a stored key: that contact takes the device's values.
        QTest::newRow("u against i") << "u"
                                     << "i" << true << "Client";
        QTest::newRow("unknown client operation") << "u"
                                                  << "x" << true << "Desktop edit";
        QTest::newRow("no client change") << "u"
                                          << "" << true << "Desktop edit";
    }
    void conflicts()
    {
        QFETCH(QString, serverOp);
        QFETCH(QString, clientOp);
        QFETCH(bool, serverChangeSent);
        QFETCH(QString, desktop);
        // Known since long ago; contact k existed before the window unless the desktop inserts it.
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        if (serverOp != u"i"_s) {
            addContact(u"k"_s, u"Desktop"_s);
            sql(u"UPDATE protocol SET protocol_datetime='1999-01-01 00:00:00'"_s);
        }
        if (serverOp == u"i"_s)
            addContact(u"k"_s, u"Desktop"_s);
        else if (serverOp == u"u"_s)
            sql(u"UPDATE contacts SET lastname='Desktop edit' WHERE server_key='k'"_s);
        else
            sql(u"DELETE FROM contacts WHERE server_key='k'"_s);
        QJsonArray changes;
        if (!clientOp.isEmpty())
            changes.append(change(u"k"_s, clientOp, u"Client"_s));
        const HttpReply r = post("/regularclient?device=dev&model=M&password=1234", body(changes));
        const QJsonObject answer = r.json();
        QCOMPARE(answer[u"status"_s], u"ok"_s);
        QVERIFY(!answer.contains(u"message"_s));
        QVERIFY(r.closed);
        QCOMPARE(keysAndOps(answer),
                 serverChangeSent ? QStringList{u"k:"_s + serverOp} : QStringList());
        QStringList names;
        QSqlQuery q(db());
        q.exec(u"SELECT lastname FROM contacts WHERE server_key='k' ORDER BY id"_s);
        while (q.next())
            names << q.value(0).toString();
        QCOMPARE(names.join(u','), desktop);
    }

    // The server's changes: every logged change in the window, in log order, each with the
    // contact's current values; a deleted contact's changes carry empty members.
    void serverChangeSet()
    {
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        addContact(u"a"_s, u"Anna"_s);
        sql(u"UPDATE contacts SET firstname='x' WHERE server_key='a'"_s);
        sql(u"UPDATE contacts SET mobil='0151' WHERE server_key='a'"_s);
        addContact(u"b"_s, u"Bert"_s);
        sql(u"UPDATE contacts SET firstname='y' WHERE server_key='b'"_s);
        sql(u"DELETE FROM contacts WHERE server_key='b'"_s);
        const QJsonObject answer =
            post("/regularclient?device=dev&password=1234", "{\"contacts\":[]}").json();
        QCOMPARE(keysAndOps(answer),
                 (QStringList{u"a:i"_s, u"a:u"_s, u"a:u"_s, u"b:i"_s, u"b:u"_s, u"b:d"_s}));
        const QJsonArray list = answer[u"contacts"_s].toArray();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list.at(i)[u"first_name"_s], u"x"_s);
            QCOMPARE(list.at(i)[u"mobil"_s], u"0151"_s);
        }
        for (int i = 3; i < 6; ++i) {
            QCOMPARE(list.at(i)[u"last_name"_s], u""_s);
            QCOMPARE(list.at(i).toObject().size(), 31);
        }
    }

    // Everything in one second, as a fast phone does it: its own changes never come back, after
    // the first exchange or a regular one, while the desktop's changes of that second do come.
    void ownChangesNotEchoed()
    {
        const QDateTime moment(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC);
        Clock::setNowFunction([moment] { return moment; });
        // Whatever the triggers log carries the same second as the done-calls. The server's
        // trigger sets the new row (it may not change its own table), the file's changes it after.
        const QString second = SqlDialect::literal(SyncMerge::syncTime(moment));
        if (P == SqlDialect::Provider::MariaDB)
            sql(u"CREATE TRIGGER sameSecond BEFORE INSERT ON protocol FOR EACH ROW SET "
                u"NEW.protocol_datetime=%1"_s.arg(second));
        else
            sql(u"CREATE TRIGGER sameSecond AFTER INSERT ON protocol BEGIN UPDATE protocol SET "
                u"protocol_datetime=%1 WHERE order_id=NEW.order_id; END"_s.arg(second));
        addContact(u"d1"_s, u"Desk"_s);
        QCOMPARE(
            get("/firstclient?device=dev&password=1234").json()[u"contacts"_s].toArray().size(), 1);
        post("/firstclient?device=dev&password=1234",
             body({change(u"p1"_s, QString(), u"Phone 1"_s),
                   change(u"p2"_s, QString(), u"Phone 2"_s)}));
        QCOMPARE(get("/firstclientdone?device=dev&password=1234").json()[u"status"_s], u"ok"_s);
        const QByteArray regular = "/regularclient?device=dev&password=1234";
        QCOMPARE(keysAndOps(post(regular, "{\"contacts\":[]}").json()), QStringList());

        QCOMPARE(keysAndOps(post(regular, body({change(u"p1"_s, u"u"_s, u"Phone 1b"_s)})).json()),
                 QStringList());
        get("/regularclientdone?device=dev&password=1234");
        addContact(u"d2"_s, u"Desk 2"_s);
        QCOMPARE(keysAndOps(post(regular, "{\"contacts\":[]}").json()), QStringList{u"d2:i"_s});
        get("/regularclientdone?device=dev&password=1234");
        QCOMPARE(keysAndOps(post(regular, "{\"contacts\":[]}").json()), QStringList());
        QCOMPARE(value(u"SELECT count(DISTINCT protocol_datetime) FROM protocol"_s).toInt(), 1);
        // Another device still gets the phone's changes through its own window.
        sql(u"INSERT INTO synchronization VALUES ('other','2024-03-01 09:00:00')"_s);
        QCOMPARE(keysAndOps(
                     post("/regularclient?device=other&password=1234", "{\"contacts\":[]}").json()),
                 (QStringList{u"d1:i"_s, u"p1:i"_s, u"p2:i"_s, u"p1:u"_s, u"d2:i"_s}));
    }

    // The window holds the changes logged after the last one the device has seen, in log order,
    // whatever their times say. A sync time written without a window row (by a program that keeps
    // only the times) opens the window at the first change of that second.
    void changeWindow()
    {
        Clock::setNowFunction(
            [] { return QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC); });
        sql(u"INSERT INTO protocol (server_key,operation,protocol_datetime) VALUES "
            u"('old','u','2024-03-01 11:00:00')"_s);
        sql(u"INSERT INTO synchronization VALUES ('dev','2024-03-01 09:00:00')"_s);
        get("/regularclientdone?device=dev&password=1234");
        QCOMPARE(value(u"SELECT sync_datetime FROM synchronization"_s).toString(),
                 u"2024-03-01 10:00:00"_s);
        sql(u"INSERT INTO protocol (server_key,operation,protocol_datetime) VALUES "
            u"('earlier','u','2024-03-01 08:59:59'),('same','u','2024-03-01 10:00:00'),"
            u"('later','u','2024-03-01 10:00:01')"_s);
        const QByteArray regular = "/regularclient?device=dev&password=1234";
        QCOMPARE(keysAndOps(post(regular, "{\"contacts\":[]}").json()),
                 (QStringList{u"earlier:u"_s, u"same:u"_s, u"later:u"_s}));
        // Another program moved the sync time on: its time counts.
        sql(u"DELETE FROM protocol WHERE server_key='old'"_s);
        sql(u"UPDATE synchronization SET sync_datetime='2024-03-01 10:00:01'"_s);
        QCOMPARE(keysAndOps(post(regular, "{\"contacts\":[]}").json()), QStringList{u"later:u"_s});
        // The trigger's time and the application's time are the same clock and form.
        Clock::setNowFunction({});
        addContact(u"new"_s, u"New"_s);
        QCOMPARE(value(u"SELECT protocol_datetime FROM protocol ORDER BY order_id DESC"_s)
                     .toString()
                     .left(13),
                 SyncMerge::syncNow().left(13));
    }

    // A database from before the window table: the upgrade keeps every row and gives each known
    // device the window its sync time covered, in one transaction, once.
    void windowUpgrade()
    {
        if (ProviderStore::onServer())
            QSKIP("a server store is made with its window table by the migration; the upgrade is "
                  "that of a file from before the table");
        server.reset();
        sql(u"DROP TABLE sync_window"_s);
        sql(u"INSERT INTO protocol (server_key,operation,protocol_datetime) VALUES "
            u"('a','u','2024-01-01 08:00:00'),('b','u','2024-01-01 09:00:00'),"
            u"('c','u','2024-01-01 10:00:00'),('d','u','2024-01-01 11:00:00')"_s);
        sql(u"INSERT INTO synchronization VALUES ('one','2024-01-01 09:00:00'),"
            u"('two','2024-01-01 08:30:00'),('two','2024-01-01 10:30:00'),('none',NULL)"_s);
        const QString before = snapshot();
        const int logged = count(u"protocol"_s);
        // A failing step leaves nothing behind.
        sql(u"ALTER TABLE protocol RENAME TO protocol_away"_s);
        QVERIFY(!store->data->ensureSyncWindow());
        QVERIFY(!store->data->lastError().isEmpty());
        QCOMPARE(value(u"SELECT count(*) FROM sqlite_master WHERE name='sync_window'"_s).toInt(),
                 0);
        sql(u"ALTER TABLE protocol_away RENAME TO protocol"_s);

        QVERIFY2(store->data->ensureSyncWindow(), qPrintable(store->data->lastError()));
        const QString windows = [this] {
            QStringList rows;
            QSqlQuery q(db());
            q.exec(u"SELECT client_id,order_id,sync_datetime FROM sync_window ORDER BY 1"_s);
            while (q.next())
                rows << q.value(0).toString() + u':' + q.value(1).toString() + u'@' +
                            q.value(2).toString();
            return rows.join(u' ');
        }();
        const qint64 first =
            value(u"SELECT min(order_id) FROM protocol WHERE server_key='a'"_s).toLongLong();
        QCOMPARE(windows, u"one:%1@2024-01-01 09:00:00 two:%2@2024-01-01 10:30:00"_s.arg(first).arg(
                              first + 2));
        QVERIFY(store->data->ensureSyncWindow());
        QCOMPARE(count(u"sync_window"_s), 2);
        QCOMPARE(snapshot(), before);
        QCOMPARE(count(u"protocol"_s), logged);

        server = std::make_unique<SyncServer>(store->data.get());
        server->setPassword(u"1234"_s);
        QCOMPARE(server->start(0), SyncServer::StartResult::Listening);
        server->registerHandlers();
        port = server->port();
        QCOMPARE(
            keysAndOps(post("/regularclient?device=one&password=1234", "{\"contacts\":[]}").json()),
            (QStringList{u"b:u"_s, u"c:u"_s, u"d:u"_s}));
        QCOMPARE(
            keysAndOps(post("/regularclient?device=two&password=1234", "{\"contacts\":[]}").json()),
            QStringList{u"d:u"_s});
        QCOMPARE(keysAndOps(
                     post("/regularclient?device=none&password=1234", "{\"contacts\":[]}").json()),
                 QStringList());
    }

    // A contact the device deleted leaves no group links behind; another contact's stay.
    void deviceDeleteDropsGroupLinks()
    {
        addContact(u"k"_s, u"Weg"_s);
        addContact(u"m"_s, u"Bleibt"_s);
        sql(u"INSERT INTO groups (parent,name) VALUES (0,'Kunden')"_s);
        sql(u"INSERT INTO contact2group (contact_id,group_id) SELECT c.id,g.id FROM contacts c, "
            u"groups g"_s);
        QCOMPARE(count(u"contact2group"_s), 2);
        QCOMPARE(get("/firstclientdone?device=dev&password=1234").json()[u"status"_s], u"ok"_s);
        const QJsonObject answer = post("/regularclient?device=dev&password=1234",
                                        body({change(u"k"_s, u"d"_s, QString())}))
                                       .json();
        QCOMPARE(answer[u"status"_s], u"ok"_s);
        QCOMPARE(value(u"SELECT count(*) FROM contacts WHERE server_key='k'"_s).toInt(), 0);
        QCOMPARE(value(u"SELECT count(*) FROM contact2group l JOIN contacts c ON "
                       u"c.id=l.contact_id WHERE c.server_key='m'"_s)
                     .toInt(),
                 1);
        QCOMPARE(count(u"contact2group"_s), 1);
    }

    // A device's new contact without a key could never be updated or deleted again: the whole
    // upload is refused with an error answer and nothing is stored.
    void keylessContactIsRefused_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("full upload") << QByteArray("/firstclient?device=dev&password=1234");
        QTest::newRow("changes") << QByteArray("/regularclient?device=dev&password=1234");
    }
    void keylessContactIsRefused()
    {
        QFETCH(QByteArray, target);
        QCOMPARE(get("/firstclientdone?device=dev&password=1234").json()[u"status"_s], u"ok"_s);
        const QString before = snapshot();
        const QJsonObject answer =
            post(target,
                 body({change(u"fine"_s, u"i"_s, u"Gut"_s), change(QString(), u"i"_s, u"Ohne"_s)}))
                .json();
        QCOMPARE(answer[u"status"_s], u"error"_s);
        QCOMPARE(snapshot(), before);
    }

    // An unknown device gets "Client unknown" and its changes are not applied; the done-call of
    // an unknown device changes nothing and still succeeds.
    void unknownDevice()
    {
        addContact(u"k"_s, u"Desktop"_s);
        const QString before = snapshot();
        const QJsonObject answer = post("/regularclient?device=ghost&password=1234",
                                        body({change(u"k"_s, u"d"_s, QString())}))
                                       .json();
        QCOMPARE(answer, (QJsonObject{{u"server"_s, u"crvp"_s},
                                      {u"status"_s, u"error"_s},
                                      {u"message"_s, u"Client unknown"_s}}));
        QCOMPARE(get("/regularclientdone?device=ghost&password=1234").json()[u"status"_s], u"ok"_s);
        QCOMPARE(snapshot(), before);
    }

    // Bodies that are no JSON object with a "contacts" array of objects: an error envelope,
    // nothing stored, the sync time unmoved.
    void malformedBodies_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("contacts=1");
        QTest::newRow("cut off") << QByteArray("{\"contacts\":[{\"surname\":\"A\"}");
        QTest::newRow("array") << QByteArray("[{\"surname\":\"A\"}]");
        QTest::newRow("no contacts") << QByteArray("{\"kontakte\":[]}");
        QTest::newRow("contacts not an array") << QByteArray("{\"contacts\":{\"surname\":\"A\"}}");
        QTest::newRow("entry not an object")
            << QByteArray("{\"contacts\":[{\"surname\":\"A\",\"operation\":\"i\"},\"B\"]}");
        QTest::newRow("invalid utf-8") << QByteArray("{\"contacts\":[{\"surname\":\"\xc3\x28\"}]}");
    }
    void malformedBodies()
    {
        QFETCH(QByteArray, payload);
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        addContact(u"k"_s, u"Desktop"_s);
        const QString before = snapshot();
        QJsonObject first = post("/firstclient?device=dev&password=1234", payload).json();
        QCOMPARE(first[u"status"_s], u"error"_s);
        QCOMPARE(first[u"message"_s], u"First insert failed"_s);
        const QJsonObject regular = post("/regularclient?device=dev&password=1234", payload).json();
        QCOMPARE(regular[u"status"_s], u"error"_s);
        QCOMPARE(regular[u"message"_s], SyncServer::invalidBodyText());
        QCOMPARE(snapshot(), before);
    }

    // A database error while changes are applied rolls the whole request back.
    void databaseErrorRollsBack()
    {
        sql(u"INSERT INTO synchronization VALUES ('dev','2000-01-01 00:00:00')"_s);
        addContact(u"k"_s, u"Desktop"_s);
        sql(refusingTrigger(u"refuse"_s, u"BEFORE INSERT ON contacts"_s, u"NEW.lastname='Bad'"_s,
                            u"refused"_s));
        const QString before = snapshot();
        const int logged = count(u"protocol"_s);
        const QByteArray payload =
            body({change(u"k"_s, u"u"_s, u"Changed"_s), change(u"n"_s, u"i"_s, u"Bad"_s)});
        QCOMPARE(post("/regularclient?device=dev&password=1234", payload).json()[u"message"_s],
                 SyncServer::databaseErrorText());
        QCOMPARE(post("/firstclient?device=dev&password=1234", payload).json()[u"message"_s],
                 u"First insert failed"_s);
        QCOMPARE(snapshot(), before);
        QCOMPARE(count(u"protocol"_s), logged);
    }

    // A body over the limit is refused from its Content-Length before it is sent, and one without
    // a length once that many bytes arrived.
    void oversizedBodies()
    {
        HttpClient announced(port);
        announced.sendRaw("POST /firstclient?password=1234 HTTP/1.1\r\nHost: x\r\n"
                          "Content-Length: 104857600\r\n\r\n{\"contacts\":[");
        HttpReply r = announced.receive();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json()[u"message"_s], SyncServer::bodyTooLargeText());
        QVERIFY(r.closed);

        server->setMaxBodySize(4096);
        HttpClient chunked(port);
        QByteArray chunk(1000, ' ');
        QByteArray raw = "POST /regularclient?password=1234 HTTP/1.1\r\nHost: x\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 6; ++i)
            raw += "3e8\r\n" + chunk + "\r\n";
        chunked.sendRaw(raw);
        r = chunked.receive();
        QCOMPARE(r.json()[u"message"_s], SyncServer::bodyTooLargeText());
        QCOMPARE(count(u"contacts"_s), 0);
        // Bodies within the limit still pass, on the same server.
        QCOMPARE(post("/firstclient?password=1234", body({change(u"k"_s, u"i"_s, u"A"_s)}))
                     .json()[u"status"_s],
                 u"ok"_s);
    }

    // A request announcing a body is judged by its headers: a wrong password, or a path that
    // takes no body, is answered before the body is read, and the connection goes.
    void bodyOnlyWithPassword_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("upload, wrong password")
            << QByteArray("POST /regularclient?device=dev&model=Phone&password=4321") << 200
            << u"Wrong password!"_s;
        QTest::newRow("upload, no password")
            << QByteArray("POST /firstclient") << 200 << u"Wrong password!"_s;
        QTest::newRow("no upload") << QByteArray("POST /test?password=1234") << 404 << QString();
        QTest::newRow("get with a body")
            << QByteArray("GET /firstclient?password=1234") << 404 << QString();
    }
    void bodyOnlyWithPassword()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QString, message);
        QSignalSpy line(server.get(), &SyncServer::connectionLine);
        HttpClient client(port);
        // 50 MB announced, a few bytes sent.
        client.sendRaw(target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n{\"con");
        const HttpReply r = client.receive(3000);
        QVERIFY(r.complete);
        QCOMPARE(r.status, status);
        QCOMPARE(r.json()[u"message"_s].toString(), message);
        QVERIFY(r.closed);
        QCOMPARE(server->bufferedBytes(), 0);
        QCOMPARE(count(u"contacts"_s), 0);
        if (target.contains("model"))
            QCOMPARE(line.last().at(0).toString(), u"Phone"_s);
        QTRY_COMPARE(server->connectionCount(), 0);
    }

    // The bodies buffered over all connections stay within the budget: a second upload that would
    // pass it is refused while the first is still coming, and fits once the first is done.
    void bufferBudget()
    {
        server->setMaxBufferedBytes(10000);
        const QByteArray payload = body({change(u"a"_s, u"i"_s, QString(7000, u'x'))});
        QVERIFY(payload.size() < 8000);
        const QByteArray head = "POST /firstclient?password=1234 HTTP/1.1\r\nHost: x\r\n"
                                "Content-Length: " +
                                QByteArray::number(payload.size()) + "\r\n\r\n";
        HttpClient first(port);
        first.sendRaw(head + payload.left(100));
        QTRY_COMPARE(server->bufferedBytes(), qint64(payload.size()));
        HttpClient second(port);
        second.sendRaw(head + payload.left(100));
        const HttpReply refused = second.receive(3000);
        QCOMPARE(refused.json()[u"message"_s].toString(), SyncServer::bodyTooLargeText());
        QVERIFY(refused.closed);
        first.sendRaw(payload.mid(100));
        QCOMPARE(first.receive().json()[u"status"_s], u"ok"_s);
        const QByteArray another = body({change(u"b"_s, u"i"_s, QString(7000, u'x'))});
        QCOMPARE(post("/firstclient?password=1234", another).json()[u"status"_s], u"ok"_s);
        QCOMPARE(count(u"contacts"_s), 2);
        QTRY_COMPARE(server->connectionCount(), 0);
        QCOMPARE(server->bufferedBytes(), 0);
    }

    // Connections beyond the limit are closed at once; one that goes makes room again.
    void connectionLimit()
    {
        server->setMaxConnections(3);
        std::vector<std::unique_ptr<HttpClient>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<HttpClient>(port));
            QVERIFY(open.back()->waitConnected());
        }
        QTRY_COMPARE(server->connectionCount(), 3);
        HttpClient extra(port);
        extra.send("GET", "/test?password=1234");
        QVERIFY(extra.waitClosed(3000));
        QVERIFY(!extra.receive(200).complete);
        QCOMPARE(server->connectionCount(), 3);
        open.front()->close();
        QTRY_COMPARE(server->connectionCount(), 2);
        QCOMPARE(get("/test?password=1234").json()[u"status"_s], u"ok"_s);
    }

    // A connection that sends nothing, or its headers too slowly, is closed after the idle limit.
    void idleConnectionsClosed()
    {
        server->setIdleTimeout(300);
        HttpClient silent(port);
        QVERIFY(silent.waitConnected());
        HttpClient slow(port);
        QVERIFY(slow.waitConnected());
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        // A byte of the headers every 100 ms does not keep it open.
        const QByteArray head = "GET /test?password=1234 HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < head.size() && !closed; ++i) {
            slow.sendRaw(head.mid(i, 1));
            closed = slow.waitClosed(100);
        }
        QVERIFY(closed);
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(silent.waitClosed(2000));
        QTRY_COMPARE(server->connectionCount(), 0);
        // A prompt request is answered as always.
        QCOMPARE(get("/test?password=1234").json()[u"status"_s], u"ok"_s);
    }

    // Two clients at once: both are answered, one request after the other.
    void twoClients()
    {
        addContact(u"k"_s, u"Desktop"_s);
        HttpClient a(port), b(port);
        a.send("GET", "/firstclient?password=1234");
        b.send("POST", "/firstclient?password=1234", body({change(u"n"_s, u"i"_s, u"B"_s)}));
        const HttpReply ra = a.receive();
        const HttpReply rb = b.receive();
        QCOMPARE(rb.json()[u"status"_s], u"ok"_s);
        QVERIFY(ra.json()[u"contacts"_s].toArray().size() >= 1);
        QCOMPARE(count(u"contacts"_s), 2);
    }

    // A second server on the same port learns that the port is in use.
    void portInUse()
    {
        SyncServer second(store->data.get());
        QCOMPARE(second.start(port), SyncServer::StartResult::PortInUse);
        QVERIFY(!second.isListening());
        QCOMPARE(get("/").status, 200);
    }
};

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
