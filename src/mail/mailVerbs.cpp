/*
 * Implements the "mail" command, from its options to the exit status. The options are checked
 * first; then the run is locked, its content, account and recipients are gathered, the message is
 * saved for resuming and the log is opened, and only then does the first mail go out. Errors up to
 * that point end the command with nothing sent, while a refused mail later is logged and the run
 * goes on. A resumed run takes the same path, with a filter made from its log that leaves out
 * recipients already served.
 */
#include "mailVerbs.h"

#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/signatureFile.h"
#include "mailDocument.h"
#include "sendLog.h"
#include "serialMail.h"
#include "smtpSender.h"
#include "store/contactFilter.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dbError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <csignal>

namespace MailVerbs {

namespace {
// mailVerb() registers the options under these names and readOptions() looks them up by the same
// constants, so the two cannot drift apart.
const QString SubjectOption = QStringLiteral("subject");
const QString BodyOption = QStringLiteral("body");
const QString AttachOption = QStringLiteral("attach");
const QString ToOption = QStringLiteral("to");
const QString ResumeOption = QStringLiteral("resume");
const QString NoSenderCopyOption = QStringLiteral("no-sender-copy");
// Larger bodies are not a mail.
constexpr qint64 MaxBody = 16 * 1024 * 1024;

// What the options ask for.
struct MailOptions {
    QString templateFile; // or bodyFile, or neither when a resumed run sends its own message
    QString bodyFile;
    // Tells an empty --subject, which still overrides the template's, from none given.
    bool hasSubject = false;
    QString subject;
    QStringList attachments; // given: they replace those a resumed run kept
    QString search;
    // Decides alone between the one address and the contacts, whatever the text in "to" is.
    bool hasTo = false;
    QString to;
    bool resume = false;
    QString run; // the run resumed
    bool senderCopy = true;
};

// The options read and checked; false with the exit status of a usage error in *status.
bool readOptions(const QCommandLineParser &parser, VerbSession &session, MailOptions *o,
                 int *status)
{
    // Reports the usage error and returns false, so that each check below can leave with a single
    // return.
    const auto refuse = [&](const QString &text) {
        *status = session.usage(text);
        return false;
    };
    const QStringList args = parser.positionalArguments();
    if (args.size() > 1)
        return refuse(QStringLiteral("mail takes at most one template"));
    // value(0) is an empty string when no template is given; content() relies on that to choose
    // its source.
    o->templateFile = args.value(0);
    o->bodyFile = parser.value(BodyOption);
    const bool body = parser.isSet(BodyOption);
    o->resume = parser.isSet(ResumeOption);
    if (!args.isEmpty() && body)
        return refuse(QStringLiteral("give a template or --body FILE.html"));
    if (args.isEmpty() && !body && !o->resume)
        return refuse(QStringLiteral("give a template or --body FILE.html (or --resume RUN to "
                                     "send the run's own message)"));
    // An HTML file brings no subject of its own, unlike a template or a saved message.
    if (body && !parser.isSet(SubjectOption))
        return refuse(QStringLiteral("--body needs --subject"));
    const SearchOption search;
    if (parser.isSet(search.name()) && parser.isSet(ToOption))
        return refuse(QStringLiteral("--search and --to exclude each other"));
    o->hasSubject = parser.isSet(SubjectOption);
    o->subject = parser.value(SubjectOption);
    o->attachments = parser.values(AttachOption);
    o->search = search.text(parser);
    o->hasTo = parser.isSet(ToOption);
    o->to = parser.value(ToOption).trimmed();
    o->senderCopy = !parser.isSet(NoSenderCopyOption);
    if (o->resume) {
        o->run = parser.value(ResumeOption);
        // The run name becomes part of file names in the log folder. A "/" or a leading "." could
        // make it point elsewhere, as "../x" would.
        if (o->run.isEmpty() || o->run.contains(QLatin1Char('/')) ||
            o->run.startsWith(QLatin1Char('.')))
            return refuse(QStringLiteral("unknown run '%1'").arg(o->run));
        // This reading only checks that the log exists and is one; its counts are not kept, since
        // mailRun() reads it again once it holds the lock.
        const SendLog::State state =
            SendLog::read(SendLog::fileName(session.folders().data, o->run));
        if (!state.valid)
            return refuse(QStringLiteral("unknown run '%1': %2").arg(o->run, state.error));
    }
    return true;
}

// The content of the mail from a template, from --body or from the message a resumed run
// saved, with --subject over the subject either gives; the text also as a document (*doc), which
// the run saves. False with *error.
bool content(const MailOptions &o, const Folders &folders, const QString &resumed, SerialContent *c,
             QTextDocument *doc, QString *error)
{
    QString subject;
    const bool body = o.templateFile.isEmpty() && !o.bodyFile.isEmpty();
    // With neither template nor --body the run's saved message is the source, which also supplies
    // the attachments. readOptions() lets this case through for --resume.
    if (o.templateFile.isEmpty() && !body) {
        if (!RunMessage::load(folders.data, resumed, doc, &subject, &c->attachments, error)) {
            *error += QStringLiteral(" (give a template or --body)");
            return false;
        }
    } else {
        const QString file = body ? o.bodyFile : o.templateFile;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(file, f.errorString());
            return false;
        }
        // Checked before readAll(), so that an oversized file is never loaded into memory.
        if (f.size() > (body ? MaxBody : MailTemplate::MaxSize)) {
            *error = QStringLiteral("%1: too large").arg(file);
            return false;
        }
        const QByteArray bytes = f.readAll();
        if (body) {
            // The HTML file goes out as it is; the document is what a resumed run sends when
            // --body is not given again. Its pictures are found beside the file.
            c->html = QString::fromUtf8(bytes);
            // The closing slash marks the path as a folder. With the base "/m/news/" a picture
            // "a.png" resolves to "/m/news/a.png"; without the slash it would be "/m/a.png".
            doc->setBaseUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath() + QLatin1Char('/')));
            doc->setHtml(c->html);
            // Mail text uses CRLF line ends, while toPlainText() separates lines with a single
            // line feed.
            c->plainText = doc->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        } else if (!MailTemplate::read(bytes, doc, &subject, error)) {
            // The reader can fail without giving a text; the general message then stands in. This
            // needs *error to be empty on entry.
            if (error->isEmpty())
                *error = translate("messageMailTemplateInvalid", "%1 ist keine Vorlage.").arg(file);
            return false;
        }
    }
    // Templates and saved messages are rendered from the document, which also yields the list of
    // pictures. The HTML of --body was stored above and skips this step.
    if (!body) {
        const MailDocument::Rendered r = MailDocument::render(*doc, folders.tmp, subject);
        if (!r.error.isEmpty()) {
            *error = r.error;
            return false;
        }
        c->html = r.html;
        c->plainText = r.plainText;
        c->pictures = r.pictures;
    }
    // With --body the local subject is still empty here, but readOptions() has made sure that
    // --subject was given.
    c->subject = o.hasSubject ? o.subject : subject;
    return true;
}

