#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

// The contact fields in their fixed order, one row each; everything that lists the fields
// (the field numbers, the enum below, the columns' names, the placeholders of documents, the
// member names of the phone sync, the vCard property) is made from this one table.
// Columns: the column of table contacts; its width in characters (0 for unbounded text or
// non-text columns); the detail label; the grid header; the entry of the search-field list; the
// placeholder of letters and the clipboard (none for the memo); the member name the sync server
// writes and the one it reads from the app; the vCard property the value goes into.
// clang-format off
#define CRVP_CONTACT_FIELDS(X) \
    X(lastname, 60, "Name:", "Nachname", "Name", "[lastname]", "last_name", "surname", "N") \
    X(firstname, 60, "Vorname:", "Vorname", "Vorname", "[firstname]", "first_name", "firstname", "N") \
    X(salutation, 20, "Anrede:", "Anrede", "Anrede", "[salutation]", "salutation", "salutation", "X-CRVP-SALUTATION") \
    X(title, 40, "Titel:", "Titel", "Titel", "[title]", "title", "title", "N") \
    X(birthday, 0, "Geburtstag:", "Geburtstag", "Geburtstag", "[birthday]", "birthday", "birthday", "BDAY") \
    X(street, 100, "Straße:", "Straße", "Straße", "[street]", "street", "street", "ADR") \
    X(postcode, 20, "PLZ.:", "PLZ.", "PLZ.", "[postcode]", "postcode", "postcode", "ADR") \
    X(city, 100, "Stadt:", "Stadt", "Stadt", "[city]", "city", "city", "ADR") \
    X(country, 50, "Land:", "Land", "Land", "[country]", "country", "country", "ADR") \
    X(phone, 50, "Telefon:", "Telefon", "Telefon", "[phone]", "phone", "phone", "TEL") \
    X(fax, 50, "Telefax:", "Telefax", "Telefax", "[fax]", "fax", "fax", "TEL") \
    X(mobil, 50, "Mobil:", "Mobil", "Mobil", "[mobil]", "mobil", "mobile", "TEL") \
    X(mail, 100, "E-Mail:", "E-Mail", "E-Mail", "[email]", "email", "email", "EMAIL") \
    X(web, 100, "Internet:", "Internet", "Internet", "[internet]", "web", "web", "URL") \
    X(organisation, 120, "Organisation:", "Organisation", "Organisation", "[organisation]", "organisation", "organisation", "ORG") \
    X(work_street, 100, "Straße:", "~ Straße", "- Straße", "[street2]", "work_street", "work_street", "ADR") \
    X(work_postcode, 20, "PLZ.:", "~ PLZ.", "- PLZ.", "[postcode2]", "work_postcode", "work_postcode", "ADR") \
    X(work_city, 100, "Stadt:", "~ Stadt", "- Stadt", "[city2]", "work_city", "work_city", "ADR") \
    X(definably1, 100, "Definierbar 1:", "Definierbar 1", "Definierbar 1", "[definably1]", "definably1", "definably1", "X-CRVP-DEFINABLY1") \
    X(definably2, 100, "Definierbar 2:", "Definierbar 2", "Definierbar 2", "[definably2]", "definably2", "definably2", "X-CRVP-DEFINABLY2") \
    X(definably3, 100, "Definierbar 3:", "Definierbar 3", "Definierbar 3", "[definably3]", "definably3", "definably3", "X-CRVP-DEFINABLY3") \
    X(definably4, 100, "Definierbar 4:", "Definierbar 4", "Definierbar 4", "[definably4]", "definably4", "definably4", "X-CRVP-DEFINABLY4") \
    X(definably5, 100, "Definierbar 5:", "Definierbar 5", "Definierbar 5", "[definably5]", "definably5", "definably5", "X-CRVP-DEFINABLY5") \
    X(definably6, 100, "Definierbar 6:", "Definierbar 6", "Definierbar 6", "[definably6]", "definably6", "definably6", "X-CRVP-DEFINABLY6") \
    X(definably7, 100, "Definierbar 7:", "Definierbar 7", "Definierbar 7", "[definably7]", "definably7", "definably7", "X-CRVP-DEFINABLY7") \
    X(definably8, 100, "Definierbar 8:", "Definierbar 8", "Definierbar 8", "[definably8]", "definably8", "definably8", "X-CRVP-DEFINABLY8") \
    X(definably9, 100, "Definierbar 9:", "Definierbar 9", "Definierbar 9", "[definably9]", "definably9", "definably9", "X-CRVP-DEFINABLY9") \
    X(definably10, 100, "Definierbar 10:", "Definierbar 10", "Definierbar 10", "[definably10]", "definably10", "definably10", "X-CRVP-DEFINABLY10") \
    X(memo, 0, "Bemerkung:", "Bemerkung", "Bemerkung", nullptr, "memo", "memo", "NOTE")
