#pragma once

#include "storeUrl.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Copies a whole store to a new one on the same or the other provider, every row of every store
// table with its keys and its values as stored, in one transaction on the target, and checks the
// copy row by row before committing it. The source is opened read-only and never written.
// A store is whole only at the end: a new file is renamed into place once it is checked, and on
// a server the version table is made first and gets its row last, after the change-log
// triggers. A server store with an empty version table is an unfinished copy: the program
// refuses it, and a copy into it replaces it.
namespace StoreMigration {

// One value as the store holds it: SQLite's storage classes. A MariaDB store holds integers,
// text and NULL only.
struct Value {
    enum Kind : char { Null = 'N', Integer = 'I', Real = 'R', Text = 'T', Blob = 'B' };
    Kind kind = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // text as its UTF-8 bytes, or the blob
    bool operator==(const Value &o) const;
    // "NULL", "integer 7", "text of 12 bytes 'Müller'" … for messages.
    QString describe() const;
};

// The count and checksum of one table: SHA-256 over its rows in key order, each value as its
// kind letter, the length of its canonical text (8 bytes, big-endian) and that text (decimal for
// integers, the 16 hex digits of the IEEE bits for reals, the bytes for text and blobs).
struct TableSum {
    QString table;
    qint64 rows = 0;
    QByteArray sha256;    // hex
    QString line() const; // "contacts 8 3f2a…", as the verb prints it
};

struct Options {
    StoreUrl from, to;
    QString fromPassword, toPassword;
    QString res; // the program's res/ folder, for the schema of a new file
    std::function<void(qint64 done, qint64 total)> progress;
};

struct Result {
    bool ok = false;
    QString error;          // why it failed; nothing is left on the target then
    QStringList problems;   // values the target cannot hold as they are, one line each
    QList<TableSum> tables; // the checked tables, when ok
    // The target held what an earlier, unfinished copy left, and that was replaced.
    bool replacedUnfinished = false;
};

Result migrate(const Options &options);

// The counts and checksums of a store's tables, computed as migrate computes them (tests and the
// benchmark compare stores with it). Empty with *error on failure.
QList<TableSum> checksums(const StoreUrl &url, const QString &password, QString *error);

} // namespace StoreMigration
