/*
 * Reads a whole zip archive into a list of named byte arrays and writes such a list out as a new
 * archive, using libzip. read() and write() each open and release their own libzip handle, so
 * between them just m_entries remains, which callers look up with find() and change in memory.
 * Each failure path releases what libzip still holds and turns its error into a translated
 * message.
 */
#include "zipPackage.h"

#include "localizer.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

// For failures of zip_open(), which yields a bare code and no archive handle to ask for a text.
QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text belongs to the error object, so it is copied before zip_error_fini() releases it.
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

namespace {
QString damaged(const QString &fileName, const QString &why)
{
    // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return translate("messageZipDamaged", "Die Datei \"%1\" ist kein lesbares Zip-Archiv: %2")
        .arg(QFileInfo(fileName).fileName(), why);
}
} // namespace

bool ZipPackage::read(const QString &fileName, QString *error)
{
    // Cleared before the file is opened: a failed read leaves an empty package, not the previous
    // archive's entries.
    m_entries.clear();
    int code = 0;
    zip_t *za =
        zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) {
        *error = damaged(fileName, zipErrorText(code));
        return false;
    }
    // The reason arrives as a QString, already copied out of libzip, because zip_discard() frees
    // the archive and its error text.
    auto fail = [&](const QString &why) {
        *error = damaged(fileName, why);
        zip_discard(za);
        m_entries.clear();
        return false;
    };
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0 || n > MaxEntries)
        return fail(translate("stringZipTooManyEntries", "zu viele Einträge"));
    qint64 total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        // Raw names are the stored bytes without conversion, so find() has to be given the same
        // bytes.
        const char *name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name)
            return fail(QString::fromLocal8Bit(zip_strerror(za)));
        Entry entry{QByteArray(name), {}};
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!f)
            return fail(QString::fromLocal8Bit(zip_strerror(za)));
        // The sizes in the directory are not trusted: reading stops at the limit.
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(f, buffer, sizeof buffer)) > 0) {
            total += got;
            // Checked before the append, so no entry grows past its limit. An entry of exactly 64
            // MiB (1024 full buffers) passes, one more byte fails. The total runs over all entries
            // and is not reset between them.
            if (entry.data.size() + got > MaxEntrySize || total > MaxTotalSize) {
                zip_fclose(f);
                return fail(translate("stringZipTooLarge", "ein Eintrag ist zu groß"));
            }
            entry.data.append(buffer, qsizetype(got));
        }
        // The error text lives in the open entry and has to be fetched before zip_fclose().
        if (got < 0) {
            const QString why = QString::fromLocal8Bit(zip_file_strerror(f));
            zip_fclose(f);
            return fail(why);
        }
        zip_fclose(f);
        m_entries.append(std::move(entry));
    }
    zip_discard(za);
    return true;
}

bool ZipPackage::write(const QString &fileName, const QDateTime &entryTime, QString *error) const
{
    auto failed = [&](const QString &why) {
        *error = translate("messageZipWriteFailed", "Die Datei \"%1\" konnte nicht geschrieben "
                                                    "werden: %2")
                     .arg(fileName, why);
        return false;
    };
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return failed(zipErrorText(code));
    // Takes the error text first, then drops the archive without writing, so a file already at the
    // target stays as it was.
    auto abort = [&] {
        const QString why = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return failed(why);
    };
    // Holds pointers into m_entries, which this const method does not alter. From "content.xml",
    // "mimetype", "meta.xml" the order becomes "mimetype", "content.xml", "meta.xml".
    QList<const Entry *> order;
    for (const Entry &e : m_entries)
        if (e.name == "mimetype")
            order.prepend(&e);
        else
            order.append(&e);
    // libzip stamps each entry with the time it is added unless told otherwise.
    const time_t stamp = time_t(entryTime.toSecsSinceEpoch());
    for (const Entry *e : order) {
        // A folder entry gets no data source; data stored under such a name is not written.
        if (e->name.endsWith('/')) {
            const zip_int64_t index = zip_dir_add(za, e->name.constData(), ZIP_FL_ENC_GUESS);
            if (index < 0 || zip_file_set_mtime(za, zip_uint64_t(index), stamp, 0) < 0)
                return abort();
            continue;
        }
        // The data stays alive in m_entries until zip_close has written it.
        zip_source_t *src =
            zip_source_buffer(za, e->data.constData(), zip_uint64_t(e->data.size()), 0);
        if (!src)
            return abort();
        // On success the archive takes over the source, on failure it still belongs to the caller
        // and is freed here. A name that occurs twice makes this call fail, and with it the whole
        // write.
        const zip_int64_t index = zip_file_add(za, e->name.constData(), src, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(src);
            return abort();
        }
        if (zip_file_set_mtime(za, zip_uint64_t(index), stamp, 0) < 0)
            return abort();
        if (e->name == "mimetype" &&
            zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0)
            return abort();
    }
    // libzip writes a temporary file beside the target and renames it when complete.
    if (zip_close(za) < 0)
        return abort();
    return true;
}

// Returns the first match, compared byte by byte. The pointer lets the caller change the data in
// place, but it lapses once entries are added or removed or read() runs again.
ZipPackage::Entry *ZipPackage::find(const QByteArray &name)
{
    for (Entry &e : m_entries)
        if (e.name == name)
            return &e;
    return nullptr;
}
