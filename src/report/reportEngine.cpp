#include "reportEngine.h"

#include "pdfInfo.h"

#include "base/dateFormat.h"
#include "base/fileReplace.h"
#include "base/localizer.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

ReportRowsDataSet::ReportRowsDataSet(QString name, QStringList fields,
                                     QList<QHash<QString, QVariant>> rows)
    : m_name(std::move(name)), m_fields(std::move(fields)), m_rows(std::move(rows))
{
}

QVariant ReportRowsDataSet::value(const QString &field) const
{
    if (eof())
        return {};
    return m_rows.at(m_row).value(field);
}

namespace ReportValue {
QString quoted(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString number(double value)
{
    return QString::number(value, 'g', 15);
}
} // namespace ReportValue

namespace {

constexpr double MmPerInch = 25.4;
// Text is measured at this resolution, fine enough for every device it is painted on.
constexpr int MeasureDpi = 720;

QString expressionError(const QString &expression, const QString &reason)
{
    return translate("messageReportExpression",
                     "Der Ausdruck [%1] kann nicht ausgewertet werden: %2")
        .arg(expression.left(200), reason);
}

// A string constant: enclosed in single quotes, every quote inside doubled.
bool isConstant(const QString &text)
{
    if (text.size() < 2 || !text.startsWith(QLatin1Char('\'')) || !text.endsWith(QLatin1Char('\'')))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        if (text.at(i) != QLatin1Char('\''))
            continue;
        if (i + 1 >= text.size() - 1 || text.at(i + 1) != QLatin1Char('\''))
            return false;
        ++i;
    }
    return true;
}

QString unquote(const QString &text)
{
    QString inner = text.mid(1, text.size() - 2);
    inner.replace(QLatin1String("''"), QLatin1String("'"));
    return inner;
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok && !text.isEmpty();
}

QString display(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDate:
        return DateFormat::shortDate(value.toDate());
    case QMetaType::QDateTime:
        return DateFormat::dateTime(value.toDateTime());
    case QMetaType::Double:
        return ReportValue::number(value.toDouble());
    default:
        return value.toString();
    }
}

const QImage &measureDevice()
{
    static const QImage image = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(int(MeasureDpi / 0.0254 + 0.5));
        i.setDotsPerMeterY(int(MeasureDpi / 0.0254 + 0.5));
        return i;
    }();
    return image;
}

void translateItem(ReportItem &item, double dx, double dy)
{
    item.rect.translate(dx, dy);
    item.line.translate(dx, dy);
}

} // namespace

ReportEngine::ReportEngine(ReportLayout layout) : m_layout(std::move(layout))
{
    m_totalPagesMark = QString(QChar(0xE000)) + QStringLiteral("TotalPages") + QChar(0xE001);
}

void ReportEngine::setVariable(const QString &name, const QString &expression)
{
    m_variables.insert(name, expression);
}

QString ReportEngine::expand(const QString &text) const
{
    QStringList stack;
    return expand(text, stack);
}

QString ReportEngine::variable(const QString &name) const
{
    QStringList stack;
    return variable(name, stack);
}

QString ReportEngine::expand(const QString &text, QStringList &stack) const
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        // The closing bracket, skipping quoted parts ("field" names, 'constants').
        qsizetype close = -1;
        QChar quote;
        for (qsizetype k = open + 1; k < text.size(); ++k) {
            const QChar c = text.at(k);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char(']')) {
                close = k;
                break;
            } else if (c == QLatin1Char('[') || c == QLatin1Char('\n')) {
                break;
            }
        }
        if (close < 0) {
            // A bracket without its end is text.
            out += QStringView(text).mid(i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out += QStringView(text).mid(i, open - i);
        out += evaluate(text.mid(open + 1, close - open - 1), stack);
        if (out.size() > MaxTextLength)
            throw ReportError(expressionError(
                text.mid(open + 1, close - open - 1),
                translate("messageReportTextTooLong", "der Text wird länger als %1 Zeichen")
                    .arg(MaxTextLength)));
        i = close + 1;
    }
    return out;
}

