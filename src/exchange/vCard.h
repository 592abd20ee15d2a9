#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

// The vCard reader: versions 2.1, 3.0 (RFC 2426) and 4.0 (RFC 6350) into a list of contacts. It
// recognises a fixed set of property names at the start of a line, ignores everything else and
// never reports a syntax error.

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
    bool has(TvPhoneType t) const { return PhoneType & phoneTypeBit(t); }
};

struct TvEmail {
    QString EmailAddress;
    TvFieldType EmailType = ftOther;
    bool Preferred = false;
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

struct TvContact {
    QString ID;
    QString FirstName;
    QString LastName;
    QString MiddleName;
    QString NamePrefix;
    QString NameSuffix;
    QString FullName;
    QString NickName;
    QString Company;
    QString JobTitle;
    QDate BirthDay; // invalid = not set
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
    // The photo's base64 text while reading.
    QByteArray photoBase64;
};

class TvCard
{
public:
    QList<TvContact> vContacts;
    QString ProdID;

    // Append every contact found; a file that cannot be read or is too large gives false and
    // *error, a message for the user (see TextEncoding::readFile).
    bool InsertFromFile(const QString &fileName, QString *error = nullptr);
    void InsertFromStream(QIODevice &stream);
    bool LoadFromFile(const QString &fileName, QString *error = nullptr);
    void LoadFromStream(QIODevice &stream);
    // The contacts of a file's bytes, appended.
    void insertFromBytes(const QByteArray &bytes);
    void clear() { vContacts.clear(); }

    // The logical lines of a file: decoded (a byte-order mark, UTF-16 by its zero bytes, UTF-8,
    // else the ANSI code page), folded lines joined, quoted-printable values decoded in their
    // CHARSET. Public for the tests and the fuzzer.
    static QStringList logicalLines(const QByteArray &bytes);
};
