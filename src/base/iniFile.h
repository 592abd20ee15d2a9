#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// A Windows-style INI file (sections in brackets, key=value lines) that keeps every line in file
// order, answers a missing key with the caller's default without creating it, and never damages
// what it does not change:
// - each line keeps its own bytes and line end; a line that is valid UTF-8 is read as UTF-8,
//   any other line as the 8-bit code page, and only a changed or new line is written (as UTF-8);
//   a file that begins with a UTF-16 byte-order mark is read and written as UTF-16;
// - every write reads the file from disk again and applies just its own change to what is there
//   now, so hand edits and the writes of another running instance survive;
// - the file is replaced through a temporary file and a rename, so a crash during the write never
//   leaves a broken file behind.
// Reads answer from memory, refreshed when the file's size or time stamp changed since it was
// last read. A file that exists but cannot be read (or is too large for a settings file) is never
// written: the defaults apply and the file stays as it is.
class IniFile
{
public:
    // A settings file is a few KiB; larger input is refused rather than parsed.
    static constexpr qint64 MaxFileSize = 1024 * 1024;
    static constexpr int MaxLines = 20000;

    // A file that is only read (a language file) is taken as UTF-16 whenever it decodes cleanly.
    // A file that is written needs a stricter test, which keeps a write from turning an 8-bit
    // file into UTF-16 but misreads UTF-16 text holding characters with a 0x0A or 0x0D byte (such
    // as U+4E0A). Writing to a read-only IniFile is a programming error.
    enum class Access { ReadWrite, ReadOnly };

    explicit IniFile(const QString &fileName = QString(), Access access = Access::ReadWrite);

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

    // False when the file could not be written (lastError() tells why); the value is then kept in
    // memory and written with the next write that succeeds.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);

    // Between these two, writes are kept in memory (reads see them) and endBatch() puts them all
    // into the file with one read of the file and one write, by the same rule as a single write.
    // Batches nest; only the outermost endBatch() writes. Its result is that of the write.
    void beginBatch() { ++m_batchDepth; }
    bool endBatch();

    bool valueExists(const QString &section, const QString &key) const;
    // Removes every entry of the key in the section.
    bool deleteKey(const QString &section, const QString &key);
    // Removes every occurrence of the section with its lines.
    bool eraseSection(const QString &section);
    QStringList sections() const;
    // Keys of a section in file order (the first occurrence of a duplicate only).
    QStringList readSection(const QString &section) const;
    // name=value pairs of a section in file order, as "name=value" texts.
    QStringList readSectionValues(const QString &section) const;
    // Every entry of the file in file order, duplicates included, in one pass.
    void forEachEntry(const std::function<void(const QString &section, const QString &key,
                                               const QString &value)> &visit) const;

    // Lines that are neither a section, a key nor a comment (1-based numbers); they are kept.
    QList<int> invalidLines() const;
    // Entries whose key already appeared earlier in the same section (1-based line numbers);
    // they are kept, the first entry is the one read and written.
    QList<int> duplicateLines() const;
    // Why an existing file could not be read; empty when it was read or does not exist.
    QString loadError() const { return m_loadError; }
    // Text of the last failed write, empty after a successful one.
    QString lastError() const { return m_lastError; }
    // Called with a readable message whenever a write fails.
    void setWriteErrorHandler(std::function<void(const QString &)> handler)
    {
        m_onWriteError = std::move(handler);
    }
    // Called after a write reached the disk and changed what the file held for a key; the key is
    // empty when a whole section was erased.
    void setChangeHandler(std::function<void(const QString &section, const QString &key)> handler)
    {
        m_onChange = std::move(handler);
    }

private:
    struct Line {
        enum Kind { Blank, Comment, Section, Entry, Invalid } kind = Blank;
        QByteArray raw;  // the bytes as read, written back unchanged while the line is untouched
        QByteArray eol;  // the line's own end ("\n", "\r\n", "\r"; empty for an unended last line)
        QString section; // Section: the name; Entry and Invalid: the section they are in
        QString key;     // Entry: the key
        QString value;   // Entry: the value
    };
    // One change the program made; kept until it reached the disk.
    struct Change {
        enum Kind { Set, Delete, Erase } kind;
        QString section, key, value;
    };
    // What the file looked like when it was last read, to notice changes by others cheaply.
    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified, metadataChanged;
        bool operator==(const Stamp &) const = default;
    };

    // The file as it is in memory: its lines and what was found in them.
    struct Content {
        QList<Line> lines;
        QHash<QString, int> entries;   // "section\nkey" in lower case -> first entry line
        QHash<QString, int> sectionAt; // section in lower case -> first heading line
        QList<int> invalidLines, duplicateLines;
        QByteArray bom;
        QByteArray utf16Bom; // the byte-order mark of a UTF-16 file, which is written as UTF-16
        QByteArray eol = QByteArrayLiteral("\n"); // for new lines
    };

    static QString tooLargeText();
    static QString tooManyLinesText();
    static Line parseLine(const QByteArray &raw, const QByteArray &eol);
    static Line entryLine(const QString &key, const QString &value, const QByteArray &eol);
    static bool parse(const QByteArray &bytes, Content *content, QString *error, Access access);
    static void reindex(Content *content);
    static int sectionEnd(const Content &content, int sectionLine);
    static bool applyTo(Content *content, const Change &change);
    Stamp currentStamp() const;
    bool readFile(QByteArray *bytes, QString *error) const;
    void refresh() const;
    int findEntry(const QString &section, const QString &key) const;
    bool change(const Change &change);
    // Puts every pending change into the file as it is on disk now.
    bool flush();
    bool save();
    bool reportWriteError(const QString &reason);

    QString m_fileName;
    Access m_access = Access::ReadWrite;
    // Reads refresh the copy in memory when the file changed on disk, hence mutable.
    mutable Content m_content;
    mutable Stamp m_stamp;
    QList<Change> m_pending;
    int m_batchDepth = 0;
    QString m_loadError;
    QString m_lastError;
    std::function<void(const QString &)> m_onWriteError;
    std::function<void(const QString &, const QString &)> m_onChange;
};
