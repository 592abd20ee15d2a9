#pragma once

#include "base/textEncoding.h"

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
// separators give an empty field between them. With `quoted` on, a field that starts with the
// enclosing character (a double quote unless told otherwise) and whose closing one is followed
// by a separator or the record's end keeps the separators and line breaks inside it, and a
// doubled enclosing character inside it stands for one; any other field loses all its leading
// and trailing enclosing characters.
namespace DelimitedText {

// Files with more columns than this are refused with a message: real exports have fewer than a
// hundred, and every column costs a row of the import wizard's mapping.
constexpr int MaxColumns = 1024;

// The fields of one record, element 0 always empty and the fields at 1 .. N; an empty record
// gives an empty list.
QStringList splitLine(QStringView record, QChar separator, bool quoted,
                      QChar quote = QLatin1Char('"'));

struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
};
// The records of a text. CR, LF, CR LF (and CR CR LF, which text-mode copies make of CR LF) end
// a record; with `quoted` a line break inside an enclosed field does not. A final line break
// does not start another record.
QList<Span> records(QStringView text, QChar separator, bool quoted, QChar quote = QLatin1Char('"'));

// The separator a text most likely uses (";", ",", tab or "|"), judged by its first records;
// `fallback` when none occurs.
QChar detectSeparator(QStringView text, QChar fallback = QLatin1Char(','));
// The character that encloses the fields of a text split at `separator`: the one character other
// than a letter, digit or blank that starts and ends most of the fields of its first records
// (an export with an enclosing character encloses every field, empty ones too); a double quote
// when no character does.
QChar detectEnclosing(QStringView text, QChar separator);

// One field for a line the import reads back whole: bare when it needs nothing, otherwise
// enclosed in `enclosing` (a double quote when none is set) with that character doubled.
QString quoteField(const QString &value, QChar separator, QChar enclosing);

// Captions of the 30 entries of a mapping combo box: 0 "Leerspalte", 1 .. 29 the contact fields
// (19 .. 28 with the user's labels of the definable fields).
QStringList entryCaptions(const Settings *settings);
// The contact column of entry 1 .. 29; empty otherwise.
QString entryColumn(int entry);

// A mapping proposed from a header record (fields at 1 .. N as splitLine gives them): for field k
// the entry it most likely holds, 0 when unknown; one entry per field, at least 30, index k - 1.
// German and English field names, this program's own captions and the column names of common
// exports (mail programs, web address books, office suites) are known. Each entry is proposed
// once, for the field that names it best ("Home Phone" before "Business Phone", "E-mail" before
// "E-mail 2"), and among equals for the first; a "Name" or display-name field is the last name
// only when no field names the family name.
QList<int> proposeMapping(const QStringList &header, const Settings *settings);

// The numbers of web address books come as pairs of fields, "Phone 1 - Type" ("Mobile", "Work
// Fax" …) beside "Phone 1 - Value": the value field and its type field (1 .. N) of each pair.
struct TypedField {
    int value = 0;
    int type = 0;
};
QList<TypedField> typedPhoneFields(const QStringList &header);
// The entry a type names: mobile (12), fax (11) or phone (10).
int phoneEntryOfType(const QString &type);
// A birthday split into "Birth Year", "Birth Month" and "Birth Day" fields: their numbers (1 .. N),
// all 0 when the header has not all three.
struct BirthFields {
    int year = 0, month = 0, day = 0;
};
BirthFields birthFields(const QStringList &header);
// The date of such fields as the database keeps it ("1985-07-14"); empty when they are no date.
QString birthDate(const QString &year, const QString &month, const QString &day);

// A stored mapping ("0" and then one entry index per column, comma-separated) as at least 30
// entries; anything that is not a number in 0 .. 29 counts as 0.
QList<int> parseMapping(const QString &stored);
// At least 30 entries are stored, more when the mapping has more.
QString storeMapping(const QList<int> &entries);

