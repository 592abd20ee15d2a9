#include "carddavServer.h"

#include "base/clock.h"
#include "carddavServerProfile.h"

#include <QBuffer>
#include <QUrl>
#include <QXmlStreamWriter>

#include <memory>

#include <exception>

namespace {
const QByteArray VcardType = "text/vcard; charset=utf-8";
const QByteArray XmlType = "application/xml; charset=utf-8";

QString decodePath(const QByteArray &path)
{
    QString decoded = QUrl::fromPercentEncoding(path);
    // Two slashes in a row are one, as a file system would take them.
    while (decoded.contains(QLatin1String("//")))
        decoded.replace(QLatin1String("//"), QLatin1String("/"));
    return decoded;
}

// The same path with a closing slash: collections are found with or without it.
bool isCollection(const QString &path, const QString &collection)
{
    return path == collection || path + QLatin1Char('/') == collection;
}

DavHttpResponse xmlResponse(int status, const QByteArray &xml)
{
    DavHttpResponse r;
    r.status = status;
    r.body = xml;
    r.header("Content-Type", XmlType);
    return r;
}

DavHttpResponse davError(int status, const QString &ns, const QString &condition)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(DavServerNs::Dav, QStringLiteral("d"));
    w.writeStartElement(DavServerNs::Dav, QStringLiteral("error"));
    w.writeEmptyElement(ns, condition);
    w.writeEndElement();
    w.writeEndDocument();
    return xmlResponse(status, out);
}

QString statusLine(int status)
{
    switch (status) {
    case 200:
        return QStringLiteral("HTTP/1.1 200 OK");
    case 404:
        return QStringLiteral("HTTP/1.1 404 Not Found");
    case 507:
        return QStringLiteral("HTTP/1.1 507 Insufficient Storage");
    default:
        return QStringLiteral("HTTP/1.1 %1").arg(status);
    }
}

QString quoted(const QString &etag)
{
    return QLatin1Char('"') + etag + QLatin1Char('"');
}

// The ETags of If-Match / If-None-Match: "*" or a list of quoted (maybe weak) tags.
QStringList etagList(const QByteArray &header)
{
    QStringList out;
    for (QByteArray part : header.split(',')) {
        part = part.trimmed();
        if (part.startsWith("W/"))
            part = part.mid(2);
        if (part.size() >= 2 && part.startsWith('"') && part.endsWith('"'))
            part = part.mid(1, part.size() - 2);
        if (!part.isEmpty())
            out << QString::fromUtf8(part);
    }
    return out;
}

CardSource::Version versionFrom(const QString &text)
{
    return text.trimmed().startsWith(QLatin1String("3")) ? CardSource::Version::V3
                                                         : CardSource::Version::V4;
}

// The vCard version a GET asks for in its Accept header ("text/vcard; version=3.0").
CardSource::Version acceptedVersion(const QByteArray &accept)
{
    for (const QByteArray &type : accept.split(',')) {
        const QByteArray t = type.toLower();
        if (!t.contains("vcard"))
            continue;
        const int at = int(t.indexOf("version="));
        if (at >= 0)
            return versionFrom(QString::fromLatin1(t.mid(at + 8)).remove(QLatin1Char('"')));
    }
    return CardSource::Version::V4;
}

// --- addressbook-query: the properties of a card as the filter sees them ---

QList<QPair<QString, QString>> cardProperties(const QByteArray &vcard)
{
    QString text = QString::fromUtf8(vcard);
    text.replace(QLatin1String("\r\n "), QString());
    text.replace(QLatin1String("\r\n\t"), QString());
    text.replace(QLatin1String("\n "), QString());
    text.replace(QLatin1String("\n\t"), QString());
    QList<QPair<QString, QString>> out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The value starts at the first colon outside a quoted parameter.
        bool inQuotes = false;
        int colon = -1;
        for (int i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('"'))
                inQuotes = !inQuotes;
            else if (line[i] == QLatin1Char(':') && !inQuotes) {
                colon = i;
                break;
            }
        }
        if (colon <= 0)
            continue;
        QString name = line.left(colon).section(QLatin1Char(';'), 0, 0).toUpper();
        name = name.section(QLatin1Char('.'), -1); // "item1.EMAIL"
        QString value = line.mid(colon + 1);
        value.replace(QLatin1String("\\n"), QLatin1String("\n"))
            .replace(QLatin1String("\\N"), QLatin1String("\n"))
            .replace(QLatin1String("\\,"), QLatin1String(","))
            .replace(QLatin1String("\\;"), QLatin1String(";"))
            .replace(QLatin1String("\\\\"), QLatin1String("\\"));
        out.append({name, value});
    }
    return out;
}

