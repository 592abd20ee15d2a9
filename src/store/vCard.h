#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <memory>

class Contact;

// The vCard reader: versions 2.1, 3.0 (RFC 2426) and 4.0 (RFC 6350) into contacts. It recognises
// a fixed set of property names at the start of a line, ignores everything else and never reports
// a syntax error. TvCardReader reads one card at a time; TvCard collects every card of a file.

enum TvCardVersion { vvNone, vv21, vv30, vv40 };
enum TvPhoneType { ptText, ptVoice, ptFax, ptCell, ptVideo, ptPager, ptTextPhone };
// A set of TvPhoneType: bit n for the n-th member.
using TvPhoneTypes = unsigned;
inline constexpr TvPhoneTypes phoneTypeBit(TvPhoneType t)
{
    return 1u << unsigned(t);
}
enum TvFieldType { ftHome, ftWork, ftOther };
enum TvFileEncoding { feExternalURL, feInternalBase64 };
enum TvImageType { itGIF, itJPEG, itPNG };

struct TvAddress {
    QString POBox;
    QString Number; // the extended address
    QString Street;
    QString City;
    QString Region;
    QString PostCode;
    QString Country;
    TvFieldType AddressType = ftOther;
    QStringList MailingLabel;
    bool Preferred = false;
};

struct TvPhone {
    QString PhoneNumber;
    TvPhoneTypes PhoneType = 0;
    TvFieldType FieldType = ftOther;
    bool Preferred = false;
    // The rank of a preferred number: 1 (PREF, TYPE=PREF or PREF=1) is the most preferred, a
    // larger PREF=n less so; 0 when not preferred.
    int Preference = 0;
    bool has(TvPhoneType t) const { return PhoneType & phoneTypeBit(t); }
};

struct TvEmail {
    QString EmailAddress;
    TvFieldType EmailType = ftOther;
    bool Preferred = false;
    int Preference = 0; // as TvPhone::Preference
};

struct TvGeoLocation {
    double Latitude = 0;
    double Longitude = 0;
};

struct TvSocialItem {
    QString URI;
    QString Service;
    QString User;
};

// A property of our own (X-CRVP-…): its name in upper case, the X-NAME parameter (the name the
// user gave a free field) and the value, unescaped.
struct TvExtension {
    QString Name;
    QString Label;
    QString Value;
};

struct TvContact {
    QString ID;  // the UID's last part (after its last ":")
    QString UID; // the whole UID, the card's identity
    QString FirstName;
    QString LastName;
    QString MiddleName;
    QString NamePrefix;
    QString NameSuffix;
    QString FullName;
    QString NickName;
    QString Company;
    QString JobTitle;
    QDate BirthDay;       // invalid = not set
    QString BirthDayText; // a birthday given as text (BDAY;VALUE=text)
    QString Profession;
    QString WebsiteURL;
    QList<TvEmail> Emails;
    QList<TvPhone> PhoneNumbers;
    QList<TvAddress> Addresses;
    TvCardVersion vCardVersion = vv30;
    QStringList Categories;
    TvGeoLocation GeoLocation;
    QStringList Note;
    QDateTime Updated;
    QString Source;
    // The picture's bytes when they are a picture the reader takes (BMP, JPEG, metafile, icon).
    QByteArray Photo;
    QString PhotoURL;
    TvFileEncoding PhotoEncoding = feInternalBase64;
    TvImageType PhotoType = itJPEG;
    QString ProdID;
    QString SortString;
    QString TimeZone;
    QList<TvSocialItem> SocialProfile;
    // The text of an N line without components ("N:Muster"), which names no part.
    QString NameText;
    QList<TvExtension> Extensions;
    // The value of the extension `name` (upper case); empty when the card has none.
    QString extension(const QString &name) const
    {
        for (const TvExtension &e : Extensions)
            if (e.Name == name)
                return e.Value;
        return QString();
    }
    // The card stands for an organisation (X-ABShowAs:COMPANY, KIND:org).
    bool IsCompany = false;
    // The photo's base64 text while reading.
    QByteArray photoBase64;
};