// clang-format on

// The columns of table contacts by name, for code that names one of them.
namespace ContactColumn {
inline constexpr QLatin1String id{"id"};
#define CRVP_CONTACT_COLUMN(column, ...) inline constexpr QLatin1String column{#column};
CRVP_CONTACT_FIELDS(CRVP_CONTACT_COLUMN)
#undef CRVP_CONTACT_COLUMN
inline constexpr QLatin1String gender_id{"gender_id"};
inline constexpr QLatin1String server_key{"server_key"};
inline constexpr QLatin1String created{"created"};
inline constexpr QLatin1String modified{"modified"};
} // namespace ContactColumn

// The position of each field in the table (ContactField::work_city), and their number.
namespace ContactField {
enum Index : int {
#define CRVP_CONTACT_INDEX(column, ...) column,
    CRVP_CONTACT_FIELDS(CRVP_CONTACT_INDEX)
#undef CRVP_CONTACT_INDEX
};
#define CRVP_CONTACT_ONE(...) +1
inline constexpr int Count = 0 CRVP_CONTACT_FIELDS(CRVP_CONTACT_ONE);
#undef CRVP_CONTACT_ONE
} // namespace ContactField

// The contact's columns with their widths and German labels, and the fixed lists built on them.
namespace ContactFields {

struct Field {
    const char *column;
    int width;                // characters; 0 for unbounded text or non-text columns
    const char *label;        // detail label
    const char *header;       // grid header
    const char *search;       // entry of the search-field list
    const char *placeholder;  // "[street2]"; nullptr when the field has none
    const char *serverMember; // "last_name"
    const char *clientMember; // "surname"
    const char *vcard;        // "N", "ADR", "X-CRVP-DEFINABLY1"
};

// The table as data, indexed by ContactField::Index.
inline constexpr std::array<Field, ContactField::Count> fields{{
#define CRVP_CONTACT_ROW(column, width, label, header, search, placeholder, server, client, vcard) \
    {#column, width, label, header, search, placeholder, server, client, vcard},
    CRVP_CONTACT_FIELDS(CRVP_CONTACT_ROW)
#undef CRVP_CONTACT_ROW
}};

// Whether f is the row of this field (the table's or a copy of it).
constexpr bool is(const Field &f, ContactField::Index field)
{
    return std::string_view(f.column) == fields[field].column;
}

// A field whose placeholder is filled with its text wherever placeholders take plain text (the
// merge data, the mail placeholders): every field with a placeholder but the birthday.
constexpr bool hasTextPlaceholder(const Field &f)
{
    return f.placeholder && !is(f, ContactField::birthday);
}
constexpr int textPlaceholderCount()
{
    int n = 0;
    for (const Field &f : fields)
        n += hasTextPlaceholder(f) ? 1 : 0;
    return n;
}

// The 29 contact fields in their fixed order; the 1-based position is the field number kept
// in settings (13 is mail, 19 to 28 are definably1 to definably10).
const QList<Field> &fieldList();
QStringList fieldColumns();
// Whether a column is one of the fields.
bool isField(const QString &column);
// Column of a 1-based field number; empty for 0 or out of range.
QString columnOfFieldNumber(int number);

// The 29 grid columns after the row indicator, in grid order (birthday and memo last).
QStringList gridColumns();
// The 33 columns of the insert statement, in order.
QStringList insertColumns();
// Every column of a contact row as the list reads it.
QStringList allColumns();
// The 27 columns the "@" and "#" search looks in.
QStringList searchAllColumns();
// Header text of a column ("Nachname", "~ Straße"...), labels of the definable fields excluded.
QString header(const QString &column);
int width(const QString &column);
// The 28 texts a copy takes over: every field but birthday (gender is not a field).
QStringList copyColumns();

} // namespace ContactFields
