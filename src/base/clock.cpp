/*
 * Hands out the current time: from the installed function if there is one, otherwise the system's
 * local time.
 */
#include "clock.h"

namespace {
std::function<QDateTime()> &nowFunction()
{
    static std::function<QDateTime()> fn;
    return fn;
}
} // namespace

QDateTime Clock::now()
{
    const auto &fn = nowFunction();
    return fn ? fn() : QDateTime::currentDateTime();
}

QDate Clock::today()
{
    return now().date();
}

void Clock::setNowFunction(std::function<QDateTime()> fn)
{
    nowFunction() = std::move(fn);
}
