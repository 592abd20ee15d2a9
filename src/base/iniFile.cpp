#include "iniFile.h"

#include "codePage.h"
#include "localizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

QString lookupId(const QString &section, const QString &key)
{
    return (section + QLatin1Char('\n') + key).toLower();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A name that would read back as something else once written into a line.
bool fitsInALine(const QString &name)
{
    return name == name.trimmed() && !name.contains(QLatin1Char('\n')) &&
           !name.contains(QLatin1Char('\r'));
}
bool fitKey(const QString &key)
{
    return !key.isEmpty() && fitsInALine(key) && !key.contains(QLatin1Char('=')) &&
           !key.startsWith(QLatin1Char('[')) && !key.startsWith(QLatin1Char(';')) &&
           !key.startsWith(QLatin1Char('#'));
}
bool fitSection(const QString &section)
{
    return fitsInALine(section) && !section.contains(QLatin1Char(']'));
}
} // namespace

QString IniFile::tooLargeText()
{
    return translate("stringSettingsTooLarge", "die Datei ist größer als %1 KiB")
        .arg(MaxFileSize / 1024);
}

QString IniFile::tooManyLinesText()
{
    return translate("stringSettingsTooManyLines", "die Datei hat mehr als %1 Zeilen")
        .arg(MaxLines);
}

IniFile::IniFile(const QString &fileName, Access access) : m_fileName(fileName), m_access(access)
{
    if (!m_fileName.isEmpty())
        load();
}

bool IniFile::exists() const
{
    return QFile::exists(m_fileName);
}

IniFile::Stamp IniFile::currentStamp() const
{
    const QFileInfo info(m_fileName);
    Stamp s;
    s.exists = info.exists();
    if (s.exists) {
        s.size = info.size();
        s.modified = info.lastModified();
        s.metadataChanged = info.metadataChangeTime();
    }
    return s;
}

bool IniFile::readFile(QByteArray *bytes, QString *error) const
{
    bytes->clear();
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return true;
    if (info.isDir()) {
        *error = translate("stringSettingsIsFolder", "ist ein Ordner");
        return false;
    }
    // A pipe or device in place of the file would block the read or never end.
    if (!info.isFile()) {
        *error = translate("stringSettingsNoRegularFile", "ist keine gewöhnliche Datei");
        return false;
    }
    const QString tooLarge = tooLargeText();
    if (info.size() > MaxFileSize) {
        *error = tooLarge;
        return false;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.read(info.size() + 1);
    // The file may have grown since it was measured.
    if (bytes->size() <= MaxFileSize && !file.atEnd())
        bytes->append(file.read(MaxFileSize + 1 - bytes->size()));
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    if (bytes->size() > MaxFileSize) {
        *error = tooLarge;
        return false;
    }
    return true;
}

IniFile::Line IniFile::parseLine(const QByteArray &raw, const QByteArray &eol)
{
    Line line;
    line.raw = raw;
    line.eol = eol;
    // Files edited by hand or written by older installations may hold 8-bit text in some lines
    // and UTF-8 in others; each line is read in the encoding it really has.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    if (utf8.hasError())
        text = CodePage::fromAnsi(raw);
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        line.kind = Line::Blank;
    } else if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
        line.kind = Line::Comment;
    } else if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
        line.kind = Line::Section;
        line.section = t.mid(1, t.size() - 2).trimmed();
    } else if (t.indexOf(QLatin1Char('=')) > 0) {
        const int eq = int(t.indexOf(QLatin1Char('=')));
        line.kind = Line::Entry;
        line.key = t.left(eq).trimmed();
        line.value = t.mid(eq + 1).trimmed();
    } else {
        line.kind = Line::Invalid;
    }
    return line;
}

IniFile::Line IniFile::entryLine(const QString &key, const QString &value, const QByteArray &eol)
{
    return parseLine((key + QLatin1Char('=') + value).toUtf8(), eol);
}