// The attachments given (they replace those a resumed run kept) and the signature; false with
// *error.
bool attachmentsAndSignature(const MailOptions &o, const Folders &folders, SerialContent *c,
                             QString *error)
{
    if (!o.attachments.isEmpty())
        c->attachments.clear();
    for (const QString &file : o.attachments) {
        // Checked for all files before any mail goes out, so a wrong path ends the command and not
        // a run half sent.
        if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable()) {
            *error =
                translate("messageMailFileUnreadable", "Die Datei %1 kann nicht gelesen werden: %2")
                    .arg(file, QStringLiteral("-"));
            return false;
        }
        // The absolute path keeps the file's meaning independent of the working directory when
        // RunMessage::save() copies it.
        c->attachments << QFileInfo(file).absoluteFilePath();
    }
    const QString signatureFile = SignatureFile::fileName(folders.data);
    // No signature file is no error: the mail goes out without a signature. A file that exists but
    // fails to load stops the command.
    if (QFileInfo::exists(signatureFile)) {
        const SignatureFile::Loaded s = SignatureFile::load(signatureFile);
        if (!s.error.isEmpty()) {
            *error = s.error;
            return false;
        }
        c->signature = s.text;
    }
    return true;
}

// The sender's copy (unless left out), then the one address of --to or the contacts the search
// finds. False with the exit status in *status.
bool recipients(const MailOptions &o, VerbSession &session, const SmtpAccount &account,
                QList<SerialRecipient> *out, int *status)
{
    if (o.senderCopy && !account.sender.isEmpty())
        *out << SerialMail::senderCopy(account.sender);
    // A single address needs no contacts, so this returns before the database is opened.
    if (o.hasTo) {
        SerialRecipient r = SerialMail::senderCopy(o.to);
        r.text = r.fields[0];
        *out << r;
        return true;
    }
    if (!session.openDatabase()) {
        *status = int(CommandLine::ExitFailed);
        return false;
    }
    ContactList &list = session.list();
    QString query = SearchOption::statement(session, o.search);
    // An empty statement means there is nothing to narrow the search, and every contact is taken.
    if (query.isEmpty())
        query = QStringLiteral("SELECT * FROM contacts");
    // The contacts are appended behind the sender's copy, which therefore goes first. A database
    // error ends the command before anything is saved or sent.
    try {
        *out << SerialMail::selection(list, query, list.orderFor(QStringLiteral("lastname")));
    } catch (const DbError &e) {
        *status = session.failed(e.text());
        return false;
    }
    return true;
}

