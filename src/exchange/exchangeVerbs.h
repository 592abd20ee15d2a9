#pragma once

#include "cli/commandLine.h"

// `crvp import FILE …` and `crvp export FILE …`: the import and export without a window.
namespace ExchangeVerbs {
Verb importVerb();
Verb exportVerb();
} // namespace ExchangeVerbs
