// The installed layout: where the program finds its files, the user's data root it sets up at its
// first start, and the icon its windows carry.
#include "app/infoForm.h"
#include "base/folders.h"
#include "store/dataRoot.h"
#include "testDataRoot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
// The source folder, given by the build, fills the installed trees and also supplies what results
// are compared with, so the tests follow a changed schema, skeleton or layout without being
// edited.
const QString Source = QStringLiteral(CRVP_SOURCE_DIR);

// Missing parent folders are made first, so a caller can name a file deep in a tree that does not
// exist yet. A failed QVERIFY returns from this helper, not from the test: the test counts as
// failed but its body runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// An installed tree under prefix: bin/ and share/crvp/res/ with the real schema and skeleton.
void installTree(const QString &prefix)
{
    // No executable is put into bin: discovery gets the folder as an argument and needs no program
    // in it.
    QDir().mkpath(prefix + QStringLiteral("/bin"));
    writeFile(prefix + QStringLiteral("/share/crvp/res/schema.sql"),
              readFile(Source + QStringLiteral("/res/schema.sql")));
    writeFile(prefix + QStringLiteral("/share/crvp/res/skeleton/data/pref.ini"),
              readFile(Source + QStringLiteral("/res/skeleton/data/pref.ini")));
    const QDir layouts(Source + QStringLiteral("/res/skeleton/reports"));
    for (const QString &name : layouts.entryList({QStringLiteral("*.fr3")}, QDir::Files))
        writeFile(prefix + QStringLiteral("/share/crvp/res/skeleton/reports/") + name,
                  readFile(layouts.filePath(name)));
}

// The layouts the program ships.
QStringList shippedLayouts()
{
    // Lists taken from a data root also come from QDir in its default order by name, so the two
    // can be compared directly.
    return QDir(Source + QStringLiteral("/res/skeleton/reports"))
        .entryList({QStringLiteral("*.fr3")}, QDir::Files);
}

// Every schema object of a database file, as SQLite keeps its text.
QStringList schemaOf(const QString &databaseFile)
{
    QStringList objects;
    // A fresh name keeps this connection apart from the others in the process, which Qt finds by
    // name.
    const QString name = QUuid::createUuid().toString();
    {
        // The handle and the query must be gone before removeDatabase(), because Qt warns about a
        // connection that is still in use when it is removed; the inner block ends their lives in
        // time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        // Opened read-only, a file that does not exist is not created: the open fails and the list
        // stays empty.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
                        db);
            while (q.next())
                objects << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString() +
                               QLatin1Char(' ') + q.value(2).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return objects;
}
} // namespace

