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

#include <csignal>

namespace MailVerbs {

namespace {
const QString SubjectOption = QStringLiteral("subject");
const QString BodyOption = QStringLiteral("body");
const QString AttachOption = QStringLiteral("attach");
const QString SearchOption = QStringLiteral("search");
const QString ToOption = QStringLiteral("to");
const QString ResumeOption = QStringLiteral("resume");
// Larger bodies are not a mail.
constexpr qint64 MaxBody = 16 * 1024 * 1024;

int usage(VerbSession &session, const QString &text)
{
    session.out().error(text);
    return CommandLine::ExitUsage;
}

int failed(VerbSession &session, const QString &text)
{
    session.out().error(text);
    return CommandLine::ExitFailed;
}

// The content of the mail from a template, from --body or from the message a resumed run
// saved, with --subject over the subject either gives; the text also as a document (*doc), which
// the run saves. False with *error.
bool content(const QCommandLineParser &parser, const Folders &folders, const QString &resumed,
             SerialContent *c, QTextDocument *doc, QString *error)
{
    const QStringList args = parser.positionalArguments();
    QString subject;
    const bool body = args.isEmpty() && parser.isSet(BodyOption);
    if (args.isEmpty() && !body) {
        if (!RunMessage::load(folders.data, resumed, doc, &subject, &c->attachments, error)) {
            *error += QStringLiteral(" (give a template or --body)");
            return false;
        }
    } else {
        const QString file = args.isEmpty() ? parser.value(BodyOption) : args.first();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(file, f.errorString());
            return false;
        }
        if (f.size() > (args.isEmpty() ? MaxBody : MailTemplate::MaxSize)) {
            *error = QStringLiteral("%1: too large").arg(file);
            return false;
        }
        const QByteArray bytes = f.readAll();
        if (body) {
            // The HTML file goes out as it is; the document is what a resumed run sends when
            // --body is not given again.
            c->html = QString::fromUtf8(bytes);
            doc->setHtml(c->html);
            c->plainText = doc->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        } else if (!MailTemplate::read(bytes, doc, &subject, error)) {
            if (error->isEmpty())
                *error = translate("messageMailTemplateInvalid", "%1 ist keine Vorlage.").arg(file);
            return false;
        }
    }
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
    c->subject = parser.isSet(SubjectOption) ? parser.value(SubjectOption) : subject;
    return true;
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
        parser.addOption({SearchOption,
                          QStringLiteral("the contacts the search field finds for TEXT (by last "
                                         "name; \"@text\" searches every field); default all"),
                          QStringLiteral("TEXT")});
        parser.addOption({ToOption, QStringLiteral("one address instead of contacts"),
                          QStringLiteral("ADDRESS")});
        parser.addOption({ResumeOption,
                          QStringLiteral("continue run RUN (data/mail-log/RUN.txt): addresses "
                                         "the server accepted are left out; without a template "
                                         "or --body the run's saved message is sent"),
                          QStringLiteral("RUN")});
    };
    verb.run = [](const QCommandLineParser &parser, VerbSession &session) {
        const QStringList args = parser.positionalArguments();
        if (args.size() > 1)
            return usage(session, QStringLiteral("mail takes at most one template"));
        if (!args.isEmpty() && parser.isSet(BodyOption))
            return usage(session, QStringLiteral("give a template or --body FILE.html"));
        if (args.isEmpty() && !parser.isSet(BodyOption) && !parser.isSet(ResumeOption))
            return usage(session, QStringLiteral("give a template or --body FILE.html (or "
                                                 "--resume RUN to send the run's own message)"));
        if (parser.isSet(BodyOption) && !parser.isSet(SubjectOption))
            return usage(session, QStringLiteral("--body needs --subject"));
        if (parser.isSet(SearchOption) && parser.isSet(ToOption))
            return usage(session, QStringLiteral("--search and --to exclude each other"));
        const Folders &folders = session.folders();

        // The run: a new one, or an interrupted one no other process is sending.
        QString run = SendLog::newRunName();
        ResumeFilter resume;
        if (parser.isSet(ResumeOption)) {
            run = parser.value(ResumeOption);
            if (run.isEmpty() || run.contains(QLatin1Char('/')) || run.startsWith(QLatin1Char('.')))
                return usage(session, QStringLiteral("unknown run '%1'").arg(run));
            const SendLog::State state = SendLog::read(SendLog::fileName(folders.data, run));
            if (!state.valid)
                return usage(session, QStringLiteral("unknown run '%1': %2").arg(run, state.error));
        }
        RunLock lock(folders.data, run);
        if (!lock.tryLock())
            return failed(session, lock.error());
        if (parser.isSet(ResumeOption))
            resume = ResumeFilter(SendLog::read(SendLog::fileName(folders.data, run)));

        SerialContent c;
        QTextDocument doc;
        QString error;
        if (!content(parser, folders, run, &c, &doc, &error))
            return failed(session, error);
        if (parser.isSet(AttachOption)) // given attachments replace those a resumed run kept
            c.attachments.clear();
        for (const QString &file : parser.values(AttachOption)) {
            if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
                return failed(session, translate("messageMailFileUnreadable",
                                                 "Die Datei %1 kann nicht gelesen werden: %2")
                                           .arg(file, QStringLiteral("-")));
            c.attachments << QFileInfo(file).absoluteFilePath();
        }
        const QString signatureFile = SignatureFile::fileName(folders.data);
        if (QFileInfo::exists(signatureFile)) {
            const SignatureFile::Loaded s = SignatureFile::load(signatureFile);
            if (!s.error.isEmpty())
                return failed(session, s.error);
            c.signature = s.text;
        }

        SmtpAccount account;
        try {
            account = SmtpAccount::fromSettings(session.settings());
        } catch (const SettingsCipher::Error &e) {
            return failed(session, e.text());
        }

        QList<SerialRecipient> recipients;
        if (parser.isSet(ToOption)) {
            SerialRecipient r = SerialMail::senderCopy(parser.value(ToOption).trimmed());
            r.text = r.fields[0];
            recipients << r;
        } else {
            if (!session.openDatabase())
                return int(CommandLine::ExitFailed);
            ContactList &list = session.list();
            QString query = QStringLiteral("SELECT * FROM contacts");
            if (parser.isSet(SearchOption) && !parser.value(SearchOption).isEmpty())
                query = ContactFilter::searchStatement(session.data().dialect(),
                                                       parser.value(SearchOption), 0,
                                                       session.data().hasSearchIndex());
            try {
                recipients =
                    SerialMail::selection(list, query, list.orderFor(QStringLiteral("lastname")));
            } catch (const DbError &e) {
                return failed(session, e.text());
            }
        }

        // The message is kept beside the log for resuming; the run sends the attachments'
        // copies.
        if (!RunMessage::save(folders.data, run, doc, c.subject, c.attachments, &c.attachments,
                              &error))
            return failed(session, error);
        SendLog log;
        if (!log.open(folders.data, run, c.subject)) {
            if (!parser.isSet(ResumeOption))
                RunMessage::remove(folders.data, run);
            return failed(session, log.error());
        }
        session.out().message(QStringLiteral("mail run %1").arg(run));

        // A test stops the program hard after this many accepted messages.
        const int killAfter = qEnvironmentVariableIntValue("CRVP_MAIL_KILL_AFTER");
        const int interval = session.settings().integer(Keys::SmtpIntervall);
        const SmtpSender sender(account);
        int sent = 0, failures = 0, skipped = 0, done = 0;
        for (const SerialRecipient &r : std::as_const(recipients)) {
            ++done;
            if (resume.alreadySent(r.address())) {
                ++skipped;
                continue;
            }
            if (sent + failures > 0 && interval > 0)
                QThread::sleep(unsigned(interval));
            log.sending(r.address());
            const SmtpSender::Result result =
                sender.send(SerialMail::message(c, r, account.sender));
            if (result.ok) {
                log.sent(r.address(), result.answer);
                ++sent;
                if (killAfter > 0 && sent == killAfter)
                    std::raise(SIGKILL);
            } else {
                log.failed(r.address(), result.error);
                session.out().error(r.address() + QStringLiteral(": ") + result.error);
                ++failures;
            }
            session.out().progress(done, recipients.size(), QStringLiteral("mail"));
        }
        session.out().endProgress();
        log.end();
        session.out().message(QStringLiteral("mail run %1: %2 sent, %3 failed, %4 sent before")
                                  .arg(run)
                                  .arg(sent)
                                  .arg(failures)
                                  .arg(skipped));
        return int(failures == 0 ? CommandLine::ExitOk : CommandLine::ExitFailed);
    };
    return verb;
}

} // namespace MailVerbs
