#pragma once

#include "cli/commandLine.h"

#include <vector>

// The verbs of the program, one row each, in the order `crvp --help` lists them. A verb's code
// lives beside its feature; this table only names it.
std::vector<Verb> programVerbs();