// The tests of the folders build their trees in temporary directories and pass the place of the
// user's data as an argument, so a run does not depend on a data root the user already has.
class TestInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programFiles_data()
    {
        QTest::addColumn<bool>("resBeside");
        QTest::addColumn<bool>("shareData");
        QTest::addColumn<QString>("expected"); // "bin" or "share"
        QTest::newRow("staged: res beside the program") << true << false << QStringLiteral("bin");
        QTest::newRow("installed: share/crvp beside bin")
            << false << true << QStringLiteral("share");
        QTest::newRow("res beside wins over an installed tree")
            << true << true << QStringLiteral("bin");
        QTest::newRow("neither: the program's own folder")
            << false << false << QStringLiteral("bin");
    }
    void programFiles()
    {
        QFETCH(bool, resBeside);
        QFETCH(bool, shareData);
        QFETCH(QString, expected);
        QTemporaryDir prefix, userBase;
        const QString bin = prefix.path() + QStringLiteral("/bin/");
        QDir().mkpath(bin);
        if (shareData)
            installTree(prefix.path());
        // The folder stays empty: its mere presence beside the program is enough to win over the
        // complete installed tree in the third row.
        if (resBeside)
            QDir().mkpath(bin + QStringLiteral("res"));

        const Folders f = Folders::discover(bin, userBase.path());
        const QString program =
            expected == QLatin1String("bin") ? bin : prefix.path() + QStringLiteral("/share/crvp/");
        QCOMPARE(f.program, program);
        QCOMPARE(f.res, program + QStringLiteral("res/"));
        QCOMPARE(f.installed, expected == QLatin1String("share"));
        // No row has a pref.ini in the program's folder or in the user's, so no data root is
        // found, whichever place the program files come from.
        QVERIFY(!f.found);
    }

    // A portable data root beside an installed executable still counts, and the user's one wins.
    void installedLayoutKeepsTheDataRootOrder()
    {
        QTemporaryDir prefix, userBase;
        installTree(prefix.path());
        const QString bin = prefix.path() + QStringLiteral("/bin/");
        // This one file makes bin a data root: the start accepts the folder although it has no
        // database yet.
        writeFile(bin + QStringLiteral("data/pref.ini"), "[program]\n");
        QString error;
        Folders f = DataRoot::discoverForStart(bin, userBase.path(), &error);
        QVERIFY(f.found);
        QCOMPARE(f.root, bin);
        QVERIFY(!QFileInfo::exists(userBase.path() + QStringLiteral("/hvd")));

        // The root and the program files are chosen independently: the user's root takes over from
        // the portable one, while res still comes from share/crvp.
        writeFile(userBase.path() + QStringLiteral("/hvd/crvp/data/pref.ini"), "[program]\n");
        f = DataRoot::discoverForStart(bin, userBase.path(), &error);
        QCOMPARE(f.root, userBase.path() + QStringLiteral("/hvd/crvp/"));
        QCOMPARE(f.res, prefix.path() + QStringLiteral("/share/crvp/res/"));
        QVERIFY(error.isEmpty());
    }

    // The first start of an installed program makes the same data root as the installation
    // script; a staged program and a user who has a root are left alone.
    void firstStartSetsUpTheUserDataRoot()
    {
        QTemporaryDir prefix, userBase, scripted;
        installTree(prefix.path());
        const QString bin = prefix.path() + QStringLiteral("/bin/");
        const QString userRoot = userBase.path() + QStringLiteral("/hvd/crvp/");
        QString error;
        const Folders f = DataRoot::discoverForStart(bin, userBase.path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(f.found);
        QCOMPARE(f.root, userRoot);
        for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
            QVERIFY2(QFileInfo(userRoot + QLatin1String(sub)).isDir(), sub);
        QCOMPARE(readFile(f.prefIni()),
                 readFile(Source + QStringLiteral("/res/skeleton/data/pref.ini")));
        QVERIFY(QFileInfo(f.prefIni()).isWritable());
        // The list must hold exactly these two files, so a journal or temporary file left behind
        // by the set-up fails here.
        QCOMPARE(QDir(f.data).entryList(QDir::Files),
                 QStringList({QStringLiteral("crvp.sqlite"), QStringLiteral("pref.ini")}));
        // Without this check an empty source folder would give two empty lists, and the comparison
        // below would pass. Six is a lower bound, so layouts can be added freely.
        QVERIFY(shippedLayouts().size() >= 6);
        QCOMPARE(QDir(f.reports).entryList({QStringLiteral("*.fr3")}, QDir::Files),
                 shippedLayouts());

        // The same schema as the sqlite3 shell makes of it.
        QProcess shell;
        shell.setStandardInputFile(Source + QStringLiteral("/res/schema.sql"));
        shell.start(QStringLiteral("sqlite3"),
                    {scripted.path() + QStringLiteral("/data/crvp.sqlite")});
        QVERIFY(QDir().mkpath(scripted.path() + QStringLiteral("/data")));
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 0);
        const QStringList expected =
            schemaOf(scripted.path() + QStringLiteral("/data/crvp.sqlite"));
        // schemaOf() returns an empty list when a database cannot be opened, and two empty lists
        // would match; this makes sure the shell really built a schema.
        QVERIFY(expected.size() > 3);
        QCOMPARE(schemaOf(f.database()), expected);

        // The second start finds the root and changes nothing.
        writeFile(f.prefIni(), "[program]\nedit=1\n");
        QVERIFY(DataRoot::discoverForStart(bin, userBase.path(), &error).found);
        // The changed text stands for the user's own settings: a start that copied the skeleton
        // again would bring back the shipped content.
        QCOMPARE(readFile(f.prefIni()), QByteArray("[program]\nedit=1\n"));

        // A staged program never sets up a root of its own.
        QTemporaryDir stage, otherUser;
        QDir().mkpath(stage.path() + QStringLiteral("/res"));
        QVERIFY(!DataRoot::discoverForStart(stage.path(), otherUser.path(), &error).found);
        QVERIFY(QDir(otherUser.path()).isEmpty());
    }

    void openingAddsMissingLayouts_data()
    {
        QTest::addColumn<bool>("portable"); // the root beside the program, else the user's
        QTest::newRow("the user's root") << false;
        QTest::newRow("a portable root") << true;
    }
    // A root made before the layouts were shipped gets the missing ones when it is opened; a
    // user's file of the same name is kept, and a layout deleted afterwards stays deleted.
    void openingAddsMissingLayouts()
    {
        QFETCH(bool, portable);
        QTemporaryDir prefix, userBase;
        installTree(prefix.path());
        const QString bin = prefix.path() + QStringLiteral("/bin/");
        const QString root = portable ? bin : userBase.path() + QStringLiteral("/hvd/crvp/");
        writeFile(root + QStringLiteral("data/pref.ini"), "[program]\n");
        // This is the name of a shipped layout, while Eigene.fr3 is not. One file shows that the
        // user's version is kept, the other that a layout of the user's own is left in place.
        writeFile(root + QStringLiteral("reports/Adressenliste.fr3"), "mine");
        writeFile(root + QStringLiteral("reports/Eigene.fr3"), "own");
        QString error;
        Folders f = DataRoot::discoverForStart(bin, userBase.path(), &error);
        QVERIFY(f.found);
        QCOMPARE(f.root, root);
        QStringList expected = shippedLayouts() << QStringLiteral("Eigene.fr3");
        // entryList() returns sorted names, so the one appended at the end has to move to its
        // place.
        expected.sort();
        QCOMPARE(QDir(f.reports).entryList({QStringLiteral("*.fr3")}, QDir::Files), expected);
        QCOMPARE(readFile(f.reports + QStringLiteral("Adressenliste.fr3")), QByteArray("mine"));
        const QString phoneList = QStringLiteral("Telefonliste.fr3");
        QCOMPARE(readFile(f.reports + phoneList),
                 readFile(Source + QStringLiteral("/res/skeleton/reports/") + phoneList));

        // One of the deleted files was added by the first start, the other was the user's version.
        // Neither may come back, so the second start has to tell a deleted layout from one that
        // was not yet delivered.
        QVERIFY(QFile::remove(f.reports + phoneList));
        QVERIFY(QFile::remove(f.reports + QStringLiteral("Adressenliste.fr3")));
        f = DataRoot::discoverForStart(bin, userBase.path(), &error);
        QVERIFY(f.found);
        QVERIFY(!QFileInfo::exists(f.reports + phoneList));
        QVERIFY(!QFileInfo::exists(f.reports + QStringLiteral("Adressenliste.fr3")));
        QVERIFY(QFileInfo::exists(f.reports + QStringLiteral("Eigene.fr3")));
    }

    // A user data location that cannot hold a root: the start goes on without one and says why.
    void firstStartThatCannotSetUp()
    {
        QTemporaryDir prefix, base;
        installTree(prefix.path());
        // A plain file stands where the folder should be, so nothing can be made below it. This
        // fails even for the superuser, whom a missing write permission would not stop.
        const QString userBase = base.path() + QStringLiteral("/file");
        writeFile(userBase, "x");
        QString error;
        const Folders f =
            DataRoot::discoverForStart(prefix.path() + QStringLiteral("/bin"), userBase, &error);
        QVERIFY(!f.found);
        QVERIFY(f.root.isEmpty());
        QVERIFY2(error.contains(userBase + QStringLiteral("/hvd/crvp/data")), qPrintable(error));
    }

    // Files already in place are never replaced, even when pref.ini is what is missing.
    void setUpKeepsWhatExists()
    {
        QTemporaryDir root;
        // This text is no SQLite file, so running the schema on it would fail: the set-up has to
        // pass it by and still add what is missing.
        writeFile(root.path() + QStringLiteral("/data/crvp.sqlite"), "not replaced");
        QString error;
        QVERIFY(DataRoot::setUp(root.path(), Source + QStringLiteral("/res"), &error));
        QCOMPARE(readFile(root.path() + QStringLiteral("/data/crvp.sqlite")),
                 QByteArray("not replaced"));
        QVERIFY(QFileInfo::exists(root.path() + QStringLiteral("/data/pref.ini")));
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/templates")).isDir());
    }

    void setUpFailures_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::addColumn<bool>("skeleton");
        QTest::addColumn<bool>("rootBelowAFile");
        QTest::addColumn<QString>("named"); // a part of the message
        QTest::newRow("schema missing")
            << QByteArray() << true << false << QStringLiteral("schema.sql");
        // The first statement is valid and the second is not, so the error comes in the middle of
        // the script and not at its start.
        QTest::newRow("schema broken") << QByteArray("CREATE TABLE a (x);\nCREATE TABLE oops (;\n")
                                       << true << false << QStringLiteral("crvp.sqlite");
        QTest::newRow("skeleton missing")
            << QByteArray("CREATE TABLE a (x);") << false << false << QStringLiteral("pref.ini");
        QTest::newRow("root cannot be made")
            << QByteArray("CREATE TABLE a (x);") << true << true << QStringLiteral("data");
    }
    // A failed set-up says why and leaves no root that counts, so the next start tries again.
    void setUpFailures()
    {
        QFETCH(QByteArray, schema);
        QFETCH(bool, skeleton);
        QFETCH(bool, rootBelowAFile);
        QFETCH(QString, named);
        QTemporaryDir res, base;
        // An empty value means that no schema.sql is written at all; it does not stand for an
        // empty script.
        if (!schema.isEmpty())
            writeFile(res.path() + QStringLiteral("/schema.sql"), schema);
        if (skeleton)
            writeFile(res.path() + QStringLiteral("/skeleton/data/pref.ini"), "[program]\n");
        QString root = base.path() + QStringLiteral("/root");
        if (rootBelowAFile) {
            writeFile(base.path() + QStringLiteral("/file"), "x");
            root = base.path() + QStringLiteral("/file/root");
        }
        QString error;
        QVERIFY(!DataRoot::setUp(root, res.path(), &error));
        QVERIFY2(error.contains(named), qPrintable(error));
        // The tests above make a root count by writing pref.ini alone, so this file may not exist
        // after a failure, or the next start would take the unfinished root for a complete one.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/data/pref.ini")));
        const QStringList data = QDir(root + QStringLiteral("/data")).entryList(QDir::Files);
        // At most the database may remain. The list is also empty when the data folder itself
        // could not be made.
        QVERIFY2(data.isEmpty() || data == QStringList(QStringLiteral("crvp.sqlite")),
                 qPrintable(data.join(QLatin1Char(' '))));
        // Among the rows, just "skeleton missing" meets this condition; its script makes the one
        // table a, hence one entry.
        if (!schema.isEmpty() && !skeleton) // a complete database is kept for the next try
            QCOMPARE(schemaOf(root + QStringLiteral("/data/crvp.sqlite")).size(), 1);
    }

    void aboutDialogShowsTheIcon()
    {
        const QIcon icon = Tinfo::programIcon();
        QCOMPARE(icon.availableSizes(),
                 QList<QSize>({QSize(48, 48), QSize(128, 128), QSize(256, 256)}));
        QVERIFY(!icon.pixmap(48, 48).isNull());
        Tinfo info;
        QVERIFY(!info.windowIcon().isNull());
        // The label is looked up by its object name, so renaming it in the dialog breaks this
        // test.
        const auto *image = info.findChild<QLabel *>(QStringLiteral("ImageIcon"));
        QVERIFY(image);
        QCOMPARE(image->pixmap().size(), QSize(48, 48));
    }
};

// QTEST_MAIN supplies the application object that the dialog and its icon need. The moc file is
// included because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestInstall)
#include "tst_install.moc"
