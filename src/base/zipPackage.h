#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// libzip's text for one of its error codes (ZIP_ER_...).
QString zipErrorText(int code);

// A zip archive held in memory, as the office formats use it: read whole, changed, written anew.
// Nothing is unpacked onto the disk, so entry names cannot reach outside the archive.
class ZipPackage
{
public:
    struct Entry {
        QByteArray name; // as stored; folders end in "/"
        QByteArray data;
    };
    // Limits against archives that unpack to far more than they hold.
    static constexpr qint64 MaxEntrySize = 64 * 1024 * 1024;
    static constexpr qint64 MaxTotalSize = 256 * 1024 * 1024;
    static constexpr qint64 MaxEntries = 10000;

    // Reads every entry; false with *error (for the user) when the file is no readable zip
    // archive or exceeds the limits.
    bool read(const QString &fileName, QString *error);
    // Writes the entries in their order, "mimetype" first and stored uncompressed as the
    // OpenDocument format asks; false with *error. An existing file is replaced only when the
    // new archive was written completely. Every entry carries entryTime (to the two seconds zip
    // files hold), so the same entries written with the same time give the same bytes, whenever
    // the writing happens.
    bool write(const QString &fileName, const QDateTime &entryTime, QString *error) const;

    QList<Entry> &entries() { return m_entries; }
    const QList<Entry> &entries() const { return m_entries; }
    // The entry of that name, or null.
    Entry *find(const QByteArray &name);
    void add(const QByteArray &name, const QByteArray &data) { m_entries.append({name, data}); }

private:
    QList<Entry> m_entries;
};
