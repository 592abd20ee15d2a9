/*
 * Turns WebDAV XML into plain structures and builds the request bodies that ask for it. Both
 * readers pull start and end elements out of a Walker, which tracks depth, gathers text and stops
 * at the first breach of the limits. They judge an element by its depth, and the multistatus
 * reader by its parents too. After handling an end element they must call ended(), or the depth
 * drifts. An error discards all that was read, so a caller gets a whole answer or none. The
 * builders share one writer setup and take property names in the "{namespace}local" form the
 * reader produces.
 */
#include "davXml.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace DavXml {

// Reader and lookups both build their keys here, so names compare as plain strings whatever prefix
// the server chose: "DAV:" and "href" give "{DAV:}href".
QString name(const QString &ns, const QString &local)
{
    return QLatin1Char('{') + ns + QLatin1Char('}') + local;
}

const Property *Response::found(const QString &ns, const QString &local) const
{
    // A status of 0 passes too: it marks a propstat whose status was missing or unreadable.
    // Otherwise only the 2xx codes pass, as 204 / 100 is 2 but 404 / 100 is 4.
    const auto it = properties.constFind(name(ns, local));
    if (it == properties.constEnd() || (it->status != 0 && it->status / 100 != 2))
        return nullptr;
    // Points into the hash, so it holds only until properties changes or the response is gone.
    return &*it;
}

QString Response::text(const QString &ns, const QString &local) const
{
    // Absent, refused and blank properties all give an empty string; found() tells them apart.
    const Property *p = found(ns, local);
    return p ? p->text.trimmed() : QString();
}

bool Response::isAddressBook() const
{
    // The type is a child element of resourcetype, not its text, so the names collected in
    // children decide.
    const Property *p = found(Dav, QStringLiteral("resourcetype"));
    return p && p->children.contains(name(CardDav, QStringLiteral("addressbook")));
}

bool Response::isCollection() const
{
    const Property *p = found(Dav, QStringLiteral("resourcetype"));
    return p && p->children.contains(name(Dav, QStringLiteral("collection")));
}

int statusCode(const QString &statusLine)
{
    // "HTTP/1.1 200 OK": the second word.
    const QStringList words = statusLine.simplified().split(QLatin1Char(' '));
    if (words.size() < 2 || !words.at(0).startsWith(QLatin1String("HTTP/")))
        return 0;
    bool ok = false;
    // "HTTP/1.1 404 Not Found" gives 404. A word that is no number, or one outside 100 to 599,
    // gives 0, the same as a missing status.
    const int code = words.at(1).toInt(&ok);
    return ok && code >= 100 && code <= 599 ? code : 0;
}

namespace {

// Walks the body token by token and refuses what a WebDAV answer never needs: a DTD (and with
// it every entity declaration), undeclared entities, deep nesting and oversized text.
class Walker
{
public:
    Walker(const QByteArray &body, const Limits &limits) : m_reader(body), m_limits(limits)
    {
        // An error set here makes the first next() return false, so such a body is never parsed.
        if (body.trimmed().isEmpty())
            m_error = QStringLiteral("the answer is empty");
        else if (body.size() > limits.maxBytes)
            m_error = QStringLiteral("the answer is larger than %1 bytes").arg(limits.maxBytes);
    }

    // The next start or end element, with the text in between gathered by the caller through
    // text(); false at the end or on an error.
    bool next()
    {
        if (!m_error.isEmpty())
            return false;
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::DTD:
                m_error = QStringLiteral("the answer declares a DTD");
                return false;
            case QXmlStreamReader::EntityReference:
                m_error = QStringLiteral("the answer uses an entity");
                return false;
            case QXmlStreamReader::StartElement:
                // Raised before the check: with a limit of 32, an element at depth 32 passes and
                // one at 33 ends the walk.
                if (++m_depth > m_limits.maxDepth) {
                    m_error = QStringLiteral("the answer nests deeper than %1 elements")
                                  .arg(m_limits.maxDepth);
                    return false;
                }
                // Only a start element clears the text. Once a child has closed, its text is still
                // held along with whatever follows it, so text() is exact only for an element
                // without children.
                m_text.clear();
                return true;
            case QXmlStreamReader::EndElement:
                // The depth is left as it is, so that depth() still names the ending element; the
                // caller lowers it with ended().
                return true;
            case QXmlStreamReader::Characters:
                // One text can arrive in several pieces, so the sum is checked, and before
                // appending, which keeps the buffer within the limit.
                if (m_text.size() + m_reader.text().size() > m_limits.maxTextBytes) {
                    m_error = QStringLiteral("a text of the answer is larger than %1 bytes")
                                  .arg(m_limits.maxTextBytes);
                    return false;
                }
                m_text += m_reader.text();
                break;
            default:
                break;
            }
        }
        // atEnd() is also true after a parse error, so the two cases are told apart here. A body
        // cut off halfway counts as an error.
        if (m_reader.hasError())
            m_error = QStringLiteral("malformed XML at line %1: %2")
                          .arg(m_reader.lineNumber())
                          .arg(m_reader.errorString());
        return false;
    }
    bool isStart() const { return m_reader.isStartElement(); }
    // Depth of the element just started or ended (the root is 1).
    int depth() const { return m_depth; }
    void ended() { --m_depth; }
    QString elementName() const
    {
        return name(m_reader.namespaceUri().toString(), m_reader.name().toString());
    }
    const QString &text() const { return m_text; }
    QString error() const { return m_error; }
    void fail(const QString &error) { m_error = error; }

