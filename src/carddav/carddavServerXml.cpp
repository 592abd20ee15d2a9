/*
 * Turns the XML bodies of PROPFIND and REPORT requests into plain request structs. Both readers
 * run the body through parse(), which enforces the limits while it builds a tree of Node, and then
 * pick what they need by namespace and local name. Failure is an empty optional with a message in
 * *error; on success *error is left untouched, so callers must go by the optional.
 */
#include "carddavServerXml.h"

#include <QXmlStreamReader>

namespace {
// A small tree of the request: the bodies are small, and a tree keeps each reader plain.
struct Node {
    QString ns;
    QString name;
    QXmlStreamAttributes attributes;
    QString text;
    QList<Node> children;

    bool is(const QString &n, const QString &local) const { return ns == n && name == local; }
    // Looks at direct children only and takes the first match. The pointer leads into this node's
    // list, so it holds only while the tree lives unchanged.
    const Node *child(const QString &n, const QString &local) const
    {
        for (const Node &c : children)
            if (c.is(n, local))
                return &c;
        return nullptr;
    }
    // A missing attribute and an empty one both give an empty string, so callers treat both as not
    // given.
    QString attribute(const char *local) const
    {
        return attributes.value(QString::fromLatin1(local)).toString();
    }
};

// Keeps the open elements on an explicit stack instead of recursing: a start tag pushes a node, an
// end tag pops it into its parent's children. With b inside a, the stack grows to a, b; closing b
// moves it into a, and closing a leaves the stack empty, which makes a the root.
std::optional<Node> parse(const QByteArray &body, QString *error)
{
    if (body.size() > DavXmlReader::MaxBytes) {
        *error = QStringLiteral("XML body too large");
        return std::nullopt;
    }
    QXmlStreamReader xml(body);
    QList<Node> stack;
    std::optional<Node> root;
    int elements = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            *error = QStringLiteral("Document type declarations are not accepted");
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            // Tested before the push: with a MaxDepth of 24, the 24th level is still accepted and
            // the 25th is refused.
            if (stack.size() >= DavXmlReader::MaxDepth) {
                *error = QStringLiteral("XML nested too deeply");
                return std::nullopt;
            }
            if (++elements > DavXmlReader::MaxElements) {
                *error = QStringLiteral("XML has too many elements");
                return std::nullopt;
            }
            stack.append(Node{xml.namespaceUri().toString(),
                              xml.name().toString(),
                              xml.attributes(),
                              QString(),
                              {}});
            break;
        case QXmlStreamReader::Characters:
            // The text of one element can arrive in several pieces, for example around a child or
            // a CDATA section, so it is appended. Pieces of whitespace alone, such as indentation,
            // are dropped.
            if (!stack.isEmpty() && !xml.isWhitespace())
                stack.last().text += xml.text();
            break;
        case QXmlStreamReader::EndElement: {
            // The stack cannot be empty here, as the reader reports an unmatched end tag as an
            // error and not as an EndElement.
            Node done = stack.takeLast();
            done.text = done.text.trimmed();
            if (stack.isEmpty())
                root = std::move(done);
            else
                stack.last().children.append(std::move(done));
            break;
        }
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so the loop ends alike for good and broken input. This
    // test comes before the one for root, which may already be set when something invalid follows
    // the root element.
    if (xml.hasError()) {
        *error = QStringLiteral("Invalid XML: %1 (line %2)")
                     .arg(xml.errorString())
                     .arg(xml.lineNumber());
        return std::nullopt;
    }
    if (!root) {
        *error = QStringLiteral("Empty XML document");
        return std::nullopt;
    }
    return root;
}

QList<DavServerProperty> propList(const Node &prop)
{
    QList<DavServerProperty> out;
    for (const Node &c : prop.children)
        out.append(DavServerProperty{c.ns, c.name});
    return out;
}

// The <prop> of a report, and the vCard version its <address-data> asks for.
void readProps(const Node &root, DavReportRequest &r)
{
    const Node *prop = root.child(DavServerNs::Dav, QStringLiteral("prop"));
    if (!prop)
        return;
    r.props = propList(*prop);
    if (const Node *data = prop->child(DavServerNs::CardDav, QStringLiteral("address-data")))
        r.addressDataVersion = data->attribute("version");
}

// Attributes that are not given leave the defaults of DavTextMatch in place.
DavTextMatch textMatch(const Node &n)
{
    DavTextMatch m;
    m.text = n.text;
    if (!n.attribute("collation").isEmpty())
        m.collation = n.attribute("collation");
    if (!n.attribute("match-type").isEmpty())
        m.matchType = n.attribute("match-type");
    // RFC 6352 spells it negate-condition; early drafts (and some clients) say "negate".
    const QString negate = !n.attribute("negate-condition").isEmpty()
                               ? n.attribute("negate-condition")
                               : n.attribute("negate");
    m.negate = negate == QLatin1String("yes");
    return m;
}
} // namespace