namespace {
// Whether every line-end byte (CR, LF) of a text with a UTF-16 byte-order mark belongs to a UTF-16
// line end. A line written in 8-bit or UTF-8 ends with bare line-end bytes, so a file that was read
// line by line never turns into UTF-16 by a write.
bool lineEndsAreUtf16(QByteArrayView bytes, bool little)
{
    for (qsizetype i = 2; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        const bool low = (i - 2) % 2 == (little ? 0 : 1);
        const qsizetype other = little ? i + 1 : i - 1;
        if (!low || other >= bytes.size() || bytes[other] != '\0')
            return false;
    }
    return true;
}
} // namespace

bool IniFile::parse(const QByteArray &input, Content *content, QString *error, Access access)
{
    *content = Content();
    QByteArrayView bytes(input);
    // UTF-16 text is worked on as the same text in UTF-8 and written back in its own encoding, so
    // the bytes of the lines a write does not change stay as they were. Text that is not valid
    // UTF-16 is read line by line as any other.
    QByteArray converted;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        // The mark is cut off here; a second one is text of the first line and stays.
        QStringDecoder utf16(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless |
                                 QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf16.decode(bytes.sliced(2));
        // A lone surrogate would not survive the way through UTF-8.
        if (!utf16.hasError() && text.isValidUtf16() && bytes.size() % 2 == 0 &&
            (access == Access::ReadOnly || lineEndsAreUtf16(bytes, little))) {
            content->utf16Bom = bytes.first(2).toByteArray();
            converted = Bom + text.toUtf8();
            bytes = converted;
        }
    }
    if (bytes.startsWith(Bom)) {
        content->bom = Bom;
        bytes = bytes.sliced(Bom.size());
    }
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        if (content->lines.size() >= MaxLines) {
            *error = tooManyLinesText();
            *content = Content();
            return false;
        }
        qsizetype end = start;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < size && bytes[next] == '\r')
            ++next;
        if (next < size && bytes[next] == '\n' && (next == end || bytes[end] == '\r'))
            ++next;
        content->lines.append(parseLine(bytes.sliced(start, end - start).toByteArray(),
                                        bytes.sliced(end, next - end).toByteArray()));
        start = next;
    }
    for (const Line &l : std::as_const(content->lines))
        if (!l.eol.isEmpty()) {
            content->eol = l.eol;
            break;
        }
    reindex(content);
    return true;
}

void IniFile::reindex(Content *content)
{
    content->entries.clear();
    content->sectionAt.clear();
    content->invalidLines.clear();
    content->duplicateLines.clear();
    QString current;
    for (int i = 0; i < content->lines.size(); ++i) {
        Line &l = content->lines[i];
        if (l.kind == Line::Section) {
            current = l.section;
            if (!content->sectionAt.contains(current.toLower()))
                content->sectionAt.insert(current.toLower(), i);
            continue;
        }
        l.section = current;
        if (l.kind == Line::Invalid) {
            content->invalidLines.append(i + 1);
        } else if (l.kind == Line::Entry) {
            const QString id = lookupId(current, l.key);
            if (content->entries.contains(id))
                content->duplicateLines.append(i + 1);
            else
                content->entries.insert(id, i);
        }
    }
}

bool IniFile::load()
{
    m_loadError.clear();
    m_stamp = currentStamp();
    QByteArray bytes;
    QString error;
    const bool ok = readFile(&bytes, &error) && parse(bytes, &m_content, &error, m_access);
    if (!ok) {
        m_content = Content();
        m_loadError = error;
    }
    for (const Change &c : std::as_const(m_pending))
        applyTo(&m_content, c);
    return ok;
}

void IniFile::refresh() const
{
    const Stamp now = currentStamp();
    if (now == m_stamp)
        return;
    // Taken even when the read fails, so that a broken file is not read again on every lookup.
    m_stamp = now;
    QByteArray bytes;
    QString error;
    Content fresh;
    if (!readFile(&bytes, &error) || !parse(bytes, &fresh, &error, m_access))
        return; // keep what was read before; the next write reports the problem
    for (const Change &c : m_pending)
        applyTo(&fresh, c);
    m_content = std::move(fresh);
}

