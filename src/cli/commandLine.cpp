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

namespace {
// The name the user types; messages and the usage line use it.
QString programName()
{
    return QStringLiteral("crvp");
}
} // namespace

void VerbOutput::error(const QString &line)
{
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
    endProgress();
    m_out << line << Qt::endl;
}

void VerbOutput::progress(qint64 done, qint64 total, const QString &what)
{
    if (!m_terminal)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool last = total > 0 && done >= total;
    if (!last && m_lastProgressMs >= 0 && now - m_lastProgressMs < 200)
        return;
    m_lastProgressMs = now;
    m_err << QLatin1Char('\r') << what << QLatin1Char(' ') << done;
    if (total > 0)
        m_err << QLatin1Char('/') << total << QStringLiteral(" (") << (done * 100 / total)
              << QStringLiteral("%)");
    m_err << QStringLiteral("\x1b[K") << Qt::flush;
    m_progressShown = true;
}

void VerbOutput::endProgress()
{
    if (!m_progressShown)
        return;
    m_err << Qt::endl;
    m_progressShown = false;
    m_lastProgressMs = -1;
}

VerbSession::VerbSession(const Folders &folders, VerbOutput &out) : m_folders(folders), m_out(out)
{
}

VerbSession::~VerbSession()
{
    m_list.reset();
    if (m_data)
        m_data->DisconnectFromServer();
}

Settings &VerbSession::settings()
{
    if (!m_settings)
        m_settings = std::make_unique<Settings>(m_folders.prefIni());
    return *m_settings;
}

Tdata &VerbSession::data()
{
    if (!m_data) {
        m_data = std::make_unique<Tdata>();
        m_data->setDatabaseFile(m_folders.database());
        m_data->setStoreSettings(&settings());
    }
    return *m_data;
}

ContactList &VerbSession::list()
{
    if (!m_list)
        m_list = std::make_unique<ContactList>(&data(), &settings());
    return *m_list;
}

bool VerbSession::openDatabase()
{
    Tdata &db = data();
    if (db.isConnected())
        return true;
    if (!db.ConnectToServer()) {
        m_out.error(db.lastError());
        return false;
    }
    int version = 0;
    try {
        version = db.DBVersion();
    } catch (const DbError &e) {
        m_out.error(e.text());
        return false;
    }
    if (version <= 0) {
        m_out.message(translate("messageDatabaseUpdate",
                                "Es wird nun ein Update der Datenbank vorgenommen. Dies kann "
                                "einige je nach Datenbankgröße einige Zeit dauern!"));
        if (!db.DBUpgrade(version)) {
            m_out.error(translate("messageDatabaseUpdateError",
                                  "Das Update der Datenbank ist fehlgeschlagen!") +
                        QLatin1Char(' ') + db.lastError());
            return false;
        }
        m_out.message(
            translate("messageDatabaseUpdateSuccess", "Das Update der Datenbank war erfolgreich!"));
    }
    // Without the index the search scans the table, as the program does.
    if (!db.isReadOnly() && !db.ensureSearchIndex())
        m_out.message(translate("messageSearchIndexFailed",
                                "Der Suchindex konnte nicht angelegt werden; die Suche "
                                "durchsucht alle Kontakte einzeln."));
    // Keys of their own before a verb writes; a store that cannot have it still works as before.
    if (!db.isReadOnly() && (!db.ensureAddedTables() || !db.ensureUniqueKeys()))
        m_out.message(db.lastError());
    return true;
}

int VerbSession::usage(const QString &line)
{
    m_out.error(line);
    return CommandLine::ExitUsage;
}

int VerbSession::failed(const QString &line)
{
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
    return parser.isSet(m_name) ? parser.value(m_name) : QString();
}

QString SearchOption::statement(VerbSession &session, const QString &text, int field)
{
    if (text.isEmpty())
        return QString();
    Tdata &data = session.data();
    return ContactFilter::searchStatement(data.dialect(), text, field, data.hasSearchIndex());
}

CommandLine::CommandLine(std::vector<Verb> verbs) : m_verbs(std::move(verbs)) {}