std::optional<DavPropfindRequest> DavXmlReader::propfind(const QByteArray &body, QString *error)
{
    DavPropfindRequest r;
    if (body.trimmed().isEmpty())
        return r;
    const std::optional<Node> root = parse(body, error);
    if (!root)
        return std::nullopt;
    if (!root->is(DavServerNs::Dav, QStringLiteral("propfind"))) {
        *error = QStringLiteral("Expected a DAV:propfind element");
        return std::nullopt;
    }
    // A prop element wins over propname. With neither, as for an allprop request, the kind stays
    // AllProp.
    if (const Node *prop = root->child(DavServerNs::Dav, QStringLiteral("prop"))) {
        r.kind = DavPropfindRequest::Kind::Prop;
        r.props = propList(*prop);
    } else if (root->child(DavServerNs::Dav, QStringLiteral("propname"))) {
        r.kind = DavPropfindRequest::Kind::PropName;
    }
    return r;
}

std::optional<DavReportRequest> DavXmlReader::report(const QByteArray &body, QString *error)
{
    const std::optional<Node> root = parse(body, error);
    if (!root)
        return std::nullopt;
    DavReportRequest r;
    // Read before the kind is known, since the three reports share these fields.
    readProps(*root, r);
    if (root->is(DavServerNs::Dav, QStringLiteral("sync-collection"))) {
        r.kind = DavReportRequest::Kind::SyncCollection;
        if (const Node *token = root->child(DavServerNs::Dav, QStringLiteral("sync-token")))
            r.syncToken = token->text;
        if (const Node *level = root->child(DavServerNs::Dav, QStringLiteral("sync-level")))
            r.syncLevel = level->text;
        if (const Node *limit = root->child(DavServerNs::Dav, QStringLiteral("limit")))
            if (const Node *n = limit->child(DavServerNs::Dav, QStringLiteral("nresults")))
                r.limit = n->text.toInt();
        return r;
    }
    if (root->is(DavServerNs::CardDav, QStringLiteral("addressbook-multiget"))) {
        r.kind = DavReportRequest::Kind::Multiget;
        for (const Node &c : root->children)
            if (c.is(DavServerNs::Dav, QStringLiteral("href")))
                r.hrefs.append(c.text);
        return r;
    }
    if (root->is(DavServerNs::CardDav, QStringLiteral("addressbook-query"))) {
        r.kind = DavReportRequest::Kind::Query;
        if (const Node *filter = root->child(DavServerNs::CardDav, QStringLiteral("filter"))) {
            // Only the exact word "allof" demands all filters; a missing or different value means
            // any of them.
            r.filterAllOf = filter->attribute("test") == QLatin1String("allof");
            for (const Node &pf : filter->children) {
                if (!pf.is(DavServerNs::CardDav, QStringLiteral("prop-filter")))
                    continue;
                DavPropFilter f;
                // Upper case lets "email" and "EMAIL" name the same property.
                f.name = pf.attribute("name").toUpper();
                f.allOf = pf.attribute("test") == QLatin1String("allof");
                f.isNotDefined = pf.child(DavServerNs::CardDav, QStringLiteral("is-not-defined"));
                for (const Node &m : pf.children)
                    if (m.is(DavServerNs::CardDav, QStringLiteral("text-match")))
                        f.matches.append(textMatch(m));
                // One nameless filter refuses the whole query instead of being dropped, which
                // would change what the query matches.
                if (f.name.isEmpty()) {
                    *error = QStringLiteral("A prop-filter without a name");
                    return std::nullopt;
                }
                r.filters.append(f);
            }
        }
        if (const Node *limit = root->child(DavServerNs::CardDav, QStringLiteral("limit")))
            if (const Node *n = limit->child(DavServerNs::CardDav, QStringLiteral("nresults")))
                r.limit = n->text.toInt();
        return r;
    }
    *error = QStringLiteral("Unsupported report %1").arg(root->name);
    return std::nullopt;
}
