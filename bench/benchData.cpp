/*
 * Generates contact databases for the benchmarks, keeps them in a cache folder between runs, and
 * copies a store to the test MariaDB. The cached databases are written under a temporary name by
 * makeDatabase() or, for the upgraded one, from a copy of the base database plus groups, and are
 * renamed only once complete. On the server side, copyToServer() creates an empty database through
 * serverClient() and fills it by a migration whose target toServer() describes; useServerStore()
 * then points a settings file at it. These server functions read the CRVP_TEST_MYSQL_* variables
 * without checking them, so ask serverProblem() first. Sizes and iteration counts also come from
 * the environment, and failures of the database and server work are thrown as std::runtime_error.
 */
#include "benchData.h"

#include "base/settings.h"
#include "migrate/storeMigration.h"
#include "store/dataModul.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace {
// pick() draws an index below the array's length, so adding, removing or reordering entries
// changes what a given seed produces. Files already in the cache keep the old data, because their
// names depend only on a label and the contact count.
const char *LastNames[] = {
    "Müller",     "Schmidt",  "Schneider", "Fischer", "Weber",   "Meyer",      "Wagner",
    "Becker",     "Schulz",   "Hoffmann",  "Schäfer", "Koch",    "Bauer",      "Richter",
    "Klein",      "Wolf",     "Schröder",  "Neumann", "Schwarz", "Zimmermann", "Braun",
    "Krüger",     "Hofmann",  "Hartmann",  "Lange",   "Schmitt", "Werner",     "Schmitz",
    "Krause",     "Meier",    "Lehmann",   "Schmid",  "Schulze", "Maier",      "Köhler",
    "Herrmann",   "König",    "Walter",    "Mayer",   "Huber",   "Kaiser",     "Fuchs",
    "Peters",     "Lang",     "Scholz",    "Möller",  "Weiß",    "Jung",       "Hahn",
    "Schubert",   "Vogel",    "Friedrich", "Keller",  "Günther", "Frank",      "Berger",
    "Winkler",    "Roth",     "Beck",      "Lorenz",  "Baumann", "Franke",     "Albrecht",
    "Schuster",   "Simon",    "Ludwig",    "Böhm",    "Winter",  "Kraus",      "Martin",
    "Schumacher", "Krämer",   "Vogt",      "Stein",   "Jäger",   "Otto",       "Sommer",
    "Groß",       "Seidel",   "Heinrich",  "Brandt",  "Haas",    "Schreiber",  "Graf",
    "Schulte",    "Dietrich", "Ziegler",   "Kuhn",    "Kühn",    "Pohl",       "Engel",
    "Horn",       "Busch",    "Bergmann",  "Thomas",  "Voigt",   "Sauer",      "Arnold",
    "Wolff",      "Pfeiffer", "Adler",     "Özdemir", "Nowak",   "Yilmaz",     "Kowalski"};
const char *FirstNames[] = {
    "Anna",      "Emma",     "Mia",    "Sophie",    "Hannah",  "Lea",     "Lena",      "Marie",
    "Laura",     "Julia",    "Sarah",  "Katharina", "Lisa",    "Johanna", "Clara",     "Erika",
    "Ursula",    "Monika",   "Petra",  "Sabine",    "Andrea",  "Claudia", "Birgit",    "Renate",
    "Karin",     "Jürgen",   "Thomas", "Michael",   "Andreas", "Stefan",  "Peter",     "Klaus",
    "Wolfgang",  "Frank",    "Markus", "Christian", "Martin",  "Uwe",     "Bernd",     "Dieter",
    "Hans",      "Jan",      "Lukas",  "Leon",      "Paul",    "Jonas",   "Felix",     "Maximilian",
    "Ben",       "Elias",    "Noah",   "Tim",       "Niklas",  "Tobias",  "Sebastian", "Florian",
    "Alexander", "Matthias", "Günter", "Horst",     "Jörg",    "Björn",   "Sören",     "Änne"};
