#include "sendLog.h"

#include "base/clock.h"
#include "base/localizer.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unistd.h>

namespace {
const QByteArray Magic = "crvp-mail-log 1";
// Logs are small: one line per recipient; larger files are not ours.
constexpr qint64 MaxLogSize = 256 * 1024 * 1024;

QString clean(QString text)
{
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}
} // namespace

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
    return Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
           QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16)
               .rightJustified(6, QLatin1Char('0'));
}

QStringList SendLog::unfinishedRuns(const QString &dataFolder)
{
    QStringList out;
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
        if (parts.size() < 2)
            continue;
        const QString state = parts[0];
        const QString address = parts[1].trimmed().toLower();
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
    m_run = run;
    if (m_file.isOpen())
        m_file.close();
    if (!QDir().mkpath(folder(dataFolder))) {
        m_error = translate("messageMailLogFolder", "Der Ordner %1 kann nicht angelegt werden.")
                      .arg(QDir::toNativeSeparators(folder(dataFolder)));
        return false;
    }
    m_file.setFileName(fileName(dataFolder, run));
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
void SendLog::end()
{
    append("end", {}, {});
    m_file.close();
}

bool ResumeFilter::alreadySent(const QString &address)
{
    auto it = m_left.find(address.trimmed().toLower());
    if (it == m_left.end() || *it <= 0)
        return false;
    --*it;
    return true;
}