bool textMatches(const DavTextMatch &m, const QString &value)
{
    QString a = value, b = m.text;
    if (m.collation == QLatin1String("i;unicode-casemap")) {
        a = a.toCaseFolded();
        b = b.toCaseFolded();
    } else if (m.collation == QLatin1String("i;ascii-casemap")) {
        auto asciiLower = [](QString s) {
            for (QChar &c : s)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + 32);
            return s;
        };
        a = asciiLower(a);
        b = asciiLower(b);
    }
    bool hit;
    if (m.matchType == QLatin1String("equals"))
        hit = a == b;
    else if (m.matchType == QLatin1String("starts-with"))
        hit = a.startsWith(b);
    else if (m.matchType == QLatin1String("ends-with"))
        hit = a.endsWith(b);
    else
        hit = a.contains(b);
    return hit != m.negate;
}

bool filterMatches(const DavPropFilter &f, const QList<QPair<QString, QString>> &props)
{
    QStringList values;
    for (const auto &[name, value] : props)
        if (name == f.name)
            values << value;
    if (f.isNotDefined)
        return values.isEmpty();
    if (values.isEmpty())
        return false;
    if (f.matches.isEmpty())
        return true;
    auto one = [&](const DavTextMatch &m) {
        for (const QString &v : values)
            if (textMatches(m, v))
                return true;
        return false;
    };
    if (f.allOf)
        return std::all_of(f.matches.begin(), f.matches.end(), one);
    return std::any_of(f.matches.begin(), f.matches.end(), one);
}

bool queryMatches(const DavReportRequest &q, const QByteArray &vcard)
{
    if (q.filters.isEmpty())
        return true;
    const auto props = cardProperties(vcard);
    auto one = [&](const DavPropFilter &f) { return filterMatches(f, props); };
    if (q.filterAllOf)
        return std::all_of(q.filters.begin(), q.filters.end(), one);
    return std::any_of(q.filters.begin(), q.filters.end(), one);
}

// --- multistatus ---

enum class Kind { Root, Principal, Home, Book, Card };

struct Resource {
    Kind kind;
    QString href;
    CardSource::Entry entry;
};

