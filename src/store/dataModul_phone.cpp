// Caller identification: the contact whose phone or mobile number a call came from.
#include "dataModul.h"

#include <QSqlError>

namespace {
// The SQL form of Tdata::phoneDigits for a stored column. The same text is the expression of the
// index and of the lookup's condition, so that SQLite uses the index for it.
QString digitsOf(const QString &column)
{
    QString e = column;
    for (const char *drop : {" ", "/", "-", ".", "(", ")"})
        e = QStringLiteral("replace(%1,'%2','')").arg(e, QLatin1String(drop));
    return QStringLiteral("replace(%1,'+','00')").arg(e);
}

const QString phoneIndex = QStringLiteral("contacts_phone_digits");
const QString mobilIndex = QStringLiteral("contacts_mobil_digits");

bool indexExists(QSqlDatabase db, const QString &name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=:n"));
    q.bindValue(QStringLiteral(":n"), name);
    return q.exec() && q.next();
}
} // namespace

QString Tdata::phoneDigits(const QString &number)
{
    QString digits;
    const QString trimmed = number.trimmed();
    if (trimmed.startsWith(QLatin1Char('+')))
        digits = QStringLiteral("00");
    for (const QChar c : trimmed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    return digits;
}

bool Tdata::hasPhoneIndex() const
{
    const QSqlDatabase db = database();
    return db.isOpen() && indexExists(db, phoneIndex) && indexExists(db, mobilIndex);
}

bool Tdata::ensurePhoneIndex()
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        m_lastError = noConnectionText();
        return false;
    }
    if (hasPhoneIndex())
        return true;
    QSqlQuery q(db);
    for (const auto &[name, column] : {std::pair{phoneIndex, QStringLiteral("phone")},
                                       std::pair{mobilIndex, QStringLiteral("mobil")}}) {
        if (!q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON contacts(%2)")
                        .arg(name, digitsOf(column)))) {
            m_lastError = q.lastError().text();
            return false;
        }
    }
    return true;
}

QString Tdata::getCallingName(const QString &number)
{
    const QString digits = phoneDigits(number);
    if (digits.isEmpty())
        return QString();
    QSqlQuery q(database());
    // Two indexed lookups; each reads only the rows whose number has these digits.
    const QString sql =
        QStringLiteral("SELECT trim(coalesce(firstname,'')||' '||coalesce(lastname,'')) FROM "
                       "contacts WHERE id=(SELECT min(id) FROM (SELECT id FROM contacts WHERE "
                       "%1=:d1 UNION ALL SELECT id FROM contacts WHERE %2=:d2))")
            .arg(digitsOf(QStringLiteral("phone")), digitsOf(QStringLiteral("mobil")));
    if (!q.prepare(sql))
        throw DbError(q.lastError().text());
    q.bindValue(QStringLiteral(":d1"), digits);
    q.bindValue(QStringLiteral(":d2"), digits);
    exec(q);
    return q.next() ? q.value(0).toString() : QString();
}