bool CommandLine::wantsVerb(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString &first = arguments.at(1);
    // Options of the window toolkit (-platform, -style …) start the program as usual.
    return !first.startsWith(QLatin1Char('-')) || first == QLatin1String("--help") ||
           first == QLatin1String("-h");
}

const Verb *CommandLine::find(const QString &name) const
{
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
    int width = 0;
    for (const Verb &verb : m_verbs)
        width = std::max(width, int(verb.name.size()));
    for (const Verb &verb : m_verbs)
        out << "  " << verb.name.leftJustified(width + 2) << verb.summary << '\n';
    out << "\nOptions of every verb:\n"
        << "  --data-root DIR  work on the data root DIR instead of the usual one\n"
        << "  --help           the verb's own options\n\n"
        << "See '" << program << " VERB --help'.\n";
    out.flush();
}

int CommandLine::run(const QStringList &arguments, QTextStream &out, QTextStream &err,
                     bool terminal)
{
    VerbOutput output(out, err, terminal);
    QString verbName = arguments.value(1);
    if (verbName.isEmpty() || verbName == QLatin1String("--help") ||
        verbName == QLatin1String("-h") || verbName == QLatin1String("help")) {
        writeOverview(out);
        return ExitOk;
    }
    // A verb of two words ("carddav add") takes the next argument as its second word.
    int verbWords = 1;
    if (arguments.size() > 2 && find(verbName + QLatin1Char(' ') + arguments.at(2))) {
        verbName += QLatin1Char(' ') + arguments.at(2);
        verbWords = 2;
    }
    const Verb *verb = find(verbName);
    if (!verb) {
        QStringList second;
        for (const Verb &v : m_verbs)
            if (v.name.startsWith(verbName + QLatin1Char(' ')))
                second << v.name.mid(verbName.size() + 1);
        if (!second.isEmpty())
            output.error(QStringLiteral("'%1' needs one of: %2")
                             .arg(verbName, second.join(QStringLiteral(", "))));
        else
            output.error(QStringLiteral("unknown verb '%1'; '%2 --help' lists the verbs")
                             .arg(verbName, programName()));
        return ExitUsage;
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(verb->summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows the verb's options."));
    const QCommandLineOption rootOption(QStringLiteral("data-root"),
                                        QStringLiteral("Works on the data root <DIR>."),
                                        QStringLiteral("DIR"));
    parser.addOption(helpOption);
    parser.addOption(rootOption);
    if (verb->addOptions)
        verb->addOptions(parser);
    // The verb takes the place of the program's name in the usage line.
    QStringList rest = arguments.mid(1 + verbWords);
    rest.prepend(arguments.value(0) + QLatin1Char(' ') + verbName);
    if (!parser.parse(rest)) {
        output.error(parser.errorText());
        return ExitUsage;
    }
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        help.replace(QFileInfo(arguments.value(0)).fileName() + QLatin1String(" [options]"),
                     programName() + QLatin1Char(' ') + verbName + QLatin1String(" [options]"));
        out << help;
        out.flush();
        return ExitOk;
    }

    if (verb->runWithoutRoot) {
        const int status = verb->runWithoutRoot(parser, parser.value(rootOption), output);
        output.endProgress();
        return status;
    }
    Folders folders;
    if (parser.isSet(rootOption)) {
        const QString root = parser.value(rootOption);
        if (!QFileInfo(root).isDir()) {
            output.error(QStringLiteral("the data root %1 is not a folder")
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
    VerbSession session(folders, output);
    const int status = verb->run(parser, session);
    output.endProgress();
    return status;
}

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
        const Folders folders = DataRoot::forFolder(root, &error, &madeNew);
        if (!folders.found) {
            out.error(error);
            return int(ExitFailed);
        }
        out.message((madeNew ? QStringLiteral("New data root set up in %1")
                             : QStringLiteral("Data root %1 already set up"))
                        .arg(QDir::toNativeSeparators(folders.root)));
        return int(ExitOk);
    };
    return verb;
}
