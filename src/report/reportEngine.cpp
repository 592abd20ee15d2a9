/*
 * Turns a report layout and a data set into pages of placed items, then paints them into a PDF or
 * an image or reads them out as text. ReportEngine::prepare() evaluates the bracketed expressions,
 * sets the bands from top to bottom and breaks pages; the PreparedReport it returns holds finished
 * texts and positions in millimetres. writePdf() and pageImage() both paint through paintPage().
 * While preparing, the page number, the current data row and the counters behind the limits are
 * shared state, so the order in which bands are placed decides what an expression yields. Bad
 * expressions and exceeded limits throw ReportError.
 */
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

ReportRowsDataSet::ReportRowsDataSet(QString name, QStringList fields,
                                     QList<QHash<QString, QVariant>> rows)
    : m_name(std::move(name)), m_fields(std::move(fields)), m_rows(std::move(rows))
{
}

QVariant ReportRowsDataSet::value(const QString &field) const
{
    // After the last row every field is an invalid value, which display() turns into empty text.
    if (eof())
        return {};
    return m_rows.at(m_row).value(field);
}

namespace ReportValue {
// The counterpart of unquote(): `it's` becomes `'it''s'`. A variable set to such a constant is
// returned without being expanded, so brackets in the text stay text.
QString quoted(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString number(double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives 0.3. The decimal separator
    // is a point in every locale, so isNumber() can read the result.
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
    // `'it''s'` is a constant, but `'a' + 'b'` is not, although it starts and ends with a quote:
    // the quote after a has no partner.
    if (text.size() < 2 || !text.startsWith(QLatin1Char('\'')) || !text.endsWith(QLatin1Char('\'')))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        if (text.at(i) != QLatin1Char('\''))
            continue;
        // The closing quote may not serve as a partner, so `'a''` is refused.
        if (i + 1 >= text.size() - 1 || text.at(i + 1) != QLatin1Char('\''))
            return false;
        ++i;
    }
    return true;
}

// Expects text that isConstant() has accepted; the first and last characters are dropped unseen.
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
    // Font metrics need only the device's resolution, so one pixel is enough. 720 dpi comes to
    // 28346 dots per metre.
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
    // Lines are painted from `line` and other items from `rect`, so both have to move together.
    item.rect.translate(dx, dy);
    item.line.translate(dx, dy);
}

} // namespace

ReportEngine::ReportEngine(ReportLayout layout) : m_layout(std::move(layout))
{
    // The number of pages is known only after the last one, so texts carry this mark until
    // prepare() replaces it. The private-use characters around the name keep it apart from
    // ordinary text.
    m_totalPagesMark = QString(QChar(0xE000)) + QStringLiteral("TotalPages") + QChar(0xE001);
}

