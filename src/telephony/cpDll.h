#pragma once

#include <QString>
#include <cstdint>

struct timeval;

// The CAPI 2.0 driver library, loaded at run time (one per process). On Linux that is
// libcapi20.so.3, whose capi20_* functions are the standard's operating-system interface. The
// environment variable CRVP_CAPI_LIBRARY names another file to load instead; the tests use it to
// load their simulator.
class CapiLibrary
{
public:
    enum State { Loaded = 0, NotLoaded = 1, NotFound = 2, NotInstalled = 3 };

    struct Functions {
        unsigned (*isInstalled)() = nullptr;
        unsigned (*registerAppl)(unsigned, unsigned, unsigned, unsigned *) = nullptr;
        unsigned (*release)(unsigned) = nullptr;
        unsigned (*putMessage)(unsigned, unsigned char *) = nullptr;
        unsigned (*getMessage)(unsigned, unsigned char **) = nullptr;
        unsigned (*waitForMessage)(unsigned, struct timeval *) = nullptr;
        unsigned char *(*getManufacturer)(unsigned, unsigned char *) = nullptr;
        unsigned char *(*getVersion)(unsigned, unsigned char *) = nullptr;
        unsigned char *(*getSerialNumber)(unsigned, unsigned char *) = nullptr;
        unsigned (*getProfile)(unsigned, unsigned char *) = nullptr;
    };

    static CapiLibrary &instance();

    // Loads the library unless the state is Loaded already: NotFound when the file cannot be
    // loaded or lacks a function, NotInstalled when it reports CAPI as not installed (it stays
    // loaded then), else Loaded.
    State load();
    void unload();
    State state() const { return m_state; }
    // The state's text, naming the library file; empty for any other value.
    QString stateText() const { return stateText(m_state); }
    QString stateText(int state) const;
    // The file name that is loaded (the default or CRVP_CAPI_LIBRARY).
    QString libraryName() const;
    // The functions; valid only in state Loaded (isInstalled also in NotInstalled).
    const Functions &functions() const { return m_functions; }

private:
    CapiLibrary() = default;
    void *m_handle = nullptr;
    State m_state = NotLoaded;
    Functions m_functions;
};