class Multistatus
{
public:
    Multistatus(CardSource *source, CardSource::Version version)
        : m_source(source), m_version(version)
    {
        m_out.open(QIODevice::WriteOnly);
        m_w.setDevice(&m_out);
        m_w.writeStartDocument();
        m_w.writeNamespace(DavServerNs::Dav, QStringLiteral("d"));
        m_w.writeNamespace(DavServerNs::CardDav, QStringLiteral("card"));
        m_w.writeNamespace(DavServerNs::CalendarServer, QStringLiteral("cs"));
        m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("multistatus"));
    }

    // The properties a resource has when the client asks for all of them.
    static QList<DavServerProperty> allProps(Kind kind)
    {
        QList<DavServerProperty> out{{DavServerNs::Dav, QStringLiteral("resourcetype")}};
        switch (kind) {
        case Kind::Root:
        case Kind::Home:
            out << DavServerProperty{DavServerNs::Dav, QStringLiteral("displayname")};
            break;
        case Kind::Principal:
            out << DavServerProperty{DavServerNs::Dav, QStringLiteral("displayname")}
                << DavServerProperty{DavServerNs::CardDav, QStringLiteral("addressbook-home-set")}
                << DavServerProperty{DavServerNs::Dav, QStringLiteral("principal-URL")};
            break;
        case Kind::Book:
            out << DavServerProperty{DavServerNs::Dav, QStringLiteral("displayname")}
                << DavServerProperty{DavServerNs::CalendarServer, QStringLiteral("getctag")}
                << DavServerProperty{DavServerNs::Dav, QStringLiteral("sync-token")}
                << DavServerProperty{DavServerNs::Dav, QStringLiteral("supported-report-set")}
                << DavServerProperty{DavServerNs::CardDav,
                                     QStringLiteral("supported-address-data")};
            break;
        case Kind::Card:
            out << DavServerProperty{DavServerNs::Dav, QStringLiteral("getetag")}
                << DavServerProperty{DavServerNs::Dav, QStringLiteral("getcontenttype")};
            break;
        }
        return out;
    }

    void resource(const Resource &r, const QList<DavServerProperty> &wanted, bool namesOnly)
    {
        m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("response"));
        m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("href"), r.href);
        QList<DavServerProperty> missing;
        bool opened = false;
        for (const DavServerProperty &p : wanted) {
            if (!has(r, p)) {
                missing << p;
                continue;
            }
            if (!opened) {
                m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("propstat"));
                m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("prop"));
                opened = true;
            }
            if (namesOnly)
                m_w.writeEmptyElement(p.ns, p.name);
            else
                write(r, p);
        }
        if (opened) {
            m_w.writeEndElement();
            m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("status"), statusLine(200));
            m_w.writeEndElement();
        }
        if (!missing.isEmpty()) {
            m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("propstat"));
            m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("prop"));
            for (const DavServerProperty &p : missing)
                m_w.writeEmptyElement(p.ns, p.name);
            m_w.writeEndElement();
            m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("status"), statusLine(404));
            m_w.writeEndElement();
        }
        m_w.writeEndElement();
    }

    void status(const QString &href, int status)
    {
        m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("response"));
        m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("href"), href);
        m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("status"), statusLine(status));
        m_w.writeEndElement();
    }

    void close(const QString &syncToken = QString())
    {
        if (!syncToken.isNull())
            m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("sync-token"), syncToken);
        m_w.writeEndElement();
        m_w.writeEndDocument();
    }

    DavHttpResponse finish(const QString &syncToken = QString())
    {
        close(syncToken);
        return xmlResponse(207, take());
    }

    // The text written since the last take.
    QByteArray take()
    {
        QByteArray out = m_out.data();
        m_out.buffer().clear();
        m_out.seek(0);
        return out;
    }

