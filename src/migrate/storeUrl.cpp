#include "storeUrl.h"

#include "base/settings.h"
#include "base/settingsCipher.h"
#include "cli/commandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {
const QLatin1String serverScheme{"mariadb://"};
const QLatin1String fileScheme{"sqlite:"};
} // namespace

QString StoreUrl::text() const
{
    if (!isServer())
        return fileScheme + file;
    return serverScheme + QString::fromLatin1(QUrl::toPercentEncoding(user)) + QLatin1Char('@') +
           (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + database;
}

std::optional<StoreUrl> StoreUrl::parse(const QString &text, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<StoreUrl> {
        *error = QStringLiteral("bad store address '%1': %2").arg(text, why);
        return std::nullopt;
    };
    const auto failHidden = [&](const QString &why) -> std::optional<StoreUrl> {
        *error = QStringLiteral("bad store address: %1").arg(why);
        return std::nullopt;
    };
    StoreUrl url;
    if (text.startsWith(fileScheme) && !text.startsWith(serverScheme)) {
        const QString file = text.mid(fileScheme.size());
        if (file.startsWith(QLatin1String("//")))
            return fail(QStringLiteral("write sqlite:FILE with the file's path (sqlite:/path/to/"
                                       "store.sqlite or sqlite:store.sqlite)"));
        if (file.isEmpty())
            return fail(QStringLiteral("sqlite: needs a file, as in sqlite:store.sqlite"));
        url.provider = SqlDialect::Provider::SQLite;
        url.file = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        return url;
    }
    if (!text.startsWith(serverScheme))
        return fail(QStringLiteral("it must start with mariadb:// or sqlite:"));
    // USER@HOST[:PORT]/DATABASE; the user may carry %-escapes, the host may be [IPv6].
    static const QRegularExpression shape(QStringLiteral(
        R"(^mariadb://([^@/:\[\]]+)@(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?/([A-Za-z0-9_$-]{1,64})$)"));
    if (text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('#')))
        return fail(QStringLiteral("options (?…, #…) are not taken"));
    const QString rest = text.mid(serverScheme.size());
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at > 0 && rest.left(at).contains(QLatin1Char(':')))
        return failHidden(
            QStringLiteral("a password never goes into the address: set CRVP_DB_PASSWORD "
                           "or store it in the database dialog"));
    if (at < 0)
        return fail(QStringLiteral("the user is missing: mariadb://USER@HOST:PORT/DATABASE"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        if (!rest.contains(QLatin1Char('/')))
            return fail(
                QStringLiteral("the database is missing: mariadb://USER@HOST:PORT/DATABASE"));
        return fail(QStringLiteral("expected mariadb://USER@HOST:PORT/DATABASE (a database name "
                                   "of letters, digits, _, $ and -)"));
    }
    url.provider = SqlDialect::Provider::MariaDB;
    url.user = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    url.host = m.captured(2);
    if (url.host.startsWith(QLatin1Char('[')))
        url.host = url.host.mid(1, url.host.size() - 2);
    if (!m.captured(3).isEmpty()) {
        url.port = m.captured(3).toInt();
        if (url.port < 1 || url.port > 65535)
            return fail(QStringLiteral("the port must lie between 1 and 65535"));
    }
    url.database = m.captured(4);
    if (url.user.isEmpty())
        return fail(QStringLiteral("the user is missing"));
    return url;
}

std::optional<QString> PasswordSources::promptOnTerminal(const QString &prompt)
{
    return Terminal::readHidden(prompt);
}

std::optional<QString> resolvePassword(const StoreUrl &url, const PasswordSources &sources,
                                       QString *error)
{
    if (qEnvironmentVariableIsSet("CRVP_DB_PASSWORD"))
        return qEnvironmentVariable("CRVP_DB_PASSWORD");
    // The stored password belongs to the stored account: it is never sent to another server.
    if (sources.settings && sources.settings->text(Keys::DbUser) == url.user &&
        sources.settings->text(Keys::DbServer).compare(url.host, Qt::CaseInsensitive) == 0 &&
        !sources.settings->text(Keys::DbPassword).isEmpty()) {
        try {
            return sources.settings->secret(Keys::DbPassword);
        } catch (const SettingsCipher::Error &e) {
            *error = QStringLiteral("the stored password of %1@%2 cannot be read: %3")
                         .arg(url.user, url.host, e.text());
            return std::nullopt;
        }
    }
    if (sources.prompt) {
        if (auto typed =
                sources.prompt(QStringLiteral("Password of %1@%2: ").arg(url.user, url.host)))
            return typed;
    }
    *error = QStringLiteral("no password for %1@%2: set the environment variable CRVP_DB_PASSWORD, "
                            "store it in the database dialog (Programm › Datenbank) or run on a "
                            "terminal to be asked")
                 .arg(url.user, url.host);
    return std::nullopt;
}
