/*
 * Gathers what a report run needs and hands it to the report engine: a layout file, contact rows
 * and a table of variables. ReportSelection::of() copies the selected contacts from the database
 * into memory as text, and the data sets turn that text into dates and numbers when a field is
 * asked for. The variables are built apart from the rows, from a filled Input and the settings;
 * plain texts are quoted on the way because the engine takes expressions. prepareReport() comes
 * last and joins layout, rows and variables.
 */
#include "reportData.h"

#include "base/dateFormat.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>
#include <QSqlRecord>

namespace ReportLayouts {

List scan(const QString &folder)
{
    List list;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.fr3")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        // Cuts the four characters of ".fr3"; fileName() appends the same suffix again, so the two
        // must change together.
        const QString shown = file.fileName().chopped(4);
        if (shown.contains(QLatin1String(LabelMark)))
            list.labels.append(shown);
        else
            list.reports.append(shown);
    }
    return list;
}

QString fileName(const QString &folder, const QString &shown)
{
    return QDir(folder).filePath(shown + QStringLiteral(".fr3"));
}

// The outputs are written only on success; on false they keep the caller's values. "v3l_3x24"
// leaves the sheet text "3x24", which gives 3 columns and 24 positions, while "v3l_3x2" is turned
// down because 2 positions do not fill 3 columns.
bool labelGrid(const QString &name, int *columns, int *positions)
{
    const qsizetype mark = name.indexOf(QLatin1String(LabelMark));
    if (mark < 0)
        return false;
    const QString sheet = name.mid(mark + qsizetype(qstrlen(LabelMark)));
    // Digit, separator and one more digit are the shortest sheet text; the size test also keeps
    // at(0) in range.
    if (sheet.size() < 3 || !sheet.at(0).isDigit())
        return false;
    const int c = sheet.at(0).digitValue();
    bool ok = false;
    // Skips the column digit and the separator, whatever character that is. The rest must be a
    // number to its end: "24" passes, "24_A4" leaves ok false.
    const int p = sheet.mid(2).toInt(&ok);
    // A sheet has at most a few hundred positions; more is not a label name.
    if (!ok || c < 1 || p < c || p > 1000)
        return false;
    *columns = c;
    *positions = p;
    return true;
}

} // namespace ReportLayouts

namespace SenderLine {
QString encode(const QString &line)
{
    // replace() changes the string in place, hence the copy: "A B" becomes "A#32*B".
    QString out = line;
    return out.replace(QLatin1Char(' '), QLatin1String("#32*"));
}

QString decode(const QString &stored)
{
    QString out = stored;
    return out.replace(QLatin1String("#32*"), QLatin1String(" "));
}
} // namespace SenderLine