private:
    bool has(const Resource &r, const DavServerProperty &p)
    {
        const QString &n = p.name;
        if (p.ns == DavServerNs::Dav) {
            if (n == QLatin1String("resourcetype") || n == QLatin1String("current-user-principal"))
                return true;
            if (n == QLatin1String("displayname"))
                return r.kind != Kind::Card;
            if (n == QLatin1String("principal-URL"))
                return r.kind == Kind::Principal;
            if (n == QLatin1String("sync-token") || n == QLatin1String("supported-report-set"))
                return r.kind == Kind::Book;
            if (n == QLatin1String("getetag") || n == QLatin1String("getcontenttype"))
                return r.kind == Kind::Card;
            return false;
        }
        if (p.ns == DavServerNs::CardDav) {
            if (n == QLatin1String("addressbook-home-set"))
                return r.kind == Kind::Principal;
            if (n == QLatin1String("supported-address-data"))
                return r.kind == Kind::Book;
            if (n == QLatin1String("address-data"))
                return r.kind == Kind::Card && card(r);
            return false;
        }
        if (p.ns == DavServerNs::CalendarServer && n == QLatin1String("getctag"))
            return r.kind == Kind::Book;
        return false;
    }

    const CardSource::Card *card(const Resource &r)
    {
        if (m_cardName != r.entry.name || !m_card) {
            m_cardName = r.entry.name;
            m_card = m_source->card(r.entry.name, m_version);
        }
        return m_card ? &*m_card : nullptr;
    }

    void hrefElement(const QString &ns, const QString &name, const QString &href)
    {
        m_w.writeStartElement(ns, name);
        m_w.writeTextElement(DavServerNs::Dav, QStringLiteral("href"), href);
        m_w.writeEndElement();
    }

    void write(const Resource &r, const DavServerProperty &p)
    {
        const QString &n = p.name;
        if (n == QLatin1String("resourcetype")) {
            m_w.writeStartElement(DavServerNs::Dav, n);
            if (r.kind != Kind::Card)
                m_w.writeEmptyElement(DavServerNs::Dav, QStringLiteral("collection"));
            if (r.kind == Kind::Principal)
                m_w.writeEmptyElement(DavServerNs::Dav, QStringLiteral("principal"));
            if (r.kind == Kind::Book)
                m_w.writeEmptyElement(DavServerNs::CardDav, QStringLiteral("addressbook"));
            m_w.writeEndElement();
        } else if (n == QLatin1String("current-user-principal") ||
                   n == QLatin1String("principal-URL")) {
            hrefElement(p.ns, n, CardDavPaths::Principal);
        } else if (n == QLatin1String("addressbook-home-set")) {
            hrefElement(p.ns, n, CardDavPaths::Home);
        } else if (n == QLatin1String("displayname")) {
            m_w.writeTextElement(p.ns, n,
                                 r.kind == Kind::Book        ? m_source->displayName()
                                 : r.kind == Kind::Principal ? QStringLiteral("crvp")
                                                             : QStringLiteral("crvp CardDAV"));
        } else if (n == QLatin1String("sync-token") || n == QLatin1String("getctag")) {
            m_w.writeTextElement(p.ns, n, m_source->syncToken());
        } else if (n == QLatin1String("supported-report-set")) {
            m_w.writeStartElement(p.ns, n);
            for (const auto &[ns, report] :
                 {std::pair{DavServerNs::Dav, QStringLiteral("sync-collection")},
                  std::pair{DavServerNs::CardDav, QStringLiteral("addressbook-multiget")},
                  std::pair{DavServerNs::CardDav, QStringLiteral("addressbook-query")}}) {
                m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("supported-report"));
                m_w.writeStartElement(DavServerNs::Dav, QStringLiteral("report"));
                m_w.writeEmptyElement(ns, report);
                m_w.writeEndElement();
                m_w.writeEndElement();
            }
            m_w.writeEndElement();
        } else if (n == QLatin1String("supported-address-data")) {
            // Clients choose the version they ask for from this list.
            m_w.writeStartElement(p.ns, n);
            for (const char *version : {"3.0", "4.0"}) {
                m_w.writeEmptyElement(DavServerNs::CardDav, QStringLiteral("address-data-type"));
                m_w.writeAttribute(QStringLiteral("content-type"), QStringLiteral("text/vcard"));
                m_w.writeAttribute(QStringLiteral("version"), QString::fromLatin1(version));
            }
            m_w.writeEndElement();
        } else if (n == QLatin1String("getetag")) {
            m_w.writeTextElement(p.ns, n, quoted(r.entry.etag));
        } else if (n == QLatin1String("getcontenttype")) {
            m_w.writeTextElement(p.ns, n, QString::fromLatin1(VcardType));
        } else if (n == QLatin1String("address-data")) {
            m_w.writeTextElement(p.ns, n, QString::fromUtf8(card(r)->data));
        }
    }

    QBuffer m_out;
    QXmlStreamWriter m_w;
    CardSource *m_source;
    CardSource::Version m_version;
    QString m_cardName;
    std::optional<CardSource::Card> m_card;
};

// A listing of every card sent as it is written, a slice of cards at a time, so that its text
// never has to be held whole: the answer to a first sync of a large address book.
constexpr int SliceSize = 200;

