/*
 * Exercises creating, checking and restoring backups of a data folder, and judges the outcome by
 * the files on disk, the archive's bytes and SQL row counts, not by return values alone. The usual
 * path is to build a temporary data root, take a snapshot of its files, run a backup or restore
 * and compare with a second snapshot. Archives with odd or damaged contents come from makeZip. The
 * same operations are then driven through the command line verbs inside this process, and at last
 * through the real program in a child process that is cut off at numbered steps. The tests build
 * their own roots, so none depends on what another left behind.
 */
#include "backup/backupArchive.h"
#include "backup/backupVerbs.h"
#include "base/clock.h"
#include "cli/commandLine.h"
#include "store/dataModul.h"
#include "testDataRoot.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>
#include <zip.h>

namespace {

// A fixed time makes the archive's name predictable: 14:05:07 on 9 March 2024 gives
// 20240309140507.zip.
const QDateTime Moment(QDate(2024, 3, 9), QTime(14, 5, 7));

// A file that cannot be opened yields the text "<missing>" instead of empty bytes, so a comparison
// can tell an absent file from an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the whole file. A failed QVERIFY in here returns from this helper only: the failure is
// recorded, but the calling test runs on. The bytes are surely on disk once f is destroyed at the
// end.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every file below a folder with its contents; a snapshot to compare before and after.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // QMap sorts by name, so two snapshots compare equal whatever order the file system lists the
    // files in.
    QMap<QString, QByteArray> files;
    // Hidden files are listed so that a forgotten dot file shows as a difference. Folders are not
    // entered in the map, so an empty folder leaves no trace here and the tests look for left-over
    // folders separately.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Names relative to the folder let a snapshot be compared with sets written as plain file
        // names, and across different temporary roots.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Reads the count through queryValue. A result that is no number becomes 0 in toInt, so an
// expected count of 0 would prove little; the tests compare with 1 or more.
int contactCount(const QString &database)
{
    return queryValue(database, QStringLiteral("SELECT count(*) FROM contacts")).toInt();
}

// One entry for makeZip. The name goes into the archive as it stands, so it may be absolute, climb
// out of its folder or contain a backslash.
struct ZipEntry {
    QString name;
    QByteArray data;
    zip_uint32_t unixMode = 0; // external attributes' file type and rights, 0 for none
};

// An archive written by libzip with exactly these entries and comment (nothing is checked).
void makeZip(const QString &file, const QList<ZipEntry> &entries, const QByteArray &comment)
{
    QFile::remove(file);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(za);
    QList<QByteArray> keep; // the buffers live until zip_close
    for (const ZipEntry &e : entries) {
        // The list may move its elements when it grows, but a QByteArray keeps its bytes on the
        // heap, so pointers handed out for earlier entries stay valid.
        keep.append(e.data);
        // The last argument, 0, leaves the buffer with this function: libzip neither copies nor
        // frees it, and reads it only in zip_close.
        zip_source_t *src =
            zip_source_buffer(za, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t index = zip_file_add(za, e.name.toUtf8().constData(), src, 0);
        QVERIFY(index >= 0);
        // Stored entries appear byte for byte in the archive. The "checksum" case relies on this
        // when it changes a byte in the middle of the file.
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // Zip keeps the Unix file type and rights in the upper 16 bits of the external attributes:
        // S_IFLNK | 0777 is 0xA1FF and is stored as 0xA1FF0000. With mode 0 the call is left out
        // and the entry keeps libzip's default attributes.
        if (e.unixMode)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             e.unixMode << 16);
    }
    // A null comment, as in the row "none" of archiveKind_data, leaves the archive without one.
    // The test is for null, not for empty.
    if (!comment.isNull())
        zip_set_archive_comment(za, comment.constData(), zip_uint16_t(comment.size()));
    // libzip writes the file only here, so trouble with the contents or the disk shows up as a
    // failed close and not in the calls above.
    QCOMPARE(zip_close(za), 0);
}

// The lists run in parallel: index i means the same entry in each of them. The first two are
// filled through libzip, the flags in a second pass over the central directory, which holds its
// records in the same order.
struct ArchiveInfo {
    QByteArray comment;
    QStringList names;
    QList<int> methods;
    QList<bool> utf8Flags;
    QList<int> deflateLevelBits; // bits 1-2 of the general purpose flags
};

ArchiveInfo readArchive(const QString &file)
{
    ArchiveInfo info;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &code);
    // An archive that cannot be opened gives an empty result, which then fails the callers'
    // comparisons of comment and names.
    if (!za)
        return info;
    int length = 0;
    // ZIP_FL_ENC_RAW returns the comment's bytes unconverted, so the tests compare exactly what is
    // in the file.
    if (const char *c = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW))
        info.comment = QByteArray(c, length);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        info.names << QString::fromUtf8(st.name);
        info.methods << st.comp_method;
    }
    // Closes the archive without writing anything back, so reading cannot change the file under
    // test.
    zip_discard(za);
    // The general purpose flags of each central directory record, read from the bytes.
    const QByteArray bytes = readFile(file);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0;
         at = bytes.indexOf("PK\x01\x02", at + 4)) {
        // The flags stand little-endian at bytes 8 and 9 of the record. Bytes 04 08 give 0x0804:
        // bit 11 (0x0800) is set, so the name is UTF-8, and (0x0804 >> 1) & 3 is 2.
        const auto flags = quint16(uchar(bytes[at + 8]) | (uchar(bytes[at + 9]) << 8));
        info.utf8Flags << bool(flags & 0x0800);
        info.deflateLevelBits << ((flags >> 1) & 3);
    }
    return info;
}

// The result of one verb run in this process. The status stays -1 until the command line has
// returned, which no test expects as an exit status.
struct Run {
    int status = -1;
    QString err;
};

