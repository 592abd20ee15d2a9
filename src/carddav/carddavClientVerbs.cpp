/*
 * Builds the four command-line verbs that add, list, remove and sync CardDAV accounts. Each verb
 * function fills a Verb with texts and captureless lambdas: addOptions, where set, declares what
 * the parser accepts, and run checks the arguments, works through the VerbSession and ends in
 * usage(), failed() or an exit code. The account that the add verb saves, with its address, chosen
 * address book, certificate and password, is what the sync verb later reads back. The network side
 * is asynchronous, so add and sync each wait in a local QEventLoop that a callback or the finished
 * signal quits.
 */
#include "carddavClientVerbs.h"

#include "base/settings.h"
#include "base/settingsCipher.h"
#include "carddavAccounts.h"
#include "carddavClient.h"
#include "carddavSync.h"
#include "carddavSyncStore.h"
#include "store/dataModul.h"

#include <QEventLoop>

namespace CarddavClientVerbs {

namespace {

// The option names are shared by addOptions, which registers them, and run, which reads them;
// QCommandLineParser finds a value only under the name it was registered with.
const QString UserOption = QStringLiteral("user");
const QString BookOption = QStringLiteral("addressbook");
const QString ConflictsOption = QStringLiteral("conflicts");
const QString CertificateOption = QStringLiteral("certificate");
// The help and error texts spell this name out again, so a rename has to change them too.
const char *const PasswordVariable = "CRVP_CARDDAV_PASSWORD";

// The password from CRVP_CARDDAV_PASSWORD (set, even empty, for a server without one), else
// asked on the terminal without echo; nullopt when neither is there.
std::optional<QString> readPassword(const QString &prompt)
{
    if (qEnvironmentVariableIsSet(PasswordVariable))
        return qEnvironmentVariable(PasswordVariable);
    return Terminal::readHidden(prompt);
}

// Gives the address followed by the display name in brackets, or the address alone when the server
// named none. User info is dropped, since the line goes to the output and into error messages.
QString bookLine(const DavAddressBook &b)
{
    return b.url.toString(QUrl::RemoveUserInfo) +
           (b.displayName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(b.displayName));
}

} // namespace

// The steps in run go from cheap to costly: argument checks, the lookup of the name, the password,
// the discovery over the network and the save. Nothing is written before the last step, so a
// failed add leaves no half-made account behind.
Verb addVerb()
{
    Verb verb;
    verb.name = QStringLiteral("carddav add");
    verb.summary = QStringLiteral("adds a CardDAV account: finds its address books from URL and "
                                  "chooses one");
    verb.arguments = QStringLiteral("NAME URL");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("NAME"),
                                     QStringLiteral("The account's name in this program."));
        parser.addPositionalArgument(
            QStringLiteral("URL"),
            QStringLiteral("The server (its root will do), the principal or the address book. "
                           "The password comes from CRVP_CARDDAV_PASSWORD or is asked for."));
        parser.addOption(
            {UserOption, QStringLiteral("the user to log in as"), QStringLiteral("USER")});
        parser.addOption({BookOption,
                          QStringLiteral("the address book to sync, when the server has more "
                                         "than one"),
                          QStringLiteral("HREF")});
        parser.addOption({ConflictsOption,
                          QStringLiteral("a field changed on both sides: ask (leave the contact "
                                         "for the window), server or desktop; default ask"),
                          QStringLiteral("RULE")});
        parser.addOption({CertificateOption,
                          QStringLiteral("accept the server's certificate with this SHA-256 "
                                         "fingerprint (a certificate no authority signed)"),
                          QStringLiteral("SHA256")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        // addPositionalArgument only feeds the help text; the parser does not enforce the number
        // of arguments, so it is checked here before args is indexed.
        if (args.size() != 2)
            return session.usage(QStringLiteral("carddav add takes a NAME and a URL"));
        if (!parser.isSet(UserOption))
            return session.usage(QStringLiteral("carddav add needs --user USER"));
        CarddavAccount account;
        account.name = args.at(0);
        // StrictMode makes a malformed address invalid instead of repairing it, so that the check
        // below can refuse it.
        account.url = QUrl(args.at(1), QUrl::StrictMode);
        account.user = parser.value(UserOption);
        if (!CarddavAccounts::isValidName(account.name))
            return session.usage(QStringLiteral("'%1' is no account name: up to 40 letters, "
                                                "digits, blanks, '.', '_' and '-'")
                                     .arg(account.name));
        // The host is tested as well because an address without a scheme still parses: "host/dav"
        // is a valid relative URL whose host is empty. QUrl gives the scheme in lower case, so
        // "HTTPS" passes.
        if (!account.url.isValid() || account.url.host().isEmpty() ||
            (account.url.scheme() != QLatin1String("https") &&
             account.url.scheme() != QLatin1String("http")))
            return session.usage(
                QStringLiteral("'%1' is no http or https address").arg(args.at(1)));
        // The user and password come in by --user and readPassword() alone; the address itself is
        // saved with the account and shown in messages.
        if (!account.url.userInfo().isEmpty())
            return session.usage(QStringLiteral("the address must not hold a user or password; "
                                                "give --user and CRVP_CARDDAV_PASSWORD"));
        // Without the option, account.conflicts keeps the initial value of CarddavAccount. The
        // help text above states that default, so the two must agree.
        if (parser.isSet(ConflictsOption)) {
            const auto rule = CarddavAccounts::ruleFromName(parser.value(ConflictsOption));
            if (!rule)
                return session.usage(QStringLiteral("--conflicts takes ask, server or desktop"));
            account.conflicts = *rule;
        }
        if (parser.isSet(CertificateOption)) {
            QString hex;
            // Removes colons and lowers the case, so "AB:CD" becomes "abcd", the form in which
            // DavReply reports a fingerprint.
            for (const QChar c : parser.value(CertificateOption))
                if (c != QLatin1Char(':'))
                    hex.append(c.toLower());
            // fromHex() skips characters that are not hexadecimal, so the digits are checked by a
            // round trip. With 64 characters of which two are "zz", 31 bytes come out, toHex()
            // gives 62 characters, and these cannot start with the 64 given. With one bad
            // character the result is 64 long again but padded with a leading zero, and differs
            // from the input.
            if (hex.size() != 64 ||
                !QByteArray::fromHex(hex.toLatin1()).toHex().startsWith(hex.toLatin1()))
                return session.usage(QStringLiteral("--certificate takes a SHA-256 fingerprint "
                                                    "(64 hexadecimal digits)"));
            account.certificate = hex;
        }
        Settings &settings = session.settings();
        // Looked up before the password prompt and the discovery, so that nobody types a password
        // for a name that is already taken.
        if (CarddavAccounts::find(settings, account.name))
            return session.failed(QStringLiteral("the account '%1' exists already; "
                                                 "'carddav remove %1' first")
                                      .arg(account.name));
        const std::optional<QString> password =
            readPassword(QStringLiteral("Password of %1: ").arg(account.user));
        // Tests whether there is a password, not whether it is empty: a variable set to nothing
        // gives an empty password, which goes on to the server.
        if (!password)
            return session.failed(QStringLiteral("no password: set CRVP_CARDDAV_PASSWORD (empty "
                                                 "for a server without one) or run on a "
                                                 "terminal"));

        CarddavClient client;
        // The account and the accepted certificate must be set before discover() sends its first
        // request. Without --certificate the fingerprint is empty.
        client.setAccount(account.url, account.user, *password);
        client.setPinnedCertificate(account.certificate);
        DavDiscovery found;
        QEventLoop loop;
        // The callback writes to locals by reference, so run must not return before it has been
        // called; the loop below does the waiting.
        client.discover(account.url, [&](const DavDiscovery &d) {
            found = d;
            loop.quit();
        });
        // A quit() made before exec() has no effect, and exec() would then wait for ever. The loop
        // is therefore entered only while a request is in flight.
        if (client.pendingRequests() > 0)
            loop.exec();
        if (!found.error.isEmpty())
            return session.failed(found.error);
        // A discovery can succeed and still find no address book, so an empty error is not enough
        // to go on.
        if (found.addressBooks.isEmpty())
            return session.failed(
                QStringLiteral("%1 has no address book").arg(account.url.toDisplayString()));
        // Points into found.addressBooks, which must stay unchanged until the last use of chosen
        // below.
        const DavAddressBook *chosen = nullptr;
        if (parser.isSet(BookOption)) {
            // HREF may be a full address or relative to the account's. With the account path
            // /dav/, "books/work" becomes /dav/books/work; with /dav, lacking the final slash, it
            // becomes /books/work. A leading slash replaces the whole path.
            const QUrl wanted =
                account.url.resolved(QUrl(parser.value(BookOption), QUrl::TolerantMode));
            // sameResource() ignores a trailing slash, so HREF need not match the server's
            // spelling in that respect.
            for (const DavAddressBook &b : std::as_const(found.addressBooks))
                if (CarddavClient::sameResource(b.url, wanted))
                    chosen = &b;
        } else if (found.addressBooks.size() == 1) {
            chosen = &found.addressBooks.first();
        }
        // Reached when HREF matched nothing, or when there are several books and no --addressbook.
        // Both messages list the books found, so that the user can repeat the command with one of
        // them.
        if (!chosen) {
            QStringList books;
            for (const DavAddressBook &b : std::as_const(found.addressBooks))
                books << bookLine(b);
            return session.failed(
                QStringLiteral("%1; the address books: %2")
                    .arg(parser.isSet(BookOption)
                             ? QStringLiteral("no address book %1").arg(parser.value(BookOption))
                             : QStringLiteral("give one with --addressbook HREF"),
                         books.join(QStringLiteral(", "))));
        }
        // account.url stays as the user gave it, beside the book's own address: the sync verb
        // passes it to setAccount(), and its host decides where the credentials may go.
        account.addressBook = chosen->url;
        account.addressBookName = chosen->displayName;
        QString error;
        // Saving can fail in two ways: save() returns false with a text, or the encryption of
        // settings throws. Both end as an ordinary failure of the command.
        try {
            if (!CarddavAccounts::save(settings, account, &*password, &error))
                return session.failed(error);
        } catch (const SettingsCipher::Error &e) {
            return session.failed(e.text());
        }
        session.out().result(QStringLiteral("%1: %2").arg(account.name, bookLine(*chosen)));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

Verb listVerb()
{
    Verb verb;
    verb.name = QStringLiteral("carddav list");
    verb.summary = QStringLiteral("lists the CardDAV accounts: name, user, address book");
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        if (!parser.positionalArguments().isEmpty())
            return session.usage(QStringLiteral("carddav list takes no arguments"));
        // One line per account with four fields parted by tabs; the last is empty when the book
        // has no name. The arg() call with several values replaces them in one pass, so a "%1"
        // inside a server's book name is left as it is.
        for (const CarddavAccount &a : CarddavAccounts::all(session.settings()))
            session.out().result(QStringLiteral("%1\t%2\t%3\t%4")
                                     .arg(a.name, a.user,
                                          a.addressBook.toString(QUrl::RemoveUserInfo),
                                          a.addressBookName));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

Verb removeVerb()
{
    Verb verb;
    verb.name = QStringLiteral("carddav remove");
    verb.summary = QStringLiteral("removes a CardDAV account (the server keeps its cards)");
    verb.arguments = QStringLiteral("NAME");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("The account."));
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        if (args.size() != 1)
            return session.usage(QStringLiteral("carddav remove takes one NAME"));
        // Checked before the database is opened, so a mistyped name costs nothing.
        if (!CarddavAccounts::find(session.settings(), args.first()))
            return session.failed(QStringLiteral("no account '%1'").arg(args.first()));
        // The sync state in the store goes with the account (the contacts stay).
        if (!session.openDatabase())
            return int(CommandLine::ExitFailed);
        // Takes the name as the settings hold it, not as typed, so that both removals below use
        // the same one. The dereference relies on the check above.
        const QString name = CarddavAccounts::find(session.settings(), args.first())->name;
        QString error;
        // The sync state goes first. If this fails, the account is still in the settings and the
        // command can be repeated; in the other order, a repeat would stop at "no account" and the
        // state would remain.
        if (!CarddavSyncStore::forgetAccount(session.data(), name, &error))
            return session.failed(error);
        if (!CarddavAccounts::remove(session.settings(), name))
            return session.failed(session.settings().ini().lastError());
        return int(CommandLine::ExitOk);
    };
    return verb;
}

// Syncs the named account, or all of them one after another. A failure in one account does not
// keep the next from its turn, but it makes the whole command fail at the end.
Verb syncVerb()
{
    Verb verb;
    verb.name = QStringLiteral("carddav sync");
    verb.summary = QStringLiteral("syncs the contacts with the CardDAV accounts' address books");
    verb.arguments = QStringLiteral("[NAME]");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("NAME"),
                                     QStringLiteral("The account; every account without it."),
                                     QStringLiteral("[NAME]"));
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        if (args.size() > 1)
            return session.usage(QStringLiteral("carddav sync takes at most one NAME"));
        QList<CarddavAccount> accounts;
        if (args.isEmpty()) {
            accounts = CarddavAccounts::all(session.settings());
            if (accounts.isEmpty())
                return session.failed(QStringLiteral("no CardDAV account; add one with "
                                                     "'carddav add'"));
        } else if (const auto a = CarddavAccounts::find(session.settings(), args.first())) {
            accounts << *a;
        } else {
            return session.failed(QStringLiteral("no account '%1'").arg(args.first()));
        }
        if (!session.openDatabase())
            return int(CommandLine::ExitFailed);
        // Holds the latest failure; still empty after the loop, it means that no account failed or
        // was left with conflicts.
        QString failure;
        for (const CarddavAccount &account : std::as_const(accounts)) {
            QString password;
            try {
                password = CarddavAccounts::password(session.settings(), account.name);
            } catch (const SettingsCipher::Error &e) {
                failure = QStringLiteral("%1: %2").arg(account.name, e.text());
                session.out().error(failure);
                continue;
            }
            // The order of these locals matters: they are destroyed in reverse, so sync goes
            // before the client and the store it points to.
            CarddavSyncStore store(session.data(), session.settings(), account.name);
            QString error;
            if (!store.open(&error)) {
                failure = QStringLiteral("%1: %2").arg(account.name, error);
                session.out().error(failure);
                continue;
            }
            CarddavClient client;
            client.setAccount(account.url, account.user, password);
            client.setPinnedCertificate(account.certificate);
            CarddavSync sync(&client, &store, account);
            QEventLoop loop;
            CarddavSyncSummary summary;
            // The loop is the context object of both connections. It is declared after sync and so
            // destroyed first, which cuts the connections before sync's destructor runs. They must
            // be made before start(), which may already emit.
            QObject::connect(&sync, &CarddavSync::progress, &loop, [&](int done, int total) {
                session.out().progress(done, total, account.name);
            });
            QObject::connect(&sync, &CarddavSync::finished, &loop,
                             [&](const CarddavSyncSummary &s) {
                                 summary = s;
                                 loop.quit();
                             });
            sync.start();
            // When the sync has already ended inside start(), summary is filled and the quit() is
            // spent, so entering the loop would hang.
            if (sync.isRunning())
                loop.exec();
            session.out().endProgress();
            for (const QString &skipped : std::as_const(summary.skipped))
                session.out().message(QStringLiteral("%1: skipped %2").arg(account.name, skipped));
            for (const QString &name : std::as_const(summary.conflictNames))
                session.out().message(QStringLiteral("%1: conflict, left for the window: %2")
                                          .arg(account.name, name));
            // Printed also when the sync ended with an error, which is dealt with below.
            session.out().result(QStringLiteral("%1: fetched %2, sent %3, deleted %4, conflicts %5")
                                     .arg(account.name)
                                     .arg(summary.fetched)
                                     .arg(summary.sent)
                                     .arg(summary.deleted)
                                     .arg(summary.conflicts));
            // An error takes precedence over conflicts. Conflicts alone also count as a failure:
            // with an empty error and a count of 2, the command ends with "2 contacts changed on
            // both sides", so a calling script notices that work is left.
            if (!summary.error.isEmpty())
                failure = QStringLiteral("%1: %2").arg(account.name, summary.error);
            else if (summary.conflicts > 0)
                failure = QStringLiteral("%1: %2 contacts changed on both sides; resolve them in "
                                         "the window \"CardDAV-Konten\"")
                              .arg(account.name)
                              .arg(summary.conflicts);
        }
        if (!failure.isEmpty())
            return session.failed(failure);
        return int(CommandLine::ExitOk);
    };
    return verb;
}

} // namespace CarddavClientVerbs
