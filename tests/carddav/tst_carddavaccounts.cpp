/*
 * Tests the CardDAV accounts in three layers: the functions that store them, the command line
 * verbs and the window. Each test gets its own data root, settings and contact list from init(),
 * and cleanup() takes them down again. Most of it talks to twoBooks(), a scripted server that
 * leads the client from the first address to two address books. windowSync() needs a real server
 * and plays a second device through a client of its own, and windowTrustsCertificate() starts a
 * TLS server with a fresh certificate. The servers inside the process answer from the same event
 * loop as the window, so waiting has to be done with the QTRY macros, which keep that loop
 * running.
 */
#include "davTestServers.h"
#include "testDataRoot.h"

#include "base/dialogs.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "carddav/carddavAccounts.h"
#include "carddav/carddavAccountsForm.h"
#include "carddav/carddavClientVerbs.h"
#include "carddav/carddavSyncStore.h"
#include "store/carddavState.h"
#include "store/contactList.h"
#include "store/contactWriter.h"
#include "store/dataModul.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// One multistatus entry whose properties were found. The href goes in as it is, so the caller has
// to percent-encode it.
QByteArray propResponse(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Declares the prefixes "d" and "card" that the fragments passed in use; a fragment with another
// prefix would not be valid XML here.
QByteArray dav(const QByteArray &responses)
{
    return ScriptedHttpServer::answer(
        207,
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">" +
            responses + "</d:multistatus>",
        {{"Content-Type", "application/xml"}});
}

// A server with a principal and two address books, behind the well-known address; it refuses
// any other password than "geheim".
QByteArray twoBooks(const SeenRequest &r)
{
    // Checked before the path, so the well-known address too answers 401 until the right login
    // comes.
    if (r.headers.value("authorization") != "Basic " + QByteArray("anna:geheim").toBase64())
        return ScriptedHttpServer::answer(401, {}, {{"WWW-Authenticate", "Basic realm=\"x\""}});
    // From here the client is led on step by step: the redirect gives "/", that names the
    // principal /p/, that names the home /books/, and there the two books are listed.
    if (r.path == "/.well-known/carddav")
        return ScriptedHttpServer::answer(301, {}, {{"Location", "/"}});
    if (r.path == "/")
        return dav(propResponse("/", "<d:current-user-principal><d:href>/p/</d:href>"
                                     "</d:current-user-principal>"));
    if (r.path == "/p/")
        return dav(propResponse("/p/", "<card:addressbook-home-set><d:href>/books/</d:href>"
                                       "</card:addressbook-home-set>"));
    // The second href holds ü as its UTF-8 bytes %C3%BC. The tests expect it decoded, as
    // /books/büro/, in the window and in the stored address.
    if (r.path == "/books/")
        return dav(propResponse("/books/privat/",
                                "<d:resourcetype><d:collection/><card:addressbook/>"
                                "</d:resourcetype><d:displayname>Privat</d:displayname>") +
                   propResponse("/books/b%C3%BCro/",
                                "<d:resourcetype><d:collection/><card:addressbook/>"
                                "</d:resourcetype><d:displayname>Büro</d:displayname>"));
    return ScriptedHttpServer::answer(404);
}

} // namespace

// The accounts in pref.ini, the verbs that keep them and the window, against a scripted server.
class TestCarddavAccounts : public QObject
{
    Q_OBJECT
    QTemporaryDir phrases;
    // Declared in the order of use: the list holds pointers to the store's data and to the
    // settings, so it has to go first when they are taken down.
    std::unique_ptr<TestStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;

