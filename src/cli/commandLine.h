#pragma once

#include "base/folders.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContactList;
class QTextStream;
class Settings;
class Tdata;

namespace Terminal {
// A line typed on the terminal without echo (a password), after `prompt` on stderr; nullopt
// when standard input is no terminal or ends.
std::optional<QString> readHidden(const QString &prompt);
} // namespace Terminal

// Where a verb writes: one clear line per error on stderr, progress only when stderr is a terminal.
class VerbOutput
{
public:
    // `terminal` decides whether the self-overwriting progress line is written. Results (a
    // listing a script reads) go to `out`, everything else to `err`.
    VerbOutput(QTextStream &out, QTextStream &err, bool terminal)
        : m_out(out), m_err(err), m_terminal(terminal)
    {
    }
    void error(const QString &line);
    void message(const QString &line);
    // One line of the verb's result, on standard output.
    void result(const QString &line);
    // Text of the verb's result as it is (its own line ends), on standard output.
    void resultText(const QString &text);
    // A progress line that overwrites itself on a terminal; at most a few updates per second reach
    // it. With progress lines on, one line per tenth of the total instead, terminal or not (a
    // total not known beforehand prints none).
    void progress(qint64 done, qint64 total, const QString &what);
    void setProgressLines(bool on) { m_progressLines = on; }
    // Ends a progress line, so that the next message starts on a line of its own.
    void endProgress();
    bool isTerminal() const { return m_terminal; }

private:
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_terminal;
    bool m_progressLines = false;
    bool m_progressShown = false;
    qint64 m_lastProgressMs = -1;
    qint64 m_lastTenth = -1;
};

// The data root a verb works on, opened on demand the way the program opens it: the database
// connected, a version-0 file upgraded (with the program's messages on stderr), the search index
// made. A verb that must not hold the database (a restore) uses only the folders.
class VerbSession
{
public:
    VerbSession(const Folders &folders, VerbOutput &out);
    ~VerbSession();
    VerbSession(const VerbSession &) = delete;
    VerbSession &operator=(const VerbSession &) = delete;

    const Folders &folders() const { return m_folders; }
    VerbOutput &out() { return m_out; }
    Settings &settings();
    // False with the reason on stderr when the database cannot be opened or upgraded. Quiet, the
    // upgrade of a version-0 file is not announced (a data root just set up).
    bool openDatabase(bool quiet = false);
    Tdata &data();
    ContactList &list();

    // A wrong command line: the line on stderr as it is; returns ExitUsage for the verb to return.
    int usage(const QString &line);
    // Work that failed: the reason on stderr as one line (line breaks and runs of blanks of a
    // driver's or a language file's text become single blanks); returns ExitFailed.
    int failed(const QString &line);

private:
    Folders m_folders;
    VerbOutput &m_out;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Tdata> m_data;
    std::unique_ptr<ContactList> m_list;
};

// The option by which a verb takes the contacts the main window's search field would list for a
// text (`--search TEXT` unless the verb names it otherwise): the same prefixes ("@" every field,
// "$" the start of the field), the same statement, the search index used where the store has it.
class SearchOption
{
public:
    explicit SearchOption(const QString &name = QStringLiteral("search")) : m_name(name) {}
    const QString &name() const { return m_name; }
    // Adds the option with its value <TEXT>.
    void addTo(QCommandLineParser &parser, const QString &description = defaultDescription()) const;
    static QString defaultDescription();
    // The text given; empty when the option is missing or empty, which means every contact.
    QString text(const QCommandLineParser &parser) const;
    // The statement of the contacts found for text in field (the search field's list: 0 is the
    // last name); empty for an empty text. The database must be open (VerbSession::openDatabase).
    // The text enters the statement only as a quoted literal.
    static QString statement(VerbSession &session, const QString &text, int field = 0);

private:
    QString m_name;
};

// One verb: `crvp NAME [options] [arguments]`.
struct Verb {
    QString name;
    QString summary;   // one line for `crvp --help`
    QString arguments; // the positional arguments as the usage line shows them, e.g. "FILE"
    // Adds the verb's own options and positional arguments to the parser.
    std::function<void(QCommandLineParser &)> addOptions;
    // Runs the verb; returns the exit status. Usage errors return ExitUsage.
    std::function<int(const QCommandLineParser &, VerbSession &)> run;
    // Set instead of run by a verb that makes the data root itself: it runs before any root is
    // looked for, with the folder that --data-root names ("" without it).
    std::function<int(const QCommandLineParser &, const QString &dataRoot, VerbOutput &)>
        runWithoutRoot;
};

class CommandLine
{
public:
    enum ExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

    explicit CommandLine(std::vector<Verb> verbs);
    // `crvp init [--data-root DIR]`: sets up a data root (the user's one by default) and leaves
    // an existing one as it is.
    static Verb initVerb();
    // Whether these program arguments ask for a verb (or the verb list, or the version) instead
    // of the window.
    static bool wantsVerb(const QStringList &arguments);
    // "crvp 1.2.3": what `crvp --version` prints.
    static QString versionLine();
    // The names of the options every verb takes, without dashes, in the order the help lists
    // them.
    static QStringList commonOptions();

    // Runs the verb named by arguments[1]; arguments[0] is the program. `--data-root DIR` chooses
    // the data root; otherwise the program's usual one is found (and set up on a first start).
    // The messages are in the data root's language, or the one `--language NAME` names.
    int run(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal);

private:
    const Verb *find(const QString &name) const;
    void writeOverview(QTextStream &out) const;
    std::vector<Verb> m_verbs;
};
