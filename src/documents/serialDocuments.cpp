/*
 * Turns the contact selection into a Word mail merge, a LibreOffice mail merge or a mail link.
 * Both merges take the same path: the rows of selection() become text lines, the lines are written
 * to a data file, and a copy of the template gets the sender's texts at its bookmarks. The Word
 * copy is then tied to its own data file inside the package, while LibreOffice reads a fixed file
 * through a database document that is written once. All three start from selection(), which runs
 * on the connection's shared work query. Errors leave as exceptions.
 */
#include "serialDocuments.h"

#include "base/localizer.h"
#include "base/settings.h"
#include "base/zipPackage.h"
#include "letters.h"
#include "placeholders.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "xmlFillers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>

namespace {
// Pairs each sender placeholder's bookmark name with the text the settings hold for its key. The
// key is dereferenced unchecked, so every sender placeholder must have one.
Placeholders::Values senderBookmarks(const Settings &settings)
{
    Placeholders::Values out;
    for (const auto &p : Placeholders::senderPlaceholders())
        out.append({p.bookmark(), settings.text(*p.key)});
    return out;
}

// Common start of the relationship types; the kind, such as "settings" or "mailMergeSource", is
// appended to give the full type.
const QString RelationshipTypes =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// Finds an entry by name and adds an empty one first when there is none, so callers can tell a new
// part by its empty data. The reference is good only until the next entry is added.
ZipPackage::Entry &entryOf(ZipPackage &zip, const QByteArray &name)
{
    if (!zip.find(name))
        zip.add(name, QByteArray());
    return *zip.find(name);
}

// The Word copy names its data file as its mail merge's data source, so that Word opens the copy
// ready to merge: the settings part gets the data source (the part is made when the template has
// none), and the settings part's relationships the file's address.
void attachMergeData(ZipPackage &zip, const QString &source, const QString &dataFile)
{
    QByteArray settingsName = "word/settings.xml";
    ZipPackage::Entry &documentRels = entryOf(zip, "word/_rels/document.xml.rels");
    // Matches the whole start tag of the settings relationship. The prefix is escaped because its
    // dots would otherwise match any character.
    static const QRegularExpression settingsTarget(
        QStringLiteral("<Relationship\\s[^>]*\\bType=\"%1settings\"[^>]*>")
            .arg(QRegularExpression::escape(RelationshipTypes)));
    static const QRegularExpression targetAttribute(QStringLiteral("\\bTarget=\"([^\"]*)\""));
    const auto m = settingsTarget.match(QString::fromUtf8(documentRels.data));
    if (m.hasMatch()) {
        // Both "settings.xml" and "/word/settings.xml" give the entry name "word/settings.xml",
        // since entry names carry no leading slash.
        QString target = targetAttribute.match(m.capturedView()).captured(1);
        // A target is relative to word/ unless it starts at the package's root.
        settingsName = target.startsWith(QLatin1Char('/')) ? target.mid(1).toUtf8()
                                                           : QByteArray("word/") + target.toUtf8();
    } else {
        documentRels.data = XmlFillers::setRelationship(
            documentRels.data, RelationshipTypes + QStringLiteral("settings"),
            QStringLiteral("settings.xml"), false, nullptr);
        Letters::checkPart(source, documentRels);
        // documentRels must not be used from here on, because this call may add an entry.
        ZipPackage::Entry &types = entryOf(zip, "[Content_Types].xml");
        // A part may have only one Override, so an existing one is kept.
        if (!types.data.contains("PartName=\"/word/settings.xml\"")) {
            // The Override goes in front of the closing tag. Content without that tag, such as the
            // empty entry entryOf may just have added, is reported as a missing part.
            const qsizetype close = types.data.lastIndexOf("</Types>");
            if (close < 0)
                Letters::missingPart(source, "[Content_Types].xml");
            types.data.insert(
                close, "<Override PartName=\"/word/settings.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>");
        }
    }
    // Both parts exist before references to them are taken: adding an entry moves the others.
    const qsizetype slash = settingsName.lastIndexOf('/');
    // "word/settings.xml" gives "word/_rels/settings.xml.rels". A name without a slash also works:
    // slash is -1, so the folder part is empty and the whole name follows "_rels/".
    const QByteArray relsName =
        settingsName.left(slash + 1) + "_rels/" + settingsName.mid(slash + 1) + ".rels";
    entryOf(zip, settingsName);
    entryOf(zip, relsName);
    ZipPackage::Entry &settings = *zip.find(settingsName);
    ZipPackage::Entry &settingsRels = *zip.find(relsName);
    // A part that was just added, or holds only white space, gets a bare root element for the mail
    // merge to be placed in.
    if (settings.data.trimmed().isEmpty())
        settings.data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                        "2006/main\"></w:settings>";
    QString id;
    settingsRels.data = XmlFillers::setRelationship(
        settingsRels.data, RelationshipTypes + QStringLiteral("mailMergeSource"),
        QUrl::fromLocalFile(QFileInfo(dataFile).absoluteFilePath()).toString(QUrl::FullyEncoded),
        true, &id);
    Letters::checkPart(source, settingsRels);
    if (id.isEmpty())
        Letters::missingPart(source, settingsRels.name.constData());
    // The query names the same file as the relationship, but as a native path instead of an
    // address.
    settings.data = XmlFillers::setWordMailMerge(
        settings.data,
        QStringLiteral("SELECT * FROM ") +
            QDir::toNativeSeparators(QFileInfo(dataFile).absoluteFilePath()),
        id);
    Letters::checkPart(source, settings);
}

} // namespace

