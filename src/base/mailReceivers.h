#pragma once

#include <QList>

// The two e-mail receiver lists of the preferences: which contact field (by field number) each
// entry stands for, and the rule that keeps the two lists from naming the same field.
namespace MailReceivers {
// Field numbers of the entries of list 1 ("E-Mail", then the ten definable fields) or list 2
// ("Nicht gewählt" first, then the same entries).
QList<int> fields(int list);
// The entry of list 1 or 2 that stands for a field number; -1 when the list does not offer it.
int indexOf(int list, int field);
// The user set list `changed` (1 or 2) to a new entry; index1 and index2 are both lists' entries
// now. When both name the same field, the answer is the entry the changed list moves to (list 1
// to the entry index list 2 has, which is the next field, or the previous field after the last
// one; list 2 to the entry index list 1 has, the previous entry); otherwise its own entry.
int afterChange(int changed, int index1, int index2);
} // namespace MailReceivers