QString ReportEngine::evaluate(const QString &expression, QStringList &stack) const
{
    if (++m_evaluations > MaxEvaluations)
        throw ReportError(translate("messageReportTooLarge",
                                    "Der Report ist zu groß: mehr als %1 Ausdrücke oder Zeichen.")
                              .arg(MaxEvaluations));
    const QString e = expression.trimmed();
    static const QRegularExpression field(QStringLiteral(
        R"re(^([A-Za-z_][A-Za-z0-9_]*)\.(?:"([^"]*)"|([A-Za-z_][A-Za-z0-9_]*))$)re"));
    static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*$)"));
    if (const auto m = field.match(e); m.hasMatch()) {
        if (!m_dataSet || m_dataSet->name() != m.captured(1))
            throw ReportError(expressionError(
                e, translate("messageReportUnknownDataset", "Datenquelle %1 unbekannt")
                       .arg(m.captured(1))));
        const QString name = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
        if (!m_dataSet->fields().contains(name))
            throw ReportError(expressionError(
                e, translate("messageReportUnknownField", "Feld %1 unbekannt").arg(name)));
        return display(m_dataSet->value(name));
    }
    if (isConstant(e))
        return unquote(e);
    if (isNumber(e))
        return e;
    if (identifier.match(e).hasMatch())
        return variable(e, stack);
    throw ReportError(
        expressionError(e, translate("messageReportSyntax", "unbekannte Schreibweise")));
}

QString ReportEngine::variable(const QString &name, QStringList &stack) const
{
    if (name == QLatin1String("Page"))
        return QString::number(m_page);
    if (name == QLatin1String("TotalPages"))
        return m_totalPagesMark;
    if (name == QLatin1String("Date"))
        return DateFormat::shortDate(QDate::currentDate());
    const auto it = m_variables.constFind(name);
    if (it == m_variables.cend())
        throw ReportError(expressionError(
            name, translate("messageReportUnknownVariable", "Variable %1 unbekannt").arg(name)));
    if (stack.contains(name))
        throw ReportError(expressionError(
            name,
            translate("messageReportSelfReference", "die Variable %1 verweist auf sich selbst")
                .arg(stack.join(QLatin1String(" > ")) + QLatin1String(" > ") + name)));
    if (stack.size() >= MaxDepth)
        throw ReportError(expressionError(
            name,
            translate("messageReportTooDeep", "mehr als %1 Variablen ineinander").arg(MaxDepth)));
    const QString value = it.value().trimmed();
    if (isConstant(value))
        return unquote(value);
    if (isNumber(value))
        return value;
    stack.append(name);
    QString result = expand(it.value(), stack);
    stack.removeLast();
    return result;
}

QFont ReportEngine::font(const ReportFont &style) const
{
    // A style without expressions gives the same font on every row: it is made once.
    const auto fixed = [](const QString &part) { return !part.contains(QLatin1Char('[')); };
    const bool constant =
        fixed(style.family) && fixed(style.size) && fixed(style.bold) && fixed(style.italic);
    if (constant) {
        const auto it = m_fixedFonts.find(&style);
        if (it != m_fixedFonts.end())
            return it->second;
    }
    QFont f(expand(style.family));
    bool ok = false;
    double size = expand(style.size).toDouble(&ok);
    if (!ok || !(size >= 1 && size <= 400))
        size = 10;
    f.setPointSizeF(size);
    const auto on = [this](const QString &text) {
        const QString v = expand(text).trimmed();
        return v == QLatin1String("1") ||
               v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    };
    f.setBold(on(style.bold));
    f.setItalic(on(style.italic));
    if (constant)
        m_fixedFonts.emplace(&style, f);
    return f;
}

double ReportEngine::textHeight(const QString &text, const QFont &font, double width,
                                bool wrap) const
{
    const QFontMetricsF metrics(font, &measureDevice());
    const double px = width * MeasureDpi / MmPerInch;
    const int flags = wrap ? int(Qt::TextWordWrap) : 0;
    const QRectF r = metrics.boundingRect(QRectF(0, 0, std::max(px, 1.0), 1e7), flags, text);
    return r.height() * MmPerInch / MeasureDpi;
}

double ReportEngine::grownHeight(const ReportObject &o, const QString &text,
                                 const QFont &font) const
{
    const qint64 measure = m_measure++;
    if (m_measures == Measures::Replay) {
        if (m_grownAt < m_grown.size() && m_grown[m_grownAt].first == measure)
            return m_grown[m_grownAt++].second;
        return o.height;
    }
    if (fitsOneLine(o, text, font))
        return o.height;
    const double height = std::max(o.height, textHeight(text, font, o.width, o.wordWrap));
    // Most texts fit their objects: only the others are kept.
    if (m_measures == Measures::Record && height != o.height)
        m_grown.emplace_back(measure, height);
    return height;
}

bool ReportEngine::fitsOneLine(const ReportObject &o, const QString &text, const QFont &font) const
{
    // Latin-1 text without breaks, in a font that holds every glyph of it, stands on one line
    // of the font's height when the sum of its advances, with room for kerning, is narrower
    // than the object: it is measured only otherwise.
    const QString key = font.key();
    auto it = m_fitMetrics.constFind(key);
    if (it == m_fitMetrics.cend()) {
        auto metrics = std::make_shared<FitMetrics>();
        const QFontMetricsF fm(font, &measureDevice());
        metrics->lineHeight =
            fm.boundingRect(QRectF(0, 0, 1e7, 1e7), int(Qt::TextWordWrap), QStringLiteral("Xg"))
                .height() *
            MmPerInch / MeasureDpi;
        for (int c = 0x20; c <= 0xFF; ++c) {
            const QChar ch(c);
            metrics->advance[size_t(c - 0x20)] =
                c < 0x7F || c > 0xA0
                    ? (fm.inFontUcs4(uint(c)) ? fm.horizontalAdvance(ch)
                                              : std::numeric_limits<double>::infinity())
                    : std::numeric_limits<double>::infinity();
        }
        it = m_fitMetrics.insert(key, std::move(metrics));
    }
    const FitMetrics &metrics = **it;
    if (metrics.lineHeight > o.height)
        return false;
    const double room = o.width * MeasureDpi / MmPerInch;
    double width = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c > 0xFF || c == 0xAD)
            return false;
        width += metrics.advance[size_t(c - 0x20)];
    }
    return width * 1.1 + 10 < room;
}

