// Caller identification: the contact whose phone or mobile number a call came from.
#include "dataModul.h"

#include <QSqlError>

namespace {
// The same text is the expression of the index and of the lookup's condition, so that SQLite
// uses the index for it.
QString digitsOf(SqlDialect::Provider provider, const QString &column)
{
    return SqlDialect::phoneDigits(provider, column);
}

const QString phoneIndex = QStringLiteral("contacts_phone_digits");
const QString mobilIndex = QStringLiteral("contacts_mobil_digits");

QString indexStatement(const QString &name, const QString &column)
{
    return QStringLiteral("CREATE INDEX %1 ON contacts(%2)")
        .arg(name, digitsOf(SqlDialect::Provider::SQLite, column));
}

// The statement SQLite keeps for the index; empty when there is none.
QString indexSql(QSqlDatabase db, const QString &name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='index' AND name=:n"));
    q.bindValue(QStringLiteral(":n"), name);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSeparator(QChar c)
{
    return QStringView(u" /-.()").contains(c);
}

const std::pair<QString, QString> indexes[] = {{phoneIndex, QStringLiteral("phone")},
                                               {mobilIndex, QStringLiteral("mobil")}};
} // namespace

QString Tdata::phoneDigits(const QString &number)
{
    // The rule of SqlDialect::phoneDigits, character for character.
    qsizetype begin = 0;
    while (begin < number.size() && !isDigit(number[begin]) && number[begin] != QLatin1Char('+'))
        ++begin;
    qsizetype end = begin;
    while (end < number.size() &&
           (isDigit(number[end]) || number[end] == QLatin1Char('+') || isSeparator(number[end])))
        ++end;
    const QString core = number.mid(begin, end - begin).remove(QStringLiteral("(0)"));
    QString digits;
    for (const QChar c : core) {
        if (isDigit(c))
            digits += c;
        else if (c == QLatin1Char('+'))
            digits += QStringLiteral("00");
    }
    return digits;
}

bool Tdata::hasPhoneIndex() const
{
    const QSqlDatabase db = database();
    if (!db.isOpen() || dialect() != SqlDialect::Provider::SQLite)
        return false;
    // An index made by an earlier version has another expression, which the lookup does not use.
    for (const auto &[name, column] : indexes)
        if (indexSql(db, name) != indexStatement(name, column))
            return false;
    return true;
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
    for (const auto &[name, column] : indexes) {
        const QString wanted = indexStatement(name, column);
        const QString existing = indexSql(db, name);
        if (existing == wanted)
            continue;
        if ((!existing.isEmpty() && !q.exec(QStringLiteral("DROP INDEX %1").arg(name))) ||
            !q.exec(wanted)) {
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
    // The lowest id for each form in each column, each read as the first entry of the index for
    // that value (the index keeps equal values in id order), so that a number that thousands of
    // contacts share costs no more than one that a single contact has.
    const QString first = QStringLiteral("SELECT (SELECT id FROM contacts WHERE %1=%2 ORDER BY id "
                                         "LIMIT 1) AS id");
    const QString phone = digitsOf(dialect(), QStringLiteral("phone"));
    const QString mobil = digitsOf(dialect(), QStringLiteral("mobil"));
    const QString sql =
        QStringLiteral("SELECT trim(coalesce(firstname,'')||' '||coalesce(lastname,'')) FROM "
                       "contacts WHERE id=(SELECT min(id) FROM (%1 UNION ALL %2 UNION ALL %3 "
                       "UNION ALL %4) AS numbers)")
            .arg(first.arg(phone, QStringLiteral(":p1")), first.arg(phone, QStringLiteral(":p2")),
                 first.arg(mobil, QStringLiteral(":m1")), first.arg(mobil, QStringLiteral(":m2")));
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