// Runs a verb through the same command line class as the program but without a new process, so the
// clock can be replaced and errors can be read as a string. Standard output is collected and
// dropped.
Run runVerb(const QStringList &arguments)
{
    Run r;
    QString out;
    QTextStream outStream(&out);
    QTextStream err(&r.err);
    CommandLine commandLine({BackupVerbs::backupVerb(), BackupVerbs::restoreVerb()});
    // The list starts with the program's name, as argv does, and the verb with its options
    // follows.
    r.status =
        commandLine.run(QStringList{QStringLiteral("crvp")} + arguments, outStream, err, false);
    return r;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test of
// its own: it fills the table of rows for the slot with the same name before the ending.
class TestBackup : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void archiveKind_data();
    void archiveKind();
    void hostileArchiveChangesNothing_data();
    void hostileArchiveChangesNothing();
    void failedRestoreRollsBack();
    void sameSecondAndSafetyCopyInNextBackup();
    void backupDuringWriteTransaction();
    void restoreRefusedWhileDatabaseOpen();
    void oldGenerationWithJournal();
    void verbs();
    void restoreKilledAtEveryStep();
};

// Takes a backup, changes the folder in several ways, restores, and then checks three things: the
// archive itself, the folder after the restore, and the safety copy crvp.bak with the state just
// before the restore.
void TestBackup::roundTrip()
{
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    root.addContact(QStringLiteral("Weber"), QStringLiteral("Jens"));
    const QString data = root.folders().data;
    writeFile(data + QStringLiteral("signature.txt"), "Mit freundlichen Grüßen");
    writeFile(data + QStringLiteral("log.txt"), "line 1\n");
    writeFile(data + QStringLiteral("Notiz äöü.txt"), "umlauts in the name");
    // No real journal, only a file with the name of one. It must stay out of the archive, and it
    // must not be in the folder after the restore.
    writeFile(data + QStringLiteral("crvp.sqlite-journal"), "stale side file");
    const auto before = snapshot(data);
    QTemporaryDir target;

    QString archive;
    QString error;
    QList<int> percents;
    // The folder "sub" does not exist yet, so the backup has to create its target folder.
    QVERIFY2(Backup::createBackup(data, target.path() + QStringLiteral("/sub"), Moment, &archive,
                                  &error, [&](int p) { percents << p; }),
             qPrintable(error));
    QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("20240309140507.zip"));
    QVERIFY(!percents.isEmpty() && percents.last() == 100);
    // Nothing but the archive is left in the target folder.
    QCOMPARE(QDir(target.path() + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("20240309140507.zip")});

    const ArchiveInfo info = readArchive(archive);
    QCOMPARE(info.comment, QByteArray("crvp3"));
    // A backup takes files it has no special knowledge of, such as the one with umlauts in its
    // name. The journal is missing from this list on purpose.
    QStringList expected{QStringLiteral("Notiz äöü.txt"), QStringLiteral("crvp.sqlite"),
                         QStringLiteral("log.txt"), QStringLiteral("pref.ini"),
                         QStringLiteral("signature.txt")};
    // A copy is sorted, because info.names has to keep the archive's order: the loop below uses
    // its index for the methods and flags as well.
    QStringList names = info.names;
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    for (int i = 0; i < info.names.size(); ++i) {
        QCOMPARE(info.methods.at(i), int(ZIP_CM_DEFLATE));
        // libzip marks levels 1 and 2 as "fast" in the flags (not "normal", the default level);
        // non-ASCII names are flagged as UTF-8.
        QCOMPARE(info.deflateLevelBits.at(i), 2);
        QCOMPARE(info.utf8Flags.at(i), info.names.at(i).startsWith(QStringLiteral("Notiz")));
    }
    // The standard tool reads it back with every checksum right.
    QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive}), 0);

    // Changes after the backup: a contact, a setting, a file gone, a file added.
    root.addContact(QStringLiteral("Neu"), QStringLiteral("Nach"));
    root.setPref(QStringLiteral("program"), QStringLiteral("language"), QStringLiteral("en"));
    QFile::remove(data + QStringLiteral("signature.txt"));
    // This file and other.txt are both absent from the archive, but fare differently. A safety
    // copy covers isdnlog.txt, so the restore takes it away; other.txt is not covered and has to
    // stay.
    writeFile(data + QStringLiteral("isdnlog.txt"), "call");
    writeFile(data + QStringLiteral("other.txt"), "not in the archive, not a safety file");
    // The state just before the restore, which is what the safety copy has to hold.
    const auto changed = snapshot(data);

    Backup::ArchiveKind kind = Backup::ArchiveKind::Invalid;
    QVERIFY2(Backup::restoreBackup(data, archive, &error, &kind), qPrintable(error));
    QCOMPARE(kind, Backup::ArchiveKind::Current);
    auto after = snapshot(data);
    // The safety copy holds the six files as they were just before the restore.
    const QString safety = data + QStringLiteral("crvp.bak");
    QVERIFY(after.contains(QStringLiteral("crvp.bak")));
    after.remove(QStringLiteral("crvp.bak"));
    // The expected folder is the one that was backed up, less the journal, plus other.txt. Since
    // isdnlog.txt is not added, the comparison of names fails if the restore leaves it there.
    auto expectedAfter = before;
    expectedAfter.remove(QStringLiteral("crvp.sqlite-journal")); // side files never come back
    expectedAfter.insert(QStringLiteral("other.txt"), changed.value(QStringLiteral("other.txt")));
    QCOMPARE(after.keys(), expectedAfter.keys());
    // The names agree by now, so only contents are compared. The database is not held to its old
    // bytes; its row count is checked instead.
    for (const QString &name : after.keys())
        if (name != QStringLiteral("crvp.sqlite"))
            QCOMPARE(after.value(name), expectedAfter.value(name));
    // Two contacts were backed up and a third was added later, so 2 shows that the archived
    // database is in place.
    QCOMPARE(contactCount(data + QStringLiteral("crvp.sqlite")), 2);

    const ArchiveInfo safetyInfo = readArchive(safety);
    QCOMPARE(safetyInfo.comment, QByteArray("crvp3"));
    QStringList safetyNames = safetyInfo.names;
    safetyNames.sort();
    // Unlike a backup, the safety copy takes only certain files. The file with umlauts and
    // other.txt were in the folder but are not in it, and signature.txt had already been deleted
    // when it was written.
    QCOMPARE(safetyNames, (QStringList{QStringLiteral("crvp.sqlite"), QStringLiteral("isdnlog.txt"),
                                       QStringLiteral("log.txt"), QStringLiteral("pref.ini")}));
    QTemporaryDir unpacked;
    // Given a folder, checkArchive also unpacks the archive there, so the contents can be
    // inspected without another restore.
    const Backup::ArchiveCheck check = Backup::checkArchive(safety, unpacked.path());
    QVERIFY2(check.ok(), qPrintable(check.error));
    QCOMPARE(readFile(unpacked.filePath(QStringLiteral("pref.ini"))),
             changed.value(QStringLiteral("pref.ini")));
    // The 3 contacts include the one added after the backup, which proves that the copy was made
    // before the database was replaced.
    QCOMPARE(contactCount(unpacked.filePath(QStringLiteral("crvp.sqlite"))), 3);
    // No temporary folder is left in the data folder.
    QCOMPARE(QDir(data).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The archive's comment alone decides its kind. The enum goes through the table as int, so it
// needs no registration as a Qt metatype.
void TestBackup::archiveKind_data()
{
    QTest::addColumn<QByteArray>("comment");
    QTest::addColumn<int>("kind");
    QTest::newRow("none") << QByteArray() << int(Backup::ArchiveKind::Invalid);
    QTest::newRow("previous") << QByteArray("crvp") << int(Backup::ArchiveKind::Previous);
    QTest::newRow("current") << QByteArray("crvp3") << int(Backup::ArchiveKind::Current);
    // One trailing blank makes the archive invalid: the comment has to match whole, so a
    // comparison by prefix would fail this row.
    QTest::newRow("other") << QByteArray("crvp3 ") << int(Backup::ArchiveKind::Invalid);
}

void TestBackup::archiveKind()
{
    QFETCH(QByteArray, comment);
    QFETCH(int, kind);
    TestDataRoot root;
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    // The entry is a real database, so nothing but the comment can make checkArchive refuse the
    // archive.
    makeZip(archive, {{QStringLiteral("crvp.sqlite"), readFile(root.database())}}, comment);
    QCOMPARE(int(Backup::archiveKind(archive)), kind);
    QCOMPARE(Backup::checkArchive(archive).ok(), kind != int(Backup::ArchiveKind::Invalid));
    // A file that does not exist has the kind Invalid too, so callers need no separate test for
    // existence.
    QCOMPARE(int(Backup::archiveKind(dir.filePath(QStringLiteral("missing.zip")))),
             int(Backup::ArchiveKind::Invalid));
}

void TestBackup::hostileArchiveChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    // The names select the branches of the test below. A new name without its own branch would
    // fall into the last else and run as "not a zip", so add both together.
    for (const char *c : {"parent", "nested parent", "absolute", "drive letter", "backslash",
                          "symlink", "fifo", "truncated", "checksum", "not a database",
                          "damaged database", "no database", "duplicate", "not a zip"})
        QTest::newRow(c) << QString::fromLatin1(c);
}

