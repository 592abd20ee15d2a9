/*
 * Turns a contact query into the recipients of a serial mail and builds the message for each of
 * them. selection() stores a row with its address at index 0 and the texts of placeholderColumns()
 * from index 1, and fill() walks the same column list to replace the placeholders, so that order
 * ties the two together. message() fills the HTML first and appends the signature afterwards.
 */
#include "serialMail.h"

#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dbError.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace SerialMail {

QStringList placeholderColumns()
{
    QStringList out;
    // The mail field is left out because its text sits at index 0 and fill() replaces it on its
    // own.
    for (const ContactFields::Field &f : ContactFields::fields)
        if (ContactFields::hasTextPlaceholder(f) && !ContactFields::is(f, ContactField::mail))
            out << QString::fromLatin1(f.column);
    return out;
}

QList<SerialRecipient> selection(ContactList &list)
{
    return selection(list, list.activeQuery(), list.activeOrder());
}

QList<SerialRecipient> selection(ContactList &list, const QString &statement, const QString &order)
{
    Tdata *data = list.data();
    if (!data->isConnected())
        throw DbError(Tdata::noConnectionText());
    const Settings &settings = *list.settings();
    const QString primary =
        ContactFields::columnOfFieldNumber(settings.integer(Keys::EmailReceiver1));
    const QString fallback =
        settings.boolean(Keys::EmailFailover)
            ? ContactFields::columnOfFieldNumber(settings.integer(Keys::EmailReceiver2))
            : QString();
    // The work query belongs to the data object and is reused here, so finish() drops its earlier
    // result before the new statement and this one's after the loop.
    QSqlQuery &q = data->workQuery();
    q.finish();
    q.setForwardOnly(true);
    data->exec(q, ContactList::selectionStatement(data->dialect(), statement, order));
    const QStringList columns = placeholderColumns();
    QList<int> index;
    for (const QString &c : columns)
        index << q.record().indexOf(c);
    // indexOf() gives -1 for a column the result lacks. A missing primary column then counts as an
    // empty address, and the fallback column, when there is one, is tried.
    const int primaryIndex = q.record().indexOf(primary);
    const int fallbackIndex = fallback.isEmpty() ? -1 : q.record().indexOf(fallback);
    QList<SerialRecipient> out;
    while (q.next()) {
        QString address =
            primaryIndex >= 0 ? q.value(primaryIndex).toString().trimmed() : QString();
        if (address.isEmpty() && fallbackIndex >= 0)
            address = q.value(fallbackIndex).toString().trimmed();
        if (address.isEmpty())
            continue;
        SerialRecipient r;
        r.fields << address;
        for (int i : index)
            r.fields << (i >= 0 ? q.value(i).toString() : QString());
        r.text = r.fields[1] + QStringLiteral(", ") + r.fields[2];
        out << r;
    }
    q.finish();
    return out;
}

SerialRecipient senderCopy(const QString &senderAddress)
{
    SerialRecipient r;
    r.text = QStringLiteral("Absenderkopie");
    r.fields << senderAddress;
    // Empty texts make fill() replace the contact placeholders in the sender's copy by nothing.
    for (int i = 1; i < FieldCount; ++i)
        r.fields << QString();
    return r;
}

QString fill(const QString &html, const SerialRecipient &recipient)
{
    QString out = html;
    out.replace(QStringLiteral("[#mail]"), recipient.fields.value(0).toHtmlEscaped());
    const QStringList columns = placeholderColumns();
    for (qsizetype i = 0; i < columns.size(); ++i)
        out.replace(QStringLiteral("[#") + columns[i] + QLatin1Char(']'),
                    recipient.fields.value(i + 1).toHtmlEscaped());
    return out;
}

QString withSignature(const QString &html, const QString &signature)
{
    const QString add = QStringLiteral("<br>\r\n") + signature;
    // For "<p>Hi</p></body>" body is 9, so the addition lands between "</p>" and "</body>".
    const qsizetype body = html.lastIndexOf(QStringLiteral("</body>"), -1, Qt::CaseInsensitive);
    if (body < 0)
        return html + QStringLiteral("\r\n") + add;
    QString out = html;
    out.insert(body, add);
    return out;
}

MailMessage message(const SerialContent &content, const SerialRecipient &recipient,
                    const QString &sender)
{
    MailMessage m;
    m.from = sender;
    m.to << recipient.address();
    m.subject = content.subject;
    m.plainText = content.plainText;
    m.html = fill(content.html, recipient);
    // Appended after fill(), so placeholder text inside the signature is sent as it stands.
    if (!content.signature.isEmpty())
        m.html = withSignature(m.html, content.signature);
    m.pictures = content.pictures;
    m.attachments = content.attachments;
    return m;
}

} // namespace SerialMail
