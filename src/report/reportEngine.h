#pragma once

#include "reportLayout.h"

#include <QFont>
#include <QHash>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QPaintDevice;
class QPainter;

// The rows a layout's masterData band runs over, supplied by the caller: named fields, a cursor.
class ReportDataSet
{
public:
    virtual ~ReportDataSet() = default;
    virtual QString name() const = 0;
    virtual QStringList fields() const = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    // The current row's value of a field; an invalid QVariant for none.
    virtual QVariant value(const QString &field) const = 0;
};

// Rows held in memory.
class ReportRowsDataSet : public ReportDataSet
{
public:
    ReportRowsDataSet(QString name, QStringList fields, QList<QHash<QString, QVariant>> rows);
    QString name() const override { return m_name; }
    QStringList fields() const override { return m_fields; }
    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    bool eof() const override { return m_row >= m_rows.size(); }
    QVariant value(const QString &field) const override;

private:
    QString m_name;
    QStringList m_fields;
    QList<QHash<QString, QVariant>> m_rows;
    qsizetype m_row = 0;
};

// Report variables hold expressions, as the layouts see them: a text is a string constant in
// single quotes (a quote inside doubled), a number stands as it is, anything else is a text
// whose [expressions] are evaluated in turn.
namespace ReportValue {
QString quoted(const QString &text);
QString number(double value);
} // namespace ReportValue

// One thing placed on a page, in millimetres from the paper's top left corner.
struct ReportItem {
    ReportObject::Kind kind = ReportObject::Text;
    QRectF rect;
    QString text;
    QFont font;
    Qt::Alignment align;
    bool wordWrap = true;
    int frame = 0;
    double frameWidth = 0.2;
    QLineF line;
    double lineWidth = 0.2;
    QImage image;
};

struct ReportPage {
    QList<ReportItem> items;
};

// A prepared report: the pages with everything evaluated, ready to paint.
struct PreparedReport {
    QString title;
    double paperWidth = 210, paperHeight = 297;
    bool landscape = false;
    QList<ReportPage> pages;

    // Paints one page onto a painter whose device has the page's size.
    void paintPage(int page, QPainter &painter) const;
    // The page's texts from top to bottom, left to right, one per line; search and plain-text
    // export read these.
    QStringList pageTexts(int page) const;
    // Every text of the report with its page.
    QString plainText() const;

    // Writes a PDF (author "Corvina pro", subject "Corvina pro PDF Export" in its document
    // information and its XMP metadata) through a temporary file renamed into place. Throws
    // ReportError.
    void writePdf(const QString &fileName) const;
    // Renders one page as an image of the given resolution.
    QImage pageImage(int page, int dpi) const;
};

// Lays a layout out over a data set with the given variables.
class ReportEngine
{
public:
    static constexpr int MaxPages = 100000;
    static constexpr int MaxDepth = 32;
    static constexpr qsizetype MaxTextLength = 1 << 20;
    // What one report may hold and cost, so that a hostile layout over many rows ends with a
    // message instead of gigabytes or hours.
    static constexpr qint64 MaxReportText = qint64(64) << 20; // characters of all texts
    static constexpr qint64 MaxEvaluations = 20000000;
    // Objects placed, whether they hold text or not (lines, pictures): on one page and in the
    // whole report.
    static constexpr qsizetype MaxPageObjects = 20000;
    static constexpr qint64 MaxReportObjects = 1000000;

    explicit ReportEngine(ReportLayout layout);

    void setDataSet(ReportDataSet *dataSet) { m_dataSet = dataSet; }
    // name -> expression (see ReportValue).
    void setVariable(const QString &name, const QString &expression);
    const QHash<QString, QString> &variables() const { return m_variables; }

    // Evaluates a text with [expressions] at the data set's current row. Throws ReportError.
    QString expand(const QString &text) const;
    // The value of a variable. Throws ReportError (unknown name, a variable referring to itself).
    QString variable(const QString &name) const;

    // Runs the data set from its first row and places every band. Throws ReportError.
    PreparedReport prepare();

private:
    QString expand(const QString &text, QStringList &stack) const;
    QString evaluate(const QString &expression, QStringList &stack) const;
    QString variable(const QString &name, QStringList &stack) const;
    QFont font(const ReportFont &style) const;
    double textHeight(const QString &text, const QFont &font, double width, bool wrap) const;
    // The band's objects for the current row, at (x, y); returns the band's height.
    double placeBand(const ReportBand &band, double x, double y, QList<ReportItem> &items,
                     double maxHeight) const;
    bool visible(const ReportObject &o) const;

    ReportLayout m_layout;
    ReportDataSet *m_dataSet = nullptr;
    QHash<QString, QString> m_variables;
    int m_page = 0;
    QString m_totalPagesMark;
    mutable qint64 m_evaluations = 0;
    mutable qint64 m_reportText = 0;
    mutable qint64 m_reportObjects = 0;
};