// Builds one bad archive per row and expects the same outcome for each: the restore fails with the
// one message about an invalid archive, and no file in the whole root has changed.
void TestBackup::hostileArchiveChangesNothing()
{
    QFETCH(QString, kind);
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    const QString data = root.folders().data;
    const QByteArray database = readFile(root.database());
    QTemporaryDir dir;
    // The archive lies one folder down, so that "../escaped.txt", taken from the archive's own
    // folder, would land in dir, where the check at the end looks for it.
    const QString archive = dir.filePath(QStringLiteral("evil/x.zip"));
    QDir().mkpath(dir.filePath(QStringLiteral("evil")));
    const ZipEntry db{QStringLiteral("crvp.sqlite"), database};
    const ZipEntry pref{QStringLiteral("pref.ini"), "[program]\nlanguage=xx\n"};
    auto entryNamed = [&](const char *name) {
        return ZipEntry{QString::fromLatin1(name), "payload"};
    };
    if (kind == QLatin1String("parent"))
        makeZip(archive, {db, entryNamed("../escaped.txt")}, "crvp3");
    else if (kind == QLatin1String("nested parent"))
        makeZip(archive, {db, entryNamed("sub/../../escaped.txt")}, "crvp3");
    else if (kind == QLatin1String("absolute"))
        makeZip(archive, {db, ZipEntry{dir.filePath(QStringLiteral("escaped.txt")), "payload"}},
                "crvp3");
    else if (kind == QLatin1String("drive letter"))
        makeZip(archive, {db, entryNamed("C:escaped.txt")}, "crvp3");
    else if (kind == QLatin1String("backslash"))
        makeZip(archive, {db, entryNamed("..\\escaped.txt")}, "crvp3");
    else if (kind == QLatin1String("symlink"))
        makeZip(archive,
                {db, ZipEntry{QStringLiteral("pref.ini"), "../escaped.txt", S_IFLNK | 0777}},
                "crvp3");
    else if (kind == QLatin1String("fifo"))
        makeZip(archive, {db, ZipEntry{QStringLiteral("log.txt"), "", S_IFIFO | 0644}}, "crvp3");
    else if (kind == QLatin1String("truncated") || kind == QLatin1String("checksum")) {
        // The stored database fills most of the file, so the middle lies inside it. Cutting there
        // loses the central directory, which stands at the end of a zip file. Changing a byte
        // there keeps the directory readable and breaks only the entry's checksum.
        makeZip(archive, {pref, db}, "crvp3");
        QByteArray bytes = readFile(archive);
        if (kind == QLatin1String("truncated"))
            bytes.truncate(bytes.size() / 2);
        else
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55); // inside the stored db
        writeFile(archive, bytes);
    } else if (kind == QLatin1String("not a database"))
        makeZip(archive, {pref, ZipEntry{QStringLiteral("crvp.sqlite"), QByteArray(8192, 'x')}},
                "crvp3");
    else if (kind == QLatin1String("damaged database")) {
        QByteArray damaged = database;
        // Every page after the first overwritten: the header still reads as a database.
        const int pageSize = (uchar(database[16]) << 8) | uchar(database[17]);
        // SQLite keeps the page size big-endian at byte 16 of its header: 0x10 0x00 gives 4096, so
        // the overwriting starts at byte 4096. A check that looks only at the header would accept
        // this file.
        for (qsizetype i = pageSize; i < damaged.size(); ++i)
            damaged[i] = char(0xA5);
        makeZip(archive, {pref, ZipEntry{QStringLiteral("crvp.sqlite"), damaged}}, "crvp3");
    } else if (kind == QLatin1String("no database"))
        makeZip(archive, {pref}, "crvp3");
    else if (kind == QLatin1String("duplicate")) {
        // libzip refuses to write a name twice: the second name is patched in the bytes.
        makeZip(archive, {db, pref, ZipEntry{QStringLiteral("pref.inj"), "[x]\n"}}, "crvp3");
        // Both names have eight letters, so the offsets and sizes in the zip file stay right. The
        // replacement reaches the local header and the central directory alike, and the checksum
        // covers only the contents.
        writeFile(archive, readFile(archive).replace("pref.inj", "pref.ini"));
    } else
        writeFile(archive, "PK\x03\x04 this is no zip file");

    // The whole root is recorded, not just the data folder, so a file written beside the data
    // folder is noticed as well.
    const auto before = snapshot(root.root());
    QString error;
    QVERIFY(!Backup::restoreBackup(data, archive, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Das gewählte Archiv ist keine gültige")),
             qPrintable(error));
    // Equal snapshots also mean that no crvp.bak appeared: a refused archive must not lead to a
    // safety copy.
    QCOMPARE(snapshot(root.root()), before);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("escaped.txt"))));
    // Snapshots hold files only, so an empty working folder left behind would go unnoticed without
    // this check.
    QCOMPARE(QDir(data).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Both archives here are valid, so the restore passes its check and fails while it moves files
// into place. By then the safety copy is written, which is why crvp.bak is taken out of the
// snapshots before they are compared.
void TestBackup::failedRestoreRollsBack()
{
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    const QString data = root.folders().data;
    writeFile(data + QStringLiteral("signature.txt"), "old signature");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    // A fresh root has no contacts. Its database therefore differs from the one being restored
    // over, and a count of 1 afterwards shows that the old database came back.
    TestDataRoot other;
    makeZip(archive,
            {{QStringLiteral("crvp.sqlite"), readFile(other.database())},
             {QStringLiteral("pref.ini"), "[program]\nlanguage=xx\n"},
             {QStringLiteral("zz.txt"), "lands on a folder"}},
            "crvp3");
    // A folder where the archive has a file: the last rename fails.
    QDir().mkpath(data + QStringLiteral("zz.txt/inside"));
    auto before = snapshot(data);
    QString error;
    QVERIFY(!Backup::restoreBackup(data, archive, &error));
    QVERIFY2(error.contains(QStringLiteral("zurückgeschrieben")), qPrintable(error));
    auto after = snapshot(data);
    // remove returns the number of entries taken out, so this line also checks that the safety
    // copy exists even though the restore failed.
    QVERIFY(after.remove(QStringLiteral("crvp.bak")));
    QCOMPARE(after, before);
    QCOMPARE(contactCount(root.database()), 1);

    // A file where the archive has a folder: the last rename fails after the others were done,
    // and every file comes back.
    QDir(data + QStringLiteral("zz.txt")).removeRecursively();
    writeFile(data + QStringLiteral("sub"), "a file, no folder");
    makeZip(archive,
            {{QStringLiteral("crvp.sqlite"), readFile(other.database())},
             {QStringLiteral("pref.ini"), "[program]\nlanguage=xx\n"},
             {QStringLiteral("sub/zz.txt"), "lands below a file"}},
            "crvp3");
    before = snapshot(data);
    // The crvp.bak of the first attempt is still in the folder and the second attempt writes its
    // own, so it is left out on both sides.
    before.remove(QStringLiteral("crvp.bak"));
    QVERIFY(!Backup::restoreBackup(data, archive, &error));
    QVERIFY2(error.contains(QStringLiteral("zurückgeschrieben")), qPrintable(error));
    after = snapshot(data);
    QVERIFY(after.remove(QStringLiteral("crvp.bak")));
    QCOMPARE(after, before);
    QCOMPARE(contactCount(root.database()), 1);
    // The names the restore uses for its working files contain ".crvp-". They begin with a dot, so
    // without QDir::Hidden the list would be empty and the check would prove nothing.
    QCOMPARE(QDir(data)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral(".crvp-")),
             QStringList());
}

