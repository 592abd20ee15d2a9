/*
 * Command-line front end to BenchData: it checks the arguments, creates the database and adds
 * groups only when a third argument is given. The exit status is 2 for bad arguments, 1 for an
 * exception while writing and 0 on success.
 */
#include "benchData.h"

#include <QCoreApplication>
#include <QTextStream>

// gen_contacts FILE N [GROUPS]: writes a version-0 database of N contacts (and optional groups).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() < 3) {
        err << "usage: gen_contacts FILE N [GROUPS]\n";
        return 2;
    }
    bool ok = false;
    const int n = args[2].toInt(&ok);
    // Zero is accepted and gives an empty database; "12x" fails the conversion.
    if (!ok || n < 0) {
        err << "N must be a whole number\n";
        return 2;
    }
    try {
        BenchData::makeDatabase(args[1], n);
        if (args.size() > 3)
            BenchData::addGroups(args[1], args[3].toInt());
    } catch (const std::exception &e) {
        err << "gen_contacts: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