// Sends the run: every recipient the resumed log does not name as served, "sent" logged the
// moment the server accepts the message. Exit status 0 when every mail was accepted.
int sendAll(VerbSession &session, SendLog &log, const SmtpAccount &account, const SerialContent &c,
            const QList<SerialRecipient> &recipients, ResumeFilter resume)
{
    // A test stops the program hard after this many accepted messages.
    const int killAfter = qEnvironmentVariableIntValue("CRVP_MAIL_KILL_AFTER");
    const int interval = session.settings().integer(Keys::SmtpIntervall);
    SmtpSender sender(account);
    QString address;
    // The callback holds "address" by reference and reads it when the server answers, so the loop
    // must set it before each send().
    sender.setAccepted([&](const QString &answer) { log.sent(address, answer); });
    int sent = 0, failures = 0, skipped = 0, done = 0;
    for (const SerialRecipient &r : recipients) {
        ++done;
        // Each hit uses up one of the logged deliveries, so a recipient listed twice but served
        // once is still sent the second mail.
        if (resume.alreadySent(r.address())) {
            ++skipped;
            continue;
        }
        // The pause, in seconds, comes only between mails really attempted: skipped recipients
        // cost no time, and neither the first mail nor the end of the run waits.
        if (sent + failures > 0 && interval > 0)
            QThread::sleep(unsigned(interval));
        address = r.address();
        // Written before the send, so that a program that dies during it leaves an entry without
        // an outcome. SendLog::read() counts such entries as "sending".
        log.sending(address);
        const SmtpSender::Result result = sender.send(SerialMail::message(c, r, account.sender));
        if (result.ok) {
            ++sent;
            if (killAfter > 0 && sent == killAfter)
                std::raise(SIGKILL);
        } else {
            // A refused mail does not stop the run. Having no "sent" entry, it is tried again when
            // the run is resumed.
            log.failed(address, result.error);
            session.out().error(address + QStringLiteral(": ") + result.error);
            ++failures;
        }
        // "done" includes skipped recipients, which report nothing themselves: with 10 recipients
        // and the first 4 skipped, the first report is 5 of 10.
        session.out().progress(done, recipients.size(), QStringLiteral("mail"));
    }
    session.out().endProgress();
    // A run with failures keeps its message: "--resume RUN" retries them.
    log.end(failures > 0);
    session.out().message(QStringLiteral("mail run %1: %2 sent, %3 failed, %4 sent before")
                              .arg(log.run())
                              .arg(sent)
                              .arg(failures)
                              .arg(skipped));
    return int(failures == 0 ? CommandLine::ExitOk : CommandLine::ExitFailed);
}

