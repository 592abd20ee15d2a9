#include "cli/commandLine.h"

// The verbs of the program, in the order `crvp --help` lists them.
std::vector<Verb> CommandLine::programVerbs()
{
    return {};
}
