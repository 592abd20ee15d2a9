#include "readOnlyPath.h"

#include "base/iniFile.h"
#include "base/settings.h"
#include "base/settingsCipher.h"

#include <QSet>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

constexpr QFileDevice::Permissions OwnerBits(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
constexpr QFileDevice::Permissions GroupAndOthers(0x0077);

// File access with the rights of an ordinary user while the object lives: root's file system
// identity is switched to "nobody", which also drops its right to ignore permission bits.
struct OrdinaryFileAccess {
    const bool root = geteuid() == 0;
    OrdinaryFileAccess()
    {
        if (root)
            setfsuid(65534);
    }
    ~OrdinaryFileAccess()
    {
        if (root)
            setfsuid(0);
    }
};

struct Write {
    QString section, key, value;
};
} // namespace
Q_DECLARE_METATYPE(QList<Write>)

class TestSettings : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString file(const QString &name = QStringLiteral("pref.ini")) const
    {
        return m_dir.filePath(name);
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(file());
        SettingsCipher::setPassPhraseFile(m_dir.filePath(QStringLiteral("phrases/passphrases")));
        QFile::remove(SettingsCipher::passPhraseFile());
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
        QTest::newRow("new key at the end of its section, before blank lines")
            << QByteArray("[a]\ny=2\n\n[b]\nx=1\n") << QList<Write>{{"a", "n", "5"}}
            << QByteArray("[a]\ny=2\nn=5\n\n[b]\nx=1\n");
        QTest::newRow("new section at the end")
            << QByteArray("[a]\ny=2\n") << QList<Write>{{"neu", "k", "v"}}
            << QByteArray("[a]\ny=2\n\n[neu]\nk=v\n");
        QTest::newRow("comments, garbage and spacing kept")
            << QByteArray("; Kommentar\n[a]\nMüll ohne Gleichheitszeichen\n  y = 2 \n#x\n")
            << QList<Write>{{"a", "n", "1"}}
            << QByteArray("; Kommentar\n[a]\nMüll ohne Gleichheitszeichen\n  y = 2 \n#x\nn=1\n");
        QTest::newRow("BOM and CRLF kept") << QByteArray("\xEF\xBB\xBF[a]\r\ny=2\r\n")
                                           << QList<Write>{{"a", "y", "3"}, {"a", "n", "4"}}
                                           << QByteArray("\xEF\xBB\xBF[a]\r\ny=3\r\nn=4\r\n");
        QTest::newRow("duplicate key: the first is updated")
            << QByteArray("[a]\ny=1\ny=2\n") << QList<Write>{{"a", "y", "9"}}
            << QByteArray("[a]\ny=9\ny=2\n");
        QTest::newRow("keys and sections compare without case")
            << QByteArray("[Program]\nApp.Width=1\n") << QList<Write>{{"program", "app.width", "2"}}
            << QByteArray("[Program]\napp.width=2\n");
        QTest::newRow("line break in a value cannot add lines")
            << QByteArray("[a]\n") << QList<Write>{{"a", "k", "eins\nzwei\r\n[b]"}}
            << QByteArray("[a]\nk=eins zwei [b]\n");
        QTest::newRow("last line without a line end")
            << QByteArray("[a]\r\ny=2") << QList<Write>{{"a", "n", "4"}, {"b", "k", "v"}}
            << QByteArray("[a]\r\ny=2\r\nn=4\r\n\r\n[b]\r\nk=v\r\n");
        QTest::newRow("delete and erase")
            << QByteArray("[a]\ny=2\nz=1\n[b]\nk=1\n[a]\nw=0\n")
            << QList<Write>{{"a", "z", QString()}, {"b", QString(), QString()}}
            << QByteArray("[a]\ny=2\n[a]\nw=0\n");
        QTest::newRow("missing file is created")
            << QByteArray() << QList<Write>{{"program", "edit", "1"}}
            << QByteArray("[program]\nedit=1\n");
        QTest::newRow("8-bit line kept as it is, new line written as UTF-8")
            << QByteArray("[user]\nlastname=M\xFCller\n") << QList<Write>{{"user", "city", "Köln"}}
            << QByteArray("[user]\nlastname=M\xFCller\ncity=Köln\n");
    }
    void writeKeepsTheRestOfTheFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QList<Write>, writes);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            writeAll(file(), before);
        IniFile ini(file());
        for (const Write &w : writes) {
            // An empty key erases the section, a null value deletes the key.
            const bool ok = w.key.isEmpty()    ? ini.eraseSection(w.section)
                            : w.value.isNull() ? ini.deleteKey(w.section, w.key)
                                               : ini.writeString(w.section, w.key, w.value);
            QVERIFY2(ok, qPrintable(ini.lastError()));
        }
        QCOMPARE(readAll(file()), after);
        // What was written reads back the same way from the file.
        IniFile again(file());
        for (const Write &w : writes)
            if (!w.key.isEmpty())
                QCOMPARE(again.readString(w.section, w.key, QStringLiteral("?")),
                         ini.readString(w.section, w.key, QStringLiteral("?")));
    }

    // A file with 8-bit text in one line and UTF-8 in the others: each line is read in its own
    // encoding, and writes leave every line they do not change byte for byte.
    void mixedEncodingsSurviveRepeatedWrites()
    {
        const QByteArray text("\xEF\xBB\xBF; Gr\xFC\xDF"
                              "e aus K\xF6ln\r\n[user]\r\n"
                              "lastname=M\xC3\xBCller\r\ncity=K\xF6ln\r\n[program]\r\n"
                              "app.width=990\r\n");
        writeAll(file(), text);
        Settings s(file());
        QCOMPARE(s.text(Keys::UserLastname), QStringLiteral("Müller"));
        QCOMPARE(s.text(Keys::UserCity), QStringLiteral("Köln"));
        for (int width : {1000, 1100, 1200}) {
            QVERIFY(s.setInteger(Keys::AppWidth, width));
            QByteArray expected = text;
            expected.replace("app.width=990", "app.width=" + QByteArray::number(width));
            QCOMPARE(readAll(file()), expected);
        }
        QVERIFY(s.setText(Keys::UserStreet, QStringLiteral("Hauptstraße 1")));
        QVERIFY(readAll(file()).contains("lastname=M\xC3\xBCller\r\ncity=K\xF6ln\r\n"
                                         "street=Hauptstra\xC3\x9F"
                                         "e 1\r\n"));
        QCOMPARE(Settings(file()).text(Keys::UserStreet), QStringLiteral("Hauptstraße 1"));
    }

    // A UTF-16 file (as some Windows editors save INI files) stays UTF-16 in its byte order: a
    // write changes only its own line. A file whose UTF-16 is broken is kept byte for byte.
    void utf16FileStaysUtf16()
    {
        const QString text = QStringLiteral("[user]\r\nlastname=Müller\r\n[program]\r\n"
                                            "app.width=990\r\n");
        for (const bool little : {true, false}) {
            QStringEncoder encoder(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
            const QByteArray bom = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            const auto encoded = [&](const QString &t) {
                return bom + QByteArray(encoder.encode(t));
            };
            writeAll(file(), encoded(text));
            Settings s(file());
            QCOMPARE(s.text(Keys::UserLastname), QStringLiteral("Müller"));
            QVERIFY(s.setInteger(Keys::AppWidth, 1200));
            QString expected = text;
            expected.replace(QStringLiteral("990"), QStringLiteral("1200"));
            QCOMPARE(readAll(file()), encoded(expected));
        }
        // An odd number of bytes is no UTF-16 text: its bytes survive a write of another key.
        const QByteArray broken("\xFF\xFE[\x00u\x00]\x00\r\n[program]\r\napp.width=990\r\nx");
        writeAll(file(), broken);
        // The write makes the length even; the file must still read as the lines it was.
        QVERIFY(Settings(file()).setText(Keys::UserCity, QStringLiteral("Bonn")));
        QVERIFY(readAll(file()).startsWith(broken));
        QCOMPARE(readAll(file()).size() % 2, 0);
        QCOMPARE(Settings(file()).text(Keys::UserCity), QStringLiteral("Bonn"));
    }

    // Each write applies its one change to the file as it is on disk now: what another running
    // instance or a hand edit put there since survives, and a deleted key stays deleted.
    void writesKeepWhatOthersWroteMeanwhile()
    {
        writeAll(file(), "[program]\nedit=0\nlanguage=german\n");
        Settings first(file());
        IniFile other(file());
        QCOMPARE(first.text(Keys::Language), QStringLiteral("german"));

        QVERIFY(other.writeString("program", "images", "1"));
        QVERIFY(other.deleteKey("program", "language"));
        // Reads see the other instance's write as soon as the file changed.
        QVERIFY(first.boolean(Keys::Images));
        QVERIFY(first.setBoolean(Keys::Edit, true));
        QCOMPARE(readAll(file()), QByteArray("[program]\nedit=1\nimages=1\n"));

        // A hand edit: a comment and a changed value, the file replaced as an editor does.
        writeAll(file(), "; von Hand\n[program]\nedit=1\nimages=0\n");
        QVERIFY(first.setText(Keys::Language, QStringLiteral("english")));
        QCOMPARE(readAll(file()),
                 QByteArray("; von Hand\n[program]\nedit=1\nimages=0\nlanguage=english\n"));
        // The other instance's next write keeps the first one's.
        QVERIFY(other.writeString("program", "documents", "1"));
        QCOMPARE(IniFile(file()).readString("program", "language", {}), QStringLiteral("english"));
        QCOMPARE(IniFile(file()).readString("program", "images", {}), QStringLiteral("0"));
    }

    // A batch of writes: reads see them at once, the file gets them all with one write at the
    // end, by the rule of a single write (a hand edit made meanwhile stays); nested batches
    // write once, with the outermost.
    void batchWritesOnce()
    {
        writeAll(file(), "[program]\nedit=0\n");
        Settings s(file());
        QSignalSpy changed(&s, &Settings::changed);
        {
            const Settings::Batch outer(s);
            QVERIFY(s.setBoolean(Keys::Edit, true));
            {
                const Settings::Batch inner(s);
                QVERIFY(s.setText(Keys::UserCity, QStringLiteral("Köln")));
                QVERIFY(s.ini().deleteKey(QStringLiteral("program"), QStringLiteral("edit")));
                QVERIFY(s.setBoolean(Keys::Edit, true));
            }
            QVERIFY(s.setInteger(Keys::WebAction, 2));
            QCOMPARE(s.text(Keys::UserCity), QStringLiteral("Köln"));
            QCOMPARE(readAll(file()), QByteArray("[program]\nedit=0\n"));
            QCOMPARE(changed.size(), 0);
            writeAll(file(), "; von Hand\n[program]\nedit=0\nimages=1\n");
        }
        QCOMPARE(readAll(file()),
                 QByteArray("; von Hand\n[program]\nedit=1\nimages=1\nwebaction=2\n"
                            "\n[user]\ncity=Köln\n"));
        QCOMPARE(changed.size(), 3);
    }

    // Outside data that is too large (or no file at all) is refused with a message: nothing is
    // parsed or written, and nothing blocks.
    void oversizedOrSpecialFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: a named pipe in place of the file
        QTest::addColumn<QString>("reason");
        QTest::newRow("over 1 MiB")
            << QByteArray("[program]\nedit=1\n") + QByteArray(IniFile::MaxFileSize, ';')
            << QStringLiteral("größer als 1024 KiB");
        QTest::newRow("too many lines")
            << QByteArray(IniFile::MaxLines + 1, '\n') << QStringLiteral("mehr als 20000 Zeilen");
        QTest::newRow("named pipe") << QByteArray() << QStringLiteral("keine gewöhnliche Datei");
    }
    void oversizedOrSpecialFileIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        if (content.isEmpty())
            QCOMPARE(mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
        else
            writeAll(file(), content);
        Settings s(file());
        QCOMPARE(s.problems().size(), 1);
        QVERIFY2(s.problems().first().contains(reason), qPrintable(s.problems().first()));
        QCOMPARE(s.integer(Keys::AppWidth), 990);
        QVERIFY(!s.boolean(Keys::Edit));
        QSignalSpy changed(&s, &Settings::changed);
        QVERIFY(!s.setInteger(Keys::AppWidth, 1200));
        QVERIFY(s.ini().lastError().contains(reason));
        QCOMPARE(changed.count(), 0);
        if (!content.isEmpty())
            QCOMPARE(readAll(file()), content);
        QFile::remove(file());
    }

    void integersInRange_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected"); // SmtpIntervall read with 0..20, default 0
        QTest::newRow("inside") << QByteArray("7") << 7;
        QTest::newRow("upper bound") << QByteArray("20") << 20;
        QTest::newRow("above") << QByteArray("21") << 0;
        QTest::newRow("below") << QByteArray("-1") << 0;
        QTest::newRow("huge") << QByteArray("2147483647") << 0;
        QTest::newRow("not a number") << QByteArray("5s") << 0;
    }
    void integersInRange()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        writeAll(file(), "[smtp]\nintervall=" + stored + "\n");
        QCOMPARE(Settings(file()).integer(Keys::SmtpIntervall, 0, 20), expected);
    }

    // One signal per write that changed the file, with section and key; none for a write that
    // changes nothing or fails.
    void changedIsSignalledOncePerRealChange()
    {
        writeAll(file(), "[program]\nedit=0\n[variables]\nx=1\n");
        Settings s(file());
        QSignalSpy changed(&s, &Settings::changed);
        using Signal = QList<QVariant>;
        QVERIFY(s.setBoolean(Keys::Edit, true));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.takeFirst(), (Signal{QStringLiteral("program"), QStringLiteral("edit")}));
        QVERIFY(s.setBoolean(Keys::Edit, true));
        QVERIFY(s.setText(Keys::Language, Keys::Language.def) && changed.count() == 1);
        changed.clear();
        // The same value another instance wrote meanwhile is no change either.
        IniFile(file()).writeString("program", "images", "1");
        QVERIFY(s.setBoolean(Keys::Images, true));
        QCOMPARE(changed.count(), 0);
        QVERIFY(s.ini().deleteKey("variables", "x"));
        QVERIFY(s.ini().deleteKey("variables", "x"));
        QVERIFY(s.ini().eraseSection("variables"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[0], (Signal{QStringLiteral("variables"), QStringLiteral("x")}));
        QCOMPARE(changed[1], (Signal{QStringLiteral("variables"), QString()}));
    }

    // Reading a password never makes the pass-phrase file; only storing one does.
    void secretsMakeThePassPhraseFileOnlyWhenStoring()
    {
        const QString phrases = SettingsCipher::passPhraseFile();
        writeAll(file(), "[smtp]\npassword=\n");
        Settings s(file());
        QCOMPARE(s.secret(Keys::SmtpPassword), QString());
        QCOMPARE(s.secret(Keys::DbPassword), QString());
        QVERIFY(s.setSecret(Keys::DbPassword, QString()));
        QVERIFY(!QFileInfo::exists(phrases));
        QCOMPARE(SettingsCipher::storedPassPhrase(QStringLiteral("smtp")), QString());
        QVERIFY(!QFileInfo::exists(phrases));

        // A stored value without its pass phrase: a clear message, still no file.
        const QString foreign =
            SettingsCipher::encrypt(QStringLiteral("alt"), QStringLiteral("0123456789ABCDEF"));
        QVERIFY(s.setText(Keys::SmtpPassword, foreign));
        try {
            s.secret(Keys::SmtpPassword);
            QFAIL("read without a pass phrase");
        } catch (const SettingsCipher::PassPhraseError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("kann nicht gelesen werden")) &&
                         e.text().contains(phrases),
                     qPrintable(e.text()));
        }
        QVERIFY(!QFileInfo::exists(phrases));

        QVERIFY(s.setSecret(Keys::SmtpPassword, QStringLiteral("Päßwort")));
        QVERIFY(QFileInfo::exists(phrases));
        QVERIFY(!s.text(Keys::SmtpPassword).contains(QStringLiteral("Päßwort")));
        QCOMPARE(Settings(file()).secret(Keys::SmtpPassword), QStringLiteral("Päßwort"));
        // The other section has no phrase yet: storing its password adds one, the first stays.
        const QString smtpPhrase = SettingsCipher::storedPassPhrase(QStringLiteral("smtp"));
        QVERIFY(s.setSecret(Keys::DbPassword, QStringLiteral("db")));
        QCOMPARE(SettingsCipher::storedPassPhrase(QStringLiteral("smtp")), smtpPhrase);
        QCOMPARE(s.secret(Keys::DbPassword), QStringLiteral("db"));
    }

    // A pass-phrase file that cannot be read gives a message the caller can show; nothing is
    // replaced and nothing is stored.
    void unreadablePassPhraseFileIsAClearError()
    {
        const QString blocked = m_dir.filePath(QStringLiteral("blockedPhrases"));
        QVERIFY(QDir().mkpath(blocked)); // a folder stops root too
        SettingsCipher::setPassPhraseFile(blocked);
        writeAll(file(),
                 "[database]\npassword=" +
                     SettingsCipher::encrypt(QStringLiteral("x"), QStringLiteral("p")).toLatin1() +
                     "\n");
        const QByteArray before = readAll(file());
        Settings s(file());
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    s.secret(Keys::DbPassword);
                else
                    s.setSecret(Keys::DbPassword, QStringLiteral("neu"));
                QFAIL("no error");
            } catch (const SettingsCipher::Error &e) {
                QVERIFY2(e.text().contains(QStringLiteral("Die Schlüsseldatei")) &&
                             e.text().contains(blocked),
                         qPrintable(e.text()));
            }
        }
        QVERIFY(QFileInfo(blocked).isDir());
        QCOMPARE(readAll(file()), before);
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
        QTest::newRow("empty value") << QByteArray("k=") << 7 << false << true;
        QTest::newRow("text") << QByteArray("k=ja") << 7 << false << true;
        QTest::newRow("number with trailing text") << QByteArray("k=12px") << 7 << false << true;
        QTest::newRow("decimal fraction") << QByteArray("k=1.5") << 7 << false << true;
        QTest::newRow("too large") << QByteArray("k=99999999999") << 7 << false << true;
    }
    void readRules()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, integer);
        QFETCH(bool, boolFalse);
        QFETCH(bool, boolTrue);
        writeAll(file(), "[s]\n" + stored + "\n");
        const QByteArray before = readAll(file());
        IniFile ini(file());
        QCOMPARE(ini.readInteger("s", "k", 7), integer);
        QCOMPARE(ini.readBool("s", "k", false), boolFalse);
        QCOMPARE(ini.readBool("s", "k", true), boolTrue);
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
        QVERIFY(s.boolean(Keys::Edit));
        QCOMPARE(s.integer(Keys::EmailReceiver1), 13);
        QCOMPARE(s.text(Keys::tabCaption(1)), QStringLiteral("Persönlich"));
        QVERIFY(s.boolean(Keys::tabCollaps(2)));
        QVERIFY(!s.boolean(Keys::tabCollaps(3)));
        QCOMPARE(s.text(Keys::labelDefinably(10)), QStringLiteral("Definierbar 10"));
        QCOMPARE(s.text(Keys::Ecb).count(QLatin1Char(',')), 30);
        QCOMPARE(readAll(file()), QByteArray("[program]\napp.width=abc\nedit=5\n"));
        QVERIFY(s.problems().isEmpty());
    }

    // Two declarations of the same key would read and write one value under two meanings.
    void everyKeyIsDeclaredOnce()
    {
        QSet<QString> seen;
        for (const SettingKey &k : Keys::all()) {
            const QString id = QString::fromLatin1(k.section) + QLatin1Char('/') + k.key.toLower();
            QVERIFY2(!seen.contains(id), qPrintable(id));
            seen.insert(id);
            if (k.type == SettingKey::Integer || k.type == SettingKey::Boolean) {
                bool ok = false;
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
        QVERIFY(s.boolean(Keys::Edit));
        QCOMPARE(s.integer(Keys::SearchIndex), 3);
        QCOMPARE(s.ini().readSection(QStringLiteral("program")),
                 QStringList{QStringLiteral("edit")});
        const QStringList problems = s.problems();
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems[0].contains(QStringLiteral("ungültige Zeilen (Zeile 3, 6, 8)")),
                 qPrintable(problems[0]));
        QVERIFY2(problems[1].contains(QStringLiteral("doppelte Schlüssel (Zeile 4)")),
                 qPrintable(problems[1]));
        QVERIFY(problems[0].contains(file()));
        QVERIFY(s.setBoolean(Keys::Edit, false));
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
        QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        IniFile ini(name);
        QString reported;
        int reports = 0;
        ini.setWriteErrorHandler([&](const QString &text) {
            reported = text;
            ++reports;
        });
        {
            ReadOnlyPath lock(dir.path());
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
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pref.ini")});
        // The value is not lost: the next write that succeeds stores it too.
        QVERIFY(ini.readBool("program", "edit", false));
        QVERIFY(ini.writeString("program", "language", QStringLiteral("german")));
        QCOMPARE(readAll(name), QByteArray("[program]\nedit=1\nlanguage=german\n"));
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
        QVERIFY(QDir().mkpath(asFolder));
        {
            Settings s(asFolder);
            QVERIFY(!s.ini().loadError().isEmpty());
            QCOMPARE(s.problems().size(), 1);
            QVERIFY2(s.problems().first().contains(QStringLiteral("konnte nicht gelesen werden")),
                     qPrintable(s.problems().first()));
            QCOMPARE(s.integer(Keys::AppWidth), 990);
            QVERIFY(!s.setInteger(Keys::AppWidth, 1200));
            QVERIFY(QFileInfo(asFolder).isDir());
        }
        // A file without read permission, checked as an ordinary user even when the test runs
        // as root (whose file access ignores permission bits).
        const QString locked = dir.filePath(QStringLiteral("locked.ini"));
        writeAll(locked, "[program]\napp.width=1111\n");
        QFile::setPermissions(locked, QFileDevice::WriteOwner | QFileDevice::WriteOther);
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        {
            OrdinaryFileAccess asUser;
            Settings s(locked);
            QVERIFY2(!s.ini().loadError().isEmpty(), "the file was readable");
            QCOMPARE(s.integer(Keys::AppWidth), 990);
            QVERIFY(!s.setInteger(Keys::AppWidth, 1200));
        }
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readAll(locked), QByteArray("[program]\napp.width=1111\n"));
    }

    void cipherRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("geheim");
        QTest::newRow("umlauts and euro") << QStringLiteral("Päßwörd €100");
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
        QVERIFY(ini.writeString("database", "password", stored));
        QCOMPARE(
            SettingsCipher::decrypt(IniFile(file()).readString("database", "password", {}), phrase),
            password);
    }

    void emptyStaysEmpty()
    {
        QCOMPARE(SettingsCipher::encrypt(QString(), QStringLiteral("p")), QString());
        QCOMPARE(SettingsCipher::decrypt(QString(), QStringLiteral("p")), QString());
        QCOMPARE(SettingsCipher::decrypt(QStringLiteral("  "), QStringLiteral("p")), QString());
    }

    void tamperedOrWrongGivesInvalidData_data()
    {
        QTest::addColumn<int>("flip");     // byte to change; -1 none
        QTest::addColumn<int>("cut");      // bytes to drop at the end
        QTest::addColumn<QString>("text"); // replaces the stored text when set
        QTest::addColumn<bool>("wrongPhrase");
        QTest::newRow("salt changed") << 3 << 0 << QString() << false;
        QTest::newRow("ciphertext changed") << 18 << 0 << QString() << false;
        QTest::newRow("code changed") << -2 << 0 << QString() << false;
        QTest::newRow("cut short") << -1 << 3 << QString() << false;
        QTest::newRow("only salt and code")
            << -1 << 0 << QString::fromLatin1(QByteArray(32, 'A').toBase64()) << false;
        QTest::newRow("not Base64") << -1 << 0 << QStringLiteral("kein Base64!") << false;
        QTest::newRow("too short") << -1 << 0 << QStringLiteral("QUJD") << false;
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
            bytes[at] = char(bytes[at] ^ 0x01);
        }
        bytes.chop(cut);
        const QString stored = text.isEmpty() ? QString::fromLatin1(bytes.toBase64()) : text;
        const QString usedPhrase =
            wrongPhrase
                ? QString(phrase).replace(0, 1,
                                          phrase[0] == QLatin1Char('A') ? QStringLiteral("B")
                                                                        : QStringLiteral("A"))
                : phrase;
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
        const QString fileName = home.filePath(QStringLiteral("config/hvd/crvp/passphrases"));
        SettingsCipher::setPassPhraseFile(fileName);
        const QString db = SettingsCipher::passPhrase(QStringLiteral("database"));
        const QString smtp = SettingsCipher::passPhrase(QStringLiteral("smtp"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{40}$")).match(db).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{26}$")).match(smtp).hasMatch());
        QCOMPARE(SettingsCipher::passPhrase(QStringLiteral("database")), db);
        QCOMPARE(QFile::permissions(fileName) & OwnerBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(fileName) & GroupAndOthers, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(fileName).path()).permissions() & GroupAndOthers,
                 QFileDevice::Permissions());

        // Another installation gets other phrases.
        QTemporaryDir other;
        SettingsCipher::setPassPhraseFile(other.filePath(QStringLiteral("p")));
        QVERIFY(SettingsCipher::passPhrase(QStringLiteral("database")) != db);

        // A phrase file that cannot be read is an error, never replaced by new phrases.
        const QString blocked = other.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked));
        SettingsCipher::setPassPhraseFile(blocked);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 SettingsCipher::passPhrase(QStringLiteral("smtp")));
        QVERIFY(QFileInfo(blocked).isDir());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
