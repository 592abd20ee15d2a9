#include "germanCollation.h"

#include "sqliteHandle.h"

#include <QStringList>

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <cstring>
#include <memory>

namespace {
struct CollatorClose {
    void operator()(UCollator *c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorClose>;

Collator openGerman()
{
    UErrorCode status = U_ZERO_ERROR;
    Collator c(ucol_open("de", &status));
    if (U_FAILURE(status))
        return nullptr;
    // Tertiary strength: base letters first, then accents, then case, so that case and accents
    // never move a name away from its letters.
    ucol_setStrength(c.get(), UCOL_TERTIARY);
    return c;
}

int compareUtf8(const UCollator *collator, const char *a, int lengthA, const char *b, int lengthB)
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(collator, a, lengthA, b, lengthB, &status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL)
        return r == UCOL_LESS ? -1 : 1;
    // Equal to the collator (or not comparable): the bytes decide, as SQLite's own BINARY does.
    const int common = std::memcmp(a, b, size_t(qMin(lengthA, lengthB)));
    if (common != 0)
        return common;
    return lengthA - lengthB;
}

int collate(void *arg, int lengthA, const void *a, int lengthB, const void *b)
{
    return compareUtf8(static_cast<const UCollator *>(arg), static_cast<const char *>(a), lengthA,
                       static_cast<const char *>(b), lengthB);
}

void destroy(void *arg)
{
    ucol_close(static_cast<UCollator *>(arg));
}

int onOpen(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    // A connection without it still opens; a statement that needs it says so.
    GermanCollation::install(db);
    return SQLITE_OK;
}
} // namespace

namespace GermanCollation {

bool install(sqlite3 *db)
{
    if (!db)
        return false;
    // One collator per connection: a connection is used by one thread at a time, a collator
    // shared between connections of several threads would not be.
    Collator c = openGerman();
    if (!c)
        return false;
    if (sqlite3_create_collation_v2(db, name, SQLITE_UTF8, c.get(), collate, destroy) != SQLITE_OK)
        return false; // SQLite does not call destroy when it refuses: c closes the collator
    c.release();
    return true;
}

bool install(const QSqlDatabase &db)
{
    return install(sqliteHandle(db));
}

void installOnEveryConnection()
{
    // Registering the same entry point again does nothing.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen));
}

QString version()
{
    static const QString text = [] {
        const Collator c = openGerman();
        if (!c)
            return QString();
        UVersionInfo info;
        ucol_getVersion(c.get(), info);
        QStringList parts;
        for (uint8_t part : info)
            parts << QString::number(part);
        return parts.join(QLatin1Char('_'));
    }();
    return text;
}

} // namespace GermanCollation
