#pragma once

#include <QSqlDatabase>
#include <QString>

struct sqlite3;

// Names in the order German readers expect (dictionary order: "Ö" with "O", "ß" as "ss", "Ç" with
// "C", case and accents only deciding between otherwise equal names), by ICU's German collator.
// On SQLite it is the collation `german` of every connection the program opens; texts the
// collator finds equal but that differ are ordered by their bytes, so that the order is total.
namespace GermanCollation {

// The name SQL gives it: "ORDER BY lastname COLLATE german".
inline constexpr char name[] = "german";

// Registers the collation on a connection; false when ICU has no German collator or SQLite
// refused (statements naming it then fail with "no such collation sequence").
bool install(sqlite3 *db);
bool install(const QSqlDatabase &db);
// Registers it on every SQLite connection the process opens from now on, whoever opens it (a
// file with the name order index cannot have contacts written without it). SQLite must be
// configured before: this initialises it.
void installOnEveryConnection();

// The version of ICU's collator in use, as digits joined by "_" ("153_120_0_0"): an index built
// with another version may hold its rows in another order and is rebuilt.
QString version();

} // namespace GermanCollation