// Follows one folder through three backups and two restores. The count of contacts, 0, then 1,
// then 2, tells which state a given archive or safety copy holds.
void TestBackup::sameSecondAndSafetyCopyInNextBackup()
{
    TestDataRoot root;
    const QString data = root.folders().data;
    QTemporaryDir target;
    QString first, second, error;
    QVERIFY(Backup::createBackup(data, target.path(), Moment, &first, &error));
    root.addContact(QStringLiteral("Später"), QStringLiteral("Eva"));
    QVERIFY(Backup::createBackup(data, target.path(), Moment, &second, &error));
    // Same name: the second replaces the first, whole.
    QCOMPARE(second, first);
    // Hidden files count too, so a temporary file left beside the archive would make this 2.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QTemporaryDir unpacked;
    QVERIFY(Backup::checkArchive(second, unpacked.path()).ok());
    // The first archive held no contact, so 1 can only come from the second backup.
    QCOMPARE(contactCount(unpacked.filePath(QStringLiteral("crvp.sqlite"))), 1);

    // After a restore the next backup carries the safety copy along.
    QVERIFY2(Backup::restoreBackup(data, second, &error), qPrintable(error));
    QString third;
    // One second later the name becomes 20240309140508.zip, so this archive stands beside the
    // earlier one and does not replace it.
    QVERIFY(Backup::createBackup(data, target.path(), Moment.addSecs(1), &third, &error));
    QVERIFY(readArchive(third).names.contains(QStringLiteral("crvp.bak")));

    // Restoring that archive keeps the safety copy it writes, not the archived one: the data as
    // it was just before (two contacts) survives in crvp.bak.
    root.addContact(QStringLiteral("Zuletzt"), QStringLiteral("Udo"));
    // One contact came back with the restore and one was just added; the third archive holds only
    // the first of them.
    QCOMPARE(contactCount(root.database()), 2);
    QVERIFY2(Backup::restoreBackup(data, third, &error), qPrintable(error));
    QCOMPARE(contactCount(root.database()), 1);
    QTemporaryDir safety;
    const Backup::ArchiveCheck check =
        Backup::checkArchive(data + QStringLiteral("crvp.bak"), safety.path());
    QVERIFY2(check.ok(), qPrintable(check.error));
    QCOMPARE(contactCount(safety.filePath(QStringLiteral("crvp.sqlite"))), 2);
    // If the safety copy took in an existing crvp.bak, copies would nest and the file would grow
    // with each restore.
    QVERIFY(!check.names.contains(QStringLiteral("crvp.bak")));
}