DavHttpResponse streamed(std::shared_ptr<Multistatus> out, QList<Resource> resources,
                         QList<DavServerProperty> props, bool namesOnly, QStringList removed,
                         QString syncToken)
{
    DavHttpResponse r;
    r.status = 207;
    r.header("Content-Type", XmlType);
    struct State {
        std::shared_ptr<Multistatus> out;
        QList<Resource> resources;
        QList<DavServerProperty> props;
        bool namesOnly;
        QStringList removed;
        QString token;
        qsizetype next = 0;
        bool done = false;
    };
    auto state =
        std::make_shared<State>(State{std::move(out), std::move(resources), std::move(props),
                                      namesOnly, std::move(removed), std::move(syncToken)});
    r.stream = [state]() -> QByteArray {
        if (state->done)
            return QByteArray();
        const qsizetype end = qMin(state->next + SliceSize, state->resources.size());
        for (; state->next < end; ++state->next) {
            const Resource &res = state->resources[state->next];
            state->out->resource(
                res, state->props.isEmpty() ? Multistatus::allProps(res.kind) : state->props,
                state->namesOnly);
            // What was sent is not needed any more.
            state->resources[state->next] = Resource{};
        }
        if (state->next >= state->resources.size()) {
            for (const QString &name : std::as_const(state->removed))
                state->out->status(CardDavPaths::cardHref(name), 404);
            state->out->close(state->token);
            state->done = true;
        }
        return state->out->take();
    };
    return r;
}

QList<DavServerProperty> reportProps(const DavReportRequest &r)
{
    if (!r.props.isEmpty())
        return r.props;
    return {{DavServerNs::Dav, QStringLiteral("getetag")}};
}

// The user name of a request's Basic credentials.
QString userOf(const DavHttpRequest &request)
{
    const QByteArray authorization = request.header("authorization").trimmed();
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    return QString::fromUtf8(pair.left(int(pair.indexOf(':'))));
}

// The host a client used, without its port ("[::1]:8843" gives "::1").
QString hostOf(const DavHttpRequest &request)
{
    const QString host = QString::fromUtf8(request.header("host")).trimmed();
    if (host.startsWith(QLatin1Char('[')))
        return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    return host.section(QLatin1Char(':'), 0, 0);
}

DavHttpResponse withReason(int status, const QString &reason)
{
    return DavHttpResponse::text(status, reason.toUtf8() + '\n');
}
} // namespace

QString CardDavPaths::cardHref(const QString &name)
{
    return Book + QString::fromLatin1(QUrl::toPercentEncoding(name, "@+")) + QStringLiteral(".vcf");
}

QString CardDavPaths::cardName(const QString &decodedPath)
{
    if (!decodedPath.startsWith(Book) || !decodedPath.endsWith(QLatin1String(".vcf")))
        return QString();
    const QString name = decodedPath.mid(Book.size(), decodedPath.size() - Book.size() - 4);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    return name;
}

CardDavServer::CardDavServer(const QString &dataFolder, CardSource *source, QObject *parent)
    : QObject(parent), m_dataFolder(dataFolder), m_source(source), m_devices(dataFolder)
{
    m_http.setGate([this](const DavHttpRequest &r) { return admit(r); });
    m_http.setHandler([this](const DavHttpRequest &r) { return handle(r); });
}

CardDavServer::~CardDavServer()
{
    stop();
}

bool CardDavServer::start(const QHostAddress &address, quint16 port)
{
    m_error.clear();
    if (m_source && !m_source->prepare(&m_error))
        return false;
    if (!m_plain) {
        if (!m_certificate.ensure(m_dataFolder, &m_error))
            return false;
        m_http.setTls(m_certificate.certificatePem(), m_certificate.keyPem());
    } else {
        m_http.setTls({}, {});
    }
    if (!m_http.start(address, port)) {
        m_error = m_http.errorString();
        return false;
    }
    return true;
}

void CardDavServer::stop()
{
    m_http.stop();
}

int CardDavServer::delayFor(int wrong, int baseMs)
{
    return baseMs << (qBound(1, wrong, 6) - 1);
}

