#include "fastExport.h"

#include "base/textEncoding.h"

#include "base/codePage.h"
#include "base/dateFormat.h"
#include "store/contactFields.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace FastExport {

namespace {
const QString Crlf = QStringLiteral("\r\n");
}

QString vCard21Text(const Values &v)
{
    auto f = [&v](const char *column) { return v.value(QLatin1String(column)); };
    const QStringList lines{
        QStringLiteral("Begin:VCARD"),
        QStringLiteral("VERSION:2.1"),
        QStringLiteral("N:") + f("lastname") + QLatin1Char(';') + f("firstname") +
            QLatin1Char(';') + f("title"),
        QStringLiteral("FN:") + f("firstname") + QLatin1Char(' ') + f("lastname"),
        QStringLiteral("ORG:") + f("organisation"),
        QStringLiteral("TEL;HOME;VOICE:") + f("phone"),
        QStringLiteral("TEL;HOME;FAX:") + f("fax"),
        QStringLiteral("TEL;CELL;VOICE:") + f("mobil"),
        QStringLiteral("ADR;HOME:;;") + f("street") + QLatin1Char(';') + f("city") +
            QStringLiteral(";;") + f("postcode") + QLatin1Char(';') + f("country"),
        QStringLiteral("ADR;WORK:;;") + f("work_street") + QLatin1Char(';') + f("work_city") +
            QStringLiteral(";;") + f("work_postcode") + QLatin1Char(';'),
        QStringLiteral("EMAIL;PREF;INTERNET:") + f("mail"),
        QStringLiteral("URL;HOME:") + f("web"),
        QStringLiteral("END:VCARD"),
    };
    return lines.join(Crlf) + Crlf;
}

QByteArray vCard21(const Values &v)
{
    return CodePage::toAnsi(vCard21Text(v));
}

QString proposedFileName(const Values &v)
{
    return v.value(QStringLiteral("firstname")) + QLatin1Char(' ') +
           v.value(QStringLiteral("lastname"));
}

QString withVcfExtension(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive))
        return fileName;
    // Another extension the user typed is replaced. Names hold dots of their own ("J. Müller",
    // "Anna St. Clair", "Dr.Meier"): only one to four ASCII letters or digits after the last dot
    // of the file's own name count as an extension (and a dot at the end, with none).
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > slash + 1) {
        const QStringView suffix = QStringView(fileName).mid(dot + 1);
        const bool extension =
            suffix.size() <= 4 && std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
                return c.unicode() < 128 && c.isLetterOrNumber();
            });
        if (extension)
            return fileName.left(dot) + QStringLiteral(".vcf");
    }
    return fileName + QStringLiteral(".vcf");
}

QString clipboardText(const Values &v, const QString *templateText)
{
    const QDate birthday = DateFormat::fromDbDate(v.value(QStringLiteral("birthday")));
    const QString birthdayText = birthday.isValid() ? DateFormat::shortDate(birthday) : QString();
    QString text;
    // The value of a field with a placeholder: its text, the birthday as a date.
    auto value = [&](const ContactFields::Field &f) {
        return ContactFields::is(f, ContactField::birthday) ? birthdayText
                                                            : v.value(QLatin1String(f.column));
    };
    if (templateText) {
        // The placeholders one after the other in the field order.
        text = *templateText;
        for (const ContactFields::Field &f : ContactFields::fields)
            if (f.placeholder)
                text.replace(QLatin1String(f.placeholder), value(f));
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.size() > 1 && lines.last().isEmpty())
            lines.removeLast();
        return lines.join(Crlf) + Crlf;
    }
    QStringList lines;
    for (const ContactFields::Field &f : ContactFields::fields) {
        if (!f.placeholder)
            continue;
        // A value of several lines gives several lines; blank ones are left out.
        for (const QString &line :
             value(f).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                lines << line;
    }
    return lines.isEmpty() ? QString() : lines.join(Crlf) + Crlf;
}

bool readClipboardTemplate(const QString &dataFolder, QString *text, QString *error)
{
    const QString fileName = QDir(dataFolder).filePath(QStringLiteral("clipboard.txt"));
    if (!QFileInfo(fileName).isFile())
        return false;
    QByteArray bytes;
    if (!TextEncoding::readFile(fileName, &bytes, error))
        return false;
    return TextEncoding::decode(bytes, QStringLiteral("auto"), text, nullptr, error);
}

} // namespace FastExport
