#pragma once

#include "contact.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

// Writing contacts as vCards that other programs read: version 3.0 (RFC 2426) or 4.0
// (RFC 6350), UTF-8, CR LF, text escaped and lines folded at 75 octets on character boundaries.
namespace VCardWriter {

enum class Version { V30, V40 };

// One contact as the export reads it from its rows; the writer takes a Contact as well.
struct Card {
    // The contact's values by column name (lastname … memo, birthday as "yyyy-MM-dd",
    // gender_id); a missing column is empty.
    QHash<QString, QString> values;
    QString id;       // the contact's id, not written
    QString key;      // server_key, written as UID unless uid is set
    QString uid;      // the card's identity where it is not the key (Tdata::uidOfKey)
    QString modified; // "yyyy-MM-dd HH:mm:ss", written as REV
    QStringList categories;
    QString value(const QString &column) const { return values.value(column); }
};

// The vendor prefix of our own properties; the ten free fields are X-CRVP-DEFINABLY1 … 10, each
// with its name in the parameter X-NAME, the salutation X-CRVP-SALUTATION, the gender
// X-CRVP-GENDER-ID and a birthday that is no date X-CRVP-BIRTHDAY (its text as stored).
inline constexpr char ExtensionPrefix[] = "X-CRVP-";

// "3.0" or "4.0"; false for anything else.
bool parseVersion(const QString &text, Version *version);

// Writes cards one after the other. freeNames holds the names of the ten free fields (index 0
// for definably1); a free field is written when it holds a value. A writer remembers which days
// of the local time zone have no change of its offset, so that the REV of most cards is written
// without converting the local time: one writer serves one export.
class Writer
{
public:
    Writer(Version version, const QStringList &freeNames);
    // Appends the text of one card: its fields, gender_id, key as UID, modification time as REV
    // and group names as CATEGORIES.
    void append(QByteArray &out, const Card &card);
    void append(QByteArray &out, const Contact &contact);

private:
    template <typename C> void write(QByteArray &out, const C &c);
    QString revision(const QString &modified);
    bool steadyDay(QDate date);

    Version m_version;
    QStringList m_freeNames;
    QHash<qint64, bool> m_steadyDays; // by Julian day
};

// The text of one card (see Writer).
QByteArray card(const Card &card, Version version, const QStringList &freeNames);
QByteArray card(const Contact &contact, Version version, const QStringList &freeNames);

// RFC 6350 text escaping: backslash, comma, semicolon and line breaks (CR LF, CR or LF as "\n").
QString escapeText(const QString &value);
// A parameter value: in double quotes when it needs them, with RFC 6868 "^" escapes for line
// breaks, double quotes and "^".
QString parameterValue(const QString &value);
// Appends a content line folded at 75 octets (the continuation's leading blank counted), never
// inside a UTF-8 sequence, ended by CR LF.
void appendLine(QByteArray &out, const QString &line);

// A file name for a card of --split: "<last> <first>.vcf" (the organisation, else the key, when
// there is no name), without characters that file systems refuse, at most 100 characters.
QString fileNameFor(const Card &card);

} // namespace VCardWriter
