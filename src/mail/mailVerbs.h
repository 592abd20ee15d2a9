#pragma once

#include "cli/commandLine.h"

namespace MailVerbs {
// `crvp mail (TEMPLATE | --subject TEXT --body FILE.html) [--attach FILE]… [--search TEXT |
// --to ADDRESS] [--resume RUN] [--no-sender-copy]`
Verb mailVerb();
} // namespace MailVerbs
