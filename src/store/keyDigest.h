#pragma once

#include <QString>

// Replication keys: the MD5 digest of a text in the 8-bit code page, as 32 lower-case
// hexadecimal digits.
namespace KeyDigest {
QString digest(const QString &text);
// Key of a contact that existed before keys were introduced: "crvp" followed by its id.
QString forExistingContact(qint64 id);
// Key of a new contact: the digest of "crvp", the current date and time in the user's short date
// and long time format, and 16 random bytes. The time alone has a resolution of one second, and
// two writers (two desktops on one server store) could make the same key in the same second from
// the same input; the random bytes make that as unlikely as any clash of two digests, and the
// unique index on the key refuses what is left.
QString forNewContact();
// The same for any key input: digest of the input in the 8-bit code page and 16 random bytes.
QString withRandom(const QString &input);
} // namespace KeyDigest
