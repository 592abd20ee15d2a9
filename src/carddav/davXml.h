#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// WebDAV XML as a CardDAV client reads and writes it: the multistatus answers of PROPFIND and
// REPORT, the error body of a refused request, and the request bodies.
namespace DavXml {

// Namespaces, and a property's or element's name as "{namespace}local".
inline const QString Dav = QStringLiteral("DAV:");
inline const QString CardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
inline const QString CalServer = QStringLiteral("http://calendarserver.org/ns/");
QString name(const QString &ns, const QString &local);

// What an answer may hold before it is refused as hostile or broken.
struct Limits {
    qint64 maxBytes = 256LL * 1024 * 1024;
    int maxDepth = 32;
    int maxResponses = 200000;
    qint64 maxTextBytes = 16LL * 1024 * 1024; // one property's text (a card)
};

// One property of a <response>: its status (from the <propstat>), its text, the <href>s inside
// it (current-user-principal, addressbook-home-set) and the names of its child elements
// (resourcetype's collection and addressbook, an error's condition).
struct Property {
    int status = 0;
    QString text;
    QStringList hrefs;
    QStringList children;
};

struct Response {
    QString href;   // as sent, percent-encoding kept
    int status = 0; // the response's own <status> (a removed member of a sync-collection: 404)
    QHash<QString, Property> properties;

    // The property when its propstat said 200, else nullptr.
    const Property *found(const QString &ns, const QString &local) const;
    QString text(const QString &ns, const QString &local) const;
    bool isAddressBook() const;
    bool isCollection() const;
};

struct Multistatus {
    bool ok = false;
    QString error; // why the body was refused (English, for the log and a message's detail)
    QList<Response> responses;
    QString syncToken; // a sync-collection answer's new token
};

// Reads a 207 body. A DTD, an entity reference, nesting deeper than the limit, a body or text
// larger than the limit and malformed XML refuse the whole body.
Multistatus readMultistatus(const QByteArray &body, const Limits &limits = Limits());

// The conditions of an <error> body (RFC 4918 section 16) as "{ns}local" names; empty when the
// body is not one.
QStringList readErrorConditions(const QByteArray &body, const Limits &limits = Limits());

// A PROPFIND body asking for the named properties, given as "{ns}local".
QByteArray propfind(const QStringList &properties);
// A sync-collection REPORT (RFC 6578): the token (empty for the first sync), depth 1, the
// properties asked for each member.
QByteArray syncCollection(const QString &syncToken, const QStringList &properties);
// An addressbook-multiget REPORT (RFC 6352 section 8.7) for the hrefs, with getetag and
// address-data.
QByteArray multiget(const QStringList &hrefs);

// The HTTP status code of a "HTTP/1.1 404 Not Found" line; 0 when it is none.
int statusCode(const QString &statusLine);

} // namespace DavXml