// Another connection has uncommitted rows while the backup runs. The backup must neither fail nor
// wait for the writer, which commits only afterwards, and it must contain just the rows committed
// before.
void TestBackup::backupDuringWriteTransaction()
{
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    const QString data = root.folders().data;
    {
        // BEGIN IMMEDIATE below takes SQLite's write lock at once but still lets other connections
        // read, which the backup depends on.
        QSqlDatabase writer =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(root.database());
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // printf('%.500c', 'x') makes 500 letters, so the 20 rows come to about 10 KB. That fits
        // in SQLite's default page cache, so the writer needs no exclusive lock, which would shut
        // out readers, before its COMMIT.
        for (int i = 0; i < 20; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO contacts(lastname, memo, created, modified) "
                                          "VALUES('T%1', printf('%.500c', 'x'), 0, 0)")
                               .arg(i)));
        QTemporaryDir target;
        QString archive, error;
        QVERIFY2(Backup::createBackup(data, target.path(), Moment, &archive, &error),
                 qPrintable(error));
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
        // Assigning an empty query releases the old one, which would otherwise still refer to the
        // connection while it is closed.
        q = QSqlQuery();
        writer.close();
        QTemporaryDir unpacked;
        const Backup::ArchiveCheck check = Backup::checkArchive(archive, unpacked.path());
        QVERIFY2(check.ok(), qPrintable(check.error));
        // The committed state, not a mixture.
        QCOMPARE(contactCount(unpacked.filePath(QStringLiteral("crvp.sqlite"))), 1);
    }
    // Qt wants no QSqlDatabase or QSqlQuery object of a connection alive when it is removed. The
    // inner block has ended their lives, so this line must stay outside it.
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    // The 20 inserted rows and the first contact: the backup did not disturb the writer's
    // transaction.
    QCOMPARE(contactCount(root.database()), 21);
}

void TestBackup::restoreRefusedWhileDatabaseOpen()
{
    TestDataRoot root;
    const QString data = root.folders().data;
    QTemporaryDir target;
    QString archive, error;
    QVERIFY(Backup::createBackup(data, target.path(), Moment, &archive, &error));
    Tdata db;
    db.setDatabaseFile(root.database());
    QVERIFY(db.ConnectToServer());
    // Taken after connecting, so that whatever the connection changes in the folder is not blamed
    // on the restore.
    const auto before = snapshot(data);
    QVERIFY(!Backup::restoreBackup(data, archive, &error));
    QVERIFY2(error.contains(QStringLiteral("anderen Instanz")), qPrintable(error));
    // The refusal must come before anything is written, the safety copy included, or the snapshots
    // would differ.
    QCOMPARE(snapshot(data), before);
    // A connection during a restore is refused as well; after a disconnect the restore runs.
    db.DisconnectFromServer();
    QVERIFY2(Backup::restoreBackup(data, archive, &error), qPrintable(error));
}