bool ReportEngine::visible(const ReportObject &o) const
{
    // Conditions joined by "&" must all hold.
    for (const QString &part : o.visibleIf.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        QString condition = part.trimmed();
        const bool negate = condition.startsWith(QLatin1Char('!'));
        if (negate)
            condition.remove(0, 1);
        const QString v = expand(condition).trimmed();
        const bool set = !v.isEmpty() && v != QLatin1String("0");
        if (set == negate)
            return false;
    }
    return true;
}

double ReportEngine::placeBand(const ReportBand &band, double x, double y, QList<ReportItem> &items,
                               double maxHeight) const
{
    double height = band.height;
    if (m_counting) {
        // The height alone: the objects' own, or a growing text's.
        for (const ReportObject &o : band.objects) {
            if (!visible(o))
                continue;
            const double h = o.kind == ReportObject::Text && o.stretch
                                 ? grownHeight(o, expand(o.text), font(o.font))
                                 : o.height;
            height = std::max(height, o.top + h);
        }
        return std::min(height, maxHeight);
    }
    QList<ReportItem> placed;
    for (const ReportObject &o : band.objects) {
        if (!visible(o))
            continue;
        ReportItem item;
        item.kind = o.kind;
        item.rect = QRectF(x + o.left, y + o.top, o.width, o.height);
        switch (o.kind) {
        case ReportObject::Text: {
            item.text = expand(o.text);
            item.font = font(o.font);
            item.align = o.align;
            item.wordWrap = o.wordWrap;
            item.frame = o.frame;
            item.frameWidth = o.frameWidth;
            if (o.stretch)
                item.rect.setHeight(grownHeight(o, item.text, item.font));
            break;
        }
        case ReportObject::Line:
            item.line = QLineF(x + o.left, y + o.top, x + o.left + o.width, y + o.top + o.height);
            item.lineWidth = o.lineWidth;
            break;
        case ReportObject::Picture:
            item.image = o.image;
            break;
        }
        height = std::max(height, o.top + item.rect.height());
        if (++m_reportObjects > MaxReportObjects && m_keepAll)
            throw ReportError(
                translate("messageReportTooManyObjects", "Der Report hätte mehr als %1 Objekte.")
                    .arg(MaxReportObjects));
        m_reportText += item.text.size();
        if (m_reportText > MaxReportText && m_keepAll)
            throw ReportError(translate("messageReportTooLarge",
                                        "Der Report ist zu groß: mehr als %1 Ausdrücke oder "
                                        "Zeichen.")
                                  .arg(MaxReportText));
        placed.append(std::move(item));
    }
    height = std::min(height, maxHeight);
    // What a band clipped to the page cannot hold is cut at its lower edge.
    for (ReportItem &item : placed)
        if (item.rect.bottom() > y + height)
            item.rect.setBottom(std::max(item.rect.top(), y + height));
    items.append(placed);
    return height;
}

