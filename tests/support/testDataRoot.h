#pragma once

#include "base/folders.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

class Tdata;
#include <memory>

// A data root in a temporary folder, laid out as the installation lays it out: data/pref.ini,
// data/crvp.sqlite made from res/schema.sql (schema version 0), tmp/, reports/, contactfiles/,
// templates/. The program folder is the test's own folder with a copy of res/.
class TestDataRoot
{
public:
    TestDataRoot();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path() + QLatin1Char('/'); }
    QString prefIni() const { return root() + QStringLiteral("data/pref.ini"); }
    QString database() const { return root() + QStringLiteral("data/crvp.sqlite"); }
    Folders folders() const;
    // The folders of a data root laid out as this one, at the given path (a child process
    // working on a parent's root).
    static Folders foldersAt(const QString &root);
    // Makes this root the program-wide folders.
    void install() const;
    // Appends lines to pref.ini.
    void writePref(const QString &text) const;
    // Sets one key of pref.ini.
    void setPref(const QString &section, const QString &key, const QString &value) const;
    // Runs statements (separated by ";" at line ends) on the database file outside the program.
    void execSql(const QString &sql) const;
    // Runs a fixture file of tests/data on the database.
    void loadFixture(const QString &name) const;
    // A version-0 database from the schema file at the given path.
    static void createDatabase(const QString &fileName);
    // Inserts a contact into a version-0 or version-1 database; returns its id.
    int addContact(const QString &lastname, const QString &firstname,
                   const QString &extraColumns = QString(),
                   const QString &extraValues = QString()) const;

private:
    QTemporaryDir m_dir;
};

// Reads one value with a fresh connection of its own.
QVariant queryValue(const QString &databaseFile, const QString &sql);

// A data root whose database is upgraded and open in a data module, for the suites that work on
// the store without a window.
struct TestStore {
    TestStore();
    TestDataRoot root;
    std::unique_ptr<Tdata> data;
};
