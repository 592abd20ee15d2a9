#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class Settings;
struct SettingKey;

// Every placeholder vocabulary of the program: the contact and sender placeholders of letters,
// the merge data columns, the sender bookmarks of merge templates, the mail placeholders and the
// rewriting of label texts. Nothing else defines placeholders.
namespace Placeholders {

// A placeholder and the contact column it stands for. The contact placeholders, the merge columns
// and the mail placeholders are made from the field table (ContactFields).
struct ContactPlaceholder {
    const char *placeholder; // "[lastname]"
    const char *column;      // "lastname"
};
// A sender placeholder, its bookmark name and its key in section user.
struct SenderPlaceholder {
    const char *placeholder; // "[userStreet]"
    const SettingKey *key;
    QString bookmark() const; // "userStreet"
};

// The 28 contact placeholders (every field but the memo) in the field order.
const QList<ContactPlaceholder> &contactPlaceholders();
// The 20 sender placeholders in substitution order.
const QList<SenderPlaceholder> &senderPlaceholders();
// The 20 sender bookmark names, in the same order.
QStringList bookmarkNames();

// The 27 merge data columns (the contact placeholders but the birthday): the header name and the
// contact column it holds.
struct MergeColumn {
    QString name;   // "email"
    QString column; // "mail"
};
const QList<MergeColumn> &mergeColumns();
// The header line: the 27 names joined by ";".
QString mergeHeader();

// The mail placeholders ("[#mail]", "[#lastname]" ... "[#definably10]") and the contact column
// of each; "[#mail]" stands for the address the mail is sent to.
const QList<ContactPlaceholder> &mailPlaceholders();

// Label texts: every contact placeholder as a reference to the label data set's field
// ([datasetLabels."lastname"], the birthday unquoted), and as the report variable of the current
// contact ("[contactLastname]"; "[birthday]" stays).
QString labelTemplate(const QString &text);
QString singleLabelTemplate(const QString &text);
// The report variable name of a contact placeholder: "[street2]" gives "contactStreet2".
QString contactVariable(const ContactPlaceholder &p);

// Placeholder/value pairs in substitution order.
using Values = QList<QPair<QString, QString>>;

// The contact placeholders' values: column gives the value of a contact column as the contact
// form shows it (a birthday as a QDate, text otherwise). A birthday that is not a valid date, or
// the date field's day zero (30.12.1899), gives an empty text.
Values contactValues(const std::function<QVariant(const QString &column)> &column);
// The sender placeholders' values from section user; a missing key gives an empty text.
Values senderValues(const Settings &settings);

// Where a placeholder occurs in a text: its position and the index of its pair in the values.
struct Occurrence {
    qsizetype position;
    qsizetype index;
};
// Every occurrence of the placeholders in one pass from the start of text, matching exactly and
// with case, without overlaps: at each position the first placeholder of values that matches
// wins, and the search goes on behind it.
QList<Occurrence> occurrences(QStringView text, const Values &values);

// Replaces every occurrence of the placeholders by their values in one pass over the template:
// an inserted value is never searched again, so a value holding a placeholder stays as it is.
// escape turns each value into the text written in its place.
QString substitute(const QString &text, const Values &values,
                   const std::function<QString(const QString &)> &escape = {});

// A value as XML character data or attribute value (placeholders stand in both, a hyperlink's
// address is an attribute): "&", "<", ">", '"' and "'" as entity references; characters XML
// cannot hold at all (control characters but tab, line feed and carriage return) are dropped.
QString xmlEscape(const QString &value);

} // namespace Placeholders
