/*
 * Parses an INI file into a list of lines and answers reads from that list. load() sorts each row
 * into a kind and keeps its raw text. The lookups go through findEntry() and findSection(), which
 * ignore case and return the first match. A change edits the line list and ends in save(), which
 * joins the raw texts and replaces the file as a whole. A load error is remembered and makes
 * save() refuse, so a failed read blocks writing until a later load() succeeds.
 */
#include "iniFile.h"

#include "codePage.h"
#include "localizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

IniFile::IniFile(const QString &fileName) : m_fileName(fileName)
{
    if (!m_fileName.isEmpty())
        load();
}

bool IniFile::exists() const
{
    return QFile::exists(m_fileName);
}

// Starts from a clean state so that a second call leaves no lines or errors of the first. A
// missing file returns true with no lines.
bool IniFile::load()
{
    m_lines.clear();
    m_invalidLines.clear();
    m_duplicateLines.clear();
    m_loadError.clear();
    m_bom = false;
    m_eol = QStringLiteral("\n");
    QFile file(m_fileName);
    if (!QFileInfo::exists(m_fileName))
        return true;
    if (QFileInfo(m_fileName).isDir()) {
        m_loadError = QStringLiteral("ist ein Ordner");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    // readAll() gives back whatever it got even after an error, so a partial read is only noticed
    // here.
    if (file.error() != QFileDevice::NoError) {
        m_loadError = file.errorString();
        return false;
    }
    // The byte order mark is cut off, as it would otherwise stick to the first row and hide a
    // section there; save() puts it back.
    m_bom = bytes.startsWith("\xEF\xBB\xBF");
    if (m_bom)
        bytes.remove(0, 3);
    // Files written by older installations use the 8-bit code page; take UTF-8 only when the
    // bytes really are UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = CodePage::fromAnsi(bytes);
    // The file keeps its line ends; a new or one-line file gets the platform's.
    if (text.contains(QLatin1String("\r\n")))
        m_eol = QStringLiteral("\r\n");
    // The pairs go first; replacing single "\r" first would turn each "\r\n" into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty rest, which is dropped so that saving does not
    // add a blank line each time.
    QStringList rows = text.split(QLatin1Char('\n'));
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    QString current;
    QSet<QString> seen; // "section\nkey", lower case
    int number = 0;
    for (const QString &row : rows) {
        // Every row counts, blank ones and comments too, so the reported numbers match the lines
        // of the file.
        ++number;
        Line line;
        line.raw = row;
        const QString t = row.trimmed();
        if (t.isEmpty()) {
            line.kind = Line::Blank;
        } else if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            line.kind = Line::Comment;
        } else if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            line.kind = Line::Section;
            current = t.mid(1, t.size() - 2).trimmed();
            line.section = current;
        } else if (t.indexOf(QLatin1Char('=')) > 0) {
            // Only the first "=" separates: "a=b=c" gives the key "a" and the value "b=c". A row
            // starting with "=" has no key and ends up as invalid.
            const int eq = t.indexOf(QLatin1Char('='));
            line.kind = Line::Entry;
            line.section = current;
            line.key = t.left(eq).trimmed();
            line.value = t.mid(eq + 1).trimmed();
            // The line break between section and key cannot occur in either, so two different
            // pairs never give the same text.
            const QString id = (current + QLatin1Char('\n') + line.key).toLower();
            if (seen.contains(id))
                m_duplicateLines.append(number);
            seen.insert(id);
        } else {
            line.kind = Line::Invalid;
            line.section = current;
            m_invalidLines.append(number);
        }
        m_lines.append(line);
    }
    return true;
}

int IniFile::findSection(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Section &&
            m_lines[i].section.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Compares the section stored with each entry, so blocks that repeat a section name are read as
// one. The first match wins over later duplicates.
int IniFile::findEntry(const QString &section, const QString &key) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Entry && l.section.compare(section, Qt::CaseInsensitive) == 0 &&
            l.key.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Index after the last entry that belongs to the section starting at sectionLine.
int IniFile::sectionEnd(int sectionLine) const
{
    // Blank lines at the end are left out, so a new entry lands above the gap before the next
    // section. With the section at 0, entries at 1 and 2, a blank at 3 and a section at 4, the
    // result is 3.
    int end = sectionLine + 1;
    for (int i = sectionLine + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Section)
            break;
        if (m_lines[i].kind != Line::Blank)
            end = i + 1;
    }
    return end;
}

