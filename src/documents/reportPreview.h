#pragma once

#include "report/reportEngine.h"

#include <QDialog>

class QLineEdit;
class QPrintPreviewWidget;
class QPrinter;

// The preview of a prepared report: zoom, pages, printing, page setup, search in the text and the
// exports.
class ReportPreview : public QDialog
{
    Q_OBJECT
public:
    ReportPreview(PreparedReport report, QWidget *parent = nullptr);

    QPrintPreviewWidget *previewWidget() const { return m_view; }
    // Goes to the next page from the current one whose text holds text (case-insensitive),
    // wrapping round; false when no page holds it.
    bool search(const QString &text);
    // Asks for a file and writes the report in the format its name says.
    void exportReport();
    void print();
    void pageSetup();

private:
    void paint(QPrinter *printer);

    PreparedReport m_report;
    QPrinter *m_printer;
    QPrintPreviewWidget *m_view;
    QLineEdit *m_search;
};
