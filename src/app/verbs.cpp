/*
 * Builds the program's verb table by calling one factory function per verb, so adding a verb takes
 * its header here and an entry in the list.
 */
#include "verbs.h"

#include "backup/backupVerbs.h"
#include "carddav/carddavClientVerbs.h"
#include "carddav/carddavServerVerbs.h"
#include "documents/reportVerbs.h"
#include "exchange/exchangeVerbs.h"
#include "exchange/lookupVerbs.h"
#include "mail/mailVerbs.h"
#include "migrate/migrateVerbs.h"

std::vector<Verb> programVerbs()
{
    // Order runs left to right, then down: import is second, export third. The braced list copies
    // its elements into the vector, so Verb must stay copyable.
    return {
        CommandLine::initVerb(),        ExchangeVerbs::importVerb(),
        ExchangeVerbs::exportVerb(),    BackupVerbs::backupVerb(),
        BackupVerbs::restoreVerb(),     ReportVerbs::reportVerb(),
        MailVerbs::mailVerb(),          MigrateVerbs::migrateVerb(),
        LookupVerbs::listVerb(),        LookupVerbs::showVerb(),
        LookupVerbs::queryVerb(),       CarddavClientVerbs::addVerb(),
        CarddavClientVerbs::listVerb(), CarddavClientVerbs::removeVerb(),
        CarddavClientVerbs::syncVerb(), CarddavServerVerbs::carddavVerb(),
    };
}
