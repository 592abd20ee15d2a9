/*
 * Keeps on disk what is needed to continue an interrupted mail run: a log of tab-separated lines,
 * a lock file and a copy of the message, in one folder and named after the run. The log takes one
 * line before a mail is sent and another for its outcome; reading it back counts these per
 * address, and ResumeFilter uses the counts up to skip recipients already served. The lock should
 * be held before a log is read for resuming, and open() must succeed before entries are made, as
 * they are dropped otherwise. Ending the run removes the message copy unless it is to be kept.
 */
#include "sendLog.h"

#include "base/clock.h"
#include "base/localizer.h"
#include "mailDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

#include <unistd.h>

namespace {
const QByteArray Magic = "crvp-mail-log 1";
// Logs are small: one line per recipient; larger files are not ours.
constexpr qint64 MaxLogSize = 256 * 1024 * 1024;

// Tabs separate the fields and line breaks the entries, so neither may occur inside a value such
// as a server's answer.
QString clean(QString text)
{
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}
} // namespace

// The form in which addresses are compared. read() and ResumeFilter both use it, so differences in
// case or outer blanks do not lead to a second mail.
QString SendLog::key(const QString &address)
{
    return clean(address).trimmed().toLower();
}

QString SendLog::folder(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("mail-log"));
}

QString SendLog::fileName(const QString &dataFolder, const QString &run)
{
    return QDir(folder(dataFolder)).filePath(run + QStringLiteral(".txt"));
}

QString SendLog::newRunName()
{
    // The time comes first, so names sort by age. The random part is 24 bits as six hex digits,
    // padded with zeros: 0x2f becomes "00002f".
    return Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
           QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16)
               .rightJustified(6, QLatin1Char('0'));
}

QStringList SendLog::unfinishedRuns(const QString &dataFolder)
{
    QStringList out;
    // Names begin with the time, so the reversed name order puts the newest run first.
    const QFileInfoList files =
        QDir(folder(dataFolder))
            .entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &f : files) {
        const State s = read(f.filePath());
        if (s.valid && !s.finished)
            out << f.completeBaseName();
    }
    return out;
}

SendLog::State SendLog::read(const QString &fileName)
{
    State s;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        s.error = f.errorString();
        return s;
    }
    // The limit of 64 bytes is ample for the first line and keeps a foreign file without line
    // breaks from being read whole.
    if (f.size() > MaxLogSize || f.readLine(64).trimmed() != Magic) {
        s.error = translate("messageMailLogInvalid", "%1 ist kein Versandprotokoll.")
                      .arg(QDir::toNativeSeparators(fileName));
        return s;
    }
    s.valid = true;
    QHash<QString, int> started;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine(1024 * 1024)).remove(QLatin1Char('\n'));
        const QStringList parts = line.split(QLatin1Char('\t'));
        // Skips lines without a tab. The "end" line passes although its address is empty, because
        // append() writes the tabs in any case.
        if (parts.size() < 2)
            continue;
        const QString state = parts[0];
        const QString address = key(parts[1]);
        if (state == QLatin1String("subject"))
            s.subject = parts[1];
        else if (state == QLatin1String("sending"))
            ++started[address];
        else if (state == QLatin1String("sent")) {
            ++s.sent[address];
            --started[address];
        } else if (state == QLatin1String("failed"))
            --started[address];
        else if (state == QLatin1String("end"))
            s.finished = true;
    }
    for (int n : std::as_const(started))
        s.sending += qMax(0, n);
    return s;
}

bool SendLog::open(const QString &dataFolder, const QString &run, const QString &subject)
{
    m_dataFolder = dataFolder;
    m_run = run;
    if (m_file.isOpen())
        m_file.close();
    if (!QDir().mkpath(folder(dataFolder))) {
        m_error = translate("messageMailLogFolder", "Der Ordner %1 kann nicht angelegt werden.")
                      .arg(QDir::toNativeSeparators(folder(dataFolder)));
        return false;
    }
    m_file.setFileName(fileName(dataFolder, run));
    // An empty file is treated as new and gets its heading. An existing log keeps its own, so the
    // subject passed for a resumed run is not written.
    const bool fresh = !m_file.exists() || m_file.size() == 0;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = m_file.errorString();
        return false;
    }
    if (fresh) {
        m_file.write(Magic + '\n');
        m_file.write("subject\t" + clean(subject).toUtf8() + '\n');
        m_file.flush();
        ::fsync(m_file.handle());
    }
    return true;
}

