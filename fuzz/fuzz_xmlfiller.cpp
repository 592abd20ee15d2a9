// Feeds template XML to the fillers: the OpenDocument content filler, the Office Open XML run
// filler in both flavours and the two bookmark writers.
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
    return 0;
}
