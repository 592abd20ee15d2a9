#include "base/application.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "cli/commandLine.h"
#include "infoForm.h"
#include "mainForm.h"
#include "platform/singleInstance.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dataRoot.h"
#include "verbs.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <QTextStream>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
// With CRVP_QUIT_AFTER_START=1 the program starts as usual, records its messages instead of
// showing them, and quits after the first activation: stderr gets every message and the data
// root, the exit status says whether the contact list opened. A smoke test of an installation.
void quitAfterStart(Tmain &main)
{
    QTimer::singleShot(0, &main, [&main] {
        main.activate();
        for (const Dialogs::Shown &shown : Dialogs::shown())
            std::fprintf(stderr, "message: %s\n", qPrintable(shown.text));
        const ContactList *list = main.contactList();
        const bool open = list && list->isOpen();
        std::fprintf(stderr, "data root: %s\nlist open: %s, %d contacts\n",
                     qPrintable(QDir::toNativeSeparators(folders().root)), open ? "yes" : "no",
                     open ? list->count() : 0);
        QCoreApplication::exit(open ? 0 : 1);
    });
}
} // namespace

namespace {
// What Qt itself reports while a verb runs (a missing XDG_RUNTIME_DIR under cron, a font
// fallback) is no result of the verb: only its critical and fatal messages reach stderr, the
// rest does so with CRVP_DEBUG=1.
void verbMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    static const bool debug = qEnvironmentVariableIntValue("CRVP_DEBUG") == 1;
    if (type == QtCriticalMsg || type == QtFatalMsg || debug)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The files the window opens in the import wizard (`crvp FILE …`, as the desktop entry passes
// them): the arguments that are no options and name existing files, when the first of them names
// no verb. Empty when the arguments ask for a verb.
QStringList filesToOpen(const QStringList &arguments)
{
    QStringList verbs{QStringLiteral("help")};
    for (const Verb &verb : programVerbs())
        verbs << verb.name;
    if (arguments.size() < 2 || verbs.contains(arguments.at(1)))
        return {};
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--data-root")) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1Char('-')) && files.isEmpty() && a != QLatin1String("-"))
            continue;
        if (!QFileInfo(a).isFile())
            return i == 1 ? QStringList() : files;
        files << QFileInfo(a).absoluteFilePath();
    }
    return files;
}

// A verb runs without a window and without a display.
int runVerb(int argc, char *argv[])
{
    qInstallMessageHandler(verbMessageHandler);
    // Reports are painted, which needs fonts: their verb gets the offscreen platform unless the
    // caller chose one.
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && qstrcmp(argv[1], "report") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine(programVerbs());
    return commandLine.run(QCoreApplication::arguments(), out, err, isatty(fileno(stderr)) != 0);
}
} // namespace

int main(int argc, char *argv[])
{
    Tdata::configureSqlite();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QStringList files = filesToOpen(arguments);
    if (files.isEmpty() && CommandLine::wantsVerb(arguments))
        return runVerb(argc, argv);
    Application app(argc, argv);
    QApplication::setWindowIcon(Tinfo::programIcon());
    // Desktops match the running window to its menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.crvp"));

    // The main window comes first and finds the data root; the data module follows.
    // `--data-root DIR` opens the window on that data root, as the verbs take it.
    QString setupError;
    const int rootOption = arguments.indexOf(QStringLiteral("--data-root"));
    const Folders found = rootOption > 0 && rootOption + 1 < arguments.size()
                              ? DataRoot::forFolder(arguments.at(rootOption + 1), &setupError)
                              : DataRoot::discoverForApplication(&setupError);
    const bool smokeTest = qEnvironmentVariableIntValue("CRVP_QUIT_AFTER_START") == 1;
    if (smokeTest)
        Dialogs::setTestMode(true);
    if (!setupError.isEmpty())
        Dialogs::error(nullptr, translate("messageDataRootNotSetUp",
                                          "Der Datenordner konnte nicht eingerichtet werden.\n%1")
                                    .arg(setupError));
    // One window per data root: a program already running on it takes the files and comes to
    // the front.
    SingleInstance instance(found.found ? found.root : QString());
    if (found.found && !smokeTest) {
        if (instance.handOver(files))
            return 0;
        if (!instance.listen())
            std::fprintf(stderr, "crvp: %s\n", qPrintable(instance.error()));
    }
    Tmain main(found);
    Tdata data;
    main.setData(&data);
    QObject::connect(&instance, &SingleInstance::received, &main, &Tmain::openFiles);
    if (smokeTest)
        quitAfterStart(main);
    main.show();
    main.openFiles(files);
    const int rc = app.exec();
    return rc;
}
