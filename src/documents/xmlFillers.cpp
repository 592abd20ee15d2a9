/*
 * Changes XML parts of office packages while leaving the rest of their text as it was. Most
 * fillers decode the part, locate the places with regular expressions or a stream reader, collect
 * the changes as Edit spans and let applyEdits carry them out together, so the positions refer to
 * the unedited text throughout. fillOpenDocumentContent is the exception and rewrites the part
 * line by line. Values are escaped when they are written, and text is unescaped before
 * placeholders are looked for in runs or link targets.
 */
#include "xmlFillers.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace XmlFillers {

namespace {
const QByteArray Bom("\xEF\xBB\xBF");

// Drops the byte-order mark, so that position 0 is the first character of the markup; applyEdits
// puts the mark back.
QString decodeUtf8(const QByteArray &xml)
{
    QString text = QString::fromUtf8(xml);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// A replacement of a span of the original text.
struct Edit {
    // Positions count characters of the decoded text, not bytes of the part.
    qsizetype start;
    // 0 makes the edit an insertion; an empty text with a length above 0 makes it a deletion.
    qsizetype length;
    QString text;
};

// xml with the edits made on its decoded text; unchanged without edits, and keeping its
// byte-order mark.
QByteArray applyEdits(const QByteArray &xml, const QString &text, QList<Edit> edits)
{
    if (edits.isEmpty())
        return xml;
    // Edits with the same start must keep the order in which they were added. For a self-closing
    // settings root, the namespace declaration and the replacement of "/>" start at the same
    // place; the other way round, the declaration would be dropped as overlapping.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit &a, const Edit &b) { return a.start < b.start; });
    QString out;
    out.reserve(text.size() + 64);
    qsizetype pos = 0;
    for (const Edit &e : edits) {
        // Bookmarks inside one another: the one that came first keeps its place.
        if (e.start < pos)
            continue;
        out += QStringView(text).mid(pos, e.start - pos);
        out += e.text;
        pos = e.start + e.length;
    }
    out += QStringView(text).mid(pos);
    return (xml.startsWith(Bom) ? Bom : QByteArray()) + out.toUtf8();
}

// One text element of an Office Open XML part.
struct Segment {
    qsizetype tagStart; // "<w:t ..."
    qsizetype tagEnd;   // behind its ">", where the text begins
    qsizetype textEnd;  // where "</w:t>" begins
    // The decoded text before substitution; comparing it with text shows whether the segment has
    // to be written again.
    QString original;
    QString text;
};

// Replaces the placeholders in the text the segments form together, in one pass: a value goes
// into the segment of its placeholder's first character, the placeholder's other characters leave
// their segments, and no inserted value is searched again.
void substituteSegments(QList<Segment> &segs, const Placeholders::Values &values)
{
    QString full;
    for (const Segment &s : segs)
        full += s.text;
    const QList<Placeholders::Occurrence> found = Placeholders::occurrences(full, values);
    // From the last occurrence back, so that the positions of the earlier ones stay valid.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const auto &[placeholder, value] = values[it->index];
        qsizetype si = 0, off = it->position;
        // The comparison includes equality, so that a position at the end of a segment moves on to
        // the next one and empty segments are passed over.
        while (off >= segs[si].text.size()) {
            off -= segs[si].text.size();
            ++si;
        }
        qsizetype left = placeholder.size();
        // With the segments "Hi [last" and "name]!" the placeholder "[lastname]" starts at 3: five
        // characters leave the first segment and five the second. The value then goes in at 3 of
        // the first, and "!" stays in the second.
        for (qsizetype sj = si, o = off; left > 0; ++sj, o = 0) {
            const qsizetype take = qMin(left, segs[sj].text.size() - o);
            segs[sj].text.remove(o, take);
            left -= take;
        }
        segs[si].text.insert(off, value);
    }
}

// A value or a shortened segment can begin or end with a blank, which Word ignores without this
// attribute. The tag must end in a plain ">", as its last character is cut off; the token patterns
// leave self-closing tags out.
QString preserveSpace(QStringView openTag)
{
    if (openTag.contains(QLatin1String("xml:space=")))
        return openTag.toString();
    return openTag.chopped(1).toString() + QStringLiteral(" xml:space=\"preserve\">");
}
} // namespace