void ReportEngine::setVariable(const QString &name, const QString &expression)
{
    // Nothing is evaluated here, so a variable may refer to one that is set later. Setting a name
    // again replaces its expression.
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
        // A further opening bracket or a line break ends the search without a result. On page 3,
        // `[x [Page]` therefore becomes `[x 3`: the first bracket is copied as text and the scan
        // starts again behind it.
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
        // Tested after each inserted value, so variables that multiply one another's text are
        // stopped while it grows.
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
    // Nested variables count too, and the sum runs on over the entire report until prepare() sets
    // it back to 0. This bounds the work even where each single text stays short.
    if (++m_evaluations > MaxEvaluations)
        throw ReportError(translate("messageReportTooLarge",
                                    "Der Report ist zu groß: mehr als %1 Ausdrücke oder Zeichen.")
                              .arg(MaxEvaluations));
    const QString e = expression.trimmed();
    static const QRegularExpression field(QStringLiteral(
        R"re(^([A-Za-z_][A-Za-z0-9_]*)\.(?:"([^"]*)"|([A-Za-z_][A-Za-z0-9_]*))$)re"));
    static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*$)"));
    // Both `Rows.Name` and `Rows."First name"` are fields; the quotes allow names with blanks. The
    // part before the point has to equal the data set's name.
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
    // A number is returned as it was written, so `1.50` keeps its last zero.
    if (isNumber(e))
        return e;
    if (identifier.match(e).hasMatch())
        return variable(e, stack);
    throw ReportError(
        expressionError(e, translate("messageReportSyntax", "unbekannte Schreibweise")));
}

QString ReportEngine::variable(const QString &name, QStringList &stack) const
{
    // The built-in names are tested before the map, so a variable set under one of them has no
    // effect.
    if (name == QLatin1String("Page"))
        return QString::number(m_page);
    // Heights of stretched texts are measured with this mark still in place of the number.
    if (name == QLatin1String("TotalPages"))
        return m_totalPagesMark;
    if (name == QLatin1String("Date"))
        return DateFormat::shortDate(QDate::currentDate());
    const auto it = m_variables.constFind(name);
    if (it == m_variables.cend())
        throw ReportError(expressionError(
            name, translate("messageReportUnknownVariable", "Variable %1 unbekannt").arg(name)));
    // The stack holds the names being expanded at this moment. If a refers to b and b to a, the
    // message shows `a > b > a`; using the same variable twice side by side is allowed.
    if (stack.contains(name))
        throw ReportError(expressionError(
            name,
            translate("messageReportSelfReference", "die Variable %1 verweist auf sich selbst")
                .arg(stack.join(QLatin1String(" > ")) + QLatin1String(" > ") + name)));
    if (stack.size() >= MaxDepth)
        throw ReportError(expressionError(
            name,
            translate("messageReportTooDeep", "mehr als %1 Variablen ineinander").arg(MaxDepth)));
    // Constants and plain numbers end here without a further expand(), which is why brackets
    // inside a constant are not evaluated.
    const QString value = it.value().trimmed();
    if (isConstant(value))
        return unquote(value);
    if (isNumber(value))
        return value;
    stack.append(name);
    // The untrimmed text is expanded, so blanks around an expression stay. When this throws, the
    // name remains on the stack, which does no harm because the public overloads create a new
    // stack for each call.
    QString result = expand(it.value(), stack);
    stack.removeLast();
    return result;
}

QFont ReportEngine::font(const ReportFont &style) const
{
    QFont f(expand(style.family));
    bool ok = false;
    double size = expand(style.size).toDouble(&ok);
    // Written as a negated range so that NaN fails as well. Empty text, words and sizes outside 1
    // to 400 all become 10 points.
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
    return f;
}

double ReportEngine::textHeight(const QString &text, const QFont &font, double width,
                                bool wrap) const
{
    const QFontMetricsF metrics(font, &measureDevice());
    // Millimetres become dots of the measuring device: a width of 25.4 mm is 720.
    const double px = width * MeasureDpi / MmPerInch;
    const int flags = wrap ? int(Qt::TextWordWrap) : 0;
    // The great height leaves the text room to grow downwards, and the minimum of 1 keeps the
    // rectangle valid for a width of 0.
    const QRectF r = metrics.boundingRect(QRectF(0, 0, std::max(px, 1.0), 1e7), flags, text);
    return r.height() * MmPerInch / MeasureDpi;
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
        // `[A] & ![B]` shows the object when A is neither empty nor 0 and B is one of the two.
        // Without any condition the loop does not run and the object is visible.
        const bool set = !v.isEmpty() && v != QLatin1String("0");
        if (set == negate)
            return false;
    }
    return true;
}

// Places the visible objects with the band's corner at (x, y) and returns the height used, which
// callers add to their own position. A 10 mm band whose text starts at 2 mm and stretches to 15 mm
// needs 17 mm; maxHeight caps the result.
double ReportEngine::placeBand(const ReportBand &band, double x, double y, QList<ReportItem> &items,
                               double maxHeight) const
{
    double height = band.height;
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
            if (o.stretch) {
                const double needed = textHeight(item.text, item.font, o.width, o.wordWrap);
                // Stretching only enlarges: a short text keeps the height given in the layout.
                item.rect.setHeight(std::max(o.height, needed));
            }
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
        // Unlike checkPage() in prepare(), this counter covers all pages together.
        if (++m_reportObjects > MaxReportObjects)
            throw ReportError(
                translate("messageReportTooManyObjects", "Der Report hätte mehr als %1 Objekte.")
                    .arg(MaxReportObjects));
        m_reportText += item.text.size();
        if (m_reportText > MaxReportText)
            throw ReportError(translate("messageReportTooLarge",
                                        "Der Report ist zu groß: mehr als %1 Ausdrücke oder "
                                        "Zeichen.")
                                  .arg(MaxReportText));
        placed.append(std::move(item));
    }
    // If 17 mm are needed and 12 mm are left, the band takes 12. An item that starts below the cut
    // ends up with height 0, as its bottom is not moved above its own top.
    height = std::min(height, maxHeight);
    // What a band clipped to the page cannot hold is cut at its lower edge.
    for (ReportItem &item : placed)
        if (item.rect.bottom() > y + height)
            item.rect.setBottom(std::max(item.rect.top(), y + height));
    items.append(placed);
    return height;
}

