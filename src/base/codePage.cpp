/*
 * Converts bytes between encodings through iconv, with wrappers between QString and Windows-1252.
 * When convert() reports failure, the wrappers fall back to Latin-1.
 */
#include "codePage.h"

#include <iconv.h>

#include <cerrno>

bool CodePage::convert(const QByteArray &in, const char *from, const char *to, QByteArray *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out->clear();
    // Four output bytes per input byte plus a reserve, at least 64: 10 bytes give 64, 100 give
    // 416. Should it still fill up, E2BIG leads to another round, with src already advanced.
    QByteArray buffer(qMax<qsizetype>(64, in.size() * 4 + 16), Qt::Uninitialized);
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = size_t(in.size());
    while (true) {
        char *dst = buffer.data();
        size_t dstLeft = size_t(buffer.size());
        const size_t r = iconv(cd, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
        // Appended before the result is examined, because iconv may have converted part of the
        // input before it stopped.
        out->append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
        if (r != size_t(-1) && srcLeft == 0) {
            // flush shift state
            dst = buffer.data();
            dstLeft = size_t(buffer.size());
            iconv(cd, nullptr, nullptr, &dst, &dstLeft);
            out->append(buffer.constData(), buffer.size() - qsizetype(dstLeft));
            break;
        }
        if (r == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            if (errno == EILSEQ || errno == EINVAL) {
                // A character the target cannot hold becomes "?", as the Windows conversion does.
                out->append('?');
                // skip one input unit
                const bool utf16 = qstrnicmp(from, "UTF-16", 6) == 0;
                const size_t skip = utf16 ? 2 : 1;
                src += qMin(skip, srcLeft);
                srcLeft -= qMin(skip, srcLeft);
                if (srcLeft == 0)
                    break;
                continue;
            }
            iconv_close(cd);
            return false;
        }
    }
    iconv_close(cd);
    return true;
}

QByteArray CodePage::toAnsi(const QString &text)
{
    QByteArray out;
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (!convert(utf16, "UTF-16LE", "WINDOWS-1252", &out))
        return text.toLatin1();
    return out;
}

QString CodePage::fromAnsi(const QByteArray &bytes)
{
    QByteArray out;
    // UTF-8 is the intermediate step: byte 0x80 becomes the euro sign, where the Latin-1 fallback
    // would give U+0080.
    if (!convert(bytes, "WINDOWS-1252", "UTF-8", &out))
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(out);
}
