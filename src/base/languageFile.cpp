/*
 * Loads a language file through a read-only IniFile and decodes the quoted texts in it only when
 * they are asked for. load() sorts the undecoded values into m_sections under lower-case names;
 * raw() looks them up there, and text() and list() hand them to parseText() and parseList(), which
 * advance one shared position through the value with parseEntry(). quote() goes the other way and
 * writes a text in the form these parsers read. A failed load() leaves no sections, so later
 * lookups find nothing.
 */
#include "languageFile.h"

#include "iniFile.h"
#include "localizer.h"

#include <QFileInfo>

namespace {
void skipBlanks(const QString &v, qsizetype &i)
{
    while (i < v.size() && (v[i] == QLatin1Char(' ') || v[i] == QLatin1Char('\t')))
        ++i;
}

// One entry: pieces up to the next comma or the end. False for a broken entry.
bool parseEntry(const QString &v, qsizetype &i, LanguageFile::Entry *entry)
{
    // Pieces join without a separator and blanks between them are dropped: "a" #10 "b" gives a, a
    // line feed and b.
    QString text;
    // Tells an empty text, written as two quotes, from an entry without any piece, which becomes
    // nullopt.
    bool any = false;
    for (;;) {
        skipBlanks(v, i);
        if (i >= v.size())
            break;
        if (v[i] == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= v.size())
                    return false; // the piece is never closed
                if (v[i] == QLatin1Char('"')) {
                    if (i + 1 < v.size() && v[i + 1] == QLatin1Char('"')) {
                        text += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += v[i++];
            }
            any = true;
        } else if (v[i] == QLatin1Char('#')) {
            ++i;
            char32_t code = 0;
            int digits = 0;
            // isDigit() also accepts digits of other scripts, for which subtracting '0' below
            // would give a wrong number.
            while (i < v.size() && v[i].isDigit() && v[i].unicode() < 128) {
                // Seven digits give at most 9999999, so code cannot overflow; leading zeros count
                // towards the limit.
                if (++digits > 7)
                    return false;
                code = code * 10 + char32_t(v[i].unicode() - '0');
                ++i;
            }
            if (digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            text += QString::fromUcs4(&code, 1);
            any = true;
        } else {
            // Leaves i on the comma or stray character, for parseList() to judge.
            break;
        }
    }
    *entry = any ? LanguageFile::Entry(text) : std::nullopt;
    return true;
}
} // namespace

std::optional<QList<LanguageFile::Entry>> LanguageFile::parseList(const QString &value)
{
    QList<Entry> entries;
    qsizetype i = 0;
    // Each comma starts another entry, even at the end: "a", gives two entries, the second without
    // text, and an empty value gives one such entry.
    for (;;) {
        Entry entry;
        if (!parseEntry(value, i, &entry))
            return std::nullopt;
        entries.append(entry);
        if (i >= value.size())
            return entries;
        if (value[i] != QLatin1Char(','))
            return std::nullopt; // text outside quotes
        ++i;
    }
}

std::optional<QString> LanguageFile::parseText(const QString &value)
{
    const auto entries = parseList(value);
    if (!entries || entries->size() != 1)
        return std::nullopt;
    // Can still be nullopt, when the single entry has no piece.
    return entries->first();
}

QString LanguageFile::quote(const QString &text)
{
    // Control characters go outside the quotes as codes: a, line feed, b becomes "a"#10"b".
    QString out;
    bool open = false;
    for (const QChar c : text) {
        // #0 is no character code the grammar accepts: a NUL stays inside its piece.
        if (c.unicode() < 0x20 && c.unicode() != 0) {
            if (open)
                out += QLatin1Char('"');
            open = false;
            out += QLatin1Char('#') + QString::number(c.unicode());
            continue;
        }
        if (!open)
            out += QLatin1Char('"');
        open = true;
        out += c;
        if (c == QLatin1Char('"'))
            out += c;
    }
    if (open)
        out += QLatin1Char('"');
    return out.isEmpty() ? QStringLiteral("\"\"") : out;
}

bool LanguageFile::load(const QString &fileName)
{
    m_sections.clear();
    m_error.clear();
    m_loaded = false;
    // A missing file is no empty file here: the language has no texts at all.
    const QFileInfo info(fileName);
    if (!info.exists()) {
        m_error = translate("stringFileNotFound", "Datei nicht gefunden");
        return false;
    }
    IniFile ini(fileName, IniFile::Access::ReadOnly);
    // The constructor has already read the file, so a failure shows only here.
    if (!ini.loadError().isEmpty()) {
        m_error = ini.loadError();
        return false;
    }
    ini.forEachEntry([this](const QString &section, const QString &key, const QString &value) {
        // Created by its first entry, so hasSection() is false for a heading without entries.
        Section &s = m_sections[section.toLower()];
        const QString id = key.toLower();
        if (!s.values.contains(id)) { // the first of duplicate keys counts, as in every INI file
            s.values.insert(id, value);
            s.keys.append(key);
        }
    });
    m_loaded = true;
    return true;
}

bool LanguageFile::hasSection(const QString &section) const
{
    return m_sections.contains(section.toLower());
}

std::optional<QString> LanguageFile::raw(const QString &section, const QString &key) const
{
    const auto s = m_sections.constFind(section.toLower());
    if (s == m_sections.constEnd())
        return std::nullopt;
    const auto v = s->values.constFind(key.toLower());
    if (v == s->values.constEnd())
        return std::nullopt;
    return *v;
}

std::optional<QString> LanguageFile::text(const QString &section, const QString &key) const
{
    const auto value = raw(section, key);
    // A missing key, a broken value and an entry without text all give the same empty result.
    return value ? parseText(*value) : std::nullopt;
}

std::optional<QList<LanguageFile::Entry>> LanguageFile::list(const QString &section,
                                                             const QString &key) const
{
    const auto value = raw(section, key);
    return value ? parseList(*value) : std::nullopt;
}

QStringList LanguageFile::keys(const QString &section) const
{
    return m_sections.value(section.toLower()).keys;
}
