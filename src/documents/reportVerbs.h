#pragma once

#include "cli/commandLine.h"

// `crvp report LAYOUT --pdf FILE` and `crvp report --list`: reports and labels without a window.
namespace ReportVerbs {
Verb reportVerb();
} // namespace ReportVerbs
