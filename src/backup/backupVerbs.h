#pragma once

#include "cli/commandLine.h"

// `crvp backup [DIR]` and `crvp restore ARCHIVE`: backups without a window.
namespace BackupVerbs {
Verb backupVerb();
Verb restoreVerb();
} // namespace BackupVerbs