void SendLog::append(const char *state, const QString &address, const QString &text)
{
    if (!m_file.isOpen())
        return;
    // The fields are state, address, time and text; read() uses only the first two. Flush and
    // fsync bring the line to disk before the caller goes on, so what the log says survives a
    // crash right after.
    const QByteArray line = QByteArray(state) + '\t' + clean(address).toUtf8() + '\t' +
                            Clock::now().toString(Qt::ISODate).toUtf8() + '\t' +
                            clean(text).toUtf8() + '\n';
    m_file.write(line);
    m_file.flush();
    ::fsync(m_file.handle());
}

void SendLog::sending(const QString &address)
{
    append("sending", address, {});
}
void SendLog::sent(const QString &address, const QString &answer)
{
    append("sent", address, answer);
}
void SendLog::failed(const QString &address, const QString &error)
{
    append("failed", address, error);
}
void SendLog::end(bool keepMessage)
{
    append("end", {}, {});
    // Entries made after this are dropped, since append() needs an open file. The log itself
    // stays; only the message copy may go.
    m_file.close();
    if (!keepMessage)
        RunMessage::remove(m_dataFolder, m_run);
}

bool ResumeFilter::alreadySent(const QString &address)
{
    auto it = m_left.find(SendLog::key(address));
    if (it == m_left.end() || *it <= 0)
        return false;
    // One logged delivery excuses one mail: with a count of 2, the address is skipped twice and
    // its third occurrence is sent.
    --*it;
    return true;
}

RunLock::RunLock(const QString &dataFolder, const QString &run)
    : m_run(run), m_lock(QDir(SendLog::folder(dataFolder)).filePath(run + QStringLiteral(".lock")))
{
    // A run may send for hours: only a holder that is gone makes the lock stale.
    m_lock.setStaleLockTime(0);
}

bool RunLock::tryLock()
{
    m_error.clear();
    // Asking again while this object holds the lock succeeds, so callers need not keep track.
    if (m_lock.isLocked())
        return true;
    // For a first run the folder may not exist yet, and the lock file could not be created without
    // it.
    QDir().mkpath(QFileInfo(m_lock.fileName()).path());
    // Zero means no waiting: a run held elsewhere is reported at once.
    if (m_lock.tryLock(0))
        return true;
    qint64 pid = 0;
    QString host, application;
    // Only a lock held by someone else has a holder to name. Other errors, or unreadable lock
    // details, are reported as a file that cannot be written.
    if (m_lock.error() == QLockFile::LockFailedError &&
        m_lock.getLockInfo(&pid, &host, &application))
        m_error = translate("messageMailRunLocked",
                            "Der Serienmail-Versand %1 wird gerade von einem anderen Prozess "
                            "gesendet (%2, Prozess %3).")
                      .arg(m_run, host)
                      .arg(pid);
    else
        m_error =
            translate("messageMailFileUnwritable", "Die Datei %1 kann nicht geschrieben werden.")
                .arg(QDir::toNativeSeparators(m_lock.fileName()));
    return false;
}

namespace RunMessage {

namespace {
// The copies in a run's attachment folder, in their order; false when one is missing.
bool listAttachments(const QString &folder, QStringList *files)
{
    // Each copy lies in a folder of its own, numbered from 1, so files of the same name can
    // coexist. A folder that does not exist gives an empty list and true: a run without
    // attachments.
    files->clear();
    const QDir dir(folder);
    QList<int> numbers;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        numbers << name.toInt();
    // Sorted as numbers, because by name "10" would come before "2".
    std::sort(numbers.begin(), numbers.end());
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const QDir sub(dir.filePath(QString::number(numbers[i])));
        const QStringList inside = sub.entryList(QDir::Files | QDir::Hidden);
        // The numbers must run without a gap: with 1 and 3, the second entry is 3 where 2 is
        // expected. A name that is no number reads as 0 and fails here too.
        if (numbers[i] != i + 1 || inside.size() != 1)
            return false;
        *files << sub.filePath(inside.first());
    }
    return true;
}
} // namespace

QString templateFile(const QString &dataFolder, const QString &run)
{
    return QDir(SendLog::folder(dataFolder)).filePath(run + QStringLiteral(".zvt"));
}

QString attachmentFolder(const QString &dataFolder, const QString &run)
{
    return QDir(SendLog::folder(dataFolder)).filePath(run + QStringLiteral(".files"));
}

