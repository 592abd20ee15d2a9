/*
 * Loads the CAPI driver with dlopen and resolves its entry points into one table of function
 * pointers. load() opens the file, asks whether CAPI is installed and looks up the other
 * functions; the full table is stored only when all of them are found. unload() makes pointers
 * copied from the table invalid, so their users must have finished first.
 */
#include "cpDll.h"

#include <QFileInfo>
#include <dlfcn.h>

namespace {
constexpr const char *defaultLibrary = "libcapi20.so.3";
}

CapiLibrary &CapiLibrary::instance()
{
    static CapiLibrary library;
    return library;
}

QString CapiLibrary::libraryName() const
{
    // The environment is read at each call, and an empty variable counts as unset.
    const QByteArray custom = qgetenv("CRVP_CAPI_LIBRARY");
    return custom.isEmpty() ? QString::fromLatin1(defaultLibrary) : QString::fromLocal8Bit(custom);
}

QString CapiLibrary::stateText(int state) const
{
    const QString file = QFileInfo(libraryName()).fileName();
    switch (state) {
    case Loaded:
        return QStringLiteral("CAPI 2.0 installed (%1)").arg(file);
    case NotLoaded:
        return QStringLiteral("%1 not loaded.").arg(file);
    case NotFound:
        return QStringLiteral("File \"%1\" not found.").arg(file);
    case NotInstalled:
        return QStringLiteral("CAPI 2.0 not installed (%1).").arg(file);
    default:
        return QString();
    }
}

CapiLibrary::State CapiLibrary::load()
{
    if (m_state == Loaded)
        return m_state;
    // After NotInstalled the handle is still open, so a later call skips dlopen and asks the
    // driver again.
    if (!m_handle) {
        // RTLD_NOW makes unresolved functions fail here, at loading, and not at a later call into
        // the driver.
        m_handle = dlopen(libraryName().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return m_state = NotFound;
    }
    Functions f;
    const auto find = [this](auto &fn, const char *name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(m_handle, name));
        return fn != nullptr;
    };
    if (!find(f.isInstalled, "capi20_isinstalled")) {
        // unload() sets NotLoaded, so the final state is assigned after it.
        unload();
        return m_state = NotFound;
    }
    if (f.isInstalled() != 0) {
        m_functions = Functions();
        m_functions.isInstalled = f.isInstalled;
        return m_state = NotInstalled;
    }
    const bool all = find(f.registerAppl, "capi20_register") && find(f.release, "capi20_release") &&
                     find(f.putMessage, "capi20_put_message") &&
                     find(f.getMessage, "capi20_get_message") &&
                     find(f.waitForMessage, "capi20_waitformessage") &&
                     find(f.getManufacturer, "capi20_get_manufacturer") &&
                     find(f.getVersion, "capi20_get_version") &&
                     find(f.getSerialNumber, "capi20_get_serial_number") &&
                     find(f.getProfile, "capi20_get_profile");
    if (!all) {
        unload();
        return m_state = NotFound;
    }
    m_functions = f;
    return m_state = Loaded;
}

void CapiLibrary::unload()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_functions = Functions();
    m_state = NotLoaded;
}
