#pragma once

#include "cli/commandLine.h"

#include <functional>
#include <vector>

class QHostAddress;
class QSocketNotifier;

// `crvp carddav serve|devices|device add NAME|device remove NAME`: the address book for phones
// without a window.
namespace CarddavServerVerbs {
// One sub-verb of `crvp carddav`: its words ("device add"), what follows them, and the work,
// which gets the arguments after its words.
struct SubVerb {
    QString words;
    QString arguments;
    QString summary;
    std::function<int(const QStringList &arguments, const QCommandLineParser &, VerbSession &)> run;
};
std::vector<SubVerb> subVerbs();
// The options the sub-verbs above take (--listen, --port).
void addOptions(QCommandLineParser &parser);
// `crvp carddav ...` over a list of sub-verbs: the longest run of words that names one wins.
Verb carddavVerb(std::vector<SubVerb> subVerbs = CarddavServerVerbs::subVerbs());

// The address and port a server listens on: the option, else pref.ini. False with *error for an
// address or port that is not one.
bool listenAddress(const QString &text, QHostAddress *address, QString *error);
} // namespace CarddavServerVerbs

// Ends an event loop on SIGTERM or SIGINT (written to a pipe by the handler, read by a notifier).
class TerminationSignals
{
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_onSignal;
};
