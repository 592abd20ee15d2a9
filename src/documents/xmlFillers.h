#pragma once

#include "placeholders.h"

#include <QByteArray>
#include <QPair>

// The fillers' work on the XML parts of office documents, without files: what the fuzz target
// and the tests feed directly.
namespace XmlFillers {

// An OpenDocument content.xml, line by line: every placeholder replaced by its value as XML
// character data. Written back as UTF-8 with byte-order mark, each line ended by CR LF. A
// placeholder split by markup is not found.
QByteArray fillOpenDocumentContent(const QByteArray &contentXml,
                                   const Placeholders::Values &values);

// The text elements of an Office Open XML part: <w:t> of a document (paragraphs, tabs and
// breaks separate) or <t> of shared strings and inline strings (each string item separates).
// The elements between two separators are searched as one text, so a placeholder a word
// processor split over runs is still replaced; the value goes into the element that held the
// placeholder's first character and keeps its formatting.
enum class OoxmlPart { Document, Spreadsheet };
QByteArray fillOoxmlPart(const QByteArray &xml, OoxmlPart part, const Placeholders::Values &values);

// The addresses of the hyperlinks in a relationships part of a Word document
// (word/_rels/document.xml.rels and those of headers and footers): every placeholder in the
// Target of a hyperlink relationship replaced by its value, escaped for the attribute. Other
// relationships stay as they are.
QByteArray fillHyperlinkTargets(const QByteArray &relsXml, const Placeholders::Values &values);

// Sender texts in bookmarks. OpenDocument (content.xml, styles.xml): the value replaces the
// bookmark's text, or stands at the point of a bookmark without text. Word (document, headers,
// footers): the value is inserted after the bookmark's end, the bookmark's own text stays.
// Bookmarks not present are skipped. *found counts the bookmarks that got their value.
QByteArray setOpenDocumentBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found = nullptr);
QByteArray insertAfterWordBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found = nullptr);

// The Word mail merge's data source in a settings part (word/settings.xml): a <w:mailMerge> of
// form letters over the text file `query` names ("SELECT * FROM /path/data.txt"), whose address
// is the relationship relationshipId of the settings part. It goes where the part's schema
// orders it, in place of an existing one.
QByteArray setWordMailMerge(const QByteArray &settingsXml, const QString &query,
                            const QString &relationshipId);
// A relationships part (…/_rels/….rels) with one relationship of that type pointing at target
// (external when `external`): an existing one of the type keeps its id and gets the target, else
// one is added; empty relsXml gives a new part. *id tells the relationship's id.
QByteArray setRelationship(const QByteArray &relsXml, const QString &type, const QString &target,
                           bool external, QString *id);

// XML character data to text: the five named entities and numeric references.
QString xmlUnescape(QStringView text);

// Empty when xml is a well-formed document, otherwise where and why it is not
// ("line 3, column 7: ...").
QString wellFormedError(const QByteArray &xml);

} // namespace XmlFillers
