// Feeds arbitrary bytes as a mail template and as a send log: a template that is read must write
// back into a template that reads again with the same subject and text; a log that is read gives
// counts that are never negative.
#include "mail/mailDocument.h"
#include "mail/sendLog.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>

namespace {
struct Environment {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("fuzz.txt"));
};
Environment *env = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_mailfiles: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    env = new Environment;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument doc;
    QString subject, error;
    if (MailTemplate::read(bytes, &doc, &subject, &error)) {
        QTextDocument again;
        QString subject2;
        if (!MailTemplate::read(MailTemplate::write(doc, subject), &again, &subject2, &error))
            fail("a template written back does not read");
        if (subject2 != subject)
            fail("the subject changed");
        if (again.toPlainText() != doc.toPlainText())
            fail("the text changed");
    }
    QFile f(env->file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write the input");
    f.write(bytes);
    f.close();
    const SendLog::State s = SendLog::read(env->file);
    if (s.sending < 0)
        fail("negative count");
    for (int n : s.sent)
        if (n <= 0)
            fail("an address without a sent message");
    return 0;
}
