/*
 * Sends one MailMessage over SMTP with libcurl. SmtpSender::send() checks account and addresses,
 * builds the MIME tree and headers, sets up the transfer and blocks until the server has answered.
 * During the transfer debugCallback() reads the dialogue to report steps and keep the last reply,
 * and cancelCallback() polls the cancel flag; closeWithin() then limits the wait for QUIT. SmtpJob
 * runs send() on a worker thread, passes its callbacks on as signals and shares the cancel flag
 * and the result with that thread.
 */
#include "smtpSender.h"

#include "base/clock.h"
#include "base/localizer.h"
#include "base/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

SmtpAccount SmtpAccount::fromSettings(const Settings &settings)
{
    SmtpAccount a;
    a.host = settings.text(Keys::SmtpServer).trimmed();
    a.port = settings.text(Keys::SmtpPort).trimmed();
    a.sender = settings.text(Keys::SmtpMail).trimmed();
    // User and password are not trimmed, unlike the fields above, because blanks may be part of
    // them.
    a.user = settings.text(Keys::SmtpUser);
    a.password = settings.secret(Keys::SmtpPassword);
    a.implicitTls = settings.integer(Keys::SmtpSsl) == 0;
    return a;
}

namespace {

// send() can run on several threads at once, and call_once makes the global setup happen a single
// time, with the other callers waiting until it is done.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl_slist and frees it at the end of its scope. curl_slist_append() copies the line, so
// temporaries may be passed to add(). Whoever hands the list to libcurl with ownership must set
// list to nullptr.
struct Slist {
    curl_slist *list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

// Owns the handle and the root of the MIME tree. cleanup() nulls both, so the destructor does
// nothing more after an explicit call.
struct Easy {
    CURL *h = curl_easy_init();
    curl_mime *mime = nullptr;
    ~Easy() { cleanup(); }
    // Closes the connection: libcurl sends QUIT and waits for its answer here.
    void cleanup()
    {
        curl_mime_free(mime);
        mime = nullptr;
        curl_easy_cleanup(h);
        h = nullptr;
    }
};

// How long the answer to QUIT may take. The mail is accepted by then; waiting longer only
// holds up the run (libcurl itself would wait two minutes).
constexpr std::chrono::milliseconds QuitTimeout{5000};

// The connection's socket, closed through libcurl's close callback so that a watchdog on another
// thread can shut it down while libcurl waits on it, and never touches a number the system has
// handed out again.
struct SocketWatch {
    std::mutex mutex;
    std::condition_variable closedSignal;
    // Guarded by mutex, like closed. While it is CURL_SOCKET_BAD, during the transfer itself,
    // closeSocket() matches no socket and signals nothing.
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool closed = false;
};

int closeSocket(void *user, curl_socket_t socket)
{
    auto *w = static_cast<SocketWatch *>(user);
    // The lock is held across close(), so the watchdog cannot call shutdown() between the close
    // and the system giving the number to another file.
    const std::lock_guard lock(w->mutex);
    if (socket == w->socket) {
        w->closed = true;
        w->closedSignal.notify_all();
    }
    return ::close(socket);
}

// Closes the connection of e (sending QUIT) but gives the server at most QuitTimeout to answer,
// less when cancel is set: then the socket is shut down and libcurl gives up at once.
void closeWithin(Easy &e, SocketWatch &watch, const std::atomic_bool *cancel)
{
    // Without an open connection, for example after a failed connect, there is no QUIT to wait for
    // and no watchdog is needed.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(e.h, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
        e.cleanup();
        return;
    }
    {
        const std::lock_guard lock(watch.mutex);
        watch.socket = socket;
        watch.closed = false;
    }
    // Waits until the socket is closed, 5000 ms have passed or cancel is set. Setting cancel does
    // not wake the condition variable, hence the slices of 50 ms, which bound how late a cancel is
    // noticed. shutdown() makes libcurl's wait end but leaves closing the descriptor to libcurl.
    std::thread watchdog([&watch, cancel, socket] {
        std::unique_lock lock(watch.mutex);
        const auto deadline = std::chrono::steady_clock::now() + QuitTimeout;
        while (!watch.closed && std::chrono::steady_clock::now() < deadline &&
               !(cancel && cancel->load()))
            watch.closedSignal.wait_for(lock, std::chrono::milliseconds(50));
        if (!watch.closed)
            ::shutdown(socket, SHUT_RDWR);
    });
    // Must run without the mutex: closeSocket() takes it from inside this call.
    e.cleanup();
    {
        // Ends the watchdog even if libcurl did not close the watched socket through the callback.
        // The join has to follow before watch goes out of scope, as the thread holds a reference
        // to it.
        const std::lock_guard lock(watch.mutex);
        watch.closed = true;
        watch.closedSignal.notify_all();
    }
    watchdog.join();
}

// What the debug callback learns: the commands sent (for the steps) and the server's replies.
struct Trace {
    const std::function<void(SmtpSender::Step)> *progress = nullptr;
    QByteArray lastReply;
    QByteArray lastCommand;
    bool afterData = false;
    void step(SmtpSender::Step s) const
    {
        if (progress && *progress)
            (*progress)(s);
    }
};

// libcurl passes the text with a length and no terminating zero, hence the sized copy below.
// Commands arrive as CURLINFO_HEADER_OUT and replies as CURLINFO_HEADER_IN; other types are
// ignored.
int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *t = static_cast<Trace *>(user);
    const QByteArray text(data, qsizetype(size));
    if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is kept: an AUTH line may carry the credentials.
        const QByteArray line = text.trimmed().toUpper();
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = blank < 0 ? line : line.first(blank);
        if (verb == "EHLO" || verb == "HELO")
            t->step(SmtpSender::Ehlo);
        else if (line == "STARTTLS")
            t->step(SmtpSender::StartTls);
        else if (verb == "AUTH")
            t->step(SmtpSender::Auth);
        else if (line.startsWith("MAIL FROM"))
            t->step(SmtpSender::MailFrom);
        else if (line.startsWith("RCPT TO") && t->lastCommand != "RCPT")
            t->step(SmtpSender::RcptTo);
        else if (line == "DATA")
            t->step(SmtpSender::Data);
        // Set after the comparisons, which need the previous verb: with three recipients the first
        // RCPT follows MAIL and reports RcptTo, the other two follow RCPT and report nothing.
        t->lastCommand = verb;
    } else if (type == CURLINFO_HEADER_IN) {
        const QByteArray line = text.trimmed();
        // The reply to STARTTLS is 220 as well; the empty lastCommand tells the greeting apart
        // from it.
        if (t->lastCommand.isEmpty() && line.startsWith("220"))
            t->step(SmtpSender::Connect);
        // The reply to QUIT says nothing about the mail: a refusal keeps the server's reason.
        if (!line.isEmpty() && t->lastCommand != "AUTH" && t->lastCommand != "QUIT")
            t->lastReply = line.left(500);
    }
    return 0;
}

