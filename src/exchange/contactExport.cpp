#include "contactExport.h"

#include "csvExport.h"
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
    // The lines the streamed export writes, collected.
    CsvExport::forEachLine(data, inArr, sdivider, fdivider, filter,
                           [&](const QString &line) { inList << line; });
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
