/*
 * Provides the carddav command: the words typed are matched against a table of subcommands, and
 * the function found there does the work and returns the exit code. Each of these functions checks
 * its argument count before doing anything else. serve runs the Qt event loop until SIGTERM or
 * SIGINT arrives through a pipe, while the device commands work on the device list in the data
 * folder and return at once. Address and port come from the options, else from the settings.
 */
#include "carddavServerVerbs.h"

#include "base/settings.h"
#include "carddavServer.h"
#include "carddavServerProfile.h"
#include "carddavServerSource.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString ListenOption = QStringLiteral("listen");
const QString PortOption = QStringLiteral("port");

// Shared by the whole process, since a signal handler gets no object to work on. -1 means not made
// yet; once made, the pipe stays open and the next TerminationSignals uses it again.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Nothing but a write is safe in a signal handler; a full pipe already has its wake-up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The caller must look at ok before using the result: "abc" and "0" fail, and so does 70000, which
// the cast would otherwise turn into 4464.
quint16 portFrom(const QCommandLineParser &parser, VerbSession &session, bool *ok)
{
    *ok = true;
    if (!parser.isSet(PortOption))
        return quint16(session.settings().integer(Keys::CarddavServerPort, 1, 65535));
    const int port = parser.value(PortOption).toInt(ok);
    *ok = *ok && port >= 1 && port <= 65535;
    return quint16(port);
}

// The address phones are told: the one listened on, else the machine's first LAN address.
QString shownHost(const QHostAddress &listen)
{
    // The three wildcard forms mean "every address", which a phone cannot connect to, so a
    // concrete address is looked up for them.
    if (listen != QHostAddress::Any && listen != QHostAddress::AnyIPv4 &&
        listen != QHostAddress::AnyIPv6)
        return listen.toString();
    return CardDavProfile::lanAddresses().value(0, QStringLiteral("127.0.0.1"));
}