namespace ReceiverTemplate {

QString read(const QString &fileName)
{
    QFile file(fileName);
    // Opening for writing is what creates the file; the local QFile closes it again on return.
    if (!file.exists()) {
        // A missing receiver text is an empty one; the file is made for the next close.
        if (!file.open(QIODevice::WriteOnly))
            throw ReportError(translate("messageReportNotWritten",
                                        "Die Datei %1 kann nicht geschrieben werden: %2")
                                  .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(
            translate("messageFileNotReadable", "Die Datei %1 kann nicht gelesen werden: %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    // A receiver text is a few lines; a larger file is not one.
    return QString::fromUtf8(file.read(64 * 1024));
}

void write(const QString &fileName, const QString &text)
{
    // The old text survives any failure: the chain stops at the first step that fails, and a
    // QSaveFile that is not committed discards its temporary file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw ReportError(
            translate("messageReportNotWritten", "Die Datei %1 kann nicht geschrieben werden: %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

} // namespace ReceiverTemplate

namespace {

// Turns the stored text of the date columns into a QDate or QDateTime. Empty or unreadable dates
// become a null QVariant instead of an invalid date; other columns, keys included, stay text.
QVariant typed(const QString &column, const QString &text)
{
    if (column == ContactColumn::birthday) {
        const QDate d = DateFormat::fromDbDate(text);
        return d.isValid() ? QVariant(d) : QVariant();
    }
    if (column == QLatin1String("created") || column == QLatin1String("modified")) {
        const QDateTime dt = DateFormat::fromDbDateTime(text);
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    return text;
}

} // namespace

// Reads the whole result at once, so the memory used grows with the number of contacts and later
// changes in the database do not show in the copy.
ReportSelection ReportSelection::of(ContactList *list)
{
    Tdata *data = list->data();
    if (!data->isConnected())
        throw DbError(Tdata::noConnectionText());
    QSqlQuery &q = data->workQuery();
    // The query object is borrowed from Tdata and may still hold a result. It is finished first,
    // and forward-only mode has to be set before the statement runs to take effect.
    q.finish();
    q.setForwardOnly(true);
    data->exec(q, list->selectionStatement());
    ReportSelection out;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i)
        out.columns.append(record.fieldName(i));
    while (q.next()) {
        ContactRow row;
        // Value i is filed under column name i, so both loops must count the same record. A NULL
        // arrives as an empty string.
        for (int i = 0; i < out.columns.size(); ++i)
            row.insert(out.columns.at(i), q.value(i).toString());
        out.rows.append(std::move(row));
    }
    // Releases the result set, because the borrowed query lives on after this call.
    q.finish();
    return out;
}

ContactsDataSet::ContactsDataSet(ReportSelection selection)
    : m_columns(std::move(selection.columns)), m_rows(std::move(selection.rows))
{
}

QStringList ContactsDataSet::fields() const
{
    return m_columns;
}

// Past the last row there is nothing to read, so the end is tested before the row is touched and
// an invalid QVariant is returned.
QVariant ContactsDataSet::value(const QString &field) const
{
    if (eof())
        return {};
    return typed(field, m_rows.at(m_row).value(field));
}

// A negative jump counts as 0, which lets the row arithmetic below rely on m_labeljump never being
// negative.
LabelDataSet::LabelDataSet(QList<ContactRow> rows, int labeljump)
    : m_rows(std::move(rows)), m_labeljump(std::max(0, labeljump))
{
}

const QStringList &LabelDataSet::labelFields()
{
    // Every column of a contact row but its key.
    static const QStringList fields = [] {
        // The lambda runs once, on the first call; later calls get a reference to the same list.
        QStringList f = ContactFields::allColumns();
        f.removeAll(ContactColumn::server_key);
        return f;
    }();
    return fields;
}

QStringList LabelDataSet::fields() const
{
    return labelFields();
}

// The contact row moves only once the empty positions are used up. With a jump of 2, the steps
// from 0 to 1 and from 1 to 2 leave it alone, and the step from 2 to 3 moves it on.
void LabelDataSet::next()
{
    if (m_linecount >= m_labeljump)
        ++m_row;
    ++m_linecount;
}

void LabelDataSet::prior()
{
    // Lowers the count before the test, where next() tests before raising it; this order makes
    // each call undo the other.
    --m_linecount;
    if (m_linecount >= m_labeljump)
        --m_row;
}

// Empty positions count as rows: 3 contacts with a jump of 2 fill rows 0 to 4, and the end is
// reached at 5.
bool LabelDataSet::eof() const
{
    return m_linecount >= m_rows.size() + m_labeljump;
}

QVariant LabelDataSet::value(const QString &field) const
{
    if (m_linecount < m_labeljump || eof()) {
        // An empty position.
        if (field == QLatin1String("id") || field == QLatin1String("birthday") ||
            field == QLatin1String("gender_id"))
            return 0;
        if (field == QLatin1String("created") || field == QLatin1String("modified"))
            return {};
        return QString();
    }
    const ContactRow &row = m_rows.at(m_linecount - m_labeljump);
    const QString text = row.value(field);
    if (field == QLatin1String("id") || field == QLatin1String("gender_id"))
        return text.toLongLong();
    // Tested ahead of typed(), which would return a plain QDate; labels get a QDateTime at the
    // start of the day.
    if (field == QLatin1String("birthday")) {
        const QDate d = DateFormat::fromDbDate(text);
        return d.isValid() ? QVariant(d.startOfDay()) : QVariant();
    }
    return typed(field, text);
}

namespace ReportVariables {

namespace {

using Vars = QHash<QString, QString>;

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Pairs the placeholder table with input.contact by position, so both must keep the same order. A
// contact list that is too short yields empty strings, which leaves no variable undefined.
void contactVariables(const Input &input, Vars &vars, bool withBirthday)
{
    const auto &placeholders = Placeholders::contactPlaceholders();
    for (qsizetype i = 0; i < placeholders.size(); ++i) {
        const QString value = i < input.contact.size() ? input.contact.at(i).second : QString();
        if (qstrcmp(placeholders.at(i).column, "birthday") == 0) {
            if (withBirthday)
                vars.insert(QStringLiteral("contactBirthday"), ReportValue::quoted(value));
            continue;
        }
        vars.insert(Placeholders::contactVariable(placeholders.at(i)), ReportValue::quoted(value));
    }
    vars.insert(QStringLiteral("contactMemo"), ReportValue::quoted(input.memo));
}

void senderVariables(const Settings &settings, Vars &vars)
{
    // Drops the first and last character of the placeholder, the brackets: "[x]" sets the variable
    // x.
    for (const auto &pair : Placeholders::senderValues(settings))
        vars.insert(pair.first.mid(1).chopped(1), ReportValue::quoted(pair.second));
}

// Sets four variables that share the prefix, such as labelFontName and labelFontBold. pointSizeF()
// is -1 for a font sized in pixels, so the font should carry a point size.
void fontVariables(const QString &prefix, const QFont &font, Vars &vars)
{
    vars.insert(prefix + QStringLiteral("Name"), ReportValue::quoted(font.family()));
    vars.insert(prefix + QStringLiteral("Size"), ReportValue::number(font.pointSizeF()));
    vars.insert(prefix + QStringLiteral("Bold"), flag(font.bold()));
    vars.insert(prefix + QStringLiteral("Italic"), flag(font.italic()));
}

} // namespace

// The organisation replaces the person's name when there is one: "Verein - Hauptstr. 1 - 12345
// Stadt", otherwise "Eva Muster - Hauptstr. 1 - 12345 Stadt".
QString userAdress(const Settings &settings)
{
    const QString place = settings.text(Keys::UserStreet) + QStringLiteral(" - ") +
                          settings.text(Keys::UserPostcode) + QLatin1Char(' ') +
                          settings.text(Keys::UserCity);
    const QString organisation = settings.text(Keys::UserOrganisation);
    if (!organisation.isEmpty())
        return organisation + QStringLiteral(" - ") + place;
    return settings.text(Keys::UserFirstname) + QLatin1Char(' ') +
           settings.text(Keys::UserLastname) + QStringLiteral(" - ") + place;
}

Vars report(const Input &input, const Settings &settings)
{
    Vars vars;
    vars.insert(QStringLiteral("reportTitle"),
                ReportValue::quoted(input.title.isEmpty() ? input.reportName : input.title));
    contactVariables(input, vars, true);
    senderVariables(settings, vars);
    vars.insert(QStringLiteral("userAdress"), ReportValue::quoted(userAdress(settings)));
    static const std::pair<const char *, const char *> captions[] = {
        {"labelLastname", "Nachname"},
        {"labelFirstname", "Vorname"},
        {"labelSalutation", "Anrede"},
        {"labelTitle", "Titel"},
        {"labelBirthday", "Geburtstag"},
        {"labelStreet", "Straße"},
        {"labelPostcode", "PLZ."},
        {"labelCity", "Stadt"},
        {"labelCountry", "Land"},
        {"labelPhone", "Telefon"},
        {"labelFax", "Fax"},
        {"labelMobile", "Mobil"},
        {"labelEmail", "E-Mail"},
        {"labelWeb", "Internet"},
        {"labelOrganisation", "Organisation"},
        {"labelStreet2", "Straße 2"},
        {"labelPostcode2", "PLZ. 2"},
        {"labelCity2", "Stadt 2"},
        {"labelMemo", "Notiz"},
    };
    // The captions hold non-ASCII letters such as ß, so they are decoded as UTF-8; the names are
    // plain ASCII.
    for (const auto &[name, caption] : captions)
        vars.insert(QString::fromLatin1(name), ReportValue::quoted(QString::fromUtf8(caption)));
    for (int n = 1; n <= 10; ++n)
        vars.insert(QStringLiteral("labelDefinably%1").arg(n),
                    ReportValue::quoted(settings.text(Keys::labelDefinably(n))));
    // The receiver text is itself an expression and goes in unquoted. A blank one is replaced by
    // the empty string constant '', so the engine still gets an expression.
    vars.insert(QStringLiteral("labeltemplate"),
                input.templateText.trimmed().isEmpty() ? QStringLiteral("''") : input.templateText);
    return vars;
}

Vars labels(const Input &input, const Settings &settings)
{
    Vars vars;
    // Both forms of the receiver text are always set, whichever kind of label is printed; the
    // singleLabel variable below carries the choice.
    vars.insert(QStringLiteral("labelTemplate"), Placeholders::labelTemplate(input.templateText));
    vars.insert(QStringLiteral("singleLabelTemplate"),
                Placeholders::singleLabelTemplate(input.templateText));
    // false leaves out contactBirthday; labels get the value as birthday instead.
    contactVariables(input, vars, false);
    // "[birthday]" stays in the single label's text: it reads the current contact's birthday.
    for (const auto &pair : input.contact)
        if (pair.first == QLatin1String("[birthday]"))
            vars.insert(QStringLiteral("birthday"), ReportValue::quoted(pair.second));
    senderVariables(settings, vars);
    vars.insert(QStringLiteral("senderTemplate"), ReportValue::quoted(input.sender));
    fontVariables(QStringLiteral("senderFont"), input.senderFont, vars);
    vars.insert(QStringLiteral("labelLabeljump"), ReportValue::number(input.labeljump));
    fontVariables(QStringLiteral("labelFont"), input.receiverFont, vars);
    vars.insert(QStringLiteral("singleLabel"), flag(input.singleLabel));
    return vars;
}

} // namespace ReportVariables

// The data set is passed by address and not owned, so it must live until prepare() returns.
// Variables have to be set before prepare(); QHash hands them over in no fixed order.
PreparedReport prepareReport(const QString &layoutFile, ReportDataSet &data,
                             const QHash<QString, QString> &variables)
{
    ReportEngine engine(ReportLayout::read(layoutFile));
    engine.setDataSet(&data);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        engine.setVariable(it.key(), it.value());
    return engine.prepare();
}