const char *Streets[] = {"Hauptstraße",    "Schulstraße",    "Gartenstraße", "Bahnhofstraße",
                         "Dorfstraße",     "Bergstraße",     "Birkenweg",    "Lindenstraße",
                         "Kirchstraße",    "Waldstraße",     "Ringstraße",   "Schillerstraße",
                         "Goethestraße",   "Wiesenweg",      "Am Markt",     "Mühlenweg",
                         "Friedhofstraße", "Rosenstraße",    "Jahnstraße",   "Beethovenstraße",
                         "Eichendorffweg", "Kastanienallee", "Marktplatz",   "Poststraße",
                         "Feldstraße",     "Talstraße",      "Sonnenweg"};
// Postcode and name are drawn as one entry, so they always fit each other. The postcode is text
// because a number would lose the leading zero of, say, 04109.
struct City {
    const char *postcode;
    const char *name;
};
const City Cities[] = {{"10115", "Berlin"},
                       {"20095", "Hamburg"},
                       {"80331", "München"},
                       {"50667", "Köln"},
                       {"60311", "Frankfurt am Main"},
                       {"70173", "Stuttgart"},
                       {"40213", "Düsseldorf"},
                       {"44135", "Dortmund"},
                       {"45127", "Essen"},
                       {"04109", "Leipzig"},
                       {"28195", "Bremen"},
                       {"01067", "Dresden"},
                       {"30159", "Hannover"},
                       {"90402", "Nürnberg"},
                       {"47051", "Duisburg"},
                       {"44787", "Bochum"},
                       {"42103", "Wuppertal"},
                       {"33602", "Bielefeld"},
                       {"53111", "Bonn"},
                       {"48143", "Münster"},
                       {"76133", "Karlsruhe"},
                       {"68159", "Mannheim"},
                       {"86150", "Augsburg"},
                       {"65183", "Wiesbaden"},
                       {"08056", "Zwickau"},
                       {"99084", "Erfurt"},
                       {"24103", "Kiel"},
                       {"18055", "Rostock"},
                       {"93047", "Regensburg"},
                       {"79098", "Freiburg"}};
const char *Organisations[] = {"Müller & Söhne GmbH", "Bäckerei Schmidt",    "Autohaus Weber KG",
                               "Steuerbüro Fischer",  "Praxis Dr. Wagner",   "Elektro Becker",
                               "Schreinerei Koch",    "IT-Service Hoffmann", "Gärtnerei Bauer",
                               "Reisebüro Richter"};

// The array length N is deduced at compile time, so this takes real arrays but not pointers.
// bounded(N) yields 0 to N-1, and each call uses up a draw of r, which shifts the values that
// follow it.
template <typename T, size_t N> const T &pick(QRandomGenerator &r, const T (&a)[N])
{
    return a[r.bounded(int(N))];
}

// The SQL is appended to the driver's message, so a failing schema statement can be found from the
// exception text alone.
void execOrThrow(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        throw std::runtime_error((q.lastError().text() + QStringLiteral(": ") + sql).toStdString());
}

// Opens fileName on a connection of its own and hands it to body. Queries created in body must be
// local to it: they have to be gone before the connection is closed and removed here.
template <typename F> void withDatabase(const QString &fileName, F &&body)
{
    // addDatabase() replaces an existing connection of the same name, so a fresh UUID keeps this
    // one apart from connections already open in the process.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fileName);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        body(db);
        db.close();
    }
    // Qt wants no QSqlDatabase object left for a connection when it is removed. That is why db
    // lives in the inner block, which has ended by now.
    QSqlDatabase::removeDatabase(name);
}
} // namespace