int IniFile::findEntry(const QString &section, const QString &key) const
{
    refresh();
    return m_content.entries.value(lookupId(section, key), -1);
}

// Index after the last entry that belongs to the section starting at sectionLine.
int IniFile::sectionEnd(const Content &content, int sectionLine)
{
    int end = sectionLine + 1;
    for (int i = sectionLine + 1; i < content.lines.size(); ++i) {
        if (content.lines[i].kind == Line::Section)
            break;
        if (content.lines[i].kind != Line::Blank)
            end = i + 1;
    }
    return end;
}

bool IniFile::applyTo(Content *content, const Change &change)
{
    QList<Line> &lines = content->lines;
    bool changed = false;
    switch (change.kind) {
    case Change::Set: {
        const int i = content->entries.value(lookupId(change.section, change.key), -1);
        if (i >= 0) {
            if (lines[i].value == change.value)
                return false;
            lines[i] = entryLine(change.key, change.value, lines[i].eol);
        } else {
            QList<Line> added;
            int at = int(content->sectionAt.value(change.section.toLower(), -1));
            if (at < 0) {
                at = int(lines.size());
                if (!lines.isEmpty() && lines.last().kind != Line::Blank)
                    added.append(parseLine(QByteArray(), content->eol));
                added.append(parseLine('[' + change.section.toUtf8() + ']', content->eol));
            } else {
                at = sectionEnd(*content, at);
            }
            added.append(entryLine(change.key, change.value, content->eol));
            // Only the last line can be without an end; it needs one before anything follows.
            if (at > 0 && lines[at - 1].eol.isEmpty())
                lines[at - 1].eol = content->eol;
            for (int k = 0; k < added.size(); ++k)
                lines.insert(at + k, added[k]);
        }
        changed = true;
        break;
    }
    case Change::Delete:
        for (int i = int(lines.size()) - 1; i >= 0; --i)
            if (lines[i].kind == Line::Entry && sameName(lines[i].section, change.section) &&
                sameName(lines[i].key, change.key)) {
                lines.removeAt(i);
                changed = true;
            }
        break;
    case Change::Erase:
        for (int i = 0; i < lines.size();) {
            if (lines[i].kind != Line::Section || !sameName(lines[i].section, change.section)) {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < lines.size() && lines[end].kind != Line::Section)
                ++end;
            lines.remove(i, end - i);
            changed = true;
        }
        break;
    }
    if (changed)
        reindex(content);
    return changed;
}

bool IniFile::change(const Change &c)
{
    // A newer change of the same key (or section) replaces one still waiting for the disk.
    Q_ASSERT(m_access == Access::ReadWrite);
    m_pending.removeIf([&c](const Change &p) {
        return sameName(p.section, c.section) &&
               (c.kind == Change::Erase || (p.kind != Change::Erase && sameName(p.key, c.key)));
    });
    m_pending.append(c);
    if (m_batchDepth > 0) {
        // Reads see the change at once; the file gets it with the batch.
        refresh();
        applyTo(&m_content, c);
        return true;
    }
    return flush();
}

bool IniFile::endBatch()
{
    Q_ASSERT(m_batchDepth > 0);
    if (m_batchDepth > 0 && --m_batchDepth > 0)
        return true;
    return m_pending.isEmpty() || flush();
}