// The list is borrowed, not owned, and must outlive this object. File names are appended directly
// to the folders.
SerialDocuments::SerialDocuments(ContactList *list, const QString &dataFolder,
                                 const QString &tmpFolder)
    : m_list(list), m_dataFolder(dataFolder), m_tmpFolder(tmpFolder)
{
}

// Runs the list's own statement on the shared work query, so any result still being read from that
// query is lost.
QList<ContactRow> SerialDocuments::selection() const
{
    Tdata *data = m_list->data();
    if (!data->isConnected())
        throw DbError(Tdata::noConnectionText());
    QSqlQuery &q = data->workQuery();
    // The earlier result is released first, and forward-only has to be set before the statement
    // runs. It suits a single pass over the rows.
    q.finish();
    q.setForwardOnly(true);
    data->exec(q, m_list->selectionStatement());
    const QStringList columns = ContactFields::fieldColumns();
    QList<int> index;
    // The position of each field column in the result, looked up once for all rows; -1 when the
    // statement does not return that column.
    for (const QString &c : columns)
        index << q.record().indexOf(c);
    QList<ContactRow> rows;
    while (q.next()) {
        ContactRow row;
        // A column the statement lacks gets no key in the row, while a NULL value is stored as an
        // empty text.
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (index[i] >= 0)
                row.insert(columns[i], q.value(index[i]).toString());
        rows.append(std::move(row));
    }
    // Ends the statement so that the shared query does not stay active after the rows are copied.
    q.finish();
    return rows;
}

SerialDocuments::Result SerialDocuments::wordMerge(const QString &templ, const QDateTime &now) const
{
    // Checked before anything is read or written, so a template that cannot be converted leaves no
    // folder behind.
    if (Letters::converterMissing(templ))
        throw DocumentError(Letters::unsupportedText(templ));
    Result r;
    // The rows are read before the output folder is made, so a failing query leaves no empty
    // folder.
    const QStringList lines = MergeData::lines(selection(), &r.mended);
    const QString folder = Letters::makeOutputFolder(m_tmpFolder, now);
    r.dataFile = folder + QStringLiteral("data.txt");
    MergeData::write(r.dataFile, lines);
    // A converted .doc is filled in place; any other template is filled into the folder.
    QString source = templ;
    r.document = folder + QFileInfo(templ).fileName();
    if (Letters::needsConversion(templ)) {
        source = OfficeConverter::convert(templ, QStringLiteral("docx"), folder,
                                          m_tmpFolder + QStringLiteral(".soffice"));
        // From here on source and r.document are the same path: the converted copy is read and
        // later written back.
        r.document = source;
    }
    const auto bookmarks = senderBookmarks(*m_list->settings());
    ZipPackage zip = Letters::readPackage(source);
    if (!zip.find("word/document.xml"))
        Letters::missingPart(source, "word/document.xml");
    Letters::fillEntries(zip, source, Letters::isWordTextPart, [&](const QByteArray &data) {
        return XmlFillers::insertAfterWordBookmarks(data, bookmarks);
    });
    // Works on the package in memory after the bookmarks are filled; writePackage comes last, so
    // an error up to here leaves data.txt in the folder but no filled copy.
    attachMergeData(zip, source, r.dataFile);
    Letters::writePackage(zip, r.document, now);
    return r;
}

