// Feeds arbitrary bytes as pref.ini to the settings reader: every declared key is read through
// Settings, the stored grid state is checked and, when accepted, restored into a real header,
// and one write must keep every byte the file had before it.
#include "base/headerState.h"
#include "base/settings.h"
#include "base/settingsCipher.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
// The column count the seed corpus's grid states were saved with.
constexpr int Columns = 12;

struct Environment {
    QTemporaryDir dir;
    QString pref = dir.filePath(QStringLiteral("pref.ini"));
    QStandardItemModel model{20, Columns};
    QHeaderView header{Qt::Horizontal};
    Environment()
    {
        header.setModel(&model);
        // A pass-phrase file that does not exist: reading must not make it.
        SettingsCipher::setPassPhraseFile(dir.filePath(QStringLiteral("no/passphrases")));
    }
};

Environment *env = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_prefini: %s\n", what);
    std::abort();
}

QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void readEverything(const Settings &s)
{
    for (const SettingKey &k : Keys::all()) {
        switch (k.type) {
        case SettingKey::Text:
            s.text(k);
            break;
        case SettingKey::Integer:
            s.integer(k);
            if (const int v = s.integer(k, 0, 20); v < 0 || (v > 20 && v != k.def.toInt()))
                fail("integer out of its range");
            break;
        case SettingKey::Boolean:
            s.boolean(k);
            break;
        case SettingKey::Encrypted:
            try {
                s.secret(k);
            } catch (const SettingsCipher::Error &) {
            }
            break;
        }
    }
    s.problems();
    for (const QString &section : s.ini().sections())
        s.ini().readSectionValues(section);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*=false");
    new QApplication(*argc, *argv);
    env = new Environment;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(env->pref);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            fail("cannot write the input file");
    }
    Settings s(env->pref);
    readEverything(s);
    if (QFile::exists(SettingsCipher::passPhraseFile()))
        fail("reading made the pass-phrase file");

    const QByteArray state = HeaderState::restorable(s.text(Keys::AppGrid), Columns);
    if (!state.isEmpty()) {
        if (!env->header.restoreState(state) || env->header.count() != Columns)
            fail("an accepted grid state did not restore");
    }

    // One write: refused with the file untouched, or the old bytes kept and the value readable.
    const QString section = QStringLiteral("fuzzcheck");
    const bool hadSection = s.ini().sections().contains(section, Qt::CaseInsensitive);
    if (!s.ini().writeString(section, QStringLiteral("key"), QStringLiteral("wert"))) {
        if (readAll(env->pref) != input)
            fail("a refused write changed the file");
    } else {
        const QByteArray after = readAll(env->pref);
        if (!hadSection && !after.startsWith(input))
            fail("a write changed bytes it did not own");
        if (IniFile(env->pref).readString(section, QStringLiteral("key"), {}) !=
            QStringLiteral("wert"))
            fail("a written value did not read back");
    }
    return 0;
}