    struct Run {
        int status;
        QString out;
        QString err;
    };
    // Runs the verbs inside the test process and catches both output streams. The data root is
    // appended to the arguments, so the verbs work on this test's store.
    Run crvp(QStringList args)
    {
        CommandLine line({CarddavClientVerbs::addVerb(), CarddavClientVerbs::listVerb(),
                          CarddavClientVerbs::removeVerb()});
        QString out, err;
        QTextStream o(&out), e(&err);
        args.prepend(u"crvp"_s);
        args << u"--data-root"_s << store->root.root();
        const int status = line.run(args, o, e, false);
        return {status, out, err};
    }
    // The bytes as they are on disk, for checking that no password stands there in plain text;
    // empty when the file cannot be opened.
    QByteArray prefIni() const
    {
        QFile f(store->root.prefIni());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Never the user's own pass phrases.
        SettingsCipher::setPassPhraseFile(phrases.filePath(u"passphrases"_s));
        // From here on the tests give the answers with setNextAnswer() and look up what was asked
        // with shown() and lastText().
        Dialogs::setTestMode(true);
    }
    void init()
    {
        store = std::make_unique<TestStore>();
        settings = std::make_unique<Settings>(store->root.prefIni());
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        // The verbs take the password from the environment, so the command lines in these tests
        // carry none. It is the one twoBooks() accepts; verbs() changes it for a while to provoke
        // a refused login.
        qputenv("CRVP_CARDDAV_PASSWORD", "geheim");
        Dialogs::clearShown();
    }
    void cleanup()
    {
        qunsetenv("CRVP_CARDDAV_PASSWORD");
        // The reverse of the order in init(), since the list still points to the other two.
        list.reset();
        settings.reset();
        store.reset();
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"Privat"_s << true;
        QTest::newRow("umlaut, blank, dot") << u"Büro 2.0"_s << true;
        QTest::newRow("one character") << u"x"_s << true;
        // The two rows of 40 and 41 characters pin the upper limit from both sides.
        QTest::newRow("40 characters") << QString(40, u'a') << true;
        QTest::newRow("41 characters") << QString(41, u'a') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("leading blank") << u" a"_s << false;
        // Bracket, line break and equals sign are part of the INI syntax, and the accounts are
        // kept in pref.ini.
        QTest::newRow("section bracket") << u"a]b"_s << false;
        QTest::newRow("line break") << u"a\nb"_s << false;
        QTest::newRow("equals") << u"a=b"_s << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(CarddavAccounts::isValidName(name), valid);
    }

