/*
 * Keeps the table of live connections and finds them by id, address or tag. The table owns the
 * objects, and their addresses stay the same while it grows, so callers may hold plain pointers.
 * After code that may free a connection, such a pointer must go through validate() before it is
 * used again.
 */
#include "cpConnec.h"

#include <algorithm>

CapiConnection *CapiConnections::createConnection()
{
    uint32_t highest = 0;
    for (const auto &c : m_items)
        highest = std::max(highest, c->id);
    auto c = std::make_unique<CapiConnection>();
    // With ids 3 and 7 in the table the next is 8; once 7 is freed, 4 follows 3, so an id can come
    // back.
    c->id = highest == 0x7FFFFFFE ? 1 : highest + 1;
    m_items.push_back(std::move(c));
    return m_items.back().get();
}

void CapiConnections::freeConnection(CapiConnection *&c)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [c](const auto &item) { return item.get() == c; });
    if (it != m_items.end())
        m_items.erase(it);
    c = nullptr;
}

// Compares addresses without reading through c, so a pointer to a destroyed connection may be
// passed.
bool CapiConnections::validate(CapiConnection *&c) const
{
    if (c && find([c](const CapiConnection &item) { return &item == c; }))
        return true;
    c = nullptr;
    return false;
}

CapiConnection *CapiConnections::byController(uint32_t controller) const
{
    return find([controller](const CapiConnection &c) { return c.controller == controller; });
}
CapiConnection *CapiConnections::byPlci(uint32_t plci) const
{
    return find([plci](const CapiConnection &c) { return c.plci() == plci; });
}
CapiConnection *CapiConnections::byNcci(uint32_t ncci) const
{
    return find([ncci](const CapiConnection &c) { return c.ncci == ncci; });
}
CapiConnection *CapiConnections::byId(uint32_t id) const
{
    return find([id](const CapiConnection &c) { return c.id == id; });
}
CapiConnection *CapiConnections::byTag(const void *tag) const
{
    return find([tag](const CapiConnection &c) { return c.tag == tag; });
}
