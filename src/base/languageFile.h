#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// A language file: INI sections per window plus the section "strings" for messages. Values are
// written as double-quoted pieces and "#" character codes ("Zeile 1"#13#10"Zeile 2", a doubled
// quote inside a piece stands for one quote); list properties are such values separated by
// commas, one per entry. The file is read through IniFile as UTF-8, or as UTF-16 when it begins
// with a byte-order mark. A broken line or value counts as missing, never as an error.
class LanguageFile
{
public:
    // One entry of a list value: nothing where the list leaves the entry out ("a",,"c").
    using Entry = std::optional<QString>;

    // False when the file does not exist or cannot be read; error() then says why.
    bool load(const QString &fileName);
    QString error() const { return m_error; }
    bool isLoaded() const { return m_loaded; }
    bool hasSection(const QString &section) const;

    // The raw value of a key as written in the file (section and key in any case).
    std::optional<QString> raw(const QString &section, const QString &key) const;
    // A single text; nothing when the key is missing, empty or its value is broken.
    std::optional<QString> text(const QString &section, const QString &key) const;
    // A list value; nothing when the key is missing or its value is broken.
    std::optional<QList<Entry>> list(const QString &section, const QString &key) const;
    // Every section (in lower case), in no particular order.
    QStringList sections() const { return m_sections.keys(); }
    // Every key of a section (as written) in file order.
    QStringList keys(const QString &section) const;

    // The value grammar on its own.
    static std::optional<QString> parseText(const QString &value);
    static std::optional<QList<Entry>> parseList(const QString &value);
    // The value written so that parseText() reads back text: quoted pieces, line breaks and
    // other control characters as "#" codes.
    static QString quote(const QString &text);

private:
    struct Section {
        QHash<QString, QString> values; // key in lower case -> raw value
        QStringList keys;               // keys as written, in file order
    };
    QHash<QString, Section> m_sections; // section in lower case
    QString m_error;
    bool m_loaded = false;
};