// Decodes the five named entities and numeric references in one pass. Decoded characters are not
// looked at again, so "&amp;lt;" gives "&lt;" and not "<". Anything not recognised stays as
// written.
QString xmlUnescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        // Keeps a stray "&" from pairing with a distant ";". The longest plain reference,
        // "&#x10FFFF;", has its ";" 9 characters behind the "&" and fits.
        if (semi < 0 || semi - i > 12) {
            out += c;
            continue;
        }
        const QStringView name = text.mid(i + 1, semi - i - 1);
        char32_t code = 0;
        if (name == QLatin1String("amp"))
            code = '&';
        else if (name == QLatin1String("lt"))
            code = '<';
        else if (name == QLatin1String("gt"))
            code = '>';
        else if (name == QLatin1String("quot"))
            code = '"';
        else if (name == QLatin1String("apos"))
            code = '\'';
        else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint v = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                : name.mid(1).toUInt(&ok, 10);
            // Zero, the surrogate range and numbers above the last code point are not characters.
            if (ok && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
                code = char32_t(v);
        }
        // Just the "&" is copied here; the characters behind it follow in the next rounds of the
        // loop.
        if (!code) {
            out += c;
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i = semi;
    }
    return out;
}

// Reads the part once to find the root's tags, an old mail merge and the place for the new one,
// and makes the changes as edits on the text. Writing the XML out anew would alter parts of the
// template that have nothing to do with the merge.
QByteArray setWordMailMerge(const QByteArray &settingsXml, const QString &query,
                            const QString &relationshipId)
{
    static const QString wordNs =
        QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    static const QString relNs =
        QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    // The children of <w:settings> the schema puts before <w:mailMerge>.
    static const QStringList before{
        QStringLiteral("writeProtection"),
        QStringLiteral("view"),
        QStringLiteral("zoom"),
        QStringLiteral("removePersonalInformation"),
        QStringLiteral("removeDateAndTime"),
        QStringLiteral("doNotDisplayPageBoundaries"),
        QStringLiteral("displayBackgroundShape"),
        QStringLiteral("printPostScriptOverText"),
        QStringLiteral("printFractionalCharacterWidth"),
        QStringLiteral("printFormsData"),
        QStringLiteral("embedTrueTypeFonts"),
        QStringLiteral("embedSystemFonts"),
        QStringLiteral("saveSubsetFonts"),
        QStringLiteral("saveFormsData"),
        QStringLiteral("mirrorMargins"),
        QStringLiteral("alignBordersAndEdges"),
        QStringLiteral("bordersDoNotSurroundHeader"),
        QStringLiteral("bordersDoNotSurroundFooter"),
        QStringLiteral("gutterAtTop"),
        QStringLiteral("hideSpellingErrors"),
        QStringLiteral("hideGrammaticalErrors"),
        QStringLiteral("activeWritingStyle"),
        QStringLiteral("proofState"),
        QStringLiteral("formsDesign"),
        QStringLiteral("attachedTemplate"),
        QStringLiteral("linkStyles"),
        QStringLiteral("stylePaneFormatFilter"),
        QStringLiteral("stylePaneSortMethod"),
        QStringLiteral("documentType"),
    };
    const QString mailMerge =
        QStringLiteral("<w:mailMerge><w:mainDocumentType w:val=\"formLetters\"/><w:linkToQuery/>"
                       "<w:dataType w:val=\"textFile\"/><w:connectString w:val=\"\"/>"
                       "<w:query w:val=\"%1\"/><w:dataSource r:id=\"%2\"/></w:mailMerge>")
            .arg(Placeholders::xmlEscape(query), Placeholders::xmlEscape(relationshipId));

    const QString text = decodeUtf8(settingsXml);
    QXmlStreamReader reader(text);
    int depth = 0;
    qsizetype previousEnd = 0;
    qsizetype rootTagEnd = -1, rootEndStart = -1, insertAt = -1;
    qsizetype oldStart = -1, oldEnd = -1;
    bool rootHasR = false, rootEmpty = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // The offset after a token is its end, so the end of the token before is its start. A
        // self-closing element reports start and end at the same offset.
        const qsizetype end = reader.characterOffset();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                rootTagEnd = end;
                rootEmpty = QStringView(text)
                                .mid(previousEnd, end - previousEnd)
                                .endsWith(QLatin1String("/>"));
                // The data source's id attribute uses the prefix "r", so the root has to declare
                // it for the relationships namespace.
                for (const auto &ns : reader.namespaceDeclarations())
                    if (ns.prefix() == QLatin1String("r") && ns.namespaceUri() == relNs)
                        rootHasR = true;
            } else if (depth == 2) {
                const bool isWord = reader.namespaceUri() == wordNs;
                if (isWord && reader.name() == QLatin1String("mailMerge") && oldStart < 0)
                    oldStart = previousEnd;
                else if (insertAt < 0 && !(isWord && before.contains(reader.name())))
                    insertAt = previousEnd;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The first end at this depth after the old element's start is that element's own end.
            if (depth == 2 && oldStart >= 0 && oldEnd < 0)
                oldEnd = end;
            if (depth == 1)
                rootEndStart = previousEnd;
            --depth;
        }
        previousEnd = end;
    }
    // A part that does not read as XML is left as it is; the check before saving reports it.
    if (reader.hasError() || rootTagEnd < 0 || rootEndStart < 0)
        return settingsXml;
    QList<Edit> edits;
    if (!rootHasR) {
        // Steps back over "/>" or ">", so that the declaration becomes the root tag's last
        // attribute.
        const qsizetype close = rootTagEnd - (rootEmpty ? 2 : 1);
        edits.append({close, 0, QStringLiteral(" xmlns:r=\"%1\"").arg(relNs)});
    }
    // A self-closing root has no inside to insert into, so its "/>" gives way to ">", the mail
    // merge and an end tag.
    if (rootEmpty)
        edits.append(
            {rootTagEnd - 2, 2, QStringLiteral(">") + mailMerge + QStringLiteral("</w:settings>")});
    else
        edits.append({insertAt >= 0 ? insertAt : rootEndStart, 0, mailMerge});
    // The old element goes, as the schema allows one mail merge. The place for the new one lies
    // outside it, because its start is not taken as a place and its children are deeper; so
    // neither edit overlaps the other.
    if (oldStart >= 0 && oldEnd > oldStart)
        edits.append({oldStart, oldEnd - oldStart, QString()});
    return applyEdits(settingsXml, text, edits);
}

