#pragma once

#include "cli/commandLine.h"

#include <QString>
#include <QStringList>

// `crvp list`, `crvp show` and `crvp query`: contacts read by scripts and mail programs.
namespace LookupVerbs {
Verb listVerb();
Verb showVerb();
Verb queryVerb();

// The addresses of a mail field: the pieces between commas, semicolons and blanks that hold
// an "@", each once, in their order.
QStringList mailAddresses(const QString &field);
// One line of the query's answer: address, name and note separated by tabs. Tabs, line breaks
// and other control characters inside a value become blanks, runs of blanks one, so that a
// stored value never breaks the line form.
QString queryLine(const QString &address, const QString &name, const QString &note);
} // namespace LookupVerbs