// A card as a contact: names (from the full name when the card has no name parts: its last word
// is the last name; an organisation's card keeps it as the organisation), title from the role or
// else the job title, organisation, web, note. Of the e-mails the preferred one, else the last
// home or work one, else the first untyped one; of the numbers, the preferred or else the last
// cell number to mobil, fax number to fax, other number to phone (a pager only when no other is
// there); the last home address (the first untyped one when there is none) and the last work
// address, the street with the extended part. Empty numbers, e-mails and addresses count as
// none. The birthday, the ten free fields and the gender come from the card's birthday and our
// own properties (see VCardWriter), the groups from its categories; the key, the id and the
// times stay empty (the card's UID is not a key of this store).
Contact toContact(const TvContact &card);

// Reads the cards of a device one at a time: next() reads up to the end of the next card and
// hands out its contact, so what the reader holds stays near the size of the largest card
// whatever the size of the file. The encoding is decided from the start of the data: a byte-order
// mark, UTF-16 by its zero bytes, else each line by its CHARSET, as UTF-8 when it is well-formed
// UTF-8, else in the ANSI code page. Folded lines are joined and quoted-printable values decoded.
// A card holds at most MaxItems e-mails, numbers, addresses, profiles and categories; the lines
// of a note beyond that stay in its last line.
class TvCardReader
{
public:
    static constexpr int MaxItems = 1000;
    // The bytes read from the device at a time.
    static constexpr qsizetype ChunkSize = 64 * 1024;

    // chunkSize: the bytes read from the device at a time (the first read takes at least 4096).
    explicit TvCardReader(QIODevice &device, qsizetype chunkSize = ChunkSize);
    ~TvCardReader();
    TvCardReader(const TvCardReader &) = delete;
    TvCardReader &operator=(const TvCardReader &) = delete;

    // The next card's contact, its photo decoded; false at the end of the data, or when the
    // device failed (error() then says why).
    bool next(TvContact *contact);
    // Empty unless reading the device failed.
    QString error() const { return m_error; }
    // The PRODID of the first card that has one.
    QString prodId() const { return m_prodId; }
    // The most bytes of the data the reader held at once, and the size of the largest card read
    // (from its BEGIN line to the end of its END line).
    qint64 peakBuffered() const { return m_peak; }
    qint64 largestCard() const { return m_largestCard; }

private:
    bool fill();
    bool ensure(qsizetype count);
    bool readPhysicalLine(QByteArray *line, qsizetype limit);
    bool readLogicalLine(QString *text);
    void measure(qsizetype lineBytes);
    bool finishCard(TvContact *contact, qint64 end);
    void applyLine(const QString &raw);

    QIODevice &m_device;
    const qsizetype m_chunkSize;
    QByteArray m_buffer; // bytes read and not yet taken, from m_pos on
    qsizetype m_pos = 0;
    qint64 m_taken = 0;     // bytes taken from the data so far
    qint64 m_lineStart = 0; // where the last logical line began
    bool m_atEnd = false;
    bool m_started = false;
    std::unique_ptr<QStringDecoder> m_utf16;
    QString m_error;
    QString m_prodId;
    qint64 m_peak = 0;
    qint64 m_largestCard = 0;

    // The card being read.
    TvContact m_contact;
    bool m_inCard = false;
    qint64 m_cardStart = 0;
    int m_currentAddress = -1;
    int m_marker = 0;
};

class TvCard
{
public:
    QList<TvContact> vContacts;
    QString ProdID;

    // Append every contact found; a file that cannot be read or is too large gives false and
    // *error, a message for the user (see openFile).
    bool InsertFromFile(const QString &fileName, QString *error = nullptr);
    // False with *error when the stream failed; the contacts read until then are kept.
    bool InsertFromStream(QIODevice &stream, QString *error = nullptr);
    bool LoadFromFile(const QString &fileName, QString *error = nullptr);
    bool LoadFromStream(QIODevice &stream, QString *error = nullptr);
    // The contacts of a file's bytes, appended.
    void insertFromBytes(const QByteArray &bytes);
    void clear() { vContacts.clear(); }

    // Opens a vCard file for reading; a file that cannot be opened, or is larger than
    // TextEncoding::MaxFileSize, gives false and *error, a message for the user.
    static bool openFile(const QString &fileName, QFile *file, QString *error);
};
