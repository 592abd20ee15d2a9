#include "contactExport.h"

#include "delimitedText.h"
#include "textEncoding.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace ContactExport {

QString headerLine(const QList<int> &inArr, const QStringList &captions, QChar sdivider,
                   QChar fdivider)
{
    QString line;
    for (int k = 0; k < 30 && k < inArr.size(); ++k) {
        const int e = inArr[k];
        if (e <= 0 || e >= captions.size())
            continue;
        line += DelimitedText::quoteField(captions[e], sdivider, fdivider);
        line += sdivider;
    }
    return line;
}

void getExport(Tdata &data, QStringList &inList, const QList<int> &inArr, QChar sdivider,
               QChar fdivider, const QString &filter)
{
    data.workQuery().finish();
    QStringList columns;
    QList<int> used; // slot -> result column, -1 for an empty slot
    for (int k = 0; k < 30; ++k) {
        const QString column = DelimitedText::entryColumn(k < inArr.size() ? inArr[k] : 0);
        if (column.isEmpty()) {
            used << -1;
        } else {
            used << int(columns.size()) + 1;
            columns << QStringLiteral("contacts.") + column;
        }
    }
    if (columns.isEmpty())
        return;
    QSqlQuery q(data.database());
    q.setForwardOnly(true);
    data.exec(q, QStringLiteral("SELECT DISTINCT contacts.id,") + columns.join(QLatin1Char(',')) +
                     QStringLiteral(" FROM contacts ") + filter);
    const QString empty = fdivider.isNull() ? QString() : QString(2, fdivider);
    while (q.next()) {
        QString line;
        for (int column : used) {
            if (column < 0)
                line += empty;
            else
                line += DelimitedText::quoteField(q.value(column).toString(), sdivider, fdivider);
            line += sdivider;
        }
        inList << line;
    }
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
}

QString listFilter(const ContactList &list)
{
    return list.activeFilter() + QLatin1Char(' ') + list.activeOrder();
}

QByteArray encodeLines(const QStringList &lines, int encoding, qsizetype *replaced)
{
    QString text;
    qsizetype size = 0;
    for (const QString &l : lines)
        size += l.size() + 2;
    text.reserve(size);
    for (const QString &l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return TextEncoding::byteOrderMark(encoding) + TextEncoding::encode(text, encoding, replaced);
}

QString replacedMessage(qsizetype replaced, int encoding)
{
    return translate("messageExportReplaced",
                     "%1 Zeichen kann der Zeichensatz %2 nicht darstellen; sie wurden als \"?\" "
                     "geschrieben.")
        .arg(replaced)
        .arg(TextEncoding::exportNames().value(encoding));
}

bool writeFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = translate("messageFileNotWritten", "Die Datei \"%1\" konnte nicht geschrieben "
                                                    "werden: %2")
                     .arg(fileName, f.errorString());
        return false;
    }
    return true;
}

QList<VCardWriter::Card> vCardContacts(Tdata &data, const QString &filter)
{
    const QHash<int, QStringList> categories = data.contactCategories();
    data.workQuery().finish();
    QStringList columns = ContactFields::fieldColumns();
    columns << QString(ContactColumn::gender_id) << QString(ContactColumn::server_key)
            << QString(ContactColumn::modified);
    QStringList selected;
    for (const QString &c : columns)
        selected << QStringLiteral("contacts.") + c;
    QSqlQuery q(data.database());
    q.setForwardOnly(true);
    data.exec(q, QStringLiteral("SELECT DISTINCT contacts.id,") + selected.join(QLatin1Char(',')) +
                     QStringLiteral(" FROM contacts ") + filter);
    QList<VCardWriter::Card> out;
    while (q.next()) {
        VCardWriter::Card card;
        for (qsizetype i = 0; i < columns.size(); ++i)
            card.values.insert(columns[i], q.value(int(i) + 1).toString());
        card.key = card.values.take(QString(ContactColumn::server_key));
        card.modified = card.values.take(QString(ContactColumn::modified));
        card.categories = categories.value(q.value(0).toInt());
        out << std::move(card);
    }
    if (q.lastError().isValid())
        throw DbError(q.lastError().text());
    return out;
}

QByteArray vCards(Tdata &data, const QString &filter, VCardWriter::Version version,
                  const QStringList &freeNames, int *count)
{
    QByteArray out;
    const QList<VCardWriter::Card> cards = vCardContacts(data, filter);
    for (const VCardWriter::Card &c : cards)
        out += VCardWriter::card(c, version, freeNames);
    if (count)
        *count = int(cards.size());
    return out;
}

QStringList freeFieldNames(const Settings &settings)
{
    QStringList names;
    for (int n = 1; n <= 10; ++n)
        names << settings.text(Keys::labelDefinably(n));
    return names;
}

} // namespace ContactExport
