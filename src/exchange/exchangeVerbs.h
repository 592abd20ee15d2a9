#pragma once

#include "cli/commandLine.h"

// `crvp import FILE …` and `crvp export FILE …`: the import and export without a window.
namespace ExchangeVerbs {
Verb importVerb();
Verb exportVerb();
// The ids of the groups named, each name naming exactly one group; ExitOk, or ExitFailed with
// the reason on stderr.
int resolveGroups(VerbSession &session, const QStringList &names, QStringList *groupIds);
} // namespace ExchangeVerbs
