/*
 * Declares the function that makes the command line's migrate verb.
 */
#pragma once

#include "cli/commandLine.h"

namespace MigrateVerbs {
Verb migrateVerb();
}
