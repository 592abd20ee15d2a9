#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// One e-mail as the program sends it: an HTML part with a plain-text alternative, inline pictures
// referred to as "cid:IMAGE1", "cid:IMAGE2", … and attached files. The MIME structure itself is
// built by libcurl when the message is sent (SmtpSender).
struct MailMessage {
    QString from;    // the sender's address: From header and envelope sender
    QStringList to;  // To header entries, as entered ("Name <a@b.de>" or "a@b.de")
    QStringList cc;  // Cc header entries
    QStringList bcc; // envelope only: never written to a header
    QString subject;
    QString plainText;       // the text/plain alternative
    QString html;            // the text/html part
    QStringList pictures;    // files; the n-th (1-based) is the part with Content-ID IMAGE<n>
    QStringList attachments; // files attached in this order
    QDateTime date;          // the Date header; the current time when not valid
    QString messageId;       // without "<>"; made from the time and a random number when empty

    // Every envelope recipient: the addresses of To, Cc and Bcc.
    QStringList envelope() const;
};

// Addresses as the user types them.
namespace MailAddresses {
// Splits at "," and ";" outside double quotes; blanks around entries are dropped, empty entries
// too.
QStringList split(const QString &text);
// The bare address of an entry: the text between "<" and ">" when there is one, else the entry.
QString address(const QString &entry);
// An entry as a header holds it: a display name with characters beyond ASCII encoded, line breaks
// removed.
QByteArray headerEntry(const QString &entry);
} // namespace MailAddresses

// Texts in MIME form.
namespace MailText {
struct Encoded {
    QByteArray bytes;
    QByteArray charset; // "windows-1252", or "UTF-8" for texts windows-1252 cannot hold
};
// A body text in windows-1252, or in UTF-8 when it holds a character windows-1252 lacks, so
// that no character becomes "?".
Encoded body(const QString &text);
// A header value: kept as it is when it is printable ASCII, else an RFC 2047 encoded word
// (base64, UTF-8) per chunk; line breaks are removed, so a value cannot add a header.
QByteArray headerValue(const QString &text);
// A file's MIME type by its name ("application/octet-stream" for unknown ones).
QByteArray contentType(const QString &fileName);
} // namespace MailText
