// Feeds arbitrary bytes as a request body of the mobile app to the body reader: it must accept or
// refuse without crashing, and what it accepts must survive the server's writer: every text read
// is written back with the escaping rule and read again unchanged.
#include "sync/wireFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<Wire::Change> contacts;
    QString error;
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!Wire::readContacts(body, contacts, &error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (const Wire::Change &c : contacts) {
        QByteArray out;
        Wire::appendServerContact(out, c, true);
        const QJsonObject back = QJsonDocument::fromJson(out).object();
        if (back.value(QLatin1String("server_key")).toString() != c.serverKey ||
            back.value(QLatin1String("operation")).toString() != c.operation ||
            back.value(QLatin1String("memo")).toString() != c.fields[Wire::FieldCount - 1] ||
            back.value(QLatin1String("last_name")).toString() != c.fields[0])
            std::abort();
    }
    return 0;
}
