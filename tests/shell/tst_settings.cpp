/*
 * Checks the settings store from the raw bytes of the ini file up to typed keys with defaults, and
 * the encryption of stored passwords. Most tests write a file, let IniFile or Settings work on it,
 * and compare the bytes afterwards, so a lost comment or changed line end counts as a failure. The
 * tests share one temporary folder and the pass phrase path held by SettingsCipher, and init puts
 * both back in order before a test. Cases about permissions use folders of their own, because they
 * change access rights.
 */
#include "readOnlyPath.h"

#include "shell/iniFile.h"
#include "shell/settings.h"
#include "shell/settingsCipher.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {
// A missing file and an empty one both give an empty array here.
QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating matters because rows reuse one file name: the end of a longer earlier text would
// otherwise remain.
void writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Qt reports the owner's rights and, as separate bits, those of the current user; masking with
// this leaves the second set out of the comparison.
constexpr QFileDevice::Permissions OwnerBits(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
// Qt keeps the group's rights in 0x0070 and those of all others in 0x0007, so a private file gives
// nothing under this mask.
constexpr QFileDevice::Permissions GroupAndOthers(0x0077);

// File access with the rights of an ordinary user while the object lives: root's file system
// identity is switched to "nobody", which also drops its right to ignore permission bits.
struct OrdinaryFileAccess {
    // Set before the constructor body runs and kept, so the destructor switches back just when the
    // constructor switched. An ordinary user's run changes nothing, as the permission bits already
    // bind it.
    const bool root = geteuid() == 0;
    OrdinaryFileAccess()
    {
        if (root)
            setfsuid(65534);
    }
    ~OrdinaryFileAccess()
    {
        // Runs at the end of the scope even when a failed check returns early, so later tests do
        // not go on as "nobody".
        if (root)
            setfsuid(0);
    }
};

// One writeString call of a table row; the calls of a row run in list order on the same IniFile.
struct Write {
    QString section, key, value;
};
} // namespace
// Lets a list of writes be a test table column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Write>)

