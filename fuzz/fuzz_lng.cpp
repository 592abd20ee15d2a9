// Feeds arbitrary bytes as a language file: it is loaded, every value of every section is read as
// a text and as a list, and a text written back by quote() must read back unchanged.
#include "base/languageFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
struct Environment {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("fuzz.lng"));
};
Environment *env = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_lng: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    env = new Environment;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile f(env->file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    LanguageFile file;
    if (!file.load(env->file)) {
        if (file.error().isEmpty())
            fail("a file that cannot be read gives no reason");
        return 0;
    }
    for (const QString &section : file.sections())
        for (const QString &key : file.keys(section)) {
            const auto raw = file.raw(section, key);
            if (!raw)
                fail("a listed key has no value");
            const auto text = LanguageFile::parseText(*raw);
            const auto list = LanguageFile::parseList(*raw);
            if (text && (!list || list->size() != 1))
                fail("a text is not a list of one");
            if (text && LanguageFile::parseText(LanguageFile::quote(*text)) != text) {
                fail("a quoted text does not read back");
            }
        }
    return 0;
}