PreparedReport ReportEngine::sheet() const
{
    PreparedReport report;
    report.title = m_layout.name;
    report.paperWidth = m_layout.paperWidth();
    report.paperHeight = m_layout.paperHeight();
    report.landscape = m_layout.landscape;
    return report;
}

int ReportEngine::layOut(const std::function<void(ReportPage &)> &pageDone, bool keepAll)
{
    m_evaluations = 0;
    m_reportText = 0;
    m_reportObjects = 0;
    m_measure = 0;
    m_grownAt = 0;
    m_keepAll = keepAll;
    m_fixedFonts.clear();
    const double paperWidth = m_layout.paperWidth();
    const double paperHeight = m_layout.paperHeight();
    const double left = m_layout.marginLeft;
    const double top = m_layout.marginTop;
    const double printableWidth = paperWidth - left - m_layout.marginRight;
    const double bottom = paperHeight - m_layout.marginBottom;
    const ReportBand *title = m_layout.band(ReportBand::ReportTitle);
    const ReportBand *header = m_layout.band(ReportBand::PageHeader);
    const ReportBand *footer = m_layout.band(ReportBand::PageFooter);
    const ReportBand *master = m_layout.band(ReportBand::MasterData);
    const double footerTop = bottom - (footer ? footer->height : 0);
    double y = top;
    int pages = 0;
    ReportPage page;
    // A band of thousands of lines repeated on one page stops here, before its memory runs out.
    const auto checkPage = [](qsizetype objects) {
        if (objects > MaxPageObjects)
            throw ReportError(translate("messageReportPageObjects",
                                        "Eine Seite des Reports hätte mehr als %1 Objekte.")
                                  .arg(MaxPageObjects));
    };

    const auto startPage = [&] {
        if (pages >= MaxPages)
            throw ReportError(
                translate("messageReportTooManyPages", "Der Report hätte mehr als %1 Seiten.")
                    .arg(MaxPages));
        page = ReportPage();
        m_page = ++pages;
        y = top;
        QList<ReportItem> &items = page.items;
        if (title && m_page == 1)
            y += placeBand(*title, left, y, items, footerTop - y);
        if (header)
            y += placeBand(*header, left, y, items, footerTop - y);
        checkPage(items.size());
    };
    const auto endPage = [&] {
        if (footer)
            placeBand(*footer, left, footerTop, page.items, footer->height);
        checkPage(page.items.size());
        pageDone(page);
    };
    startPage();
    if (master) {
        if (!m_dataSet || m_dataSet->name() != master->dataset)
            throw ReportError(translate("messageReportUnknownDataset", "Datenquelle %1 unbekannt")
                                  .arg(master->dataset));
        const int columns = std::max(1, master->columns);
        const double columnWidth =
            master->columnWidth > 0
                ? master->columnWidth
                : (printableWidth - master->columnGap * (columns - 1)) / columns;
        const double roomOnEmptyPage = footerTop - y;
        int rowsOnPage = 0;
        m_dataSet->first();
        while (!m_dataSet->eof()) {
            QList<ReportItem> row;
            double rowHeight = 0;
            for (int c = 0; c < columns && !m_dataSet->eof(); ++c) {
                rowHeight = std::max(
                    rowHeight, placeBand(*master, left + c * (columnWidth + master->columnGap), 0,
                                         row, roomOnEmptyPage));
                m_dataSet->next();
                checkPage(row.size());
            }
            if (rowsOnPage > 0 && y + rowHeight > footerTop + 1e-6) {
                endPage();
                startPage();
                rowsOnPage = 0;
            }
            rowHeight = std::min(rowHeight, std::max(footerTop - y, 0.0));
            for (ReportItem &item : row) {
                translateItem(item, 0, y);
                if (item.rect.bottom() > y + rowHeight)
                    item.rect.setBottom(std::max(item.rect.top(), y + rowHeight));
            }
            checkPage(page.items.size() + row.size());
            page.items.append(std::move(row));
            y += rowHeight + master->rowGap;
            ++rowsOnPage;
        }
    }
    endPage();
    return pages;
}

PreparedReport ReportEngine::prepare()
{
    m_measures = Measures::Take;
    PreparedReport report = sheet();
    layOut([&report](ReportPage &page) { report.pages.append(std::move(page)); }, true);
    const QString total = QString::number(report.pages.size());
    for (ReportPage &page : report.pages)
        for (ReportItem &item : page.items)
            if (item.kind == ReportObject::Text)
                item.text.replace(m_totalPagesMark, total);
    return report;
}