// The run the options ask for: a new one, or an interrupted one no other process is sending.
int mailRun(const MailOptions &o, VerbSession &session)
{
    const Folders &folders = session.folders();
    const QString run = o.resume ? o.run : SendLog::newRunName();
    // The lock lives until this function returns and so covers sendAll(). It is taken before the
    // log is read; otherwise another process could add deliveries after the reading and those
    // recipients would get the mail twice.
    RunLock lock(folders.data, run);
    if (!lock.tryLock())
        return session.failed(lock.error());
    // Stays empty for a new run, so that nobody is skipped.
    ResumeFilter resume;
    if (o.resume)
        resume = ResumeFilter(SendLog::read(SendLog::fileName(folders.data, run)));

    SerialContent c;
    LocalPictureDocument doc;
    QString error;
    // The order matters: content() may fill in the attachments a resumed run kept, which
    // attachmentsAndSignature() then replaces if new ones were given.
    if (!content(o, folders, run, &c, &doc, &error) ||
        !attachmentsAndSignature(o, folders, &c, &error))
        return session.failed(error);
    SmtpAccount account;
    try {
        account = SmtpAccount::fromSettings(session.settings());
    } catch (const SettingsCipher::Error &e) {
        return session.failed(e.text());
    }
    QList<SerialRecipient> to;
    int status = 0;
    if (!recipients(o, session, account, &to, &status))
        return status;

    // The message is kept beside the log for resuming; the run sends the attachments' copies.
    if (!RunMessage::save(folders.data, run, doc, c.subject, c.attachments, &c.attachments, &error))
        return session.failed(error);
    SendLog log;
    if (!log.open(folders.data, run, c.subject)) {
        // The message just saved is useless to a new run without a log. A resumed run keeps its
        // message, as its earlier log may still be continued.
        if (!o.resume)
            RunMessage::remove(folders.data, run);
        return session.failed(log.error());
    }
    // Printed before the first mail, so the name needed for --resume is known even if the run is
    // cut short.
    session.out().message(QStringLiteral("mail run %1").arg(run));
    return sendAll(session, log, account, c, to, resume);
}
} // namespace

Verb mailVerb()
{
    Verb verb;
    verb.name = QStringLiteral("mail");
    verb.summary = QStringLiteral("sends a serial e-mail to the contacts a search finds");
    verb.arguments = QStringLiteral("[TEMPLATE]");
    verb.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("TEMPLATE"),
                                     QStringLiteral("A mail template (.zvt) saved by the mail "
                                                    "window; instead of --body."),
                                     QStringLiteral("[TEMPLATE]"));
        parser.addOption({SubjectOption, QStringLiteral("the subject (overrides the template's)"),
                          QStringLiteral("TEXT")});
        parser.addOption({BodyOption,
                          QStringLiteral("an HTML file as the mail's text, with the mail "
                                         "placeholders such as [#firstname]"),
                          QStringLiteral("FILE")});
        parser.addOption(
            {AttachOption, QStringLiteral("attach a file (repeatable)"), QStringLiteral("FILE")});
        SearchOption().addTo(parser,
                             QStringLiteral("the contacts the search field finds for TEXT (by "
                                            "last name; \"@text\" searches every field); default "
                                            "all"));
        parser.addOption({ToOption, QStringLiteral("one address instead of contacts"),
                          QStringLiteral("ADDRESS")});
        parser.addOption({ResumeOption,
                          QStringLiteral("continue run RUN (data/mail-log/RUN.txt): addresses "
                                         "the server accepted are left out; without a template "
                                         "or --body the run's saved message is sent"),
                          QStringLiteral("RUN")});
        parser.addOption({NoSenderCopyOption,
                          QStringLiteral("send no copy to the sender (by default it goes first)")});
    };
    // A usage error has set the status already; otherwise mailRun() supplies it.
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        MailOptions options;
        int status = 0;
        if (!readOptions(parser, session, &options, &status))
            return status;
        return mailRun(options, session);
    };
    return verb;
}

} // namespace MailVerbs
