/*
 * Shows a prepared report in a print preview and sends the same pages to a printer or an export
 * file. The constructor sets up one QPrinter from the report's paper and shares it between the
 * preview widget, the page setup and the print dialog. Preview and printing both draw through
 * paint, so they show the same pages. Search and export work on m_report directly, without the
 * printer.
 */
#include "reportPreview.h"

#include "reportExport.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/windowLocalizer.h"

#include <QAction>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

ReportPreview::ReportPreview(PreparedReport report, QWidget *parent)
    : QDialog(parent), m_report(std::move(report)), m_printer(new QPrinter())
{
    setObjectName(QStringLiteral("TreportPreview"));
    setWindowTitle(translate("stringReportPreview", "Vorschau"));
    resize(900, 1000);
    // The page size is given upright and the orientation turns it, so width and height are swapped
    // for landscape. A report with paperWidth 297 and paperHeight 210 becomes a 210 x 297 page,
    // which Landscape turns back to 297 x 210. Without the swap it would be turned the wrong way.
    m_printer->setPageLayout(QPageLayout(
        QPageSize(QSizeF(m_report.landscape ? m_report.paperHeight : m_report.paperWidth,
                         m_report.landscape ? m_report.paperWidth : m_report.paperHeight),
                  QPageSize::Millimeter),
        m_report.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    // Puts the painter's origin at the corner of the paper instead of the printable area, in
    // keeping with the empty margins above.
    m_printer->setFullPage(true);
    m_printer->setDocName(m_report.title);
    m_printer->setCreator(QStringLiteral("Corvina pro"));
    // The widget works on the printer handed to it and does not own it, so the page layout has to
    // be set before this.
    m_view = new QPrintPreviewWidget(m_printer, this);
    m_view->setObjectName(QStringLiteral("PreviewWidget"));
    connect(m_view, &QPrintPreviewWidget::paintRequested, this, &ReportPreview::paint);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("PreviewToolBar"));
    // Each action gets an object name starting with "action", which the exclusion pattern further
    // down relies on. A name without that prefix would not be covered by it.
    const auto add = [&](const char *name, const QString &text, auto slot) {
        QAction *a = bar->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("actionPrint", translate("stringReportPrint", "Drucken"), [this] { print(); });
    add("actionPageSetup", translate("stringReportPageSetup", "Seite einrichten"),
        [this] { pageSetup(); });
    add("actionExport", translate("stringReportExport", "Exportieren"), [this] { exportReport(); });
    bar->addSeparator();
    add("actionZoomIn", QStringLiteral("+"), [this] { m_view->zoomIn(); });
    add("actionZoomOut", QStringLiteral("-"), [this] { m_view->zoomOut(); });
    add("actionFitWidth", translate("stringReportFitWidth", "Seitenbreite"),
        [this] { m_view->fitToWidth(); });
    bar->addSeparator();
    add("actionFirstPage", QStringLiteral("|<"), [this] { m_view->setCurrentPage(1); });
    // The widget counts pages from 1 and ignores a number outside its range, so stepping past
    // either end needs no check here.
    add("actionPreviousPage", QStringLiteral("<"),
        [this] { m_view->setCurrentPage(m_view->currentPage() - 1); });
    add("actionNextPage", QStringLiteral(">"),
        [this] { m_view->setCurrentPage(m_view->currentPage() + 1); });
    add("actionLastPage", QStringLiteral(">|"),
        [this] { m_view->setCurrentPage(m_view->pageCount()); });
    bar->addSeparator();
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("EditSearch"));
    m_search->setPlaceholderText(translate("stringReportSearch", "Suchen"));
    m_search->setMaximumWidth(200);
    bar->addWidget(m_search);
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (!search(m_search->text()))
            Dialogs::information(
                this, translate("messageReportNotFound", "Der Text %1 wurde nicht gefunden.")
                          .arg(m_search->text()));
    });
    // Its texts are messages of the program, composed here.
    WindowLocalizer::exclude(this, {QStringLiteral("Caption"), QStringLiteral("EditSearch"),
                                    QStringLiteral("PreviewWidget"),
                                    QStringLiteral("PreviewToolBar"), QStringLiteral("action*")});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_view);
    // QPrinter is no QObject and cannot have a parent, so it is deleted by hand when the dialog
    // goes. The pointer is captured by value because destroyed is sent from the base destructor,
    // when the members of this class no longer exist.
    connect(this, &QObject::destroyed, [printer = m_printer] { delete printer; });
}

// Serves the preview widget's paintRequested as well as print. The painter starts on the first
// page by itself, so newPage comes only between pages; calling it for page 0 too would put a blank
// sheet in front.
void ReportPreview::paint(QPrinter *printer)
{
    QPainter painter(printer);
    for (int p = 0; p < m_report.pages.size(); ++p) {
        if (p > 0)
            printer->newPage();
        m_report.paintPage(p, painter);
    }
}

bool ReportPreview::search(const QString &text)
{
    if (text.isEmpty() || m_report.pages.isEmpty())
        return false;
    const int count = int(m_report.pages.size());
    const int current = std::clamp(m_view->currentPage() - 1, 0, count - 1);
    // Starts on the page after the current one and reaches the current page last, at k = count.
    // With 3 pages and page 2 in view, current is 1 and the indexes tried are 2, 0 and 1, so
    // repeated searches walk through the matches.
    for (int k = 1; k <= count; ++k) {
        const int p = (current + k) % count;
        // The page's texts are joined by line breaks, so a phrase is not found across the border
        // between two of them.
        if (m_report.pageTexts(p).join(QLatin1Char('\n')).contains(text, Qt::CaseInsensitive)) {
            m_view->setCurrentPage(p + 1);
            return true;
        }
    }
    return false;
}

void ReportPreview::exportReport()
{
    QString filter;
    QString fileName =
        Dialogs::getSaveFileName(this, translate("stringReportExport", "Exportieren"),
                                 folders().tmp, ReportExport::fileFilter(), &filter);
    if (fileName.isEmpty())
        return;
    // Asked before withExtension, which would otherwise add one of our extensions to a name like
    // "tel.rtf" instead of reporting it.
    if (const QString refused = ReportExport::refusal(fileName); !refused.isEmpty()) {
        Dialogs::error(this, refused);
        return;
    }
    fileName = ReportExport::withExtension(fileName, filter);
    ReportExport::Format format = ReportExport::Format::Pdf;
    // The result needs no check: withExtension has left a name with one of our extensions, so
    // format is set from it.
    ReportExport::formatFor(fileName, &format);
    try {
        ReportExport::write(m_report, fileName, format);
    } catch (const ReportError &e) {
        Dialogs::error(this, e.text());
    }
}

void ReportPreview::print()
{
    // Works on the shared printer, so a layout chosen in the page setup is what the dialog starts
    // from.
    QPrintDialog dialog(m_printer, this);
    if (dialog.exec() == QDialog::Accepted)
        paint(m_printer);
}

void ReportPreview::pageSetup()
{
    QPageSetupDialog dialog(m_printer, this);
    // Makes the widget request painting again, which runs paint with the changed layout. The
    // report is not prepared anew; its pages keep their content.
    if (dialog.exec() == QDialog::Accepted)
        m_view->updatePreview();
}