void PreparedReport::paintPage(int page, QPainter &painter) const
{
    if (page < 0 || page >= pages.size())
        return;
    pages.at(page).paint(painter);
}

void ReportPage::paint(QPainter &painter) const
{
    QPaintDevice *device = painter.device();
    const double sx = device->logicalDpiX() / MmPerInch;
    const double sy = device->logicalDpiY() / MmPerInch;
    const auto toDevice = [sx, sy](const QRectF &r) {
        return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
    };
    painter.save();
    for (const ReportItem &item : items) {
        switch (item.kind) {
        case ReportObject::Text: {
            const QRectF r = toDevice(item.rect);
            painter.save();
            painter.setClipRect(r.adjusted(-1, -1, 1, 1));
            painter.setFont(item.font);
            painter.setPen(Qt::black);
            painter.drawText(r, int(item.align) | (item.wordWrap ? int(Qt::TextWordWrap) : 0),
                             item.text);
            painter.restore();
            if (item.frame) {
                painter.setPen(QPen(Qt::black, std::max(item.frameWidth * sx, 1.0)));
                if (item.frame & ReportObject::FrameLeft)
                    painter.drawLine(r.topLeft(), r.bottomLeft());
                if (item.frame & ReportObject::FrameTop)
                    painter.drawLine(r.topLeft(), r.topRight());
                if (item.frame & ReportObject::FrameRight)
                    painter.drawLine(r.topRight(), r.bottomRight());
                if (item.frame & ReportObject::FrameBottom)
                    painter.drawLine(r.bottomLeft(), r.bottomRight());
            }
            break;
        }
        case ReportObject::Line:
            painter.setPen(QPen(Qt::black, std::max(item.lineWidth * sx, 1.0)));
            painter.drawLine(QLineF(item.line.x1() * sx, item.line.y1() * sy, item.line.x2() * sx,
                                    item.line.y2() * sy));
            break;
        case ReportObject::Picture: {
            const QRectF r = toDevice(item.rect);
            if (item.image.isNull() || r.isEmpty())
                break;
            // Scaled to fit, keeping its proportions.
            QSizeF size = item.image.size();
            size.scale(r.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(r.topLeft(), size), item.image);
            break;
        }
        }
    }
    painter.restore();
}

QStringList PreparedReport::pageTexts(int page) const
{
    QList<const ReportItem *> texts;
    if (page < 0 || page >= pages.size())
        return {};
    for (const ReportItem &item : pages.at(page).items)
        if (item.kind == ReportObject::Text && !item.text.trimmed().isEmpty())
            texts.append(&item);
    std::stable_sort(texts.begin(), texts.end(), [](const ReportItem *a, const ReportItem *b) {
        if (std::abs(a->rect.top() - b->rect.top()) > 0.5)
            return a->rect.top() < b->rect.top();
        return a->rect.left() < b->rect.left();
    });
    QStringList out;
    for (const ReportItem *item : texts)
        out.append(item->text);
    return out;
}

QString PreparedReport::plainText() const
{
    QStringList out;
    for (int p = 0; p < pages.size(); ++p)
        out.append(pageTexts(p).join(QLatin1Char('\n')));
    return out.join(QLatin1String("\n\f"));
}