// The data depends on seed and also on the sequence of draws from r. Some draws happen only under
// a condition, so an extra draw anywhere in the row changes the rest of that row and all later
// rows.
void BenchData::makeDatabase(const QString &fileName, int n, unsigned seed)
{
    // SQLite would open an existing file and keep its tables. Removing it first lets the schema
    // run on an empty database.
    QFile::remove(fileName);
    // The path is joined at compile time from the source folder, so the benchmark needs the source
    // tree at run time.
    QFile schema(QStringLiteral(CRVP_SOURCE_DIR "/res/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error("res/schema.sql missing");
    const QString script = QString::fromUtf8(schema.readAll());
    QRandomGenerator r(seed);
    withDatabase(fileName, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        QString statement;
        // Each exec() is given a single statement, so lines are gathered until one ends with a
        // semicolon. The schema must therefore put a statement's closing semicolon at the end of a
        // line, and no line inside a statement may end with one. Text after the last such
        // semicolon is not run.
        for (const QString &line : script.split(QLatin1Char('\n'))) {
            if (line.trimmed().startsWith(QLatin1String("--")))
                continue;
            statement += line + QLatin1Char('\n');
            if (line.trimmed().endsWith(QLatin1Char(';'))) {
                execOrThrow(q, statement);
                statement.clear();
            }
        }
        // One transaction spans all rows. Without it SQLite would commit after each insert, which
        // is very slow for 100,000 contacts.
        db.transaction();
        // Prepared once and bound anew for each row. The 23 columns, the 23 placeholders and the
        // list of values below must stay equal in number and order.
        q.prepare(QStringLiteral(
            "INSERT INTO contacts (lastname,firstname,salutation,title,birthday,gender_id,street,"
            "postcode,city,country,phone,fax,mobil,mail,web,organisation,work_street,work_postcode,"
            "work_city,definably1,memo,created,modified) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
            "?,?,?,?,?)"));
        for (int i = 0; i < n; ++i) {
            const QString last = QString::fromUtf8(pick(r, LastNames));
            const QString first = QString::fromUtf8(pick(r, FirstNames));
            const City &city = pick(r, Cities);
            // Drawn independently of the first name, so an "Anna" can get the salutation "Herr".
            // Salutation and gender_id both follow this one value and therefore agree.
            const bool female = r.bounded(2) == 0;
            // One contact in four on average has business data. The flag governs web, organisation
            // and the work address together, so they are filled or left empty as a group.
            const bool business = r.bounded(4) == 0;
            // About one in five has no birthday. The others fall in 1935 to 2004: a year from 1935
            // + 0..69, then 0 to 364 days after 1 January, so 31 December of a leap year never
            // occurs.
            const QDate birthday = r.bounded(5) == 0
                                       ? QDate()
                                       : QDate(1935 + r.bounded(70), 1, 1).addDays(r.bounded(365));
            const QString mailName = first.toLower() + QLatin1Char('.') + last.toLower();
            // 500,000,000 seconds are about 5,787 days, so creation times run from 1 January 2010
            // to early November 2025. The modification time below adds 0 to 399 days and is thus
            // never earlier than the creation time.
            const QDateTime created =
                QDateTime(QDate(2010, 1, 1), QTime(8, 0)).addSecs(qint64(r.bounded(500000000)));
            // The elements of a braced list are evaluated from left to right, which keeps the
            // draws of the separate columns in order. Phone numbers show the ranges: bounded(9000)
            // = 21 gives the area code 0221, and mobile prefixes run from 0151 to 0179. A missing
            // birthday is an invalid QVariant and goes in as NULL. The work address reuses the
            // postcode and city of the home address.
            const QVariantList values{
                last,
                first,
                female ? QStringLiteral("Frau") : QStringLiteral("Herr"),
                r.bounded(12) == 0 ? QStringLiteral("Dr.") : QString(),
                birthday.isValid() ? QVariant(birthday.toString(Qt::ISODate)) : QVariant(),
                female ? 2 : 1,
                QString::fromUtf8(pick(r, Streets)) + QLatin1Char(' ') +
                    QString::number(1 + r.bounded(180)),
                QString::fromLatin1(city.postcode),
                QString::fromUtf8(city.name),
                QStringLiteral("Deutschland"),
                QStringLiteral("0%1 %2").arg(200 + r.bounded(9000)).arg(100000 + r.bounded(899999)),
                r.bounded(3) == 0 ? QStringLiteral("0%1 %2")
                                        .arg(200 + r.bounded(9000))
                                        .arg(100000 + r.bounded(899999))
                                  : QString(),
                QStringLiteral("01%1 %2").arg(51 + r.bounded(29)).arg(1000000 + r.bounded(8999999)),
                mailName + QStringLiteral("@example.de"),
                business ? QStringLiteral("www.example-%1.de").arg(i) : QString(),
                business ? QString::fromUtf8(pick(r, Organisations)) : QString(),
                business ? QString::fromUtf8(pick(r, Streets)) + QLatin1Char(' ') +
                               QString::number(1 + r.bounded(60))
                         : QString(),
                business ? QString::fromLatin1(city.postcode) : QString(),
                business ? QString::fromUtf8(city.name) : QString(),
                r.bounded(10) == 0 ? QStringLiteral("Kundennummer %1").arg(10000 + i) : QString(),
                r.bounded(8) == 0 ? QStringLiteral("Rückruf erbeten.\nTermin im Frühjahr.")
                                  : QString(),
                created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                created.addDays(r.bounded(400)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
            // Binding by position replaces the values of the previous row. Every column is bound
            // again, so nothing carries over from one contact to the next.
            for (int v = 0; v < values.size(); ++v)
                q.bindValue(v, values[v]);
            if (!q.exec())
                throw std::runtime_error(q.lastError().text().toStdString());
        }
        db.commit();
    });
}

// Group ids are set explicitly as 1 to groups, because both the parent arithmetic and the random
// links rely on that unbroken range. The number of groups must be at least 1 for the links to have
// a target.
void BenchData::addGroups(const QString &fileName, int groups, unsigned seed)
{
    QRandomGenerator r(seed);
    withDatabase(fileName, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        db.transaction();
        // Group i's parent is (i-1)/10: a tree of about ten children per node.
        q.prepare(QStringLiteral("INSERT INTO groups (id,parent,treelevel,name) VALUES (?,?,?,?)"));
        // Indexed by group id, hence the extra element; index 0 stands for "no parent" and is not
        // read. A parent's id is smaller than its child's, so its level is already known when the
        // child needs it.
        QVector<int> level(groups + 1, 0);
        for (int i = 1; i <= groups; ++i) {
            // Integer division: groups 1 to 10 get parent 0 and level 0, group 11 gets parent 1
            // and level 1, group 111 gets parent 11 and level 2. With 1,000 groups the tree is
            // three levels deep.
            const int parent = (i - 1) / 10;
            level[i] = parent == 0 ? 0 : level[parent] + 1;
            q.bindValue(0, i);
            q.bindValue(1, parent);
            q.bindValue(2, level[i]);
            // Padding to four digits gives "Gruppe 0007", so sorting by name matches sorting by
            // number up to 9999.
            q.bindValue(3, QStringLiteral("Gruppe %1").arg(i, 4, 10, QLatin1Char('0')));
            if (!q.exec())
                throw std::runtime_error(q.lastError().text().toStdString());
        }
        // A second query object, because this result is still being read while q inserts the
        // links.
        QSqlQuery ids(db);
        execOrThrow(ids, QStringLiteral("SELECT id FROM contacts"));
        q.prepare(QStringLiteral("INSERT INTO contact2group (contact_id,group_id) VALUES (?,?)"));
        while (ids.next()) {
            // bounded(2) is 0 or 1, so each contact gets one or two links, with group ids from 1
            // to groups.
            const int links = 1 + r.bounded(2);
            for (int l = 0; l < links; ++l) {
                q.bindValue(0, ids.value(0));
                q.bindValue(1, 1 + r.bounded(groups));
                if (!q.exec())
                    throw std::runtime_error(q.lastError().text().toStdString());
            }
        }
        db.commit();
    });
}

namespace {
// The contact count is part of the name, for example base-100000.sqlite, so runs with different
// CRVP_BENCH_N keep separate files. The schema and the generator's code are not part of it: after
// changing either, the old file is still used until it is deleted.
QString cacheFile(const QString &name)
{
    QString dir = qEnvironmentVariable("CRVP_BENCH_CACHE");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/crvp-bench-cache");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/%1-%2.sqlite").arg(name).arg(BenchData::contactCount());
}
} // namespace

// make() gets a path at which no file exists and must have finished with the file when it returns,
// since it is renamed right afterwards. An exception from make() passes through, and nothing then
// appears under the final name.
QString BenchData::cached(const QString &name, const std::function<void(const QString &)> &make)
{
    const QString file = cacheFile(name);
    // Needs no lock, because the final name only comes into being by the rename of a finished
    // file.
    if (QFile::exists(file))
        return file;
    QLockFile lock(file + QStringLiteral(".lock"));
    // By default QLockFile treats a lock as stale after 30 seconds, far less than a large database
    // takes. Zero turns this age limit off, so a waiting process does not break the lock of one
    // still generating.
    lock.setStaleLockTime(0);
    if (!lock.lock())
        throw std::runtime_error("cannot lock the cache");
    // Checked again under the lock: another process may have made the file while this one was
    // waiting.
    if (!QFile::exists(file)) {
        const QString part = file + QStringLiteral(".part");
        // An interrupted run can leave a partial file behind. It has to go, as QFile::copy() in
        // groupedDatabase() does not overwrite an existing file.
        QFile::remove(part);
        make(part);
        if (!QFile::rename(part, file))
            throw std::runtime_error("cannot keep the generated file");
    }
    return file;
}

QString BenchData::baseDatabase()
{
    // The static is set on the first successful call, so a later change of CRVP_BENCH_N has no
    // effect on this process. If cached() throws, the static stays unset and the next call tries
    // again.
    static const QString file = cached(
        QStringLiteral("base"), [](const QString &part) { makeDatabase(part, contactCount()); });
    return file;
}

QString BenchData::groupedDatabase()
{
    // May call cached() again through baseDatabase() while holding its own lock. The two use
    // different lock files, and the base database never asks for this one, so they cannot block
    // each other.
    static const QString file = cached(QStringLiteral("upgraded"), [](const QString &part) {
        QFile::copy(baseDatabase(), part);
        // Groups and links go in before the upgrade, so they pass through it along with the
        // contacts.
        addGroups(part, 1000);
        Tdata data;
        data.setDatabaseFile(part);
        // The connection must stand before DBUpgrade() runs. data is local to the lambda and so is
        // destroyed before cached() renames the file.
        if (!data.ConnectToServer() || !data.DBUpgrade(0))
            throw std::runtime_error("upgrade failed");
    });
    return file;
}

// Takes the number after the six characters of "VmRSS:", which the kernel gives in kB: "VmRSS:
// 204800 kB" becomes 200. Returns 0 where /proc is not available, so 0 means unknown.
double BenchData::residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// VmHWM is the kernel's high-water mark of the resident size. It only grows until resetPeak() is
// called, so call that first to measure a single phase.
double BenchData::peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Writing 5 to clear_refs makes Linux set the high-water mark back to the current resident size.
// If the file cannot be opened nothing happens, and peakMiB() goes on reporting the older peak.
void BenchData::resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

int BenchData::iterations(int n)
{
    // Yields 0 when the variable is unset or not a number, so those cases, zero and negative
    // values all fall back to n.
    const int set = qEnvironmentVariableIntValue("CRVP_BENCH_ITERATIONS");
    return set > 0 ? set : n;
}

int BenchData::contactCount()
{
    // An unset, unreadable, zero or negative value gives the default. The result also enters the
    // cache file names.
    const int n = qEnvironmentVariableIntValue("CRVP_BENCH_N");
    return n > 0 ? n : 100000;
}

QTemporaryDir &BenchData::workDir()
{
    // Created on the first call and removed by its destructor at normal process exit; a crash
    // leaves the folder behind.
    static QTemporaryDir dir;
    return dir;
}

QString BenchData::serverProblem()
{
    // Only the host is looked at, as a sign that the start script was sourced. Whether the server
    // answers shows at the first connection.
    return qEnvironmentVariable("CRVP_TEST_MYSQL_HOST").isEmpty()
               ? QStringLiteral("CRVP_TEST_MYSQL_HOST is not set: start the test MariaDB first "
                                "(source scripts/test-mariadb.sh; start_test_mariadb)")
               : QString();
}

void BenchData::serverClient(const QStringList &arguments, const QString &script)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed in the environment of the child alone, because an argument would show up in the
    // process list.
    env.insert(QStringLiteral("MYSQL_PWD"), qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("mariadb"),
            QStringList{QStringLiteral("-h"), qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"),
                        QStringLiteral("-P"), qEnvironmentVariable("CRVP_TEST_MYSQL_PORT"),
                        QStringLiteral("-u"), qEnvironmentVariable("CRVP_TEST_MYSQL_USER")} +
                arguments);
    p.write(script.toUtf8());
    // Ends the client's input, which makes it exit after the script; otherwise the wait below
    // would not end.
    p.closeWriteChannel();
    // Waits without a time limit, as large scripts may run long. waitForFinished() also returns
    // false when the program could not be started; the message then has no text from the client.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error("mariadb: " + p.readAllStandardError().toStdString());
}