// The columns (1 .. N) that the mapping leaves unmapped, described for a message: the column's
// number and, when the header names it, the name in quotes: `3 "Home Street"`.
QString describeColumns(const QList<int> &columns, const QStringList &header);
// The messages of a file with more than MaxColumns columns and of columns an import skipped.
QString tooManyColumnsMessage();
QString skippedColumnsMessage(const QList<int> &columns, const QStringList &header);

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
    void setDialect(QChar separator, bool quoted, QChar quote = QLatin1Char('"'));

    QString text() const { return m_text; }
    QString encodingUsed() const { return m_encoding; }
    // The encoding and separator detected at load.
    QString detectedEncoding() const { return m_detectedEncoding; }
    QChar detectedSeparator() const;
    QChar detectedEnclosing(QChar separator) const;
    bool quoted() const { return m_quoted; }
    QChar separator() const { return m_separator; }
    QChar quote() const { return m_quote; }

    int count() const;
    QString record(int index) const;
    QStringList fields(int index) const;
    // The most fields any of the first `sample` records has; -1 when one of them has more than
    // DelimitedText::MaxColumns (counted before it is split, so a hostile record costs nothing).
    int columnCount(int sample = 100) const;
    // True when the record is empty or only blanks: a blank line is no contact.
    bool isBlank(int index) const;
    void clear();

private:
    QString m_text;
    QString m_encoding;
    QString m_detectedEncoding;
    QChar m_separator = QLatin1Char(',');
    QChar m_quote = QLatin1Char('"');
    bool m_quoted = false;
    // The records are split when first asked for, so that setting the text and then the dialect
    // splits once.
    const QList<DelimitedText::Span> &records() const;
    mutable QList<DelimitedText::Span> m_records;
    mutable bool m_split = true;
};

// A delimited text file read in pieces, for files of any size: it holds the first 64 K characters
// (to detect the dialect), a few pieces of text and the record being read, never the whole file.
// The checks and messages are those of DelimitedFile::load, and the records and fields the same.
class DelimitedReader
{
public:
    static constexpr qint64 MaxFileSize = TextEncoding::MaxFileSize;

    explicit DelimitedReader(qsizetype pieceSize = TextEncoding::FileBytes::DefaultPieceSize);
    // Opens the file and reads it once to check that it decodes (twice with "auto", which
    // detects the encoding first). False with a message as DelimitedFile::load gives it.
    bool open(const QString &fileName, const QString &encoding, QString *error);
    QString encodingUsed() const { return m_encoding; }
    // With "auto": the encoding detected.
    QString detectedEncoding() const { return m_detectedEncoding; }
    QChar detectedSeparator() const;
    QChar detectedEnclosing(QChar separator) const;
    void setDialect(QChar separator, bool quoted, QChar quote = QLatin1Char('"'));

    // Reads the records once: their number, the fields of the first and the columns of the first
    // 100 (see DelimitedFile::columnCount). False with *error on a read error.
    bool scan(QString *error);
    int count() const { return m_count; }
    int columnCount() const { return m_columns; }
    QStringList header() const { return m_header; }

    // Back to the first record.
    bool rewind(QString *error);
    // The next record into *record, valid until the next call; false at the end or on a read
    // error (error() then says it).
    bool next(QStringView *record);
    QStringList fields(QStringView record) const;
    QString error() const { return m_error; }

private:
    // Appends at least `atLeast` characters of text, fewer only at the end.
    bool fill(qsizetype atLeast);

    TextEncoding::FileBytes m_bytes;
    TextEncoding::TextPieces m_pieces;
    qsizetype m_pieceSize;
    QString m_encoding;
    QString m_detectedEncoding;
    QString m_sample; // the first 64 K characters
    QChar m_separator = QLatin1Char(',');
    QChar m_quote = QLatin1Char('"');
    bool m_quoted = false;
    int m_count = 0;
    int m_columns = 0;
    QStringList m_header;
    QString m_buffer; // text read and not yet handed out, from m_pos on
    qsizetype m_pos = 0;
    bool m_hopeless = false;
    QString m_error;
};