// Keeps one relationship per type: an existing one is replaced and keeps its id, so that
// references to it stay valid; otherwise a new one becomes the last child of the root. The id is
// handed back for the caller to refer to.
QByteArray setRelationship(const QByteArray &relsXml, const QString &type, const QString &target,
                           bool external, QString *id)
{
    QString text = decodeUtf8(relsXml);
    if (text.trimmed().isEmpty())
        text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                           "relationships\"></Relationships>");
    const QRegularExpression existing(
        QStringLiteral("<Relationship\\s[^>]*\\bType=\"%1\"[^>]*>")
            .arg(QRegularExpression::escape(Placeholders::xmlEscape(type))));
    static const QRegularExpression idAttribute(QStringLiteral("\\bId=\"([^\"]*)\""));
    const auto m = existing.match(text);
    QString newId;
    if (m.hasMatch()) {
        newId = idAttribute.match(m.capturedView()).captured(1);
    } else {
        // An id no relationship of the part has yet.
        newId = QStringLiteral("rIdCrvp");
        // When "rIdCrvp" is taken, "rIdCrvp2" is tried next, then "rIdCrvp3" and so on.
        for (int n = 2; text.contains(QStringLiteral("Id=\"%1\"").arg(newId)); ++n)
            newId = QStringLiteral("rIdCrvp%1").arg(n);
    }
    const QString element =
        QStringLiteral("<Relationship Id=\"%1\" Type=\"%2\" Target=\"%3\"%4/>")
            .arg(Placeholders::xmlEscape(newId), Placeholders::xmlEscape(type),
                 Placeholders::xmlEscape(target),
                 external ? QStringLiteral(" TargetMode=\"External\"") : QString());
    QList<Edit> edits;
    if (m.hasMatch()) {
        // A relationship written as start and end tag ends at its end tag.
        qsizetype end = m.capturedEnd();
        if (!m.capturedView().endsWith(QLatin1String("/>"))) {
            const qsizetype close = text.indexOf(QLatin1String("</Relationship>"), end);
            // 15 is the length of the end tag just found.
            if (close >= 0)
                end = close + 15;
        }
        edits.append({m.capturedStart(), end - m.capturedStart(), element});
    } else {
        static const QRegularExpression emptyRoot(QStringLiteral("<Relationships(\\s[^>]*)?/>"));
        const qsizetype close = text.lastIndexOf(QLatin1String("</Relationships>"));
        if (close >= 0) {
            edits.append({close, 0, element});
        } else if (const auto e = emptyRoot.match(text); e.hasMatch()) {
            // A self-closing root is opened into a start and an end tag, with its attributes kept,
            // to make room for the element.
            edits.append({e.capturedStart(), e.capturedLength(),
                          QStringLiteral("<Relationships") + e.captured(1) + QLatin1Char('>') +
                              element + QStringLiteral("</Relationships>")});
        } else {
            // Not a relationships part: left as it is, and no id.
            if (id)
                id->clear();
            return relsXml;
        }
    }
    if (id)
        *id = newId;
    // There is an edit by now, so applyEdits takes only the byte-order mark from base; the
    // positions belong to text, which may be the new skeleton.
    const QByteArray base = relsXml.trimmed().isEmpty() ? text.toUtf8() : relsXml;
    return applyEdits(base, text, edits);
}