void TestBackup::oldGenerationWithJournal()
{
    // A file copied in the middle of a write, with its hot journal beside it: the journal is
    // rolled back into the staged database, which then passes its check; the journal itself is
    // not restored.
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    QTemporaryDir copy;
    const QString crash = copy.filePath(QStringLiteral("crvp.sqlite"));
    QFile::copy(root.database(), crash);
    {
        QSqlDatabase writer =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash"));
        writer.setDatabaseName(crash);
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec(QStringLiteral("PRAGMA cache_size=10")));
        // 300 committed rows that the crashed write changes: more changed pages than the cache
        // holds, so changed pages of existing rows are written to the file before the commit.
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        // At 900 bytes a row these are about 270 KB, while a cache of 10 pages of 4096 bytes holds
        // about 40 KB. The update further down therefore cannot stay in memory.
        for (int i = 0; i < 300; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO contacts(lastname, memo, created, modified) "
                                          "VALUES('Fest', printf('%.900c', 'z'), 0, 0)")));
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        // The name 'Halb' marks pages of the unfinished write. If the journal were ignored, rows
        // with this name would be found after the restore.
        QVERIFY(q.exec(QStringLiteral("UPDATE contacts SET lastname='Halb'")));
        // These rows push the updated pages out of the cache and into the file. They would also
        // raise the count from 301 to 801 if they survived.
        for (int i = 0; i < 500; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO contacts(lastname, memo, created, modified) "
                                          "VALUES('T', printf('%.900c', 'y'), 0, 0)")));
        // Mid-write snapshot of both files.
        QVERIFY(QFile::exists(crash + QStringLiteral("-journal")));
        // Copied while the transaction is open: the database file alone is half-written, and only
        // together with its journal does it lead back to the last commit.
        QFile::copy(crash, copy.filePath(QStringLiteral("snap.sqlite")));
        QFile::copy(crash + QStringLiteral("-journal"),
                    copy.filePath(QStringLiteral("snap.journal")));
        // The two copies are all that is needed from here on, so the outcome of this statement is
        // not checked.
        q.exec(QStringLiteral("ROLLBACK"));
        q = QSqlQuery();
        writer.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crash"));
    const QString archive = copy.filePath(QStringLiteral("old.zip"));
    // SQLite finds a journal by the database's name, so the copy called snap.journal goes into the
    // archive as crvp.sqlite-journal. The comment "crvp" makes this an archive of the previous
    // kind.
    makeZip(
        archive,
        {{QStringLiteral("crvp.sqlite"), readFile(copy.filePath(QStringLiteral("snap.sqlite")))},
         {QStringLiteral("crvp.sqlite-journal"),
          readFile(copy.filePath(QStringLiteral("snap.journal")))}},
        "crvp");
    QString error;
    Backup::ArchiveKind kind{};
    QVERIFY2(Backup::restoreBackup(root.folders().data, archive, &error, &kind), qPrintable(error));
    QCOMPARE(kind, Backup::ArchiveKind::Previous);
    // A journal left beside the restored database could be rolled back into it at the next
    // opening.
    QVERIFY(!QFile::exists(root.database() + QStringLiteral("-journal")));
    // The one contact of the root and the 300 committed rows, without the 500 of the unfinished
    // write.
    QCOMPARE(contactCount(root.database()), 301);
    QCOMPARE(queryValue(root.database(),
                        QStringLiteral("SELECT count(*) FROM contacts WHERE lastname='Halb'"))
                 .toInt(),
             0);

    // The same crash image in the data folder itself: the safety copy holds the database as
    // SQLite sees it, with the journal rolled back, not the half-written file.
    QFile::remove(root.database());
    // QFile::copy does not overwrite an existing file, which is why the database is removed first.
    QVERIFY(QFile::copy(copy.filePath(QStringLiteral("snap.sqlite")), root.database()));
    QVERIFY(QFile::copy(copy.filePath(QStringLiteral("snap.journal")),
                        root.database() + QStringLiteral("-journal")));
    QVERIFY2(Backup::restoreBackup(root.folders().data, archive, &error), qPrintable(error));
    QTemporaryDir unpacked;
    const Backup::ArchiveCheck safety =
        Backup::checkArchive(root.folders().data + QStringLiteral("crvp.bak"), unpacked.path());
    QVERIFY2(safety.ok(), qPrintable(safety.error));
    QCOMPARE(queryValue(unpacked.filePath(QStringLiteral("crvp.sqlite")),
                        QStringLiteral("SELECT count(*) FROM contacts WHERE lastname='Halb'"))
                 .toInt(),
             0);
    // The same 301 as above, now in the safety copy: it shows the last commit and not the state in
    // the middle of the write.
    QCOMPARE(contactCount(unpacked.filePath(QStringLiteral("crvp.sqlite"))), 301);
}

// Runs both verbs in this process and checks their exit statuses: 0 for success, 1 for an
// operation that was refused or failed, 2 for missing arguments. Messages are read from the error
// stream.
void TestBackup::verbs()
{
    TestDataRoot root;
    root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    QTemporaryDir target;
    const QString rootArg = root.root();

    // Without a folder and none stored: a usage error.
    Run r = runVerb({QStringLiteral("backup"), QStringLiteral("--data-root"), rootArg});
    QCOMPARE(r.status, 2);
    // Exactly one line break: the error is a single line, without a help text after it.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);

    r = runVerb({QStringLiteral("backup"), QStringLiteral("--data-root"), rootArg, target.path()});
    QCOMPARE(r.status, 0);
    const QStringList made = QDir(target.path()).entryList({QStringLiteral("*.zip")});
    QCOMPARE(made.size(), 1);
    QVERIFY2(r.err.contains(QStringLiteral("erfolgreich erstellt")), qPrintable(r.err));
    const QString archive = target.filePath(made.first());
    // The database was not opened (nor upgraded) by the backup.
    QCOMPARE(queryValue(root.database(), QStringLiteral("SELECT count(*) FROM sqlite_master "
                                                        "WHERE name='crvp'"))
                 .toInt(),
             0);

    // The stored folder is the default.
    QTemporaryDir stored;
    root.setPref(QStringLiteral("program"), QStringLiteral("backup"), stored.path());
    // A later moment names the archive (backups are named by the second).
    const QDateTime later = QDateTime::currentDateTime().addSecs(1);
    Clock::setNowFunction([later] { return later; });
    r = runVerb({QStringLiteral("backup"), QStringLiteral("--data-root"), rootArg});
    // The clock's function is static state that outlives this test. It is set back before the
    // checks, because a failing QCOMPARE would leave the test at once.
    Clock::setNowFunction({});
    QCOMPARE(r.status, 0);
    QCOMPARE(QDir(stored.path()).entryList({QStringLiteral("*.zip")}).size(), 1);

    // With a second contact the database differs from the archive made earlier, which holds one,
    // so the counts below tell whether a restore took place.
    root.addContact(QStringLiteral("Weber"), QStringLiteral("Jens"));
    {
        // Refused while the database is open.
        Tdata db;
        db.setDatabaseFile(root.database());
        QVERIFY(db.ConnectToServer());
        r = runVerb({QStringLiteral("restore"), QStringLiteral("--data-root"), rootArg, archive});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("crvp: ")), qPrintable(r.err));
    }
    // Still 2, so the refused restore changed nothing. The block has ended and the Tdata with it,
    // so the same arguments now succeed.
    QCOMPARE(contactCount(root.database()), 2);
    r = runVerb({QStringLiteral("restore"), QStringLiteral("--data-root"), rootArg, archive});
    QCOMPARE(r.status, 0);
    QCOMPARE(contactCount(root.database()), 1);

    const QString invalid = target.filePath(QStringLiteral("invalid.zip"));
    // This archive has no comment and its database is a single letter, so it cannot pass as a
    // backup.
    makeZip(invalid, {{QStringLiteral("crvp.sqlite"), "x"}}, QByteArray());
    r = runVerb({QStringLiteral("restore"), QStringLiteral("--data-root"), rootArg, invalid});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral("keine gültige")), qPrintable(r.err));
    // Leaving out the archive is a wrong call and gives 2, unlike the invalid archive above, which
    // gives 1.
    r = runVerb({QStringLiteral("restore"), QStringLiteral("--data-root"), rootArg});
    QCOMPARE(r.status, 2);
}

