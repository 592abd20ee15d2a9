// Reads arbitrary bytes as a delimited-text file twice: whole, as the import wizard reads it, and
// in pieces of a size the input chooses, as the import reads large files. Both must refuse the
// same files with the same message and give the same records otherwise, whatever falls on a
// piece boundary (a multi-byte character, a CR LF, a quoted line break).
#include "exchange/delimitedText.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_delimitedreader: %s\n", what);
    std::abort();
}

const char *const Encodings[] = {"auto", "UTF-8", "Windows-1252", "UTF-16"};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QString encoding = QLatin1String(Encodings[data[1] & 3]);
    static QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("input.csv"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        f.write(reinterpret_cast<const char *>(data) + 2, qint64(size - 2));
    }
    DelimitedFile whole;
    QString wholeError;
    const bool loaded = whole.load(name, encoding, &wholeError);
    DelimitedReader reader(piece);
    QString error;
    if (reader.open(name, encoding, &error) != loaded)
        fail("one reader refused what the other read");
    if (error != wholeError)
        fail("the readers refused with different messages");
    if (!loaded)
        return 0;
    if (reader.encodingUsed() != whole.encodingUsed())
        fail("the readers decided on different encodings");
    const QChar separator = reader.detectedSeparator();
    if (separator != whole.detectedSeparator())
        fail("the readers detected different separators");
    for (bool quoted : {true, false}) {
        whole.setDialect(separator, quoted);
        reader.setDialect(separator, quoted);
        if (!reader.scan(&error) || reader.count() != whole.count())
            fail("the readers count different records");
        if (!reader.rewind(&error))
            fail("the reader cannot go back to the first record");
        QStringView record;
        for (int i = 0; i < whole.count(); ++i)
            if (!reader.next(&record) || record != whole.record(i))
                fail("a record differs");
        if (reader.next(&record) || !reader.error().isEmpty())
            fail("the reader has records past the end");
    }
    return 0;
}
