#include "backup/backupVerbs.h"
#include "cli/commandLine.h"
#include "exchange/exchangeVerbs.h"

// The verbs of the program, in the order `crvp --help` lists them.
std::vector<Verb> CommandLine::programVerbs()
{
    return {
        ExchangeVerbs::importVerb(),
        ExchangeVerbs::exportVerb(),
        BackupVerbs::backupVerb(),
        BackupVerbs::restoreVerb(),
    };
}
