#include "syncClient.h"
#include "testDataRoot.h"

#include "base/clock.h"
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

// The sync server answered over real sockets on 127.0.0.1, on a real database file.
class TestSync : public QObject
{
    Q_OBJECT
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
        q.exec(u"SELECT client_id,sync_datetime FROM synchronization"_s);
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
        store = std::make_unique<TestStore>();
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
        // Uploading the same contacts again stores them again; a second done-call adds a row.
        post("/firstclient?device=dev&password=1234", body({full}));
        QCOMPARE(value(u"SELECT count(*) FROM contacts WHERE server_key='a1'"_s).toInt(), 2);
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
    // stored text is escaped.
    void storedBytesOnTheWire()
    {
        addContact(u"k1"_s, u"x"_s);
        sql(u"UPDATE contacts SET lastname=CAST(X'4DFC6C6C6572' AS TEXT),"
            u"memo=CAST(X'610062' AS TEXT),city=NULL WHERE server_key='k1'"_s);
        const HttpReply r = get("/firstclient?password=1234");
        QVERIFY(r.body.contains("\"memo\":\"a\\u0000b\""));
        const QJsonObject contact = r.json()[u"contacts"_s].toArray().at(0).toObject();
        QCOMPARE(contact[u"last_name"_s].toString(), u"M\uFFFDller"_s);
        QCOMPARE(contact[u"memo"_s].toString(), QString(u"a\0b"_s));
        QCOMPARE(contact[u"city"_s].toString(), u""_s);
        QCOMPARE(contact[u"server_key"_s].toString(), u"k1"_s);
    }

    // An answer of several MiB goes out in pieces: complete, in order, with a Content-Length
    // that matches.
    void largeAnswer()
    {
        sql(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
            u"INSERT INTO contacts (lastname,memo,server_key,created,modified) SELECT 'Name'||i,"
            u"printf('%.*c',700,'x')||i,'k'||i,'2024-01-01 10:00:00','2024-01-01 10:00:00' FROM n"_s);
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
        QTest::newRow("u against i") << "u"
                                     << "i" << true << "Desktop edit,Client";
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

    // The window is [last sync, now], both ends included, on the UTC clock of the triggers.
    void changeWindow()
    {
        Clock::setNowFunction(
            [] { return QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC); });
        sql(u"INSERT INTO synchronization VALUES ('dev','2024-03-01 09:00:00')"_s);
        sql(u"INSERT INTO protocol (server_key,operation,protocol_datetime) VALUES "
            u"('before','u','2024-03-01 08:59:59'),('first','u','2024-03-01 09:00:00'),"
            "('last','u','2024-03-01 10:00:00'),('after','u','2024-03-01 10:00:01')"_s);
        QCOMPARE(keysAndOps(post("/regularclientdone", {}).json()), QStringList());
        QCOMPARE(
            keysAndOps(post("/regularclient?device=dev&password=1234", "{\"contacts\":[]}").json()),
            (QStringList{u"first:u"_s, u"last:u"_s}));
        // The done-call moves the window; a device's own changes are not sent back to it.
        Clock::setNowFunction({});
        QCOMPARE(post("/regularclient?device=dev&password=1234",
                      body({change(u"own"_s, u"i"_s, u"Own"_s)}))
                     .json()[u"status"_s],
                 u"ok"_s);
        QTest::qWait(1100);
        QCOMPARE(get("/regularclientdone?device=dev&password=1234").json()[u"status"_s], u"ok"_s);
        QCOMPARE(value(u"SELECT sync_datetime FROM synchronization"_s).toString(),
                 SyncMerge::syncNow());
        QCOMPARE(
            keysAndOps(post("/regularclient?device=dev&password=1234", "{\"contacts\":[]}").json()),
            QStringList());
        // The trigger's time and the application's time are the same clock and form.
        addContact(u"new"_s, u"New"_s);
        QCOMPARE(value(u"SELECT protocol_datetime FROM protocol ORDER BY order_id DESC"_s)
                     .toString()
                     .left(13),
                 SyncMerge::syncNow().left(13));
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
        sql(u"CREATE TRIGGER refuse BEFORE INSERT ON contacts WHEN NEW.lastname='Bad' "
            u"BEGIN SELECT RAISE(ABORT,'refused'); END"_s);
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