// Asked by libcurl during the transfer, also while it waits for the server: non-zero stops it.
int cancelCallback(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const std::atomic_bool *>(user);
    // Non-zero makes curl_easy_perform() return CURLE_ABORTED_BY_CALLBACK, which send() turns into
    // Result::cancelled.
    return cancel && cancel->load() ? 1 : 0;
}

// Gives the port as digits, or an empty array when it is not usable, which send() reports as a
// missing server. "587" stays "587", "70000" is a number out of range and gives an empty array
// without a service lookup, and "smtp" is looked up and gives "25" where the system lists it so.
QByteArray portNumber(const QString &port, bool implicitTls)
{
    if (port.isEmpty())
        return implicitTls ? "465" : "587";
    bool ok = false;
    const int n = port.toInt(&ok);
    if (ok)
        return n > 0 && n < 65536 ? QByteArray::number(n) : QByteArray();
    // A service name such as "smtp" or "submission".
    if (const servent *s = getservbyname(port.toLatin1().constData(), "tcp"))
        return QByteArray::number(ntohs(quint16(s->s_port)));
    return {};
}

QByteArray readAll(const QString &file, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error =
            translate("messageMailFileUnreadable", "Die Datei %1 kann nicht gelesen werden: %2")
                .arg(file, f.errorString());
        return {};
    }
    return f.readAll();
}