namespace {

// A PDF written page by page beside its target under a temporary name, completed there and
// renamed into place.
class PdfPages
{
public:
    PdfPages(const QString &fileName, const PreparedReport &sheet)
        : m_fileName(fileName),
          m_file(QFileInfo(fileName).absolutePath() + QStringLiteral("/.XXXXXX.pdf"))
    {
        if (!m_file.open())
            throw failed(m_file.errorString());
        m_writer = std::make_unique<QPdfWriter>(&m_file);
        const double w = sheet.landscape ? sheet.paperHeight : sheet.paperWidth;
        const double h = sheet.landscape ? sheet.paperWidth : sheet.paperHeight;
        m_writer->setPageLayout(QPageLayout(
            QPageSize(QSizeF(w, h), QPageSize::Millimeter),
            sheet.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        m_writer->setResolution(300);
        m_writer->setTitle(sheet.title);
        m_writer->setCreator(QStringLiteral("Corvina pro"));
        // QPdfWriter of this Qt version sets no author and subject: they go into the XMP
        // metadata here and into the document information once the file is complete.
        const QString xmp =
            QStringLiteral(
                "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
                "xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>"
                "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>"
                "<dc:creator><rdf:Seq><rdf:li>Corvina pro</rdf:li></rdf:Seq></dc:creator>"
                "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Corvina pro PDF "
                "Export</rdf:li></rdf:Alt></dc:description>"
                "<pdf:Producer>Corvina pro</pdf:Producer>"
                "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
                .arg(sheet.title.toHtmlEscaped());
        m_writer->setDocumentXmpMetadata(xmp.toUtf8());
        if (!m_painter.begin(m_writer.get()))
            throw failed(QStringLiteral("PDF"));
    }

    void add(const ReportPage &page)
    {
        if (m_pages++ > 0)
            m_writer->newPage();
        page.paint(m_painter);
    }

    void finish()
    {
        m_painter.end();
        m_writer.reset();
        if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
            throw failed(m_file.errorString());
        // A file whose end does not read as expected keeps the information Qt wrote; it is a
        // valid PDF either way.
        if (!PdfInfo::addAuthorAndSubject(m_file, QStringLiteral("Corvina pro"),
                                          QStringLiteral("Corvina pro PDF Export")))
            qWarning("PDF export: author and subject not added to the document information");
        m_file.close();
        QString reason;
        if (!FileReplace::moveIntoPlace(m_file.fileName(), m_fileName, &reason))
            throw failed(reason);
        m_file.setAutoRemove(false);
    }

private:
    ReportError failed(const QString &reason) const
    {
        return ReportError(
            translate("messageReportNotWritten", "Die Datei %1 kann nicht geschrieben werden: %2")
                .arg(QDir::toNativeSeparators(m_fileName), reason));
    }

    QString m_fileName;
    QTemporaryFile m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    QPainter m_painter;
    int m_pages = 0;
};

// The pages of a PDF painted on a thread of their own while the next ones are laid out; a few
// pages wait at most. A fault of the thread comes back from add() or finish().
class PdfPainterThread
{
public:
    PdfPainterThread(const QString &fileName, PreparedReport sheet)
        : m_fileName(fileName), m_sheet(std::move(sheet)), m_thread([this] { run(); })
    {
    }

    ~PdfPainterThread()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void add(ReportPage &&page)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < MaxWaiting || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
        m_queue.push_back(std::move(page));
        lock.unlock();
        m_changed.notify_all();
    }

    void finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t MaxWaiting = 4;

    void run()
    {
        try {
            PdfPages pdf(m_fileName, m_sheet);
            for (;;) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock,
                               [this] { return !m_queue.empty() || m_closed || m_abandoned; });
                if (m_abandoned)
                    return;
                if (m_queue.empty()) {
                    lock.unlock();
                    pdf.finish();
                    return;
                }
                ReportPage page = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                m_changed.notify_all();
                pdf.add(page);
            }
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
            }
            m_changed.notify_all();
        }
    }

    QString m_fileName;
    PreparedReport m_sheet;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ReportPage> m_queue;
    bool m_closed = false;
    bool m_abandoned = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: started when everything it uses is made
};

} // namespace

void PreparedReport::writePdf(const QString &fileName) const
{
    PdfPages pdf(fileName, *this);
    for (const ReportPage &page : pages)
        pdf.add(page);
    pdf.finish();
}

int ReportEngine::writePdf(const QString &fileName)
{
    // The first run keeps nothing of a page but the heights of the texts that outgrow their
    // objects; the page count it gives stands in the second run's texts.
    struct Restore {
        ReportEngine *engine;
        ~Restore()
        {
            engine->m_counting = false;
            engine->m_measures = Measures::Take;
            engine->m_grown = {};
        }
    } restore{this};
    m_grown.clear();
    m_measures = Measures::Record;
    m_counting = true;
    const int total = layOut([](ReportPage &) {}, false);
    m_counting = false;
    m_measures = Measures::Replay;
    const QString totalText = QString::number(total);
    PdfPainterThread pdf(fileName, sheet());
    const int pages = layOut(
        [&](ReportPage &page) {
            for (ReportItem &item : page.items)
                if (item.kind == ReportObject::Text)
                    item.text.replace(m_totalPagesMark, totalText);
            pdf.add(std::move(page));
        },
        false);
    if (pages != total)
        throw ReportError(translate("messageReportChanged",
                                    "Die Daten des Reports haben sich während des Drucks "
                                    "geändert."));
    pdf.finish();
    return pages;
}

QImage PreparedReport::pageImage(int page, int dpi) const
{
    const int w = int(paperWidth * dpi / MmPerInch + 0.5);
    const int h = int(paperHeight * dpi / MmPerInch + 0.5);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintPage(page, painter);
    painter.end();
    return image;
}
