// A serial mail to 1,000 recipients on a local SMTP server (python3-aiosmtpd, STARTTLS with a
// CA made for the run): messages per second and the peak memory of the sending process.
#include "mail/serialMail.h"
#include "mail/smtpSender.h"
#include "mailServer.h"

#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

void BM_SerialMail1000(benchmark::State &state)
{
    TestCa ca;
    if (!ca.make()) {
        state.SkipWithError("openssl failed");
        return;
    }
    // OpenSSL takes its default certificate file from this variable, so it is set before the first
    // connection; otherwise the server's certificate, signed by the run's own CA, could not be
    // verified.
    qputenv("SSL_CERT_FILE", QFile::encodeName(ca.ca()));
    MailServer server;
    if (!server.start(QStringLiteral("starttls"), &ca, QStringLiteral("server"))) {
        state.SkipWithError("no SMTP server (python3-aiosmtpd)");
        return;
    }
    // The directory with the picture is deleted when this object goes, so it has to live until the
    // last message is sent.
    QTemporaryDir files;
    const QString picture = files.filePath(QStringLiteral("1.jpg"));
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(picture, "JPG");
    SerialContent content;
    content.subject = QStringLiteral("Rundbrief für [#firstname]");
    content.html = QStringLiteral("<html><body><p>Liebe(r) [#firstname] [#lastname],</p>") +
                   QStringLiteral("<p>Neuigkeiten aus Köln … </p>").repeated(40) +
                   QStringLiteral("<img src=\"cid:IMAGE1\"></body></html>");
    content.plainText = QStringLiteral("Neuigkeiten aus Köln\r\n").repeated(40);
    content.pictures << picture;
    content.signature = QStringLiteral("<i>Mit freundlichen Grüßen</i>");
    SmtpAccount account;
    account.host = QStringLiteral("127.0.0.1");
    account.port = QString::number(server.port());
    account.sender = QStringLiteral("ich@example.org");
    account.implicitTls = false;
    const SmtpSender sender(account);
    constexpr int N = 1000;
    int sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) {
            SerialRecipient r = SerialMail::senderCopy(QStringLiteral("p%1@example.org").arg(i));
            r.fields[1] = QStringLiteral("Müller%1").arg(i);
            r.fields[2] = QStringLiteral("Jürgen");
            if (sender.send(SerialMail::message(content, r, account.sender)).ok)
                ++sent;
        }
    }
    // Linux gives ru_maxrss in KiB, so 51,200 is shown as 50. It is the highest value since the
    // process started, preparation included.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["messages"] = sent;
    // The library divides a rate counter by the elapsed time: 1,000 messages in 4 seconds give
    // 250.
    state.counters["messages_per_s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    // Messages the sender reported as failed are not in the count, so this compares what was
    // accepted with what the server stored.
    if (server.messages().size() != sent)
        state.SkipWithError("the server did not store every message");
}
// One iteration is enough, as it already sends 1,000 messages.
BENCHMARK(BM_SerialMail1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
