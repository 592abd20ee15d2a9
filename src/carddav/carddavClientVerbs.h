#pragma once

#include "cli/commandLine.h"

// `crvp carddav add|list|remove`: the CardDAV accounts this desktop syncs with.
namespace CarddavClientVerbs {
Verb addVerb();
Verb listVerb();
Verb removeVerb();
} // namespace CarddavClientVerbs
