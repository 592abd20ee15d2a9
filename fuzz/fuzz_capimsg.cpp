// CAPI messages as a driver hands them over: every kind, lengths that lie. What parses must
// encode to bytes that parse back to the same encoding.
#include "telephony/cpMsg.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto m = CapiMessage::parse(reinterpret_cast<const char *>(data), size, &error);
    if (!m) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const QByteArray once = m->encode();
    const auto again = CapiMessage::parse(once.constData(), once.size());
    if (!again || again->encode() != once)
        std::abort();
    if (const auto c = ConnectInd::from(*m)) {
        (void)c->callingPartyNumber.contents.size();
        BProtocol b;
        (void)BProtocol::parse(c->bc, b);
    }
    for (const CapiMessage::Value &v : m->values()) {
        BProtocol b;
        (void)BProtocol::parse(v.data, b);
        (void)CallingPartyNumber::parse(v.data);
    }
    (void)m->info();
    (void)m->reason();
    return 0;
}
