#include "xmlFillers.h"

#include <QRegularExpression>

#include <algorithm>

namespace XmlFillers {

namespace {
const QByteArray Bom("\xEF\xBB\xBF");

QString decodeUtf8(const QByteArray &xml)
{
    QString text = QString::fromUtf8(xml);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// A replacement of a span of the original text.
struct Edit {
    qsizetype start;
    qsizetype length;
    QString text;
};

// xml with the edits made on its decoded text; unchanged without edits, and keeping its
// byte-order mark.
QByteArray applyEdits(const QByteArray &xml, const QString &text, QList<Edit> edits)
{
    if (edits.isEmpty())
        return xml;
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
    QString original;
    QString text;
};

// Replaces the placeholders in the text the segments form together; a placeholder's value goes
// into the segment of its first character, its other characters leave their segments.
void substituteSegments(QList<Segment> &segs, const Placeholders::Values &values)
{
    for (const auto &[placeholder, value] : values) {
        QString full;
        for (const Segment &s : segs)
            full += s.text;
        qsizetype from = 0;
        qsizetype idx;
        while (!placeholder.isEmpty() && (idx = full.indexOf(placeholder, from)) >= 0) {
            qsizetype si = 0, off = idx;
            while (off >= segs[si].text.size()) {
                off -= segs[si].text.size();
                ++si;
            }
            qsizetype left = placeholder.size();
            for (qsizetype sj = si, o = off; left > 0; ++sj, o = 0) {
                const qsizetype take = qMin(left, segs[sj].text.size() - o);
                segs[sj].text.remove(o, take);
                left -= take;
            }
            segs[si].text.insert(off, value);
            full.replace(idx, placeholder.size(), value);
            from = idx + value.size();
        }
    }
}

QString preserveSpace(QStringView openTag)
{
    if (openTag.contains(QLatin1String("xml:space=")))
        return openTag.toString();
    return openTag.chopped(1).toString() + QStringLiteral(" xml:space=\"preserve\">");
}
} // namespace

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
            if (ok && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
                code = char32_t(v);
        }
        if (!code) {
            out += c;
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i = semi;
    }
    return out;
}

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

QByteArray fillOoxmlPart(const QByteArray &xml, OoxmlPart part, const Placeholders::Values &values)
{
    // Group 1 is the text of a text element; group 2 a separator.
    static const QRegularExpression documentTokens(
        QStringLiteral("<w:t(?:\\s[^>]*)?(?<!/)>([^<]*)</w:t>"
                       "|(<w:p[\\s>/]|</w:p>|<w:(?:tab|br|cr)[\\s/>]|</?w:txbxContent[\\s>])"));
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
            if (s.text == s.original)
                continue;
            const QStringView openTag = QStringView(text).mid(s.tagStart, s.tagEnd - s.tagStart);
            edits.append({s.tagStart, s.textEnd - s.tagStart,
                          preserveSpace(openTag) + Placeholders::xmlEscape(s.text)});
        }
        group.clear();
    };
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(2) >= 0) {
            flush();
            continue;
        }
        const QString decoded = xmlUnescape(m.capturedView(1));
        group.append({m.capturedStart(0), m.capturedStart(1), m.capturedEnd(1), decoded, decoded});
    }
    flush();
    return applyEdits(xml, text, edits);
}

QByteArray setOpenDocumentBookmarks(const QByteArray &xml, const Placeholders::Values &bookmarks,
                                    int *found)
{
    const QString text = decodeUtf8(xml);
    QList<Edit> edits;
    int count = 0;
    for (const auto &[name, value] : bookmarks) {
        const QString quoted =
            QStringLiteral("[^>]*\\btext:name=\"%1\"[^>]*/>").arg(QRegularExpression::escape(name));
        const QRegularExpression point(QStringLiteral("<text:bookmark\\s") + quoted);
        const QRegularExpression start(QStringLiteral("<text:bookmark-start\\s") + quoted);
        const QRegularExpression end(QStringLiteral("<text:bookmark-end\\s") + quoted);
        const QString escaped = Placeholders::xmlEscape(value);
        if (const auto m = point.match(text); m.hasMatch()) {
            edits.append({m.capturedEnd(), 0, escaped});
            ++count;
            continue;
        }
        const auto s = start.match(text);
        if (!s.hasMatch())
            continue;
        const auto e = end.match(text, s.capturedEnd());
        ++count;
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
        const QString id = idAttribute.match(s.capturedView()).captured(1);
        const QRegularExpression end(QStringLiteral("<w:bookmarkEnd\\s[^>]*\\bw:id=\"%1\"[^>]*>")
                                         .arg(QRegularExpression::escape(id)));
        const auto e = end.match(text, s.capturedEnd());
        qsizetype at = e.hasMatch() ? e.capturedEnd() : s.capturedEnd();
        // A run belongs inside a paragraph: a bookmark ending between paragraphs gets its value at
        // the end of the paragraph before.
        const qsizetype open = text.lastIndexOf(paragraphStart, at);
        const qsizetype close = text.lastIndexOf(QLatin1String("</w:p>"), at);
        if (open < 0 || close > open) {
            if (close < 0)
                continue;
            at = close;
        }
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
