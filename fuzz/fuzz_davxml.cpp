// Feeds server answers to the WebDAV XML reader: a multistatus (PROPFIND, sync-collection,
// multiget) and an error body, with the usual limits and with small ones, and reads back what a
// response offers.
#include "carddav/davXml.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    DavXml::Limits small;
    small.maxDepth = 8;
    small.maxResponses = 4;
    small.maxTextBytes = 64;
    for (const DavXml::Limits &limits : {DavXml::Limits(), small}) {
        const DavXml::Multistatus m = DavXml::readMultistatus(body, limits);
        for (const DavXml::Response &r : m.responses) {
            r.isAddressBook();
            r.isCollection();
            r.text(DavXml::Dav, QStringLiteral("getetag"));
            r.text(DavXml::CardDav, QStringLiteral("address-data"));
        }
        DavXml::readErrorConditions(body, limits);
    }
    DavXml::statusCode(QString::fromUtf8(body.left(64)));
    return 0;
}
