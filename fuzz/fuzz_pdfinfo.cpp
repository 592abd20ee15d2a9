// Feeds arbitrary bytes as a finished PDF to the document information update: what it refuses
// must stay byte for byte as it was; what it updates keeps its bytes in front of the update and
// takes a second update.
#include "report/pdfInfo.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdlib>

namespace {

QByteArray contents(QFile &file)
{
    file.seek(0);
    return file.readAll();
}

bool update(QFile &file)
{
    return PdfInfo::addAuthorAndSubject(file, QStringLiteral("Corvina pro"),
                                        QString::fromUtf8("Corvina pro (PDF) \\ Export ü"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size())
        std::abort();
    if (!update(file)) {
        if (contents(file) != bytes)
            std::abort();
        return 0;
    }
    const QByteArray once = contents(file);
    if (!once.startsWith(bytes) || !update(file) || !contents(file).startsWith(once))
        std::abort();
    return 0;
}
