#include "placeholders.h"
#include "store/contactFields.h"

#include "base/dateFormat.h"
#include "base/settings.h"

namespace Placeholders {

// Drops the brackets: "[userCity]" has 10 characters, and the 8 from position 1 on are "userCity".
QString SenderPlaceholder::bookmark() const
{
    const QString p = QString::fromLatin1(placeholder);
    return p.mid(1, p.size() - 2);
}

const QList<ContactPlaceholder> &contactPlaceholders()
{
    static const QList<ContactPlaceholder> list = [] {
        QList<ContactPlaceholder> l;
        for (const ContactFields::Field &f : ContactFields::fields)
            if (f.placeholder)
                l.append(ContactPlaceholder{f.placeholder, f.column});
        return l;
    }();
    return list;
}

// Holds pointers to the settings keys and no values; senderValues reads the settings at each call,
// so changes count from the next document on.
const QList<SenderPlaceholder> &senderPlaceholders()
{
    static const QList<SenderPlaceholder> list = {
        {"[userOrganisation]", &Keys::UserOrganisation},
        {"[userLastname]", &Keys::UserLastname},
        {"[userFirstname]", &Keys::UserFirstname},
        {"[userSalutation]", &Keys::UserSalutation},
        {"[userTitle]", &Keys::UserTitle},
        {"[userStreet]", &Keys::UserStreet},
        {"[userPostcode]", &Keys::UserPostcode},
        {"[userCity]", &Keys::UserCity},
        {"[userCountry]", &Keys::UserCountry},
        {"[userPhone]", &Keys::UserPhone},
        {"[userFax]", &Keys::UserFax},
        {"[userMobil]", &Keys::UserMobil},
        {"[userEmail]", &Keys::UserEmail},
        {"[userInternet]", &Keys::UserInternet},
        {"[userBank]", &Keys::UserBank},
        {"[userBankcode]", &Keys::UserBankcode},
        {"[userBankaccount]", &Keys::UserBankaccount},
        {"[userTax]", &Keys::UserTax},
        {"[userUstid]", &Keys::UserUstid},
        {"[userDefinably]", &Keys::UserDefinably},
    };
    return list;
}

QStringList bookmarkNames()
{
    QStringList out;
    for (const auto &p : senderPlaceholders())
        out << p.bookmark();
    return out;
}

const QList<MergeColumn> &mergeColumns()
{
    // The contact placeholders without the birthday, named without brackets.
    static const QList<MergeColumn> list = [] {
        QList<MergeColumn> l;
        for (const ContactFields::Field &f : ContactFields::fields) {
            const QString name = QString::fromLatin1(f.placeholder);
            if (ContactFields::hasTextPlaceholder(f))
                l.append({name.mid(1, name.size() - 2), QString::fromLatin1(f.column)});
        }
        return l;
    }();
    return list;
}

// Begins "lastname;firstname;salutation;title;street". Whoever writes the data rows must follow
// the order of mergeColumns, or values land under the wrong name.
QString mergeHeader()
{
    QStringList names;
    for (const auto &c : mergeColumns())
        names << c.name;
    return names.join(QLatin1Char(';'));
}

const QList<ContactPlaceholder> &mailPlaceholders()
{
    // "[#mail]" first, then "[#<column>]" for every other field with a text placeholder.
    static const QList<const char *> columns = [] {
        QList<const char *> c{ContactFields::fields[ContactField::mail].column};
        for (const ContactFields::Field &f : ContactFields::fields)
            if (ContactFields::hasTextPlaceholder(f) && !ContactFields::is(f, ContactField::mail))
                c << f.column;
        return c;
    }();
    // The names live as long as the list that points to them.
    static const QByteArrayList names = [] {
        QByteArrayList n;
        for (const char *column : columns)
            n << QByteArray("[#") + column + ']';
        return n;
    }();
    static const QList<ContactPlaceholder> list = [] {
        QList<ContactPlaceholder> l;
        for (qsizetype i = 0; i < columns.size(); ++i)
            l.append(ContactPlaceholder{names[i].constData(), columns[i]});
        return l;
    }();
    return list;
}

// "[street2]" becomes "contactStreet2": brackets off, first letter in upper case, "contact" in
// front.
QString contactVariable(const ContactPlaceholder &p)
{
    const QString name = QString::fromLatin1(p.placeholder).mid(1).chopped(1);
    return QStringLiteral("contact") + name.left(1).toUpper() + name.mid(1);
}

// Puts references in place of placeholders, not values: "[street2]" becomes
// [datasetLabels."work_street"], while the birthday's reference has no quotes. The new brackets
// are not searched again, because substitute does not look at what it inserted.
QString labelTemplate(const QString &text)
{
    Values refs;
    for (const auto &p : contactPlaceholders()) {
        const QString column = QString::fromLatin1(p.column);
        refs.append({QString::fromLatin1(p.placeholder),
                     column == ContactColumn::birthday
                         ? QStringLiteral("[datasetLabels.birthday]")
                         : QStringLiteral("[datasetLabels.\"%1\"]").arg(column)});
    }
    return substitute(text, refs);
}

// "[city]" becomes "[contactCity]". The birthday gets no pair, so "[birthday]" stays in the text
// as it stands.
QString singleLabelTemplate(const QString &text)
{
    Values refs;
    for (const auto &p : contactPlaceholders())
        if (qstrcmp(p.column, "birthday") != 0)
            refs.append({QString::fromLatin1(p.placeholder),
                         QLatin1Char('[') + contactVariable(p) + QLatin1Char(']')});
    return substitute(text, refs);
}

Values contactValues(const std::function<QVariant(const QString &column)> &column)
{
    Values out;
    for (const auto &p : contactPlaceholders()) {
        const QString name = QString::fromLatin1(p.column);
        const QVariant v = column(name);
        QString text;
        if (name == ContactColumn::birthday) {
            // The callback may deliver the birthday as a QDate or as the database's text; both end
            // up as a QDate here.
            const QDate d =
                v.typeId() == QMetaType::QDate ? v.toDate() : DateFormat::fromDbDate(v.toString());
            // The date field answers day zero of its calendar for a date it cannot read.
            if (d.isValid() && d != QDate(1899, 12, 30))
                text = DateFormat::shortDate(d);
        } else {
            text = v.toString();
        }
        // Added even when the text is empty, so that the placeholder vanishes from the letter
        // instead of staying visible in it.
        out.append({QString::fromLatin1(p.placeholder), text});
    }
    return out;
}

Values senderValues(const Settings &settings)
{
    Values out;
    for (const auto &p : senderPlaceholders())
        out.append({QString::fromLatin1(p.placeholder), settings.text(*p.key)});
    return out;
}

// Scans from left to right and returns matches that do not overlap. Each one holds its position in
// text and the index of its pair, so it is of use only with the same values list.
QList<Occurrence> occurrences(QStringView text, const Values &values)
{
    QList<Occurrence> out;
    // Only positions holding the first character of some placeholder are tried.
    QString firsts;
    // For the contact and sender tables this leaves the single character "[", so ordinary text is
    // passed over with one comparison per character.
    for (const auto &pair : values)
        if (!pair.first.isEmpty() && !firsts.contains(pair.first.front()))
            firsts += pair.first.front();
    if (firsts.isEmpty())
        return out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (!firsts.contains(text[pos])) {
            ++pos;
            continue;
        }
        qsizetype found = -1;
        // The first match in list order wins, not the longest, so a placeholder that begins
        // another would have to come after it. The closing bracket avoids this in the tables:
        // "[definably1]" is no beginning of "[definably10]".
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString &placeholder = values[i].first;
            // An empty placeholder would match everywhere and move pos on by 0, so the loop would
            // not end.
            if (!placeholder.isEmpty() && text.mid(pos).startsWith(placeholder)) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            ++pos;
            continue;
        }
        out.append({pos, found});
        pos += values[found].first.size();
    }
    return out;
}