// Unlike wordMerge, the data file has a fixed name in the data folder and is overwritten by each
// merge, so one database document can serve them all.
SerialDocuments::Result SerialDocuments::libreOfficeMerge(const QString &templ,
                                                          const QDateTime &now) const
{
    Result r;
    const QStringList lines = MergeData::lines(selection(), &r.mended);
    r.dataFile = m_dataFolder + QStringLiteral("oomerge.txt");
    MergeData::write(r.dataFile, lines);
    const QString odb = m_dataFolder + QStringLiteral("adresses.odb");
    // An existing database document is left as it is, including any changes made to it.
    if (!QFileInfo::exists(odb))
        writeDataSource(odb, m_dataFolder, now);
    const auto bookmarks = senderBookmarks(*m_list->settings());
    r.document = Letters::makeOutputFolder(m_tmpFolder, now) + QFileInfo(templ).fileName();
    // Only these two parts go through the bookmark filler: content.xml holds the body, styles.xml
    // the page headers and footers.
    Letters::fillPackage(
        templ, r.document, "content.xml",
        [](const QByteArray &name) { return name == "content.xml" || name == "styles.xml"; },
        [&](const QByteArray &data) {
            return XmlFillers::setOpenDocumentBookmarks(data, bookmarks);
        },
        now);
    return r;
}

MailtoLink::Link SerialDocuments::mailLink(Action action) const
{
    const QStringList addresses =
        Recipients::collect(selection(), Recipients::columns(*m_list->settings()));
    // To is the default, so OutlookTo and any action not tested below end up there. The Outlook
    // and Standard variants of Cc and Bcc give the same link.
    MailtoLink::Field field = MailtoLink::Field::To;
    if (action == OutlookCc || action == StandardCc)
        field = MailtoLink::Field::Cc;
    else if (action == OutlookBcc || action == StandardBcc)
        field = MailtoLink::Field::Bcc;
    return MailtoLink::build(m_list->settings()->text(Keys::UserEmail), field, addresses);
}

void SerialDocuments::writeDataSource(const QString &odbFile, const QString &folder,
                                      const QDateTime &now)
{
    // absolutePath() drops a trailing slash, so one is added to make the address name a folder.
    // Percent-encoding leaves "&" alone, hence the XML escaping on top.
    const QString url =
        Placeholders::xmlEscape(QUrl::fromLocalFile(QDir(folder).absolutePath() + QLatin1Char('/'))
                                    .toString(QUrl::FullyEncoded));
    // Goes in twice below, for the driver and for its tables. Separator, quote and character set
    // have to match how the text files in the folder are written.
    const QString delimiter = QStringLiteral(
        "<db:delimiter db:field=\";\" db:string=\"&quot;\" db:decimal=\".\" db:thousand=\",\"/>"
        "<db:character-set db:encoding=\"windows-1252\"/>");
    // Both values go in with a single arg() call, so percent sequences in the address are not
    // taken for place markers. The lone "%" of the table filter is no marker either; it is the
    // wildcard that admits every table.
    const QString content =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "xmlns:db=\"urn:oasis:names:tc:opendocument:xmlns:database:1.0\" "
            "office:version=\"1.2\"><office:body><office:database><db:data-source>"
            "<db:connection-data><db:database-description>"
            "<db:file-based-database xlink:href=\"%1\" xlink:type=\"simple\" "
            "db:media-type=\"text/csv\" db:extension=\"txt\"/>"
            "</db:database-description><db:login db:is-password-required=\"false\"/>"
            "</db:connection-data>"
            "<db:driver-settings db:parameter-name-substitution=\"false\">%2"
            "<db:table-settings><db:table-setting db:is-first-row-header-line=\"true\" "
            "db:show-deleted=\"false\">%2</db:table-setting></db:table-settings>"
            "</db:driver-settings>"
            "<db:application-connection-settings db:is-table-name-length-limited=\"false\" "
            "db:append-table-alias-name=\"false\" db:max-row-count=\"100\">"
            "<db:table-filter><db:table-include-filter>"
            "<db:table-filter-pattern>%</db:table-filter-pattern>"
            "</db:table-include-filter></db:table-filter>"
            "</db:application-connection-settings>"
            "</db:data-source></office:database></office:body></office:document-content>\n")
            .arg(url, delimiter);
    // The media type of "/" has to be the same as the text of the mimetype entry.
    const QByteArray manifest(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.base\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>\n");
    ZipPackage zip;
    // OpenDocument wants mimetype as the package's first entry, so it is added before the others.
    zip.add("mimetype", "application/vnd.oasis.opendocument.base");
    zip.add("content.xml", content.toUtf8());
    zip.add("META-INF/manifest.xml", manifest);
    Letters::writePackage(zip, odbFile, now);
}