private:
    QXmlStreamReader m_reader;
    Limits m_limits;
    int m_depth = 0;
    QString m_text;
    QString m_error;
};

// These are built at start-up from Dav, which the header defines earlier in this translation unit
// and which is therefore initialised first.
const QString MultistatusName = name(Dav, QStringLiteral("multistatus"));
const QString ResponseName = name(Dav, QStringLiteral("response"));
const QString HrefName = name(Dav, QStringLiteral("href"));
const QString StatusName = name(Dav, QStringLiteral("status"));
const QString PropstatName = name(Dav, QStringLiteral("propstat"));
const QString PropName = name(Dav, QStringLiteral("prop"));
const QString SyncTokenName = name(Dav, QStringLiteral("sync-token"));
const QString ErrorName = name(Dav, QStringLiteral("error"));

} // namespace

Multistatus readMultistatus(const QByteArray &body, const Limits &limits)
{
    Multistatus m;
    Walker w(body, limits);
    // The element names open at each depth: multistatus(1) response(2) propstat(3) prop(4)
    // property(5) and whatever a property holds below.
    QStringList path;
    // The response and the propstat list are drafts, filled while their elements are open and
    // handed on when these close.
    Response response;
    QList<std::pair<QString, Property>> propstatProps;
    int propstatStatus = 0;
    bool rootSeen = false;
    while (w.next()) {
        if (w.isStart()) {
            const QString element = w.elementName();
            path.append(element);
            const int d = w.depth();
            if (d == 1) {
                if (element != MultistatusName) {
                    w.fail(QStringLiteral("the answer is no multistatus"));
                    break;
                }
                rootSeen = true;
            } else if (d == 2 && element == ResponseName) {
                // Checked before the new response is begun, so a list of exactly maxResponses
                // entries still passes.
                if (m.responses.size() >= limits.maxResponses) {
                    w.fail(QStringLiteral("the answer lists more than %1 resources")
                               .arg(limits.maxResponses));
                    break;
                }
                response = Response();
            } else if (d == 3 && path.at(1) == ResponseName && element == PropstatName) {
                propstatProps.clear();
                propstatStatus = 0;
            } else if (d == 5 && path.at(3) == PropName && path.at(2) == PropstatName) {
                // The property waits in a list because the propstat's status may come after its
                // prop; the status is filled in when the propstat closes.
                propstatProps.append({element, Property()});
            } else if (d == 6 && path.at(3) == PropName && !propstatProps.isEmpty()) {
                propstatProps.last().second.children.append(element);
            }
            continue;
        }
        // An end element: w.text() holds the text since the last start element.
        const int d = w.depth();
        const QString element = path.isEmpty() ? QString() : path.last();
        const bool inProp = d >= 5 && path.size() >= 5 && path.at(3) == PropName &&
                            path.at(2) == PropstatName && !propstatProps.isEmpty();
        if (inProp) {
            Property &p = propstatProps.last().second;
            // Depth 6 is a direct child of the property, such as the href in
            // current-user-principal. One nested deeper is not collected.
            if (d == 6 && element == HrefName)
                p.hrefs.append(w.text().trimmed());
            // Text matters only in a property without child elements (a card, an ETag).
            if (d == 5 && p.children.isEmpty())
                p.text = w.text();
        } else if (d == 3 && path.at(1) == ResponseName) {
            if (element == HrefName) {
                // The first href names the response; a later one does not replace it.
                if (response.href.isEmpty())
                    response.href = w.text().trimmed();
            } else if (element == StatusName) {
                response.status = statusCode(w.text());
            } else if (element == PropstatName) {
                // Only now is the status known for certain, so each waiting property gets it and
                // moves to the response. A property named again in a later propstat replaces the
                // earlier entry.
                for (auto &[n, p] : propstatProps) {
                    p.status = propstatStatus;
                    response.properties.insert(n, p);
                }
                propstatProps.clear();
            }
        } else if (d == 4 && path.at(2) == PropstatName && element == StatusName) {
            propstatStatus = statusCode(w.text());
        } else if (d == 2 && element == ResponseName) {
            // Without an href the entry could not be matched to a resource, so the whole body is
            // refused rather than the entry dropped.
            if (response.href.isEmpty()) {
                w.fail(QStringLiteral("a response of the answer has no href"));
                break;
            }
            m.responses.append(response);
        } else if (d == 2 && element == SyncTokenName) {
            m.syncToken = w.text().trimmed();
        }
        // Both steps undo what the start element did; path.size() and the depth must stay equal,
        // since the checks above index path by depth.
        path.removeLast();
        w.ended();
    }
    m.error = w.error();
    if (m.error.isEmpty() && !rootSeen)
        m.error = QStringLiteral("the answer is empty");
    m.ok = m.error.isEmpty();
    if (!m.ok) {
        // Drops what was read before the error, so that a partial list cannot pass for a full one.
        m.responses.clear();
        m.syncToken.clear();
    }
    return m;
}

