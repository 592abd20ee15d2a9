/*
 * Runs the program as a command-line tool: it finds the verb in the arguments, parses its options,
 * settles the data root and language, and calls the verb's function. run() does this in a fixed
 * order, with language first so that even early errors are translated, and returns the exit
 * status. A verb works through a VerbSession, which creates settings, store and contact list on
 * first use, and writes through a VerbOutput, which keeps results on one stream and messages and
 * progress on the other. openDatabase() must succeed before a verb relies on the database being
 * connected and upgraded.
 */
#include "commandLine.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dataRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
// The name the user types; messages and the usage line use it.
QString programName()
{
    return QStringLiteral("crvp");
}

const QString DataRootOption = QStringLiteral("data-root");
const QString LanguageOption = QStringLiteral("language");
const QString ProgressOption = QStringLiteral("progress");

// The value of an option in the arguments as typed ("--name VALUE", "--name=VALUE", one dash
// too), for what must be known before they are parsed; empty when it is not there.
QString rawOption(const QStringList &arguments, const QString &name)
{
    // Starts at 1 to skip the program's name and stops at a bare "--", after which nothing is an
    // option. The first match wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')))
            continue;
        a = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // An option that comes last without a value gives an empty string, as if it were not
        // there; the parser reports that mistake later.
        if (a == name)
            return arguments.value(i + 1);
        // For "-language=french" the dash is already gone; the name has 8 characters, so the value
        // starts at 9.
        if (a.startsWith(name + QLatin1Char('=')))
            return a.mid(name.size() + 1);
    }
    return QString();
}

// The language a data root's settings name; empty when the root has no settings.
QString languageOf(const QString &prefIni)
{
    if (!QFileInfo::exists(prefIni))
        return QString();
    return Settings(prefIni).text(Keys::Language);
}

// Activates the language of that name from the language files in res, Qt's own texts with it.
// A name not in the list, or a file that is not there, leaves the texts as they are.
void useLanguage(const QString &res, const QString &name)
{
    const int index = Localizer::languageIndex(name);
    if (index < 0)
        return;
    Localizer &localizer = Localizer::instance();
    localizer.setFolder(res);
    // run() may ask twice, before and after the data root is known; a language that is already
    // active is not loaded again.
    if (localizer.activeIndex() == index || !QFileInfo::exists(localizer.languages()[index].file))
        return;
    localizer.activate(name);
}

// The language before the verb's options are read: `--language`, else that of the data root
// `--data-root` names, else that of the usual data root, when there is one (nothing is set up
// for it).
void useLanguageOfArguments(const QStringList &arguments)
{
    // The language files belong to the program's folder, not the data root, so they can be found
    // before any root is settled.
    const QString program = Folders::programFolder(QCoreApplication::applicationDirPath());
    const QString res = program + QStringLiteral("res/");
    QString name = rawOption(arguments, LanguageOption);
    if (name.isEmpty()) {
        const QString root = rawOption(arguments, DataRootOption);
        const Folders f = root.isEmpty()
                              ? Folders::discover(QCoreApplication::applicationDirPath(),
                                                  QStandardPaths::writableLocation(
                                                      QStandardPaths::GenericDataLocation))
                              : Folders::fromRoot(QFileInfo(root).absoluteFilePath(), program);
        name = languageOf(f.prefIni());
    }
    useLanguage(res, name);
}
} // namespace

void VerbOutput::error(const QString &line)
{
    // Ends an open progress row first, or the text would be appended to it. The other writers do
    // the same for the same reason.
    endProgress();
    m_err << programName() << QStringLiteral(": ") << line << Qt::endl;
}

void VerbOutput::message(const QString &line)
{
    endProgress();
    m_err << line << Qt::endl;
}

void VerbOutput::result(const QString &line)
{
    // Results go to the output stream, everything else to the error stream, so that a script can
    // redirect the results alone.
    endProgress();
    m_out << line << Qt::endl;
}

void VerbOutput::resultText(const QString &text)
{
    endProgress();
    // Written as it stands, without an added line end, hence the explicit flush.
    m_out << text;
    m_out.flush();
}

