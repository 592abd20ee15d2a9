/*
 * Builds keys by hashing the code page bytes of a text with MD5. An id gives the same key on each
 * call, while input followed by random bytes gives a fresh one.
 */
#include "keyDigest.h"

#include "base/clock.h"
#include "base/codePage.h"
#include "base/dateFormat.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QString KeyDigest::digest(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(CodePage::toAnsi(text), QCryptographicHash::Md5).toHex());
}

QString KeyDigest::forExistingContact(qint64 id)
{
    return digest(QStringLiteral("crvp") + QString::number(id));
}

QString KeyDigest::withRandom(const QString &input)
{
    QByteArray bytes = CodePage::toAnsi(input);
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    // The length is given explicitly, 4 x 4 = 16 bytes, since a zero among the random bytes would
    // otherwise end the text early.
    bytes.append(reinterpret_cast<const char *>(random), sizeof random);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString KeyDigest::forNewContact()
{
    return withRandom(QStringLiteral("crvp") + DateFormat::dateTimeFull(Clock::now()));
}
