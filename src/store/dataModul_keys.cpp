#include "contactWriter.h"
#include "dataModul.h"

// The uniqueness of the contacts' sync keys: the phones update and delete by key, so a key that
// two contacts share would reach both people.

bool Tdata::ensureUniqueKeys()
{
    if (!isConnected()) {
        m_lastError = noConnectionText();
        return false;
    }
    try {
        ContactWriter(*this).makeKeysUnique();
    } catch (const DbError &e) {
        m_lastError = e.text();
        return false;
    }
    return true;
}
