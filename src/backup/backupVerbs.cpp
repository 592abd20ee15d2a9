#include "backupVerbs.h"

#include "backupArchive.h"
#include "base/clock.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFileInfo>

namespace BackupVerbs {

// `crvp backup [DIR]`: the wizard's archive, headless, while the program may be running.
Verb backupVerb()
{
    Verb verb;
    verb.name = QStringLiteral("backup");
    verb.summary = QStringLiteral("writes a backup archive of the data folder");
    verb.arguments = QStringLiteral("[DIR]");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(
            QStringLiteral("DIR"),
            QStringLiteral("Folder for the archive (default: the folder of the last backup)."),
            QStringLiteral("[DIR]"));
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        if (args.size() > 1)
            return session.usage(QStringLiteral("backup takes at most one folder"));
        const QString folder =
            args.isEmpty() ? session.settings().text(Keys::Backup) : args.first();
        if (folder.isEmpty())
            return session.usage(QStringLiteral(
                "no folder given and no backup folder stored; name one: crvp backup DIR"));
        const QString note = Tdata::serverBackupNote(session.settings());
        if (!note.isEmpty())
            session.out().message(note);
        QString archive;
        QString error;
        const bool ok =
            Backup::createBackup(session.folders().data, folder, Clock::now(), &archive, &error,
                                 [&session](int percent) {
                                     session.out().progress(percent, 100, QStringLiteral("backup"));
                                 });
        if (!ok)
            return session.failed(translate("stringError", "Fehler") + QStringLiteral(": ") +
                                  error);
        session.out().message(translate("stringBackup", "Sicherung") + QLatin1Char(' ') +
                              QDir::toNativeSeparators(archive) + QLatin1Char(' ') +
                              translate("stringSuccessfulDone", "erfolgreich erstellt"));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

// `crvp restore ARCHIVE`: the wizard's restore with the same checks; refused while the database
// is open anywhere.
Verb restoreVerb()
{
    Verb verb;
    verb.name = QStringLiteral("restore");
    verb.summary = QStringLiteral("replaces the data folder's files with a backup archive");
    verb.arguments = QStringLiteral("ARCHIVE");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("ARCHIVE"),
                                     QStringLiteral("The backup archive (.zip) to restore."));
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        if (args.size() != 1)
            return session.usage(QStringLiteral("restore takes exactly one archive"));
        const QString archive = args.first();
        if (!QFileInfo(archive).isFile())
            return session.usage(QStringLiteral("the archive %1 does not exist")
                                     .arg(QDir::toNativeSeparators(archive)));
        QString error;
        Backup::ArchiveKind kind = Backup::ArchiveKind::Invalid;
        const bool ok = Backup::restoreBackup(
            session.folders().data, archive, &error, &kind, [&session](int percent) {
                session.out().progress(percent, 100, QStringLiteral("restore"));
            });
        if (!ok)
            return session.failed(translate("stringError", "Fehler") + QStringLiteral(": ") +
                                  error);
        session.out().message(
            translate("stringBackup", "Sicherung") + QLatin1Char(' ') +
            QFileInfo(archive).fileName() + QLatin1Char(' ') +
            translate("stringSuccessfulRestored", "erfolgreich wiederhergestellt"));
        if (kind == Backup::ArchiveKind::Previous)
            session.out().message(translate(
                "messageBackupPreviousVersion",
                "Achtung: Sie haben eine Sicherung einer alten Programmversion (2.x) "
                "wiederhergestellt. Bisherige Synchronisationen mit dem Smartphone werden "
                "ungültig."));
        else
            session.out().message(translate(
                "messageBackupSyncInvalid",
                "Achtung: Bisherige Synchronisationen mit dem Smartphone werden ungültig. Für "
                "eine korrekte Synchronisation müssen Sie alle Daten auf synchronisierten "
                "Smartphones löschen!"));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

} // namespace BackupVerbs