DavHttpGate CardDavServer::admit(const DavHttpRequest &request)
{
    DavHttpGate gate;
    gate.pass = false;
    if (!request.tls) {
        gate.answer = DavHttpResponse::text(403, "This address book is served over HTTPS only\n");
        return gate;
    }
    DavHttpResponse challenge = DavHttpResponse::text(401, "Authentication required\n");
    challenge.header("WWW-Authenticate",
                     QByteArray("Basic realm=\"") + Realm + "\", charset=\"UTF-8\"");
    const QByteArray authorization = request.header("authorization").trimmed();
    if (!authorization.toLower().startsWith("basic ")) {
        gate.answer = challenge;
        return gate;
    }
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const int colon = int(pair.indexOf(':'));
    if (colon <= 0) {
        gate.answer = challenge;
        return gate;
    }
    const QString user = QString::fromUtf8(pair.left(colon));
    const QString password = QString::fromUtf8(pair.mid(colon + 1));
    if (!isLockedOut(user) && m_devices.verify(user, password)) {
        if (m_devices.touch(user, Clock::now()))
            Q_EMIT deviceSeen(user);
        gate.pass = true;
        return gate;
    }
    // A flood of made-up names must not grow the table without end; they wait the longest.
    int wrong = MaxWrongPasswords;
    if (m_wrong.contains(user) || m_wrong.size() < 10000) {
        wrong = ++m_wrong[user];
        if (wrong == MaxWrongPasswords)
            Q_EMIT lockedOut(user);
    }
    gate.answer = challenge;
    gate.delayMs = delayFor(wrong, m_delayBase);
    return gate;
}

DavHttpResponse CardDavServer::handle(const DavHttpRequest &request)
{
    try {
        const QString path = decodePath(request.path);
        const QByteArray &method = request.method;
        if (method == "OPTIONS")
            return options();
        if (m_source && m_source->isBusy())
            return DavHttpResponse::text(503, "Busy, try again shortly\n")
                .header("Retry-After", "2");
        if (isCollection(path, QStringLiteral("/.well-known/carddav"))) {
            DavHttpResponse r = DavHttpResponse::text(301, "");
            r.header("Location", CardDavPaths::Principal.toUtf8());
            return r;
        }
        if (method == "GET" && path == CardDavPaths::Profile) {
            DavHttpResponse r;
            r.body = CardDavProfile::mobileConfig(userOf(request), hostOf(request), m_http.port(),
                                                  m_certificate.certificatePem());
            r.header("Content-Type", "application/x-apple-aspen-config");
            r.header("Content-Disposition", "attachment; filename=\"crvp.mobileconfig\"");
            return r;
        }
        if (method == "PROPFIND")
            return propfind(request, path);
        if (method == "REPORT")
            return report(request, path);
        const QString name = CardDavPaths::cardName(path);
        if (!name.isEmpty() && m_source) {
            if (method == "GET" || method == "HEAD")
                return get(request, name, method == "HEAD");
            if (method == "PUT")
                return put(request, name);
            if (method == "DELETE")
                return remove(request, name);
        }
        const bool known = path == QLatin1String("/") ||
                           isCollection(path, CardDavPaths::Principal) ||
                           isCollection(path, CardDavPaths::Home) ||
                           isCollection(path, CardDavPaths::Book) || !name.isEmpty();
        if (!known)
            return DavHttpResponse::text(404, "Not found\n");
        if (method == "GET" || method == "HEAD")
            return DavHttpResponse::text(200, "crvp CardDAV\n");
        DavHttpResponse r = DavHttpResponse::text(405, "Method not allowed\n");
        r.header("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, REPORT");
        return r;
    } catch (const std::exception &e) {
        return withReason(500, QString::fromUtf8(e.what()));
    }
}

DavHttpResponse CardDavServer::options() const
{
    DavHttpResponse r;
    r.status = 200;
    r.header("DAV", "1, 3, addressbook");
    r.header("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, REPORT");
    return r;
}

