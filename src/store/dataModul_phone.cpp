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
    return db.isOpen() && dialect() == SqlDialect::Provider::SQLite &&
           indexExists(db, phoneIndex) && indexExists(db, mobilIndex);
}

bool Tdata::ensurePhoneIndex()
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        m_lastError = noConnectionText();
        return false;
    }
    // MariaDB indexes no expressions; a server's lookup reads the table.
    if (dialect() != SqlDialect::Provider::SQLite || hasPhoneIndex())
        return true;
    QSqlQuery q(db);
    for (const auto &[name, column] : {std::pair{phoneIndex, QStringLiteral("phone")},
                                       std::pair{mobilIndex, QStringLiteral("mobil")}}) {
        if (!q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON contacts(%2)")
                        .arg(name, digitsOf(column)))) {
            m_lastError = DbError::textOf(q.lastError());
            return false;
        }
    }
    return true;
}

QStringList Tdata::callerNumberForms(const QString &number, const QString &countryCode)
{
    const QString digits = phoneDigits(number);
    if (digits.isEmpty())
        return {};
    QStringList forms{digits};
    QString cc = phoneDigits(countryCode);
    while (cc.startsWith(QLatin1Char('0')))
        cc.remove(0, 1);
    if (cc.isEmpty() || cc.size() > 3)
        return forms;
    const QString international = QStringLiteral("00") + cc;
    if (digits.startsWith(international)) {
        if (digits.size() > international.size())
            forms << QLatin1Char('0') + digits.mid(international.size());
    } else if (digits.startsWith(QLatin1Char('0')) && !digits.startsWith(QLatin1String("00")) &&
               digits.size() > 1) {
        forms << international + digits.mid(1);
    }
    return forms;
}

QString Tdata::getCallingName(const QString &number, const QString &countryCode)
{
    const QStringList forms = callerNumberForms(number, countryCode);
    if (forms.isEmpty())
        return QString();
    QSqlQuery q(database());
    // Two indexed lookups; each reads only the rows whose number has one of these digit forms.
    const QString sql =
        QStringLiteral(
            "SELECT trim(coalesce(firstname,'')||' '||coalesce(lastname,'')) FROM "
            "contacts WHERE id=(SELECT min(id) FROM (SELECT id FROM contacts WHERE "
            "%1 IN (:p1,:p2) UNION ALL SELECT id FROM contacts WHERE %2 IN (:m1,:m2)) AS numbers)")
            .arg(digitsOf(QStringLiteral("phone")), digitsOf(QStringLiteral("mobil")));
    if (!q.prepare(sql))
        throw DbError(q.lastError());
    const QString other = forms.value(1, forms[0]);
    q.bindValue(QStringLiteral(":p1"), forms[0]);
    q.bindValue(QStringLiteral(":p2"), other);
    q.bindValue(QStringLiteral(":m1"), forms[0]);
    q.bindValue(QStringLiteral(":m2"), other);
    exec(q);
    return q.next() ? q.value(0).toString() : QString();
}