QStringList readErrorConditions(const QByteArray &body, const Limits &limits)
{
    QStringList conditions;
    Walker w(body, limits);
    bool isError = false;
    while (w.next()) {
        if (w.isStart()) {
            if (w.depth() == 1)
                isError = w.elementName() == ErrorName;
            else if (w.depth() == 2 && isError)
                conditions.append(w.elementName());
            // Another root element ends the work at once, with no conditions.
            if (!isError)
                return {};
            continue;
        }
        w.ended();
    }
    // Conditions collected before a later error are dropped as well.
    return w.error().isEmpty() ? conditions : QStringList();
}

namespace {

// Writes "{ns}local" as an element with the usual prefixes.
void writeEmpty(QXmlStreamWriter &x, const QString &fullName)
{
    // Needs the braces form: in "{DAV:}getetag" the closing brace is at 5, so four characters from
    // 1 give "DAV:" and the rest from 6 gives "getetag".
    const qsizetype close = fullName.indexOf(QLatin1Char('}'));
    x.writeEmptyElement(fullName.mid(1, close - 1), fullName.mid(close + 1));
}

void start(QXmlStreamWriter &x, const QString &local, const QString &ns = Dav)
{
    x.writeStartElement(ns, local);
}

QXmlStreamWriter *begin(QByteArray *out)
{
    // The caller owns the writer, and the byte array must outlive it. Namespaces written before
    // any element are declared on the root element that comes next.
    auto *x = new QXmlStreamWriter(out);
    x->writeStartDocument();
    x->writeNamespace(Dav, QStringLiteral("d"));
    x->writeNamespace(CardDav, QStringLiteral("card"));
    x->writeNamespace(CalServer, QStringLiteral("cs"));
    return x;
}

void writeProp(QXmlStreamWriter &x, const QStringList &properties)
{
    start(x, QStringLiteral("prop"));
    for (const QString &p : properties)
        writeEmpty(x, p);
    x.writeEndElement();
}

} // namespace

QByteArray propfind(const QStringList &properties)
{
    QByteArray out;
    std::unique_ptr<QXmlStreamWriter> x(begin(&out));
    start(*x, QStringLiteral("propfind"));
    writeProp(*x, properties);
    // Closes the elements still open, here the root, so none of the builders ends it by hand.
    x->writeEndDocument();
    return out;
}

QByteArray syncCollection(const QString &syncToken, const QStringList &properties)
{
    QByteArray out;
    std::unique_ptr<QXmlStreamWriter> x(begin(&out));
    start(*x, QStringLiteral("sync-collection"));
    // Written even when the token is empty, as the first sync sends an empty element. The writer
    // escapes special characters in the token.
    x->writeTextElement(Dav, QStringLiteral("sync-token"), syncToken);
    x->writeTextElement(Dav, QStringLiteral("sync-level"), QStringLiteral("1"));
    writeProp(*x, properties);
    x->writeEndDocument();
    return out;
}

QByteArray multiget(const QStringList &hrefs)
{
    QByteArray out;
    std::unique_ptr<QXmlStreamWriter> x(begin(&out));
    start(*x, QStringLiteral("addressbook-multiget"), CardDav);
    writeProp(
        *x, {name(Dav, QStringLiteral("getetag")), name(CardDav, QStringLiteral("address-data"))});
    // An empty list gives a body without any href. Each href is escaped for XML only; its
    // percent-encoding stays as given.
    for (const QString &href : hrefs)
        x->writeTextElement(Dav, QStringLiteral("href"), href);
    x->writeEndDocument();
    return out;
}

} // namespace DavXml