// The system's trusted certificates and the private CA file, as one PEM blob.
QByteArray trustBundle(CURL *h)
{
    // Without this variable the result is empty and send() leaves libcurl's own certificate
    // settings alone.
    const QByteArray extra = qgetenv("SSL_CERT_FILE");
    if (extra.isEmpty())
        return {};
    QByteArray pem;
    char *defaultFile = nullptr;
    // A CA blob takes the place of the default CA file, so the default certificates have to be
    // part of it. The line break keeps the last line of the first file apart from the first line
    // of the next.
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &defaultFile) == CURLE_OK && defaultFile) {
        QFile f(QString::fromLocal8Bit(defaultFile));
        if (f.open(QIODevice::ReadOnly))
            pem = f.readAll() + '\n';
    }
    QFile f(QString::fromLocal8Bit(extra));
    if (f.open(QIODevice::ReadOnly))
        pem += f.readAll();
    return pem;
}

// A message ID set by the caller is kept. Otherwise it is made of the time in milliseconds, a
// random 64-bit number in hex and the sender's domain, so two mails of the same millisecond still
// differ.
QByteArray messageId(const MailMessage &m, const QString &sender)
{
    if (!m.messageId.isEmpty())
        return MailText::headerValue(m.messageId);
    const QString domain = MailAddresses::address(sender).section(QLatin1Char('@'), 1);
    return QByteArray::number(Clock::now().toMSecsSinceEpoch()) + '.' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16) + '@' +
           (domain.isEmpty() ? QByteArrayLiteral("crvp.invalid") : domain.toUtf8());
}

} // namespace

SmtpSender::SmtpSender(SmtpAccount account) : m_account(std::move(account)) {}

