#pragma once

#include <QString>
#include <QStringList>

#include "store/vCardWriter.h"

#include <functional>

class Tdata;

// The vCard export written as it is read: one card is built at a time and the cards go to the
// file in pieces of about a MiB, so that the memory it takes does not grow with the number of
// contacts.
namespace VCardExport {

// Calls card() for each contact of "SELECT DISTINCT contacts.id, <every column> FROM contacts
// <filter>", in the statement's order, with its columns, server key, modification time and the
// names of its groups (each name once, in the database's order of names); stops when card()
// returns false. Throws DbError.
void forEachCard(Tdata &data, const QString &filter,
                 const std::function<bool(const VCardWriter::Card &card)> &card);

// Writes the vCards of those contacts one after the other (the bytes of ContactExport::vCards)
// under a temporary name in the target's folder, renamed into place when complete; *count gets
// the number of cards. Throws DbError (the target is left as it was); false with a message for
// the user when the file cannot be written.
bool writeFile(Tdata &data, const QString &fileName, const QString &filter,
               VCardWriter::Version version, const QStringList &freeNames, int *count,
               QString *error);

} // namespace VCardExport