// Reads the part to its end or to the first error. An empty result means that no error was found;
// otherwise the text gives the reader's position and message.
QString wellFormedError(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return QString();
    return QStringLiteral("line %1, column %2: %3")
        .arg(reader.lineNumber())
        .arg(reader.columnNumber())
        .arg(reader.errorString());
}

// Substitutes in the raw markup, line by line, so a placeholder is found only when neither a tag
// nor a line break splits it. The result begins with a byte-order mark and its lines end in CR LF,
// whatever the input had; empty input gives the mark alone.
QByteArray fillOpenDocumentContent(const QByteArray &contentXml, const Placeholders::Values &values)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = decodeUtf8(contentXml).split(lineBreak);
    // A final line break ends the last line; it does not begin another one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray out = Bom;
    for (const QString &line : lines) {
        out += Placeholders::substitute(line, values, Placeholders::xmlEscape).toUtf8();
        out += "\r\n";
    }
    return out;
}

// Text processors often split a placeholder over several runs. The text elements are therefore
// collected until a separator comes and substituted as one text, so that a placeholder is found
// across runs but not across paragraphs, tabs or line breaks.
QByteArray fillOoxmlPart(const QByteArray &xml, OoxmlPart part, const Placeholders::Values &values)
{
    // Group 1 is the text of a text element; group 2 a separator.
    static const QRegularExpression documentTokens(
        QStringLiteral("<w:t(?:\\s[^>]*)?(?<!/)>([^<]*)</w:t>"
                       "|(<w:p[\\s>/]|</w:p>|<w:(?:tab|br|cr)[\\s/>]|</?w:txbxContent[\\s>])"));
    // The namespace prefix is optional here. String items and inline strings end a text, and so do
    // phonetic runs, whose reading aid must not be joined to the text it belongs to.
    static const QRegularExpression spreadsheetTokens(
        QStringLiteral("<(?:\\w+:)?t(?:\\s[^>]*)?(?<!/)>([^<]*)</(?:\\w+:)?t>"
                       "|(</?(?:\\w+:)?(?:si|is|rPh)[\\s>/])"));
    const QRegularExpression &tokens =
        part == OoxmlPart::Document ? documentTokens : spreadsheetTokens;

    const QString text = decodeUtf8(xml);
    QList<Edit> edits;
    QList<Segment> group;
    auto flush = [&] {
        if (group.isEmpty())
            return;
        substituteSegments(group, values);
        for (const Segment &s : group) {
            // An unchanged segment makes no edit and keeps its exact markup, including the way its
            // entities were written.
            if (s.text == s.original)
                continue;
            const QStringView openTag = QStringView(text).mid(s.tagStart, s.tagEnd - s.tagStart);
            // Covers the start tag and the text but not the end tag, which stays in place.
            edits.append({s.tagStart, s.textEnd - s.tagStart,
                          preserveSpace(openTag) + Placeholders::xmlEscape(s.text)});
        }
        group.clear();
    };
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Group 2 has no position when the match is a text element.
        if (m.capturedStart(2) >= 0) {
            flush();
            continue;
        }
        const QString decoded = xmlUnescape(m.capturedView(1));
        group.append({m.capturedStart(0), m.capturedStart(1), m.capturedEnd(1), decoded, decoded});
    }
    // The last group may have no separator behind it.
    flush();
    return applyEdits(xml, text, edits);
}

