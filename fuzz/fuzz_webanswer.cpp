// Feeds arbitrary bytes as the answer of the SMS gateway or the address analysis, and as a value
// for the search and map addresses. The answer reader must decide without crashing; an answer it
// takes as "ok" with an address gives the members as the JSON holds them. A value put into an
// address template never changes its host, path, parameters or fragment, and decodes back.
#include "web/webAnswer.h"
#include "web/webTemplates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const WebAnswer::Parsed p = WebAnswer::parse(bytes);
    if (p.valid != QJsonDocument::fromJson(bytes).isObject())
        std::abort();
    if (p.hasAddress) {
        const QJsonObject a =
            QJsonDocument::fromJson(bytes).object().value(QLatin1String("address")).toObject();
        if (!p.ok() || p.address.surname != a.value(QLatin1String("surname")).toString() ||
            p.address.internet != a.value(QLatin1String("internet")).toString())
            std::abort();
    }
    if (!p.valid && WebAnswer::invalidAnswerText().isEmpty())
        std::abort();

    const QString value = QString::fromUtf8(bytes);
    const QString search = WebTemplates::searchUrl(
        QStringLiteral("https://s.example/q/?n=%@searchName%&c=%@searchCity%"), value, value);
    const QString map = WebTemplates::mapUrl(
        QStringLiteral("https://m.example/m.php?street=%@street%&city=%@city%&country=%@country%"),
        value, value, value, value);
    const struct {
        QString built;
        QString host;
        QString path;
        int params;
    } checks[] = {{search, QStringLiteral("s.example"), QStringLiteral("/q/"), 2},
                  {map, QStringLiteral("m.example"), QStringLiteral("/m.php"), 3}};
    for (const auto &c : checks) {
        const QUrl url(c.built, QUrl::StrictMode);
        if (!url.isValid() || url.host() != c.host || url.path() != c.path || url.hasFragment() ||
            QUrlQuery(url).queryItems().size() != c.params)
            std::abort();
    }
    QString decoded = WebTemplates::mapValue(value);
    decoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    if (QUrl::fromPercentEncoding(decoded.toLatin1()) != value)
        std::abort();
    return 0;
}
