#pragma once

#include "cpConst.h"

#include <cstdint>
#include <memory>
#include <vector>

// One logical connection (PLCI and, once the B3 connection is up, NCCI).
struct CapiConnection {
    uint32_t plci() const { return m_plci; }
    // Also sets the controller to the PLCI's low byte.
    void setPlci(uint32_t plci)
    {
        m_plci = plci;
        controller = plci & 0xFF;
    }
    uint32_t id = 0;
    const void *tag = nullptr;
    uint16_t connectType = 0;
    uint16_t disconnectType = Capi::NotCleared;
    uint16_t state = Capi::StateIdle;
    uint32_t controller = 0;
    uint32_t ncci = 0;
    // The message number of the CONNECT_IND of an incoming call, which its CONNECT_RESP repeats.
    uint16_t connectIndNumber = 0;

private:
    uint32_t m_plci = 0;
};

// The live connections, in creation order. Lookups give the first match or nullptr.
class CapiConnections
{
public:
    // A new connection whose id is one more than the highest id in the table (1 after
    // 0x7FFFFFFE, and for an empty table).
    CapiConnection *createConnection();
    // Removes and destroys the connection; the caller's pointer is cleared.
    void freeConnection(CapiConnection *&c);
    // Whether the connection is still in the table; else the caller's pointer is cleared.
    bool validate(CapiConnection *&c) const;
    CapiConnection *byController(uint32_t controller) const;
    CapiConnection *byPlci(uint32_t plci) const;
    CapiConnection *byNcci(uint32_t ncci) const;
    CapiConnection *byId(uint32_t id) const;
    CapiConnection *byTag(const void *tag) const;
    int count() const { return static_cast<int>(m_items.size()); }
    CapiConnection *item(int i) const { return m_items.at(i).get(); }

private:
    template <typename P> CapiConnection *find(P pred) const
    {
        for (const auto &c : m_items)
            if (pred(*c))
                return c.get();
        return nullptr;
    }
    std::vector<std::unique_ptr<CapiConnection>> m_items;
};