// Fills placeholders in the addresses of hyperlinks, which a package keeps in its relationships
// and not in the text. Relationships of other types are left alone.
QByteArray fillHyperlinkTargets(const QByteArray &relsXml, const Placeholders::Values &values)
{
    static const QRegularExpression relationship(QStringLiteral("<Relationship\\s[^>]*>"));
    static const QRegularExpression hyperlink(
        QStringLiteral("\\bType=\"http://schemas\\.openxmlformats\\.org/officeDocument/2006/"
                       "relationships/hyperlink\""));
    static const QRegularExpression target(QStringLiteral("\\bTarget=\"([^\"]*)\""));
    const QString text = decodeUtf8(relsXml);
    QList<Edit> edits;
    auto it = relationship.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!m.capturedView().contains(hyperlink))
            continue;
        // Searching the whole text from the tag's start gives positions that can be used for an
        // edit. A match that ends behind the tag belongs to a later relationship and is refused.
        const auto t = target.match(text, m.capturedStart());
        if (!t.hasMatch() || t.capturedEnd() > m.capturedEnd())
            continue;
        const QString address = xmlUnescape(t.capturedView(1));
        // No escape function is passed, because the filled address is escaped as a whole when it
        // is written; escaping the values here as well would do it twice.
        const QString filled = Placeholders::substitute(address, values);
        if (filled != address)
            edits.append(
                {t.capturedStart(1), t.capturedLength(1), Placeholders::xmlEscape(filled)});
    }
    return applyEdits(relsXml, text, edits);
}

