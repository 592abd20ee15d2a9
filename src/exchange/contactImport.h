#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class DelimitedFile;
class DelimitedReader;
class QIODevice;
class Tdata;
struct TvContact;
class Contact;

// The 18 fields of a contact the import names, as the address analysis and the mail program's
// contacts hand them to importContact.
struct TAdressRecord {
    QString lastname, firstname, salutation, title, street, postcode, city, country, phone, fax,
        mobil, mail, web, organisation, work_street, work_postcode, work_city, memo;
    // The record's 18 columns of contacts, in the order above.
    static QStringList columns();
    QVariantList values() const;
    // These fields of a contact, and a contact with them (its other fields null).
    static TAdressRecord fromContact(const Contact &contact);
    Contact toContact() const;
};

// Writing imported contacts into the database: every path (text files, vCards, the command line)
// ends here.
namespace ContactImport {

// Fills `values` with the next contact's values, one per column; false when there is none.
using RowSource = std::function<bool(QVariantList &values)>;
// Told the number of rows written so far; false cancels the import.
using Progress = std::function<bool(qint64 done)>;

struct Result {
    bool ok = false;
    bool cancelled = false;
    QString error;
    QStringList ids;      // the new contacts' ids in the order of the rows (see Options::keepIds)
    qint64 count = 0;     // the number of new contacts
    qint64 updated = 0;   // vCards: the stored contacts a card's UID named, updated
    bool grouped = false; // the contacts were linked to the groups
    // Text files: the fields (1 .. N) that hold a value in some imported record but are mapped
    // to no contact field, in order.
    QList<int> skippedColumns;
};

struct Options {
    QStringList groupIds;        // groups the new contacts go into
    bool groupsRequired = false; // a failed grouping undoes the import too
    Progress progress;
    // False leaves Result::ids empty: an import of a million rows does not keep a million texts.
    bool keepIds = true;
};

// Inserts one contact per row with one prepared statement in one transaction: the columns as
// given (a column listed twice is listed twice), a new server key per row and the creation and
// modification times. On the first error, or when cancelled, everything is rolled back and the
// database is as before. The groups are linked in the same transaction; a grouping that fails
// keeps the import (grouped false) unless groupsRequired.
Result run(Tdata &data, const QStringList &columns, const RowSource &next,
           const Options &options = {});

// The rows of a text file: field k goes to the column of mapping[k - 1] (entry 0: not mapped),
// from record 1 on when skipFirstLine; a blank record is no contact. Fields beyond the mapping
// are not imported; the result names every unmapped field that held a value. With a header, a
// number mapped to phone, fax or mobile whose header pairs it with a type ("Phone 1 - Type") goes
// to the field its type names in each record, where that record has none yet.
Result importText(Tdata &data, const DelimitedFile &file, const QList<int> &mapping,
                  bool skipFirstLine, const Options &options = {});
// The same for a file read in pieces (after DelimitedReader::scan): the records are read again
// and written as they are read. A read error part way is an error and nothing is kept.
Result importText(Tdata &data, DelimitedReader &file, const QList<int> &mapping, bool skipFirstLine,
                  const Options &options = {});

// vCard contacts as toContact() reads them (free fields and gender too), all in one import.
Result importVCards(Tdata &data, const QList<TvContact> &contacts, const Options &options = {});
// The cards of a device, read one at a time and written as they are read, in one import: a
// device without any card, or one that fails part way, is an error and nothing is kept.
Result importVCards(Tdata &data, QIODevice &device, const Options &options = {});
// The same for a file; one that cannot be opened or is too large is an error too.
Result importVCardFile(Tdata &data, const QString &fileName, const Options &options = {});

// A vCard contact as a record: the record's fields of toContact() (see there).
TAdressRecord recordFromVCard(const TvContact &contact);

// Runs one insert per row of inList, each row holding a value for each column; idList gets the new
// ids. All or nothing.
bool doImport(Tdata &data, const QStringList &columns, const QList<QVariantList> &inList,
              QStringList &idList);
// Inserts one contact; sval is mixed into its server key. False on any database error.
bool importContact(Tdata &data, const TAdressRecord &inVal, int sval, QString *error = nullptr);

// The server key of the contact at `sequence` of an import made at `now`: the digest of both with
// random bytes (KeyDigest::withRandom), so that two imports at once never share a key.
QString importKey(int sequence, const QString &now);

// Whether the first bytes of a file (a few KiB) begin a vCard, in whatever encoding.
bool looksLikeVCard(const QByteArray &head);

} // namespace ContactImport
