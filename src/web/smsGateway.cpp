/*
 * Prepares what goes to the two web services: the receivers from the database, the form bodies and
 * the addresses from the settings. receivers() runs on the data module's work query and finishes
 * it before and after use; the other functions only combine their arguments and leave encoding and
 * address checks to FormPost.
 */
#include "smsGateway.h"

#include "base/settings.h"
#include "formPost.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dbError.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace SmsGateway {

QList<Receiver> receivers(ContactList &list)
{
    Tdata *data = list.data();
    if (!data || !data->isConnected())
        throw DbError(Tdata::noConnectionText());
    // The active query becomes a subselect, so it must yield lastname, firstname and mobil; the
    // sort order is appended outside it and thus applies to the final rows.
    QString query = list.activeQuery();
    if (query.trimmed().isEmpty())
        query = QStringLiteral("SELECT * FROM contacts");
    QSqlQuery &q = data->workQuery();
    q.finish();
    q.setForwardOnly(true);
    data->exec(q, QStringLiteral("SELECT lastname, firstname, mobil FROM (") + query +
                      QStringLiteral(") AS contacts ") + list.orderSql());
    QList<Receiver> out;
    while (q.next()) {
        const QString mobil = q.value(2).toString();
        // A NULL number also converts to an empty string and is skipped.
        if (mobil.isEmpty())
            continue;
        out.append({q.value(0).toString() + QStringLiteral(", ") + q.value(1).toString(), mobil});
    }
    q.finish();
    return out;
}

QByteArray body(const QString &email, const QString &password, const QStringList &numbers,
                const QString &message)
{
    return FormPost::formBody({{"email", email},
                               {"password", password},
                               {"receiver", numbers.join(QLatin1Char(';'))},
                               {"message", message.trimmed()}});
}

QUrl gatewayUrl(const Settings &settings)
{
    return FormPost::endpoint(settings.text(Keys::WebSmsServer), QStringLiteral("/cvn/sms"));
}

QUrl analysisUrl(const Settings &settings)
{
    return FormPost::endpoint(settings.text(Keys::WebAnalysisServer),
                              QStringLiteral("/blockanalysis"));
}

QByteArray analysisBody(const QString &block)
{
    return FormPost::formBody({{"address", block.trimmed()}});
}

} // namespace SmsGateway