    // Stored, read back, changed with the password kept, removed; the password only enciphered.
    void storedAccounts()
    {
        CarddavAccount a;
        a.name = u"Büro"_s;
        a.url = QUrl(u"https://dav.example.org/"_s);
        a.user = u"anna"_s;
        a.addressBook = QUrl(u"https://dav.example.org/anna/k/"_s);
        a.addressBookName = u"Kontakte"_s;
        a.conflicts = ConflictRule::ServerWins;
        const QString password = u"Pässwort-42"_s;
        QString error;
        QVERIFY2(CarddavAccounts::save(*settings, a, &password, &error), qPrintable(error));
        QVERIFY(!prefIni().contains(password.toUtf8()));
        QVERIFY(!prefIni().contains("UMOkc3N3b3J0"));
        // Stored as "Büro" and looked up as "büro": names are compared without regard to case, for
        // umlauts too.
        QCOMPARE(CarddavAccounts::password(*settings, u"büro"_s), password);

        // A second Settings object reads the file anew, so the values checked here have been
        // through the disk.
        Settings again(store->root.prefIni());
        const std::optional<CarddavAccount> read = CarddavAccounts::find(again, u"BÜRO"_s);
        QVERIFY(read);
        // The lookup ignores case, but the name comes back in the spelling it was saved with.
        QCOMPARE(read->name, u"Büro"_s);
        QCOMPARE(read->url, a.url);
        QCOMPARE(read->user, a.user);
        QCOMPARE(read->addressBook, a.addressBook);
        QCOMPARE(read->addressBookName, a.addressBookName);
        QCOMPARE(read->conflicts, ConflictRule::ServerWins);

        a.conflicts = ConflictRule::DesktopWins;
        // A null password leaves the stored one alone. The name is the same, so the account is
        // replaced and the count below stays at 1.
        QVERIFY(CarddavAccounts::save(*settings, a, nullptr, &error));
        QCOMPARE(CarddavAccounts::password(*settings, a.name), password);
        QCOMPARE(CarddavAccounts::all(*settings).size(), 1);
        QCOMPARE(CarddavAccounts::all(*settings).first().conflicts, ConflictRule::DesktopWins);

        a.name = u"a]b"_s;
        QVERIFY(!CarddavAccounts::save(*settings, a, nullptr, &error));
        // The name is valid this time, which leaves the ftp address as the reason for the refusal.
        a.name = u"ftp"_s;
        a.url = QUrl(u"ftp://dav.example.org/"_s);
        QVERIFY(!CarddavAccounts::save(*settings, a, nullptr, &error));
        QCOMPARE(CarddavAccounts::all(*settings).size(), 1);

        QVERIFY(CarddavAccounts::remove(*settings, u"büro"_s));
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());
        // Removing what is no longer there returns false.
        QVERIFY(!CarddavAccounts::remove(*settings, u"büro"_s));
    }

    // Each row pairs a faulty command line with a piece of the message it must produce, so a row
    // cannot pass because of some other error.
    void wrongCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("no user") << QStringList{u"carddav"_s, u"add"_s, u"A"_s,
                                                u"https://x.example.org/"_s}
                                 << u"--user"_s;
        QTest::newRow("no url") << QStringList{u"carddav"_s, u"add"_s, u"A"_s, u"--user"_s, u"u"_s}
                                << u"NAME and a URL"_s;
        QTest::newRow("bad name") << QStringList{u"carddav"_s, u"add"_s,
                                                 u"a=b"_s,     u"https://x.example.org/"_s,
                                                 u"--user"_s,  u"u"_s}
                                  << u"no account name"_s;
        QTest::newRow("password in the address")
            << QStringList{u"carddav"_s, u"add"_s, u"A"_s, u"https://u:pw@x.example.org/"_s,
                           u"--user"_s,  u"u"_s}
            << u"must not hold"_s;
        QTest::newRow("not http") << QStringList{u"carddav"_s, u"add"_s,
                                                 u"A"_s,       u"ftp://x.example.org/"_s,
                                                 u"--user"_s,  u"u"_s}
                                  << u"no http"_s;
        // "never" is no rule; verbs() shows a valid value with "server".
        QTest::newRow("conflict rule")
            << QStringList{u"carddav"_s, u"add"_s, u"A"_s,           u"https://x.example.org/"_s,
                           u"--user"_s,  u"u"_s,   u"--conflicts"_s, u"never"_s}
            << u"--conflicts"_s;
        // A SHA-256 digest has 64 hex digits, "abc" has three.
        QTest::newRow("fingerprint") << QStringList{u"carddav"_s,
                                                    u"add"_s,
                                                    u"A"_s,
                                                    u"https://x.example.org/"_s,
                                                    u"--user"_s,
                                                    u"u"_s,
                                                    u"--certificate"_s,
                                                    u"abc"_s}
                                     << u"SHA-256"_s;
        QTest::newRow("no second word") << QStringList{u"carddav"_s} << u"add, list, remove"_s;
        QTest::newRow("unknown second word")
            << QStringList{u"carddav"_s, u"frob"_s} << u"add, list, remove"_s;
    }
    void wrongCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run r = crvp(args);
        // Status 2 stands for a command line that is wrong in itself; verbs() expects 1 where the
        // line is fine but the work fails.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(error), qPrintable(r.err));
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());
    }

    void verbs()
    {
        ScriptedHttpServer server(twoBooks);
        const QString url = server.url().toString();
        // Two address books: the verb asks for one and names them.
        Run r = crvp({u"carddav"_s, u"add"_s, u"Privat"_s, url, u"--user"_s, u"anna"_s});
        // With two books and no --addressbook the verb cannot choose, so it fails and stores
        // nothing. The message has to give what the next attempt needs: the option, the names and
        // the paths.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(u"--addressbook"_s) && r.err.contains(u"(Büro)"_s) &&
                     r.err.contains(u"/books/privat/"_s),
                 qPrintable(r.err));
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());

        r = crvp({u"carddav"_s, u"add"_s, u"Privat"_s, url, u"--user"_s, u"anna"_s,
                  u"--addressbook"_s, u"/books/nix/"_s});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(u"no address book /books/nix/"_s), qPrintable(r.err));

        // A refused login is named; the password given is not.
        qputenv("CRVP_CARDDAV_PASSWORD", "Irrtum9");
        r = crvp({u"carddav"_s, u"add"_s, u"Privat"_s, url, u"--user"_s, u"anna"_s});
        QCOMPARE(r.status, 1);
        // The message speaks of the login ("Anmeldung") but must not repeat the password that was
        // tried.
        QVERIFY2(r.err.contains(u"Anmeldung"_s) && !r.err.contains(u"Irrtum9"_s),
                 qPrintable(r.err));
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());

        qputenv("CRVP_CARDDAV_PASSWORD", "geheim");
        // The path is given percent-encoded, as the server lists it; path() below returns it
        // decoded.
        r = crvp({u"carddav"_s, u"add"_s, u"Büro"_s, url, u"--user"_s, u"anna"_s,
                  u"--addressbook"_s, u"/books/b%C3%BCro/"_s, u"--conflicts"_s, u"server"_s});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(u"Büro: "_s));
        QVERIFY(!prefIni().contains("geheim"));
        // Read anew from the file, to see what the verb left on disk.
        Settings read(store->root.prefIni());
        QCOMPARE(CarddavAccounts::password(read, u"Büro"_s), u"geheim"_s);
        QCOMPARE(CarddavAccounts::find(read, u"Büro"_s)->conflicts, ConflictRule::ServerWins);
        QCOMPARE(CarddavAccounts::find(read, u"Büro"_s)->addressBook.path(), u"/books/büro/"_s);

        // Differs from the stored "Büro" in case only, so it counts as the same account and is
        // refused instead of overwriting it.
        r = crvp({u"carddav"_s, u"add"_s, u"büro"_s, url, u"--user"_s, u"anna"_s});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains(u"exists"_s));

        r = crvp({u"carddav"_s, u"list"_s});
        QCOMPARE(r.status, 0);
        // One line for each account, with name and user separated by tabs and without the
        // password.
        QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 1);
        QVERIFY(r.out.startsWith(u"Büro\tanna\t"_s));
        QVERIFY(!r.out.contains(u"geheim"_s));

        r = crvp({u"carddav"_s, u"remove"_s, u"Büro"_s});
        QCOMPARE(r.status, 0);
        // The second removal finds nothing and reports it with status 1.
        r = crvp({u"carddav"_s, u"remove"_s, u"Büro"_s});
        QCOMPARE(r.status, 1);
        r = crvp({u"carddav"_s, u"list"_s});
        QVERIFY(r.out.isEmpty());

        r = crvp({u"carddav"_s, u"--help"_s});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains(u"carddav remove"_s));
    }

    // Both are slots defined below the class. Qt Test runs slots in the order of their
    // declaration, so these two come before window().
    void windowSync();
    void windowTrustsCertificate();

    // The window: "Testen" finds the books while the window goes on; the account is saved with
    // the one chosen and shown again without its password.
    void window()
    {
        ScriptedHttpServer server(twoBooks);
        TcarddavAccounts w(list.get());
        w.show();
        // The widgets are found by object name. A renamed one gives a null pointer, which the
        // check below the list catches before it is used.
        auto *name = w.findChild<QLineEdit *>(u"EditName"_s);
        auto *url = w.findChild<QLineEdit *>(u"EditUrl"_s);
        auto *user = w.findChild<QLineEdit *>(u"EditUser"_s);
        auto *password = w.findChild<QLineEdit *>(u"EditPassword"_s);
        auto *books = w.findChild<QComboBox *>(u"ComboBoxAddressBook"_s);
        auto *accounts = w.findChild<QListWidget *>(u"ListBoxAccounts"_s);
        auto *test = w.findChild<QPushButton *>(u"buttonTest"_s);
        QVERIFY(name && url && user && password && books && accounts && test);
        QCOMPARE(accounts->count(), 0);

        name->setText(u"Privat"_s);
        url->setText(server.url().toString());
        user->setText(u"anna"_s);
        password->setText(u"geheim"_s);
        // Saving before a book is chosen is refused.
        w.findChild<QPushButton *>(u"buttonSave"_s)->click();
        // init() cleared the record of dialogs, so the one counted here is the refusal.
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());

        test->click();
        // click() returns while the search is still under way; the button stays off until it ends,
        // so a second search cannot be started meanwhile.
        QVERIFY(w.isTesting());
        QVERIFY(!test->isEnabled());
        // Waiting here runs the event loop, which the scripted server needs to answer at all.
        QTRY_COMPARE(books->count(), 2);
        QVERIFY(test->isEnabled());
        // The entry shows the display name and the decoded path. The books keep the server's
        // order, so Büro has index 1.
        QCOMPARE(books->itemText(1), u"Büro (/books/büro/)"_s);
        books->setCurrentIndex(1);
        w.findChild<QPushButton *>(u"buttonSave"_s)->click();
        QCOMPARE(CarddavAccounts::all(*settings).size(), 1);
        QCOMPARE(CarddavAccounts::all(*settings).first().addressBookName, u"Büro"_s);
        QCOMPARE(accounts->count(), 1);
        QVERIFY(!prefIni().contains("geheim"));

        // Shown again: no password in the field, and an empty field keeps the stored one.
        TcarddavAccounts again(list.get());
        again.show();
        auto *againPassword = again.findChild<QLineEdit *>(u"EditPassword"_s);
        QCOMPARE(again.findChild<QLineEdit *>(u"EditName"_s)->text(), u"Privat"_s);
        QVERIFY(againPassword->text().isEmpty());
        // Index 2 is the desktop's rule, as the check after saving shows.
        again.findChild<QComboBox *>(u"ComboBoxConflicts"_s)->setCurrentIndex(2);
        // The password field is empty, and the server refuses all but the right password, so
        // finding the books proves that the stored one was used.
        again.findChild<QPushButton *>(u"buttonTest"_s)->click();
        QTRY_COMPARE(again.findChild<QComboBox *>(u"ComboBoxAddressBook"_s)->count(), 2);
        // The search selects the account's saved book again; falling back to index 0 would switch
        // the account to another book on saving.
        QCOMPARE(again.findChild<QComboBox *>(u"ComboBoxAddressBook"_s)->currentIndex(), 1);
        again.findChild<QPushButton *>(u"buttonSave"_s)->click();
        QCOMPARE(CarddavAccounts::password(*settings, u"Privat"_s), u"geheim"_s);
        QCOMPARE(CarddavAccounts::find(*settings, u"Privat"_s)->conflicts,
                 ConflictRule::DesktopWins);

        // A wrong password says so in the window.
        againPassword->setText(u"Irrtum9"_s);
        again.findChild<QPushButton *>(u"buttonTest"_s)->click();
        // Waits for the end of the search and not for a count, since a refused login brings no new
        // books to wait for.
        QTRY_VERIFY(!again.isTesting());
        QVERIFY(again.findChild<QLabel *>(u"LabelStatus"_s)->text().contains(u"Anmeldung"_s));

        // The answer has to be set before the click, because the question is asked while the click
        // is being handled.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        again.findChild<QPushButton *>(u"buttonRemove"_s)->click();
        QVERIFY(CarddavAccounts::all(*settings).isEmpty());
    }
};

