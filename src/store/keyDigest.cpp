/*
 * Builds contact keys by hashing a fixed prefix plus an id or the current time.
 */
#include "keyDigest.h"

#include "base/clock.h"
#include "base/codePage.h"
#include "base/dateFormat.h"

#include <QCryptographicHash>

QString KeyDigest::digest(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(CodePage::toAnsi(text), QCryptographicHash::Md5).toHex());
}

QString KeyDigest::forExistingContact(qint64 id)
{
    return digest(QStringLiteral("crvp") + QString::number(id));
}

QString KeyDigest::forNewContact(int attempt)
{
    QString input = QStringLiteral("crvp") + DateFormat::dateTimeFull(Clock::now());
    // Attempt 0 adds nothing and attempt 2 adds "#2", so a retry within the same second still
    // hashes a different input.
    if (attempt > 0)
        input += QLatin1Char('#') + QString::number(attempt);
    return digest(input);
}