class TestSettings : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so files stay from one test to the next unless init
    // removes them.
    QTemporaryDir m_dir;
    QString file(const QString &name = QStringLiteral("pref.ini")) const
    {
        return m_dir.filePath(name);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The pass phrase path is
    // static state that one test points elsewhere, so it is set again here; the phrase file itself
    // is kept between tests.
    void init()
    {
        QFile::remove(file());
        SettingsCipher::setPassPhraseFile(m_dir.filePath(QStringLiteral("phrases/passphrases")));
    }

    // What a write leaves in the file: every other byte as it was, the file's BOM and line ends
    // included; the first of duplicate keys is the one changed; new keys join their section.
    void writeKeepsTheRestOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QList<Write>>("writes");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("change in place, order kept")
            << QByteArray("[b]\nx=1\n[a]\ny=2\nz=3\n") << QList<Write>{{"a", "y", "20"}}
            << QByteArray("[b]\nx=1\n[a]\ny=20\nz=3\n");
        // The new line goes after y=2 and not after the blank line, which keeps the gap between
        // the two sections.
        QTest::newRow("new key at the end of its section, before blank lines")
            << QByteArray("[a]\ny=2\n\n[b]\nx=1\n") << QList<Write>{{"a", "n", "5"}}
            << QByteArray("[a]\ny=2\nn=5\n\n[b]\nx=1\n");
        // A blank line is put before the new section header.
        QTest::newRow("new section at the end")
            << QByteArray("[a]\ny=2\n") << QList<Write>{{"neu", "k", "v"}}
            << QByteArray("[a]\ny=2\n\n[neu]\nk=v\n");
        // The comment #x is the last line of the section, so the new key follows it; the line
        // without an equals sign stays where it is.
        QTest::newRow("comments, garbage and spacing kept")
            << QByteArray("; Kommentar\n[a]\nMüll ohne Gleichheitszeichen\n  y = 2 \n#x\n")
            << QList<Write>{{"a", "n", "1"}}
            << QByteArray("; Kommentar\n[a]\nMüll ohne Gleichheitszeichen\n  y = 2 \n#x\nn=1\n");
        // The three leading bytes are the UTF-8 byte order mark. The added line n=4 has to take
        // over the CRLF of the file, not the platform's own line end.
        QTest::newRow("BOM and CRLF kept") << QByteArray("\xEF\xBB\xBF[a]\r\ny=2\r\n")
                                           << QList<Write>{{"a", "y", "3"}, {"a", "n", "4"}}
                                           << QByteArray("\xEF\xBB\xBF[a]\r\ny=3\r\nn=4\r\n");
        QTest::newRow("duplicate key: the first is updated")
            << QByteArray("[a]\ny=1\ny=2\n") << QList<Write>{{"a", "y", "9"}}
            << QByteArray("[a]\ny=9\ny=2\n");
        // The key is found without regard to case but takes the spelling of the write, app.width
        // for App.Width, while the section header keeps its own.
        QTest::newRow("keys and sections compare without case")
            << QByteArray("[Program]\nApp.Width=1\n") << QList<Write>{{"program", "app.width", "2"}}
            << QByteArray("[Program]\napp.width=2\n");
        // A line feed and a CRLF pair each become one blank. Written as they are, the last part
        // would start a section [b] and capture the keys after it.
        QTest::newRow("line break in a value cannot add lines")
            << QByteArray("[a]\n") << QList<Write>{{"a", "k", "eins\nzwei\r\n[b]"}}
            << QByteArray("[a]\nk=eins zwei [b]\n");
        // An empty "before" is not written at all, and init has removed the file, so the write
        // starts from nothing.
        QTest::newRow("missing file is created")
            << QByteArray() << QList<Write>{{"program", "edit", "1"}}
            << QByteArray("[program]\nedit=1\n");
        // The lone byte FC is not valid UTF-8, which is what makes the reader fall back to the
        // code page. Here the untouched lastname line changes its bytes too, since a file cannot
        // mix two encodings.
        QTest::newRow("8-bit file is read as the ANSI code page, written as UTF-8")
            << QByteArray("[user]\nlastname=M\xFCller\n") << QList<Write>{{"user", "city", "Köln"}}
            << QByteArray("[user]\nlastname=Müller\ncity=Köln\n");
    }
    void writeKeepsTheRestOfTheFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QList<Write>, writes);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            writeAll(file(), before);
        // One object does all writes of the row, so a later write has to build on the text left by
        // the earlier one.
        IniFile ini(file());
        for (const Write &w : writes)
            QVERIFY2(ini.writeString(w.section, w.key, w.value), qPrintable(ini.lastError()));
        QCOMPARE(readAll(file()), after);
        // What was written reads back the same way from the file.
        IniFile again(file());
        // The two defaults differ on purpose: a value missing from both objects gives "?" on one
        // side and "!" on the other, so the comparison fails.
        for (const Write &w : writes)
            QCOMPARE(again.readString(w.section, w.key, QStringLiteral("?")),
                     ini.readString(w.section, w.key, QStringLiteral("!")));
    }

    void readRules_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the value text; empty row = key missing
        QTest::addColumn<int>("integer");       // read with default 7
        QTest::addColumn<bool>("boolFalse");    // read with default false
        QTest::addColumn<bool>("boolTrue");     // read with default true

        QTest::newRow("missing") << QByteArray() << 7 << false << true;
        QTest::newRow("0") << QByteArray("k=0") << 0 << false << false;
        QTest::newRow("1") << QByteArray("k=1") << 1 << true << true;
        QTest::newRow("any non-zero number is true") << QByteArray("k=2") << 2 << true << true;
        QTest::newRow("negative") << QByteArray("k=-1") << -1 << true << true;
        QTest::newRow("blanks around") << QByteArray("k =  42  ") << 42 << true << true;
        // The key is there, yet it holds no number, so numbers and booleans fall back to the
        // default as for a missing key.
        QTest::newRow("empty value") << QByteArray("k=") << 7 << false << true;
        QTest::newRow("text") << QByteArray("k=ja") << 7 << false << true;
        // The whole value has to be a number; the leading 12 is not taken on its own.
        QTest::newRow("number with trailing text") << QByteArray("k=12px") << 7 << false << true;
        QTest::newRow("decimal fraction") << QByteArray("k=1.5") << 7 << false << true;
        // 99999999999 is beyond the int limit of 2147483647; the default is used instead of a
        // wrapped or cut-off number.
        QTest::newRow("too large") << QByteArray("k=99999999999") << 7 << false << true;
    }
    void readRules()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, integer);
        QFETCH(bool, boolFalse);
        QFETCH(bool, boolTrue);
        // For the "missing" row this gives a section [s] with just a blank line in it.
        writeAll(file(), "[s]\n" + stored + "\n");
        const QByteArray before = readAll(file());
        IniFile ini(file());
        QCOMPARE(ini.readInteger("s", "k", 7), integer);
        // Reading with both defaults tells a stored value from a fallback: "k=0" gives false
        // twice, while "k=ja" gives back whatever default was passed.
        QCOMPARE(ini.readBool("s", "k", false), boolFalse);
        QCOMPARE(ini.readBool("s", "k", true), boolTrue);
        // "k=" exists although the typed reads ignore it, so existence says nothing about a usable
        // value.
        QCOMPARE(ini.valueExists("s", "k"), !stored.isEmpty());
        // Reading never creates a key or touches the file.
        QCOMPARE(ini.readString("s", "missing", QStringLiteral("def")), QStringLiteral("def"));
        QVERIFY(!ini.valueExists("s", "missing"));
        QCOMPARE(readAll(file()), before);
    }

    void settingsUseTheDeclaredDefaults()
    {
        writeAll(file(), "[program]\napp.width=abc\nedit=5\n");
        Settings s(file());
        QCOMPARE(s.integer(Keys::AppWidth), 990); // not a number: the default
        QCOMPARE(s.text(Keys::AppHeight), QStringLiteral("660"));
        // The stored 5 counts as true, by the same rule that takes non-zero numbers as true.
        QVERIFY(s.boolean(Keys::Edit));
        QCOMPARE(s.integer(Keys::EmailReceiver1), 13);
        QCOMPARE(s.text(Keys::tabCaption(1)), QStringLiteral("Persönlich"));
        QVERIFY(s.boolean(Keys::tabCollaps(2)));
        QVERIFY(!s.boolean(Keys::tabCollaps(3)));
        QCOMPARE(s.text(Keys::labelDefinably(10)), QStringLiteral("Definierbar 10"));
        // 30 commas mean 31 entries in the default; this catches one lost from the list.
        QCOMPARE(s.text(Keys::Ecb).count(QLatin1Char(',')), 30);
        // Defaults are handed out by the reads but not written, so app.width=abc is still in the
        // file.
        QCOMPARE(readAll(file()), QByteArray("[program]\napp.width=abc\nedit=5\n"));
        // A value of the wrong type is no problem of the file; problems are about lines that
        // cannot be parsed or keys that occur twice.
        QVERIFY(s.problems().isEmpty());
    }

    // Two declarations of the same key would read and write one value under two meanings.
    void everyKeyIsDeclaredOnce()
    {
        QSet<QString> seen;
        for (const SettingKey &k : Keys::all()) {
            // The key is lowered because the ini file finds keys without regard to case, so two
            // spellings would share one value.
            const QString id = QString::fromLatin1(k.section) + QLatin1Char('/') + k.key.toLower();
            QVERIFY2(!seen.contains(id), qPrintable(id));
            seen.insert(id);
            if (k.type == SettingKey::Integer || k.type == SettingKey::Boolean) {
                bool ok = false;
                // A default that is no number would leave typed reads without a proper fallback.
                k.def.toInt(&ok);
                QVERIFY2(ok, qPrintable(id + QStringLiteral(" has a default that is no number")));
            }
        }
    }

    void brokenFileIsReportedAndKept()
    {
        const QByteArray text("\xEF\xBB\xBF[program]\r\nedit=1\r\n!!kaputt!!\r\nedit=0\r\n"
                              "[variables]\r\n=ohne Schlüssel\r\nsearch.index=3\r\n[halb\r\n");
        writeAll(file(), text);
        Settings s(file());
        QCOMPARE(s.ini().invalidLines(), (QList<int>{3, 6, 8}));
        QCOMPARE(s.ini().duplicateLines(), QList<int>{4});
        // The first of the two edit lines counts, 1 and not the later 0; the write below changes
        // that same line.
        QVERIFY(s.boolean(Keys::Edit));
        QCOMPARE(s.integer(Keys::SearchIndex), 3);
        QCOMPARE(s.ini().readSection(QStringLiteral("program")),
                 QStringList{QStringLiteral("edit")});
        const QStringList problems = s.problems();
        // One message for each kind of fault and not for each line: invalid lines first,
        // duplicates second.
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems[0].contains(QStringLiteral("ungültige Zeilen (Zeile 3, 6, 8)")),
                 qPrintable(problems[0]));
        QVERIFY2(problems[1].contains(QStringLiteral("doppelte Schlüssel (Zeile 4)")),
                 qPrintable(problems[1]));
        QVERIFY(problems[0].contains(file()));
        QVERIFY(s.setBoolean(Keys::Edit, false));
        // The text has edit=1 once, so this is the single expected change; the invalid lines, the
        // duplicate, the BOM and the CRLF ends all stay.
        QByteArray expected = text;
        expected.replace("edit=1", "edit=0");
        QCOMPARE(readAll(file()), expected);
    }

    void manyGarbageLinesGiveAShortMessage()
    {
        QByteArray text("[program]\n");
        for (int i = 0; i < 500; ++i)
            text += "\x01\x02 Binärmüll\n";
        writeAll(file(), text);
        Settings s(file());
        QCOMPARE(s.ini().invalidLines().size(), 500);
        // The bad lines are 2 to 501, whose numbers alone take over 1300 digits, so the message
        // has to shorten the list.
        QVERIFY(s.problems().first().size() < 400);
    }

    // A crash or a full disk while writing must never leave half a file: the new text goes to a
    // temporary file that replaces the old one only when complete, so a folder that does not
    // allow new files stops the write and keeps the old file whole.
    void writeIntoReadOnlyFolderKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("pref.ini"));
        writeAll(name, "[program]\nedit=0\n");
        // Owner-only rights are set before the first write, so the check at the end can tell
        // whether a replacement keeps them.
        QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        IniFile ini(name);
        QString reported;
        int reports = 0;
        // The handler counts its calls too: a failed write has to be reported exactly once.
        ini.setWriteErrorHandler([&](const QString &text) {
            reported = text;
            ++reports;
        });
        {
            // The folder is locked for this block alone, since the write further down has to
            // succeed.
            ReadOnlyPath lock(dir.path());
            // Where the lock does not bind the running user, the write would succeed and prove
            // nothing, so the test is skipped with the reason.
            if (!lock.isEffective())
                QSKIP(qPrintable(lock.why()));
            QVERIFY(!ini.writeBool("program", "edit", true));
        }
        QCOMPARE(reports, 1);
        QVERIFY2(reported.contains(QStringLiteral("konnte nicht geschrieben werden")),
                 qPrintable(reported));
        QVERIFY(reported.contains(name));
        QCOMPARE(ini.lastError(), reported);
        QCOMPARE(readAll(name), QByteArray("[program]\nedit=0\n"));
        // No temporary file is left beside the settings.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pref.ini")});
        // The value is not lost: the next write that succeeds stores it too.
        QVERIFY(ini.readBool("program", "edit", false));
        // The failed edit=1 was kept in memory, so this write of another key stores both.
        QVERIFY(ini.writeString("program", "language", QStringLiteral("german")));
        QCOMPARE(readAll(name), QByteArray("[program]\nedit=1\nlanguage=german\n"));
        // A successful write clears the earlier error, so lastError speaks of the latest write.
        QVERIFY(ini.lastError().isEmpty());
        // The owner-only permissions of the file survive the replacement.
        QCOMPARE(QFile::permissions(name) & OwnerBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(name) & GroupAndOthers, QFileDevice::Permissions());
    }

    // A settings file that exists but cannot be read is never overwritten by the defaults.
    void unreadableFileIsNeverReplaced()
    {
        QTemporaryDir dir;
        // A folder in place of the file stops root too.
        const QString asFolder = dir.filePath(QStringLiteral("pref.ini"));
        // Opening a folder as a file fails whatever the user's rights are.
        QVERIFY(QDir().mkpath(asFolder));
        {
            Settings s(asFolder);
            QVERIFY(!s.ini().loadError().isEmpty());
            QCOMPARE(s.problems().size(), 1);
            QVERIFY2(s.problems().first().contains(QStringLiteral("konnte nicht gelesen werden")),
                     qPrintable(s.problems().first()));
            QCOMPARE(s.integer(Keys::AppWidth), 990);
            // After a failed load the object holds just defaults; saving them would wipe out the
            // user's settings, so the write is refused and the caller learns it.
            QVERIFY(!s.setInteger(Keys::AppWidth, 1200));
            QVERIFY(QFileInfo(asFolder).isDir());
        }
        // A file without read permission, checked as an ordinary user even when the test runs
        // as root (whose file access ignores permission bits).
        const QString locked = dir.filePath(QStringLiteral("locked.ini"));
        writeAll(locked, "[program]\napp.width=1111\n");
        // Writing stays allowed for the owner and for others, just reading does not. A refused
        // write therefore comes from the failed load and not from the file's permissions.
        QFile::setPermissions(locked, QFileDevice::WriteOwner | QFileDevice::WriteOther);
        // QTemporaryDir makes its folder for the owner alone. Opened up, it lets "nobody" enter
        // and create files, so a replacement through a temporary file would be possible too.
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        {
            // Has to stand before Settings, which reads the file in its constructor.
            OrdinaryFileAccess asUser;
            Settings s(locked);
            QVERIFY2(!s.ini().loadError().isEmpty(), "the file was readable");
            QCOMPARE(s.integer(Keys::AppWidth), 990);
            QVERIFY(!s.setInteger(Keys::AppWidth, 1200));
        }
        // An ordinary user needs the read permission back for the comparison below.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readAll(locked), QByteArray("[program]\napp.width=1111\n"));
    }

    void cipherRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("geheim");
        QTest::newRow("umlauts and euro") << QStringLiteral("Päßwörd €100");
        // The key symbol takes two UTF-16 units. QString::size counts units, so the length formula
        // in the test still holds.
        QTest::newRow("outside the basic plane") << QStringLiteral("🔑 日本語 ç");
        QTest::newRow("blanks kept") << QStringLiteral("  a b  ");
        QTest::newRow("long") << QString(300, QLatin1Char('x'));
    }
    void cipherRoundTrip()
    {
        QFETCH(QString, password);
        const QString phrase = SettingsCipher::passPhrase(QStringLiteral("database"));
        const QString stored = SettingsCipher::encrypt(password, phrase);
        QVERIFY(!stored.contains(password));
        QCOMPARE(SettingsCipher::decrypt(stored, phrase), password);
        // salt + ciphertext (UTF-16LE) + code
        QCOMPARE(QByteArray::fromBase64(stored.toLatin1()).size(), 16 + 2 * password.size() + 16);
        // A fresh salt each time: the same password never gives the same text twice.
        QVERIFY(SettingsCipher::encrypt(password, phrase) != stored);
        // As a pref.ini value, through the file and back.
        IniFile ini(file());
        // Base64 text can end in equals signs, so the reader has to split a line at its first one
        // and keep the rest in the value.
        QVERIFY(ini.writeString("database", "password", stored));
        QCOMPARE(
            SettingsCipher::decrypt(IniFile(file()).readString("database", "password", {}), phrase),
            password);
    }

    void emptyStaysEmpty()
    {
        // An empty password is not encrypted, so "no password" stays recognisable in the file and
        // does not raise InvalidData when read.
        QCOMPARE(SettingsCipher::encrypt(QString(), QStringLiteral("p")), QString());
        QCOMPARE(SettingsCipher::decrypt(QString(), QStringLiteral("p")), QString());
        QCOMPARE(SettingsCipher::decrypt(QStringLiteral("  "), QStringLiteral("p")), QString());
    }

    void tamperedOrWrongGivesInvalidData_data()
    {
        // Values below -1 count from the end, so -2 is the last byte but one; the last byte itself
        // cannot be named, as -1 means no change.
        QTest::addColumn<int>("flip");     // byte to change; -1 none
        QTest::addColumn<int>("cut");      // bytes to drop at the end
        QTest::addColumn<QString>("text"); // replaces the stored text when set
        QTest::addColumn<bool>("wrongPhrase");
        // "Pässwort" gives 48 bytes: salt 0 to 15, ciphertext 16 to 31, code 32 to 47. The changes
        // at 3, 18 and 46 hit one part each.
        QTest::newRow("salt changed") << 3 << 0 << QString() << false;
        QTest::newRow("ciphertext changed") << 18 << 0 << QString() << false;
        QTest::newRow("code changed") << -2 << 0 << QString() << false;
        QTest::newRow("cut short") << -1 << 3 << QString() << false;
        // 32 bytes are exactly salt and code with no ciphertext between them. encrypt does not
        // produce this, as it keeps an empty password empty.
        QTest::newRow("only salt and code")
            << -1 << 0 << QString::fromLatin1(QByteArray(32, 'A').toBase64()) << false;
        QTest::newRow("not Base64") << -1 << 0 << QStringLiteral("kein Base64!") << false;
        // Four Base64 characters hold 3 bytes, fewer than the 32 that salt and code take.
        QTest::newRow("too short") << -1 << 0 << QStringLiteral("QUJD") << false;
        // These letters all belong to the Base64 alphabet, so checking the characters alone would
        // not reject an old plain password.
        QTest::newRow("plain text of an old file") << -1 << 0 << QStringLiteral("geheim") << false;
        QTest::newRow("wrong pass phrase") << -1 << 0 << QString() << true;
    }
    void tamperedOrWrongGivesInvalidData()
    {
        QFETCH(int, flip);
        QFETCH(int, cut);
        QFETCH(QString, text);
        QFETCH(bool, wrongPhrase);
        const QString phrase = SettingsCipher::passPhrase(QStringLiteral("smtp"));
        QByteArray bytes = QByteArray::fromBase64(
            SettingsCipher::encrypt(QStringLiteral("Pässwort"), phrase).toLatin1());
        if (flip != -1) {
            const int at = flip < 0 ? int(bytes.size()) + flip : flip;
            // Flipping a single bit is the smallest possible change and always gives a different
            // byte.
            bytes[at] = char(bytes[at] ^ 0x01);
        }
        bytes.chop(cut);
        const QString stored = text.isEmpty() ? QString::fromLatin1(bytes.toBase64()) : text;
        // Swaps the first character for A, or for B when it is A already, so the phrase differs
        // whatever was drawn at random.
        const QString usedPhrase =
            wrongPhrase
                ? QString(phrase).replace(0, 1,
                                          phrase[0] == QLatin1Char('A') ? QStringLiteral("B")
                                                                        : QStringLiteral("A"))
                : phrase;
        // Just InvalidData is caught, so an exception of another type fails the row. The message
        // is the same for each kind of damage and does not tell which check refused the text.
        try {
            SettingsCipher::decrypt(stored, usedPhrase);
            QFAIL("decrypted without complaint");
        } catch (const SettingsCipher::InvalidData &e) {
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid data"));
        }
    }

    // The pass phrases belong to the installation: made at first need, random, owner-only.
    void passPhrasesAreMadeOnceAndKeptPrivate()
    {
        QTemporaryDir home;
        // None of the folders below home exist yet; asking for the first phrase has to make them.
        const QString fileName = home.filePath(QStringLiteral("config/hvd/crvp/passphrases"));
        SettingsCipher::setPassPhraseFile(fileName);
        const QString db = SettingsCipher::passPhrase(QStringLiteral("database"));
        const QString smtp = SettingsCipher::passPhrase(QStringLiteral("smtp"));
        // The two purposes have fixed lengths, 40 hexadecimal digits for the database and 26 for
        // smtp.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{40}$")).match(db).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{26}$")).match(smtp).hasMatch());
        QCOMPARE(SettingsCipher::passPhrase(QStringLiteral("database")), db);
        QCOMPARE(QFile::permissions(fileName) & OwnerBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(fileName) & GroupAndOthers, QFileDevice::Permissions());
        // The folder has to be closed to others as well, not just the file in it.
        QCOMPARE(QFileInfo(QFileInfo(fileName).path()).permissions() & GroupAndOthers,
                 QFileDevice::Permissions());

        // Another installation gets other phrases.
        QTemporaryDir other;
        // Setting another path has to take effect at once; a phrase remembered from the first file
        // would make the next check fail.
        SettingsCipher::setPassPhraseFile(other.filePath(QStringLiteral("p")));
        QVERIFY(SettingsCipher::passPhrase(QStringLiteral("database")) != db);

        // A phrase file that cannot be read is an error, never replaced by new phrases.
        const QString blocked = other.filePath(QStringLiteral("blocked"));
        // A folder under the file's name cannot be read as a file, even by root.
        QVERIFY(QDir().mkpath(blocked));
        SettingsCipher::setPassPhraseFile(blocked);
        // New phrases would make the passwords already stored undecryptable, so the caller gets an
        // exception instead.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 SettingsCipher::passPhrase(QStringLiteral("smtp")));
        QVERIFY(QFileInfo(blocked).isDir());
    }
};

// Nothing here needs a window, so QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
