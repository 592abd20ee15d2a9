#pragma once

#include <QString>

// Replication keys: the MD5 digest of a text in the 8-bit code page, as 32 lower-case
// hexadecimal digits.
namespace KeyDigest {
QString digest(const QString &text);
// Key of a contact that existed before keys were introduced: "crvp" followed by its id.
QString forExistingContact(qint64 id);
// Key of a new contact: "crvp", the current date and time in the user's short date and long
// time format. The key input has a resolution of one second: a caller that finds the key taken
// asks again with attempt 1, 2, ... which adds "#" and the attempt to the input.
QString forNewContact(int attempt = 0);
} // namespace KeyDigest