DavHttpResponse CardDavServer::propfind(const DavHttpRequest &request, const QString &path)
{
    QString error;
    const std::optional<DavPropfindRequest> query = DavXmlReader::propfind(request.body, &error);
    if (!query)
        return withReason(request.body.size() > DavXmlReader::MaxBytes ? 413 : 400, error);
    const bool deep = request.header("depth").trimmed() != "0";

    QList<Resource> resources;
    const QString name = CardDavPaths::cardName(path);
    if (path == QLatin1String("/")) {
        resources << Resource{Kind::Root, QStringLiteral("/"), {}};
        if (deep)
            resources << Resource{Kind::Principal, CardDavPaths::Principal, {}}
                      << Resource{Kind::Home, CardDavPaths::Home, {}};
    } else if (isCollection(path, CardDavPaths::Principal)) {
        resources << Resource{Kind::Principal, CardDavPaths::Principal, {}};
    } else if (isCollection(path, CardDavPaths::Home)) {
        resources << Resource{Kind::Home, CardDavPaths::Home, {}};
        if (deep && m_source)
            resources << Resource{Kind::Book, CardDavPaths::Book, {}};
    } else if (isCollection(path, CardDavPaths::Book) && m_source) {
        resources << Resource{Kind::Book, CardDavPaths::Book, {}};
        if (deep)
            for (const CardSource::Entry &e : m_source->entries())
                resources << Resource{Kind::Card, CardDavPaths::cardHref(e.name), e};
    } else if (!name.isEmpty() && m_source) {
        const std::optional<CardSource::Entry> e = m_source->entry(name);
        if (!e)
            return DavHttpResponse::text(404, "Not found\n");
        resources << Resource{Kind::Card, CardDavPaths::cardHref(e->name), *e};
    } else {
        return DavHttpResponse::text(404, "Not found\n");
    }

    const bool names = query->kind == DavPropfindRequest::Kind::PropName;
    const QList<DavServerProperty> props =
        query->kind == DavPropfindRequest::Kind::Prop ? query->props : QList<DavServerProperty>();
    if (resources.size() > SliceSize)
        return streamed(std::make_shared<Multistatus>(m_source, CardSource::Version::V4),
                        std::move(resources), props, names, {}, QString());
    Multistatus out(m_source, CardSource::Version::V4);
    for (const Resource &r : std::as_const(resources))
        out.resource(r, props.isEmpty() ? Multistatus::allProps(r.kind) : props, names);
    return out.finish();
}

DavHttpResponse CardDavServer::report(const DavHttpRequest &request, const QString &path)
{
    QString error;
    const std::optional<DavReportRequest> query = DavXmlReader::report(request.body, &error);
    if (!query)
        return withReason(request.body.size() > DavXmlReader::MaxBytes ? 413 : 400, error);
    if (!isCollection(path, CardDavPaths::Book) || !m_source)
        return davError(403, DavServerNs::Dav, QStringLiteral("supported-report"));
    const CardSource::Version version = versionFrom(query->addressDataVersion);
    const QList<DavServerProperty> props = reportProps(*query);
    Multistatus out(m_source, version);

    switch (query->kind) {
    case DavReportRequest::Kind::SyncCollection: {
        const CardSource::Changes changes = m_source->changesSince(query->syncToken);
        if (!changes.valid)
            return davError(403, DavServerNs::Dav, QStringLiteral("valid-sync-token"));
        if (changes.changed.size() > SliceSize) {
            QList<Resource> resources;
            resources.reserve(changes.changed.size());
            for (const CardSource::Entry &e : changes.changed)
                resources << Resource{Kind::Card, CardDavPaths::cardHref(e.name), e};
            return streamed(std::make_shared<Multistatus>(m_source, version), std::move(resources),
                            props, false, changes.removed, changes.token);
        }
        for (const CardSource::Entry &e : changes.changed)
            out.resource(Resource{Kind::Card, CardDavPaths::cardHref(e.name), e}, props, false);
        for (const QString &removed : changes.removed)
            out.status(CardDavPaths::cardHref(removed), 404);
        return out.finish(changes.token);
    }
    case DavReportRequest::Kind::Multiget:
        for (const QString &href : query->hrefs) {
            // A full URL names the same card as its path.
            QString hrefPath = QUrl(href).path(QUrl::FullyEncoded);
            const QString name = CardDavPaths::cardName(decodePath(hrefPath.toUtf8()));
            const std::optional<CardSource::Entry> e =
                name.isEmpty() ? std::nullopt : m_source->entry(name);
            if (e)
                out.resource(Resource{Kind::Card, CardDavPaths::cardHref(e->name), *e}, props,
                             false);
            else
                out.status(href, 404);
        }
        return out.finish();
    case DavReportRequest::Kind::Query: {
        int found = 0;
        for (const CardSource::Entry &e : m_source->entries()) {
            if (!query->filters.isEmpty()) {
                const std::optional<CardSource::Card> card = m_source->card(e.name, version);
                if (!card || !queryMatches(*query, card->data))
                    continue;
            }
            if (query->limit >= 0 && found == query->limit) {
                out.status(CardDavPaths::Book, 507);
                break;
            }
            out.resource(Resource{Kind::Card, CardDavPaths::cardHref(e.name), e}, props, false);
            ++found;
        }
        return out.finish();
    }
    }
    return DavHttpResponse::text(400, "Unsupported report\n");
}

