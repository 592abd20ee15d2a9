#pragma once

#include "migrate/storeMigration.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTemporaryDir;

// Test data for the benchmarks: a version-0 database of N contacts with realistic German names,
// addresses, birthdays and phone numbers, made from the installation's schema file.
namespace BenchData {
// Creates fileName (replacing it) with n contacts; deterministic for a given seed.
void makeDatabase(const QString &fileName, int n, unsigned seed = 4711);
// Adds `groups` groups in a tree (about ten per parent) and links every contact to one or two.
void addGroups(const QString &fileName, int groups, unsigned seed = 815);
// Generated databases are kept between runs (a million contacts take minutes to make) as
// "<name>-<N>.sqlite" in CRVP_BENCH_CACHE, by default a folder under the system's temporary
// folder. cached() gives the file `name`, made through make(part) and renamed when missing; a
// second process asking for the same file meanwhile waits for the first (a lock file beside it)
// instead of writing it too.
QString cached(const QString &name, const std::function<void(const QString &part)> &make);
// The cached version-0 database of N contacts.
QString baseDatabase();
// The same database upgraded (search index included), with 1,000 groups and links: cached.
QString groupedDatabase();
// Resident set size of this process in MiB.
double residentMiB();
// The peak resident set size since the last resetPeak() (or the start), in MiB.
double peakMiB();
void resetPeak();
// Iterations of the long benchmarks: CRVP_BENCH_ITERATIONS, or n. scripts/bench-limits.sh sets
// 1 and runs interleaved repetitions instead.
int iterations(int n);
// The number of contacts to measure with: CRVP_BENCH_N, or 100,000.
int contactCount();
// A temporary folder for the benchmark's files, removed when the process ends.
QTemporaryDir &workDir();

// The test MariaDB of scripts/test-mariadb.sh (CRVP_TEST_MYSQL_HOST/PORT/USER/PASSWORD): empty
// when it can be used, otherwise why not.
QString serverProblem();
// Runs SQL on the test server through the mariadb client, the password in its environment.
// Throws std::runtime_error.
void serverClient(const QStringList &arguments, const QString &script);
// A store migration into `database` on the test server (the source left to the caller).
StoreMigration::Options toServer(const QString &database);
// A new database crvp_test_bench_* on the test server holding a copy of the store file, made by
// the store migration; its name. Throws std::runtime_error.
QString copyToServer(const QString &storeFile);
// Points the settings file at that database as the working store (the password goes to
// CRVP_DB_PASSWORD).
void useServerStore(const QString &prefIni, const QString &database);
} // namespace BenchData
