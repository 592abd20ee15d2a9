#include "cpInfo.h"
#include "cpDll.h"

#include <cstring>

namespace {
QString zeroTerminated(const unsigned char *buf, int size)
{
    const void *end = std::memchr(buf, 0, size);
    const int n = end ? static_cast<int>(static_cast<const unsigned char *>(end) - buf) : size;
    return QString::fromLatin1(reinterpret_cast<const char *>(buf), n);
}
} // namespace

CapiInfo::CapiInfo(uint32_t controller) : m_controller(controller)
{
    CapiLibrary &lib = CapiLibrary::instance();
    if (lib.load() != CapiLibrary::Loaded) {
        m_error = lib.state();
        m_errorString = lib.stateText();
    }
}

QString CapiInfo::manufacturer()
{
    if (!isAvailable())
        return QString();
    unsigned char buf[64] = {};
    CapiLibrary::instance().functions().getManufacturer(m_controller, buf);
    return zeroTerminated(buf, sizeof buf);
}

QString CapiInfo::versionText(uint32_t capiMajor, uint32_t capiMinor, uint32_t manuMajor,
                              uint32_t manuMinor)
{
    if (capiMajor > 0xFFFF) {
        capiMajor &= 0xFFFF;
        capiMinor &= 0xFFFF;
        manuMajor &= 0xFFFF;
        manuMinor &= 0xFFFF;
    }
    return QStringLiteral("CAPI: %1.%2  Version: %3.%4")
        .arg(capiMajor)
        .arg(capiMinor)
        .arg(manuMajor)
        .arg(manuMinor);
}

QString CapiInfo::version()
{
    if (!isAvailable())
        return QString();
    unsigned char buf[4 * sizeof(unsigned)] = {};
    if (!CapiLibrary::instance().functions().getVersion(m_controller, buf))
        return QString();
    unsigned v[4];
    std::memcpy(v, buf, sizeof v);
    return versionText(v[0], v[1], v[2], v[3]);
}

QString CapiInfo::serialNumber()
{
    if (!isAvailable())
        return QString();
    unsigned char buf[8] = {};
    m_error = CapiLibrary::instance().functions().getSerialNumber(m_controller, buf) ? 0 : 0x1009;
    return zeroTerminated(buf, sizeof buf);
}
