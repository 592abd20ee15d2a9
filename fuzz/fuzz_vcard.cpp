// Feeds arbitrary bytes as a vCard file to the reader: it must return with every contact's
// photo text decoded, and read the same way twice.
#include "exchange/vCard.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    TvCard card;
    card.insertFromBytes(input);
    for (const TvContact &c : card.vContacts) {
        if (!c.photoBase64.isEmpty()) {
            std::fprintf(stderr, "fuzz_vcard: base64 text left after reading\n");
            std::abort();
        }
    }
    // Reading the same bytes again appends the same number of contacts.
    const qsizetype first = card.vContacts.size();
    card.insertFromBytes(input);
    if (card.vContacts.size() != 2 * first) {
        std::fprintf(stderr, "fuzz_vcard: a second reading gave another number of contacts\n");
        std::abort();
    }
    return 0;
}