// The default stands in for a missing key only; "key=" gives an empty text.
QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int i = findEntry(section, key);
    return i < 0 ? def : m_lines[i].value;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const int i = findEntry(section, key);
    if (i < 0)
        return def;
    bool ok = false;
    const int v = m_lines[i].value.toInt(&ok, 10);
    // The whole value must be a number: "12" gives 12, while "12x" gives the default.
    return ok ? v : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &rawValue)
{
    // A line break inside a value would turn the rest of it into lines of their own.
    QString value = rawValue;
    // Pairs are replaced first so that "\r\n" becomes one space and not two.
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int i = findEntry(section, key);
    if (i >= 0) {
        // An unchanged value does not touch the disk.
        if (m_lines[i].value == value)
            return true;
        m_lines[i].value = value;
        // Saving uses raw alone, so it has to be rebuilt together with the value. The key takes
        // the caller's spelling.
        m_lines[i].raw = key + QLatin1Char('=') + value;
    } else {
        Line entry;
        entry.kind = Line::Entry;
        entry.section = section;
        entry.key = key;
        entry.value = value;
        entry.raw = key + QLatin1Char('=') + value;
        int s = findSection(section);
        // A new section goes to the end of the file, set off by one blank line unless the file is
        // empty or already ends in one.
        if (s < 0) {
            if (!m_lines.isEmpty() && m_lines.last().kind != Line::Blank) {
                Line blank;
                m_lines.append(blank);
            }
            Line head;
            head.kind = Line::Section;
            head.section = section;
            head.raw = QLatin1Char('[') + section + QLatin1Char(']');
            m_lines.append(head);
            m_lines.append(entry);
        } else {
            m_lines.insert(sectionEnd(s), entry);
        }
    }
    return save();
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
    bool removed = false;
    // Searches again after each removal: if a duplicate stayed, its value would suddenly become
    // the valid one.
    for (int i = findEntry(section, key); i >= 0; i = findEntry(section, key)) {
        m_lines.removeAt(i);
        removed = true;
    }
    return removed ? save() : true;
}

bool IniFile::eraseSection(const QString &section)
{
    const int s = findSection(section);
    if (s < 0)
        return true;
    int end = s + 1;
    // Everything up to the next section head goes, including comments and blank lines.
    while (end < m_lines.size() && m_lines[end].kind != Line::Section)
        ++end;
    m_lines.remove(s, end - s);
    return save();
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const Line &l : m_lines)
        if (l.kind == Line::Section && !out.contains(l.section, Qt::CaseInsensitive))
            out.append(l.section);
    return out;
}

QStringList IniFile::readSection(const QString &section) const
{
    QStringList out;
    for (const Line &l : m_lines)
        if (l.kind == Line::Entry && l.section.compare(section, Qt::CaseInsensitive) == 0 &&
            !out.contains(l.key, Qt::CaseInsensitive))
            out.append(l.key);
    return out;
}

QStringList IniFile::readSectionValues(const QString &section) const
{
    QStringList out;
    for (const QString &key : readSection(section))
        out.append(key + QLatin1Char('=') + readString(section, key, QString()));
    return out;
}

bool IniFile::save()
{
    if (!m_loadError.isEmpty()) {
        // Writing now would replace settings that could not even be read.
        return reportWriteError(m_loadError);
    }
    QString text;
    // Each line gets a line end, so a last line that lacked one gains it.
    for (const Line &l : m_lines)
        text += l.raw + m_eol;
    QSaveFile file(m_fileName);
    QByteArray bytes = m_bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    // Text is written as UTF-8, also when load() decoded the file from the 8-bit code page.
    bytes += text.toUtf8();
    // The old file is replaced only by commit(), which runs only after opening and a complete
    // write have succeeded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return reportWriteError(file.errorString());
    m_lastError.clear();
    return true;
}

// Returns false in every case so that save() can pass it straight on. Having no handler set is
// allowed.
bool IniFile::reportWriteError(const QString &reason)
{
    m_lastError = translate("messageSettingsWriteError",
                            "Die Einstellungsdatei %1 konnte nicht geschrieben werden: %2")
                      .arg(QDir::toNativeSeparators(m_fileName), reason);
    if (m_onWriteError)
        m_onWriteError(m_lastError);
    return false;
}