namespace {

// The data folder below a root in a user data location, laid out as the program finds it.
struct KillRoot {
    QTemporaryDir base;
    // The path below base matters: Folders::discover is given only base and has to arrive at
    // exactly this root, with the slash at its end.
    QString root() const { return base.path() + QStringLiteral("/hvd/crvp/"); }
    QString data() const { return root() + QStringLiteral("data/"); }
};

// Runs the real program and waits for it. The result is its exit code, or -1 if it ended
// abnormally, as a cut-off run does, or -2 if it did not start or finish in time. With killAtStep
// 0 the run is not cut off.
int runProgram(const QStringList &arguments, int killAtStep, QString *err)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is removed first, so a value inherited from the environment of the test run
    // cannot cut off a run that is meant to finish.
    env.remove(QStringLiteral("CRVP_RESTORE_KILL_AT_STEP"));
    if (killAtStep > 0)
        env.insert(QStringLiteral("CRVP_RESTORE_KILL_AT_STEP"), QString::number(killAtStep));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRVP_PROGRAM), arguments);
    if (!p.waitForFinished(60000)) {
        *err = p.errorString();
        // Kept apart from -1, so that a hanging or missing program is not taken for one that was
        // cut off as planned.
        return -2;
    }
    // Both streams, so that a failure the test reports says what the program said.
    *err = QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
    // After an abnormal end exitCode has no meaning, so the exit status is asked first.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Lists what a restore left of its own working files and folders, known by the start of their
// names. Hidden entries must be included, since the names begin with a dot.
QStringList leftovers(const QString &data)
{
    return QDir(data)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.crvp-")));
}

} // namespace

