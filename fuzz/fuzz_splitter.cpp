// Feeds arbitrary text to the delimited-text reader: records and fields for every separator
// and both quote modes. A text of fields written by the export's quoting must split back into
// exactly those fields.
#include "base/textEncoding.h"
#include "exchange/delimitedText.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_splitter: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QChar separator = QLatin1Char(";,\t|"[data[0] & 3]);
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QString text;
    TextEncoding::decode(bytes, QStringLiteral("auto"), &text);
    for (bool quoted : {false, true}) {
        qsizetype end = 0;
        for (const DelimitedText::Span &s : DelimitedText::records(text, separator, quoted)) {
            if (s.start < end || s.length < 0 || s.start + s.length > text.size())
                fail("records overlap or leave the text");
            end = s.start + s.length;
            const QStringList fields = DelimitedText::splitLine(
                QStringView(text).sliced(s.start, s.length), separator, quoted);
            if (!fields.isEmpty() && !fields.first().isEmpty())
                fail("element 0 is not empty");
        }
    }
    // The fields of the text split at a character outside the separator, quoted for export,
    // read back whole.
    QStringList values = text.split(QChar(0x1F));
    values = values.mid(0, 40);
    if (values.size() > 1 || (values.size() == 1 && !values.first().isEmpty())) {
        QString line;
        for (const QString &v : values)
            line += DelimitedText::quoteField(v, separator, QChar()) + separator;
        const auto spans = DelimitedText::records(line, separator, true);
        if (spans.size() != 1)
            fail("a quoted line is not one record");
        const QStringList back = DelimitedText::splitLine(line, separator, true);
        if (back.mid(1) != values)
            fail("quoted fields did not read back");
    }
    return 0;
}