// Copies the text between matches and puts the values in. With "Ulm" for "[city]", "Hi [city]!"
// matches at 3: "Hi " and "Ulm" are added, pos becomes 3 + 6 = 9, and the rest "!" follows. A
// value that itself contains a placeholder is not replaced again.
QString substitute(const QString &text, const Values &values,
                   const std::function<QString(const QString &)> &escape)
{
    const QList<Occurrence> found = occurrences(text, values);
    if (found.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (const Occurrence &o : found) {
        out += QStringView(text).mid(pos, o.position - pos);
        const QString &value = values[o.index].second;
        // Only the value is escaped; the text around it is taken to be in the target's form
        // already. Without an escape function the value goes in unchanged.
        out += escape ? escape(value) : value;
        pos = o.position + values[o.index].first.size();
    }
    out += QStringView(text).mid(pos);
    return out;
}

// Both kinds of quotes are escaped as well, so the result fits into attribute values and not just
// into element text.
QString xmlEscape(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            // XML 1.0 allows no control characters below 0x20 but tab, line feed and carriage
            // return, not even as references. Here break leaves the switch without appending, so
            // the character is dropped; U+FFFE and U+FFFF go the same way.
            if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
                c != QLatin1Char('\r'))
                break;
            if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
                break;
            out += c;
        }
    }
    return out;
}

} // namespace Placeholders
