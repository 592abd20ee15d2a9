#include "keyDigest.h"

#include "shell/clock.h"
#include "shell/codePage.h"
#include "shell/dateFormat.h"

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
    if (attempt > 0)
        input += QLatin1Char('#') + QString::number(attempt);
    return digest(input);
}
