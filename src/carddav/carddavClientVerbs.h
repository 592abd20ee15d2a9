#pragma once

#include "cli/commandLine.h"

// `crvp carddav add|list|remove|sync`: the CardDAV accounts this desktop syncs with.
namespace CarddavClientVerbs {
Verb addVerb();
Verb listVerb();
Verb removeVerb();
Verb syncVerb();
} // namespace CarddavClientVerbs
