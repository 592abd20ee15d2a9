#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// A Windows-style INI file (sections in brackets, key=value lines) that keeps every line in file
// order, answers a missing key with the caller's default without creating it, and writes the
// whole file again after each change through a temporary file and a rename, so that a crash
// during the write never leaves a broken file behind. Lines it cannot parse are kept as they are.
// A file that exists but cannot be read is never written: the defaults apply and the file stays
// as it is.
class IniFile
{
public:
    explicit IniFile(const QString &fileName = QString());

    // Reads the file again from disk; a missing file is an empty file. False when the file exists
    // but cannot be read (loadError() tells why).
    bool load();
    QString fileName() const { return m_fileName; }
    bool exists() const;

    QString readString(const QString &section, const QString &key, const QString &def) const;
    // Integers are decimal text; text that is not a number gives the default.
    int readInteger(const QString &section, const QString &key, int def) const;
    // Booleans are read as numbers: any non-zero number is true, text that is not a number
    // gives the default.
    bool readBool(const QString &section, const QString &key, bool def) const;

    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);

    bool valueExists(const QString &section, const QString &key) const;
    bool deleteKey(const QString &section, const QString &key);
    bool eraseSection(const QString &section);
    QStringList sections() const;
    // Keys of a section in file order (the first occurrence of a duplicate only).
    QStringList readSection(const QString &section) const;
    // name=value pairs of a section in file order, as "name=value" texts.
    QStringList readSectionValues(const QString &section) const;

    // Lines that are neither a section, a key nor a comment (1-based numbers); they are kept.
    QList<int> invalidLines() const { return m_invalidLines; }
    // Entries whose key already appeared earlier in the same section (1-based line numbers);
    // they are kept, the first entry is the one read and written.
    QList<int> duplicateLines() const { return m_duplicateLines; }
    // Why an existing file could not be read; empty when it was read or does not exist.
    QString loadError() const { return m_loadError; }
    // Text of the last failed write, empty after a successful one.
    QString lastError() const { return m_lastError; }
    // Called with a readable message whenever a write fails.
    void setWriteErrorHandler(std::function<void(const QString &)> handler)
    {
        m_onWriteError = std::move(handler);
    }

private:
    struct Line {
        enum Kind { Blank, Comment, Section, Entry, Invalid } kind = Blank;
        QString raw;     // the original text, written back unchanged while untouched
        QString section; // Section: the name
        QString key;     // Entry: the key
        QString value;   // Entry: the value
    };

    int findSection(const QString &section) const;
    int findEntry(const QString &section, const QString &key) const;
    int sectionEnd(int sectionLine) const;
    bool save();
    bool reportWriteError(const QString &reason);

    QString m_fileName;
    QList<Line> m_lines;
    QList<int> m_invalidLines;
    QList<int> m_duplicateLines;
    QString m_loadError;
    bool m_bom = false;
    QString m_eol = QStringLiteral("\n");
    QString m_lastError;
    std::function<void(const QString &)> m_onWriteError;
};
