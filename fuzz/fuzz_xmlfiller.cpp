// Feeds template XML to the fillers: the OpenDocument content filler, the Office Open XML run
// filler in both flavours, the Word hyperlink addresses, the two bookmark writers, the Word mail
// merge's settings and relationships writers and the well-formedness check of filled parts.
#include "documents/xmlFillers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    const Placeholders::Values values{{QStringLiteral("[lastname]"), QStringLiteral("A&<b>")},
                                      {QStringLiteral("[a]"), QStringLiteral("[a][lastname]")},
                                      {QStringLiteral("[userCity]"), QString()}};
    const Placeholders::Values bookmarks{{QStringLiteral("userCity"), QStringLiteral("B&")},
                                         {QStringLiteral("a"), QStringLiteral("x")}};
    XmlFillers::fillOpenDocumentContent(xml, values);
    XmlFillers::fillOoxmlPart(xml, XmlFillers::OoxmlPart::Document, values);
    XmlFillers::fillOoxmlPart(xml, XmlFillers::OoxmlPart::Spreadsheet, values);
    XmlFillers::setOpenDocumentBookmarks(xml, bookmarks);
    XmlFillers::insertAfterWordBookmarks(xml, bookmarks);
    XmlFillers::wellFormedError(XmlFillers::setWordMailMerge(
        xml, QStringLiteral("SELECT * FROM /tmp/data.txt"), QStringLiteral("rId1")));
    XmlFillers::fillHyperlinkTargets(xml, values);
    QString id;
    XmlFillers::setRelationship(xml, QStringLiteral("t"), QStringLiteral("file:///a&b"), true, &id);
    return 0;
}