// "Synchronisieren" with a real server: the window goes on while it runs, cancel stops it, and a
// field changed on both sides is asked about; the answer (the server's value, an edited text)
// reaches both sides.
void TestCarddavAccounts::windowSync()
{
    const RealDavServer server = RealDavServer::byName(u"radicale"_s);
    if (!server.missing.isEmpty())
        QFAIL(qPrintable(server.missing));
    // Plays the second device: it makes the address book and later changes the card on the server
    // behind the window's back.
    CarddavClient other;
    other.setAccount(server.url, server.user, server.password);
    QUrl book = server.url;
    // The process id in the path gives each run its own address book, so cards of an earlier run
    // do not disturb the counts.
    book.setPath(server.homePath + u"window-%1/"_s.arg(QCoreApplication::applicationPid()));
    bool done = false;
    other.send({"MKCOL",
                book,
                "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set>"
                "<d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                "</d:prop></d:set></d:mkcol>",
                "application/xml",
                -1,
                {}},
               [&](const DavReply &r) {
                   // On failure QCOMPARE returns from the callback only; done then stays false,
                   // and the wait below fails too.
                   QCOMPARE(r.status, 201);
                   done = true;
               });
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    CarddavAccount account;
    account.name = u"Radicale"_s;
    account.url = server.url;
    account.user = server.user;
    account.addressBook = book;
    QString error;
    QVERIFY(CarddavAccounts::save(*settings, account, &server.password, &error));
    Contact c;
    c[ContactField::lastname] = u"Fenster"_s;
    c[ContactField::phone] = u"1"_s;
    // The one contact in the store. The helpers below rely on that: they read the first row of the
    // table and the first card of the book.
    ContactWriter(*store->data).insert(c);

    TcarddavAccounts w(list.get());
    w.show();
    auto *sync = w.findChild<QPushButton *>(u"buttonSync"_s);
    auto *cancel = w.findChild<QPushButton *>(u"buttonCancel"_s);
    QVERIFY(sync->isEnabled());
    // Cancelled right after the start, before the event loop has run again. The run still has to
    // come to an end and say in its summary that it was cancelled.
    sync->click();
    QVERIFY(w.isSyncing());
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSyncing(), 120000);
    QVERIFY(w.lastSummary().cancelled);

    sync->click();
    QVERIFY(w.isSyncing());
    QVERIFY(cancel->isEnabled() && !sync->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSyncing(), 120000);
    QVERIFY2(w.lastSummary().succeeded(), qPrintable(w.lastSummary().error));
    // The contact is sent now, so the cancelled run neither sent it nor marked it as done.
    QCOMPARE(w.lastSummary().sent, 1);
    QCOMPARE(w.findChild<QProgressBar *>(u"ProgressBar1"_s)->value(),
             w.findChild<QProgressBar *>(u"ProgressBar1"_s)->maximum());

    // Fetches the card in two steps, the list of members for its address and then a multiget for
    // its content. The book has to hold a card, since first() must not be called on an empty list.
    const auto serverCard = [&]() {
        DavCard card;
        bool got = false;
        other.listMembers(book, [&](const DavMembers &m) {
            other.multiget(book, {m.members.first().url}, [&](const DavCards &cards) {
                card = cards.cards.first();
                got = true;
            });
        });
        // On failure the macro returns without a value, which would not compile in a lambda that
        // returns a card; the inner lambda takes that return.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(got, 120000); }();
        return card;
    };
    // Checks the phone number on both sides, in the desktop's table and in the card fetched afresh
    // from the server.
    const auto phones = [&](const QString &desktop, const QString &onServer) {
        QSqlQuery q(store->data->database());
        QVERIFY(q.exec(u"SELECT phone FROM contacts"_s) && q.next());
        QCOMPARE(q.value(0).toString(), desktop);
        Contact s;
        QVERIFY(CarddavSyncStore::readCard(serverCard().data, &s));
        QCOMPARE(s[ContactField::phone], onServer);
    };
    // Changes the phone number on both sides since the last sync, which makes it a conflict: the
    // server's card first, through the second client, then the desktop's contact through
    // ContactWriter.
    const auto bothChange = [&](const QString &desktop, const QString &onServer) {
        const DavCard card = serverCard();
        Contact s;
        QVERIFY(CarddavSyncStore::readCard(card.data, &s));
        // The card's lines end as the XML answer gave them (LF after the XML reader).
        QByteArray data = card.data;
        const QByteArray before = data;
        // Matches the number as the whole value at the end of a line: ":1\n" becomes ":dort\n".
        // With \r\n in the pattern nothing would match, and the check below would fail.
        data.replace(":" + s[ContactField::phone].toUtf8() + "\n", ":" + onServer.toUtf8() + "\n");
        QVERIFY(data != before);
        bool put = false;
        // Sent with the ETag just read, so that the change applies to the version of the card seen
        // here.
        other.put(card.url, data, card.etag, [&](const DavReply &r) {
            QVERIFY(r.succeeded());
            put = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(put, 120000);
        QSqlQuery q(store->data->database());
        QVERIFY(q.exec(u"SELECT server_key FROM contacts"_s) && q.next());
        const QString key = q.value(0).toString();
        const Contact was = *CarddavStateStore(*store->data, u"x"_s).contact(key);
        // The new contact starts as a copy, so that the phone number is the one value that differs
        // between the sides.
        Contact now = was;
        now[ContactField::phone] = desktop;
        now.modified.clear();
        QCOMPARE(ContactWriter(*store->data).update(now, was), 1);
    };

    // The server's value taken.
    bothChange(u"hier"_s, u"dort"_s);
    // Counts the questions over all three cases below, so each wait can tell its own question from
    // the one before.
    int asked = 0;
    TcarddavConflict::setTestAnswer([&](TcarddavConflict &d) {
        ++asked;
        d.takeServer(u"phone"_s);
        return true;
    });
    sync->click();
    // The end of the sync alone is not enough to wait for. The count keeps the wait from passing
    // before the question came, and conflicts reaches 0 only when the answer has been worked in; a
    // question put off leaves it at 1, as the last case shows.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSyncing() && asked == 1 && w.lastSummary().conflicts == 0,
                             120000);
    QVERIFY2(w.lastSummary().succeeded(), qPrintable(w.lastSummary().error));
    phones(u"dort"_s, u"dort"_s);

    // An edited text.
    bothChange(u"hier 2"_s, u"dort 2"_s);
    TcarddavConflict::setTestAnswer([&](TcarddavConflict &d) {
        ++asked;
        // The text is neither side's value, so finding it on both sides proves that the edited
        // field was used.
        d.findChild<QLineEdit *>(u"Edit_phone"_s)->setText(u"beides"_s);
        return true;
    });
    sync->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSyncing() && asked == 2 && w.lastSummary().conflicts == 0,
                             120000);
    phones(u"beides"_s, u"beides"_s);

    // "Später": nothing changes on either side.
    bothChange(u"hier 3"_s, u"dort 3"_s);
    TcarddavConflict::setTestAnswer([&](TcarddavConflict &) {
        ++asked;
        return false;
    });
    sync->click();
    // This time the wait does not ask for conflicts to be 0, because returning false leaves the
    // conflict open.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSyncing() && asked == 3, 120000);
    QCOMPARE(w.lastSummary().conflicts, 1);
    phones(u"hier 3"_s, u"dort 3"_s);
    // The answer function refers to the local counter, so it has to be taken out before this test
    // returns.
    TcarddavConflict::setTestAnswer({});

    // A window closed while it syncs ends the sync, and nothing reaches the window after.
    {
        // Made with new so that it can be deleted in the middle of a sync.
        auto *closing = new TcarddavAccounts(list.get());
        closing->show();
        closing->findChild<QPushButton *>(u"buttonSync"_s)->click();
        QVERIFY(closing->isSyncing());
        delete closing;
    }
    // Delivers what is still queued; a late answer that went to the deleted window would show up
    // here.
    QCoreApplication::processEvents();
}

