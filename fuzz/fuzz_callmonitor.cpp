// Lines of a router's call-monitor port.
#include "telephony/callMonitorClient.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Empty input still parses one empty line, since split() keeps empty pieces.
    for (const QByteArray &line : bytes.split('\n')) {
        // Fresh for each line, so an earlier line's message cannot hide a refusal that gives no
        // reason.
        QString error;
        const auto e = CallMonitorEvent::parse(line, &error);
        if (e == std::nullopt && error.isEmpty())
            std::abort();
    }
    return 0;
}
