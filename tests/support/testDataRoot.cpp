/*
 * Builds a disposable data root for each test and gives access to its SQLite file outside the
 * program. The constructor makes the folders first, then copies preferences and report layouts
 * into them and runs the schema script. Each script or query opens a connection under a fresh name
 * and removes it afterwards, so none lingers beside the data module's own. SQL errors are thrown
 * as std::runtime_error. TestStore goes one step further and opens and upgrades the database in a
 * data module.
 */
#include "testDataRoot.h"

#include "base/iniFile.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <QVariant>

#include <stdexcept>

namespace {
void runScript(const QString &databaseFile, const QString &script)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        QString statement;
        const QStringList lines = script.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // Comment lines are dropped before the search for the end of a statement, so a ";"
            // closing a comment does not cut one short.
            if (line.trimmed().startsWith(QLatin1String("--")))
                continue;
            statement += line + QLatin1Char('\n');
            // A statement ends only where a line ends with ";". "INSERT INTO t" followed by
            // "VALUES (1);" is run as one, but a trigger body with ";" at the end of an inner line
            // would be cut there, so such a body belongs on one line.
            if (line.trimmed().endsWith(QLatin1Char(';'))) {
                // There is no surrounding transaction: statements run before a failing one stay in
                // the file unless the script opens its own.
                if (!statement.trimmed().isEmpty() && !q.exec(statement))
                    throw std::runtime_error(
                        (q.lastError().text() + QStringLiteral(": ") + statement).toStdString());
                statement.clear();
            }
        }
        // A last statement without a closing ";" is run as well.
        if (!statement.trimmed().isEmpty() && !q.exec(statement))
            throw std::runtime_error(q.lastError().text().toStdString());
        db.close();
    }
    // Outside the block, so that db and q are destroyed first; Qt warns about a connection still
    // in use otherwise.
    QSqlDatabase::removeDatabase(name);
}
} // namespace

TestDataRoot::TestDataRoot()
{
    const QString r = root();
    for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
        QDir().mkpath(r + QLatin1String(sub));
    QFile::copy(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/data/pref.ini"), prefIni());
    const QDir layouts(QStringLiteral(CRVP_SOURCE_DIR "/res/skeleton/reports"));
    for (const QString &name : layouts.entryList({QStringLiteral("*.fr3")}, QDir::Files))
        QFile::copy(layouts.filePath(name), r + QStringLiteral("reports/") + name);
    // QFile::copy() takes over the source's permissions, and a read-only source tree would make
    // writePref() and setPref() fail.
    QFile::setPermissions(prefIni(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    createDatabase(database());
}

Folders TestDataRoot::folders() const
{
    return foldersAt(root());
}

Folders TestDataRoot::foldersAt(const QString &root)
{
    Folders f = Folders::fromRoot(root, QStringLiteral(CRVP_SOURCE_DIR "/res/images"));
    // Resources are read from the source tree, whatever root is given.
    f.res = QStringLiteral(CRVP_SOURCE_DIR "/res/");
    f.found = true;
    return f;
}

void TestDataRoot::install() const
{
    setFolders(folders());
}

void TestDataRoot::writePref(const QString &text) const
{
    QFile f(prefIni());
    // Appending starts right at the end of the file, so the text has to bring its own line breaks
    // and section header.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error("cannot write pref.ini");
    f.write(text.toUtf8());
}

void TestDataRoot::setPref(const QString &section, const QString &key, const QString &value) const
{
    IniFile ini(prefIni());
    if (!ini.writeString(section, key, value))
        throw std::runtime_error("cannot write pref.ini");
}

void TestDataRoot::execSql(const QString &sql) const
{
    runScript(database(), sql);
}

void TestDataRoot::loadFixture(const QString &name) const
{
    QFile f(QStringLiteral(CRVP_TEST_DATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture missing: " + name.toStdString());
    execSql(QString::fromUtf8(f.readAll()));
}

void TestDataRoot::createDatabase(const QString &fileName)
{
    QFile schema(QStringLiteral(CRVP_SOURCE_DIR "/res/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error("schema.sql missing");
    runScript(fileName, QString::fromUtf8(schema.readAll()));
}

int TestDataRoot::addContact(const QString &lastname, const QString &firstname,
                             const QString &extraColumns, const QString &extraValues) const
{
    QString cols = QStringLiteral("lastname,firstname,created,modified");
    // Quotes are doubled, so O'Brien becomes 'O''Brien'. Passing both names to one arg() call
    // keeps a "%2" inside the last name from being replaced.
    QString vals = QStringLiteral("'%1','%2','2024-01-01 10:00:00','2024-01-01 10:00:00'")
                       .arg(QString(lastname).replace(QLatin1Char('\''), QLatin1String("''")),
                            QString(firstname).replace(QLatin1Char('\''), QLatin1String("''")));
    // The extra columns and values are inserted as raw SQL: both lists need the same order and
    // length, and texts in extraValues need their quotes.
    if (!extraColumns.isEmpty()) {
        cols += QLatin1Char(',') + extraColumns;
        vals += QLatin1Char(',') + extraValues;
    }
    execSql(QStringLiteral("INSERT INTO contacts (%1) VALUES (%2);").arg(cols, vals));
    // The inserting connection is gone, so last_insert_rowid() would not know the row. The largest
    // id is the new one as long as extraColumns sets no lower id.
    return queryValue(database(), QStringLiteral("SELECT max(id) FROM contacts")).toInt();
}

QVariant queryValue(const QString &databaseFile, const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    QVariant out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw std::runtime_error(
                (q.lastError().text() + QStringLiteral(": ") + sql).toStdString());
        // With no row the result stays an invalid QVariant; only the first column of the first row
        // is read.
        if (q.next())
            out = q.value(0);
        // Ends the read before the connection is closed.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

TestStore::TestStore()
{
    // The root becomes the program-wide folders before the data module exists. As root is declared
    // before data, the module is destroyed first and the temporary folder after it.
    root.install();
    data = std::make_unique<Tdata>();
    data->setDatabaseFile(root.database());
    // The upgrade runs only after a successful connection, so lastError() belongs to the step that
    // failed.
    if (!data->ConnectToServer() || !data->DBUpgrade(0))
        throw std::runtime_error(data->lastError().toStdString());
}