bool IniFile::flush()
{
    // The changes go into the file as it is now, not into what was read at start: hand edits
    // and another instance's writes since then are kept.
    const Stamp before = currentStamp();
    QByteArray bytes;
    QString error;
    Content disk;
    if (!readFile(&bytes, &error) || !parse(bytes, &disk, &error, m_access)) {
        // Writing now would replace settings that could not even be read.
        for (const Change &p : std::as_const(m_pending))
            applyTo(&m_content, p);
        m_loadError = error;
        return reportWriteError(error);
    }
    m_loadError.clear();
    QList<Change> effective;
    for (const Change &p : std::as_const(m_pending))
        if (applyTo(&disk, p))
            effective.append(p);
    m_content = std::move(disk);
    m_stamp = before;
    if (!effective.isEmpty() && !save())
        return false;
    m_pending.clear();
    m_lastError.clear();
    if (!effective.isEmpty())
        m_stamp = currentStamp();
    if (m_onChange)
        for (const Change &p : std::as_const(effective))
            m_onChange(p.section, p.kind == Change::Erase ? QString() : p.key);
    return true;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int i = findEntry(section, key);
    return i < 0 ? def : m_content.lines[i].value;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const int i = findEntry(section, key);
    if (i < 0)
        return def;
    bool ok = false;
    const int v = m_content.lines[i].value.toInt(&ok, 10);
    return ok ? v : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &rawValue)
{
    if (!fitSection(section) || !fitKey(key))
        return reportWriteError(
            translate("stringSettingsInvalidName", "ungültiger Name \"%1\" im Abschnitt \"%2\"")
                .arg(key, section));
    // A line break inside a value would turn the rest of it into lines of their own.
    QString value = rawValue;
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Blanks around a value are not read back.
    return change(Change{Change::Set, section, key, value.trimmed()});
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) >= 0;
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    return change(Change{Change::Delete, section, key, QString()});
}

bool IniFile::eraseSection(const QString &section)
{
    return change(Change{Change::Erase, section, QString(), QString()});
}

QStringList IniFile::sections() const
{
    refresh();
    QStringList out;
    QSet<QString> seen; // a list lookup would make a file of many sections cost quadratic time
    for (const Line &l : std::as_const(m_content.lines))
        if (l.kind == Line::Section && !seen.contains(l.section.toLower())) {
            seen.insert(l.section.toLower());
            out.append(l.section);
        }
    return out;
}

QStringList IniFile::readSection(const QString &section) const
{
    refresh();
    QStringList out;
    QSet<QString> seen;
    for (const Line &l : std::as_const(m_content.lines))
        if (l.kind == Line::Entry && sameName(l.section, section) &&
            !seen.contains(l.key.toLower())) {
            seen.insert(l.key.toLower());
            out.append(l.key);
        }
    return out;
}

QStringList IniFile::readSectionValues(const QString &section) const
{
    QStringList out;
    for (const QString &key : readSection(section))
        out.append(key + QLatin1Char('=') + readString(section, key, QString()));
    return out;
}

void IniFile::forEachEntry(
    const std::function<void(const QString &, const QString &, const QString &)> &visit) const
{
    refresh();
    for (const Line &l : std::as_const(m_content.lines))
        if (l.kind == Line::Entry)
            visit(l.section, l.key, l.value);
}

QList<int> IniFile::invalidLines() const
{
    refresh();
    return m_content.invalidLines;
}

QList<int> IniFile::duplicateLines() const
{
    refresh();
    return m_content.duplicateLines;
}

bool IniFile::save()
{
    QByteArray bytes = m_content.bom;
    for (int i = 0; i < m_content.lines.size(); ++i) {
        const Line &l = m_content.lines[i];
        bytes += l.raw;
        bytes += (l.eol.isEmpty() && i + 1 < m_content.lines.size()) ? m_content.eol : l.eol;
    }
    if (!m_content.utf16Bom.isEmpty()) {
        const bool little = m_content.utf16Bom.startsWith('\xFF');
        QStringEncoder utf16(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        // A mark at the start of the first line is its text, not to be dropped.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf8.decode(bytes.sliced(m_content.bom.size()));
        bytes = m_content.utf16Bom + QByteArray(utf16.encode(text));
    }
    // Never write a file that the next start would refuse to read.
    if (bytes.size() > MaxFileSize)
        return reportWriteError(tooLargeText());
    if (m_content.lines.size() > MaxLines)
        return reportWriteError(tooManyLinesText());
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return reportWriteError(file.errorString());
    return true;
}

bool IniFile::reportWriteError(const QString &reason)
{
    m_lastError = translate("messageSettingsWriteError",
                            "Die Einstellungsdatei %1 konnte nicht geschrieben werden: %2")
                      .arg(QDir::toNativeSeparators(m_fileName), reason);
    if (m_onWriteError)
        m_onWriteError(m_lastError);
    return false;
}
