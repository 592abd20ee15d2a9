#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

// The columns of table contacts by name, for code that names one of them.
namespace ContactColumn {
inline constexpr QLatin1String id{"id"};
inline constexpr QLatin1String lastname{"lastname"};
inline constexpr QLatin1String firstname{"firstname"};
inline constexpr QLatin1String salutation{"salutation"};
inline constexpr QLatin1String title{"title"};
inline constexpr QLatin1String birthday{"birthday"};
inline constexpr QLatin1String street{"street"};
inline constexpr QLatin1String postcode{"postcode"};
inline constexpr QLatin1String city{"city"};
inline constexpr QLatin1String country{"country"};
inline constexpr QLatin1String phone{"phone"};
inline constexpr QLatin1String fax{"fax"};
inline constexpr QLatin1String mobil{"mobil"};
inline constexpr QLatin1String mail{"mail"};
inline constexpr QLatin1String web{"web"};
inline constexpr QLatin1String organisation{"organisation"};
inline constexpr QLatin1String work_street{"work_street"};
inline constexpr QLatin1String work_postcode{"work_postcode"};
inline constexpr QLatin1String work_city{"work_city"};
inline constexpr QLatin1String definably1{"definably1"};
inline constexpr QLatin1String definably2{"definably2"};
inline constexpr QLatin1String definably3{"definably3"};
inline constexpr QLatin1String definably4{"definably4"};
inline constexpr QLatin1String definably5{"definably5"};
inline constexpr QLatin1String definably6{"definably6"};
inline constexpr QLatin1String definably7{"definably7"};
inline constexpr QLatin1String definably8{"definably8"};
inline constexpr QLatin1String definably9{"definably9"};
inline constexpr QLatin1String definably10{"definably10"};
inline constexpr QLatin1String memo{"memo"};
inline constexpr QLatin1String gender_id{"gender_id"};
inline constexpr QLatin1String server_key{"server_key"};
inline constexpr QLatin1String created{"created"};
inline constexpr QLatin1String modified{"modified"};
} // namespace ContactColumn

// The contact's columns with their widths and German labels, and the fixed lists built on them.
namespace ContactFields {

struct Field {
    const char *column;
    int width;          // characters; 0 for unbounded text or non-text columns
    const char *label;  // detail label
    const char *header; // grid header
    const char *search; // entry of the search-field list
};

// The 29 contact fields in their fixed order; the 1-based position is the field number kept
// in settings (13 is mail, 19 to 28 are definably1 to definably10).
const QList<Field> &fieldList();
QStringList fieldColumns();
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
