// Feeds arbitrary bytes as a vCard file to the reader: it must return with every contact's
// photo text decoded, read the same way twice and however the bytes are cut into reads, and hold
// no more than its largest card and two reads at once.
#include "store/vCard.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_vcard: %s\n", what);
    std::abort();
}

// What a reading gave, to compare two readings.
QStringList digest(const QByteArray &input, qsizetype chunkSize, qint64 *peak, qint64 *largest)
{
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    TvCardReader reader(buffer, chunkSize);
    QStringList out;
    TvContact c;
    while (reader.next(&c)) {
        if (!c.photoBase64.isEmpty())
            fail("base64 text left after reading");
        QStringList parts{c.LastName,   c.FirstName, c.FullName,
                          c.NameText,   c.Company,   c.Note.join(QLatin1Char('/')),
                          c.WebsiteURL, c.PhotoURL,  QString::number(c.Photo.size())};
        for (const TvEmail &e : c.Emails)
            parts << e.EmailAddress + QString::number(e.Preference);
        for (const TvPhone &p : c.PhoneNumbers)
            parts << p.PhoneNumber + QString::number(p.PhoneType);
        for (const TvAddress &a : c.Addresses)
            parts << a.Street + a.City + a.MailingLabel.join(QLatin1Char('/'));
        out << parts.join(QLatin1Char('|'));
    }
    *peak = reader.peakBuffered();
    *largest = reader.largestCard();
    return out;
}
} // namespace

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
    // Reading the same bytes again appends the same number of contacts.
    const qsizetype first = card.vContacts.size();
    card.insertFromBytes(input);
    if (card.vContacts.size() != 2 * first)
        fail("a second reading gave another number of contacts");

    // Reads of 64 KiB, and of a few bytes, which cut lines, line ends and UTF-16 characters.
    qint64 peak = 0, largest = 0;
    const QStringList whole = digest(input, TvCardReader::ChunkSize, &peak, &largest);
    if (whole.size() != first)
        fail("the reader and the collection disagree");
    const qsizetype small = 1 + qsizetype(size % 7);
    const QStringList pieces = digest(input, small, &peak, &largest);
    if (pieces != whole)
        fail("reads of another size gave other contacts");
    // Held at once: the largest card or a line outside any card (kept to 1 KiB), the detection
    // read of 4 KiB (up to three times that as UTF-8 of UTF-16) and the bytes that tell a line end.
    if (peak > largest + 1024 + 3 * 4096 + 3 * small + 3)
        fail("the reader held more than its largest card");
    return 0;
}
