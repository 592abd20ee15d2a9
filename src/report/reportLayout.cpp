/*
 * Turns an XML report description into a ReportLayout, or refuses it with a ReportError whose text
 * names the source. ReportLayout::read() checks a file's kind and size and passes its bytes and
 * folder to parse(), which has a Reader walk the XML once. The Reader's methods share one stream
 * cursor: those that read an element take its attributes while the cursor is on the start tag and
 * leave it on the matching end tag, which the loops calling them depend on. Rules that concern the
 * layout as a whole, such as how often a band type occurs and whether the bands fit the paper, are
 * checked after the root element has closed.
 */
#include "reportLayout.h"

#include "base/localizer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QXmlStreamReader>

// The text is held twice: what() returns it as UTF-8 for code that knows only std::exception,
// while m_text keeps the QString.
ReportError::ReportError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text)
{
}

// Returns the first band of that kind, or nullptr if the layout has none. In a layout that came
// through Reader::read() it is also the only one. The pointer goes into the bands list, so it must
// not be used after that list has changed.
const ReportBand *ReportLayout::band(ReportBand::Kind kind) const
{
    for (const ReportBand &b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

namespace {

QString notReadText(const QString &source, const QString &reason)
{
    // Both values go into one arg() call, which fills the two places in a single pass, so a
    // percent sign in the path is not taken for a placeholder.
    return translate("messageReportLayoutNotRead", "Das Layout %1 kann nicht gelesen werden: %2")
        .arg(QDir::toNativeSeparators(source), reason);
}

class Reader
{
public:
    Reader(const QByteArray &xml, const QString &folder, const QString &source)
        : m_xml(xml), m_folder(folder), m_source(source)
    {
    }

    ReportLayout read()
    {
        ReportLayout layout;
        if (!m_xml.readNextStartElement() || m_xml.name() != QLatin1String("report"))
            fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("<report> expected"));
        layout.name = attr(QStringLiteral("name"));
        // The page element may stand before, between or after the bands. Without one, the page
        // values that ReportLayout starts with stay in force.
        bool pageSeen = false;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("page")) {
                if (pageSeen)
                    fail(QStringLiteral("a second <page>"));
                pageSeen = true;
                readPage(layout);
            } else if (m_xml.name() == QLatin1String("band")) {
                // Tested before the append, so exactly MaxBands bands are accepted and the next
                // one is refused before it is read.
                if (layout.bands.size() >= ReportLayout::MaxBands)
                    fail(QStringLiteral("more than %1 bands").arg(ReportLayout::MaxBands));
                layout.bands.append(readBand());
            } else {
                fail(QStringLiteral("unknown element <%1>").arg(m_xml.name()));
            }
        }
        // readNextStartElement() returns false both at the closing tag and on broken XML, so only
        // this test tells a finished report from one that breaks off.
        if (m_xml.hasError())
            fail(m_xml.errorString());
        // Nothing may follow the root element but white space and comments.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement() || (m_xml.isCharacters() && !m_xml.isWhitespace()))
                fail(QStringLiteral("content after </report>"));
        }
        // The root's end tag has been read by now, since an earlier break would have failed above.
        // A premature end reported here therefore costs no part of the layout and is let through.
        if (m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            fail(m_xml.errorString());
        // Each comparison adds 0 or 1. Having no masterData band is allowed.
        int masters = 0;
        for (const ReportBand &b : layout.bands)
            masters += b.kind == ReportBand::MasterData;
        if (masters > 1)
            fail(QStringLiteral("more than one masterData band"));
        for (ReportBand::Kind k :
             {ReportBand::ReportTitle, ReportBand::PageHeader, ReportBand::PageFooter}) {
            int n = 0;
            for (const ReportBand &b : layout.bands)
                n += b.kind == k;
            if (n > 1)
                fail(QStringLiteral("a band type given twice"));
        }
        // Has to wait until here, because the page size and margins may come after the bands in
        // the XML.
        checkFits(layout);
        return layout;
    }

private:
    // Every refusal inside the Reader ends here. The number in brackets is the line the cursor has
    // reached, so for checks made after the root has closed it is near the end of the XML, not at
    // the band concerned. Being noreturn, it lets callers such as flag() end without a return
    // value.
    [[noreturn]] void fail(const QString &reason) const
    {
        throw ReportError(
            notReadText(m_source, QStringLiteral("%1 (%2)").arg(reason).arg(m_xml.lineNumber())));
    }

    QString attr(const QString &name) const { return m_xml.attributes().value(name).toString(); }

    // A missing and an empty attribute both give the fallback, which is not itself checked against
    // the range. Numbers are read with a decimal point whatever the user's locale.
    double number(const QString &name, double fallback, double min, double max) const
    {
        const QString text = attr(name);
        if (text.isEmpty())
            return fallback;
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !(v >= min && v <= max))
            fail(QStringLiteral("%1=\"%2\" is not a number from %3 to %4")
                     .arg(name, text.left(40))
                     .arg(min)
                     .arg(max));
        return v;
    }

    // The comparison is case sensitive, so "True" or "yes" is an error and not quietly the
    // fallback.
    bool flag(const QString &name, bool fallback) const
    {
        const QString text = attr(name);
        if (text.isEmpty())
            return fallback;
        if (text == QLatin1String("1") || text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("0") || text == QLatin1String("false"))
            return false;
        fail(QStringLiteral("%1=\"%2\" is neither 1 nor 0").arg(name, text.left(40)));
    }

    // A named size only sets the starting values, which width and height then replace one by one:
    // size="A5" with width="100" gives 100 by 210 mm. A4 or no size leaves the layout's own
    // defaults.
    void readPage(ReportLayout &layout)
    {
        const QString size = attr(QStringLiteral("size"));
        if (size.compare(QLatin1String("A5"), Qt::CaseInsensitive) == 0) {
            layout.pageWidth = 148;
            layout.pageHeight = 210;
        } else if (size.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0) {
            layout.pageWidth = 215.9;
            layout.pageHeight = 279.4;
        } else if (!size.isEmpty() && size.compare(QLatin1String("A4"), Qt::CaseInsensitive) != 0) {
            fail(QStringLiteral("unknown page size %1").arg(size.left(40)));
        }
        layout.pageWidth = number(QStringLiteral("width"), layout.pageWidth, 10, 2000);
        layout.pageHeight = number(QStringLiteral("height"), layout.pageHeight, 10, 2000);
        const QString orientation = attr(QStringLiteral("orientation"));
        if (orientation == QLatin1String("landscape"))
            layout.landscape = true;
        else if (!orientation.isEmpty() && orientation != QLatin1String("portrait"))
            fail(QStringLiteral("unknown orientation %1").arg(orientation.left(40)));
        layout.marginLeft = number(QStringLiteral("left"), layout.marginLeft, 0, 500);
        layout.marginTop = number(QStringLiteral("top"), layout.marginTop, 0, 500);
        layout.marginRight = number(QStringLiteral("right"), layout.marginRight, 0, 500);
        layout.marginBottom = number(QStringLiteral("bottom"), layout.marginBottom, 0, 500);
        // Moves to the page's end tag, ignoring anything inside. Without it the loop in read()
        // would meet that end tag itself, take it for the end of the report, and refuse a
        // following band as content after the root.
        m_xml.skipCurrentElement();
    }

    ReportBand readBand()
    {
        ReportBand band;
        const QString type = attr(QStringLiteral("type"));
        if (type == QLatin1String("reportTitle"))
            band.kind = ReportBand::ReportTitle;
        else if (type == QLatin1String("pageHeader"))
            band.kind = ReportBand::PageHeader;
        else if (type == QLatin1String("masterData"))
            band.kind = ReportBand::MasterData;
        else if (type == QLatin1String("pageFooter"))
            band.kind = ReportBand::PageFooter;
        else
            fail(QStringLiteral("unknown band type \"%1\"").arg(type.left(40)));
        band.height = number(QStringLiteral("height"), 0, 0, 2000);
        // These attributes are read for masterData only; on other bands they are ignored without
        // an error.
        if (band.kind == ReportBand::MasterData) {
            band.dataset = attr(QStringLiteral("dataset"));
            if (band.dataset.isEmpty())
                fail(QStringLiteral("masterData without dataset"));
            // The range is checked before the conversion, which cuts off a fraction: "2.9" gives 2
            // columns.
            band.columns = int(number(QStringLiteral("columns"), 1, 1, 20));
            band.columnWidth = number(QStringLiteral("columnWidth"), 0, 0, 2000);
            band.columnGap = number(QStringLiteral("columnGap"), 0, 0, 2000);
            band.rowGap = number(QStringLiteral("rowGap"), 0, 0, 2000);
        }
        while (m_xml.readNextStartElement()) {
            // The counter belongs to the Reader and is not reset per band, so the limit holds for
            // all bands of the layout together.
            if (++m_objects > ReportLayout::MaxObjects)
                fail(QStringLiteral("more than %1 objects").arg(ReportLayout::MaxObjects));
            band.objects.append(readObject());
        }
        return band;
    }

    // Reads the attributes common to all kinds first, then those of the one kind. Both ways out
    // leave the cursor on the object's end tag: readText() by reading the content, the other by
    // skipping it.
    ReportObject readObject()
    {
        ReportObject o;
        const auto name = m_xml.name();
        if (name == QLatin1String("text"))
            o.kind = ReportObject::Text;
        else if (name == QLatin1String("line"))
            o.kind = ReportObject::Line;
        else if (name == QLatin1String("picture"))
            o.kind = ReportObject::Picture;
        else
            fail(QStringLiteral("unknown object <%1>").arg(name));
        o.left = number(QStringLiteral("left"), 0, -2000, 2000);
        o.top = number(QStringLiteral("top"), 0, -2000, 2000);
        // Only a line may have a negative width or height, so it can run to the left or upwards
        // from its starting point; texts and pictures need a real box.
        o.width =
            number(QStringLiteral("width"), 0, o.kind == ReportObject::Line ? -2000 : 0, 2000);
        o.height =
            number(QStringLiteral("height"), 0, o.kind == ReportObject::Line ? -2000 : 0, 2000);
        o.visibleIf = attr(QStringLiteral("visibleIf"));
        if (o.kind == ReportObject::Text) {
            readText(o);
            return o;
        }
        if (o.kind == ReportObject::Line)
            o.lineWidth = number(QStringLiteral("lineWidth"), 0.2, 0, 50);
        else
            o.image = loadPicture(attr(QStringLiteral("file")));
        m_xml.skipCurrentElement();
        return o;
    }

    void readText(ReportObject &o)
    {
        // Testing for the attribute, not for an empty value, keeps the default of the font field
        // when it is absent, while an empty one that is present overwrites it. The values stay
        // unparsed strings, so a bad size is not noticed here.
        if (m_xml.attributes().hasAttribute(QStringLiteral("font")))
            o.font.family = attr(QStringLiteral("font"));
        if (m_xml.attributes().hasAttribute(QStringLiteral("size")))
            o.font.size = attr(QStringLiteral("size"));
        if (m_xml.attributes().hasAttribute(QStringLiteral("bold")))
            o.font.bold = attr(QStringLiteral("bold"));
        if (m_xml.attributes().hasAttribute(QStringLiteral("italic")))
            o.font.italic = attr(QStringLiteral("italic"));
        Qt::Alignment h = Qt::AlignLeft;
        const QString align = attr(QStringLiteral("align"));
        if (align == QLatin1String("center"))
            h = Qt::AlignHCenter;
        else if (align == QLatin1String("right"))
            h = Qt::AlignRight;
        else if (!align.isEmpty() && align != QLatin1String("left"))
            fail(QStringLiteral("unknown align \"%1\"").arg(align.left(40)));
        Qt::Alignment v = Qt::AlignTop;
        const QString valign = attr(QStringLiteral("valign"));
        if (valign == QLatin1String("center"))
            v = Qt::AlignVCenter;
        else if (valign == QLatin1String("bottom"))
            v = Qt::AlignBottom;
        else if (!valign.isEmpty() && valign != QLatin1String("top"))
            fail(QStringLiteral("unknown valign \"%1\"").arg(valign.left(40)));
        o.align = h | v;
        o.wordWrap = flag(QStringLiteral("wordWrap"), true);
        o.stretch = flag(QStringLiteral("stretch"), false);
        const QString frame = attr(QStringLiteral("frame"));
        // Sides are combined as bits, so order and repeats do not matter: "left, top" sets two
        // bits, and "all,left" is the same as "all". An empty part as in "left,,top" is skipped,
        // but a part made of blanks is refused as unknown.
        for (const QString &side : frame.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString s = side.trimmed();
            if (s == QLatin1String("all"))
                o.frame |= ReportObject::FrameLeft | ReportObject::FrameTop |
                           ReportObject::FrameRight | ReportObject::FrameBottom;
            else if (s == QLatin1String("left"))
                o.frame |= ReportObject::FrameLeft;
            else if (s == QLatin1String("top"))
                o.frame |= ReportObject::FrameTop;
            else if (s == QLatin1String("right"))
                o.frame |= ReportObject::FrameRight;
            else if (s == QLatin1String("bottom"))
                o.frame |= ReportObject::FrameBottom;
            else
                fail(QStringLiteral("unknown frame side \"%1\"").arg(s.left(40)));
        }
        o.frameWidth = number(QStringLiteral("frameWidth"), 0.2, 0, 50);
        // Must come after all attributes, because it moves the cursor to the end tag, where there
        // are none left to read. A nested element counts as an error, which the next test turns
        // into a ReportError.
        o.text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            fail(m_xml.errorString());
    }

    // The path is cleaned before it is tested, so "sub/../logo.png" becomes "logo.png" and passes,
    // while "a/../../b.png" becomes "../b.png" and is refused. With an empty folder there is
    // nothing to resolve against, and every picture is refused.
    QImage loadPicture(const QString &file) const
    {
        if (file.isEmpty())
            fail(QStringLiteral("<picture> without file"));
        // Only files beside the layout or below it: a layout cannot make the program read
        // anything else of the user's.
        if (m_folder.isEmpty() || QDir::isAbsolutePath(file) ||
            QDir::cleanPath(file).startsWith(QLatin1String("..")))
            fail(
                QStringLiteral("the picture %1 is not in the layout's folder").arg(file.left(200)));
        const QString path = QDir(m_folder).filePath(QDir::cleanPath(file));
        const QFileInfo info(path);
        const QString pictureError =
            translate("messageReportPicture", "Das Bild %1 kann nicht geladen werden.")
                .arg(QDir::toNativeSeparators(path));
        if (!info.isFile() || info.size() > ReportLayout::MaxPictureBytes)
            fail(pictureError);
        // A picture placed many times is decoded once; the objects share its pixels.
        const QString key = info.canonicalFilePath();
        if (const auto known = m_pictures.constFind(key); known != m_pictures.constEnd())
            return known.value();
        QImageReader reader(path);
        // Asks for the dimensions before decoding, so that a small file declaring a huge image is
        // refused before memory is taken for its pixels. A file whose size the reader cannot tell
        // is refused too.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > ReportLayout::MaxPictureSide ||
            size.height() > ReportLayout::MaxPictureSide)
            fail(pictureError);
        QImage image = reader.read();
        if (image.isNull())
            fail(pictureError);
        m_pictures.insert(key, image);
        return image;
    }

    // With 297 mm of paper height and margins of 10 mm above and below, 277 mm are printable;
    // title, header and footer of 30, 20 and 15 mm take 65 and pass. A sum equal to the printable
    // height is refused, as it leaves nothing for rows. The masterData height is not counted, and
    // a band without a height counts as 0.
    void checkFits(const ReportLayout &layout) const
    {
        const double printable = layout.paperHeight() - layout.marginTop - layout.marginBottom;
        const double width = layout.paperWidth() - layout.marginLeft - layout.marginRight;
        if (printable <= 1 || width <= 1)
            fail(QStringLiteral("the margins leave no room on the page"));
        double fixed = 0;
        for (const ReportBand &b : layout.bands)
            if (b.kind != ReportBand::MasterData)
                fixed += b.height;
        if (fixed >= printable)
            fail(QStringLiteral("the title, header and footer bands are higher than the page"));
    }

    QXmlStreamReader m_xml;
    QString m_folder;
    QString m_source;
    int m_objects = 0;
    // Mutable because loadPicture() is const and still fills it. It lives as long as the Reader,
    // so pictures are shared within one layout, not between layouts.
    mutable QHash<QString, QImage> m_pictures; // by canonical path
};

} // namespace