PreparedReport ReportEngine::prepare()
{
    // The counters start again for each run, so a second prepare() has the full limits.
    m_evaluations = 0;
    m_reportText = 0;
    m_reportObjects = 0;
    PreparedReport report;
    report.title = m_layout.name;
    report.paperWidth = m_layout.paperWidth();
    report.paperHeight = m_layout.paperHeight();
    report.landscape = m_layout.landscape;
    const double left = m_layout.marginLeft;
    const double top = m_layout.marginTop;
    const double printableWidth = report.paperWidth - left - m_layout.marginRight;
    const double bottom = report.paperHeight - m_layout.marginBottom;
    const ReportBand *title = m_layout.band(ReportBand::ReportTitle);
    const ReportBand *header = m_layout.band(ReportBand::PageHeader);
    const ReportBand *footer = m_layout.band(ReportBand::PageFooter);
    const ReportBand *master = m_layout.band(ReportBand::MasterData);
    // The footer's room is kept free from the start. endPage() passes the footer's own height as
    // the maximum, so a stretched footer text cannot leave the page's printable area.
    const double footerTop = bottom - (footer ? footer->height : 0);
    double y = top;
    // A band of thousands of lines repeated on one page stops here, before its memory runs out.
    const auto checkPage = [](qsizetype objects) {
        if (objects > MaxPageObjects)
            throw ReportError(translate("messageReportPageObjects",
                                        "Eine Seite des Reports hätte mehr als %1 Objekte.")
                                  .arg(MaxPageObjects));
    };

    const auto startPage = [&] {
        if (report.pages.size() >= MaxPages)
            throw ReportError(
                translate("messageReportTooManyPages", "Der Report hätte mehr als %1 Seiten.")
                    .arg(MaxPages));
        report.pages.append(ReportPage());
        // Set before the bands are placed, because their texts may contain [Page].
        m_page = int(report.pages.size());
        y = top;
        // This reference holds only until the next page is appended, which may move the pages in
        // memory.
        QList<ReportItem> &items = report.pages.last().items;
        if (title && m_page == 1)
            y += placeBand(*title, left, y, items, footerTop - y);
        if (header)
            y += placeBand(*header, left, y, items, footerTop - y);
        checkPage(items.size());
    };
    const auto endPage = [&] {
        if (footer)
            placeBand(*footer, left, footerTop, report.pages.last().items, footer->height);
        checkPage(report.pages.last().items.size());
    };

    startPage();
    if (master) {
        if (!m_dataSet || m_dataSet->name() != master->dataset)
            throw ReportError(translate("messageReportUnknownDataset", "Datenquelle %1 unbekannt")
                                  .arg(master->dataset));
        const int columns = std::max(1, master->columns);
        // Without a set width the columns share the printable width: 190 mm with 3 columns and a
        // gap of 5 gives (190 - 10) / 3 = 60 mm, and the columns start 0, 65 and 130 mm from the
        // left margin.
        const double columnWidth =
            master->columnWidth > 0
                ? master->columnWidth
                : (printableWidth - master->columnGap * (columns - 1)) / columns;
        const double roomOnEmptyPage = footerTop - y;
        int rowsOnPage = 0;
        // Rewinds the data, so the same data set can be prepared again.
        m_dataSet->first();
        while (!m_dataSet->eof()) {
            QList<ReportItem> row;
            double rowHeight = 0;
            for (int c = 0; c < columns && !m_dataSet->eof(); ++c) {
                // The row is built at y = 0, since its height decides which page it goes to.
                // Records fill it from left to right, the highest one sets its height, and the
                // last row may hold fewer records than columns.
                rowHeight = std::max(
                    rowHeight, placeBand(*master, left + c * (columnWidth + master->columnGap), 0,
                                         row, roomOnEmptyPage));
                m_dataSet->next();
                checkPage(row.size());
            }
            // With footerTop at 270 and y at 262, a row of 10 mm moves to a new page. The first
            // row of a page is kept there whatever its height; otherwise a row that is too high
            // would start new pages until MaxPages. The small tolerance absorbs rounding in the
            // summed heights.
            if (rowsOnPage > 0 && y + rowHeight > footerTop + 1e-6) {
                endPage();
                startPage();
                rowsOnPage = 0;
            }
            // The row is cut to the room that is really left on this page, and to 0 instead of a
            // negative height.
            rowHeight = std::min(rowHeight, std::max(footerTop - y, 0.0));
            for (ReportItem &item : row) {
                translateItem(item, 0, y);
                if (item.rect.bottom() > y + rowHeight)
                    item.rect.setBottom(std::max(item.rect.top(), y + rowHeight));
            }
            checkPage(report.pages.last().items.size() + row.size());
            report.pages.last().items.append(std::move(row));
            // The gap is left out of the page break test, so the last row of a page may reach
            // right down to the footer.
            y += rowHeight + master->rowGap;
            ++rowsOnPage;
        }
    }
    // This closes the last page. A layout without a data band, or one whose data set is empty,
    // still gives one page with title, header and footer.
    endPage();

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
    QPaintDevice *device = painter.device();
    // Positions are stored in millimetres and scaled per axis here: at 300 dpi, 25.4 mm become 300
    // device units.
    const double sx = device->logicalDpiX() / MmPerInch;
    const double sy = device->logicalDpiY() / MmPerInch;
    const auto toDevice = [sx, sy](const QRectF &r) {
        return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
    };
    painter.save();
    for (const ReportItem &item : pages.at(page).items) {
        switch (item.kind) {
        case ReportObject::Text: {
            const QRectF r = toDevice(item.rect);
            // The inner save and restore confine the clip to the text. The frame is drawn after
            // it, since a thick line reaches beyond the clipped area.
            painter.save();
            painter.setClipRect(r.adjusted(-1, -1, 1, 1));
            painter.setFont(item.font);
            painter.setPen(Qt::black);
            painter.drawText(r, int(item.align) | (item.wordWrap ? int(Qt::TextWordWrap) : 0),
                             item.text);
            painter.restore();
            if (item.frame) {
                // A line is at least one device unit wide: 0.1 mm at 96 dpi would be about 0.38.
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
            // A picture of 40 x 20 in a field of 30 x 30 is drawn as 30 x 15, starting at the
            // field's upper left corner.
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
        // Tops at most 0.5 mm apart count as one line and are ordered from left to right, so texts
        // at 20.0 and 20.3 mm are read side by side. The stable sort keeps the layout's order for
        // equal positions.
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
    // A form feed separates the pages.
    return out.join(QLatin1String("\n\f"));
}

void PreparedReport::writePdf(const QString &fileName) const
{
    // Written beside the target under a temporary name, completed there and renamed into place.
    QTemporaryFile file(QFileInfo(fileName).absolutePath() + QStringLiteral("/.XXXXXX.pdf"));
    const auto failed = [&](const QString &reason) {
        return ReportError(
            translate("messageReportNotWritten", "Die Datei %1 kann nicht geschrieben werden: %2")
                .arg(QDir::toNativeSeparators(fileName), reason));
    };
    if (!file.open())
        throw failed(file.errorString());
    {
        // The writer and painter live in this block only: the PDF's trailer has to be complete
        // before the file is flushed and PdfInfo reads its end.
        QPdfWriter writer(&file);
        // The report's width and height are already turned for landscape, while QPageSize expects
        // the upright sheet and the orientation turns it. A4 across, 297 x 210, is passed as 210 x
        // 297 with Landscape. The margins are zero because the items' positions include them.
        const double w = landscape ? paperHeight : paperWidth;
        const double h = landscape ? paperWidth : paperHeight;
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Millimeter),
                                         landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF()));
        writer.setResolution(300);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Corvina pro"));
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
                .arg(title.toHtmlEscaped());
        // The title was escaped above, since a bare `&` or `<` in it would break the XML.
        writer.setDocumentXmpMetadata(xmp.toUtf8());
        QPainter painter;
        if (!painter.begin(&writer))
            throw failed(QStringLiteral("PDF"));
        for (int p = 0; p < pages.size(); ++p) {
            // The writer begins with a page already open, so a new one is needed only from the
            // second on.
            if (p > 0)
                writer.newPage();
            paintPage(p, painter);
        }
        painter.end();
    }
    // Buffered bytes have to reach the file first, and a write error from the painting shows up
    // here before the target is touched.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        throw failed(file.errorString());
    // A file whose end does not read as expected keeps the information Qt wrote; it is a
    // valid PDF either way.
    if (!PdfInfo::addAuthorAndSubject(file, QStringLiteral("Corvina pro"),
                                      QStringLiteral("Corvina pro PDF Export")))
        qWarning("PDF export: author and subject not added to the document information");
    file.close();
    QString reason;
    if (!FileReplace::moveIntoPlace(file.fileName(), fileName, &reason))
        throw failed(reason);
    // Each throw above leaves the automatic removal on, so a failed export does not leave its
    // temporary file behind. After the move that name is no longer in use.
    file.setAutoRemove(false);
}

QImage PreparedReport::pageImage(int page, int dpi) const
{
    // Rounded to whole pixels: A4 at 96 dpi gives 794 x 1123.
    const int w = int(paperWidth * dpi / MmPerInch + 0.5);
    const int h = int(paperHeight * dpi / MmPerInch + 0.5);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The resolution has to be set before painting, because paintPage() takes its scale from the
    // device. A page number out of range leaves the image white.
    image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintPage(page, painter);
    painter.end();
    return image;
}