// A server with a certificate of its own: "Testen" shows its fingerprint, and once the user
// trusts it the books are found and the account keeps the fingerprint.
void TestCarddavAccounts::windowTrustsCertificate()
{
    QTemporaryDir dir;
    const QString key = dir.filePath(u"key.pem"_s), cert = dir.filePath(u"cert.pem"_s);
    QProcess openssl;
    // Makes a self-signed certificate, valid for two days, with an unencrypted key that can be
    // loaded without a pass phrase. The openssl program has to be on the search path.
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                   u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QFile keyFile(key), certFile(cert);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    tls.setSslConfiguration(config);
    QVERIFY(tls.listen(QHostAddress::LocalHost));
    // Gives the same answer whatever path is asked for: /k/ is itself an address book. No login is
    // checked, so the test needs no password.
    connect(&tls, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket *s = tls.nextPendingConnection()) {
            s->setParent(&tls);
            // The socket is the context object as well, so the connection ends together with it.
            connect(s, &QTcpSocket::readyRead, s, [s] {
                if (s->readAll().contains("\r\n\r\n"))
                    s->write(dav(propResponse("/k/", "<d:resourcetype><d:collection/>"
                                                     "<card:addressbook/></d:resourcetype>"
                                                     "<d:displayname>TLS</d:displayname>")));
            });
        }
    });
    // Lower-case hex digits without separators, 64 of them. The dialog and the stored account are
    // both compared with this form.
    const QString fingerprint =
        QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());

    TcarddavAccounts w(list.get());
    w.show();
    w.findChild<QLineEdit *>(u"EditName"_s)->setText(u"Eigen"_s);
    w.findChild<QLineEdit *>(u"EditUrl"_s)
        ->setText(u"https://127.0.0.1:%1/k/"_s.arg(tls.serverPort()));
    w.findChild<QLineEdit *>(u"EditUser"_s)->setText(u"anna"_s);
    auto *books = w.findChild<QComboBox *>(u"ComboBoxAddressBook"_s);
    // Refused first: nothing found.
    Dialogs::setNextAnswer(QMessageBox::No);
    w.findChild<QPushButton *>(u"buttonTest"_s)->click();
    // Both conditions are needed: the dialog must have been shown, and the search must have ended
    // after the refusal, before the next click.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isTesting() && !Dialogs::shown().isEmpty(), 60000);
    QVERIFY(Dialogs::lastText().contains(fingerprint));
    QCOMPARE(books->count(), 0);
    // Trusted: found, and saved with the account.
    Dialogs::setNextAnswer(QMessageBox::Yes);
    // The refusal was not remembered: the same button asks again, and this time the answer is yes.
    w.findChild<QPushButton *>(u"buttonTest"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(books->count(), 1, 60000);
    w.findChild<QPushButton *>(u"buttonSave"_s)->click();
    // Saving takes over the fingerprint that was trusted during the search; the test never enters
    // it in a field.
    QCOMPARE(CarddavAccounts::find(*settings, u"Eigen"_s)->certificate, fingerprint);
}

// Supplies main() with the application object that the windows need. The class with Q_OBJECT
// stands in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestCarddavAccounts)
#include "tst_carddavaccounts.moc"
