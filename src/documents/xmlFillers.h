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

// Sender texts in bookmarks. OpenDocument (content.xml, styles.xml): the value replaces the
// bookmark's text, or stands at the point of a bookmark without text. Word (document, headers,
// footers): the value is inserted after the bookmark's end, the bookmark's own text stays.
// Bookmarks not present are skipped. *found counts the bookmarks that got their value.
QByteArray setOpenDocumentBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found = nullptr);
QByteArray insertAfterWordBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found = nullptr);

// XML character data to text: the five named entities and numeric references.
QString xmlUnescape(QStringView text);

} // namespace XmlFillers
