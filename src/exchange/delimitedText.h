#pragma once

#include "textEncoding.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

class Settings;

// The delimited-text dialect of imports and exports.
//
// Splitting: each separator ends a field, the text after the last separator is the last field,
// so a record that ends with the separator has no empty field after it, and two adjacent
// separators give an empty field between them. With `quoted` on, a field that starts with a
// double quote and whose closing quote is followed by a separator or the record's end keeps the
// separators and line breaks inside it, and a doubled quote inside it stands for one; any
// other field loses all its leading and trailing double quotes.
namespace DelimitedText {

// The fields of one record, element 0 always empty and the fields at 1 .. N; an empty record
// gives an empty list.
QStringList splitLine(QStringView record, QChar separator, bool quoted);

struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
};
// The records of a text. CR, LF, CR LF (and CR CR LF, which text-mode copies make of CR LF) end
// a record; with `quoted` a line break inside an enclosed field does not. A final line break
// does not start another record.
QList<Span> records(QStringView text, QChar separator, bool quoted);

// The separator a text most likely uses (";", ",", tab or "|"), judged by its first records;
// `fallback` when none occurs.
QChar detectSeparator(QStringView text, QChar fallback = QLatin1Char(','));

// One field for a line the import reads back whole: bare when it needs nothing, otherwise
// enclosed in `enclosing` (a double quote when none is set) with that character doubled.
QString quoteField(const QString &value, QChar separator, QChar enclosing);

// Captions of the 30 entries of a mapping combo box: 0 "Leerspalte", 1 .. 29 the contact fields
// (19 .. 28 with the user's labels of the definable fields).
QStringList entryCaptions(const Settings *settings);
// The contact column of entry 1 .. 29; empty otherwise.
QString entryColumn(int entry);

// A mapping proposed from a header record (fields at 1 .. N as splitLine gives them): for field k
// the entry it most likely holds, 0 when unknown; 30 entries, index k - 1. German and English
// field names, this program's own captions and the column names of common exports are known.
// Each entry is proposed once, for its first field.
QList<int> proposeMapping(const QStringList &header, const Settings *settings);

// A stored mapping ("0" and then 30 entry indexes, comma-separated) as 30 entries; anything that
// is not a number in 0 .. 29 counts as 0.
QList<int> parseMapping(const QString &stored);
QString storeMapping(const QList<int> &entries);

} // namespace DelimitedText

// A delimited text file read whole: its decoded text and the records in it.
class DelimitedFile
{
public:
    // Larger files are refused with a message instead of being read into memory.
    static constexpr qint64 MaxFileSize = TextEncoding::MaxFileSize;

    // Reads and decodes a file (a byte-order mark wins over `encoding`, see TextEncoding::decode).
    // False with a message for the user when the file cannot be read, is too large, is no text
    // or the encoding is unknown.
    bool load(const QString &fileName, const QString &encoding, QString *error);
    // The text itself (for tests and the vCard path).
    void setText(const QString &text);
    void setDialect(QChar separator, bool quoted);

    QString text() const { return m_text; }
    QString encodingUsed() const { return m_encoding; }
    // The encoding and separator detected at load.
    QString detectedEncoding() const { return m_detectedEncoding; }
    QChar detectedSeparator() const;
    bool quoted() const { return m_quoted; }
    QChar separator() const { return m_separator; }

    int count() const;
    QString record(int index) const;
    QStringList fields(int index) const;
    void clear();

private:
    QString m_text;
    QString m_encoding;
    QString m_detectedEncoding;
    QChar m_separator = QLatin1Char(',');
    bool m_quoted = false;
    // The records are split when first asked for, so that setting the text and then the dialect
    // splits once.
    const QList<DelimitedText::Span> &records() const;
    mutable QList<DelimitedText::Span> m_records;
    mutable bool m_split = true;
};
