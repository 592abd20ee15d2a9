#pragma once

#include <QDateTime>
#include <functional>

// The one source of "now" for keys, time stamps and birthdays, replaceable by tests.
namespace Clock {
QDateTime now();
QDate today();
// Installs a fixed clock; an empty function restores the system clock.
void setNowFunction(std::function<QDateTime()> fn);
} // namespace Clock