void VerbOutput::progress(qint64 done, qint64 total, const QString &what)
{
    if (m_progressLines) {
        // Tenths need a known total; without one this mode prints nothing.
        if (total <= 0)
            return;
        // Whole division rounds down: 37 of 120 gives 370 / 120 = 3, printed as 30%. Capping done
        // at total keeps the value at 10 or below.
        const qint64 tenth = std::min<qint64>(done, total) * 10 / total;
        // Prints only when a higher tenth is reached, so a jump from 10% to 40% gives one line,
        // and the start at 0 gives none.
        if (tenth <= m_lastTenth || tenth == 0)
            return;
        m_lastTenth = tenth;
        m_err << what << QLatin1Char(' ') << done << QLatin1Char('/') << total
              << QStringLiteral(" (") << tenth * 10 << QStringLiteral("%)") << Qt::endl;
        return;
    }
    // The redrawn row relies on control codes, so it is left out when the output is no terminal.
    if (!m_terminal)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool last = total > 0 && done >= total;
    // Redraws at most every 200 ms to keep a fast loop from spending its time on output. The final
    // step is exempt, so the row ends on the full count; -1 means no row has been drawn yet.
    if (!last && m_lastProgressMs >= 0 && now - m_lastProgressMs < 200)
        return;
    m_lastProgressMs = now;
    m_err << QLatin1Char('\r') << what << QLatin1Char(' ') << done;
    if (total > 0)
        m_err << QLatin1Char('/') << total << QStringLiteral(" (") << (done * 100 / total)
              << QStringLiteral("%)");
    // The carriage return above rewrites the same row; this code erases to its end, or a shorter
    // text would leave remains of the longer one.
    m_err << QStringLiteral("\x1b[K") << Qt::flush;
    m_progressShown = true;
}

void VerbOutput::endProgress()
{
    // Does nothing without an open row, so callers may call it freely.
    if (!m_progressShown)
        return;
    m_err << Qt::endl;
    m_progressShown = false;
    // Lets the next progress row appear at once instead of waiting out the 200 ms.
    m_lastProgressMs = -1;
}

VerbSession::VerbSession(const Folders &folders, VerbOutput &out) : m_folders(folders), m_out(out)
{
}

VerbSession::~VerbSession()
{
    // The list was built with a pointer to the store, so it goes before the store is disconnected.
    m_list.reset();
    if (m_data)
        m_data->DisconnectFromServer();
}

Settings &VerbSession::settings()
{
    // Created on first use, so a verb that needs no settings never reads them. The store and the
    // list get its address, so it must not be replaced while they exist.
    if (!m_settings)
        m_settings = std::make_unique<Settings>(m_folders.prefIni());
    return *m_settings;
}

Tdata &VerbSession::data()
{
    // Prepares the store but does not connect; that is the work of openDatabase().
    if (!m_data) {
        m_data = std::make_unique<Tdata>();
        m_data->setDatabaseFile(m_folders.database());
        m_data->setStoreSettings(&settings());
        // A script's verb waits for another writer on the file (the window storing a contact,
        // another verb's import) to finish rather than failing after the window's few seconds.
        m_data->setBusyTimeout(60000);
    }
    return *m_data;
}

ContactList &VerbSession::list()
{
    // Creates store and settings as well if they are not there yet, but leaves the connection to
    // openDatabase().
    if (!m_list)
        m_list = std::make_unique<ContactList>(&data(), &settings());
    return *m_list;
}