StoreMigration::Options BenchData::toServer(const QString &database)
{
    StoreMigration::Options o;
    o.to.provider = SqlDialect::Provider::MariaDB;
    o.to.host = qEnvironmentVariable("CRVP_TEST_MYSQL_HOST");
    o.to.port = qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT");
    o.to.user = qEnvironmentVariable("CRVP_TEST_MYSQL_USER");
    o.to.database = database;
    o.toPassword = qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD");
    o.res = QStringLiteral(CRVP_SOURCE_DIR "/res/");
    return o;
}

QString BenchData::copyToServer(const QString &storeFile)
{
    // Id128 writes the UUID as 32 hex digits without braces or hyphens. With the 16 characters of
    // the prefix that makes 48, within MariaDB's limit of 64. Nothing here drops the database, so
    // that is left to the caller.
    const QString name =
        QStringLiteral("crvp_test_bench_") + QUuid::createUuid().toString(QUuid::Id128);
    serverClient({}, QStringLiteral("CREATE DATABASE `%1`;\n").arg(name));
    StoreMigration::Options o = toServer(name);
    o.from.file = storeFile;
    const StoreMigration::Result r = StoreMigration::migrate(o);
    if (!r.ok)
        throw std::runtime_error(r.error.toStdString());
    return name;
}

void BenchData::useServerStore(const QString &prefIni, const QString &database)
{
    Settings settings(prefIni);
    settings.setBoolean(Keys::DbUseServer, true);
    settings.setText(Keys::DbProvider, QStringLiteral("MariaDB"));
    settings.setText(Keys::DbServer, qEnvironmentVariable("CRVP_TEST_MYSQL_HOST"));
    settings.setInteger(Keys::DbPort, qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT"));
    settings.setText(Keys::DbUser, qEnvironmentVariable("CRVP_TEST_MYSQL_USER"));
    settings.setText(Keys::DbDatabase, database);
    // Changes this process's environment, so programs started from it afterwards inherit the
    // password too. It is not written to the settings file.
    qputenv("CRVP_DB_PASSWORD", qgetenv("CRVP_TEST_MYSQL_PASSWORD"));
}
