// Feeds arbitrary bytes as a backup archive to the complete check, which extracts every entry
// into a scratch folder and checks the database entry: it must answer, never write outside the
// scratch folder, and accept only archives whose every entry it could read.
#include "backup/backupArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
struct Environment {
    QTemporaryDir dir;
    QString archive = dir.filePath(QStringLiteral("input.zip"));
    QString scratch = dir.filePath(QStringLiteral("scratch/inner"));
};
Environment *env = nullptr;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!env)
        env = new Environment;
    {
        QFile f(env->archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QDir(env->dir.filePath(QStringLiteral("scratch"))).removeRecursively();
    QDir().mkpath(env->scratch);
    const Backup::ArchiveCheck check = Backup::checkArchive(env->archive, env->scratch);
    // Nothing may land beside the scratch folder.
    const QStringList outside =
        QDir(env->dir.filePath(QStringLiteral("scratch")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (outside != QStringList{QStringLiteral("inner")}) {
        std::fprintf(stderr, "fuzz_archive: wrote outside the folder\n");
        std::abort();
    }
    if (check.ok() && !QFile::exists(env->scratch + QStringLiteral("/crvp.sqlite"))) {
        std::fprintf(stderr, "fuzz_archive: accepted without a database\n");
        std::abort();
    }
    return 0;
}
