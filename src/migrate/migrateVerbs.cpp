/*
 * Builds the command-line verb that copies a whole store into another one. The verb is a value
 * holding callbacks: one registers the options, the other checks them, turns them into store
 * addresses and passwords and passes these to StoreMigration::migrate. The options are checked and
 * the passwords looked up before the copy starts. The copy reports back through a result, whose
 * problems, error or table sums are printed here.
 */
#include "migrateVerbs.h"

#include "base/settings.h"
#include "storeMigration.h"

#include <QDir>

namespace MigrateVerbs {

// `crvp migrate [--from URL] --to URL`: copies a whole store to a new one, checked row by row.
Verb migrateVerb()
{
    Verb verb;
    verb.name = QStringLiteral("migrate");
    verb.summary = QStringLiteral("copies the whole store into a new one (SQLite file or MariaDB)");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({QStringLiteral("from"),
                          QStringLiteral("The store to copy (default: the data root's "
                                         "data/crvp.sqlite): sqlite:FILE or "
                                         "mariadb://USER@HOST:PORT/DATABASE."),
                          QStringLiteral("URL")});
        parser.addOption({QStringLiteral("to"),
                          QStringLiteral("The new store: sqlite:FILE (a new or empty file) or "
                                         "mariadb://USER@HOST:PORT/DATABASE (a database without "
                                         "the store's tables). The password comes from "
                                         "CRVP_DB_PASSWORD, the password stored in the database "
                                         "dialog for that user and server, or a prompt."),
                          QStringLiteral("URL")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        VerbOutput &out = session.out();
        // A store named without its option would otherwise be ignored, and with no --from the
        // default store would be copied instead.
        if (!parser.positionalArguments().isEmpty())
            return session.usage(
                QStringLiteral("migrate takes no arguments, only --from and --to"));
        if (!parser.isSet(QStringLiteral("to")))
            return session.usage(QStringLiteral("name the new store: crvp migrate --to URL"));
        QString error;
        StoreMigration::Options options;
        const auto from =
            parser.isSet(QStringLiteral("from"))
                ? StoreUrl::parse(parser.value(QStringLiteral("from")), &error)
                : StoreUrl::parse(QStringLiteral("sqlite:") + session.folders().database(), &error);
        // Parsed only when the source address was valid, so error still holds the message of the
        // address that failed first.
        const auto to =
            from ? StoreUrl::parse(parser.value(QStringLiteral("to")), &error) : std::nullopt;
        if (!from || !to)
            return session.usage(error);
        options.from = *from;
        options.to = *to;
        options.res = session.folders().res;
        PasswordSources sources;
        sources.settings = &session.settings();
        // The pairs point into options, so a password that is found lands there directly. A store
        // file needs none and is skipped.
        for (auto [url, password] : {std::pair{&options.from, &options.fromPassword},
                                     {&options.to, &options.toPassword}}) {
            if (!url->isServer())
                continue;
            const auto found = resolvePassword(*url, sources, &error);
            if (!found)
                return session.failed(error);
            *password = *found;
        }
        // Holds out by reference, which is enough because migrate() calls it only while it runs.
        options.progress = [&out](qint64 done, qint64 total) {
            out.progress(done, total, QStringLiteral("rows"));
        };
        const StoreMigration::Result result = StoreMigration::migrate(options);
        // Ends the progress display after a failed copy too, before other lines are printed.
        out.endProgress();
        // The problems come before the error, because the error's text can refer to them as listed
        // above.
        for (const QString &problem : result.problems)
            out.error(problem);
        if (!result.ok)
            return session.failed(result.error);
        if (result.replacedUnfinished)
            out.message(QStringLiteral("%1 held an unfinished copy; it was replaced")
                            .arg(options.to.text()));
        qint64 rows = 0;
        for (const StoreMigration::TableSum &sum : result.tables) {
            out.result(sum.line());
            rows += sum.rows;
        }
        out.message(QStringLiteral("%1 rows copied from %2 to %3 and checked")
                        .arg(rows)
                        .arg(options.from.text(), options.to.text()));
        return int(CommandLine::ExitOk);
    };
    return verb;
}

} // namespace MigrateVerbs