// The size is tested here as well as in read(), because callers may pass bytes that did not come
// from a file. The folder is where pictures are looked for; sourceName appears only in messages.
ReportLayout ReportLayout::parse(const QByteArray &xml, const QString &folder,
                                 const QString &sourceName)
{
    if (xml.size() > MaxFileBytes)
        throw ReportError(notReadText(
            sourceName, translate("messageReportLayoutTooLarge", "die Datei ist größer als %1 MB")
                            .arg(MaxFileBytes / (1024 * 1024))));
    return Reader(xml, folder, sourceName).read();
}

ReportLayout ReportLayout::read(const QString &fileName)
{
    // Opening a FIFO (or a link to one) would wait for a writer for ever; a device is no layout
    // either.
    const QFileInfo info(fileName);
    // A path that does not exist passes this test on purpose of the order: open() then fails and
    // supplies the system's own reason for the message.
    if (info.exists() && !info.isFile())
        throw ReportError(notReadText(
            fileName, translate("messageReportLayoutNotFile", "es ist keine gewöhnliche Datei")));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(notReadText(fileName, file.errorString()));
    if (file.size() > MaxFileBytes)
        throw ReportError(notReadText(
            fileName, translate("messageReportLayoutTooLarge", "die Datei ist größer als %1 MB")
                          .arg(MaxFileBytes / (1024 * 1024))));
    // Asks for one byte more than allowed. If the file has grown since the size test, parse() sees
    // the extra byte and reports it as too large, instead of the XML being cut off at the limit
    // and reported as broken.
    const QByteArray xml = file.read(MaxFileBytes + 1);
    ReportLayout layout = parse(xml, QFileInfo(fileName).absolutePath(), fileName);
    // A layout without a name takes that of its file up to the last dot: "list.small.xml" gives
    // "list.small". Only read() does this; parse() leaves the name empty.
    if (layout.name.isEmpty())
        layout.name = QFileInfo(fileName).completeBaseName();
    return layout;
}