bool save(const QString &dataFolder, const QString &run, const QTextDocument &document,
          const QString &subject, const QStringList &attachments, QStringList *saved,
          QString *error)
{
    const QString logFolder = SendLog::folder(dataFolder);
    if (!QDir().mkpath(logFolder)) {
        *error = translate("messageMailLogFolder", "Der Ordner %1 kann nicht angelegt werden.")
                     .arg(QDir::toNativeSeparators(logFolder));
        return false;
    }
    const QString folder = attachmentFolder(dataFolder, run);
    QStringList copies;
    // Two files both called "a.pdf" become "1/a.pdf" and "2/a.pdf".
    for (qsizetype i = 0; i < attachments.size(); ++i)
        copies << QDir(folder).filePath(QString::number(i + 1) + QLatin1Char('/') +
                                        QFileInfo(attachments[i]).fileName());
    QStringList present;
    // A resumed run sends from its copies already: they stay as they are.
    if (!listAttachments(folder, &present) || present != copies || attachments != copies) {
        // The new copies are made beside the old ones first, which may be their sources.
        const QString fresh = folder + QStringLiteral(".new");
        // Remains of an interrupted save must go first, as QFile::copy() does not overwrite an
        // existing file.
        QDir(fresh).removeRecursively();
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            const QString target = QDir(fresh).filePath(QString::number(i + 1) + QLatin1Char('/') +
                                                        QFileInfo(attachments[i]).fileName());
            QFile source(attachments[i]);
            if (!QDir().mkpath(QFileInfo(target).path()) || !source.copy(target)) {
                *error = translate("messageMailAttachmentCopy",
                                   "Der Anhang %1 kann nicht nach %2 kopiert werden: %3")
                             .arg(QDir::toNativeSeparators(attachments[i]),
                                  QDir::toNativeSeparators(target), source.errorString());
                QDir(fresh).removeRecursively();
                return false;
            }
        }
        // The old folder has to make way, because the rename does not replace an existing one. By
        // now its files have been copied if they were sources.
        QDir(folder).removeRecursively();
        if (attachments.isEmpty()) {
            QDir(fresh).removeRecursively();
        } else if (!QDir().rename(fresh, folder)) {
            *error = translate("messageMailFileUnwritable",
                               "Die Datei %1 kann nicht geschrieben werden.")
                         .arg(QDir::toNativeSeparators(folder));
            QDir(fresh).removeRecursively();
            return false;
        }
    }
    // QSaveFile replaces the target only on commit(), so a failed write leaves an earlier message
    // file as it was.
    QSaveFile file(templateFile(dataFolder, run));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(MailTemplate::write(document, subject)) < 0 || !file.commit()) {
        *error =
            translate("messageMailFileUnwritable", "Die Datei %1 kann nicht geschrieben werden.")
                .arg(QDir::toNativeSeparators(file.fileName())) +
            QLatin1Char(' ') + file.errorString();
        return false;
    }
    *saved = copies;
    // The result is handed over last, since "saved" may point to the very list passed as
    // "attachments", as in mailRun().
    return true;
}

bool load(const QString &dataFolder, const QString &run, QTextDocument *document, QString *subject,
          QStringList *attachments, QString *error)
{
    const QString fileName = templateFile(dataFolder, run);
    QFile file(fileName);
    if (!file.exists()) {
        *error =
            translate("messageMailRunNoMessage", "Zum Versand %1 ist keine Nachricht gespeichert.")
                .arg(run);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    // The size is tested first, so that an oversized file is not read.
    if (file.size() > MailTemplate::MaxSize ||
        !MailTemplate::read(file.readAll(), document, subject, error)) {
        if (error->isEmpty())
            *error = translate("messageMailTemplateInvalid", "%1 ist keine Vorlage.")
                         .arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    // A missing copy fails the whole load, so that a resumed run does not go out with fewer
    // attachments than before.
    if (!listAttachments(attachmentFolder(dataFolder, run), attachments)) {
        *error =
            translate("messageMailRunAttachmentMissing", "Ein Anhang des Versands %1 fehlt in %2.")
                .arg(run, QDir::toNativeSeparators(attachmentFolder(dataFolder, run)));
        return false;
    }
    return true;
}

void remove(const QString &dataFolder, const QString &run)
{
    // Without a name the paths below would be just ".zvt" and ".files" in the log folder, which
    // belong to no run.
    if (run.isEmpty())
        return;
    QFile::remove(templateFile(dataFolder, run));
    QDir(attachmentFolder(dataFolder, run)).removeRecursively();
    // Also clears what a save() cut short may have left behind.
    QDir(attachmentFolder(dataFolder, run) + QStringLiteral(".new")).removeRecursively();
}

} // namespace RunMessage