// Cuts the restore off at step 1, 2, 3 and so on, each time in a fresh root, until a run gets
// through. After each cut the program is started again in one of two ways, and the folder must
// then hold either the old files or the new ones, never a mixture.
void TestBackup::restoreKilledAtEveryStep()
{
    // The data before: a database, settings, two safety files, a file a restore leaves alone and
    // the safety copy of an earlier restore.
    TestDataRoot oldData;
    oldData.addContact(QStringLiteral("Alt"), QStringLiteral("Anna"));
    TestDataRoot newData;
    newData.addContact(QStringLiteral("Neu"), QStringLiteral("Nina"));
    newData.addContact(QStringLiteral("Neu"), QStringLiteral("Norbert"));
    const QMap<QString, QByteArray> oldSet{
        {QStringLiteral("crvp.sqlite"), readFile(oldData.database())},
        {QStringLiteral("pref.ini"), "[program]\nlanguage=german\n"},
        {QStringLiteral("signature.txt"), "old signature"},
        {QStringLiteral("log.txt"), "old log\n"},
        {QStringLiteral("other.txt"), "stays"}};
    // This text is no zip file. A crvp.bak that differs from it must therefore be an archive which
    // this restore wrote, and is checked as one.
    const QByteArray earlierSafetyCopy = "the safety copy of an earlier restore";
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("new.zip"));
    makeZip(archive,
            {{QStringLiteral("crvp.sqlite"), readFile(newData.database())},
             {QStringLiteral("pref.ini"), "[program]\nlanguage=english\n"},
             {QStringLiteral("isdnlog.txt"), "new calls"},
             {QStringLiteral("notes.txt"), "new file"},
             {QStringLiteral("crvp.bak"), "an archived safety copy, never restored"}},
            "crvp3");
    // signature.txt and log.txt are not in the archive but belong to the safety files, so they
    // vanish; other.txt stays. The archived crvp.bak is left out, since the safety copy is checked
    // apart from these sets.
    const QMap<QString, QByteArray> newSet{
        {QStringLiteral("crvp.sqlite"), readFile(newData.database())},
        {QStringLiteral("pref.ini"), "[program]\nlanguage=english\n"},
        {QStringLiteral("isdnlog.txt"), "new calls"},
        {QStringLiteral("notes.txt"), "new file"},
        {QStringLiteral("other.txt"), "stays"}};
    auto prepare = [&](const KillRoot &r) {
        for (const char *sub : {"data", "tmp", "reports", "contactfiles", "templates"})
            QDir().mkpath(r.root() + QLatin1String(sub));
        for (auto it = oldSet.begin(); it != oldSet.end(); ++it)
            writeFile(r.data() + it.key(), it.value());
        writeFile(r.data() + QStringLiteral("crvp.bak"), earlierSafetyCopy);
    };
    // Exactly the old or exactly the new files, with a safety copy that is the earlier one or
    // the one this restore wrote (never the archived one), and nothing hidden beside them.
    auto checkOldOrNew = [&](const KillRoot &r, bool *isNew) {
        // A failed check in this lambda returns only from the lambda. The loop therefore has to
        // ask Qt Test afterwards whether something failed.
        QMap<QString, QByteArray> files = snapshot(r.data());
        // take removes crvp.bak from the map as it returns it, so what remains can be compared
        // with the two sets directly.
        const QByteArray safety = files.take(QStringLiteral("crvp.bak"));
        QVERIFY2(files == oldSet || files == newSet, qPrintable(files.keys().join(u',')));
        *isNew = files == newSet;
        QCOMPARE(leftovers(r.data()), QStringList());
        // With old files and the earlier safety copy there is nothing more to check. Otherwise
        // crvp.bak must be a valid archive of the old state, shown by the old settings and the
        // single contact.
        if (*isNew || safety != earlierSafetyCopy) {
            QTemporaryDir unpacked;
            const Backup::ArchiveCheck check =
                Backup::checkArchive(r.data() + QStringLiteral("crvp.bak"), unpacked.path());
            QVERIFY2(check.ok(), qPrintable(check.error));
            QCOMPARE(readFile(unpacked.filePath(QStringLiteral("pref.ini"))),
                     oldSet.value(QStringLiteral("pref.ini")));
            QCOMPARE(contactCount(unpacked.filePath(QStringLiteral("crvp.sqlite"))), 1);
        }
    };

    QString err;
    int completedAt = 0;
    QList<int> oldAfterCut; // the steps whose cut left the old files, once per way of starting
    QList<int> newAfterCut;
    int settingsMissing = 0;
    // The limit of 40 ends the loop even if no run ever gets through; completedAt then stays 0 and
    // the comparison after the loop fails.
    for (int step = 1; step < 40 && !completedAt; ++step) {
        // Cut off at this step; the next start is a verb on the root, or the program finding its
        // data root in the user's data location.
        for (const bool byVerb : {true, false}) {
            // A new root for each run, so that a repair from the run before cannot influence the
            // result.
            KillRoot r;
            prepare(r);
            const int status = runProgram(
                {QStringLiteral("restore"), QStringLiteral("--data-root"), r.root(), archive}, step,
                &err);
            // The restore had fewer steps than the number given and ran to its end. The inner loop
            // still goes on, so both ways of starting are tried at this number.
            if (status == 0) {
                completedAt = step;
            } else {
                QVERIFY2(
                    status == -1,
                    qPrintable(
                        QStringLiteral("step %1, status %2: %3").arg(step).arg(status).arg(err)));
                // This has to be looked at before the next start, because the repair brings
                // pref.ini back.
                if (!QFileInfo::exists(r.data() + QStringLiteral("pref.ini")))
                    ++settingsMissing;
                if (byVerb) {
                    QTemporaryDir target;
                    // A backup serves as the next start because it is not meant to change the data
                    // folder: what differs afterwards is the work of the repair.
                    QCOMPARE(runProgram({QStringLiteral("backup"), QStringLiteral("--data-root"),
                                         r.root(), target.path()},
                                        0, &err),
                             0);
                } else {
                    QTemporaryDir executable;
                    // The folder given for the executable is empty, so the root can be found only
                    // below the user's location.
                    const Folders found = Folders::discover(executable.path(), r.base.path());
                    QVERIFY2(found.found, qPrintable(QStringLiteral("step %1").arg(step)));
                    QCOMPARE(found.root, r.root());
                }
            }
            bool isNew = false;
            checkOldOrNew(r, &isNew);
            // Here the failures inside checkOldOrNew stop the test, and the warning names the step
            // and the way of starting, which the lambda's own message lacks.
            if (QTest::currentTestFailed()) {
                qWarning("cut off at step %d, %s", step, byVerb ? "verb" : "discover");
                return;
            }
            // Both ways append the same number, so a step whose cut leaves the old files appears
            // twice in a row.
            if (status != 0)
                (isNew ? newAfterCut : oldAfterCut).append(step);
            // The repaired root works again: a restore now runs to its end.
            if (step == 2) {
                const int again = runProgram(
                    {QStringLiteral("restore"), QStringLiteral("--data-root"), r.root(), archive},
                    0, &err);
                QVERIFY2(again == 0, qPrintable(QStringLiteral("%1 %2: %3")
                                                    .arg(byVerb ? "verb" : "discover")
                                                    .arg(again)
                                                    .arg(err)));
                // This run was not cut off, so the old files are no longer accepted.
                checkOldOrNew(r, &isNew);
                QVERIFY(isNew);
            }
        }
    }
    // Every step was cut off: the safety copy's rename, the journal (begun, renamed), four files
    // aside, four into place, the journal's removal and the removal of the two folders. A cut
    // before the journal's removal leaves the old files, one after it the new ones.
    QCOMPARE(completedAt, 14);
    // The steps add up to 13: one rename of the safety copy, two for the journal, four files aside
    // (crvp.sqlite, pref.ini, signature.txt, log.txt), four into place (crvp.sqlite, pref.ini,
    // isdnlog.txt, notes.txt), the journal's removal as step 12 and the folders as step 13. Number
    // 14 is the first that no step reaches. A change to either file set or to the restore's steps
    // shifts these numbers.
    QList<int> expectedOld;
    for (int step = 1; step <= 12; ++step)
        expectedOld << step << step;
    QCOMPARE(oldAfterCut, expectedOld);
    // A cut at step 13 comes after the journal is gone, so the next start has nothing to roll back
    // and the new files stay, whichever way the program is started.
    QCOMPARE(newAfterCut, (QList<int>{13, 13}));
    // Some cuts left the data folder without its settings, where only the repair lets the
    // program find its root.
    QVERIFY(settingsMissing > 0);
}

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