// Looks for each name first as a single mark, then as a range with start and end mark. Only the
// first place of a name is filled, and names the part does not have are passed over.
QByteArray setOpenDocumentBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found)
{
    const QString text = decodeUtf8(xml);
    QList<Edit> edits;
    int count = 0;
    for (const auto &[name, value] : bookmarks) {
        const QString quoted =
            QStringLiteral("[^>]*\\btext:name=\"%1\"[^>]*/>").arg(QRegularExpression::escape(name));
        // The blank required behind the element name keeps this pattern from matching the start
        // and end marks of a range.
        const QRegularExpression point(QStringLiteral("<text:bookmark\\s") + quoted);
        const QRegularExpression start(QStringLiteral("<text:bookmark-start\\s") + quoted);
        const QRegularExpression end(QStringLiteral("<text:bookmark-end\\s") + quoted);
        const QString escaped = Placeholders::xmlEscape(value);
        if (const auto m = point.match(text); m.hasMatch()) {
            // A single mark encloses no text, so the value is inserted behind it and nothing is
            // replaced.
            edits.append({m.capturedEnd(), 0, escaped});
            ++count;
            continue;
        }
        const auto s = start.match(text);
        if (!s.hasMatch())
            continue;
        const auto e = end.match(text, s.capturedEnd());
        ++count;
        // A start mark without an end has no known extent; the value goes directly behind it and
        // no text is removed.
        if (!e.hasMatch()) {
            edits.append({s.capturedEnd(), 0, escaped});
            continue;
        }
        const QStringView inside =
            QStringView(text).mid(s.capturedEnd(), e.capturedStart() - s.capturedEnd());
        static const QRegularExpression paragraph(QStringLiteral("</?text:(?:p|h)[\\s>/]"));
        if (inside.contains(paragraph))
            // A range over several paragraphs keeps them; the value comes first.
            edits.append({s.capturedEnd(), 0, escaped});
        else
            edits.append({s.capturedEnd(), inside.size(), escaped});
    }
    if (found)
        *found = count;
    return applyEdits(xml, text, edits);
}

// Adds each value as a run of its own and leaves the text of the bookmark as it is, unlike the
// OpenDocument filler, which replaces it.
QByteArray insertAfterWordBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found)
{
    const QString text = decodeUtf8(xml);
    QList<Edit> edits;
    int count = 0;
    static const QRegularExpression idAttribute(QStringLiteral("\\bw:id=\"([^\"]*)\""));
    static const QRegularExpression paragraphStart(QStringLiteral("<w:p[\\s>]"));
    for (const auto &[name, value] : bookmarks) {
        const QRegularExpression start(
            QStringLiteral("<w:bookmarkStart\\s[^>]*\\bw:name=\"%1\"[^>]*>")
                .arg(QRegularExpression::escape(name)));
        const auto s = start.match(text);
        if (!s.hasMatch())
            continue;
        // The end mark carries no name; it belongs to its start mark through the id.
        const QString id = idAttribute.match(s.capturedView()).captured(1);
        const QRegularExpression end(QStringLiteral("<w:bookmarkEnd\\s[^>]*\\bw:id=\"%1\"[^>]*>")
                                         .arg(QRegularExpression::escape(id)));
        const auto e = end.match(text, s.capturedEnd());
        // Without an end mark the value goes behind the start mark.
        qsizetype at = e.hasMatch() ? e.capturedEnd() : s.capturedEnd();
        // A run belongs inside a paragraph: a bookmark ending between paragraphs gets its value at
        // the end of the paragraph before.
        const qsizetype open = text.lastIndexOf(paragraphStart, at);
        const qsizetype close = text.lastIndexOf(QLatin1String("</w:p>"), at);
        if (open < 0 || close > open) {
            // No paragraph ends before the mark, so there is none to take the value; the bookmark
            // is skipped and not counted.
            if (close < 0)
                continue;
            at = close;
        }
        // The run has no properties of its own, so a neighbouring run's direct formatting does not
        // carry over to the value. Blanks at the value's ends are kept.
        edits.append({at, 0,
                      QStringLiteral("<w:r><w:t xml:space=\"preserve\">") +
                          Placeholders::xmlEscape(value) + QStringLiteral("</w:t></w:r>")});
        ++count;
    }
    if (found)
        *found = count;
    return applyEdits(xml, text, edits);
}

} // namespace XmlFillers