int serve(const QStringList &args, const QCommandLineParser &parser, VerbSession &session)
{
    if (!args.isEmpty())
        return session.usage(QStringLiteral("carddav serve takes no arguments"));
    bool ok = false;
    const quint16 port = portFrom(parser, session, &ok);
    if (!ok)
        return session.usage(QStringLiteral("--port takes a number from 1 to 65535"));
    // Port and address are checked before the database is opened, so a mistyped option ends with
    // the usage text and leaves the store alone.
    QHostAddress address;
    QString error;
    const QString listen = parser.isSet(ListenOption)
                               ? parser.value(ListenOption)
                               : session.settings().text(Keys::CarddavServerListen);
    if (!CarddavServerVerbs::listenAddress(listen, &address, &error))
        return session.usage(error);
    if (!session.openDatabase())
        return CommandLine::ExitFailed;

    QStringList freeNames;
    // The labels are numbered from 1, and their order in the list is the order of the free fields.
    for (int n = 1; n <= 10; ++n)
        freeNames << session.settings().text(Keys::labelDefinably(n));
    // The server gets a pointer to the source, so the source is declared first and destroyed last.
    StoreCardSource source(session.data(), freeNames);
    CardDavServer server(session.folders().data, &source);
    if (!server.start(address, port))
        return session.failed(server.errorString());
    session.out().message(QStringLiteral("Serving the address book at %1 (certificate SHA-256 %2)")
                              .arg(CardDavProfile::serverUrl(shownHost(address), server.port()),
                                   server.fingerprint()));
    if (server.devices().devices().isEmpty())
        session.out().message(QStringLiteral(
            "No device may sign in yet: add one with `crvp carddav device add NAME`"));
    // From here on a signal no longer ends the process but asks the event loop to quit. One that
    // arrives before exec() is not lost: its byte waits in the pipe and is read once the loop
    // runs.
    TerminationSignals stopOn([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    server.stop();
    session.out().message(QStringLiteral("Stopped"));
    return CommandLine::ExitOk;
}

int devices(const QStringList &args, const QCommandLineParser &, VerbSession &session)
{
    if (!args.isEmpty())
        return session.usage(QStringLiteral("carddav devices takes no arguments"));
    DavDevices list(session.folders().data);
    QString error;
    if (!list.refresh(&error))
        return session.failed(error);
    // One line per phone with tabs between name, creation time and last sync, both times in UTC; a
    // phone that has not synced yet shows "never".
    for (const DavDevices::Device &d : list.devices())
        session.out().result(d.name + QLatin1Char('\t') + d.created.toUTC().toString(Qt::ISODate) +
                             QLatin1Char('\t') +
                             (d.lastSync.isValid() ? d.lastSync.toUTC().toString(Qt::ISODate)
                                                   : QStringLiteral("never")));
    return CommandLine::ExitOk;
}

// The options shape only the address and link that are printed; nothing here stores them, so they
// have to match those serve is run with.
int deviceAdd(const QStringList &args, const QCommandLineParser &parser, VerbSession &session)
{
    if (args.size() != 1)
        return session.usage(QStringLiteral("carddav device add takes one device name"));
    bool ok = false;
    const quint16 port = portFrom(parser, session, &ok);
    if (!ok)
        return session.usage(QStringLiteral("--port takes a number from 1 to 65535"));
    QHostAddress address;
    QString error;
    const QString listen = parser.isSet(ListenOption)
                               ? parser.value(ListenOption)
                               : session.settings().text(Keys::CarddavServerListen);
    if (!CarddavServerVerbs::listenAddress(listen, &address, &error))
        return session.usage(error);
    // The certificate comes before the phone: if it cannot be made, no phone has been added yet.
    DavCertificate certificate;
    if (!certificate.ensure(session.folders().data, &error))
        return session.failed(error);
    DavDevices list(session.folders().data);
    // An empty password is the sign of failure; the reason is then in error.
    const QString password = list.add(args.first(), &error);
    if (password.isEmpty())
        return session.failed(error);
    const QString host = shownHost(address);
    session.out().result(QStringLiteral("User:        ") + args.first());
    session.out().result(QStringLiteral("Password:    ") + password);
    session.out().result(QStringLiteral("Address:     ") + CardDavProfile::serverUrl(host, port));
    session.out().result(QStringLiteral("DAVx5 link:  ") +
                         CardDavProfile::davxLink(args.first(), host, port));
    session.out().result(QStringLiteral("Certificate: SHA-256 ") + certificate.fingerprint());
    session.out().message(QStringLiteral("The password is shown only now."));
    return CommandLine::ExitOk;
}

int deviceRemove(const QStringList &args, const QCommandLineParser &, VerbSession &session)
{
    if (args.size() != 1)
        return session.usage(QStringLiteral("carddav device remove takes one device name"));
    // Prints nothing on success; the exit code tells the outcome.
    DavDevices list(session.folders().data);
    QString error;
    if (!list.remove(args.first(), &error))
        return session.failed(error);
    return CommandLine::ExitOk;
}
} // namespace

// A new subcommand needs a row here: the summary, the matching and the usage text are all drawn
// from the table. Its words may be several, separated by single blanks.
std::vector<CarddavServerVerbs::SubVerb> CarddavServerVerbs::subVerbs()
{
    return {
        {QStringLiteral("serve"), QStringLiteral("[--listen ADDRESS] [--port PORT]"),
         QStringLiteral("serves the address book to phones until stopped (SIGTERM)"), &serve},
        {QStringLiteral("devices"), QString(),
         QStringLiteral("lists the phones that may sign in, with their last sync"), &devices},
        {QStringLiteral("device add"), QStringLiteral("NAME"),
         QStringLiteral("adds a phone and prints its password once"), &deviceAdd},
        {QStringLiteral("device remove"), QStringLiteral("NAME"), QStringLiteral("revokes a phone"),
         &deviceRemove},
    };
}

void CarddavServerVerbs::addOptions(QCommandLineParser &parser)
{
    // The options belong to the verb as a whole, so the parser also accepts --port after devices,
    // which takes no notice of it.
    parser.addOption({ListenOption,
                      QStringLiteral("the address to listen on (default: every address)"),
                      QStringLiteral("ADDRESS")});
    parser.addOption({PortOption, QStringLiteral("the port (default: [carddavserver] port)"),
                      QStringLiteral("PORT")});
}

Verb CarddavServerVerbs::carddavVerb(std::vector<SubVerb> subVerbs)
{
    Verb verb;
    verb.name = QStringLiteral("carddav");
    QStringList forms;
    for (const SubVerb &s : subVerbs)
        forms << s.words + (s.arguments.isEmpty() ? QString() : QLatin1Char(' ') + s.arguments);
    verb.summary = QStringLiteral("the CardDAV address book: ") + forms.join(QStringLiteral(" | "));
    verb.arguments = QStringLiteral("COMMAND [ARGUMENTS]");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                     QStringLiteral("what to do (see the summary)"));
        CarddavServerVerbs::addOptions(parser);
    };
    // The table is captured by value because run is called after carddavVerb has returned; best
    // points into that copy.
    verb.run = [subVerbs](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        const SubVerb *best = nullptr;
        qsizetype bestWords = 0;
        for (const SubVerb &s : subVerbs) {
            const QStringList words = s.words.split(QLatin1Char(' '));
            // The longest match wins: if the table held both "device" and "device add", then
            // "device add Anna" would take the second and pass on only "Anna". Among equally long
            // matches the first row stays.
            if (words.size() > bestWords && args.mid(0, words.size()) == words) {
                best = &s;
                bestWords = words.size();
            }
        }
        if (!best)
            return session.usage(QStringLiteral("carddav needs one of: ") + [&] {
                QStringList names;
                for (const SubVerb &s : subVerbs)
                    names << s.words;
                return names.join(QStringLiteral(", "));
            }());
        return best->run(args.mid(bestWords), parser, session);
    };
    return verb;
}

// Empty text and "*" both mean every address. Anything else must be a literal IP address: a host
// name such as "localhost" is not looked up but refused with an error.
bool CarddavServerVerbs::listenAddress(const QString &text, QHostAddress *address, QString *error)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("*")) {
        *address = QHostAddress(QHostAddress::Any);
        return true;
    }
    if (!address->setAddress(t)) {
        *error = QStringLiteral("\"%1\" is not an IP address to listen on").arg(t);
        return false;
    }
    return true;
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal))
{
    // Only the first object makes the pipe. If that fails, the signals keep the handling they had.
    // Non-blocking mode matters at both ends: the handler cannot hang on a full pipe, and the
    // reading loop below stops when the pipe is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    // Runs in the event loop, not in the signal handler, so the callback may do things a handler
    // may not. It holds this, so the object must stay in place while the notifier lives.
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
        char buffer[16];
        // Empties the pipe first, so that several signals in quick succession lead to one call.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        m_onSignal();
    });
    struct sigaction action {
    };
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A phone that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go before the notifier, so no more bytes are written that nobody would read;
    // from then on either signal ends the process directly. SIGPIPE stays ignored.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    delete m_notifier;
}