DavHttpResponse CardDavServer::get(const DavHttpRequest &request, const QString &name, bool head)
{
    const std::optional<CardSource::Card> card =
        m_source->card(name, acceptedVersion(request.header("accept")));
    if (!card)
        return DavHttpResponse::text(404, "Not found\n");
    DavHttpResponse r;
    r.status = 200;
    r.header("Content-Type", VcardType);
    r.header("ETag", quoted(card->etag).toUtf8());
    if (!head)
        r.body = card->data;
    return r;
}

DavHttpResponse CardDavServer::put(const DavHttpRequest &request, const QString &name)
{
    const QByteArray type = request.header("content-type").toLower();
    if (!type.isEmpty() && !type.startsWith("text/vcard") && !type.startsWith("text/x-vcard") &&
        !type.startsWith("text/directory"))
        return withReason(415, QStringLiteral("Only text/vcard is accepted"));
    const std::optional<CardSource::Entry> current = m_source->entry(name);
    const QByteArray ifNoneMatch = request.header("if-none-match").trimmed();
    const QByteArray ifMatch = request.header("if-match").trimmed();
    if (ifNoneMatch == "*" && current)
        return withReason(412, QStringLiteral("The card exists already"));
    if (!ifNoneMatch.isEmpty() && ifNoneMatch != "*" && current &&
        etagList(ifNoneMatch).contains(current->etag))
        return withReason(412, QStringLiteral("The card is unchanged"));
    if (!ifMatch.isEmpty()) {
        if (!current)
            return withReason(412, QStringLiteral("The card does not exist"));
        if (ifMatch != "*" && !etagList(ifMatch).contains(current->etag))
            return withReason(412, QStringLiteral("The card was changed since it was read"));
    }
    const CardSource::WriteResult result = m_source->put(name, request.body);
    if (result.status >= 400)
        return withReason(result.status, result.reason);
    DavHttpResponse r;
    r.status = result.status;
    if (!result.etag.isEmpty())
        r.header("ETag", quoted(result.etag).toUtf8());
    return r;
}

DavHttpResponse CardDavServer::remove(const DavHttpRequest &request, const QString &name)
{
    const std::optional<CardSource::Entry> current = m_source->entry(name);
    if (!current)
        return DavHttpResponse::text(404, "Not found\n");
    const QByteArray ifMatch = request.header("if-match").trimmed();
    if (!ifMatch.isEmpty() && ifMatch != "*" && !etagList(ifMatch).contains(current->etag))
        return withReason(412, QStringLiteral("The card was changed since it was read"));
    const CardSource::WriteResult result = m_source->remove(name);
    if (result.status >= 400)
        return withReason(result.status, result.reason);
    DavHttpResponse r;
    r.status = 204;
    return r;
}