// Blocks the calling thread. Every return before curl_easy_perform() leaves ok and cancelled unset
// and has sent nothing.
SmtpSender::Result SmtpSender::send(const MailMessage &m) const
{
    initCurl();
    Result r;
    Easy e;
    if (!e.h) {
        r.error = QStringLiteral("libcurl");
        return r;
    }
    const QByteArray port = portNumber(m_account.port, m_account.implicitTls);
    if (m_account.host.isEmpty() || port.isEmpty()) {
        r.error = translate("messageMailNoServer",
                            "Kein gültiger SMTP-Server eingetragen (Server und Port).");
        return r;
    }
    const QString sender = m.from.isEmpty() ? m_account.sender : m.from;
    const QStringList envelope = m.envelope();
    if (MailAddresses::address(sender).isEmpty() || envelope.isEmpty()) {
        r.error = translate("messageMailNoAddress", "Absender oder Empfänger fehlt.");
        return r;
    }

    // The parts: related(alternative(text, html), pictures), inside mixed with the attachments.
    e.mime = curl_mime_init(e.h);
    curl_mime *related = e.mime;
    curl_mime *mixed = nullptr;
    if (!m.attachments.isEmpty()) {
        mixed = e.mime;
        related = curl_mime_init(e.h);
    }
    curl_mime *alternative = curl_mime_init(e.h);
    auto addText = [&](const QString &text, const char *type) {
        const MailText::Encoded enc = MailText::body(text);
        curl_mimepart *p = curl_mime_addpart(alternative);
        curl_mime_data(p, enc.bytes.constData(), size_t(enc.bytes.size()));
        curl_mime_type(p, QByteArray(type + QByteArrayLiteral("; charset=") + enc.charset));
        curl_mime_encoder(p, "quoted-printable");
    };
    // The order matters: in multipart/alternative the preferred version comes last, so a reader
    // that can show HTML picks it over the plain text.
    addText(m.plainText, "text/plain");
    addText(m.html, "text/html");
    curl_mimepart *altPart = curl_mime_addpart(related);
    curl_mime_subparts(altPart, alternative);
    curl_mime_type(altPart, "multipart/alternative");

    auto addFile = [&](curl_mime *into, const QString &file, const QByteArray &disposition,
                       const QByteArray &contentId) {
        const QByteArray data = readAll(file, &r.error);
        // r.error is a usable failure sign because it is still empty here: every earlier error has
        // returned.
        if (!r.error.isEmpty())
            return false;
        const QString name = QFileInfo(file).fileName();
        curl_mimepart *p = curl_mime_addpart(into);
        curl_mime_data(p, data.constData(), size_t(data.size()));
        curl_mime_type(p, MailText::contentType(file).constData());
        curl_mime_encoder(p, "base64");
        // The file name as the disposition's parameter, RFC 2231 encoded when it is not ASCII.
        QByteArray param = "filename=\"" + MailText::headerValue(name).replace('"', "'") + '"';
        // Control characters count as not ASCII too. "Übersicht.pdf" becomes
        // filename*=UTF-8''%C3%9Cbersicht.pdf.
        bool ascii = true;
        for (const QChar c : name)
            ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
        if (!ascii)
            param = "filename*=UTF-8''" + name.toUtf8().toPercentEncoding();
        Slist headers;
        headers.add("Content-Disposition: " + disposition + "; " + param);
        if (!contentId.isEmpty())
            headers.add("Content-ID: <" + contentId + '>');
        // The 1 gives the list to the part, so the pointer is cleared to keep the Slist destructor
        // from freeing it a second time.
        curl_mime_headers(p, headers.list, 1);
        headers.list = nullptr;
        return true;
    };
    // Content-IDs count from 1: pictures[0] becomes IMAGE1, which the HTML refers to as
    // "cid:IMAGE1".
    for (qsizetype i = 0; i < m.pictures.size(); ++i)
        if (!addFile(related, m.pictures[i], "inline", "IMAGE" + QByteArray::number(i + 1)))
            return r;
    if (mixed) {
        curl_mimepart *relPart = curl_mime_addpart(mixed);
        curl_mime_subparts(relPart, related);
        curl_mime_type(relPart, "multipart/related; type=\"multipart/alternative\"");
        for (const QString &file : m.attachments)
            if (!addFile(mixed, file, "attachment", {}))
                return r;
    }

    Slist headers;
    const QDateTime date = m.date.isValid() ? m.date : Clock::now();
    headers.add("Date: " + date.toString(Qt::RFC2822Date).toLatin1());
    headers.add("From: " + MailAddresses::headerEntry(sender));
    // To and Cc are left out when empty. No header is written for m.bcc, which would show those
    // addresses to the other recipients.
    QByteArrayList to;
    for (const QString &entry : m.to)
        to << MailAddresses::headerEntry(entry);
    if (!to.isEmpty())
        headers.add("To: " + to.join(", "));
    QByteArrayList cc;
    for (const QString &entry : m.cc)
        cc << MailAddresses::headerEntry(entry);
    if (!cc.isEmpty())
        headers.add("Cc: " + cc.join(", "));
    headers.add("Subject: " + MailText::headerValue(m.subject));
    headers.add("Message-ID: <" + messageId(m, sender) + '>');
    headers.add("X-Mailer: Corvina pro");
    // Sets the type of the root. With attachments libcurl's default, multipart/mixed, already
    // fits.
    if (!mixed)
        headers.add("Content-Type: multipart/related; type=\"multipart/alternative\"");

    // One RCPT TO per address. By libcurl's default one refused recipient fails the whole mail.
    Slist rcpt;
    for (const QString &a : envelope)
        rcpt.add('<' + a.toUtf8() + '>');

    const QByteArray url =
        (m_account.implicitTls ? "smtps://" : "smtp://") + QUrl::toAce(m_account.host) + ':' + port;
    const QByteArray from = '<' + MailAddresses::address(sender).toUtf8() + '>';
    const QByteArray user = m_account.user.toUtf8();
    const QByteArray password = m_account.password.toUtf8();
    const QByteArray bundle = trustBundle(e.h);
    Trace trace;
    trace.progress = &m_progress;
    // Declared after e and so destroyed before it, while libcurl keeps pointers to it, the trace
    // and the error buffer. Each return after the transfer must therefore close the handle through
    // closeWithin() first.
    SocketWatch watch;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(e.h, CURLOPT_URL, url.constData());
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // On a plain smtp connection the mail fails when the server does not offer STARTTLS, instead
    // of going on unencrypted.
    curl_easy_setopt(e.h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!bundle.isEmpty()) {
        curl_blob blob{const_cast<char *>(bundle.constData()), size_t(bundle.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(e.h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e.h, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 15L);
    // A server that stops answering ends the mail rather than the run hanging.
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, 120L);
    // Keeps libcurl from using signals for timeouts, which do not work reliably in a program with
    // several threads.
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(e.h, CURLOPT_MAIL_RCPT, rcpt.list);
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(e.h, CURLOPT_MIMEPOST, e.mime);
    if (!user.isEmpty()) {
        curl_easy_setopt(e.h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(e.h, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e.h, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(e.h, CURLOPT_DEBUGDATA, &trace);
    // libcurl calls the debug callback only in verbose mode, so the steps and the last reply
    // depend on this.
    curl_easy_setopt(e.h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e.h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(e.h, CURLOPT_CLOSESOCKETDATA, &watch);
    // The progress callback is called only with NOPROGRESS switched off.
    if (m_cancel) {
        curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, cancelCallback);
        curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, m_cancel);
    }

    const CURLcode rc = curl_easy_perform(e.h);
    // The connection's QUIT at cleanup must not reach the trace and buffers of this frame.
    curl_easy_setopt(e.h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e.h, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, nullptr);
    // From here on cancelCallback() is no longer asked; closeWithin() watches the flag itself.
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 1L);
    r.answer = QString::fromUtf8(trace.lastReply);
    r.cancelled = rc == CURLE_ABORTED_BY_CALLBACK;
    if (rc == CURLE_OK) {
        // The server took the message with its answer to the end of DATA; this is said before
        // QUIT, so that a run stopped while QUIT waits knows the mail is out.
        r.ok = true;
        if (m_accepted)
            m_accepted(r.answer);
        // The result is fixed already: a QUIT that is cut off does not turn an accepted mail into
        // a failure.
        closeWithin(e, watch, m_cancel);
        // Reported by hand, because the debug callback was switched off before QUIT was sent.
        trace.step(Quit);
        return r;
    }
    closeWithin(e, watch, m_cancel);
    const QString detail =
        errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    // Joins both reasons: "RCPT failed: 550" and the reply "550 No such user" give "RCPT failed:
    // 550 (550 No such user)".
    r.error =
        r.answer.isEmpty() ? detail : detail + QStringLiteral(" (") + r.answer + QLatin1Char(')');
    return r;
}

SmtpJob::SmtpJob(const SmtpSender &sender, MailMessage message, QObject *parent)
    : QObject(parent), m_sender(sender), m_message(std::move(message))
{
    // A queued signal stores its arguments, so Qt has to know the type to carry finished() to
    // another thread.
    qRegisterMetaType<SmtpSender::Result>();
}

// The worker uses members of this object, so it must end first. This does not cancel: without
// stop() it waits as long as the mail takes.
SmtpJob::~SmtpJob()
{
    if (m_thread)
        m_thread->wait();
}

// Sets the flag and waits for the worker, so m_result is read once nothing writes to it any more.
// The result can still be ok when the server accepted the mail before the flag was seen. Before
// start() an empty result is returned.
SmtpSender::Result SmtpJob::stop()
{
    if (!m_thread)
        return {};
    m_cancel = true;
    m_thread->wait();
    return m_result;
}

// A job sends once: m_thread stays set after the mail is done, so a later call does nothing. The
// callbacks are set before the thread starts, because send() reads them without a lock.
void SmtpJob::start()
{
    if (m_thread)
        return;
    // The signals are emitted on the worker thread and reach receivers on theirs, queued.
    m_sender.setProgress([this](SmtpSender::Step s) { Q_EMIT step(int(s)); });
    m_sender.setCancel(&m_cancel);
    m_sender.setAccepted([this](const QString &answer) { Q_EMIT accepted(answer); });
    m_thread.reset(QThread::create([this] {
        // m_result is stored before finished() is emitted, and accepted() comes earlier still,
        // from inside send() before QUIT.
        m_result = m_sender.send(m_message);
        Q_EMIT finished(m_result);
    }));
    m_thread->start();
}