std::optional<QString> Terminal::readHidden(const QString &prompt)
{
    // Without a terminal on standard input nobody can answer, so the caller gets no value instead
    // of a read from a pipe.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    // The prompt goes to the error stream, as standard output may be redirected for the results.
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios old{};
    const bool haveTerm = tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        // Changes a copy, so that the saved settings can be put back exactly after the read.
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Also discards input typed before the prompt, so stray keys do not end up in the answer.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
    if (haveTerm)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the cursor is moved to the next row here.
    std::fputs("\n", stderr);
    // End of input gives no value, while a bare Enter gives an empty string; callers can tell the
    // two apart.
    if (!read)
        return std::nullopt;
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

bool VerbSession::openDatabase(bool quiet)
{
    Tdata &db = data();
    // Makes repeated calls harmless: the version check and upgrade run only with the first
    // successful connection.
    if (db.isConnected())
        return true;
    if (!db.ConnectToServer()) {
        m_out.error(db.lastError());
        return false;
    }
    int version = 0;
    try {
        // This call reports trouble by an exception, unlike the others here, so it is turned into
        // the same message and false result.
        version = db.DBVersion();
    } catch (const DbError &e) {
        m_out.error(e.text());
        return false;
    }
    // A version of 0 or less means the database must be upgraded before use. quiet hides only the
    // two notices around the upgrade; errors are still written.
    if (version <= 0) {
        if (!quiet)
            m_out.message(translate("messageDatabaseUpdate",
                                    "Es wird nun ein Update der Datenbank vorgenommen. Dies kann "
                                    "einige je nach Datenbankgröße einige Zeit dauern!"));
        if (!db.DBUpgrade(version)) {
            m_out.error(translate("messageDatabaseUpdateError",
                                  "Das Update der Datenbank ist fehlgeschlagen!") +
                        QLatin1Char(' ') + db.lastError());
            return false;
        }
        if (!quiet)
            m_out.message(translate("messageDatabaseUpdateSuccess",
                                    "Das Update der Datenbank war erfolgreich!"));
    }
    // Without the index the search scans the table, as the program does.
    if (!db.isReadOnly() && !db.ensureSearchIndex())
        m_out.message(translate("messageSearchIndexFailed",
                                "Der Suchindex konnte nicht angelegt werden; die Suche "
                                "durchsucht alle Kontakte einzeln."));
    // Keys of their own before a verb writes; a store that cannot have it still works as before.
    if (!db.isReadOnly() &&
        (!db.ensureAddedTables() || !db.ensureUniqueKeys() || !db.ensureNameOrderIndex()))
        m_out.message(db.lastError());
    return true;
}

int VerbSession::usage(const QString &line)
{
    // Writes the line and hands back the status, so a verb can end with "return
    // session.usage(...)".
    m_out.error(line);
    return CommandLine::ExitUsage;
}

int VerbSession::failed(const QString &line)
{
    // Errors from below may span several lines; they are folded into one, so that each failure is
    // a single line.
    m_out.error(line.simplified());
    return CommandLine::ExitFailed;
}

void SearchOption::addTo(QCommandLineParser &parser, const QString &description) const
{
    parser.addOption({m_name, description, QStringLiteral("TEXT")});
}

QString SearchOption::defaultDescription()
{
    return QStringLiteral("only the contacts the search field would list for <TEXT> (\"@text\" "
                          "searches every field)");
}

QString SearchOption::text(const QCommandLineParser &parser) const
{
    // An option not given and one given with an empty text both come back empty, and statement()
    // then adds no search.
    return parser.isSet(m_name) ? parser.value(m_name) : QString();
}

QString SearchOption::statement(VerbSession &session, const QString &text, int field)
{
    if (text.isEmpty())
        return QString();
    Tdata &data = session.data();
    // The statement depends on the store's dialect and on whether it has a search index, so the
    // same text can give different SQL for two data roots.
    return ContactFilter::searchStatement(data.dialect(), text, field, data.hasSearchIndex());
}

CommandLine::CommandLine(std::vector<Verb> verbs) : m_verbs(std::move(verbs)) {}

bool CommandLine::wantsVerb(const QStringList &arguments)
{
    // The program's name alone is no verb.
    if (arguments.size() < 2)
        return false;
    const QString &first = arguments.at(1);
    // Options of the window toolkit (-platform, -style …) start the program as usual.
    return !first.startsWith(QLatin1Char('-')) || first == QLatin1String("--help") ||
           first == QLatin1String("-h") || first == QLatin1String("--version") ||
           first == QLatin1String("-v");
}

QString CommandLine::versionLine()
{
    return QStringLiteral("%1 %2.%3.%4")
        .arg(programName())
        .arg(CRVP_VERSION_MAJOR)
        .arg(CRVP_VERSION_MINOR)
        .arg(CRVP_VERSION_RELEASE);
}

QStringList CommandLine::commonOptions()
{
    // The names of the options run() adds to each verb's parser; one added or renamed there must
    // be changed here too.
    return {DataRootOption, LanguageOption, ProgressOption, QStringLiteral("help")};
}

const Verb *CommandLine::find(const QString &name) const
{
    // The pointer leads into m_verbs and holds as long as that vector is not changed.
    for (const Verb &verb : m_verbs)
        if (verb.name == name)
            return &verb;
    return nullptr;
}

void CommandLine::writeOverview(QTextStream &out) const
{
    const QString program = programName();
    out << "Usage: " << program << " [VERB [OPTIONS] [ARGUMENTS]]\n\n"
        << "Without a verb the program opens its window. With a verb it runs without a window\n"
        << "on the usual data root and exits with status 0 on success, 1 when the work failed\n"
        << "and 2 when the command line was wrong.\n\nVerbs:\n";
    // The longest name sets the column: with 11 characters each name is padded to 13, so all
    // summaries line up two spaces after it.
    int width = 0;
    for (const Verb &verb : m_verbs)
        width = std::max(width, int(verb.name.size()));
    for (const Verb &verb : m_verbs)
        out << "  " << verb.name.leftJustified(width + 2) << verb.summary << '\n';
    out << "\nOptions of every verb:\n"
        << "  --data-root DIR  work on the data root DIR instead of the usual one\n"
        << "  --language NAME  messages in NAME (german, english, spanish, french, portuguese,\n"
        << "                   italian) instead of the data root's language\n"
        << "  --progress       a progress line per tenth of the work, terminal or not\n"
        << "  --help           the verb's own options\n\n"
        << "Without a verb:\n"
        << "  --version, -v    the program's version\n"
        << "  FILE …           opens the import window on each vCard or CSV file\n\n"
        << "See '" << program << " VERB --help'.\n";
    out.flush();
}

int CommandLine::run(const QStringList &arguments, QTextStream &out, QTextStream &err,
                     bool terminal)
{
    VerbOutput output(out, err, terminal);
    // value() gives an empty string when there is no argument, which leads to the overview below
    // instead of an index out of range.
    QString verbName = arguments.value(1);
    if (verbName.isEmpty() || verbName == QLatin1String("--help") ||
        verbName == QLatin1String("-h") || verbName == QLatin1String("help")) {
        writeOverview(out);
        return ExitOk;
    }
    if (verbName == QLatin1String("--version") || verbName == QLatin1String("-v")) {
        out << versionLine() << '\n';
        out.flush();
        return ExitOk;
    }
    useLanguageOfArguments(arguments);
    // A verb of two words ("carddav add") takes the next argument as its second word.
    int verbWords = 1;
    // The two-word name is tried first, so it wins over a one-word verb of the same beginning. The
    // second word then no longer counts as an argument.
    if (arguments.size() > 2 && find(verbName + QLatin1Char(' ') + arguments.at(2))) {
        verbName += QLatin1Char(' ') + arguments.at(2);
        verbWords = 2;
    }
    const Verb *verb = find(verbName);
    if (!verb) {
        // Collects the second words of a group: for "carddav" a verb "carddav add" yields "add",
        // the part from position 8. If the list stays empty, the name is simply unknown.
        QStringList second;
        for (const Verb &v : m_verbs)
            if (v.name.startsWith(verbName + QLatin1Char(' ')))
                second << v.name.mid(verbName.size() + 1);
        const QString next = arguments.value(2);
        if (!second.isEmpty() && (next == QLatin1String("--help") || next == QLatin1String("-h"))) {
            out << "Usage: " << programName() << ' ' << verbName << " VERB [OPTIONS]\n\nVerbs:\n";
            for (const Verb &v : m_verbs)
                if (v.name.startsWith(verbName + QLatin1Char(' ')))
                    out << "  " << v.name.leftJustified(18) << v.summary << '\n';
            out << "\nSee '" << programName() << ' ' << verbName << " VERB --help'.\n";
            out.flush();
            return ExitOk;
        }
        if (!second.isEmpty())
            output.error(translate("messageVerbNeedsWord", "'%1' braucht eines von: %2")
                             .arg(verbName, second.join(QStringLiteral(", "))));
        else
            output.error(
                translate("messageUnknownVerb", "unknown verb '%1'; '%2 --help' lists the verbs")
                    .arg(verbName, programName()));
        return ExitUsage;
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(verb->summary);
    // Makes "-language" mean the same as "--language" instead of a row of one-letter options, in
    // line with rawOption().
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows the verb's options."));
    const QCommandLineOption rootOption(
        DataRootOption, QStringLiteral("Works on the data root <DIR>."), QStringLiteral("DIR"));
    const QCommandLineOption languageOption(
        LanguageOption, QStringLiteral("Messages in language <NAME> (german, english, …)."),
        QStringLiteral("NAME"));
    const QCommandLineOption progressOption(
        ProgressOption, QStringLiteral("A progress line per tenth of the work."));
    parser.addOption(helpOption);
    parser.addOption(rootOption);
    parser.addOption(languageOption);
    parser.addOption(progressOption);
    if (verb->addOptions)
        verb->addOptions(parser);
    // The verb takes the place of the program's name in the usage line.
    QStringList rest = arguments.mid(1 + verbWords);
    rest.prepend(arguments.value(0) + QLatin1Char(' ') + verbName);
    // parse() only reports errors, whereas process() would print them and end the program itself,
    // past the streams and exit codes used here.
    if (!parser.parse(rest)) {
        output.error(parser.errorText());
        return ExitUsage;
    }
    // Answered before the data root is touched, so asking for help never sets one up.
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        // Puts the verb into the usage line where the executable's name stands before "[options]";
        // a text without that match stays unchanged.
        help.replace(QFileInfo(arguments.value(0)).fileName() + QLatin1String(" [options]"),
                     programName() + QLatin1Char(' ') + verbName + QLatin1String(" [options]"));
        out << help;
        out.flush();
        return ExitOk;
    }
    // The earlier language step passed over an unknown name in silence, as nothing was parsed yet;
    // here it ends the run.
    if (parser.isSet(languageOption) &&
        Localizer::languageIndex(parser.value(languageOption)) < 0) {
        output.error(translate("messageUnknownLanguage", "unknown language '%1'; one of: %2")
                         .arg(parser.value(languageOption),
                              Localizer::languageNames().join(QStringLiteral(", "))));
        return ExitUsage;
    }
    output.setProgressLines(parser.isSet(progressOption));

    // Such a verb gets the root as typed, or empty, and settles it by itself. The branch comes
    // before any root is looked up or created.
    if (verb->runWithoutRoot) {
        const int status = verb->runWithoutRoot(parser, parser.value(rootOption), output);
        output.endProgress();
        return status;
    }
    Folders folders;
    if (parser.isSet(rootOption)) {
        const QString root = parser.value(rootOption);
        // A path that does not exist counts as a wrong command line and is not created here; a
        // mistyped root would otherwise become a new one.
        if (!QFileInfo(root).isDir()) {
            output.error(translate("messageDataRootNotFolder", "the data root %1 is not a folder")
                             .arg(QDir::toNativeSeparators(root)));
            return ExitUsage;
        }
        // A folder without settings becomes a data root, as on the program's first start.
        QString setupError;
        bool madeNew = false;
        folders = DataRoot::forFolder(root, &setupError, &madeNew);
        if (!folders.found) {
            output.error(setupError);
            return ExitFailed;
        }
        if (madeNew)
            output.message(QStringLiteral("New data root set up in %1")
                               .arg(QDir::toNativeSeparators(folders.root)));
    } else {
        QString setupError;
        folders = DataRoot::discoverForApplication(&setupError);
        // Either sign of failure stops the run. The message holds a line break, so it is folded
        // into one line.
        if (!setupError.isEmpty() || !folders.found) {
            output.error(translate("messageDataRootNotSetUp",
                                   "Der Datenordner konnte nicht eingerichtet "
                                   "werden.\n%1")
                             .arg(setupError)
                             .simplified());
            return ExitFailed;
        }
    }
    setFolders(folders);
    // A root set up just now, or found only now, may name another language.
    useLanguage(folders.res, parser.isSet(languageOption) ? parser.value(languageOption)
                                                          : languageOf(folders.prefIni()));
    // The session ends with this function, which disconnects the store after the verb's status is
    // known.
    VerbSession session(folders, output);
    const int status = verb->run(parser, session);
    output.endProgress();
    return status;
}

// Builds the verb that creates a data root. It uses runWithoutRoot because the usual path refuses
// a --data-root folder that does not exist yet.
Verb CommandLine::initVerb()
{
    Verb verb;
    verb.name = QStringLiteral("init");
    verb.summary =
        QStringLiteral("sets up a data root (the user's own unless --data-root names one)");
    verb.runWithoutRoot = [](const QCommandLineParser &, const QString &dataRoot, VerbOutput &out) {
        const QString root = dataRoot.isEmpty()
                                 ? Folders::userRootIn(QStandardPaths::writableLocation(
                                       QStandardPaths::GenericDataLocation))
                                 : QFileInfo(dataRoot).absoluteFilePath();
        QString error;
        bool madeNew = false;
        // Works for new and existing roots alike; madeNew tells which it was and decides whether
        // the database is touched at all.
        const Folders folders = DataRoot::forFolder(root, &error, &madeNew);
        if (!folders.found) {
            out.error(error);
            return int(ExitFailed);
        }
        if (madeNew) {
            // Ready for the first verb or start: the database upgraded, its index made.
            setFolders(folders);
            // Lives only in this block, so the new database is disconnected before success is
            // reported. Opening it with quiet set leaves out the upgrade notices, which would only
            // confuse on a fresh root.
            VerbSession session(folders, out);
            if (!session.openDatabase(true))
                return int(ExitFailed);
        }
        // An existing root is a success too, so a script may run init repeatedly.
        out.message((madeNew ? QStringLiteral("New data root set up in %1")
                             : QStringLiteral("Data root %1 already set up"))
                        .arg(QDir::toNativeSeparators(folders.root)));
        return int(ExitOk);
    };
    return verb;
}
