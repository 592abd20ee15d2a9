#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace DavServerNs {
inline const QString Dav = QStringLiteral("DAV:");
inline const QString CardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
inline const QString CalendarServer = QStringLiteral("http://calendarserver.org/ns/");
} // namespace DavServerNs

// A property by namespace and local name.
struct DavServerProperty {
    QString ns;
    QString name;
    bool operator==(const DavServerProperty &o) const { return ns == o.ns && name == o.name; }
};

struct DavPropfindRequest {
    enum class Kind { Prop, AllProp, PropName };
    Kind kind = Kind::AllProp;
    QList<DavServerProperty> props;
};

// One text-match of an addressbook-query: a property's value compared with a text.
struct DavTextMatch {
    QString text;
    QString collation = QStringLiteral("i;unicode-casemap");
    QString matchType = QStringLiteral("contains"); // equals, contains, starts-with, ends-with
    bool negate = false;
};

struct DavPropFilter {
    QString name; // upper case (FN, EMAIL, TEL, ...)
    bool allOf = false;
    bool isNotDefined = false;
    QList<DavTextMatch> matches;
};

struct DavReportRequest {
    enum class Kind { SyncCollection, Multiget, Query };
    Kind kind = Kind::SyncCollection;
    QList<DavServerProperty> props;
    // The vCard version of <address-data version="..."> ("3.0", "4.0"; empty when not named).
    QString addressDataVersion;
    // sync-collection
    QString syncToken;
    QString syncLevel;
    // addressbook-multiget, as sent (percent-encoded)
    QStringList hrefs;
    // addressbook-query
    bool filterAllOf = false;
    QList<DavPropFilter> filters;
    int limit = -1;

    bool wants(const QString &ns, const QString &name) const
    {
        return props.contains(DavServerProperty{ns, name});
    }
};

// Reads the XML bodies of PROPFIND and REPORT. A body over MaxBytes, nested deeper than MaxDepth,
// with more than MaxElements elements or with any document type declaration (so no entity is
// ever declared or expanded) is refused, as is XML that is not well-formed.
namespace DavXmlReader {
constexpr qsizetype MaxBytes = 2 * 1024 * 1024;
constexpr int MaxDepth = 24;
constexpr int MaxElements = 50000;

// An empty body asks for all properties.
std::optional<DavPropfindRequest> propfind(const QByteArray &body, QString *error);
std::optional<DavReportRequest> report(const QByteArray &body, QString *error);
} // namespace DavXmlReader
